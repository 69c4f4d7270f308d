// The function decoder: dispatch, errors, the argument check and the built-ins.
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

using namespace tarvo::r0main;
using prototest::Words;
using N = U64JsonMemberName;

namespace {

// Counts every handler entry in calls, so a test can tell a request refused before dispatch from
// one that reached its function. The decoder pointer must be set before echo runs, because echo
// sends its own answer through it; make() does that.
struct Service {
    TarvoFunctionDecoder* decoder = nullptr;
    int calls = 0;

    // The result is the name of the called method. It is built in the request's own response
    // buffer, closed with finishResponse() and only then handed to the decoder, so the message is
    // complete when it goes out.
    void echo(TarvoReceivedRequest& r)
    {
        ++calls;
        r.beginResponse().putString(r.method);
        r.finishResponse();
        decoder->sendResponse(r, r.response.begin);
    }
    // Part of a result is written before the throw, so that a test can check that none of it
    // reaches the caller.
    void fail(TarvoReceivedRequest& r)
    {
        ++calls;
        r.beginResponse().putString("partial");
        throw TarvoErrorExceptionString(E_unknown_resource_id, "no such resource", "{\"rscId\":4}");
    }
    // Throws something that is not a Tarvo error, to exercise the decoder's handling of foreign
    // exceptions.
    void crash(TarvoReceivedRequest&)
    {
        ++calls;
        throw std::runtime_error("boom");
    }
};

// Declares "foo" as the only argument: with the argument check on, a call with "foo" passes and
// one with "bar" is refused. Names without quotes and single-quoted strings are accepted in this
// text.
const char* const kEchoInfo = "{description:'Echo', args:{foo:{type:'String', description:'x'}}, "
                              "retval:{type:'String', description:'the method'}}";

using Members = std::function<void(TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter&)>;

// Builds a finished message. The upper half of the id is the caller's instance and the lower half
// the caller's request number: 0x300000002 is request 2 of instance 3. The id is ignored for a
// notification.
Words call(const std::string& method, uint64_t target, uint64_t id, bool notification, const Members& add = {})
{
    TarvoRequest r;
    r.beginRequest(method, target);
    if (add) {
        // The block ends the params writer before finishRequest() closes the whole message.
        auto params = r.params();
        add(r.message, params);
    }
    if (!notification) {
        // A begun request counts as a notification until told otherwise, so a real request needs
        // both its id in word 1 and the flag cleared before finishRequest().
        r.message.begin[1] = id;
        r.open.isNotification = false;
    }
    finishRequest(r.open);
    return prototest::words(r.message);
}

// A response taken apart. Either result is filled, when code is 0, or message and perhaps data
// are; the others stay empty.
struct Response {
    uint64_t id = 0;
    int64_t code = 0;
    std::string message;
    std::string data;
    std::vector<uint64_t> result; // the words of the result value
};

// Word 1 is the id, word 3 the code, and from word 4 on comes the result or, for an error, the
// message and then optional data. The message must have at least four words, which is not checked
// here.
Response parse(const Words& w)
{
    Response r;
    r.id = w[1];
    r.code = static_cast<int64_t>(w[3]);
    if (r.code == 0) {
        r.result.assign(w.begin() + 4, w.end());
        return r;
    }
    TarvoU64JsonReader reader(w.data() + 4, w.data() + w.size());
    reader.readString(r.message);
    // Data is optional: when nothing follows the message text, r.data stays empty. Data that is
    // not a String is reported as "(value)", which tells a structured value from a text without
    // comparing its content.
    if (!reader.atEnd()) {
        TarvoValue data(reader);
        if (data.type == U64JSON_STRING)
            r.data = data.toString();
        else
            r.data = "(value)";
    }
    return r;
}

// Each test makes its decoder with make() and reads the answers from sent. The decoder holds
// pointers to logger, sent and service, so it must not outlive the fixture; a local in the test
// body meets that.
class Decoder : public ::testing::Test {
protected:
    // The decoder takes this setting from the environment when it is constructed, so a value
    // inherited from the calling shell would change what the tests see.
    void SetUp() override { unsetenv("TARVO_CHECK_UNSUPPORTED_ARGUMENTS"); }

