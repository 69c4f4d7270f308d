// Request and response messages: word layouts, header checks and helpers.
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

using namespace tarvo::r0main;
using prototest::errorOf;
using prototest::Words;

namespace {

constexpr auto kPing = U64JsonMemberName::make("instance_ping");

// A request for method with params {instId:target, extra...} and the id.
Words makeRequest(const std::string& method, uint64_t target, uint64_t id, bool notification = false)
{
    TarvoRequest r;
    r.beginRequest(method, target);
    // beginRequest already leaves a complete notification, so that case needs no further step. A
    // request needs its id in word 1 and the flag cleared before finishRequest closes the message
    // again.
    if (!notification) {
        r.message.begin[1] = id;
        r.open.isNotification = false;
        finishRequest(r.open);
    }
    return prototest::words(r.message);
}

} // namespace

// Checks the layout word by word. The low bits of word 0 give the message length (9), word 2 is
// the target, and word 5 opens the params with their own length: words 5 to 8 make 4. Word 6 is
// the member count and word 8 the instId value.
TEST(TarvoRequest, BeginRequestWords)
{
    TarvoRequest r;
    r.beginRequest(kPing, 5);
    EXPECT_EQ(prototest::words(r.message),
              (Words{0xE120000000000009, 0, 5, 0x636E6174736E690D, 0x0000676E69705F65, 0xB000000000000004, 1,
                     0x20644974736E6906, 5}));
    // An instId of 2^60 takes two words, a marker in w[8] and the full number in w[9]. The message
    // grows to ten words, so the length in w[0] goes from 9 to A.
    TarvoRequest big;
    big.beginRequest(kPing, uint64_t{1} << 60);
    const Words w = prototest::words(big.message);
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[0], 0xE12000000000000Aull);
    EXPECT_EQ(w[8], 0xC000000000000000ull);
    EXPECT_EQ(w[9], 0x1000000000000000ull);
    // The string form of the method gives the same words.
    TarvoRequest byText;
    byText.beginRequest(std::string("instance_ping"), 5);
    EXPECT_EQ(prototest::words(byText.message), prototest::words(r.message));
}

TEST(TarvoRequest, ParamsAddedAfterBeginAreCountedAndFinished)
{
    TarvoU64JsonWriter copy;
    {
        TarvoRequest r;
        r.beginRequest(kPing, 3);
        {
            auto params = r.params();
            // beginRequest has already written instId as the first member, so x is the second one
            // and the count read back below is 2.
            params.member(U64JsonMemberName::make("x"), uint64_t{7});
        }
        // The new member makes the lengths that beginRequest wrote out of date; finishRequest
        // brings them up to the present end of the message.
        finishRequest(r.open);
        TarvoU64JsonReader reader(r.message.begin, r.message.end);
        RequestHeader header;
        readRequest(header, reader);
        EXPECT_EQ(header.methodName, "instance_ping");
        EXPECT_EQ(header.params.memberCount, 2u);
        EXPECT_TRUE(header.isNotification);
    }
    (void)copy;
}

TEST(TarvoRequest, ReadRequestErrors)
{
    struct Case {
        Words words;
        const char* error;
    };
    // The words present and the length stated are separate checks. A stated length of 3 gives "Out
    // of data" when only three words are there, but "Malformatted request" when four are, and a
    // stated length of 9 over four words is refused as too long.
    const Case cases[] = {
        {{0xE120000000000003, 0, 0}, "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Out of data."},
        {{0xE220000000000005, 0, 0, 0, 0xCD00000000000000}, "TarvoErrorTypeMismatch E_type_mismatch Expected request."},
        {{0xE030000000000004, 0, 0, 0},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Unrecognised "
         "JSON-RPC version"},
        {{0xE020000000000003, 0, 0, 0},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Malformatted "
         "request."},
        {{0xE020000000000009, 0, 0, 0},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Request length "
         "exceeds data length."},
        // The method name is followed by no params object.
        {{0xE020000000000004, 0, 0, 0x2000000000000000},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error "
         "Out of data."},
    };
    for (const Case& c : cases) {
        TarvoU64JsonReader reader(c.words.data(), c.words.data() + c.words.size());
        RequestHeader header;
        // errorOf gives the raised error as one text of class, code and message, or "no error"
        // when nothing is raised, so one comparison covers all three parts.
        EXPECT_EQ(errorOf([&] { readRequest(header, reader); }), c.error);
    }
}

