// JSON text parse and write speed of the Tarvo text codec against RapidJSON
// and nlohmann-json on the same documents, in one run. Each library's result
// is checked against the others before anything is timed.
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

namespace {

using tarvo::r0main::TarvoU64JsonWriter;

// Message traffic as JSON peers see it: requests with named parameters,
// results with records, memory reads as number arrays, event data.
std::string makeDocument(size_t targetBytes)
{
    // The fixed seed gives the generator the same number sequence in each run, so timings from
    // separate runs refer to the same kind of data.
    std::mt19937_64 rng(11);
    std::string s = "[";
    // The size is tested before a record is added, so the text passes targetBytes by at most one
    // record, its comma and the closing bracket. A target of 0 or 1 yields "[]".
    for (uint64_t n = 0; s.size() < targetBytes; ++n) {
        if (n)
            s += ',';
        const uint64_t id = (uint64_t{3} << 32) | n;
        switch (n % 4) {
        case 0:
            s += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                ",\"method\":\"memory_read\",\"params\":{\"instId\":5,\"memSpaceId\":2,\"address\":" +
                std::to_string(rng() & 0xFFFFFFFFFF) + ",\"size\":64,\"flags\":[\"cache\",\"debug\"]}}";
            break;
        case 1: {
            s += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":{\"data\":[";
            for (int i = 0; i < 16; ++i) {
                if (i)
                    s += ',';
                // Full 64-bit values, up to 20 digits. A reader that fell back to double above
                // 2^53 would lose low bits and fail checkAgreement().
                s += std::to_string(rng());
            }
            s += "],\"status\":\"ok\"}}";
            break;
        }
        case 2:
            // std::to_string prints a double with six decimals: a draw of 1024 becomes 1024 /
            // 1024.0 + 0.001 = "1.001000". The escapes in the note field bring string decoding
            // into the timing too.
            s += "{\"name\":\"component_" + std::to_string(n) +
                ".core.regs\",\"value\":" + std::to_string(static_cast<double>(rng() % 1000000) / 1024.0 + 0.001) +
                ",\"offset\":-" + std::to_string(rng() % 100000) + ",\"enabled\":" + ((rng() & 1) ? "true" : "false") +
                ",\"note\":\"escaped \\\"quote\\\"\\tand tab \\u00e9\",\"none\":null}";
            break;
        default:
            s += "{\"jsonrpc\":\"2.0\",\"method\":\"ec_event\",\"params\":{\"instId\":9,\"esId\":" +
                std::to_string(rng() % 100) + ",\"fields\":{\"PC\":" + std::to_string(rng() % 0xFFFFFFFF) +
                ",\"INST\":\"add r1, r2, r3\"},\"time\":" + std::to_string(n * 1000) + "}}";
            break;
        }
    }
    return s + "]";
}

// Built on the first call and kept for the whole process, so the six benchmarks and the check read
// the same 8 MiB string. The benchmarks reach it through checkAgreement() before their loops,
// which keeps building it out of the timing.
const std::string& document()
{
    static const std::string text = makeDocument(8u << 20);
    return text;
}

// A stream buffer that appends to a string reserved up front, so both
// writers are timed into the same kind of sink (an ostringstream alone costs
// more than the whole conversion).
class StringSink : public std::streambuf {
public:
    explicit StringSink(size_t capacity) { text.reserve(capacity); }
    std::string text;

protected:
    // setp() is never called, so the stream has no put area: single characters arrive here and
    // blocks in xsputn(), and text is complete at all times without a flush.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            text += static_cast<char>(c);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
};

constexpr size_t kReserve = 12u << 20;

std::string oursWrite(const TarvoU64JsonWriter& words)
{
    StringSink sink(kReserve);
    std::ostream os(&sink);
    tarvo::r0main::renderU64Json(tarvo::r0main::compactJson, words.begin, words.size(), os);
    // text is a member of a local object, so a plain return would copy the whole output; the move
    // hands over its buffer.
    return std::move(sink.text);
}

std::string rapidWrite(const rapidjson::Document& doc)
{
    rapidjson::StringBuffer buffer(nullptr, kReserve);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    // GetString() points into buffer, which dies on return, so the text has to be copied out.
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The three must agree before they are timed. Our form adds "instId" to
// params that lack it and reads messages, so compare ours with itself
// through the other readers: what we write must read the same in both.
void checkAgreement()
{
    // Each benchmark calls this first, so any filtered subset is still checked, and the flag keeps
    // repeated calls from parsing everything again.
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    TarvoU64JsonWriter words;
    tarvo_json_parse(document(), words);
    const std::string ours = oursWrite(words);
    rapidjson::Document doc;
    doc.Parse(ours.c_str(), ours.size());
    // If Parse failed, doc is still null and is written as "null", which parses here; the
    // HasParseError() test below then reports it.
    const auto viaRapid = nlohmann::json::parse(rapidWrite(doc));
    const auto viaOurs = nlohmann::json::parse(ours);
    const auto original = nlohmann::json::parse(document());
    // Parsed values are compared, so member order and the spelling of escapes don't matter.
    // Equality with the original also relies on makeDocument() giving each params object an
    // instId: one without it would gain the member in ours and end the run here.
    if (doc.HasParseError() || viaRapid != viaOurs || viaOurs != original) {
        std::fprintf(stderr, "the libraries disagree on the document\n");
        std::exit(1);
    }
}

void BM_Parse_Tarvo(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = document();
    TarvoU64JsonWriter words;
    for (auto _ : state) {
        words.clear();
        tarvo_json_parse(text, words);
        benchmark::DoNotOptimize(words.begin);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_RapidJSON(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = document();
    for (auto _ : state) {
        // Made inside the loop, so allocating and freeing the tree counts as part of the parse.
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc.IsArray());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Nlohmann(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = document();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_Tarvo(benchmark::State& state)
{
    checkAgreement();
    TarvoU64JsonWriter words;
    tarvo_json_parse(document(), words);
    // Counted from the output, since the writers may spell the same value with different lengths;
    // the parse benchmarks count input bytes instead.
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = oursWrite(words);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Write_RapidJSON(benchmark::State& state)
{
    checkAgreement();
    rapidjson::Document doc;
    doc.Parse(document().c_str(), document().size());
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = rapidWrite(doc);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Write_Nlohmann(benchmark::State& state)
{
    checkAgreement();
    const auto j = nlohmann::json::parse(document());
    size_t bytes = 0;
    for (auto _ : state) {
        // Without an indent argument dump() writes compact text, like the other two writers.
        const std::string out = j.dump();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

} // namespace

BENCHMARK(BM_Parse_Tarvo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Tarvo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