    std::unique_ptr<TarvoFunctionDecoder> make()
    {
        auto d = std::make_unique<TarvoFunctionDecoder>(&logger, nullptr);
        d->setSendInterface(&sent);
        // service follows the decoder made last. A test that makes several must hand its calls to
        // the newest one, or echo would answer through another decoder.
        service.decoder = d.get();
        d->registerFunction(&service, "test_echo", &Service::echo, kEchoInfo, "Service");
        d->registerFunction(&service, "test_fail", &Service::fail, "{description:'fails'}", "Service");
        d->registerFunction(&service, "test_crash", &Service::crash, "{}", "Service");
        return d;
    }

    // Runs the message and returns what it printed.
    std::string handle(TarvoFunctionDecoder& d, const Words& m)
    {
        ::testing::internal::CaptureStdout();
        // An exception here would skip the end of the capture, and gtest allows only one stdout
        // capture at a time. A delivery expected to throw therefore has to call
        // tarvoHandleMessage() directly.
        d.tarvoHandleMessage(m.data());
        return ::testing::internal::GetCapturedStdout();
    }

    TarvoLogger logger{"comp.test"};
    prototest::Recorder sent;
    Service service;
};

// The member names of the result object.
std::vector<std::string> resultNames(const Response& r)
{
    TarvoU64JsonReader reader(r.result.data(), r.result.data() + r.result.size());
    TarvoU64JsonReader::ObjectReader o;
    reader.openObject(o);
    std::vector<std::string> names;
    std::string name;
    // Each turn consumes one name and its value, which leaves the reader on the next name. An
    // empty object gives no turn and an empty list.
    while (reader.pos < o.objectEnd) {
        reader.readString(name, true);
        reader.skipValue();
        names.push_back(name);
    }
    return names;
}

bool boolResult(const Response& r)
{
    // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning
    // void. A failure prints the message of the error response.
    EXPECT_EQ(r.code, 0) << r.message;
    TarvoU64JsonReader reader(r.result.data(), r.result.data() + r.result.size());
    bool b = false;
    reader.readBool(b);
    return b;
}

} // namespace

TEST_F(Decoder, UnknownFunctionGetsErrorResponse)
{
    auto d = make();
    // Nothing is printed: the error travels in the answer, so it is not logged as well.
    EXPECT_EQ(handle(*d, call("test_nothing", 7, 0x200000001, false)), "");
    ASSERT_EQ(sent.messages.size(), 1u);
    const Response r = parse(sent.messages[0]);
    EXPECT_EQ(r.id, 0x200000001u);
    // Word 2 names the receiver of the answer, the upper half of the request's id: 0x200000001
    // gives 2.
    EXPECT_EQ(sent.messages[0][2], 2u);
    EXPECT_EQ(r.code, E_function_not_supported_by_instance);
    EXPECT_EQ(r.message,
              "TarvoFunctionDecoder::tarvoHandleRequest(): Function 'test_nothing' not supported by instance instId=7");
    EXPECT_EQ(r.data, "");
}

TEST_F(Decoder, NotificationForUnknownFunctionIsLoggedOnce)
{
    auto d = make();
    const std::string out = handle(*d, call("test_nothing", 7, 0, true));
    EXPECT_TRUE(sent.messages.empty());
    // Finding the text with rfind at position 0 makes this a test of the beginning of the output.
    EXPECT_EQ(out.rfind("comp.test:Error:Caught exception in TarvoFunctionDecoder::tarvoHandleRequest(): ", 0), 0u)
        << out;
    EXPECT_NE(out.find("\nCall was: {jsonrpc:\"2.0\", method:\"test_nothing\", params:{instId:7}}\n"),
              std::string::npos)
        << out;
    // The search starts at 1 to pass over the prefix at position 0, so a hit would mean a second
    // log line.
    EXPECT_EQ(out.find("comp.test:", 1), std::string::npos) << out;
}