TEST(TarvoRequest, ReadRequestIdAndResponse)
{
    const Words n = makeRequest("m", 2, 0, true);
    TarvoU64JsonReader reader(n.data(), n.data() + n.size());
    RequestHeader header;
    readRequest(header, reader);
    // Reading a notification's header succeeds; only asking for its id raises an error. Callers
    // therefore have to look at isNotification before they call readRequestId.
    EXPECT_EQ(errorOf([&] { readRequestId(header); }),
              "TarvoInternalError E_internal_error Tried to read request id from a notification");
    const Words r = makeRequest("m", 2, 0x0000000300000007);
    TarvoU64JsonReader reader2(r.data(), r.data() + r.size());
    RequestHeader header2;
    readRequest(header2, reader2);
    EXPECT_EQ(readRequestId(header2), 0x0000000300000007u);

    struct Case {
        Words words;
        const char* error;
    };
    // Five words are the least a response can have: header, id, instance, error code and result.
    // Four words are out of data, a stated 4 over five words is malformatted, a stated 6 over five
    // is too long, and the last row with exactly five is accepted.
    const Case cases[] = {
        {{0xE220000000000004, 0, 0, 0}, "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Out of data."},
        {{0xE020000000000005, 0, 0, 0, 0}, "TarvoErrorTypeMismatch E_type_mismatch Expected response."},
        {{0xE210000000000005, 0, 0, 0, 0},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Unrecognised "
         "JSON-RPC version"},
        {{0xE220000000000006, 0, 0, 0, 0},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Response "
         "length exceeds data length."},
        {{0xE220000000000004, 0, 0, 0, 0},
         "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Malformatted "
         "response."},
        {{0xE220000000000005, 1, 2, 0, 0xCD00000000000000}, "no error"},
    };
    for (const Case& c : cases) {
        TarvoU64JsonReader rr(c.words.data(), c.words.data() + c.words.size());
        ResponseHeader h;
        EXPECT_EQ(errorOf([&] { readResponse(h, rr); }), c.error);
    }
}

TEST(TarvoReceivedRequest, MalformedHeaderBecomesMalformattedRequest)
{
    // Method name but no params object.
    const Words w{0xE020000000000004, 1, 2, 0x2000000000000000};
    // The constructor gets a pointer and no end, so the length has to come from the first word,
    // here 4. The reader's "Out of data" for such a message reaches the caller as the general
    // E_malformatted_request.
    EXPECT_EQ(errorOf([&] { TarvoReceivedRequest r(w.data()); }),
              "TarvoErrorExceptionCString E_malformatted_request Received malformatted request. Expecting optional "
              "id (NumberU64), mandatory method (String), optional params (Object).");
}

TEST(TarvoReceivedRequest, NullResponseAndResultResponse)
{
    const Words req = makeRequest("m", 7, 0x0000000300000007);
    TarvoReceivedRequest r(req.data());
    EXPECT_EQ(r.method, "m");
    const uint64_t* resp = r.nullResponse();
    // The answer goes to the instance in the upper half of the request id: 0x0000000300000007
    // gives 3 in word 2, while the id itself is repeated whole in word 1. Word 3 is the error
    // code, 0 for success.
    EXPECT_EQ(Words(resp, resp + 5), (Words{0xE220000000000005, 0x0000000300000007, 3, 0, 0xCD00000000000000}));
    // A null writer shows that no response is left open, so nothing remains for the destructor to
    // finish.
    EXPECT_EQ(r.responseWriter, nullptr);

    TarvoReceivedRequest r2(req.data());
    // The long form of a response: beginResultResponse writes everything up to the result, the
    // caller puts exactly one value, and finishResponse closes it. The words differ from the null
    // response only in the last one.
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(r2);
    w.putU64(42);
    r2.finishResponse();
    EXPECT_EQ(prototest::words(r2.response), (Words{0xE220000000000005, 0x0000000300000007, 3, 0, 42}));

    // A notification is answered with id 0 and caller 0.
    const Words note = makeRequest("m", 7, 0, true);
    TarvoReceivedRequest r3(note.data());
    const uint64_t* v = tarvo::impl::makeVoidResponse(r3);
    EXPECT_EQ(Words(v, v + 5), (Words{0xE220000000000005, 0, 0, 0, 0xCD00000000000000}));
}

TEST(TarvoReceivedRequest, ErrorResponseDropsPartialResultAndNegativeCode)
{
    const Words req = makeRequest("m", 7, 0x0000000300000007);
    TarvoReceivedRequest r(req.data());
    TarvoU64JsonWriter& w = r.beginResponse();
    // This string is written into the open response first. errorResponse has to start the message
    // again, or the text would stand in front of the error code and the message.
    w.putString("partial result that is dropped");
    const uint64_t* e = r.errorResponse(-1, "bad", "");
    EXPECT_EQ(r.responseWriter, nullptr);
    // The code -1 is widened with its sign, so word 3 holds all ones and not 0x00000000FFFFFFFF.
    EXPECT_EQ(prototest::words(r.response),
              (Words{0xE220000000000005, 0x0000000300000007, 3, 0xFFFFFFFFFFFFFFFF, 0x2000000064616203}));
    // The returned pointer is the start of r.response itself, not a copy, so it is of use only as
    // long as that writer keeps its words.
    EXPECT_EQ(e, r.response.begin);
}

