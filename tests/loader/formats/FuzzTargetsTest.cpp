// The loader fuzz targets, built in this tree with the same sanitizers, replay
// valid inputs and a fixed set of mutations of them without a finding.
#include "loader/core/LoaderTestSupport.h"

#include "support/FuzzReplay.h"

#include <random>
#include <sys/stat.h>

using namespace loadertest;

namespace {

struct Target {
    const char* name;
    std::vector<std::string> seeds;
};

std::vector<std::string> mutate(const std::vector<std::string>& seeds, unsigned count, unsigned seed)
{
    static const std::string alphabet = "0123456789ABCDEFabcdefSL:@#;/*_ \t\r\n,-+xX\xff";
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        unsigned edits = 1 + rng() % 8;
        for (unsigned e = 0; e < edits; ++e) {
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 6) {
            case 0: // replace a byte
                if (!s.empty())
                    s[pos % s.size()] = alphabet[rng() % alphabet.size()];
                break;
            case 1: // insert a byte
                s.insert(s.begin() + static_cast<long>(pos), alphabet[rng() % alphabet.size()]);
                break;
            case 2: // truncate
                s.resize(pos);
                break;
            case 3: // duplicate a slice
                if (!s.empty()) {
                    size_t from = rng() % s.size();
                    s.insert(pos, s.substr(from, 1 + rng() % 40));
                }
                break;
            case 4: // a zero byte
                s.insert(s.begin() + static_cast<long>(pos), '\0');
                break;
            default: // a long digit run
                s.insert(pos, std::string(1 + rng() % 40, "0F9"[rng() % 3]));
                break;
            }
        }
        out.push_back(s);
    }
    return out;
}

} // namespace

TEST(LoaderFuzzTargets, ReplayMutatedInputsClean)
{
    const std::string fuzzDir = std::string(PYX_TEST_BINARY_DIR) + "/fuzz/";
    const Target targets[] = {
        {"fuzz_loader_ihex",
         {":020000040800F2\n:0400100000010203E6\n:0400000508000131BD\nL1000 main.c:42\n:00000001FF\n"}},
        {"fuzz_loader_srec",
         {"S00600004844521B\nS1040000AA51\nS40A00001000main,D4\nS5030001FB\nL1000 a.c:3\nS9030000FC\n"}},
        {"fuzz_loader_verilog", {"@10\nDEADBEEF /* c */ 12_34_56_78 // x\n@0 0001\n", "00 01\n02 /* a\n b */ 03\n"}},
        {"fuzz_loader_in", {"; c\n@1000\n12 3456 789ABCDE\n#start 8000\n#symbol 1000 main\n#line 3\n@2000 AA\n"}},
        {"fuzz_loader_sym", {"1000 main\n2000 reset entry\n\n"}},
        {"fuzz_loader_text", {":0400100000010203E6\n", "S1040000AA51\n", "@1 0001\n", "#start 1\nAA\n"}},
    };
    ScratchDir dir;
    unsigned seed = 1;
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        std::string binary = fuzzDir + t.name;
        struct stat st {};
        if (::stat(binary.c_str(), &st) != 0)
            FAIL() << binary << " is not built (ninja fuzz_targets)";
        std::vector<std::string> inputs = t.seeds;
        for (const std::string& m : mutate(t.seeds, 400, seed++))
            inputs.push_back(m);
        pyxtest::keepFuzzSeeds(t.name, inputs);
        std::string args;
        for (size_t i = 0; i < inputs.size(); ++i)
            args += " '" + dir.write(std::string(t.name) + "_" + std::to_string(i), inputs[i]) + "'";
        std::string out;
        EXPECT_EQ(
            shell("'" + binary + "'" + args + " >/dev/null 2>" + pyxtest::shellQuote(dir.file("stderr.txt")), &out), 0)
            << readFile(dir.file("stderr.txt"));
    }
}
