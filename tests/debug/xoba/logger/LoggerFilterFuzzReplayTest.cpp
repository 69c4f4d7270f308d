// The filter-file reader over generated texts: in process, and through the
// fuzz target of this build when it was built.
#include "debug/xoba/logger/XOBALoggerFilter.h"

#include "support/FuzzReplay.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Joins 0 to 39 pieces into one text. Real keywords, separators and odd numbers are mixed at
// random, so the result resembles a filter file but is often malformed, and a draw of 0 gives an
// empty text.
std::string randomFilter(std::mt19937& rng)
{
    // The last piece is built with an explicit length because a plain "\0" literal would convert
    // to an empty string. The index drawn below is taken modulo 17, so it must change together
    // with the number of entries here.
    static const std::string pieces[] = {"fromCallNo=",
                                         "toCallNo=",
                                         "#",
                                         " ",
                                         "\n",
                                         "\r\n",
                                         "XOBAMemRead",
                                         "GetDisassembly",
                                         "AppliOpen",
                                         "-",
                                         "99999999999999999999999",
                                         "0x10",
                                         "\t",
                                         "12",
                                         "=",
                                         "\xff",
                                         std::string(1, '\0')};
    std::string s;
    const unsigned n = rng() % 40;
    // About one piece in ten is a single random byte instead of a table entry, which brings in
    // bytes that the table lacks.
    for (unsigned i = 0; i < n; ++i)
        s += rng() % 10 == 0 ? std::string(1, static_cast<char>(rng() % 256)) : pieces[rng() % 17];
    return s;
}

TEST(XOBALogFilterFuzz, GeneratedTextsNeverBreakTheReader)
{
    // The fixed seed makes each run produce the same 400 texts, so a failure can be repeated.
    std::mt19937 rng(21);
    const fs::path corpus = fs::path(PYX_TEST_BINARY_DIR) / "xoba_log_filter_corpus";
    // Files left by an earlier run are removed first, so the directory holds just this run's
    // texts.
    fs::remove_all(corpus);
    fs::create_directories(corpus);
    std::string files;
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        const std::string text = randomFilter(rng);
        texts.push_back(text);
        std::istringstream in(text);
        std::ostringstream out;
        XOBA2Logger::XOBALoggerFilter f;
        XOBA2Logger::readFilterLines(in, f, out);
        // These values are used as indices into the method flags, so one outside 0 to kMethodCount
        // - 1 would reach past them.
        for (int m : f.methodsOff)
            EXPECT_TRUE(m >= 0 && m < XOBA2Logger::kMethodCount);
        const fs::path file = corpus / std::to_string(i);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the fuzz binary reads it. Binary mode keeps "\r\n" and other bytes unchanged.
        std::ofstream(file, std::ios::binary) << text;
        files += " " + pyxtest::shellQuote(file.string());
    }
    {
        // a huge number saturates instead of overflowing
        std::istringstream in("fromCallNo=99999999999999999999999\ntoCallNo=-1\n");
        std::ostringstream out;
        XOBA2Logger::XOBALoggerFilter f;
        XOBA2Logger::readFilterLines(in, f, out);
        EXPECT_EQ(f.fromCallNo, 0xffffffffu);
        EXPECT_EQ(f.toCallNo, 0xffffffffu);
    }
    // This comes before the check for the binary, because FAIL returns from the test and would
    // otherwise skip it.
    pyxtest::keepFuzzSeeds("fuzz_xoba_log_filter", texts);
    const fs::path binary = fs::path(PYX_TEST_BINARY_DIR) / "fuzz" / "fuzz_xoba_log_filter";
    if (!fs::exists(binary))
        FAIL() << binary << " is not built (ninja fuzz_targets)";
    // The binary gets all 400 files as arguments of a single run, so one bad exit fails the whole
    // batch. Its output is discarded and only the status counts.
    const int status = std::system((pyxtest::shellQuote(binary.string()) + files + " > /dev/null 2>&1").c_str());
    EXPECT_EQ(status, 0);
}

} // namespace
