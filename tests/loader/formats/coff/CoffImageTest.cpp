// COFF image loader over images built here in both byte orders, and over
// COFF files of other machines made by binutils.
#include "loader/formats/coff/ObjectLoaderFormatSpecificLoaderCOFFType.h"
#include "loader/core/LoaderTestSupport.h"
#include "loader/core/LoaderWarnings.h"

using namespace loadertest;

namespace {

// Keeps a section's header fields apart from its raw data, so that a test can make the header
// disagree with the file. The value ~0u in size or offset lets build() fill the field in; any
// other value is written as it is, however false.
struct CoffSection {
    std::string name;
    uint32_t paddr = 0;
    uint32_t vaddr = 0;
    uint32_t flags = 0x20;
    std::string data;
    uint32_t size = ~0u; // default: data size
    uint32_t offset = ~0u; // default: where build() puts the data
};

// File header, 28-byte optional header, section headers, then the data.
struct CoffBuilder {
    bool big = false;
    uint32_t entry = 0;
    // Changes only the size field of the file header: build() writes the 28 bytes of the optional
    // header whatever this says, so 0 gives a header that contradicts the layout.
    uint16_t optionalSize = 28;
    std::vector<CoffSection> sections;

    // Appends the low bytes of v in the chosen order: 0x0102 in 2 bytes becomes 01 02 when big is
    // set and 02 01 otherwise.
    void put(std::string& out, uint64_t v, int bytes) const
    {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (big ? 8 * (bytes - 1 - i) : 8 * i)) & 0xFF);
    }
    std::string build() const
    {
        std::string out;
        put(out, 25, 2); // magic
        put(out, sections.size(), 2); // number of sections
        put(out, 0x5F000000, 4); // time stamp
        put(out, 0, 4); // symbol table offset
        put(out, 0, 4); // number of symbols
        put(out, optionalSize, 2); // optional header size
        put(out, 0x0103, 2); // flags
        put(out, 0x108, 2); // optional magic
        put(out, 1, 2); // version
        put(out, 0, 4); // text size
        put(out, 0, 4); // data size
        put(out, 0, 4); // bss size
        put(out, entry, 4); // entry point
        put(out, 0, 4); // text start
        put(out, 0, 4); // data start
        // The first data follows 20 + 28 bytes of fixed headers and 40 for each section header, so
        // two sections put it at 128.
        uint32_t dataAt = static_cast<uint32_t>(48 + 40 * sections.size());
        for (const CoffSection& s : sections) {
            std::string name = s.name.substr(0, 8);
            name.resize(8, '\0');
            out += name;
            put(out, s.paddr, 4);
            put(out, s.vaddr, 4);
            put(out, s.size != ~0u ? s.size : s.data.size(), 4);
            put(out, s.offset != ~0u ? s.offset : dataAt, 4);
            put(out, 0, 4);
            put(out, 0, 4);
            put(out, 0, 2);
            put(out, 0, 2);
            put(out, s.flags, 4);
            // An explicit offset reserves no room here, and the loop below leaves that section's
            // data out as well. The two conditions have to stay alike, or later offsets no longer
            // match the bytes.
            if (s.offset == ~0u)
                dataAt += static_cast<uint32_t>(s.data.size());
        }
        for (const CoffSection& s : sections)
            if (s.offset == ~0u)
                out += s.data;
        return out;
    }
};

// The loader holds the address of client, so tests clear the recording by assigning a fresh
// RecordingClient to the same object. client is declared before loader and therefore outlives it.
// run() reuses one file name and stores the full path, which the expected warnings contain.
class CoffImage : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingClient client;
    ObjectLoader loader{nullptr, &client};
    FormatRun run(const std::string& content, bool verbose = false)
    {
        path = dir.write("image.coff", content);
        return runFormat(loader, "COFF", path, verbose);
    }
    std::string path;
};

std::string pattern(size_t n, int base = 0)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(base + i);
    return s;
}

} // namespace