TEST_F(Decoder, HandlerErrorBecomesErrorResponseWithoutPartialResult)
{
    auto d = make();
    handle(*d, call("test_fail", 1, 0x300000002, false));
    ASSERT_EQ(sent.messages.size(), 1u);
    const Response r = parse(sent.messages[0]);
    // The code is the one the handler threw, and parse() finds the error text right where the
    // result would start, so the "partial" string is gone.
    EXPECT_EQ(r.code, E_unknown_resource_id);
    EXPECT_EQ(r.message, "no such resource");
    // The handler gave its data as JSON text, yet it arrives as a structured value and not as a
    // String.
    EXPECT_EQ(r.data, "(value)");
    EXPECT_EQ(service.calls, 1);
}

TEST_F(Decoder, NonTarvoExceptionAndMalformedRequestAreAnsweredNotThrown)
{
    auto d = make();
    EXPECT_NO_THROW(handle(*d, call("test_crash", 1, 0x300000003, false)));
    ASSERT_EQ(sent.messages.size(), 1u);
    Response r = parse(sent.messages[0]);
    EXPECT_EQ(r.code, E_internal_error);
    // The text of the foreign exception is kept behind a fixed prefix, under the general code
    // E_internal_error.
    EXPECT_EQ(r.message, "Internal error: boom");

    // A request whose params are missing: the id word is readable, so it is answered.
    const Words bad{0xE020000000000004, 0x300000004, 1, 0x2000000000006D01};
    // The top byte 0xE0 marks a request and the low 48 bits of the first word give its length,
    // four words: header, id, target and one more. The message ends before any params.
    EXPECT_NO_THROW(handle(*d, bad));
    ASSERT_EQ(sent.messages.size(), 2u);
    r = parse(sent.messages[1]);
    EXPECT_EQ(r.id, 0x300000004u);
    EXPECT_EQ(r.code, E_malformatted_request);
    EXPECT_EQ(r.message,
              "Received malformatted request. Expecting optional id (NumberU64), mandatory method "
              "(String), optional params (Object).");

    // The same as a notification is only logged.
    const Words badNote{0xE120000000000004, 0, 1, 0x2000000000006D01};
    const std::string out = handle(*d, badNote);
    // Still the two answers from before: the notification, marked by 0xE1 and with id 0, added
    // none.
    EXPECT_EQ(sent.messages.size(), 2u);
    EXPECT_NE(out.find("comp.test:Error:"), std::string::npos);
}

TEST_F(Decoder, ResponseWithoutHandlerIsRefused)
{
    auto d = make();
    // A complete response, marked by 0xE2: five words with id 1, receiver 2, code 0 and a one-word
    // result.
    const Words response{0xE220000000000005, 1, 2, 0, 0xCD00000000000000};
    try {
        d->tarvoHandleResponse(response.data());
        ADD_FAILURE() << "no error";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "TarvoFunctionDecoder::tarvoHandleResponse() called but no local response handler "
                  "was set (forwardResponsesTo() was not called)");
    }
    // Delivered as any message, it raises the same to the deliverer.
    try {
        d->tarvoHandleMessage(response.data());
        ADD_FAILURE() << "no error";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.errorCode, E_internal_error);
        EXPECT_EQ(e.getMessage(),
                  "TarvoFunctionDecoder::tarvoHandleResponse() called but no local response handler "
                  "was set (forwardResponsesTo() was not called)");
    }
    prototest::Recorder pending;
    // From here on a response is passed to pending instead of raising.
    d->forwardResponsesTo(&pending);
    handle(*d, response);
    ASSERT_EQ(pending.messages.size(), 1u);
    // The response is forwarded word for word.
    EXPECT_EQ(pending.messages[0], response);
}

