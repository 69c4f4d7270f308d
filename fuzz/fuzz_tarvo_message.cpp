// Fuzzes message handling: the function decoder with a test function, the
// trace line and the record readers over the params of arbitrary words.
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace tarvo::r0main;

namespace {
struct Sink : TarvoInterface {
    void tarvoHandleMessage(const uint64_t*) override {}
};
struct Service {
    void records(TarvoReceivedRequest& r)
    {
        std::vector<EventStreamInfo> streams;
        readEventStreamInfoArray(r, U64JsonMemberName::make("s"), streams);
        std::vector<EventData> events;
        readEventDataArgument(r, U64JsonMemberName::make("e"), events);
        r.reader.seekMember(r.header.params, U64JsonMemberName::make("r"));
        ResourceInfo info;
        tarvo_decode_resource_info(r.reader, info);
        tarvo::impl::makeVoidResponse(r);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sink sink;
    static Service service;
    static TarvoLogger logger("fuzz");
    static std::unique_ptr<TarvoFunctionDecoder> decoder = [] {
        try {
            auto d = std::make_unique<TarvoFunctionDecoder>(&logger, nullptr);
            d->setSendInterface(&sink);
            // As an instance does: a response with no handler raises by design.
            d->forwardResponsesTo(&sink);
            d->registerFunction(&service, "records", &Service::records, "{}", "Service");
            return d;
        } catch (const TarvoErrorException&) {
            return std::unique_ptr<TarvoFunctionDecoder>();
        }
    }();
    std::vector<uint64_t> words(size / 8);
    if (words.empty())
        return 0;
    std::memcpy(words.data(), data, words.size() * 8);
    // Messages are handed over whole: make the first word's size fit.
    if ((words[0] >> 60) == 0xE)
        words[0] = (words[0] & ~0x0000FFFFFFFFFFFFull) | words.size();
    uint64_t n = 0;
    try {
        n = TarvoU64JsonReader::valueSize(words.data());
    } catch (const TarvoErrorException&) {
        return 0;
    }
    if (n > words.size() || (words[0] >> 60) != 0xE)
        return 0;
    if (decoder)
        decoder->tarvoHandleMessage(words.data());
    try {
        (void)tarvo_log_trace_line(logger, words.data());
    } catch (const TarvoErrorException&) {
    }
    return 0;
}