TEST_F(CoffImage, RecognitionAndHeaderChecks)
{
    // A file of 19 bytes is one short of the 20-byte file header. The next input has the full 20
    // bytes, but its first two read as 0x0119 or 0x1901 and in neither byte order as the magic 25
    // (0x0019).
    FormatRun r = run(std::string(19, '\x19'));
    EXPECT_TRUE(r.notRecognized);
    EXPECT_EQ(r.error, "not an COFF file (size too small)");
    r = run(std::string("\x19\x01") + std::string(18, '\0'));
    EXPECT_TRUE(r.notRecognized);
    EXPECT_EQ(r.error, "not a COFF file (no coff header found)");

    CoffBuilder b;
    b.optionalSize = 0;
    b.sections.push_back(CoffSection{".text", 0, 0, 0x20, "abcd"});
    r = run(b.build());
    EXPECT_FALSE(r.notRecognized);
    EXPECT_EQ(r.error, "optional header has invalid size");
    b.sections.clear();
    b.optionalSize = 28;
    // The 40 zero bytes leave room for one section header after the 48 of the build, so the error
    // comes from the count of 0.
    r = run(b.build() + std::string(40, '\0'));
    EXPECT_EQ(r.error, "empty section header table found");
    EXPECT_TRUE(client.empty());

    EXPECT_EQ(errorOf([&] { loader.setLoaderParameter("COFF", "x", "1"); }),
              "loader 'COFF': loader does not accept parameters");
    EXPECT_TRUE(loader.findFormatSpecificLoader("COFF")->isHiddenFormat());
}

TEST_F(CoffImage, BothByteOrdersDeliverSectionsAtPhysicalAddresses)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        CoffBuilder b;
        b.big = big;
        b.entry = 0x100;
        b.sections.push_back(CoffSection{".text", 0x4000, 0x9999, 0x20, pattern(16, 1)});
        b.sections.push_back(CoffSection{"longname", 0x8000, 0, 0x40, "xyz"});
        std::string bytes = b.build();
        // The section count is the 16-bit field at offset 2, so its low byte is at 3 in big-endian
        // and at 2 in little-endian order.
        EXPECT_EQ(static_cast<uint8_t>(bytes[big ? 3 : 2]), 2u);
        client = RecordingClient();
        FormatRun r = run(bytes);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(client.starts, std::vector<uint64_t>{0x100});
        std::map<uint64_t, uint8_t> expected;
        for (int i = 0; i < 16; ++i)
            expected[0x4000 + i] = static_cast<uint8_t>(1 + i);
        expected[0x8000] = 'x';
        expected[0x8001] = 'y';
        expected[0x8002] = 'z';
        EXPECT_EQ(client.image(), expected);
        for (const Packet& p : client.packets) {
            EXPECT_EQ(p.flags, 7u);
            EXPECT_EQ(p.type, 1u);
        }
    }
    // The 8-character name is whole, through loadFile too.
    CoffBuilder b;
    // longname has exactly eight characters and so no terminating zero in the header; a reader
    // that expected one would run on into the address field.
    b.sections.push_back(CoffSection{"longname", 0x10, 0, 0x20, "q"});
    loader.setVerbose(OBJECT_LOADER_VERBOSE_PUT_RAW_DATA);
    std::string p = dir.write("whole.coff", b.build());
    std::string out = captureStdout([&] { loader.loadFile(p); });
    EXPECT_NE(out.find("ObjectLoader::putRawData(sectionName=longname, baseAddress=0x00000010"), std::string::npos)
        << out;
}

TEST_F(CoffImage, DataAtItsRawOffsetWhateverTheVirtualAddress)
{
    CoffBuilder b;
    // The headers end at 88, so the resize to 0x60 (96) adds 8 filler bytes and the pattern starts
    // exactly at the raw offset. build() itself writes no data for an explicit offset.
    b.sections.push_back(CoffSection{".data", 0x2000, 0x7777, 0x20, "", 16, 0x60});
    std::string bytes = b.build();
    bytes.resize(0x60, '\0');
    bytes += pattern(16, 0x30);
    ASSERT_EQ(run(bytes).error, "");
    ASSERT_EQ(client.packets.size(), 16u);
    EXPECT_EQ(client.packets[0].address, 0x2000u);
    EXPECT_EQ(client.packets[0].bytes, loadertest::bytes({0x30}));
}

