// 'in'-file and symbol-file loader: data blocks, directives, symbols, errors.
#include "loader/core/LoaderTestSupport.h"

#include "loader/formats/in/ObjectLoaderFormatSpecificLoaderInType.h"

using namespace loadertest;

namespace {

class InFile : public ::testing::Test {
protected:
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    ScratchDir dir;
};

struct Block {
    uint64_t address;
    std::vector<uint8_t> bytes;
};

// Runs the 'in' loader with chunked packets, so each block is one packet.
FormatRun runIn(const ScratchDir& dir, const std::string& name, const std::string& content, RecordingClient& client,
                std::string* section = nullptr, bool verbose = false)
{
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    FormatRun r = runFormat(loader, "Delvar 'in'-file", dir.write(name, content), verbose);
    if (section)
        *section = loader.getCurrentSectionName();
    return r;
}

std::string repeat(const std::string& token, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += token + " ";
    return s;
}

} // namespace

TEST_F(InFile, DataBlocks)
{
    struct Case {
        std::string content;
        std::vector<Block> blocks;
    } cases[] = {
        {"@1000\n12 3456 789ABCDE\n0F\n", {{0x1000, bytes({0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0x0F})}}},
        {"@1000\n11 22\n@2000\n33\n", {{0x1000, bytes({0x11, 0x22})}, {0x2000, bytes({0x33})}}},
        {"aa bb\n", {{0, bytes({0xAA, 0xBB})}}},
        {"@1000 AA BB\n", {{0x1000, bytes({0xAA, 0xBB})}}},
        {"123 1 12345\n", {{0, bytes({0x23, 0x01, 0x01, 0x45, 0x23, 0x01})}}},
        {"; c\n  \t\n@10\n@20\nAB\r\n", {{0x20, bytes({0xAB})}}},
        {"#line 5 \"x.c\"\n#lineinc\nAB\n", {{0, bytes({0xAB})}}},
        {repeat("01020304", 32) + "99\n", {{0, std::vector<uint8_t>(128, 0)}}},
        {repeat("11", 128) + "zz\n", {{0, std::vector<uint8_t>(128, 0x11)}}},
    };
    // 32 words of 04 03 02 01
    for (int i = 0; i < 128; i += 4) {
        cases[7].blocks[0].bytes[i] = 4;
        cases[7].blocks[0].bytes[i + 1] = 3;
        cases[7].blocks[0].bytes[i + 2] = 2;
        cases[7].blocks[0].bytes[i + 3] = 1;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        RecordingClient client;
        std::string section;
        FormatRun r = runIn(dir, "prog.in", c.content, client, &section);
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(client.packets.size(), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(client.packets[i].address, c.blocks[i].address);
            EXPECT_EQ(client.packets[i].bytes, c.blocks[i].bytes);
            EXPECT_EQ(client.packets[i].flags, 7u);
        }
        EXPECT_EQ(section, ".in");
    }
}

TEST_F(InFile, StartAndSymbolDirectives)
{
    RecordingClient client;
    FormatRun r =
        runIn(dir, "prog.in", "#start 8000\n#symbol 1000 main\n#start\n#symbol 2000 two words\r\nAB\n", client);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(client.starts, (std::vector<uint64_t>{0x8000, 0}));
    ASSERT_EQ(client.symbols.size(), 2u);
    EXPECT_EQ(client.symbols[0].name, "main");
    EXPECT_EQ(client.symbols[0].address, 0x1000u);
    EXPECT_EQ(client.symbols[0].size, 0u);
    EXPECT_EQ(client.symbols[0].binding, 0u);
    EXPECT_EQ(client.symbols[0].type, 0u);
    EXPECT_EQ(client.symbols[1].name, "two words\r");
    // the data after the symbols is still loaded in the file's section
    ASSERT_EQ(client.packets.size(), 1u);
}

TEST_F(InFile, ErrorsBeforeAndAfterRecognition)
{
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"hello", "malformatted line"},
        {"0x12", "hex data should not have a leading + or - sign or have a 0x or 0X prefix."},
        {"12 -3", "hex data should not have a leading + or - sign or have a 0x or 0X prefix."},
        {"#foo", "invalid '#' directive"},
        {"123456789", "parse error in hex data"},
        {"12 34 ; note", "parse error in hex data"},
        {repeat("11", 125) + "11223344", "Too much hex data in line"},
        {"@", "invalid address after '@'"},
        {"@zz", "invalid address after '@'"},
        {"#symbol 1000 ", "missing symbol name"},
        {"#symbol 1000", "parse error in hex constant or malformatted line"},
        {"#symbol main", "parse error in hex constant or malformatted line"},
        {"#symbol", "address and symbol name missing for #symbol line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingClient first;
        FormatRun r = runIn(dir, "prog.in", c.line + "\n", first);
        EXPECT_TRUE(r.notRecognized);
        EXPECT_EQ(r.error, "not an In file");
        EXPECT_TRUE(first.empty());
        RecordingClient later;
        r = runIn(dir, "prog.in", "AA\n" + c.line + "\n", later);
        EXPECT_FALSE(r.notRecognized);
        EXPECT_EQ(r.error, dir.file("prog.in") + ":2: " + c.message);
        EXPECT_TRUE(later.packets.empty()); // the open block is not delivered
    }
}

