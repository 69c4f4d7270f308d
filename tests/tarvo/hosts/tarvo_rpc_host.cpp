// Test host: reads JSON-RPC lines from stdin, serves them with a function
// decoder (test functions and the built-ins) and writes each response as
// one JSON line. A line that is not a message is answered "PARSE-ERROR: ...".
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

#include <iostream>
#include <string>

using namespace tarvo::r0main;
using N = U64JsonMemberName;

namespace {

class LineSender : public TarvoInterface {
public:
    // The low 48 bits of the first word are the message's length in words. Each response is
    // flushed at once, so a peer that reads a pipe line by line is not left waiting for a full
    // buffer.
    void tarvoHandleMessage(const uint64_t* message) override
    {
        const uint64_t size = message[0] & 0x0000FFFFFFFFFFFFull;
        u64JsonToJsonString(compactJson, message, size, std::cout);
        std::cout << "\n" << std::flush;
    }
};

class TestFunctions {
public:
    // Registers the member functions together with this, so the object has to stay where it is
    // while the decoder serves requests.
    explicit TestFunctions(TarvoFunctionDecoder& d) : decoder(d)
    {
        d.registerFunction(this, "test_add", &TestFunctions::add,
                           "{description:'Adds two numbers.', args:{a:{description:'first', type:'NumberU64'}, "
                           "b:{description:'second', type:'NumberU64'}}, errors:[], "
                           "retval:{description:'a + b', type:'NumberU64'}}",
                           "TestFunctions");
        d.registerFunction(this, "test_greet", &TestFunctions::greet,
                           "{description:'Greets.', args:{name:{description:'who', type:'String'}, "
                           "shout:{description:'upper case', optional:true, type:'Boolean'}}, errors:[], "
                           "retval:{description:'the greeting', type:'String'}}",
                           "TestFunctions");
        d.registerFunction(this, "test_void", &TestFunctions::nothing,
                           "{description:'Does nothing.', args:{}, errors:[], "
                           "retval:{description:'Function has no return value.', type:'Null'}}",
                           "TestFunctions");
    }

    void add(TarvoReceivedRequest& r)
    {
        uint64_t a = 0, b = 0;
        tarvo::impl::readMandatoryU64Argument(r, N::make("a"), a);
        tarvo::impl::readMandatoryU64Argument(r, N::make("b"), b);
        // The result is written between beginResultResponse and finishResponse; only then is the
        // message sent, from its first word on.
        tarvo::impl::beginResultResponse(r).putU64(a + b);
        r.finishResponse();
        decoder.sendResponse(r, r.response.begin);
    }
    void greet(TarvoReceivedRequest& r)
    {
        std::string name;
        bool shout = false;
        tarvo::impl::readMandatoryStringArgument(r, N::make("name"), name);
        tarvo::impl::readOptionalBoolArgument(r, N::make("shout"), shout);
        std::string text = "hello " + name;
        // Raises the prefix as well: the name bob gives "HELLO BOB". The cast to unsigned char is
        // needed because toupper is undefined for negative values, which bytes above 0x7F have
        // where char is signed.
        if (shout)
            for (char& c : text)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        tarvo::impl::beginResultResponse(r).putString(text);
        r.finishResponse();
        decoder.sendResponse(r, r.response.begin);
    }
    void nothing(TarvoReceivedRequest& r) { decoder.sendResponse(r, tarvo::impl::makeVoidResponse(r)); }

private:
    TarvoFunctionDecoder& decoder;
};

} // namespace

int main()
{
    TarvoLogger logger("test.host");
    LineSender sender;
    TarvoFunctionDecoder decoder(&logger, nullptr);
    // Responses leave through sender, which is declared before decoder and so outlives it.
    decoder.setSendInterface(&sender);
    TestFunctions functions(decoder);
    std::string line;
    while (std::getline(std::cin, line)) {
        // An empty line gets no output line at all, not even a PARSE-ERROR.
        if (line.empty())
            continue;
        // Made anew for each line, so nothing of a line that failed halfway through parsing is
        // left for the next.
        TarvoU64JsonWriter words;
        try {
            tarvo_json_parse(line, words);
        } catch (const TarvoErrorException& e) {
            std::cout << "PARSE-ERROR: " << e.getMessage() << "\n" << std::flush;
            continue;
        }
        // The size is tested first because begin[0] may only be read if a word was written. The
        // top nibble 0xE covers requests (0xE0) and responses (0xE2) alike; a bare object starts
        // with 0xB and is refused here although it parsed.
        if (words.size() == 0 || (words.begin[0] >> 60) != 0xE) {
            std::cout << "PARSE-ERROR: not a message\n" << std::flush;
            continue;
        }
        decoder.tarvoHandleMessage(words.begin);
    }
    return 0;
}