// A section that claims 0x1000 bytes in a 92-byte file tells two effects of the flags apart. The
// first five flags skip the section and its size, so the load succeeds without packets. 0x1 also
// stays out of the size sum but is loaded, so the check on the single section refuses it: offset
// 0x58 is 48 + 40, and 0x5C adds the 4 bytes of data.
TEST_F(CoffImage, SkipAndSizeCheckMasks)
{
    struct Case {
        uint32_t flags;
        bool loaded;
    } cases[] = {{0x2, false}, {0x10, false}, {0x200, false}, {0x400, false}, {0x800, false}, {0x1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The section claims more data than the file has; only sections the
        // size check does not count get past it.
        CoffBuilder b;
        b.sections.push_back(CoffSection{".s", 0x100, 0, c.flags, "abcd", 0x1000});
        client = RecordingClient();
        FormatRun r = run(b.build());
        if (c.loaded) {
            // Counted out of the check, but larger than the whole file.
            EXPECT_EQ(r.error,
                      "raw data of section 0 (.s) at offset 0x00000058 (size 0x00001000) lies outside the "
                      "file (size 0x0000005C)");
        } else {
            EXPECT_EQ(r.error, "");
            EXPECT_TRUE(client.packets.empty());
        }
    }
    // Bit 0x1 alone: loaded, not counted.
    CoffBuilder b;
    b.sections.push_back(CoffSection{".s", 0x100, 0, 0x1, "abcd"});
    client = RecordingClient();
    ASSERT_EQ(run(b.build()).error, "");
    EXPECT_EQ(client.packets.size(), 4u);
}

// Raw data that starts past the end of the file (a section counted out of
// the size check) reads as zeros, with the cut-read warning, and is delivered.
TEST_F(CoffImage, RawDataBeyondTheEndOfTheFileReadsAsZeros)
{
    CoffBuilder b;
    // The claimed 4 bytes are fewer than the 88 of the file, so the section is not refused for its
    // size although its offset 0x1000 lies past the end.
    b.sections.push_back(CoffSection{".s", 0x100, 0, 0x1, "", 4, 0x1000});
    const std::string content = b.build();
    FormatRun r = run(content);
    ASSERT_EQ(r.error, "");
    char line[300];
    std::snprintf(line, sizeof line,
                  "Warning: tried to read 0x4 bytes from file '%s' at offset 0x00001000 while file is only 0x%08zx "
                  "bytes long (bytes successfully read: 0x0)!\n",
                  path.c_str(), content.size());
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    ASSERT_EQ(client.packets.size(), 4u);
    for (const Packet& p : client.packets)
        EXPECT_EQ(p.bytes, bytes({0}));
    EXPECT_EQ(client.packets[0].address, 0x100u);
}

TEST_F(CoffImage, FileSizeCheck)
{
    CoffBuilder b;
    b.entry = 0x100;
    b.sections.push_back(CoffSection{".text", 0, 0, 0x20, "", 0x1000});
    std::string bytes = b.build();
    bytes.resize(200, '\0');
    FormatRun r = run(bytes);
    EXPECT_EQ(r.error, "file size does not match header information");
    // The entry point has already been delivered when the size check fails, so a client can see a
    // start address from a load that ends in an error.
    EXPECT_EQ(client.starts, std::vector<uint64_t>{0x100});
    EXPECT_TRUE(client.packets.empty());

    // Sizes that would wrap a 32-bit sum are still too large.
    b.sections = {CoffSection{".a", 0, 0, 0x20, "", 0xFFFFFFF0}, CoffSection{".b", 0, 0, 0x20, "", 0x100}};
    bytes = b.build();
    bytes.resize(300, '\0');
    EXPECT_EQ(run(bytes).error, "file size does not match header information");

    // Headers cut off by the end of the file.
    b.sections = {CoffSection{".a", 0, 0, 0x20, "x"}, CoffSection{".b", 0, 0, 0x20, "y"}};
    // 100 bytes hold the first section header, which ends at 88, and only 12 bytes of the second.
    bytes = b.build().substr(0, 100);
    EXPECT_EQ(run(bytes).error, "file size does not match header information");
}

TEST_F(CoffImage, TheCutWarningReachesTheLoadersHandlerWithItsOffset)
{
    CoffBuilder b;
    // The headers and the claimed 16 bytes make 104, within the 200 bytes of the file, so the size
    // check passes. Read from offset 190, though, only 10 of the 16 bytes exist.
    b.sections.push_back(CoffSection{".t", 0x10, 0, 0x20, "", 16, 190});
    std::string bytes = b.build();
    bytes.resize(190, '\0');
    bytes += "0123456789";
    path = dir.write("cut.coff", bytes);
    struct : pyx::LoaderWarningHandler {
        void warning(const pyx::LoaderWarning& w) override { seen.push_back(w); }
        std::vector<pyx::LoaderWarning> seen;
    } handler;
    loader.setWarningHandler(&handler);
    // With a handler set, the warning goes to it alone: nothing may appear on standard output.
    EXPECT_EQ(captureStdout([&] { loader.loadFile(path); }), "");
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0].stream, pyx::LoaderStream::Out);
    EXPECT_TRUE(handler.seen[0].hasOffset);
    EXPECT_EQ(handler.seen[0].offset, 190u);
    EXPECT_EQ(handler.seen[0].text,
              "Warning: tried to read 0x10 bytes from file '" + path +
                  "' at offset 0x000000be while file is only 0x000000c8 bytes long (bytes successfully read: "
                  "0xa)!\n");
    EXPECT_EQ(client.packets.size(), 16u);
}

