// The ELF loader against executables of the host and cross toolchains,
// compared with what readelf and objcopy say about the same files.
#include "loader/core/LoaderTestSupport.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "ElfToolchain.h"
#include "FakeDebugInfo.h"

#include <set>

using namespace loadertest;
using namespace elftest;

namespace {

// Loads real executables with the ELF loader and checks the results against what readelf and
// objcopy report. The parameterized tests take one ToolchainElf per toolchain name, load its path
// through an ObjectLoader, and compare the packets, symbols, header facts, line references or
// debug bytes that arrive with values worked out from that description. Debug data is observed
// through a FakeDebugInfo root, given directly or made by a factory, and must be attached before
// loadFile runs. The plain tests at the end make their own input: cut copies of the host program,
// a program with a huge zero buffer and one with very many line rows.
class ElfToolchain : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // Only the address of the returned object is kept, so it has to outlive the test. An empty
        // path means there is no program to load, and a fatal failure in SetUp keeps the test body
        // from running.
        e = &toolchainElf(GetParam());
        if (e->path.empty())
            FAIL() << e->buildError;
    }
    ObjectLoaderFormatSpecificLoaderELFType& elf(ObjectLoader& l)
    {
        // The downcast gives access to setDebugInfo and setDebugInfoFactory, which the tests need
        // to plug in their fakes. It holds only as long as the loader registered under "ELF" is of
        // this class.
        return *static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(l.findFormatSpecificLoader("ELF"));
    }
    const ToolchainElf* e = nullptr;
};

uint32_t flagsOf(const std::string& rwx)
{
    // Bit 0x2 is set whatever the text says, W adds 0x1 and E adds 0x4. So "R E" gives 6, "RW"
    // gives 3 and plain "R" gives 2.
    return 0x2 | (rwx.find('W') != std::string::npos ? 0x1 : 0) | (rwx.find('E') != std::string::npos ? 0x4 : 0);
}

uint32_t typeNumber(const std::string& t)
{
    static const std::map<std::string, uint32_t> types{{"NOTYPE", 0}, {"OBJECT", 1}, {"FUNC", 2}, {"SECTION", 3},
                                                       {"FILE", 4},   {"COMMON", 5}, {"TLS", 6},  {"IFUNC", 10}};
    auto it = types.find(t);
    // A type name outside the table becomes 99, which no entry uses, so it shows up as a symbol
    // mismatch and does not pass for NOTYPE.
    return it == types.end() ? 99 : it->second;
}
uint32_t bindNumber(const std::string& b)
{
    static const std::map<std::string, uint32_t> binds{{"LOCAL", 0}, {"GLOBAL", 1}, {"WEAK", 2}, {"UNIQUE", 10}};
    auto it = binds.find(b);
    // As in typeNumber, 99 makes an unknown binding fail the comparison instead of passing for
    // LOCAL.
    return it == binds.end() ? 99 : it->second;
}

} // namespace

TEST_P(ElfToolchain, PacketsEqualTheLoadableSegments)
{
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.loadFile(e->path);
    // Comparing byte by byte keeps the test independent of how the loader cuts a segment into
    // packets.
    std::map<uint64_t, uint8_t> expected;
    std::map<uint64_t, uint32_t> flags;
    // Without loadable segments both images would be empty and the comparison would pass without
    // testing anything.
    ASSERT_FALSE(e->loads.empty());
    for (const ReadelfSegment& s : e->loads) {
        for (uint64_t i = 0; i < s.memsz; ++i) {
            // Bytes beyond filesz have no content in the file and must arrive as zeros: with
            // filesz 0x10 and memsz 0x18 the last eight are zero. The address is the physical one,
            // and at() throws if a segment runs past the file.
            expected[s.paddr + i] = i < s.filesz ? static_cast<uint8_t>(e->content.at(s.offset + i)) : 0;
            flags[s.paddr + i] = flagsOf(s.flags);
        }
    }
    EXPECT_EQ(client.image(), expected);
    for (const Packet& p : client.packets) {
        // Flags are looked up at the packet's first address only. An address outside the segments
        // reads as 0 here, a value flagsOf never returns.
        EXPECT_EQ(p.flags, flags[p.address]) << std::hex << p.address;
        EXPECT_EQ(p.space, 0u);
    }
}

