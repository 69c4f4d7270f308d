// Intel Hex loader: record types, bases, start addresses, warnings and errors.
#include "loader/core/LoaderTestSupport.h"

#include "loader/formats/hex/ObjectLoaderFormatSpecificLoaderHexType.h"

using namespace loadertest;

namespace {

// Feeds small Intel Hex texts to the loader and checks the packets, start addresses, source
// references, warnings and errors that come out. The fixture sets two environment variables for
// the duration of a test and provides a scratch directory and a recording client. Most tests write
// a file and call runFormat, which runs the one format and returns the bare error, the printed
// text and whether the file was recognized; the last test goes through loadFile to see the error
// as a user gets it. Records are written out with their checksums, which make the sum of the bytes
// zero modulo 256.
class IntelHex : public ::testing::Test {
protected:
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    ScratchDir dir;
    RecordingClient client;
};

} // namespace

TEST_F(IntelHex, DataRecordInSectionNamedAfterExtension)
{
    // The second space carries the file's extension as its name, so a packet in space 3 proves
    // that the section name chose the space.
    const ObjectLoaderMemorySpace spaces[] = {{0, 1, 1, 64, "default"}, {3, 4, 4, 64, ".ihx"}};
    const ObjectLoaderMemoryConfig cfg = {2, spaces, 0, nullptr, 0};
    // Length 04, address 0010, type 00, four data bytes, checksum: the bytes before it add up to
    // 0x1A, and 0x100 - 0x1A is 0xE6.
    std::string path = dir.write("prog.ihx", ":0400100000010203E6\n");
    ObjectLoader loader(&cfg, &client);
    FormatRun r = runFormat(loader, "Intel-Hex", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(client.packets.size(), 1u);
    EXPECT_EQ(client.packets[0].space, 3u);
    EXPECT_EQ(client.packets[0].address, 0x10u);
    EXPECT_EQ(client.packets[0].bytes, bytes({0, 1, 2, 3}));
    EXPECT_EQ(loader.getCurrentSectionName(), ".ihx");
}

TEST_F(IntelHex, SectionNames)
{
    EXPECT_EQ(ObjectLoaderFormatSpecificLoaderHexType::sectionNameFor("image"), ".hex");
    // The dot belongs to the directory and must not be taken for the start of an extension.
    EXPECT_EQ(ObjectLoaderFormatSpecificLoaderHexType::sectionNameFor("dir.v/image"), ".hex");
    EXPECT_EQ(ObjectLoaderFormatSpecificLoaderHexType::sectionNameFor("a/b.ihx"), ".ihx");
    // A leading dot counts as well, so the whole name of a hidden file becomes the section name.
    EXPECT_EQ(ObjectLoaderFormatSpecificLoaderHexType::sectionNameFor("a/.hidden"), ".hidden");
    std::string path = dir.write("image", ":0100000011EE\n");
    ObjectLoader loader(nullptr, &client);
    EXPECT_EQ(runFormat(loader, "Intel-Hex", path).error, "");
    EXPECT_EQ(loader.getCurrentSectionName(), ".hex");
}

TEST_F(IntelHex, BasesAndStartAddresses)
{
    // The type 04 record sets the base 0x0800 << 16, the type 02 record then sets 0x1000 * 16.
    // Types 05 and 03 give a start address in linear and in segment form. Reading ends at the type
    // 01 record, so the text after it causes no warning.
    std::string path = dir.write("a.hex",
                                 ":020000040800F2\n"
                                 ":0100100011DE\n"
                                 ":020000021000EC\n"
                                 ":0100100022CD\n"
                                 ":0400000508000131BD\n"
                                 ":0400000312345678E5\n"
                                 ":00000001FF\n"
                                 "this line is never read\n");
    ObjectLoader loader(nullptr, &client);
    FormatRun r = runFormat(loader, "Intel-Hex", path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x08000010u);
    // 0x1000 * 16 + 0x10: the segment base replaces the linear base. Had they been added, the
    // address would be 0x08010010.
    EXPECT_EQ(client.packets[1].address, 0x10010u);
    // Both start records are reported, in file order; the segment form works out as 0x12340 +
    // 0x5678 = 0x179B8.
    EXPECT_EQ(client.starts, (std::vector<uint64_t>{0x08000131u, 0x1234u * 16 + 0x5678u}));
}

TEST_F(IntelHex, HighestRecordAddress)
{
    // Base 0xFFFF0000 plus offset 0xFFFF puts the first byte at the last 32-bit address and the
    // second one just beyond it.
    std::string path = dir.write("a.hex", ":02000004FFFFFC\n:02FFFF00AABB99\n");
    ObjectLoader loader(nullptr, &client);
    EXPECT_EQ(runFormat(loader, "Intel-Hex", path).error, "");
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0xFFFFFFFFu);
    // The address carries on into 64 bits and does not wrap to 0; the record is delivered as two
    // packets, split at the 4 GiB limit.
    EXPECT_EQ(client.packets[1].address, 0x100000000u);
}