TEST(TarvoReceivedRequest, ErrorDataThatIsNotJsonIsSentAsString)
{
    const Words req = makeRequest("m", 7, 0x0000000300000007);
    TarvoReceivedRequest r(req.data());
    r.errorResponse(5, "x", "{not json");
    // The first four words are header, id, instance and error code, so the error message starts at
    // word 4 and the data follows it.
    TarvoU64JsonReader reader(r.response.begin + 4, r.response.end);
    std::string message, data;
    reader.readString(message);
    reader.readString(data);
    EXPECT_EQ(message, "x");
    EXPECT_EQ(data, "{not json");
    EXPECT_TRUE(reader.atEnd());
    // The data is added after the message, so the header length has to cover both; size() is the
    // real number of words.
    EXPECT_EQ(r.response.begin[0], 0xE220000000000000ull | r.response.size());
}

TEST(TarvoReceivedRequest, DestructorFinishesOpenResponse)
{
    const Words req = makeRequest("m", 7, 9);
    {
        TarvoReceivedRequest r(req.data());
        // No finishResponse follows, so the destructor at the end of the block meets a response
        // that is still open.
        r.beginResponse().putU64(1);
        // The response header still carries the size from beginResponse.
        EXPECT_EQ(r.response.begin[0], 0xE220000000000005ull);
    }
}

TEST(TarvoRequest, RetargetRequest)
{
    TarvoRequest r;
    r.beginRequest(kPing, 5);
    TarvoU64JsonWriter dest;
    // The target stands in the message twice, in word 2 and as the value of instId in word 8, and
    // both have to change. The source message is left as it was, since expected is built from it
    // afterwards.
    retargetRequest(dest, r.message.begin, 9);
    Words expected = prototest::words(r.message);
    expected[2] = 9;
    expected[8] = 9;
    EXPECT_EQ(prototest::words(dest), expected);

    // A two-word instId value stays as it is; word 2 still changes.
    TarvoRequest wide;
    wide.beginRequest(kPing, uint64_t{1} << 60);
    // dest still holds the nine words of the first copy. Equality with a ten-word message shows
    // that the old content is replaced and not added to.
    retargetRequest(dest, wide.message.begin, 4);
    Words expectedWide = prototest::words(wide.message);
    expectedWide[2] = 4;
    EXPECT_EQ(prototest::words(dest), expectedWide);
}

TEST(TarvoRequest, ReopenRequest)
{
    TarvoU64JsonWriter empty;
    OpenRequest open;
    // Nothing to reopen is not an error: open comes back with null writers, and the caller has to
    // test messageWriter before using it.
    reopenRequest(empty, open);
    EXPECT_EQ(open.messageWriter, nullptr);
    EXPECT_EQ(open.paramsWriter, nullptr);
    EXPECT_TRUE(open.isNotification);

    TarvoU64JsonWriter response;
    for (uint64_t w : {0xE220000000000006ull, 1ull, 2ull, 0ull, 0xCD00000000000000ull, 0ull})
        response.putWord(w);
    // A response is no request, so even though its six words match the stated length,
    // messageWriter stays null.
    reopenRequest(response, open);
    EXPECT_EQ(open.messageWriter, nullptr);

    TarvoRequest r;
    r.beginRequest(kPing, 5);
    TarvoU64JsonWriter copy;
    // Retargeting to the same instance, 5, gives a plain copy of the request in another writer.
    retargetRequest(copy, r.message.begin, 5);
    reopenRequest(copy, open);
    // open points at copy and owns nothing, so copy has to stay in place for as long as open is
    // used.
    ASSERT_EQ(open.messageWriter, &copy);
    EXPECT_EQ(open.paramsStart, 5u);
    EXPECT_TRUE(open.isNotification);
    // Adding an argument and finishing again keeps the message well formed.
    copy.putWord(0x2000000000007801); // member name "x"
    copy.putWord(3);
    // The member was put word by word, past the params writer, so its count has to be raised by
    // hand. The count is the word after the params header, here word 6.
    ++copy.begin[open.paramsStart + 1];
    finishRequest(open);
    // Two words were added, so the message length goes from 9 to 11 (B) and the params length from
    // 4 to 6.
    EXPECT_EQ(copy.begin[0], 0xE12000000000000Bull);
    EXPECT_EQ(copy.begin[5], 0xB000000000000006ull);
}