TEST_P(ElfToolchain, WithoutProgramHeadersPacketsEqualTheAllocatedSections)
{
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    // Has to be set before loadFile, so that the sections and not the segments decide what is
    // delivered.
    loader.setLoaderParameter("ELF", "ignoreProgramHeader", "1");
    loader.loadFile(e->path);
    std::map<uint64_t, uint8_t> expected;
    std::map<uint64_t, uint32_t> types;
    for (const ReadelfSection& s : e->sections) {
        // Allocated sections of other types, such as NOTE or DYNAMIC, are not expected in the
        // image in this mode.
        if (s.flags.find('A') == std::string::npos || (s.type != "PROGBITS" && s.type != "NOBITS"))
            continue;
        for (uint64_t i = 0; i < s.size; ++i) {
            // A NOBITS section occupies no bytes in the file, so its offset must not be used to
            // read content.
            expected[s.addr + i] = s.type == "NOBITS" ? 0 : static_cast<uint8_t>(e->content.at(s.offset + i));
            // These are the ELF section type numbers, 8 for NOBITS and 1 for PROGBITS, which the
            // packet carries as its type.
            types[s.addr + i] = s.type == "NOBITS" ? 8 : 1;
        }
    }
    EXPECT_EQ(client.image(), expected);
    for (const Packet& p : client.packets)
        EXPECT_EQ(p.type, types[p.address]) << std::hex << p.address;
}

TEST_P(ElfToolchain, SymbolsEqualReadelfWithoutVersioned)
{
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.loadFile(e->path);
    // Multisets, because the same symbol can stand in both .symtab and .dynsym and the number of
    // copies has to match too.
    std::multiset<std::tuple<std::string, uint64_t, uint64_t, uint32_t, uint32_t>> expected, got;
    std::set<std::string> versioned;
    for (const auto& table : e->symbolTables)
        for (const ReadelfSymbol& s : table) {
            // Unnamed entries are not expected from the loader, except section symbols, which stay
            // in the comparison even when their name is empty.
            if (s.name.empty() && s.type != "SECTION")
                continue;
            if (s.name.find('@') != std::string::npos) {
                versioned.insert(s.name.substr(0, s.name.find('@')));
                continue;
            }
            expected.emplace(s.name, s.value, s.size, bindNumber(s.bind), typeNumber(s.type));
        }
    ASSERT_FALSE(expected.empty());
    for (const Symbol& s : client.symbols)
        got.emplace(s.name, s.address, s.size, s.binding, s.type);
    // What readelf shows with a version suffix reaches us under its bare name.
    for (auto it = got.begin(); it != got.end();) {
        auto match = expected.find(*it);
        if (match != expected.end()) {
            // Erasing by iterator removes a single copy. Erasing by value would drop the
            // duplicates as well and hide a symbol that was delivered too few times.
            expected.erase(match);
            // erase returns the next element, which keeps the loop valid after the current one is
            // gone.
            it = got.erase(it);
        } else {
            ++it;
        }
    }
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(expected.empty()) << "missing: " << expected.size() << " first " << std::get<0>(*expected.begin());
    // Undefined references in .symtab carry their version in the name itself.
    for (const auto& extra : got) {
        const std::string& name = std::get<0>(extra);
        // What is left over must belong to a versioned name. For a name without '@', find gives
        // npos and substr returns the whole name.
        EXPECT_TRUE(versioned.count(name.substr(0, name.find('@')))) << "unexpected symbol " << name;
    }
}

