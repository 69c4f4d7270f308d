// The object-loader bridge on ELF images made at test time the way the
// sample platform makes them (objcopy from raw words), checked against
// objcopy's own binary image and readelf's entry point.
#include "support/FakeXOBATarget.h"
#include "Framework/pyx/PYXXOBAObjectLoader.h"
#include "foundation/text/StringHelpers.h"
#include "support/RecordingXOBAReport.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using pyx::PYXXOBAObjectLoader;
using pyxtest::FakeXOBATarget;
using pyxtest::runCommand;

// A file that cannot be opened gives an empty vector, not an error, so it shows up as a mismatch
// in the caller's comparison.
std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Keeps an environment variable as it was.
struct EnvGuard {
    // The value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. The flag tells an unset variable from one set to empty text, since both leave the
    // saved string empty.
    explicit EnvGuard(const char* name) : name(name)
    {
        if (const char* v = std::getenv(name))
            saved = v, had = true;
    }
    ~EnvGuard()
    {
        if (had)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Borrowed, not copied: the text must outlive the guard, as the string literal used below
    // does.
    const char* name;
    std::string saved;
    bool had = false;
};

// Collects the packets a plain loader delivers, as the reference for the
// bridge's writes.
struct PacketLog : ObjectLoaderInterface {
    // Accepts each packet, so the plain loader runs through the whole image, and notes just
    // address and length, which is what the bridge's writes are compared with.
    bool putPacket(uint32_t, uint64_t address, const uint8_t*, uint32_t length, uint32_t, uint32_t) override
    {
        packets.push_back({address, length});
        return true;
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}
    std::vector<std::pair<uint64_t, uint32_t>> packets;
};

// Gives each test its own directory with a freshly built ELF image. The guard is a member, so it
// saves the variable before SetUp unsets it and restores it after TearDown, when the fixture is
// destroyed.
struct LoaderFixture : ::testing::Test {
    fs::path dir;
    fs::path image;
    EnvGuard params{"OBJECT_LOADER_PARAMETERS"};

    void SetUp() override
    {
        ::unsetenv("OBJECT_LOADER_PARAMETERS");
        // mkdtemp replaces the X characters in place, so the template must be writable, and
        // afterwards it holds the real directory name.
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/pyxloader-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Code words at 0x1000 (entry at 0x1004), then a data block at 0x2000.
        std::vector<uint8_t> code, data;
        // The bytes run 0x03, 0x14, 0x25 and so on, modulo 256. The step is odd, so no value
        // repeats among the 64, and a shifted or swapped byte shows in the comparison.
        for (int i = 0; i < 64; ++i)
            code.push_back(static_cast<uint8_t>(0x11 * i + 3));
        // The letters wrap after 26: A to Z, then A to N, 40 bytes in all.
        for (int i = 0; i < 40; ++i)
            data.push_back(static_cast<uint8_t>('A' + i % 26));
        writeFile(dir / "code.bin", code);
        writeFile(dir / "data.bin", data);
        image = dir / "app.elf";
        const std::string d = dir.string();
        // objcopy puts raw input into a section called .data, which is why the first command moves
        // .data and then renames it to .text. The second command needs the first one's code.elf,
        // and && makes the status cover both.
        auto r = runCommand("cd " + pyxtest::shellQuote(d) +
                                " && objcopy -I binary -O elf32-little --change-section-address .data=0x1000"
                                " --rename-section .data=.text,alloc,load,contents,code --set-start 0x1004"
                                " --add-symbol _start=.text:4 code.bin code.elf"
                                " && objcopy -I elf32-little -O elf32-little --add-section .rodata=data.bin"
                                " --set-section-flags .rodata=alloc,load,contents,readonly"
                                " --change-section-address .rodata=0x2000 code.elf app.elf",
                            true);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Takes the entry point from readelf's listing, so the expected PC does not come from the
    // loader being tested.
    uint64_t readelfEntry()
    {
        auto r = runCommand("readelf -h " + pyxtest::shellQuote(image.string()));
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.output, m, std::regex(R"(Entry point address:\s+0x([0-9a-fA-F]+))")))
            << r.output;
        return std::stoull(m[1], nullptr, 16);
    }
    // Loads the same image with a plain loader and no bridge, which gives the expected address and
    // length of each write. The parameter has to be set before loadFile to affect the packets.
    std::vector<std::pair<uint64_t, uint32_t>> referencePackets(bool chunks)
    {
        PacketLog log;
        ObjectLoader plain(nullptr, &log);
        plain.setLoaderParameter("ObjectLoader", "putPacketChunks", chunks ? "1" : "0");
        plain.loadFile(image.string());
        return log.packets;
    }
    static FakeXOBATarget targetWithPC()
    {
        FakeXOBATarget t;
        // The number serves as a marker: the image test looks for 31 in the register write.
        t.features.nPCRegNum = 31;
        return t;
    }
};

