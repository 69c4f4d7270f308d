// S-Record loader: records, sections, symbols, L-records, warnings and errors.
#include "loader/core/LoaderTestSupport.h"

#include "loader/formats/srec/ObjectLoaderFormatSpecificLoaderSRecType.h"

using namespace loadertest;

namespace {

// One S-Record with its count and checksum computed here.
std::string srec(char type, unsigned addressBytes, uint64_t address, const std::vector<uint8_t>& data,
                 int checksumDelta = 0)
{
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
    for (unsigned i = addressBytes; i-- > 0;)
        body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>((~sum & 0xFF) + checksumDelta));
    return std::string("S") + type + hex(body);
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// "S4", count, 8 address digits, the name, "," and the checksum.
std::string s4(uint32_t address, const std::string& name)
{
    unsigned count = static_cast<unsigned>(name.size() + 6);
    unsigned sum = count + ',';
    for (int i = 0; i < 4; ++i)
        sum += (address >> (8 * i)) & 0xFF;
    for (char c : name)
        sum += static_cast<uint8_t>(c);
    char head[16];
    std::snprintf(head, sizeof head, "S4%02X%08X", count, address);
    char tail[4];
    std::snprintf(tail, sizeof tail, ",%02X", ~sum & 0xFF);
    return head + name + tail;
}

class SRecord : public ::testing::Test {
protected:
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    ScopedEnv noSrecParams{"OBJECT_LOADER_PARAMETERS_S_Record", nullptr};
    ScratchDir dir;
    RecordingClient client;
};

} // namespace

TEST_F(SRecord, RecordHelperMatchesKnownLines)
{
    EXPECT_EQ(srec('0', 2, 0, text("HDR")), "S00600004844521B");
    EXPECT_EQ(srec('1', 2, 0x0000, {0xAA}), "S1040000AA51");
}

TEST_F(SRecord, DataRecordsOfAllWidthsAndStart)
{
    std::string path =
        dir.write("a.srec",
                  srec('1', 2, 0x1234, {1, 2}) + "\n" + srec('2', 3, 0x123456, {3}) + "\r\n  " +
                      srec('3', 4, 0x12345678, {4, 5, 6}) + "  \n" + srec('7', 4, 0x12345678, {}) + "\n");
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    FormatRun r = runFormat(loader, "S-Record", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(client.packets.size(), 3u);
    EXPECT_EQ(client.packets[0].address, 0x1234u);
    EXPECT_EQ(client.packets[0].bytes, bytes({1, 2}));
    EXPECT_EQ(client.packets[1].address, 0x123456u);
    EXPECT_EQ(client.packets[2].address, 0x12345678u);
    EXPECT_EQ(client.packets[2].bytes, bytes({4, 5, 6}));
    EXPECT_EQ(client.packets[2].flags, 7u);
    EXPECT_EQ(client.packets[2].type, 1u);
    EXPECT_EQ(client.starts, std::vector<uint64_t>{0x12345678u});
    EXPECT_EQ(loader.getCurrentSectionName(), "default");
}

TEST_F(SRecord, BadChecksumOnFirstRecordStillLoads)
{
    std::string path = dir.write("a.srec", srec('1', 2, 0x10, {0xAB}, 1) + "\n");
    ObjectLoader loader(nullptr, &client);
    FormatRun r = runFormat(loader, "S-Record", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out,
              path +
                  ":1: warning: checksum error in S-Record (file claims 0x41 while actual checksum is "
                  "0x40)\n");
    EXPECT_EQ(client.packets.size(), 1u);
}

TEST_F(SRecord, HeaderNamesTheSection)
{
    const ObjectLoaderMemorySpace spaces[] = {{0, 1, 1, 64, "default"}, {5, 1, 1, 64, "HDR"}, {6, 1, 1, 64, "Flash"}};
    const ObjectLoaderMemoryConfig cfg = {3, spaces, 0, nullptr, 0};
    std::string path = dir.write("a.srec",
                                 "; a comment\n" + std::string("S00600004844521B\n") + srec('1', 2, 0, {1}) + "\n" +
                                     srec('0', 2, 0, text("Haldor S-Record - MemorySpace Flash")) + "\n" +
                                     srec('1', 2, 0, {2}) + "\n");
    ObjectLoader loader(&cfg, &client);
    EXPECT_EQ(runFormat(loader, "S-Record", path).error, "");
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].space, 5u);
    EXPECT_EQ(client.packets[1].space, 6u);
}