TEST_F(CoffImage, DataCutByTheEndOfTheFile)
{
    CoffBuilder b;
    b.sections.push_back(CoffSection{".t", 0x10, 0, 0x20, "", 16, 190});
    std::string bytes = b.build();
    bytes.resize(190, '\0');
    bytes += "0123456789";
    FormatRun r = run(bytes);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out,
              "Warning: tried to read 0x10 bytes from file '" + path +
                  "' at offset 0x000000be while file is only 0x000000c8 bytes long (bytes successfully read: "
                  "0xa)!\n");
    ASSERT_EQ(client.packets.size(), 16u);
    // Packet 9 carries the last byte that the file has; packet 10 is the first of the missing ones
    // and reads as zero.
    EXPECT_EQ(client.packets[9].bytes, loadertest::bytes({'9'}));
    EXPECT_EQ(client.packets[10].bytes, loadertest::bytes({0}));
}

// The sections take different paths through the trace. Sizes are in hex, so 100 bytes show as 64,
// and the dump of hundred stops after its first 8 bytes. An empty section is reported as not
// loaded, while one that the flags skip (0x12 combines 0x2 and 0x10) gets its header line and
// nothing more.
TEST_F(CoffImage, VerboseTraces)
{
    CoffBuilder b;
    b.big = true;
    b.sections.push_back(CoffSection{"three", 0xA0, 0, 0x20, "\x01\x02\x03"});
    b.sections.push_back(CoffSection{"hundred", 0xB0, 0, 0x40, pattern(100, 0x10)});
    b.sections.push_back(CoffSection{"empty", 0xC0, 0, 0x20, ""});
    b.sections.push_back(CoffSection{"skip", 0xD0, 0, 0x12, "zz"});
    FormatRun r = run(b.build(), true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out,
              "target processor is 'ParthusCeva OAK'\n"
              "section 0: name=three flags=20 addr=a0 size=3\n"
              "  000000A0: 01 02 03\n"
              "section 1: name=hundred flags=40 addr=b0 size=64\n"
              "  000000B0: 10 11 12 13 14 15 16 17\n"
              "section 2: name=empty flags=20 addr=c0 size=0\n"
              "  (not loaded.)\n"
              "section 3: name=skip flags=12 addr=d0 size=2\n");
}

// COFF files of other machines: every loader refuses them, COFF too.
TEST(CoffImageForeign, OtherMachinesAreNotRecognised)
{
    ScratchDir dir;
    std::string blob = dir.write("blob.bin", std::string(64, 'A'));
    const std::pair<const char*, const char*> targets[] = {{"ecoff-littlemips", "mips"},
                                                           {"ecoff-bigmips", "mips"},
                                                           {"aixcoff-rs6000", "rs6000:6000"},
                                                           {"pe-i386", "i386"},
                                                           {"ecoff-littlealpha", "alpha"}};
    for (auto [target, arch] : targets) {
        SCOPED_TRACE(target);
        std::string out = dir.file(std::string(target) + ".o");
        std::string log;
        // A target that objcopy cannot write fails the test and ends it. The 2>&1 puts the tool's
        // own message into log.
        if (shell(std::string("objcopy -I binary -O ") + target + " -B " + arch + " '" + blob + "' '" + out + "' 2>&1",
                  &log) != 0)
            FAIL() << "objcopy cannot write " << target
                   << " (binutils-multiarch from scripts/install-deps missing?): " << log;
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        FormatRun r = runFormat(loader, "COFF", out);
        EXPECT_TRUE(r.notRecognized);
        EXPECT_EQ(r.error, "not a COFF file (no coff header found)");
        // This load names no format, and the error lists the supported ones. COFF is absent from
        // that list, in line with the isHiddenFormat() check above.
        EXPECT_EQ(loadAndName(out, client),
                  "error: " + out +
                      ": file format not recognized (supported formats are: 'ELF, "
                      "S-Record, Intel-Hex, Verilog-Hex')");
    }
}
