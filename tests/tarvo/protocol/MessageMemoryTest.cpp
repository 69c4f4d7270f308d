// No single message makes an instance grow by more than a small multiple of
// the message's own size: the worst message of each decoding path (the
// U64JSON reader, the member and array readers, the records) is handed to a
// function decoder whose function decodes it, and the peak heap of the
// delivery is measured.
#include "ProtocolTestSupport.h"

#include "support/AllocationPeak.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tarvo::r0main;
using N = U64JsonMemberName;

namespace {

constexpr N kArg = N::make("arg");
constexpr size_t kMessageBytes = 2u << 20;

// Appends the argument "arg" to a request; returns the finished request.
using Argument = std::function<void(TarvoU64JsonWriter&)>;

prototest::Words request(const Argument& argument)
{
    TarvoRequest r;
    r.beginRequest(N::make("decode"), 5);
    {
        auto p = r.params();
        p.writer->putMemberName(kArg);
        argument(*p.writer);
        p.countMember();
    }
    r.message.begin[1] = 0x100000001;
    r.open.isNotification = false;
    finishRequest(r.open);
    return prototest::Words(r.message.begin, r.message.end);
}

// An array of count elements, each written by element.
Argument arrayOf(uint64_t count, const std::function<void(TarvoU64JsonWriter&, uint64_t)>& element)
{
    return [count, element](TarvoU64JsonWriter& w) {
        auto a = w.beginArray();
        for (uint64_t i = 0; i < count; ++i) {
            element(w, i);
            a.element();
        }
    };
}

// A distinct member name of one word for every i (up to 62^5 of them).
std::string shortName(uint64_t i)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s = "a";
    do {
        s += digits[i % 62];
        i /= 62;
    } while (i);
    return s;
}

Argument objectOf(uint64_t count)
{
    return [count](TarvoU64JsonWriter& w) {
        auto o = w.beginObject();
        for (uint64_t i = 0; i < count; ++i) {
            w.putString(shortName(i));
            w.putU64(0);
            o.countMember();
        }
    };
}

// The decoder with one function that decodes "arg" as the case says.
struct Decoding {
    explicit Decoding(std::function<void(TarvoReceivedRequest&)> d) : decode(std::move(d))
    {
        decoder.setSendInterface(&sent);
        decoder.registerFunction(this, "decode", &Decoding::serve, "{}", "Decoding");
    }
    void serve(TarvoReceivedRequest& r)
    {
        decode(r);
        decoder.sendResponse(r, r.nullResponse());
    }
    std::function<void(TarvoReceivedRequest&)> decode;
    prototest::Recorder sent;
    TarvoLogger logger{"test.decoding"};
    TarvoFunctionDecoder decoder{&logger, nullptr};
};

struct Case {
    const char* path;
    prototest::Words message;
    std::function<void(TarvoReceivedRequest&)> decode;
    double bound; // the most the case may take per byte of message
    bool answered; // the decoding succeeds
};

// Per message byte, the most heap the delivery held at once.
double deliver(const Case& c)
{
    Decoding d(c.decode);
    const pyxtest::AllocationPeak peak =
        pyxtest::measureAllocationPeak([&] { d.decoder.tarvoHandleMessage(c.message.data()); });
    EXPECT_EQ(d.sent.messages.size(), 1u) << c.path;
    if (!d.sent.messages.empty()) {
        EXPECT_EQ(d.sent.messages[0][3] == 0, c.answered) << c.path << ": code " << d.sent.messages[0][3];
    }
    return double(peak.peakBytes) / double(c.message.size() * 8);
}

TarvoU64JsonReader& argument(TarvoReceivedRequest& r) { return tarvo_seek_argument(r, kArg); }

} // namespace

