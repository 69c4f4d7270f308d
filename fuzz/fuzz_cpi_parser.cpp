// Feeds arbitrary text to the CPI file reader and builds what it accepts.
#include "plugins/cpi/CPIPerClassParser.h"
#include "plugins/cpi/CoreMapping.h"

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {
struct NullBuf : std::streambuf {
    // Returning c, which is not EOF for an ordinary character, reports success, so std::cerr drops
    // the text without going into a failed state.
    int overflow(int c) override { return c; }
};
// Silences the reader's messages for one input.
struct QuietErrors {
    NullBuf sink;
    // Declared after sink, so the buffer exists before std::cerr points at it; the destructor body
    // puts the old buffer back before sink is destroyed.
    std::streambuf* old = std::cerr.rdbuf(&sink);
    ~QuietErrors() { std::cerr.rdbuf(old); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietErrors quiet;
    // One line exists from the start, so back() is valid even before the first newline; "a\n"
    // gives "a" and an empty line.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<char>(data[i]));
    }
    CPIPerClassParser parser;
    parser.setFileName("fuzz.cpi");
    if (parser.ParseLines(lines, nullptr) == 0) {
        CPIPerClass::CoreMapping mapping;
        // The multiplier is odd, so the 64 products are distinct modulo 2^32; the second argument
        // cycles through 0 to 4.
        if (CPIPerClass::BuildCoreMapping(mapping, parser.database()))
            for (uint32_t op = 0; op < 64; ++op)
                CPIPerClass::HandlerImplementation(&mapping.defaultProfile())
                    .ComputeCpi(op * 0x9E3779B1u, int32_t(op % 5));
    }
    return 0;
}
