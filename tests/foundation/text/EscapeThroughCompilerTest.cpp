// escape_string output is a valid C string literal: gcc compiles it and the
// program writes back exactly the original bytes.
#include "foundation/text/TextHelpers.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string runThroughGcc(const std::string& literalBody, const std::string& tag, const char* standard)
{
    const std::string dir = PYX_TEST_BINARY_DIR;
    const std::string src = dir + "/escape_literal_" + tag + ".c";
    const std::string exe = dir + "/escape_literal_" + tag;
    {
        std::ofstream out(src);
        out << "#include <stdio.h>\n"
               "static const char text[] = \""
            << literalBody
            << "\";\n"
               "int main(void) { fwrite(text, 1, sizeof text - 1, stdout); return 0; }\n";
    }
    const std::string compile = std::string("gcc -std=") + standard + " -Wall -Werror -Wno-trigraphs -o " +
        pyxtest::shellQuote(exe) + " " + pyxtest::shellQuote(src);
    EXPECT_EQ(std::system(compile.c_str()), 0) << compile;
    const pyxtest::CommandResult r = pyxtest::runCommand(pyxtest::shellQuote(exe));
    EXPECT_EQ(r.status, 0);
    const std::string bytes = r.output;
    std::remove(src.c_str());
    std::remove(exe.c_str());
    return bytes;
}

TEST(EscapeThroughCompiler, AllByteValuesRoundTrip)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Every byte also before each hex digit and before '?', where the escape
    // form depends on the next byte.
    std::string pairs;
    for (int b = 0; b < 256; ++b)
        for (char next : {'0', '7', '8', 'a', 'F', 'g', '?'}) {
            pairs.push_back(static_cast<char>(b));
            pairs.push_back(next);
        }
    std::mt19937 rng(1234);
    std::string random;
    for (int i = 0; i < 4000; ++i)
        random.push_back(static_cast<char>(rng() % 256));
    random += "a?\?=b?\?/c?\?(d?\?!"; // trigraph-like runs

    for (bool guard : {false, true}) {
        const std::string input = all + pairs + random;
        const std::string tag = guard ? "guard" : "plain";
        // ISO C11 reads trigraphs, which only the guarded form survives.
        EXPECT_EQ(runThroughGcc(vq::escape_string(input, guard), tag, guard ? "c11" : "gnu11"), input) << tag;
        EXPECT_EQ(vq::unescape_string(vq::escape_string(input, guard)), input) << tag;
    }
}

} // namespace
