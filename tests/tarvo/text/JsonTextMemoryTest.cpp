// One JSON text never costs the host more than a small multiple of its own
// size: the worst texts of the reader, measured by their peak heap.
#include "TextTestSupport.h"

#include "support/AllocationPeak.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace tarvo::r0main;

namespace {

struct Peak {
    double multiple = 0; // peak heap over the text's bytes
    std::string error; // what the parse raised
};

Peak parsePeak(const std::string& text)
{
    Peak p;
    const pyxtest::AllocationPeak a = pyxtest::measureAllocationPeak([&] {
        TarvoU64JsonWriter out;
        try {
            tarvo_json_parse(text, out);
        } catch (const TarvoErrorException& e) {
            p.error = e.getMessage().substr(0, 40);
        }
    });
    p.multiple = double(a.peakBytes) / double(text.size());
    return p;
}

std::string repeated(const std::string& head, const std::string& element, const std::string& tail, size_t bytes)
{
    std::string s = head;
    s.reserve(bytes + head.size() + tail.size() + element.size());
    while (s.size() < bytes)
        s += element;
    return s + tail;
}

} // namespace

// An early syntax error quotes a bounded part of the rest: 16 MiB of control
// characters after it once took six times their size, escaped, in each of
// several copies.
TEST(JsonTextMemory, AnEarlyErrorCostsNothingLikeTheRest)
{
    const std::string text = "{\"a\":@" + std::string(16u << 20, '\x01');
    const Peak p = parsePeak(text);
    EXPECT_EQ(p.error, "syntax error at '@\\u0001\\u0001\\u0001\\u00");
    std::printf("early error: %.3f x the text\n", p.multiple);
    EXPECT_LT(p.multiple, 0.01);
}

// The densest texts: one word or two for every two or three characters, with
// the writer's growth (a new array of three times the words in use).
TEST(JsonTextMemory, TheDensestTextsStayWithinASmallMultiple)
{
    constexpr size_t kBytes = 4u << 20;
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty arrays", repeated("[", "[],", "[]]", kBytes)},
        {"empty objects", repeated("[", "{},", "{}]", kBytes)},
        {"numbers", repeated("[", "0,", "0]", kBytes)},
        {"signed numbers", repeated("[", "-1,", "-1]", kBytes)},
        {"empty strings", repeated("[", "\"\",", "\"\"]", kBytes)},
        {"members", repeated("{", "a:0,", "a:0}", kBytes)},
        {"message params",
         repeated("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{", "a:0,", "a:0}}", kBytes)},
    };
    for (const Case& c : cases) {
        const Peak p = parsePeak(c.text);
        EXPECT_EQ(p.error, "") << c.what;
        std::printf("%s: %.2f x the text\n", c.what, p.multiple);
        EXPECT_LT(p.multiple, 16.0) << c.what;
    }
}
