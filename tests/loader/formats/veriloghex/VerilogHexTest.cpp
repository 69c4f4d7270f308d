// Verilog hex loader: words, word addresses, comments, sizes and refusals.
#include "loader/core/LoaderTestSupport.h"

#include "loader/formats/veriloghex/ObjectLoaderFormatSpecificLoaderVerilogHexType.h"

using namespace loadertest;

namespace {

class VerilogHex : public ::testing::Test {
protected:
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    ScratchDir dir;
};

struct Word {
    uint64_t address;
    std::vector<uint8_t> bytes;
};

// Runs the Verilog loader with chunked packets, so each word is one packet.
FormatRun runVerilog(const ScratchDir& dir, const std::string& name, const std::string& content,
                     std::vector<Word>& words, std::string* section = nullptr)
{
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    FormatRun r = runFormat(loader, "Verilog-Hex", dir.write(name, content));
    words.clear();
    for (const Packet& p : client.packets)
        words.push_back(Word{p.address, p.bytes});
    if (section)
        *section = loader.getCurrentSectionName();
    return r;
}

} // namespace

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
        ASSERT_EQ(words.size(), c.words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].address, c.words[i].address) << i;
            EXPECT_EQ(words[i].bytes, c.words[i].bytes) << i;
        }
    }
}

TEST_F(VerilogHex, RefusedFilesDeliverNothing)
{
    struct Case {
        std::string content;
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
    EXPECT_EQ(V::sectionNameFor("boot.mem"), ".mem");
    EXPECT_EQ(V::sectionNameFor("rom/boot.mem"), ".mem");
    EXPECT_EQ(V::sectionNameFor("image"), ".hex");
    EXPECT_EQ(V::sectionNameFor("dir.v/image"), ".hex");
    EXPECT_EQ(V::sectionNameFor(".hidden"), ".hex");
    EXPECT_EQ(V::sectionNameFor("dir/.hidden"), ".hex");
    std::vector<Word> words;
    std::string section;
    EXPECT_EQ(runVerilog(dir, "rom.mem", "AA\n", words, &section).error, "");
    EXPECT_EQ(section, ".mem");
}

TEST_F(VerilogHex, NumberCheck)
{
    using V = ObjectLoaderFormatSpecificLoaderVerilogType;
    EXPECT_TRUE(V::isValidNumber("", 16));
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
    EXPECT_TRUE(client.empty());
    path = dir.write("prog2.in", "@10\n1000 20\n#start 5\n");
    EXPECT_EQ(loadAndName(path, client, &out), "Delvar 'in'-file");
    std::map<uint64_t, uint8_t> expected{{0x10, 0x00}, {0x11, 0x10}, {0x12, 0x20}};
    EXPECT_EQ(client.image(), expected);

    // An 'in' file of equal-sized tokens reads as Verilog hex, with word addresses.
    RecordingClient words;
    path = dir.write("prog3.in", "@10\n1122 3344\n");
    EXPECT_EQ(loadAndName(path, words, &out), "Verilog-Hex");
    std::map<uint64_t, uint8_t> wordImage{{0x20, 0x22}, {0x21, 0x11}, {0x22, 0x44}, {0x23, 0x33}};
    EXPECT_EQ(words.image(), wordImage);
}