TEST_P(ElfToolchain, FactsEqualTheHeader)
{
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.loadFile(e->path);
    static const std::map<std::string, unsigned> machines{
        {"Advanced Micro Devices X86-64", 62}, {"Intel 80386", 3}, {"PowerPC64", 21}};
    static const std::map<std::string, unsigned> types{{"REL", 1}, {"EXEC", 2}, {"DYN", 3}};
    char type[16], machine[16], flags[16];
    // Only the first word of readelf's type counts: "DYN (Position-Independent Executable file)"
    // gives DYN, then 3, then "0x00000003". A type or machine missing from the tables makes at()
    // throw, which fails the test.
    std::snprintf(type, sizeof type, "0x%08X", types.at(tokens(e->header.at("Type")).at(0)));
    std::snprintf(machine, sizeof machine, "0x%08X", machines.at(e->header.at("Machine")));
    // stoul stops at the first character that is no hex digit, so text that readelf adds after the
    // number, as in "0x1, abiv1", does no harm.
    std::snprintf(flags, sizeof flags, "0x%08lX", std::stoul(e->header.at("Flags"), nullptr, 16));
    const std::string cls = e->header.at("Class") == "ELF64" ? "64" : "32";
    const std::string endian = e->header.at("Data").find("big endian") != std::string::npos ? "big" : "little";
    // Vectors, so the order in which the facts are delivered is checked along with their values.
    std::vector<std::pair<std::string, std::string>> got,
        expected{{"ELF:class", cls},
                 {"ELF:endianness", endian},
                 {"ELF:type", type},
                 {"ELF:machine", machine},
                 {"ELF:flags", flags}};
    for (const Info& i : client.infos)
        got.emplace_back(i.key, i.str);
    EXPECT_EQ(got, expected);
    ASSERT_EQ(client.starts.size(), 1u);
    EXPECT_EQ(client.starts[0], std::stoull(e->header.at("Entry point address"), nullptr, 16));
}

// The line table is the database's: here its reader is readelf's decoded
// line dump of the same file, served once the loader has handed over the
// file's own .debug_line. The loader passes the rows on in address order,
// without the ends of sequences.
TEST_P(ElfToolchain, LineRowsBecomeSourceReferences)
{
    std::string dump;
    ASSERT_EQ(shell("readelf --debug-dump=decodedline '" + e->path + "'", &dump), 0);
    std::vector<FakeRow> rows;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> t = tokens(line);
        // Headings and blank lines of the dump are passed over: a row is recognized by an address
        // starting with 0x in its third column, after the file name and the line number.
        if (t.size() < 3 || t[2].rfind("0x", 0) != 0)
            continue;
        const bool end = t[1] == "-";
        rows.push_back(
            FakeRow{std::stoull(t[2], nullptr, 16), t[0], end ? 0u : static_cast<uint32_t>(std::stoul(t[1])), end});
    }
    ASSERT_GT(rows.size(), 2u);

    struct CheckingFactory : FakeDebugInfoFactory {
        std::unique_ptr<ElfDebugInfoSink> createLoadRoot(bool withLineInfo) override
        {
            auto root = FakeDebugInfoFactory::createLoadRoot(withLineInfo);
            // The loader owns the root, so this pointer may be used only while the load is
            // running. The cast holds because the base factory makes its roots from a class
            // derived from FakeDebugInfo.
            roots.push_back(static_cast<FakeDebugInfo*>(root.get()));
            return root;
        }
        std::vector<FakeDebugInfo*> roots;
    } factory;
    // Set before the load, because the factory copies these rows into the root at the moment it
    // creates it.
    factory.dwarfRows = rows;
    // The root goes away with the load: take the bytes it was given while
    // the rows come out of it.
    struct Capture : ObjectLoaderInterface {
        bool putPacket(uint32_t, uint64_t, const uint8_t*, uint32_t, uint32_t, uint32_t) override { return true; }
        void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
        void putProgramExecutionStartAddress(uint64_t) override {}
        void putSourceReference(uint32_t space, uint64_t address, const char* file, uint32_t line) override
        {
            // The first reference is the moment to look: the rows come from loadDwarfLines, so its
            // bytes have been recorded, and the root still exists. Later references skip the copy.
            if (refs.empty() && !factory->roots.empty())
                lineBytes = factory->roots.back()->bytes["loadDwarfLines"];
            refs.push_back(SourceRef{space, address, file, line});
        }
        void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}
        CheckingFactory* factory = nullptr;
        std::vector<SourceRef> refs;
        std::string lineBytes;
    } capture;
    capture.factory = &factory;
    ObjectLoader capturing(nullptr, &capture);
    ObjectLoaderFormatSpecificLoaderELFType& l = elf(capturing);
    l.setDebugInfoFactory(&factory);
    // This makes the loader ask the factory for a root with line information, which lastWithLines
    // confirms after the load.
    l.setLoaderParameter("putLineInfoIntoSimulator", "1");
    capturing.loadFile(e->path);
    ASSERT_EQ(factory.created, 1);
    EXPECT_TRUE(factory.lastWithLines);
    EXPECT_EQ(capture.lineBytes, e->sectionDump(".debug_line"));

    // The same stable sort that the fake's sortLineRows applies. Rows with equal addresses keep
    // the order of the dump on both sides, without which the lists could differ.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FakeRow& a, const FakeRow& b) { return a.address < b.address; });
    std::vector<std::tuple<uint32_t, uint64_t, std::string, uint32_t>> refs, expected;
    for (const FakeRow& r : rows)
        expected.emplace_back(0, r.address, r.file, r.line); // end-of-sequence rows included
    for (const SourceRef& r : capture.refs)
        refs.emplace_back(r.space, r.address, r.file, r.line);
    EXPECT_EQ(refs, expected);
    const std::vector<std::string> order{"attachImage", "loadDwarfLines", "sortLineRows"};
    size_t at = 0;
    // lastCalls is filled when the root is destroyed, so it can be read only after the load. The
    // loop looks for the three names in this order and allows other calls between them; at reaches
    // 3 only if none is missing or early.
    for (const std::string& c : factory.lastCalls)
        if (at < order.size() && c.rfind(order[at], 0) == 0)
            ++at;
    EXPECT_EQ(at, order.size());
}