TEST_F(IntelHex, CasesOfOneFile)
{
    struct Case {
        // A std::string, so a case can contain zero bytes when its length is given: the 14
        // characters of a record line plus a zero byte and a newline make 16.
        std::string content;
        // True if the file is left to the next format, false if it counts as Intel Hex, whether or
        // not it then fails.
        bool notRecognized;
        std::string error;
        // FILE stands for the real path, which withPath puts in before the comparison. In the
        // checksum case the bytes 01, 11 and EF add up to 0x101, so the warning names 0x01.
        std::string out;
        // Data ahead of a faulty record has already been delivered, so this can be 1 even when an
        // error is expected.
        size_t packets;
    } cases[] = {
        {"; only\n# comments\n\n", true, "Not an Intel-Hex file", "", 0},
        {"plain text\n:0100000011EE\n", true, "not an Intel-Hex file", "", 0},
        {":0100000011EE\nplain text\n", false, "",
         "FILE:2: warning: ignoring line in Intel-Hex formated file:\nplain text\n", 1},
        {":0100000011EF\n", false, "",
         "FILE:1: warning: checksum error in Intel-Hex file, should be zero instead of 0x01.\n", 1},
        {":0100000011EE00\n", false, "", "FILE:1: warning: line length and length field of Intel-Hex record differ.\n",
         1},
        {":0100000011EE\n:0100000611E8\n", false, "",
         "FILE:2: warning: ignoring Intel-Hex record of unknown type '06'.\n", 1},
        {":01000000XXEE\n", false, "All characters in an Intel-Hex record must be hex digits.", "", 0},
        {":0100000011E\n", true, "Intel-Hex records must have an even number of hex digits.", "", 0},
        // the odd-digit and NUL-byte errors leave the file to the next format, also after data
        {":0100000011EE\n:0100000011E\n", true, "Intel-Hex records must have an even number of hex digits.", "", 1},
        {":0100000011EE\n:01000001FE\n", false, "EOF record with non empty content field in Intel-Hex file.",
         "FILE:2: warning: line length and length field of Intel-Hex record differ.\n", 1},
        {":0100000211EC\n", false, "Length of content in a Intel-Hex extended segment address record must be 2 bytes.",
         "", 0},
        {":0100000311EB\n", false, "Length of content in a Intel-Hex start segment address record must be 4 bytes.", "",
         0},
        {":0100000411EA\n", false, "Length of content in a Intel-Hex extended linear address record must be 2 bytes.",
         "", 0},
        {":0100000511E9\n", false, "Length of content in a Intel-Hex start linear address record must be 4 bytes.", "",
         0},
        {":0500000011EA\n", false, "Length field of Intel-Hex record is longer than its content.",
         "FILE:1: warning: line length and length field of Intel-Hex record differ.\n", 0},
        {":FF00000011F0\n", false, "Length field of Intel-Hex record is longer than its content.",
         "FILE:1: warning: line length and length field of Intel-Hex record differ.\n", 0},
        {":04000005AABB92\n", false, "Length field of Intel-Hex record is longer than its content.",
         "FILE:1: warning: line length and length field of Intel-Hex record differ.\n", 0},
        {std::string(":0100000011EE\n\0\n", 16), true, "not an Intel Hex file", "", 1},
        {std::string("\0:0100000011EE\n", 15), true, "not an Intel Hex file", "", 0},
        {":000000\n", true, "not an Intel-Hex file", "", 0},
        {"", true, "Not an Intel-Hex file", "", 0},
        {":00000001FF\n", false, "", "", 0},
        // warnings are printed as they are met, also before the file is recognized
        {":0100000611E7\nplain\n", true, "not an Intel-Hex file",
         "FILE:1: warning: checksum error in Intel-Hex file, should be "
         "zero instead of 0xff.\nFILE:1: warning: ignoring Intel-Hex record of unknown type '06'.\n",
         0},
        {":0100000611E7\n:0100000011EE\n", false, "",
         "FILE:1: warning: checksum error in Intel-Hex file, should be "
         "zero instead of 0xff.\nFILE:1: warning: ignoring Intel-Hex record of unknown type '06'.\n",
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // A new client and loader for each case, so that packets and recognition do not carry over
        // from the case before.
        RecordingClient rc;
        ObjectLoader loader(nullptr, &rc);
        // The counter gives every case a file of its own.
        std::string path = dir.write(std::to_string(n++).append(".hex"), c.content);
        FormatRun r = runFormat(loader, "Intel-Hex", path);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.notRecognized, c.notRecognized);
        EXPECT_EQ(r.out, withPath(c.out, path));
        EXPECT_EQ(rc.packets.size(), c.packets);
    }
}