TEST_F(LoaderFixture, ImageBytesAndEntryReachTheTarget)
{
    // Must exist before the bridge, or the "Created" trace from its constructor would be missed.
    pyxtest::RecordingXOBAReport report;
    FakeXOBATarget target = targetWithPC();
    PYXXOBAObjectLoader bridge("top.core0", &target);
    ASSERT_TRUE(bridge.loadFile(image.string(), 5)) << bridge.loaderError();
    EXPECT_TRUE(bridge.loaderError().empty());
    // the trace writes the name as a C string: a path's non-ASCII bytes come as octal escapes
    EXPECT_EQ(report.traces("PYXXOBAObjectLoader"),
              (std::vector<std::string>{
                  "Created", "loadFile(" + vq::escape_c_string(image.string()) + ", 5): top.core0: image started"}));

    // The memory the writes built, from the lowest address written on.
    ASSERT_FALSE(target.memWrites.empty());
    // Starts at the largest address so that the first write replaces it.
    uint64_t base = UINT64_MAX;
    for (const auto& w : target.memWrites)
        base = std::min(base, w.address);
    std::vector<uint8_t> memory;
    for (const auto& w : target.memWrites) {
        EXPECT_EQ(w.space, 5u);
        EXPECT_EQ(w.unitSize, 1u);
        EXPECT_EQ(w.units, w.bytes.size());
        // Growing the vector fills the gap between the sections with zeros, as objcopy does in its
        // binary image. Code at 0x1000 and 40 data bytes at 0x2000 give 0x1028 bytes in all.
        const size_t at = w.address - base;
        if (memory.size() < at + w.bytes.size())
            memory.resize(at + w.bytes.size());
        std::copy(w.bytes.begin(), w.bytes.end(), memory.begin() + at);
    }
    // objcopy's binary output begins at the lowest loaded address, not at 0, which is why the base
    // was subtracted above.
    const fs::path flat = dir / "app.bin";
    auto r = runCommand("objcopy -I elf32-little -O binary " + pyxtest::shellQuote(image.string()) + " " +
                            pyxtest::shellQuote(flat.string()),
                        true);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(memory, readFile(flat));

    // One write per packet the loader delivers.
    const auto packets = referencePackets(true);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(target.memWrites.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(target.memWrites[i].address, packets[i].first);
        EXPECT_EQ(target.memWrites[i].units, packets[i].second);
    }

    ASSERT_EQ(target.regWrites.size(), 1u);
    uint64_t pc = 0;
    // The register bytes are little-endian: 04 in byte 0 and 10 in byte 1 give 0x1004.
    for (int i = 0; i < 8; ++i)
        pc |= uint64_t(target.regWrites[0].bytes[i]) << (8 * i);
    EXPECT_EQ(target.regWrites[0].regNumber, 31u);
    EXPECT_EQ(pc, readelfEntry());
    EXPECT_EQ(pc, 0x1004u);
}

TEST_F(LoaderFixture, ARejectedPacketLetsLaterPacketsThrough)
{
    FakeXOBATarget target = targetWithPC();
    // 0x1000 is where the code packet goes, so the first of the two writes is refused. The fake
    // lists refused writes too, hence the count of 2 below.
    target.rejectedWrites.insert(0x1000);
    PYXXOBAObjectLoader bridge("top.core0", &target);
    EXPECT_FALSE(bridge.loadFile(image.string(), 0));
    ASSERT_EQ(target.memWrites.size(), 2u);
    EXPECT_EQ(target.memWrites[1].address, 0x2000u);
    EXPECT_EQ(target.regWrites.size(), 1u) << "the PC is still set";

    target.rejectedWrites.clear();
    target.memWrites.clear();
    EXPECT_TRUE(bridge.loadFile(image.string(), 0)) << "each load starts afresh";
}

// A missing PC register makes the load return false, but both sections are still written and no
// register write is tried.
TEST_F(LoaderFixture, ATargetWithoutPCGetsItsDataAndFalse)
{
    FakeXOBATarget target; // no PC register
    PYXXOBAObjectLoader bridge("top.core0", &target);
    EXPECT_FALSE(bridge.loadFile(image.string(), 0));
    EXPECT_EQ(target.memWrites.size(), 2u);
    EXPECT_TRUE(target.regWrites.empty());
}

TEST_F(LoaderFixture, UnreadableFilesFailWithTheLoadersText)
{
    const std::vector<uint8_t> whole = readFile(image);
    // An ELF32 header takes 52 bytes, so 40 bytes keep the magic number but cut the header short.
    writeFile(dir / "short.elf", std::vector<uint8_t>(whole.begin(), whole.begin() + 40));
    writeFile(dir / "notes.txt", std::vector<uint8_t>{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    for (const fs::path& bad : {dir / "short.elf", dir / "notes.txt", dir / "missing.elf"}) {
        SCOPED_TRACE(bad.string());
        pyxtest::RecordingXOBAReport report;
        FakeXOBATarget target = targetWithPC();
        PYXXOBAObjectLoader bridge("top.core0", &target);
        // Starts true so that a load which throws before assigning it also fails the check for
        // false.
        bool result = true;
        EXPECT_NO_THROW(result = bridge.loadFile(bad.string(), 0));
        EXPECT_FALSE(result);
        EXPECT_FALSE(bridge.loaderError().empty());
        for (const auto& l : report.lines())
            EXPECT_EQ(l.kind, "verbose") << "the bridge itself reports nothing: " << l.text;
    }
}

TEST_F(LoaderFixture, PacketsAreOnUnlessTheUserSwitchesThemOff)
{
    // The unset variable stands for the default. The last row repeats the setting, with entries
    // separated by a semicolon, and expects the same result as giving it once.
    const struct {
        const char* value; // null: unset
        bool chunks;
    } cases[] = {
        {nullptr, true},
        {"putPacketChunks=1", true},
        {"putPacketChunks=0", false},
        {"putPacketChunks=0;putPacketChunks=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("OBJECT_LOADER_PARAMETERS", c.value, 1);
        else
            ::unsetenv("OBJECT_LOADER_PARAMETERS");
        FakeXOBATarget target = targetWithPC();
        PYXXOBAObjectLoader bridge("top.core0", &target);
        ASSERT_TRUE(bridge.loadFile(image.string(), 0));
        // With packets on there is one write per section, 2 in all. With packets off each byte
        // comes alone: 64 of code and 40 of data make 104.
        EXPECT_EQ(target.memWrites.size(), c.chunks ? 2u : 104u);
    }
}

} // namespace