TEST_F(SRecord, GeneratedSectionNamesStayUniqueOverFiles)
{
    std::string path = dir.write("a.srec",
                                 srec('0', 2, 0, {}) + "\n" + srec('1', 2, 0, {1}) + "\n" + srec('0', 2, 0, {}) + "\n" +
                                     srec('1', 2, 0, {2}) + "\n");
    std::string second = dir.write("b.srec", srec('0', 2, 0, {}) + "\n" + srec('1', 2, 0, {3}) + "\n");
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("S-Record", "sectionNameInS0", "no");
    EXPECT_EQ(runFormat(loader, "S-Record", path).error, "");
    EXPECT_EQ(loader.getCurrentSectionName(), "S0_1");
    EXPECT_EQ(runFormat(loader, "S-Record", second).error, "");
    EXPECT_EQ(loader.getCurrentSectionName(), "S0_2");
    // A header naming a generated section gets a fresh one.
    loader.setLoaderParameter("S-Record", "sectionNameInS0", "1");
    std::string third = dir.write("c.srec", srec('0', 2, 0, text("S0_0")) + "\n" + srec('1', 2, 0, {3}) + "\n");
    EXPECT_EQ(runFormat(loader, "S-Record", third).error, "");
    EXPECT_EQ(loader.getCurrentSectionName(), "S0_00");
    // Without newSectionOnS0 the header changes nothing.
    loader.setLoaderParameter("S-Record", "newSectionOnS0", "off");
    EXPECT_EQ(runFormat(loader, "S-Record", third).error, "");
    EXPECT_EQ(loader.getCurrentSectionName(), "default");
}

TEST_F(SRecord, MakeUniqueSectionName)
{
    ObjectLoaderFormatSpecificLoaderSRecType l;
    EXPECT_EQ(l.makeUniqueSectionName("S5_"), "S5_0");
    EXPECT_EQ(l.makeUniqueSectionName("S5_"), "S5_1");
    EXPECT_EQ(l.makeUniqueSectionName("S5_0"), "S5_00");
    EXPECT_EQ(l.makeUniqueSectionName("S5_"), "S5_2");
    EXPECT_EQ(l.makeUniqueSectionName("S5_0"), "S5_01");
    EXPECT_EQ(l.makeUniqueSectionNameIfTaken("S5_1"), "S5_10");
    EXPECT_EQ(l.makeUniqueSectionNameIfTaken("fresh"), "fresh");
    EXPECT_EQ(l.makeUniqueSectionName("S5_"), "S5_3");
    // many headers stay fast: each number is looked at once
    for (int i = 0; i < 20000; ++i)
        l.makeUniqueSectionName("S0_");
    EXPECT_EQ(l.makeUniqueSectionName("S0_"), "S0_20000");
}

TEST_F(SRecord, SymbolsAndReferencesBeforeDataKeepTheSectionLoadable)
{
    std::string path = dir.write("a.srec",
                                 srec('0', 2, 0, text(".text")) + "\n" + s4(0x1000, "main") + "\n" + "L1000 m.c:1\n" +
                                     srec('1', 2, 0x1000, {0xAA}) + "\n");
    ObjectLoader loader(nullptr, &client);
    EXPECT_EQ(runFormat(loader, "S-Record", path).error, "");
    EXPECT_EQ(client.symbols.size(), 1u);
    EXPECT_EQ(client.refs.size(), 1u);
    ASSERT_EQ(client.packets.size(), 1u);
    EXPECT_EQ(client.packets[0].address, 0x1000u);
}