TEST_F(Decoder, ArgumentCheckFollowsTheEnvironment)
{
    struct Case {
        const char* value; // null: unset
        bool checks;
    };
    // The setting is read as a number, and anything but 0 turns the check on. "no" holds no number
    // and counts as 0; "0x10" must be taken as hexadecimal, since a decimal reading would stop at
    // the x and give 0.
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"no", false}, {"1", true}, {"0x10", true}};
    const Members foo = [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
        p.member(N::make("foo"), std::string("x"));
    };
    const Members bar = [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
        p.member(N::make("bar"), std::string("x"));
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("TARVO_CHECK_UNSUPPORTED_ARGUMENTS", c.value, 1);
        else
            unsetenv("TARVO_CHECK_UNSUPPORTED_ARGUMENTS");
        // The fixture lives through all rounds, so the messages and the call count of the round
        // before have to go. The decoder is made anew because it reads the environment only at
        // construction.
        sent.messages.clear();
        service.calls = 0;
        auto d = make();
        EXPECT_EQ(d->checkUnsupportedArguments, c.checks) << (c.value ? c.value : "(unset)");
        handle(*d, call("test_echo", 1, 0x100000001, false, foo));
        handle(*d, call("test_echo", 1, 0x100000002, false, bar));
        // test_fail's FunctionInfo has no "args": only instId passes.
        handle(*d, call("test_fail", 1, 0x100000003, false));
        // Without "args" in the FunctionInfo, "foo" is unsupported when the check is on; when it
        // is off, the handler runs and its own error comes back.
        handle(*d, call("test_fail", 1, 0x100000004, false, foo));
        ASSERT_EQ(sent.messages.size(), 4u);
        EXPECT_EQ(parse(sent.messages[0]).code, 0);
        const Response unsupported = parse(sent.messages[1]);
        const Response failNoArgs = parse(sent.messages[3]);
        if (c.checks) {
            EXPECT_EQ(unsupported.code, E_unsupported_argument_name);
            EXPECT_EQ(unsupported.message, "Unsupported argument");
            EXPECT_EQ(failNoArgs.code, E_unsupported_argument_name);
            // Only echo with "foo" and the bare test_fail reach the service; the other two calls
            // are refused before dispatch.
            EXPECT_EQ(service.calls, 2);
        } else {
            EXPECT_EQ(unsupported.code, 0);
            EXPECT_EQ(failNoArgs.code, E_unknown_resource_id);
            EXPECT_EQ(service.calls, 4);
        }
        // The same in both modes: instId is in every request and never counts as unsupported.
        EXPECT_EQ(parse(sent.messages[2]).code, E_unknown_resource_id);
    }
    unsetenv("TARVO_CHECK_UNSUPPORTED_ARGUMENTS");
}

// A FunctionInfo that is no container fails the argument check of a call and
// of instance_checkFunctionSupport alike, with a message naming the check.
TEST_F(Decoder, ArgumentCheckOfANonContainerFunctionInfo)
{
    // Needed only while make() constructs the decoder; the check stays on after the variable is
    // removed again.
    setenv("TARVO_CHECK_UNSUPPORTED_ARGUMENTS", "1", 1);
    auto d = make();
    unsetenv("TARVO_CHECK_UNSUPPORTED_ARGUMENTS");
    // "5" is valid JSON, so it is stored as it is, but a number has no members in which argument
    // names could be looked up.
    d->registerFunction(&service, "test_plain", &Service::echo, "5", "Service");
    handle(*d, call("test_plain", 1, 0x100000001, false));
    handle(*d,
           call("instance_checkFunctionSupport", 1, 0x100000002, false,
                [](TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& p) {
                    w.putMemberName(N::make("functions"));
                    {
                        auto list = w.beginArray();
                        {
                            auto element = w.beginObject();
                            element.member(N::make("name"), std::string("test_plain"));
                            w.putMemberName(N::make("args"));
                            auto args = w.beginArray();
                            w.putString("foo");
                            // Values written directly to the writer are not counted by the
                            // surrounding array or object, so element() and countMember() are
                            // called by hand after each. The member() helper needs no such call.
                            args.element();
                            // args lives until the end of the block, so it is closed explicitly
                            // before the enclosing object counts it as a member.
                            args.end();
                            element.countMember();
                        }
                        list.element();
                    }
                    p.countMember();
                }));
    ASSERT_EQ(sent.messages.size(), 2u);
    for (const Words& m : sent.messages) {
        const Response r = parse(m);
        EXPECT_EQ(r.code, E_internal_error);
        EXPECT_EQ(r.message,
                  "TarvoU64JsonReader::init(TarvoValue&) called for type other than array, object or message.");
    }
    // The check failed before dispatch, so the handler was never entered.
    EXPECT_EQ(service.calls, 0);
}

