// Encoding and decoding a 1 MiB message of mixed values against memcpy of
// the same words. Decoding is timed twice: records read by member lookup
// (each with the result of a walk from the first member) and read member by
// member.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tarvo::r0main;

namespace {

constexpr U64JsonMemberName kAddr = U64JsonMemberName::make("addr");
constexpr U64JsonMemberName kName = U64JsonMemberName::make("name");
constexpr U64JsonMemberName kValid = U64JsonMemberName::make("valid");
constexpr U64JsonMemberName kData = U64JsonMemberName::make("data");
constexpr U64JsonMemberName kDelta = U64JsonMemberName::make("delta");

const std::string kNames[] = {"r0", "pc", "register_name_12", "a somewhat longer text that takes the long form\x01"};
const uint8_t kBytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

constexpr size_t kTargetWords = (1 << 20) / 8;

// An array of records until the message holds about 1 MiB.
size_t encode(TarvoU64JsonWriter& w)
{
    w.clear();
    size_t records = 0;
    auto array = w.beginArray();
    while (w.size() < kTargetWords) {
        auto o = w.beginObject();
        o.member(kAddr, uint64_t{0x80000000} + records * 4);
        o.member(kName, kNames[records % 4]);
        o.member(kValid, (records & 1) != 0);
        w.putMemberName(kDelta);
        w.putS64(-static_cast<int64_t>(records));
        o.countMember();
        w.putMemberName(kData);
        w.putByteArray(kBytes, 8 + records % 17);
        o.countMember();
        o.end();
        array.element();
        ++records;
    }
    array.end();
    return records;
}

uint64_t decode(const TarvoU64JsonWriter& w)
{
    TarvoU64JsonReader r(w.begin, w.end);
    TarvoU64JsonReader::ArrayReader a;
    r.openArray(a);
    uint64_t sum = 0;
    std::string name;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < a.elementCount; ++i) {
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        uint64_t addr = 0;
        int64_t delta = 0;
        bool valid = false;
        if (r.seekMember(o, kAddr))
            r.readU64(addr);
        if (r.seekMember(o, kName))
            r.readString(name);
        if (r.seekMember(o, kValid))
            r.readBool(valid);
        if (r.seekMember(o, kDelta))
            r.readS64(delta);
        if (r.seekMember(o, kData))
            r.readByteArray(bytes);
        sum += addr + name.size() + valid + static_cast<uint64_t>(delta) + bytes.size();
    }
    return sum;
}

// Reads every member in order, dispatching on the value's type, as generic
// decoders (object into map, message rendering) do.
uint64_t decodeInOrder(const TarvoU64JsonWriter& w)
{
    TarvoU64JsonReader r(w.begin, w.end);
    TarvoU64JsonReader::ArrayReader a;
    r.openArray(a);
    uint64_t sum = 0;
    std::string name;
    std::string text;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < a.elementCount; ++i) {
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        while (r.pos < o.objectEnd) {
            r.readString(name, true);
            const uint64_t first = *r.pos;
            switch (TarvoU64JsonReader::valueType(first)) {
            case U64JSON_NUMBER_U64: {
                uint64_t v = 0;
                r.readU64(v);
                sum += v;
                break;
            }
            case U64JSON_NUMBER_S64: {
                int64_t v = 0;
                r.readS64(v);
                sum += static_cast<uint64_t>(v);
                break;
            }
            case U64JSON_BOOLEAN: {
                bool b = false;
                r.readBool(b);
                sum += b;
                break;
            }
            case U64JSON_STRING:
                r.readString(text);
                sum += text.size();
                break;
            default:
                r.readByteArray(bytes);
                sum += bytes.size();
                break;
            }
        }
    }
    return sum;
}

void checkOnce()
{
    TarvoU64JsonWriter w;
    const size_t records = encode(w);
    uint64_t expected = 0;
    for (size_t i = 0; i < records; ++i)
        expected += 0x80000000 + i * 4 + kNames[i % 4].size() + (i & 1) - i + 8 + i % 17;
    if (decode(w) != expected || decodeInOrder(w) != expected) {
        std::fprintf(stderr, "decoded values differ from the encoded ones\n");
        std::abort();
    }
}

void BM_U64JsonEncode(benchmark::State& state)
{
    TarvoU64JsonWriter w;
    for (auto _ : state) {
        encode(w);
        benchmark::DoNotOptimize(w.begin);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 8));
}

void BM_U64JsonDecode(benchmark::State& state)
{
    TarvoU64JsonWriter w;
    encode(w);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(w));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 8));
}

void BM_U64JsonDecodeInOrder(benchmark::State& state)
{
    TarvoU64JsonWriter w;
    encode(w);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeInOrder(w));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 8));
}

void BM_MemcpyOfTheSameWords(benchmark::State& state)
{
    TarvoU64JsonWriter w;
    encode(w);
    std::vector<uint64_t> copy(w.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), w.begin, w.size() * 8);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 8));
}

} // namespace

BENCHMARK(BM_MemcpyOfTheSameWords);
BENCHMARK(BM_U64JsonEncode);
BENCHMARK(BM_U64JsonDecode);
BENCHMARK(BM_U64JsonDecodeInOrder);

int main(int argc, char** argv)
{
    checkOnce();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