TEST(TarvoRequestHelpers, ArgumentReaders)
{
    TarvoRequest r;
    r.beginRequest(kPing, 5);
    {
        auto params = r.params();
        params.member(U64JsonMemberName::make("s"), std::string("first"));
        // The name s is written twice on purpose: the reader takes the first match, so "first" is
        // expected below.
        params.member(U64JsonMemberName::make("s"), std::string("second"));
        params.member(U64JsonMemberName::make("n"), std::string("text"));
        params.member(U64JsonMemberName::make("b"), true);
    }
    r.message.begin[1] = 0x100000002;
    r.open.isNotification = false;
    finishRequest(r.open);
    TarvoReceivedRequest req(r.message.begin);
    std::string s;
    tarvo::impl::readMandatoryStringArgument(req, U64JsonMemberName::make("s"), s);
    EXPECT_EQ(s, "first");
    uint64_t n = 0;
    EXPECT_EQ(errorOf([&] { tarvo::impl::readMandatoryU64Argument(req, U64JsonMemberName::make("missing"), n); }),
              "TarvoErrorUnknownMember E_missing_mandatory_argument Missing mandatory argument. {name:\"missing\"}");
    const std::string mismatch =
        errorOf([&] { tarvo::impl::readMandatoryU64Argument(req, U64JsonMemberName::make("n"), n); });
    // rfind with position 0 tests for a prefix. The text between the code and the name is left
    // open, so its wording can change without breaking the test.
    EXPECT_EQ(mismatch.rfind("TarvoErrorTypeMismatch E_argument_type_mismatch ", 0), 0u) << mismatch;
    EXPECT_NE(mismatch.find("{name:\"n\"}"), std::string::npos) << mismatch;
    bool b = false;
    EXPECT_TRUE(tarvo::impl::readOptionalBoolArgument(req, U64JsonMemberName::make("b"), b));
    EXPECT_TRUE(b);
    // Starts as true so that a reader which wrote false for an absent argument would be caught.
    // The caller's value stands as the default.
    bool untouched = true;
    EXPECT_FALSE(tarvo::impl::readOptionalBoolArgument(req, U64JsonMemberName::make("absent"), untouched));
    EXPECT_TRUE(untouched);
    // Optional covers absence only. An argument that is present with the wrong type still raises
    // an error.
    const std::string boolMismatch =
        errorOf([&] { tarvo::impl::readOptionalBoolArgument(req, U64JsonMemberName::make("s"), b); });
    EXPECT_EQ(boolMismatch.rfind("TarvoErrorTypeMismatch E_argument_type_mismatch ", 0), 0u) << boolMismatch;
}

TEST(TarvoRequestHelpers, CloseRequestMessageRaisesNothing)
{
    TarvoRequest r;
    r.beginRequest(kPing, 5);
    r.message.putWord(0x2000000000007801);
    r.message.putWord(1);
    // Word 6 is the member count. closeRequestMessage then has to correct both lengths, the same
    // result that finishRequest gives for the reopened request.
    ++r.message.begin[6];
    tarvo::impl::closeRequestMessage(r);
    EXPECT_EQ(r.message.begin[0], 0xE12000000000000Bull);
    EXPECT_EQ(r.message.begin[5], 0xB000000000000006ull);
    TarvoValue v = TarvoValue::makeU64(1);
    uint64_t count = 0;
    EXPECT_EQ(errorOf([&] { tarvo::getU64JsonDataForObjectOrArray(v, count); }),
              "TarvoErrorTypeMismatch E_type_mismatch getU64JsonDataForObjectOrArray() may only be called for "
              "Object, Array or Message.");
}

TEST(TarvoReceivedRequest, ErrorDataJsonBecomesAValue)
{
    const Words req = makeRequest("m", 7, 0x0000000300000007);
    TarvoReceivedRequest r(req.data());
    // The data has a member name without quotes and is still parsed, so it arrives as an object
    // with the member name and not as a string.
    r.errorResponse(E_missing_mandatory_argument, "Missing mandatory argument.", "{name:\"b\"}");
    TarvoU64JsonReader reader(r.response.begin + 4, r.response.end);
    std::string message;
    reader.readString(message);
    std::map<std::string, TarvoValue> data;
    reader.readObjectIntoMap(data);
    EXPECT_TRUE(reader.atEnd());
    ASSERT_EQ(data.count("name"), 1u);
    EXPECT_EQ(data.at("name").toString(), "b");
    EXPECT_EQ(r.response.begin[3], static_cast<uint64_t>(E_missing_mandatory_argument));
}
