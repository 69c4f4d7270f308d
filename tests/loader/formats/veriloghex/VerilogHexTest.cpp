// Verilog hex loader: words, word addresses, comments, sizes and refusals.
#include "loader/core/CraftedInput.h"
#include "loader/core/LoaderTestSupport.h"

#include "loader/formats/veriloghex/ObjectLoaderFormatSpecificLoaderVerilogHexType.h"

#include <chrono>
#include <random>

using namespace loadertest;

namespace {

// Files are written to a scratch directory, loaded through ObjectLoader, and judged by what
// reaches the client. The usual path is runVerilog, which names the Verilog loader outright and
// turns the recorded packets into Words, while LoadFileTriesLaterLoadersWithoutEarlierData lets
// the loaders compete for a file. A refused file must give an error text and no packets, however
// much of it was readable. Comment handling is also checked against a slow reference,
// removeCommentsStepByStep, on random input and then for speed on very long lines.
class VerilogHex : public ::testing::Test {
protected:
    // Words expects the loader to print nothing, so the result must not hang on a value this
    // variable has in the shell that starts the tests.
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    ScratchDir dir;
};

// One delivered packet. The bytes stand in delivery order, lowest address first, so the text
// DEADBEEF is held here as EF BE AD DE.
struct Word {
    uint64_t address;
    std::vector<uint8_t> bytes;
};

// Runs the Verilog loader with chunked packets, so each word is one packet.
FormatRun runVerilog(const ScratchDir& dir, const std::string& name, const std::string& content,
                     std::vector<Word>& words, std::string* section = nullptr)
{
    // Declared before the loader, which is given its address, so that it is destroyed after the
    // loader.
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    // Has to be set before the load. The tests compare the number and addresses of packets, which
    // would no longer match if words were joined into larger ones.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    FormatRun r = runFormat(loader, "Verilog-Hex", dir.write(name, content));
    // Callers may pass a used vector. Emptying it here means a refused file leaves no words from
    // an earlier run.
    words.clear();
    // Arrival order is kept and not sorted by address: "@2 @4 aa\n@\nbb" must give address 4
    // before address 0.
    for (const Packet& p : client.packets)
        words.push_back(Word{p.address, p.bytes});
    if (section)
        *section = loader.getCurrentSectionName();
    return r;
}

} // namespace

// Addresses count words, not bytes: @10 before the 4-byte word DEADBEEF gives 0x10 * 4 = 0x40, and
// @8 before the 2-byte word 5566 gives 16. The last digits of a word go to the lowest address. An
// odd number of digits is filled up with a leading zero, so ABC is read as 0ABC and arrives as BC
// 0A.
TEST_F(VerilogHex, Words)
{
    struct Case {
        const char* content;
        std::vector<Word> words;
    } cases[] = {
        {"@10\nDEADBEEF\n", {{0x40, bytes({0xEF, 0xBE, 0xAD, 0xDE})}}},
        {"00 01 02", {{0, bytes({0})}, {1, bytes({1})}, {2, bytes({2})}}},
        {"ABC\n", {{0, bytes({0xBC, 0x0A})}}},
        {"0001\r\n", {{0, bytes({0x01, 0x00})}}},
        {"12_34\n", {{0, bytes({0x34, 0x12})}}},
        {"12/*x*/34\n", {{0, bytes({0x34, 0x12})}}},
        {"12 /* start\nstill inside\nend */ 34\n", {{0, bytes({0x12})}, {1, bytes({0x34})}}},
        {"12 // note /* no comment start\n34\n", {{0, bytes({0x12})}, {1, bytes({0x34})}}},
        {"1 /*/ 2 */ 3\n", {{0, bytes({0x01})}, {1, bytes({0x03})}}},
        {"@2 @4 aa\n@\nbb\n", {{4, bytes({0xAA})}, {0, bytes({0xBB})}}},
        {"@1\n1122 3344\n@8 5566\n", {{2, bytes({0x22, 0x11})}, {4, bytes({0x44, 0x33})}, {16, bytes({0x66, 0x55})}}},
        {"0102030405060708\n", {{0, bytes({8, 7, 6, 5, 4, 3, 2, 1})}}},
        {"// header\n\n/* a\n*/\nff\n", {{0, bytes({0xFF})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::vector<Word> words;
        FormatRun r = runVerilog(dir, "a.mem", c.content, words);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.out, "");
        // Must stop the test on a mismatch, since the loop below indexes c.words by the size of
        // words.
        ASSERT_EQ(words.size(), c.words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].address, c.words[i].address) << i;
            EXPECT_EQ(words[i].bytes, c.words[i].bytes) << i;
        }
    }
}

