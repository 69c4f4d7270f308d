// Random sets and list texts, checked by the independent Python oracle in
// tests/peers/number_list_oracle.py.
#include "foundation/parse/NumberList.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace vq::parse {
namespace {

// Writes random inputs and the results of printBitRanges, printNumberList and parseNumberSet to a
// file, one JSON object per line, and lets a Python program judge them. Generator supplies the bit
// patterns and list texts from a fixed seed, and jsonString and jsonIndexes encode them. The test
// then runs the program on the finished file, reads its output back and requires both a zero exit
// status and the expected case total.
std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        // The generated texts contain no control characters other than newline and tab, so these
        // four escapes are enough. A new kind of junk or blank may need another case here.
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Lists the positions of the set bits in ascending order: {true, false, true} gives [0,2].
// Trailing false bits leave no trace, which is why the size is written as a field of its own.
std::string jsonIndexes(const std::vector<bool>& v)
{
    std::string out = "[";
    const char* sep = "";
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]) {
            out += sep + std::to_string(i);
            sep = ",";
        }
    return out + "]";
}

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    // Returns a value from 0 to n - 1, so n must not be 0. Each call advances the shared
    // generator: adding or removing one changes all the cases that follow.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    // Bits in runs, so that both single bits and long runs occur.
    std::vector<bool> bitVector(size_t size)
    {
        std::vector<bool> v(size, false);
        const unsigned density = below(4);
        for (size_t i = 0; i < size;) {
            // Half of the runs are 1 to 3 bits long, the other half 1 to 12.
            const size_t run = 1 + below(below(2) ? 3 : 12);
            // The density, 0 to 3, sets the chance that a run is on: (density + 1) / 4 times one
            // half, so from 1/8 up to 1/2.
            const bool on = below(4) < density + 1 && below(2);
            // The inner loop advances i as well, and its second condition cuts the last run at the
            // end of the vector.
            for (size_t j = 0; j < run && i < size; ++j, ++i)
                v[i] = on;
        }
        return v;
    }

    std::string blanks()
    {
        static const char* const choices[] = {"", "", "", " ", "  ", "\t", " \n "};
        return choices[below(7)];
    }

    std::string number(uint64_t n)
    {
        // The longest text is a 64-bit number in octal: the prefix "0", 22 digits and the
        // terminator, 24 bytes in all.
        char buffer[40];
        switch (below(6)) {
        case 0:
            std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(n));
            break;
        case 1:
            std::snprintf(buffer, sizeof buffer, "0X%llX", static_cast<unsigned long long>(n));
            break;
        case 2:
            std::snprintf(buffer, sizeof buffer, "0%llo", static_cast<unsigned long long>(n));
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(n));
            break;
        }
        std::string s = buffer;
        // Decimal numbers other than 0 are left out because leading zeros would make them octal.
        // Zeros put before "0x1f" separate the prefix from the start, so that text is no longer a
        // hexadecimal number.
        if (below(30) == 0 && s[0] == '0')
            s.insert(0, 70, '0'); // longer than any fixed buffer
        return s;
    }

    std::string listText(unsigned maximum)
    {
        std::string s = blanks();
        const unsigned items = below(6);
        for (unsigned i = 0; i < items; ++i) {
            if (i)
                s += blanks() + "," + blanks();
            // Goes up to maximum + 7, so that some numbers lie above the maximum.
            const uint64_t low = below(maximum + 8);
            if (below(2)) {
                s += number(low);
            } else {
                // One range in eight may descend. The subtraction is unsigned: low 0 minus 1 gives
                // 18446744073709551615, which makes an ascending range far above the maximum
                // instead.
                const uint64_t high = below(8) == 0 ? low - below(3) : low + below(20);
                s += number(low) + blanks() + "-" + blanks() + number(high);
            }
        }
        s += blanks();
        if (below(8) == 0 && !s.empty()) {
            static const char* const junk[] = {";", ",", "-", "x", ",,", "08", "99999999999999999999", "+"};
            // The position may also be the end of the text. Junk does not have to break the list:
            // "08" put inside "12" gives "1082".
            s.insert(below(static_cast<unsigned>(s.size()) + 1), junk[below(8)]);
        }
        return s;
    }

private:
    std::mt19937_64 rng_;
};

TEST(NumberListOracle, AgreesWithPythonOracle)
{
    const std::string cases = std::string(PYX_TEST_BINARY_DIR) + "/number_list_oracle_cases.jsonl";
    const std::string report = cases + ".out";
    {
        // The enclosing block closes the stream, and so flushes it, before the Python program
        // opens the file.
        std::ofstream out(cases);
        ASSERT_TRUE(out) << cases;
        Generator gen(0x5eed0026);
        for (int i = 0; i < 2000; ++i) {
            uint64_t mask = 0;
            const std::vector<bool> v = gen.bitVector(64);
            for (size_t b = 0; b < 64; ++b)
                if (v[b])
                    mask |= uint64_t{1} << b;
            // The first two cases are fixed to all ones and to zero. Their random bits are still
            // drawn above, so the later cases do not depend on this.
            if (i == 0)
                mask = UINT64_MAX;
            if (i == 1)
                mask = 0;
            std::ostringstream printed;
            printBitRanges(printed, mask);
            out << "{\"kind\":\"mask\",\"mask\":" << mask << ",\"printed\":" << jsonString(printed.str()) << "}\n";
        }
        for (int i = 0; i < 1000; ++i) {
            const std::vector<bool> v = gen.bitVector(gen.below(300));
            std::ostringstream printed;
            NumberListPrinter state;
            state.os = &printed;
            // The printer is told the size first and then gets the bits from the highest index
            // down to 0.
            state.index = static_cast<uint32_t>(v.size());
            for (size_t b = v.size(); b-- > 0;)
                printNumberList(state, v[b]);
            out << "{\"kind\":\"vector\",\"size\":" << v.size() << ",\"bits\":" << jsonIndexes(v)
                << ",\"printed\":" << jsonString(printed.str()) << "}\n";
        }
        for (int i = 0; i < 3000; ++i) {
            const unsigned maximum = gen.below(100);
            const bool reject = gen.below(2) != 0;
            const std::string text = gen.listText(maximum);
            // Starts with a set bit, so that a result left over from before the call would show up
            // in the output.
            std::vector<bool> set{true};
            std::ostringstream err;
            const bool ok = parseNumberSet(set, err, "items", text, maximum, reject, 0, npos);
            out << "{\"kind\":\"set\",\"text\":" << jsonString(text) << ",\"what\":\"items\",\"maximum\":" << maximum
                << ",\"reject\":" << (reject ? "true" : "false") << ",\"ok\":" << (ok ? "true" : "false")
                << ",\"bits\":" << jsonIndexes(set) << ",\"size\":" << set.size()
                << ",\"err\":" << jsonString(err.str()) << "}\n";
        }
    }
    // Error output goes into the report as well, so that a failure to start or a Python traceback
    // appears in the test message.
    const std::string command = pyxtest::pythonPeer("number_list_oracle.py") + " " + pyxtest::shellQuote(cases) +
        " > " + pyxtest::shellQuote(report) + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    // 2000 masks, 1000 vectors and 3000 sets make 6000. This text must change along with the loop
    // limits above.
    EXPECT_NE(text.str().find("6000 cases, 0 differences"), std::string::npos) << text.str();
}

} // namespace
} // namespace vq::parse