TEST_P(ElfToolchain, DebugSectionsReachTheRootAsTheFileHasThem)
{
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    FakeDebugInfo root;
    // With a root of the test's own no factory is needed, and the recorded calls and bytes can be
    // read directly after the load.
    elf(loader).setDebugInfo(&root);
    loader.loadFile(e->path);
    const bool big = e->header.at("Data").find("big") != std::string::npos;
    const std::string size = e->header.at("Class") == "ELF64" ? "8" : "4";
    // attachImage has to be the very first call. The flag prints as 0 or 1, so the big-endian
    // PowerPC file gives "attachImage 1 21".
    EXPECT_EQ(root.calls.front(),
              "attachImage " + std::to_string(big) + " " +
                  std::to_string(e->name == "host32"       ? 3
                                     : e->name == "host64" ? 62
                                                           : 21));
    ASSERT_EQ(root.callsStarting("loadDwarfLines").size(), 1u);
    EXPECT_EQ(root.bytes["loadDwarfLines"], e->sectionDump(".debug_line"));
    EXPECT_EQ(root.bytes["info"], e->sectionDump(".debug_info"));
    // The numbers are verbose, byte order and address size as FakeDebugInfo writes them; for
    // host64 the text is "loadDwarfInfo 0 0 8".
    ASSERT_EQ(root.callsStarting("loadDwarfInfo"),
              (std::vector<std::string>{"loadDwarfInfo 0 " + std::to_string(big) + " " + size}));
    for (const char* s : {"info", "abbrev", "loc", "str", "ranges"}) {
        const std::string name = std::string(".debug_") + s;
        // A section the file does not have must arrive as empty bytes, not be left over from
        // another section.
        EXPECT_EQ(root.bytes[std::string("dwarf.") + s], e->section(name) ? e->sectionDump(name) : "") << name;
    }
    EXPECT_EQ(root.callsStarting("loadCallFrameInfo").size(), e->section(".debug_frame") ? 1u : 0u);
    // Function records for the global functions.
    bool mainOrStart = false;
    // The space after the name is part of the prefix, so a function such as main_helper does not
    // count as main.
    for (const std::string& c : root.callsStarting("addFunction "))
        mainOrStart |= c.rfind("addFunction main ", 0) == 0 || c.rfind("addFunction _start ", 0) == 0;
    EXPECT_TRUE(mainOrStart);
    // putLineInfoIntoSimulator was not set, so the line table goes to the root but no source
    // reference may reach the client.
    EXPECT_TRUE(client.refs.empty());
}

