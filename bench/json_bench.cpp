// Parse and write throughput of our JSON reader and writer on a 50 MB
// document, against nlohmann-json, RapidJSON and (parse only) simdjson's DOM
// in the same run. The parse figures of ours, nlohmann-json and RapidJSON
// include freeing the parsed tree (simdjson's parser keeps its storage from
// one pass to the next); the writers write into a string.
#include "BenchRatios.h"
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

using vq::JSONValue;

// Records shaped like a checkpoint or a parameter listing: names, registers,
// counters, flags, a few doubles and nested blocks.
JSONValue makeDocument(size_t targetBytes)
{
    // The fixed seed gives the same number sequence on each run, and the code takes remainders
    // instead of using library distributions, whose results differ between standard libraries.
    // Timings from separate runs therefore refer to the same values.
    std::mt19937_64 rng(7);
    JSONValue root = JSONValue::makeObject();
    // items refers to the array inside root, so appended records land in the document directly.
    // Nothing else is added to root while the reference is in use.
    JSONValue& items = root["items"] = JSONValue::makeArray(0);
    size_t approx = 0;
    // The size is estimated, not measured: each record counts as 330 bytes. A target of 52,428,800
    // bytes (50u << 20) is passed after 158,876 records, and the real text may be somewhat shorter
    // or longer.
    for (uint64_t n = 0; approx < targetBytes; ++n) {
        JSONValue item = JSONValue::makeObject();
        item["name"] = JSONValue("component_" + std::to_string(n) + ".core.regs");
        item["id"] = JSONValue(n);
        // The remainder is cast to a signed type before the minus sign. Negating the unsigned
        // value would wrap, turning 5 into 2^64 - 5 instead of -5. The range is -99999 to 0.
        item["offset"] = JSONValue(-static_cast<int64_t>(rng() % 100000));
        // A division by 1024 is exact in binary, but 0.001 is not, so the sum makes readers and
        // writers do real rounding work. Values run from 0.001 to about 976.5625.
        item["ratio"] = JSONValue(static_cast<double>(rng() % 1000000) / 1024.0 + 0.001);
        item["enabled"] = JSONValue((rng() & 1) != 0);
        // About one note in four is null. The others contain quotes and a tab, which take the
        // readers and writers through their escape handling.
        item["note"] = (rng() % 4) ? JSONValue("escaped \"quote\"\tand tab") : JSONValue();
        // These are full-range 64-bit numbers of up to 20 digits, nearly all above 2^53. A reader
        // that held them as doubles would lose low digits, and the comparison in checkAgreement
        // would show it.
        JSONValue regs = JSONValue::makeArray(0);
        for (int r = 0; r < 8; ++r)
            regs.append(JSONValue(static_cast<uint64_t>(rng())));
        item["regs"] = std::move(regs);
        JSONValue& sub = item["cpu"] = JSONValue::makeObject();
        sub["pc"] = JSONValue(static_cast<uint64_t>(rng() % 0xFFFFFFFF));
        sub["mode"] = JSONValue("svc");
        items.append(std::move(item));
        approx += 330;
    }
    return root;
}

// Builds the text on the first call and returns the same string afterwards, so references held by
// the benchmarks stay valid. The tree it was written from is freed as soon as the text exists.
const std::string& documentText()
{
    static const std::string text = [] {
        std::ostringstream os;
        vq::JSONStreamWriter(false, false).write(os, makeDocument(50u << 20));
        return os.str();
    }();
    return text;
}

// Reads the text where it lies, as a program with a document in memory would
// hand it to a stream reader (the standard library has no span stream before
// C++23).
class TextView : public std::streambuf {
public:
    // setg takes non-const pointers, hence the cast; the class sets up no put area, so the text is
    // not written to. With no underflow override, the end of the text reads as end of file, and
    // seeking fails. The string must outlive the view.
    explicit TextView(const std::string& text)
    {
        char* p = const_cast<char*>(text.data());
        setg(p, p, p + text.size());
    }
};

// A failed parse aborts the whole run, so no throughput is reported for a document that was read
// in part.
JSONValue parseStream(std::istream& in)
{
    vq::JSONStreamReader reader(in);
    JSONValue v;
    if (!reader.parseDocument(v, false)) {
        std::fprintf(stderr, "our reader failed:\n%s", reader.errors().c_str());
        std::abort();
    }
    return v;
}

JSONValue parseOurs(const std::string& text)
{
    TextView view(text);
    std::istream in(&view);
    return parseStream(in);
}