// Several cases begin with good words, such as 0001 before the shorter 02. These must not reach
// the client either, so a caller can try another loader without having to undo anything.
TEST_F(VerilogHex, RefusedFilesDeliverNothing)
{
    struct Case {
        // A std::string, because the last case holds a zero byte and is built with its length of
        // 10. As a plain C string it would end after 56 and be a valid file.
        std::string content;
        // The exact text shows which check refused the file. 0102030405060708F has 17 digits,
        // which need 9 bytes where 8 are the limit, and a file of comments and addresses alone is
        // refused just like an empty one.
        std::string error;
    } cases[] = {
        {"0001 02\n", "Verilog-Hex: word length changed; cannot continue."},
        {"0102030405060708F\n", "Not an Verilog-Hexfile: word size too large"},
        {"// only\n@10\n/* comments */\n", "Not an Verilog-Hexfile"},
        {"", "Not an Verilog-Hexfile"},
        {"0x10\n", "Verilog-Hex records must be valid base-16 numbers."},
        {"1F-\n", "Verilog-Hex records must be valid base-16 numbers."},
        {"@1G\n", "Verilog-Hex addresses must be valid base-16 numbers."},
        {std::string("12 34\n56\0\n", 10), "not a Verilog-Hex file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::vector<Word> words;
        FormatRun r = runVerilog(dir, "b.mem", c.content, words);
        EXPECT_TRUE(r.notRecognized);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(words.empty());
    }
}

TEST_F(VerilogHex, SectionNames)
{
    using V = ObjectLoaderFormatSpecificLoaderVerilogType;
    // The section takes its name from the file's extension, with .hex when there is none.
    EXPECT_EQ(V::sectionNameFor("boot.mem"), ".mem");
    EXPECT_EQ(V::sectionNameFor("rom/boot.mem"), ".mem");
    EXPECT_EQ(V::sectionNameFor("image"), ".hex");
    // Only the last path component counts, so the dot in the directory name is no extension.
    EXPECT_EQ(V::sectionNameFor("dir.v/image"), ".hex");
    // A leading dot marks a hidden file and starts no extension.
    EXPECT_EQ(V::sectionNameFor(".hidden"), ".hex");
    EXPECT_EQ(V::sectionNameFor("dir/.hidden"), ".hex");
    std::vector<Word> words;
    std::string section;
    // Goes through a whole load, to show that the loader applies the same rule to the path it is
    // given.
    EXPECT_EQ(runVerilog(dir, "rom.mem", "AA\n", words, &section).error, "");
    EXPECT_EQ(section, ".mem");
}

TEST_F(VerilogHex, NumberCheck)
{
    using V = ObjectLoaderFormatSpecificLoaderVerilogType;
    // No digits count as valid, which agrees with a bare @ being read as address 0.
    EXPECT_TRUE(V::isValidNumber("", 16));
    // Base 10 is not supported, yet this passes: the base matters only once there is a digit to
    // check, as the error for "1" below shows.
    EXPECT_TRUE(V::isValidNumber("", 10));
    EXPECT_TRUE(V::isValidNumber("aF09", 16));
    EXPECT_FALSE(V::isValidNumber("g", 16));
    EXPECT_TRUE(V::isValidNumber("0110", 2));
    EXPECT_FALSE(V::isValidNumber("012", 2));
    EXPECT_EQ(errorOf([] { V::isValidNumber("1", 10); }), "internal error; invalid number base.");
    ObjectLoader loader(nullptr, nullptr);
    EXPECT_EQ(errorOf([&] { loader.setLoaderParameter("Verilog-Hex", "a", "b"); }),
              "loader 'Verilog-Hex': loader does not accept parameters");
}

// The content alone would load as two 2-byte words, like "1122 3344" in the last test of this
// group, so it is the .sym name that makes the loader decline.
TEST_F(VerilogHex, SymbolFilesAreLeftToTheInLoader)
{
    std::vector<Word> words;
    FormatRun r = runVerilog(dir, "app.sym", "1000 2000\n", words);
    EXPECT_TRUE(r.notRecognized);
    EXPECT_TRUE(words.empty());
}

TEST_F(VerilogHex, LoadFileTriesLaterLoadersWithoutEarlierData)
{
    // Verilog reads "1000 main" as far as "main"; the 'in' loader then takes
    // the file and only its data reaches the client.
    RecordingClient client;
    std::string out;
    std::string path = dir.write("prog.in", "@10\n1000 main\n");
    EXPECT_EQ(loadAndName(path, client, &out),
              "error: " + path +
                  ": file format not recognized (supported formats are: 'ELF, S-Record, Intel-Hex, "
                  "Verilog-Hex')");
    // No loader accepts this file, and the readable 1000 before "main" must not have been
    // delivered.
    EXPECT_TRUE(client.empty());
    // Verilog gives up here because the word length changes from two bytes to one.
    path = dir.write("prog2.in", "@10\n1000 20\n#start 5\n");
    EXPECT_EQ(loadAndName(path, client, &out), "Delvar 'in'-file");
    // In this format @10 is a byte address: 1000 puts 00 at 0x10 and 10 at 0x11, and 20 follows at
    // 0x12.
    std::map<uint64_t, uint8_t> expected{{0x10, 0x00}, {0x11, 0x10}, {0x12, 0x20}};
    EXPECT_EQ(client.image(), expected);

    // An 'in' file of equal-sized tokens reads as Verilog hex, with word addresses.
    RecordingClient words;
    path = dir.write("prog3.in", "@10\n1122 3344\n");
    EXPECT_EQ(loadAndName(path, words, &out), "Verilog-Hex");
    // The same @10 is now multiplied by the word size of 2, so the data starts at 0x20.
    std::map<uint64_t, uint8_t> wordImage{{0x20, 0x22}, {0x21, 0x11}, {0x22, 0x44}, {0x23, 0x33}};
    EXPECT_EQ(words.image(), wordImage);
}

namespace {

// Comment removal as the steps read: find the first "/*" and the first "//";
// the one that comes first wins; a "/*" comment is erased, the text on both
// sides joined, and the search starts again from the line's start.
std::string removeCommentsStepByStep(std::string line, bool& inComment)
{
    // inComment carries an open block comment from one line to the next, so the caller must pass
    // the same variable for all lines of a file, in order. Inside the comment "//" means nothing
    // and only the closing mark is looked for.
    if (inComment) {
        const size_t close = line.find("*/");
        if (close == std::string::npos)
            return "";
        line.erase(0, close + 2);
        inComment = false;
    }
    for (;;) {
        const size_t block = line.find("/*"), rest = line.find("//");
        if (rest != std::string::npos && (block == std::string::npos || rest < block))
            return line.erase(rest);
        if (block == std::string::npos)
            return line;
        const size_t close = line.find("*/", block + 2);
        if (close == std::string::npos) {
            inComment = true;
            return line.erase(block);
        }
        // The text on the left cannot end in a slash, since that slash and the one opening the
        // comment would have matched "//" first. Joining the two sides therefore never makes a new
        // opening mark, which is why a single pass can give the same result.
        line.erase(block, close + 2 - block);
    }
}

} // namespace

// Random lines of comment marks and one-digit words load as the steps read
// them: the same words (of what the comments leave) or the same refusal.
TEST_F(VerilogHex, CommentsComeOffAsTheStepsRead)
{
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 random(85);
    // Slash and star are listed twice, making four draws in seven a comment character, so that
    // marks form often even in short lines.
    const char alphabet[] = {'/', '*', ' ', 'a', 'b', '/', '*'};
    for (int round = 0; round < 3000; ++round) {
        std::string content;
        bool inComment = false;
        std::vector<std::vector<uint8_t>> expected; // the words' bytes, least significant first
        // Once false it stays false for the round, but lines are still added to content, so the
        // loader also meets text after the bad word.
        bool valid = true;
        const int lines = 1 + static_cast<int>(random() % 3);
        for (int l = 0; l < lines; ++l) {
            std::string text;
            const int length = static_cast<int>(random() % 14);
            for (int i = 0; i < length; ++i)
                text += alphabet[random() % sizeof alphabet];
            content += text + "\n";
            // The loader gets the raw text and the reference the same line stripped.
            std::istringstream words(removeCommentsStepByStep(text, inComment));
            for (std::string w; words >> w;) {
                const size_t n = (w.size() + 1) / 2;
                // The loader's own rules: hex digits only, at most 8 bytes, and the byte count of
                // the first word for all later ones. A slash or star that belongs to no comment
                // makes the word bad.
                if (w.find_first_not_of("ab") != std::string::npos || n > 8 ||
                    (!expected.empty() && n != expected[0].size()))
                    valid = false;
                // Must come before std::stoull, which throws on a word such as "/".
                if (!valid)
                    continue;
                uint64_t value = std::stoull(w, nullptr, 16);
                std::vector<uint8_t> b;
                // Takes the lowest byte first: aba needs (3 + 1) / 2 = 2 bytes and gives BA, then
                // 0A.
                for (size_t k = 0; k < n; ++k, value >>= 8)
                    b.push_back(static_cast<uint8_t>(value));
                expected.push_back(b);
            }
        }
        SCOPED_TRACE(content);
        std::vector<Word> words;
        const FormatRun r = runVerilog(dir, "random.mem", content, words);
        // A file in which comments leave no word at all is refused too.
        if (!valid || expected.empty()) {
            EXPECT_TRUE(r.notRecognized) << r.error;
            continue;
        }
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(words.size(), expected.size());
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(words[i].bytes, expected[i]) << i;
    }
}

// Each comment was erased from the line, and the line searched again from
// its start: one 4 MB line of "/**/" took 64 s. Removed in one pass, it reads
// in a small part of a second.
TEST_F(VerilogHex, ALineOfManyCommentsReadsInOnePass)
{
    std::string content;
    for (int i = 0; i < (1 << 20); ++i)
        content += "/**/";
    content += "ab\n";
    std::vector<Word> words;
    const auto start = std::chrono::steady_clock::now();
    const FormatRun r = runVerilog(dir, "comments.mem", content, words);
    // The time includes writing the 4 MB file to the scratch directory, not only reading it.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(words.size(), 1u);
    // The word after the last comment shows that none of them swallowed the rest of the line.
    EXPECT_EQ(words[0].bytes, bytes({0xAB}));
}

TEST(VerilogHexFuzz, ALineOfManyCommentsIsASeedReadCheaply)
{
    std::string content;
    for (int i = 0; i < (1 << 20); ++i)
        content += "/**/";
    expectReadCheaply("fuzz_loader_verilog", content + "ab\n");
    // The opposite load: about a million one-digit words on one line and no comments, which tests
    // the cost of each word.
    std::string words;
    for (int i = 0; i < (1 << 20); ++i)
        words += "1 ";
    expectReadCheaply("fuzz_loader_verilog", words + "\n");
}