TEST_F(Decoder, GetFunctionInfo)
{
    auto d = make();
    const Members prefix = [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
        p.member(N::make("prefix"), std::string("instance_check"));
    };
    const Members nothing = [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
        p.member(N::make("prefix"), std::string("zzz"));
    };
    const Members empty = [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
        p.member(N::make("prefix"), std::string(""));
    };
    handle(*d, call("instance_getFunctionInfo", 1, 0x100000001, false));
    handle(*d, call("instance_getFunctionInfo", 1, 0x100000002, false, empty));
    handle(*d, call("instance_getFunctionInfo", 1, 0x100000003, false, prefix));
    handle(*d, call("instance_getFunctionInfo", 1, 0x100000004, false, nothing));
    ASSERT_EQ(sent.messages.size(), 4u);
    // Sorted by name. The four instance_ functions are built in and the three test_ ones come from
    // make(), so a function added in either place has to be added here.
    const std::vector<std::string> all{"instance_checkFunctionSupport",
                                       "instance_getFunctionInfo",
                                       "instance_registerProxyFunction",
                                       "instance_unregisterProxyFunction",
                                       "test_crash",
                                       "test_echo",
                                       "test_fail"};
    // A missing prefix and an empty one both select everything; a prefix that matches nothing
    // gives an empty object, not an error.
    EXPECT_EQ(resultNames(parse(sent.messages[0])), all);
    EXPECT_EQ(resultNames(parse(sent.messages[1])), all);
    EXPECT_EQ(resultNames(parse(sent.messages[2])), std::vector<std::string>{"instance_checkFunctionSupport"});
    EXPECT_EQ(resultNames(parse(sent.messages[3])), std::vector<std::string>{});

    // The FunctionInfo is returned as stored: description, args, errors, retval.
    TarvoValue info(d->functionMap.at("instance_getFunctionInfo")->functionInfo);
    TarvoU64JsonReader r;
    r.init(info);
    TarvoU64JsonReader::ObjectReader o;
    r.openObject(o);
    std::vector<std::string> names;
    std::string name;
    while (r.pos < o.objectEnd) {
        r.readString(name, true);
        r.skipValue();
        names.push_back(name);
    }
    // The members keep the order of the registered text; sorted, "args" would come before
    // "description".
    EXPECT_EQ(names, (std::vector<std::string>{"description", "args", "errors", "retval"}));
}