// All three readers must see the same document before anything is timed.
void checkAgreement()
{
    // The check runs once per process, whichever benchmark comes first. The flag needs no lock
    // because the benchmarks are registered without extra threads.
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string& text = documentText();
    const nlohmann::json reference = nlohmann::json::parse(text);

    // Our side is checked as a round trip: the text is read by our reader, written by our writer
    // and parsed again by nlohmann-json. A loss in either half makes the result differ from the
    // reference.
    std::ostringstream ours;
    vq::JSONStreamWriter(false, false).write(ours, parseOurs(text));
    rapidjson::Document doc;
    // RapidJSON's default number parsing may be off in the last bits of a double. The comparison
    // below is exact, so it needs the full-precision flag.
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    simdjson::dom::parser simd;
    simdjson::dom::array simdItems;
    // For simdjson the check covers the parse status and the number of items, not the values. The
    // && matters: simdItems is read after get has succeeded.
    const bool simdOk = simd.parse(simdjson::padded_string(text))["items"].get(simdItems) == simdjson::SUCCESS &&
        simdItems.size() == reference["items"].size();
    // nlohmann-json keeps object members sorted by key, so a different member order in the two
    // texts is no mismatch, while a changed number or string is.
    if (!simdOk || doc.HasParseError() || nlohmann::json::parse(ours.str()) != reference ||
        nlohmann::json::parse(buf.GetString()) != reference) {
        std::fprintf(stderr, "readers disagree on the benchmark document\n");
        std::abort();
    }
}

void BM_Parse_Ours(benchmark::State& state)
{
    // Building the document and checking it happen before the loop starts and are not timed.
    checkAgreement();
    const std::string& text = documentText();
    for (auto _ : state) {
        JSONValue v = parseOurs(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same with a copy of the text into a string stream on every pass.
void BM_Parse_OursStringStream(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    for (auto _ : state) {
        std::istringstream in(text);
        JSONValue v = parseStream(in);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Nlohmann(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_RapidJSON(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    for (auto _ : state) {
        rapidjson::Document doc;
        // Default flags: the faster number conversion, which may differ from the exact result in
        // the last bits. A new Document per pass means that its memory pool is also allocated and
        // released each time.
        doc.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Our reader rounds every double exactly; this is RapidJSON doing the same.
void BM_Parse_RapidJSONFullPrecision(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_SimdjsonDOM(benchmark::State& state)
{
    checkAgreement();
    // simdjson may read past the end of its input and needs padding there, which std::string does
    // not promise. The padded copy is made once, outside the timed loop.
    const simdjson::padded_string text(documentText());
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(text).get(doc) != simdjson::SUCCESS) {
            // After SkipWithError the loop has to be left by hand, hence the break.
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_Ours(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    const JSONValue v = parseOurs(text);
    vq::JSONStreamWriter writer(false, false);
    for (auto _ : state) {
        std::ostringstream os;
        writer.write(os, v);
        benchmark::DoNotOptimize(os);
    }
    // All three write benchmarks count the length of the source text, not of their own output. The
    // figures thus compare time per document even where a writer formats numbers at another
    // length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_Nlohmann(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    const nlohmann::json j = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Write_RapidJSON(benchmark::State& state)
{
    checkAgreement();
    const std::string& text = documentText();
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The macro registers each function under its own name, and the table in main refers to these
// names as strings, so a rename has to be made in both places.
BENCHMARK(BM_Parse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_OursStringStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_RapidJSONFullPrecision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_SimdjsonDOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RapidJSON)->Unit(benchmark::kMillisecond);

} // namespace

// Each row holds a label, the reference benchmark, our benchmark and the goal. If the reference
// takes 60 ms and ours 40 ms, the ratio is 1.5, so larger is better for us.
int main(int argc, char** argv)
{
    // Speed ratios: the reference's time over ours.
    return pyxbench::runWithRatios(
        argc, argv,
        {{"parse speed, ours / RapidJSON", "BM_Parse_RapidJSON", "BM_Parse_Ours", "at least 1"},
         {"parse speed, ours / RapidJSON with exact rounding", "BM_Parse_RapidJSONFullPrecision", "BM_Parse_Ours",
          "reference only"},
         {"parse speed, ours / simdjson DOM", "BM_Parse_SimdjsonDOM", "BM_Parse_Ours", "reference only"},
         {"parse speed, ours / nlohmann-json", "BM_Parse_Nlohmann", "BM_Parse_Ours", "reference only"},
         {"write speed, ours / RapidJSON", "BM_Write_RapidJSON", "BM_Write_Ours", "at least 1.1"}});
}