// The value also serves as the suffix of the test name, so it must consist of letters, digits and
// underscores. A further toolchain needs its machine in FactsEqualTheHeader and in the attachImage
// check, which expects 21 for names other than the two hosts.
INSTANTIATE_TEST_SUITE_P(Toolchains, ElfToolchain, ::testing::Values("host64", "host32", "ppc64be"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// Cut copies made with head -c: each gives its message, and a copy too short
// to be ELF goes on to the other loaders.
TEST(ElfTruncated, HeadCopiesGiveTheirMessages)
{
    const ToolchainElf& e = toolchainElf("host64");
    if (e.path.empty())
        FAIL() << e.buildError;
    ScratchDir dir;
    uint64_t shoff = 0;
    // Bytes 40 to 47 of an ELF64 header hold the offset of the section header table, here in
    // little-endian order: bytes 10 20 followed by zeros give 0x2010. The widening before the
    // shift is needed because i reaches 7, a shift by 56.
    for (size_t i = 0; i < 8; ++i)
        shoff |= uint64_t(static_cast<uint8_t>(e.content[40 + i])) << (8 * i);
    struct Case {
        uint64_t size;
        // An empty message stands for a copy that the ELF loader does not recognize.
        std::string message;
    };
    auto hex8 = [](uint64_t v) {
        char b[24];
        std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(v));
        return std::string(b);
    };
    // 0x40 is the size of an ELF64 section header, so this text fits the 64-bit host file only.
    const std::string table = "section header table at offset " + hex8(shoff) + " (" +
        std::to_string(e.sections.size() + 1) + " entries of 0x40 bytes) lies outside the file (size ";
    // The sizes sit on both sides of each limit. Below the 16 identification bytes the file is not
    // taken for ELF; 16 and 63 are too short for the 64-byte header; from 64 on the header is
    // complete and the section table is what does not fit. The last case loses a single byte and
    // relies on the table reaching the end of the file.
    const std::vector<Case> cases{
        {10, ""},
        {15, ""},
        {16, "ELF header at offset 0x00000000 (size 0x00000040) lies outside the file (size 0x00000010)"},
        {63, "ELF header at offset 0x00000000 (size 0x00000040) lies outside the file (size 0x0000003F)"},
        {64, table + hex8(64) + ")"},
        {0x1234, table + hex8(0x1234) + ")"},
        {shoff + 1, table + hex8(shoff + 1) + ")"},
        {e.content.size() - 1, table + hex8(e.content.size() - 1) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string cut = dir.file("cut" + std::to_string(c.size));
        ASSERT_EQ(shell("head -c " + std::to_string(c.size) + " '" + e.path + "' > '" + cut + "'"), 0);
        RecordingClient client;
        std::string took = loadAndName(cut, client);
        if (c.message.empty()) {
            EXPECT_EQ(took,
                      "error: " + cut +
                          ": file format not recognized (supported formats are: 'ELF, S-Record, Intel-Hex, "
                          "Verilog-Hex')");
        } else {
            EXPECT_EQ(took, "error: " + cut + ": error while loading 'ELF' file: " + c.message);
        }
        // The bounds are checked before any data goes out, so a cut file leaves the client
        // untouched.
        EXPECT_TRUE(client.packets.empty());
    }
}

// A small program with a large static buffer is ordinary: its zeros are not
// held to a multiple of the file's size. gcc's 100 MiB .bss in a file of a few
// KiB reaches the client whole, with the zeros readelf gives the segment,
// through a 64-bit space and through a 32-bit one.
TEST(ElfToolchainZeros, ALargeStaticBufferOfASmallProgramIsDelivered)
{
    ScratchDir dir;
    // The index comes from argc, so gcc cannot work out the result at -O1 and has to keep the
    // array.
    const std::string src = dir.write("buffer.c",
                                      "static char buffer[100 << 20];\n"
                                      "int main(int argc, char** argv) {\n"
                                      "    (void)argv;\n"
                                      "    buffer[argc] = 1;\n"
                                      "    return buffer[3];\n"
                                      "}\n");
    ToolchainElf e;
    e.path = dir.file("buffer.elf");
    std::string log;
    ASSERT_EQ(shell("gcc -O1 -o '" + e.path + "' '" + src + "' 2>&1", &log), 0) << log;
    // Fills in the content and the segments from e.path, so the program must have been built by
    // now.
    readReadelf(e);
    ASSERT_LT(e.content.size(), uint64_t{1} << 20);
    uint64_t zeros = 0, bytes = 0;
    for (const ReadelfSegment& s : e.loads) {
        bytes += s.filesz;
        // The sizes are unsigned; the comparison keeps the difference from wrapping around when a
        // segment has no zero part.
        zeros += s.memsz > s.filesz ? s.memsz - s.filesz : 0;
    }
    ASSERT_GE(zeros, uint64_t{100} << 20);

    // Counts what it is given rather than keeping it.
    struct Counting : RecordingClient {
        uint64_t zeros = 0, bytes = 0;
        bool putPacket(uint32_t, uint64_t, const uint8_t* data, uint32_t length, uint32_t, uint32_t type) override
        {
            if (type == 8) {
                zeros += length;
                // Looks at the first byte of the packet and then one in every 4096, which is
                // enough to notice wrong data without a check per byte of 100 MiB.
                for (uint32_t i = 0; i < length; i += 4096)
                    EXPECT_EQ(data[i], 0);
            } else {
                bytes += length;
            }
            return true;
        }
    };
    // The format loader straight to a raw client.
    {
        // This loader has no client; it only supplies the format loader, which is then called
        // directly with the raw client.
        ObjectLoader loader(nullptr, nullptr);
        CountingRaw raw;
        RawFileInterface file(e.path.c_str());
        EXPECT_NO_THROW(loader.findFormatSpecificLoader("ELF")->load(file, raw, false));
        EXPECT_EQ(raw.delivered, bytes + zeros);
    }
    // Through an ObjectLoader, into a 64-bit and a 32-bit space.
    for (uint32_t bits : {64u, 32u}) {
        SCOPED_TRACE(bits);
        // config points to space and the loader is given config, so both are declared before the
        // loader and are destroyed after it.
        const ObjectLoaderMemorySpace space{0, 1, 1, bits, "mem"};
        const ObjectLoaderMemoryConfig config{1, &space, 0, nullptr, 0};
        Counting client;
        ObjectLoader loader(&config, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        EXPECT_NO_THROW(loader.loadFile(e.path));
        EXPECT_EQ(client.zeros, zeros);
        EXPECT_EQ(client.bytes, bytes);
    }
}

// Each source reference hands on its row's file name, which the line table
// made once: a program built in a directory of a long path (400 characters)
// whose 100,000 line rows all name it becomes one reference per row that
// readelf decodes, each with that path, and the load ends without an error.
TEST(ElfToolchainLines, RowsOfAFileInALongPathAllBecomeSourceReferences)
{
    ScratchDir dir;
    std::string path = dir.file("a-directory-name-of-thirty-six-chars0");
    // Ten components of 37 characters and nine slashes make 379 characters, and the scratch
    // directory in front brings the rest. Each component stays far below the usual limit for one
    // file name.
    for (int i = 1; i < 10; ++i)
        path += "/a-directory-name-of-thirty-six-chars" + std::to_string(i);
    ASSERT_EQ(shell("mkdir -p '" + path + "'"), 0);
    std::string source = "volatile int x;\n";
    // 100 functions with 1000 assignments on lines of their own; at -O0 every assignment to the
    // volatile variable keeps its code and its line row.
    for (int f = 0; f < 100; ++f) {
        source += "void f" + std::to_string(f) + "(void) {\n";
        for (int i = 0; i < 1000; ++i)
            source += "x = " + std::to_string(i & 127) + ";\n";
        source += "}\n";
    }
    source += "int main(void) { return 0; }\n";
    const std::string src = path + "/lines.c";
    {
        // The inner block closes the stream, so the source is completely written before gcc reads
        // it.
        std::ofstream out(src);
        out << source;
    }
    const std::string exe = dir.file("lines.elf");
    std::string log;
    ASSERT_EQ(shell("gcc -O0 -gdwarf-3 -o '" + exe + "' '" + src + "' 2>&1", &log), 0) << log;
    std::string dump;
    ASSERT_EQ(shell("readelf --debug-dump=decodedline '" + exe + "'", &dump), 0);
    uint64_t rows = 0;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> t = tokens(line);
        rows += t.size() >= 3 && t[2].rfind("0x", 0) == 0;
    }
    // The assignments alone account for 100,000 rows; function openings, closings and main come on
    // top, hence strictly more.
    ASSERT_GT(rows, 100000u);

    struct Counting : RecordingClient {
        uint64_t refs = 0, otherFiles = 0;
        std::string file;
        void putSourceReference(uint32_t, uint64_t, const char* name, uint32_t) override
        {
            ++refs;
            // Comparing a std::string with the pointer compares the text, so it does not matter
            // where the loader keeps the name.
            otherFiles += file != name;
        }
    } client;
    client.file = src;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    EXPECT_NO_THROW(loader.loadFile(exe));
    EXPECT_EQ(client.refs, rows);
    EXPECT_EQ(client.otherFiles, 0u);
}