TEST_F(Decoder, CheckFunctionSupport)
{
    auto d = make();
    // Wraps a function that writes bare elements into the "functions" argument, so each case below
    // only says what its list holds.
    auto request = [](std::function<void(TarvoU64JsonWriter&)> elements) {
        return [elements](TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& p) {
            w.putMemberName(N::make("functions"));
            {
                auto a = w.beginArray();
                elements(w);
                // Count what was appended: one Object per element.
                TarvoU64JsonReader r(w.begin + a.headerIndex + 2, w.end);
                // The array starts with two header words, the second being the element count, so
                // the elements begin at headerIndex + 2. Each skipped value is counted once: two
                // objects give two turns, and an empty list gives none.
                while (!r.atEnd()) {
                    r.skipValue();
                    a.element();
                }
            }
            p.countMember();
        };
    };
    // withArgs separates an element without an "args" member from one whose list is empty.
    auto element = [](TarvoU64JsonWriter& w, const char* name, std::vector<std::string> args, bool withArgs) {
        auto o = w.beginObject();
        o.member(N::make("name"), std::string(name));
        if (withArgs) {
            w.putMemberName(N::make("args"));
            auto a = w.beginArray();
            for (const std::string& s : args) {
                w.putString(s);
                a.element();
            }
            a.end();
            o.countMember();
        }
    };
    int id = 1;
    // Clears the recorder first, so message 0 is the answer to this question. Each call takes a
    // new id, 0x100000001, 0x100000002 and so on, all from caller 1.
    auto ask = [&](const Members& m) {
        sent.messages.clear();
        handle(*d, call("instance_checkFunctionSupport", 1, 0x100000000u + static_cast<unsigned>(id++), false, m));
        EXPECT_EQ(sent.messages.size(), 1u);
        return parse(sent.messages.at(0));
    };
    // An empty list asks for nothing, so everything in it is supported.
    EXPECT_TRUE(boolResult(ask(request([](TarvoU64JsonWriter&) {}))));
    EXPECT_FALSE(boolResult(ask(request([&](TarvoU64JsonWriter& w) { element(w, "no_such", {}, false); }))));
    EXPECT_TRUE(boolResult(
        ask(request([&](TarvoU64JsonWriter& w) { element(w, "instance_getFunctionInfo", {"prefix"}, true); }))));
    // One undeclared argument name is enough to make the whole answer false.
    EXPECT_FALSE(boolResult(ask(request([&](TarvoU64JsonWriter& w) {
        element(w, "instance_getFunctionInfo", {"instId", "nope"}, true);
    }))));
    // test_fail has no "args" in its FunctionInfo.
    Response r = ask(request([&](TarvoU64JsonWriter& w) { element(w, "test_fail", {"x"}, true); }));
    // Asking about arguments of a function that declares none is an error here and not the answer
    // false.
    EXPECT_EQ(r.code, E_unknown_member);
    r = ask([](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter&) {});
    EXPECT_EQ(r.code, E_missing_mandatory_argument);
    EXPECT_EQ(r.message, "Missing mandatory argument.");
    r = ask([](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
        p.member(N::make("functions"), std::string("x"));
    });
    EXPECT_EQ(r.code, E_argument_type_mismatch);
    r = ask(request([](TarvoU64JsonWriter& w) {
        auto o = w.beginObject();
        o.member(N::make("args"), std::string("x"));
    }));
    // The element has no "name", and that is what is reported, although its "args" is no array
    // either.
    EXPECT_EQ(r.code, E_unknown_member);

    // A notification is answered too, with request id 0, built-ins included.
    sent.messages.clear();
    handle(*d, call("instance_checkFunctionSupport", 1, 0, true, request([](TarvoU64JsonWriter&) {})));
    handle(*d, call("instance_getFunctionInfo", 1, 0, true));
    ASSERT_EQ(sent.messages.size(), 2u);
    for (const auto& m : sent.messages) {
        // The top byte 0xE2 marks a response; word 3 is the code, 0 for success.
        EXPECT_EQ(m[0] >> 56, 0xE2u);
        EXPECT_EQ(m[1], 0u);
        EXPECT_EQ(m[3], 0u);
    }
    // A notification that fails is only logged.
    sent.messages.clear();
    handle(*d, call("no_such_function", 1, 0, true));
    EXPECT_TRUE(sent.messages.empty());
}

TEST_F(Decoder, RegistrationRules)
{
    auto d = make();
    try {
        // The same name with another handler: the second registration throws and must leave the
        // first in place.
        d->registerFunction(&service, "test_echo", &Service::fail, "{}", "Service");
        ADD_FAILURE() << "no error";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(), "TarvoFunctionDecoder::registerFunction(test_echo): function is already registered");
    }
    handle(*d, call("test_echo", 1, 0x100000001, false));
    ASSERT_EQ(sent.messages.size(), 1u);
    // Code 0 proves that echo still serves the name; fail would have answered
    // E_unknown_resource_id.
    EXPECT_EQ(parse(sent.messages[0]).code, 0);

    ::testing::internal::CaptureStdout();
    d->registerFunction(&service, "test_trailing", &Service::echo, "{description:'x'} trailing", "MyService");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The log line carries the component name given at registration, not the decoder's own logger
    // name.
    EXPECT_EQ(out.rfind("MyService:Error:Error while parsing FunctionInfo JSON for function 'test_trailing':\n", 0), 0u)
        << out;
    // The object before the trailing text is kept despite the error.
    EXPECT_EQ(d->functionMap.at("test_trailing")->functionInfo.type, static_cast<uint32_t>(U64JSON_OBJECT));

    // A text that leaves no complete value registers all the same, with one
    // ERROR line and an empty FunctionInfo, and the function answers calls.
    ::testing::internal::CaptureStdout();
    d->registerFunction(&service, "test_broken", &Service::echo, "{description:", "MyService");
    const std::string broken = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(broken.rfind("MyService:Error:Error while parsing FunctionInfo JSON for function 'test_broken':\n", 0),
              0u)
        << broken;
    EXPECT_EQ(broken.find("MyService:Error:", 1), std::string::npos) << broken; // one line only
    // ASSERT, because at() in the next line throws if the function is not there.
    ASSERT_EQ(d->functionMap.count("test_broken"), 1u);
    const TarvoValue& info = d->functionMap.at("test_broken")->functionInfo;
    EXPECT_EQ(info.type, static_cast<uint32_t>(U64JSON_OBJECT));
    sent.messages.clear();
    handle(*d, call("test_broken", 1, 0x100000001, false));
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(parse(sent.messages[0]).code, 0);
}