TEST_F(SRecord, CountRecordsAndSectionsOnS5AndS789)
{
    std::string d = srec('1', 2, 0, {1});
    std::string path =
        dir.write("a.srec",
                  d + "\n" + d + "\n" + srec('5', 2, 2, {}) + "\n" + d + "\n" + srec('5', 2, 7, {}) + "\n" + d + "\n" +
                      srec('9', 2, 0x100, {1, 2}) + "\n" + d + "\n" + srec('8', 3, 0x200, {}) + "\n" + d + "\n");
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("S-Record", "newSectionOnS5", "yes");
    loader.setLoaderParameter("S-Record", "newSectionOnS789", "TRUE");
    FormatRun r = runFormat(loader, "S-Record", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out,
              path +
                  ":5: warning: number of data records (S1-3) in  S5 record (7) does not match actual number "
                  "of data records (1)\n" +
                  path + ":7: warning: ignoring 2 bytes of data for S9-Record:\n" + srec('9', 2, 0x100, {1, 2}) + "\n");
    EXPECT_EQ(client.starts, (std::vector<uint64_t>{0x100, 0x200}));
    EXPECT_EQ(loader.getCurrentSectionName(), "S8_0");
    EXPECT_EQ(client.packets.size(), 6u);
}

TEST_F(SRecord, SymbolRecordsByCurrentSection)
{
    std::string path = dir.write("a.srec",
                                 srec('0', 2, 0, text(".text")) + "\n" + s4(0x1000, "main") + "\n" +
                                     srec('0', 2, 0, text("bss")) + "\n" + s4(0x2000, "buffer") + "\n" +
                                     srec('0', 2, 0, text("rom")) + "\n" + s4(0x3000, "x") + "\n");
    ObjectLoader loader(nullptr, &client);
    FormatRun r = runFormat(loader, "S-Record", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(client.symbols.size(), 3u);
    EXPECT_EQ(client.symbols[0].name, "main");
    EXPECT_EQ(client.symbols[0].address, 0x1000u);
    EXPECT_EQ(client.symbols[0].size, 0u);
    EXPECT_EQ(client.symbols[0].type, 2u);
    EXPECT_EQ(client.symbols[0].binding, 1u);
    EXPECT_EQ(client.symbols[1].size, 4u);
    EXPECT_EQ(client.symbols[1].type, 1u);
    EXPECT_EQ(client.symbols[2].size, 0u);
    EXPECT_EQ(client.symbols[2].type, 0u);
}

TEST_F(SRecord, LRecords)
{
    std::string path = dir.write("a.srec", srec('1', 2, 0, {1}) + "\nL1000 main.c:42\nL2000\tx.c:\n");
    ObjectLoader loader(nullptr, &client);
    FormatRun r = runFormat(loader, "S-Record", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, path + ":3: warning: malformatted L-Record in S-Record file\n");
    ASSERT_EQ(client.refs.size(), 1u);
    EXPECT_EQ(client.refs[0].address, 0x1000u);
    EXPECT_EQ(client.refs[0].file, "main.c");
    EXPECT_EQ(client.refs[0].line, 42u);
}

// L-records and their warnings are delivered where they stand among the
// records of an objcopy-made file, and before the file is recognized too.
TEST_F(SRecord, LRecordsAndWarningsComeInFileOrder)
{
    const std::string bin = dir.write("image.bin",
                                      std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"
                                                  "\x0d\x0e\x0f\x10\x11\x12\x13\x14",
                                                  20));
    const std::string made = dir.file("made.srec");
    std::string log;
    ASSERT_EQ(shell("objcopy -I binary -O srec --change-addresses 0x1000 '" + bin + "' '" + made + "' 2>&1", &log), 0)
        << log;
    std::istringstream records(readFile(made));
    std::vector<std::string> lines;
    for (std::string l; std::getline(records, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u); // header, two data records, start
    ASSERT_EQ(lines[1].substr(0, 8), "S1131000");
    ASSERT_EQ(lines[3].substr(0, 2), "S9");
    const std::string path = dir.write("a.srec",
                                       "L10 a.c:1\nL20 b.c\n" + lines[0] + "\n" + lines[1] + "\nL30 c.c:3\n" +
                                           lines[2] + "\n" + lines[3] + "\n");
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1"); // one packet per record
    {
        EventWarnings warnings(client);
        EXPECT_EQ(runFormat(loader, "S-Record", path).error, "");
    }
    EXPECT_EQ(client.events,
              (std::vector<std::string>{
                  "ref 0x10 a.c:1",
                  "warning " + path + ":2: warning: malformatted L-Record in S-Record file\n",
                  "packet 0x1000",
                  "ref 0x30 c.c:3",
                  "packet 0x1010",
                  "start 0x1000",
              }));

    // a file that is not S-Record keeps what was delivered before it failed
    RecordingClient other;
    ObjectLoader loader2(nullptr, &other);
    std::string bad = dir.write("b.txt", "L10 a.c:1\nL20 b.c\nhello\n");
    FormatRun r = runFormat(loader2, "S-Record", bad);
    EXPECT_TRUE(r.notRecognized);
    EXPECT_EQ(r.error, "not an SRec file");
    EXPECT_EQ(r.out, bad + ":2: warning: malformatted L-Record in S-Record file\n");
    EXPECT_EQ(other.events, std::vector<std::string>{"ref 0x10 a.c:1"});
}

TEST_F(SRecord, ForeignAndUnknownLines)
{
    ObjectLoader loader(nullptr, &client);
    struct Case {
        std::string content;
        bool notRecognized;
        std::string error;
        std::string out; // with FILE for the path
    } cases[] = {
        {"hello\n" + srec('1', 2, 0, {1}) + "\n", true, "not an SRec file", ""},
        {srec('1', 2, 0, {1}) + "\nhello\n", false, "", "FILE:2: warning: ignoring non-S-Record line:\nhello\n"},
        {"S6030000FC\n", true, "not an SRec file", ""},
        {srec('1', 2, 0, {1}) + "\nS6030000FC\n", false, "",
         "FILE:2: warning: ignoring unknown S-Record 'S6':\nS6030000FC\n"},
        {srec('1', 2, 0, {1}) +
             "\nS\x01"
             "030000FC\n",
         false, "",
         "FILE:2: warning: ignoring unknown S-Record 'S?':\nS\x01"
         "030000FC\n"},
        {"# only comments\n;\n\n", true, "not an SRec file", ""},
        {"", true, "not an SRec file", ""},
        {"S104000\n", true, "not an SRec file", ""},
        {srec('1', 2, 0, {1}) + "\nS1050000AA51\n", false, "count field does not match length of line (line 2)", ""},
        {srec('1', 2, 0, {1}) + "\nS1040000AG51\n", false, "illegal char in hex constant 'AG' (line 2)", ""},
        {srec('1', 2, 0, {1}) + "\nS10200FD\n", false,
         "record is too short for number of address bytes and empty data (line 2)", ""},
        {srec('1', 2, 0, {1}) + "\nS406000010002C\n", false,
         "count field does not match length of line for S4 symbol record (line 2)", ""},
        {srec('1', 2, 0, {1}) + "\nS4050000100000\n", false,
         "record is too short for number of address bytes and empty data (line 2)", ""},
        {"S1050000AA51\n", true, "not an SRec file", ""},
        {"S", true, "not an SRec file", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = dir.write(std::to_string(n++).append(".srec"), c.content);
        FormatRun r = runFormat(loader, "S-Record", path);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.notRecognized, c.notRecognized);
        EXPECT_EQ(r.out, withPath(c.out, path));
    }
}

TEST_F(SRecord, ParameterErrorsAndWrappedMessages)
{
    ObjectLoader loader(nullptr, &client);
    EXPECT_EQ(errorOf([&] { loader.setLoaderParameter("S-Record", "newSectionOnS6", "1"); }),
              "format specific loader 'S-Record': unknown loader parameter 'newSectionOnS6'");
    std::string path = dir.write("a.srec", srec('1', 2, 0, {1}) + "\nS1050000AA51\n");
    EXPECT_EQ(errorOf([&] { loader.loadFile(path); }),
              path + ": error while loading 'S-Record' file: count field does not match length of line (line 2)");
    EXPECT_EQ(client.packets.size(), 1u); // delivered before the error, kept
}