TEST(MessageMemory, TheWorstMessageOfEachDecodingPathStaysWithinASmallMultiple)
{
    const uint64_t words = kMessageBytes / 8;
    std::vector<Case> cases;
    // U64JSON reader: an Object read into a map, one node per two words.
    cases.push_back({"reader: object into a map", request(objectOf(words / 2)),
                     [](TarvoReceivedRequest& r) {
                         TarvoValueMap map;
                         argument(r).readObjectIntoMap(map);
                     },
                     8, true});
    // U64JSON reader: any value, an Array of empty objects kept as words.
    cases.push_back({"reader: any value",
                     request(arrayOf(words / 2, [](TarvoU64JsonWriter& w, uint64_t) { auto o = w.beginObject(); })),
                     [](TarvoReceivedRequest& r) {
                         TarvoValue v;
                         argument(r).readValueInto(v);
                     },
                     2, true});
    // U64JSON reader: numbers of an Array into a vector.
    cases.push_back({"reader: numbers of an array",
                     request(arrayOf(words, [](TarvoU64JsonWriter& w, uint64_t) { w.putU64(1); })),
                     [](TarvoReceivedRequest& r) {
                         std::vector<uint64_t> v;
                         argument(r).readU64Array(v);
                     },
                     2, true});
    // Array readers: an element count as large as the words, over elements
    // that are no records (the count once sized the vector at once: 64 times
    // the message); no more room than real records could need.
    cases.push_back({"array readers: a false element count", request([&](TarvoU64JsonWriter& w) {
                         auto a = w.beginArray();
                         for (uint64_t i = 0; i < words; ++i)
                             w.putU64(i);
                         w.begin[a.headerIndex + 1] = words;
                         a.end();
                     }),
                     [](TarvoReceivedRequest& r) {
                         std::vector<EventStreamInfo> infos;
                         readEventStreamInfoArray(r, kArg, infos);
                     },
                     17, false});
    // Array readers: the smallest real records, four words each.
    cases.push_back({"array readers: smallest stream records",
                     request(arrayOf(words / 4,
                                     [](TarvoU64JsonWriter& w, uint64_t) {
                                         auto o = w.beginObject();
                                         o.member(N::make("sInstId"), uint64_t{0});
                                     })),
                     [](TarvoReceivedRequest& r) {
                         std::vector<EventStreamInfo> infos;
                         readEventStreamInfoArray(r, kArg, infos);
                     },
                     17, true});
    // Records: resources with only their mandatory members.
    cases.push_back({"records: smallest resource records",
                     request(arrayOf(words / 9,
                                     [](TarvoU64JsonWriter& w, uint64_t) {
                                         auto o = w.beginObject();
                                         o.member(N::make("name"), std::string());
                                         o.member(N::make("cname"), std::string());
                                         o.member(N::make("bitWidth"), uint64_t{0});
                                     })),
                     [](TarvoReceivedRequest& r) {
                         std::vector<ResourceInfo> list;
                         tarvo_read_array(argument(r), list, tarvo_decode_resource_info);
                     },
                     10, true});
    // Records: one stream record whose options map takes a node per member.
    cases.push_back({"records: options of a stream record",
                     request(arrayOf(1,
                                     [&](TarvoU64JsonWriter& w, uint64_t) {
                                         auto o = w.beginObject();
                                         o.member(N::make("sInstId"), uint64_t{0});
                                         w.putMemberName(N::make("options"));
                                         objectOf(words / 2)(w);
                                         o.countMember();
                                     })),
                     [](TarvoReceivedRequest& r) {
                         std::vector<EventStreamInfo> infos;
                         readEventStreamInfoArray(r, kArg, infos);
                     },
                     8, true});
    // Records: an event source whose options are attribute records.
    cases.push_back({"records: attribute maps", request([&](TarvoU64JsonWriter& w) {
                         auto o = w.beginObject();
                         o.member(N::make("name"), std::string("s"));
                         w.putMemberName(N::make("fields"));
                         {
                             auto f = w.beginArray();
                         }
                         o.countMember();
                         o.member(N::make("evSrcId"), uint64_t{1});
                         w.putMemberName(N::make("options"));
                         {
                             auto options = w.beginObject();
                             for (uint64_t i = 0; i < words / 5; ++i) {
                                 w.putString(shortName(i));
                                 auto a = w.beginObject();
                                 a.member(N::make("type"), std::string());
                                 a.end();
                                 options.countMember();
                             }
                         }
                         o.countMember();
                     }),
                     [](TarvoReceivedRequest& r) {
                         EventSourceInfo info;
                         readEventSourceInfo(argument(r), info);
                     },
                     6, true});
    // Records: strings of one word each.
    cases.push_back({"records: string arrays",
                     request(arrayOf(words, [](TarvoU64JsonWriter& w, uint64_t) { w.putString(std::string()); })),
                     [](TarvoReceivedRequest& r) {
                         std::vector<std::string> v;
                         readStringArray(argument(r), v);
                     },
                     5, true});
    for (const Case& c : cases) {
        const double multiple = deliver(c);
        std::printf("%s: %.2f x the message\n", c.path, multiple);
        EXPECT_LT(multiple, c.bound) << c.path;
    }
}