// L-records and the warnings about them are delivered where they stand among
// the records (an srec_cat-made file with L-records put around its records),
// and before the file is recognized too.
TEST_F(IntelHex, LRecordsAndWarningsComeInFileOrder)
{
    const std::string made = dir.file("made.hex");
    std::string log;
    // The range holds 0x20 bytes, and 16 bytes per record make that two data records, at 0x1000
    // and 0x1010.
    ASSERT_EQ(
        shell("srec_cat -generate 0x1000 0x1020 -repeat-data 1 2 3 4 -o '" + made + "' -intel -obs=16 2>&1", &log), 0)
        << log;
    std::istringstream records(readFile(made));
    std::vector<std::string> lines;
    for (std::string l; std::getline(records, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u); // base, two data records, end of file
    // Length 0x10, address 0x1000 and type 00. This confirms which line is the first data record
    // before the L-records are placed around it.
    ASSERT_EQ(lines[1].substr(0, 9), ":10100000");
    // The first two L-records stand before any real record, so they are handled while the file is
    // not yet recognized. The second has no line number and must give a warning; the third has an
    // extra space, which is accepted and dropped from the name.
    const std::string path = dir.write("a.hex",
                                       "L1000 main.c:42\nL2000 bad.c\n" + lines[0] + "\n" + lines[1] +
                                           "\nL3000  x.c:7\n" + lines[2] + "\n" + lines[3] + "\n");
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1"); // one packet per record
    {
        // Enters warnings into the client's event list next to packets and references, which makes
        // their relative order visible. The block ends this before the events are compared.
        EventWarnings warnings(client);
        EXPECT_EQ(runFormat(loader, "Intel-Hex", path).error, "");
    }
    EXPECT_EQ(client.events,
              (std::vector<std::string>{
                  "ref 0x1000 main.c:42",
                  "warning " + path + ":2: warning: malformatted L-Record in Intel-Hex formated file\n",
                  "packet 0x1000",
                  "ref 0x3000 x.c:7",
                  "packet 0x1010",
              }));

    // a file that is not Intel Hex keeps the reference delivered before it failed
    RecordingClient other;
    ObjectLoader loader2(nullptr, &other);
    std::string bad = dir.write("b.hex", "L1000 main.c:42\nhello\n");
    FormatRun r = runFormat(loader2, "Intel-Hex", bad);
    // A valid L-record alone does not make the file Intel Hex: the plain text after it still leads
    // to "not recognized".
    EXPECT_TRUE(r.notRecognized);
    EXPECT_EQ(r.error, "not an Intel-Hex file");
    EXPECT_EQ(other.events, std::vector<std::string>{"ref 0x1000 main.c:42"});
}

TEST_F(IntelHex, LoadFileWrapsErrors)
{
    // The first record is good and makes the file Intel Hex. The second is a segment base with one
    // byte instead of two, so the load fails with an error and is not passed to another format.
    std::string path = dir.write("a.hex", ":0100000011EE\n:0100000211EC\n");
    ObjectLoader loader(nullptr, &client);
    // loadFile puts the path and the format name in front of the message that runFormat returns
    // bare.
    EXPECT_EQ(errorOf([&] { loader.loadFile(path); }),
              path +
                  ": error while loading 'Intel-Hex' file: Length of content in a Intel-Hex extended segment "
                  "address record must be 2 bytes.");
    // The packet delivered before the error is not taken back.
    EXPECT_EQ(client.packets.size(), 1u);
}