TEST_F(InFile, FilesThatAreNotInFiles)
{
    for (const char* content : {"AB", "; comment\n@1000\n@2000\n", "", "@10\n"}) {
        SCOPED_TRACE(content);
        RecordingClient client;
        FormatRun r = runIn(dir, "x.in", content, client);
        EXPECT_TRUE(r.notRecognized);
        EXPECT_EQ(r.error, "not an In file");
    }
}

TEST_F(InFile, SectionNames)
{
    using L = ObjectLoaderFormatSpecificLoaderInType;
    EXPECT_EQ(L::sectionNameFor("prog.in"), ".in");
    EXPECT_EQ(L::sectionNameFor("app.sym"), ".sym");
    EXPECT_EQ(L::sectionNameFor("dir.v/image"), ".v/image");
    EXPECT_EQ(L::sectionNameFor("image"), "<none>");
    RecordingClient client;
    std::string section;
    std::string out;
    FormatRun r = runIn(dir, "image", "#symbol 10 s\n", client, &section, true);
    // the name comes from the last dot of the whole path, so a folder of the
    // scratch path may hold it
    const std::string path = dir.file("image");
    const std::string expected = path.rfind('.') == std::string::npos ? "<none>" : path.substr(path.rfind('.'));
    EXPECT_EQ(r.out,
              "file '" + path + "' contains section '" + expected +
                  "'\n"
                  "defining symbol 's': 0x00000010 (section=" +
                  expected + ")\n");
    EXPECT_EQ(section, expected);
}

TEST_F(InFile, LongLinesAreSplit)
{
    // 1343 bytes form line 2 (its first 128 data bytes are read, the rest
    // ignored); the remaining "y" is line 3.
    std::string longLine = repeat("ab", 447) + "xyy";
    RecordingClient client;
    FormatRun r = runIn(dir, "prog.in", "AA\n" + longLine + "\n", client);
    EXPECT_EQ(r.error, dir.file("prog.in") + ":3: malformatted line");
}

TEST_F(InFile, SymbolFiles)
{
    RecordingClient client;
    std::string section;
    FormatRun r = runIn(dir, "app.sym", "1000 main\n\n  \t\n2000 reset entry \r\n", client, &section, true);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out,
              "file '" + dir.file("app.sym") + "' contains section '.sym'\nLoading symbol file '" +
                  dir.file("app.sym") +
                  "' ... \ndefining symbol 'main': 0x00001000 (section=.sym)\n"
                  "defining symbol 'reset entry': 0x00002000 (section=.sym)\n");
    ASSERT_EQ(client.symbols.size(), 2u);
    EXPECT_EQ(client.symbols[1].name, "reset entry");
    EXPECT_EQ(client.symbols[1].address, 0x2000u);
    EXPECT_EQ(section, ".sym");

    for (const char* bad : {"# comment", "main", "1000"}) {
        SCOPED_TRACE(bad);
        RecordingClient c1;
        r = runIn(dir, "app.sym", std::string(bad) + "\n1000 main\n", c1);
        EXPECT_TRUE(r.notRecognized);
        EXPECT_EQ(r.error, "not a 'sym' file");
        RecordingClient c2;
        r = runIn(dir, "app.sym", "1000 main\n" + std::string(bad) + "\n", c2);
        EXPECT_FALSE(r.notRecognized);
        EXPECT_EQ(r.error, dir.file("app.sym") + ":2: parse error in hex constant or malformatted line");
        EXPECT_EQ(c2.symbols.size(), 1u);
    }
    RecordingClient empty;
    r = runIn(dir, "empty.sym", "", empty);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(empty.empty());
}

TEST_F(InFile, SymbolFileTakenWholeByLoadFile)
{
    RecordingClient client;
    std::string path = dir.write("app.sym", "1000 main\n2000 reset\n");
    EXPECT_EQ(loadAndName(path, client), "Delvar 'in'-file");
    EXPECT_TRUE(client.packets.empty());
    ASSERT_EQ(client.symbols.size(), 2u);
    // default space, as the section ".sym" has no address space of its own
    EXPECT_EQ(client.symbols[0].space, 0u);
}

TEST_F(InFile, ThrowHelpers)
{
    EXPECT_EQ(
        errorOf<ObjectLoaderErrorFormatNotRecognized>([] { ObjectLoaderIn::throwFormatError("m", "f.in", 3, false); }),
        "not an In file");
    std::string e = errorOf([] { ObjectLoaderIn::throwFormatError("m", "f.in", 3, true); });
    EXPECT_EQ(e, "f.in:3: m");
    errno = EACCES;
    EXPECT_EQ(errorOf([] { ObjectLoaderIn::throwReadError(); }), "fgets: Permission denied");
    ObjectLoader loader(nullptr, nullptr);
    EXPECT_EQ(errorOf([&] { loader.setLoaderParameter("Delvar 'in'-file", "a", "b"); }),
              "loader 'Delvar 'in'-file': loader does not accept parameters");
}
