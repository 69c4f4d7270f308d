// Runs the parser fuzz targets of this build (sanitized file-replay builds)
// over a corpus generated here: typical inputs of each grammar plus random texts
// made of each grammar's delimiters. The libFuzzer runs in CI search further.
#include "support/FuzzReplay.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Each text goes to all the targets, so a seed written for one grammar also serves as malformed
// input for the others. Accepted and refused forms are both included.
const char* const seeds[] = {
    "  ab  cd",
    "0x1F,3",
    "12abc",
    "a = b, c",
    "a b, c",
    "1-10, 15, 22-23",
    "0x10-0x1f",
    "3 - 5",
    "1,,2",
    "1-",
    "0-3, 6",
    "4-2, 1",
    "1;2",
    "ctrl[7:4] = status[3:0]",
    "a[3]=b",
    "0x10 = x[WIDTH-1:0]",
    "a[ x[1] : 0 ]=b",
    "a[3:0",
    "a[:0]=b",
    "a[3:]=b",
    "[3:0]=b",
    "a=b, c=d",
    "a(1), b(x(2,3), y)",
    "a, b(c)",
    "f(1) g(2)",
    "f(1,",
    "f(g(x), y)",
    "f(a) x",
    "a)",
    "fast, safe",
    "fast,small",
    "a,,b",
    "  * first item that is long enough to wrap",
    "abcdefghijklmnopqrstuvwxyz",
    "99999999999999999999",
    "000000000000000000000000000000000000000000000000000000000000000000000001",
};

// Builds up to 199 characters from the delimiters, or in one case of eight from arbitrary bytes,
// NUL included. One text in four also gets a run of up to 299 equal characters, such as "(", which
// gives deep nesting or long digit strings that single random picks would hardly ever produce.
std::string randomText(std::mt19937& rng)
{
    static const std::string alphabet = "0123456789xXabfz_,-:;[]=()* \t\n+.";
    std::string s;
    const unsigned length = rng() % 200;
    const bool raw = rng() % 8 == 0;
    for (unsigned i = 0; i < length; ++i)
        s += raw ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0)
        s.insert(rng() % (s.size() + 1), std::string(rng() % 300, "([0,"[rng() % 4]));
    return s;
}

TEST(FuzzReplay, ParserTargetsRunCleanOverGeneratedCorpus)
{
    const fs::path fuzzDir = fs::path(PYX_TEST_BINARY_DIR) / "fuzz";
    // Missing targets fail the test instead of skipping it, so a build without them cannot pass
    // unnoticed.
    if (!fs::exists(fuzzDir))
        FAIL() << fuzzDir << " holds no fuzz targets (ninja fuzz_targets)";

    const fs::path corpus = fs::path(PYX_TEST_BINARY_DIR) / "parse_fuzz_corpus";
    // Clears what an earlier run left, so the directory holds only this run's inputs and logs.
    fs::remove_all(corpus);
    fs::create_directories(corpus);
    // A fixed seed lets a failing run be repeated with the same corpus.
    std::mt19937 rng(26);
    std::string files;
    unsigned count = 0;
    std::vector<std::string> inputs;
    // Stores each input in three places: in memory for keepFuzzSeeds, in a numbered file, and as a
    // quoted path on the command line. The temporary stream is closed at the end of its statement,
    // so the file is complete before a target reads it.
    auto add = [&](const std::string& bytes) {
        inputs.push_back(bytes);
        const fs::path file = corpus / std::to_string(count++);
        std::ofstream(file, std::ios::binary) << bytes;
        files += " " + pyxtest::shellQuote(file.string());
    };
    for (const char* seed : seeds) {
        add(seed);
        add(std::string("\x01\xff") + seed); // control bytes for the targets that read them first
    }
    for (int i = 0; i < 600; ++i)
        add(randomText(rng));

    for (const char* target : {"fuzz_parse_tokens", "fuzz_parse_number_list", "fuzz_parse_bit_spec", "fuzz_parse_calls",
                               "fuzz_parse_keywords", "fuzz_parse_wrap"}) {
        SCOPED_TRACE(target);
        pyxtest::keepFuzzSeeds(target, inputs);
        const fs::path binary = fuzzDir / target;
        ASSERT_TRUE(fs::exists(binary)) << binary;
        const fs::path log = corpus / (std::string(target) + ".log");
        // One process replays the whole corpus, and both of its output streams go to the log,
        // which becomes the failure text if the status is not 0.
        const std::string command =
            pyxtest::shellQuote(binary.string()) + files + " > " + pyxtest::shellQuote(log.string()) + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        std::stringstream output;
        output << in.rdbuf();
        EXPECT_EQ(status, 0) << output.str();
    }
}

// Long lists whose reports once cost their size squared: conflicting
// keywords, and out-of-range numbers (a first byte of 1: maximum 16, refused
// above it). They are also kept as seeds.
TEST(FuzzReplay, LongReportsRunInLittleTime)
{
    // Adds five bytes at a time up to 1000000, which makes 200000 keywords. Work that grew with
    // the square of that would take 40 billion steps.
    std::string keywords;
    while (keywords.size() < 1000000)
        keywords += "fast,";
    // One control byte and then 38333 numbers of 99, each above the maximum of 16 and so each
    // refused.
    std::string numbers = "\x01";
    while (numbers.size() < 115000)
        numbers += "99,";
    const struct {
        const char* target;
        std::string input;
    } cases[] = {{"fuzz_parse_keywords", keywords}, {"fuzz_parse_number_list", numbers}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto start = std::chrono::steady_clock::now();
        const pyxtest::ReplayResult r = pyxtest::runFuzzTarget(c.target, {c.input});
        // Checked first, because status and time say nothing about a target that did not run.
        ASSERT_TRUE(r.ran) << "fuzz target " << c.target << " is not built (ninja fuzz_targets)";
        EXPECT_EQ(r.status, 0) << r.log.substr(0, 4000);
        // The time includes starting the process, so the limit is wide: it is there to catch
        // quadratic growth, not small slowdowns.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    }
}

} // namespace