TEST_F(Decoder, UnregisterProxyFunctionOfANormalFunction)
{
    auto d = make();
    handle(*d,
           call("instance_unregisterProxyFunction", 1, 0x100000001, false,
                [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
                    p.member(N::make("name"), std::string("test_echo"));
                }));
    ASSERT_EQ(sent.messages.size(), 1u);
    const Response r = parse(sent.messages[0]);
    // The function exists, but only names registered as proxies can be removed this way, so it
    // counts as unknown.
    EXPECT_EQ(r.code, E_unknown_function_name);
    EXPECT_EQ(r.message, "function was not previously registered as proxy function");
    EXPECT_EQ(d->functionMap.count("test_echo"), 1u);
}

// Only the caller that registered a proxy function removes it; another caller
// (a notification counts as caller 0) is refused and the function stays.
TEST_F(Decoder, OnlyTheRegistrantUnregistersAProxyFunction)
{
    auto d = make();
    // Sets up by hand what a registered proxy consists of: the function entry, its target instance
    // 9 and its owner, instance 3. No call is forwarded in this test, so instance 9 need not
    // exist.
    d->registerFunction(d.get(), "test_proxied", &TarvoFunctionDecoder::callProxiedFunction, "{}",
                        "TarvoFunctionDecoder");
    d->proxyFunctionTargets["test_proxied"] = 9;
    d->proxyFunctionOwners["test_proxied"] = 3;
    const auto unregister = [&](uint64_t id, bool notification) {
        return call("instance_unregisterProxyFunction", 1, id, notification,
                    [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) {
                        p.member(N::make("name"), std::string("test_proxied"));
                    });
    };
    // The caller is the upper half of the id: 0x400000001 comes from instance 4, and the
    // notification with id 0 from caller 0. Neither is the owner, 3.
    handle(*d, unregister(0x400000001, false));
    handle(*d, unregister(0, true));
    // The refused notification is answered as well, like the successful notifications to built-ins
    // in CheckFunctionSupport.
    ASSERT_EQ(sent.messages.size(), 2u);
    for (const Words& answer : sent.messages) {
        const Response r = parse(answer);
        EXPECT_EQ(r.code, E_unknown_function_name);
        EXPECT_EQ(r.message, "proxy function was registered by another caller");
    }
    EXPECT_EQ(d->functionMap.count("test_proxied"), 1u);
    EXPECT_EQ(d->proxyFunctionTargets.count("test_proxied"), 1u);
    // 0x300000002 has 3 in its upper half, the recorded owner, so this one is accepted.
    handle(*d, unregister(0x300000002, false));
    ASSERT_EQ(sent.messages.size(), 3u);
    EXPECT_EQ(parse(sent.messages[2]).code, E_ok);
    // The function and its target have to go together, or one would remain without the other.
    EXPECT_EQ(d->functionMap.count("test_proxied"), 0u);
    EXPECT_EQ(d->proxyFunctionTargets.count("test_proxied"), 0u);
}
