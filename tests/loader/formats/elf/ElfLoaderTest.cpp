// ELF loader over images built in memory: identification and header checks,
// segments, sections, symbols, parameters, traces and the size checks.
#include "loader/core/LoaderTestSupport.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "FakeDebugInfo.h"
#include "ElfBuilder.h"

#include <algorithm>
#include <cstring>

using namespace loadertest;
using namespace elftest;

namespace {

// Loads ELF images made in memory, often with a few header bytes changed after building, and
// checks the error text, the verbose trace and what reaches the client. run() writes the bytes to
// a scratch file and runs the ELF loader on it, while packets, symbols and facts gather in the
// client. Parameters and recorded data outlast a run, so tests with several cases clear the lists
// and set parameters back in between. Tests of large data use a raw interface or a loader of their
// own, to check piece boundaries, files that end early and memory use.
class ElfLoader : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingClient client;
    ObjectLoader loader{nullptr, &client};
    ObjectLoaderFormatSpecificLoaderELFType& elf()
    {
        return *static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"));
    }
    // Takes finished bytes and not an Image, so that a test can damage a field after the build.
    // The path is kept because some messages contain it and some tests open the file again.
    FormatRun run(const std::string& content, bool verbose = false)
    {
        path = dir.write("image.elf", content);
        return runFormat(loader, "ELF", path, verbose);
    }
    std::string path;
};

// One PT_LOAD segment of 0x100 file bytes and 0x80 zeros, physical 0x8000.
Image segmentImage()
{
    Image img;
    Seg s;
    // The two addresses differ so that a packet's address tells which one the loader chose.
    s.vaddr = 0x10000;
    s.paddr = 0x8000;
    // Byte i has the value i, so a packet of one byte shows its own offset in the segment.
    for (int i = 0; i < 0x100; ++i)
        s.data += static_cast<char>(i);
    s.memsz = 0x180;
    img.segs.push_back(s);
    // The section holds the segment's bytes but lies at the virtual address: packets from 0x10000
    // point to the section, or to a choice of virtual addresses, and packets from 0x8000 to the
    // segment's physical address.
    img.secs.push_back(Sec{".text", 1, 6, 0x10000, s.data});
    return img;
}

} // namespace

TEST_F(ElfLoader, ShortOrForeignFilesAreNotRecognized)
{
    // The identification at the start of an ELF file has 16 bytes, so 15 is the longest file that
    // is too short.
    FormatRun r = run(std::string(15, '\x7f'));
    EXPECT_TRUE(r.notRecognized);
    EXPECT_EQ(r.error, "not an ELF file (size too small)");
    // The literal is split because E is a hexadecimal digit and would otherwise become part of the
    // \x7f escape. With the 12 zeros the file has 16 bytes, enough to pass the size check and fail
    // on the magic.
    r = run("\x7f"
            "ELG" +
            std::string(12, '\0'));
    EXPECT_TRUE(r.notRecognized);
    EXPECT_EQ(r.error, "not an ELF file (no elf header found)");
    EXPECT_TRUE(client.empty());

    // Through loadFile the next loaders get the 15-byte file.
    std::string out;
    std::string p = dir.write("short.bin", std::string(15, '\x7f'));
    loadAndName(p, client, &out);
    const size_t elfAt =
        out.find("ObjectLoader: trying 'ELF' loader ... \nObjectLoader: error: format not recognized\n");
    EXPECT_NE(elfAt, std::string::npos) << out;
    // Searching from elfAt checks the order as well: the S-Record attempt has to come after the
    // ELF one.
    EXPECT_NE(out.find("ObjectLoader: trying 'S-Record' loader", elfAt), std::string::npos) << out;
}

TEST_F(ElfLoader, HeaderChecksGiveTheirMessages)
{
    // Offsets are those of the 64-bit header: 4 to 6 class, encoding and version in the
    // identification, 20 e_version, 40 e_shoff, 54 e_phentsize, 58 e_shentsize, 60 e_shnum, 62
    // e_shstrndx. The sizes 39 and 31 are one below the 32-bit entry sizes of 40 and 32. Index 9
    // is out of range because the image has three sections.
    struct Case {
        uint64_t offset;
        uint64_t value;
        int bytes;
        const char* message;
    } cases[] = {
        {4, 3, 1, "ELF file class must be ELFCLASS32 or ELFCLASS64"},
        {5, 0, 1, "ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB"},
        {6, 2, 1, "ELF file version must be EV_CURRENT"},
        {20, 2, 4, "ELF file version must be EV_CURRENT"},
        {58, 39, 2, "section header entry size too small"},
        {40, 0, 8,
         "empty or no section header table found (it is optional in the file format, but required by this "
         "loader)"},
        {60, 0, 2,
         "empty or no section header table found (it is optional in the file format, but required by this "
         "loader)"},
        {62, 0, 2, "no section name string table found"},
        {54, 31, 2, "program header entry size too small"},
        {62, 9, 2, "invalid section header table index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new image for each case, so that one field at a time is wrong.
        Image img = segmentImage();
        std::string bytes = img.build();
        img.put(bytes, c.offset, c.value, c.bytes);
        FormatRun r = run(bytes);
        // The magic has matched by now, so the file counts as ELF and the error is final, not a
        // reason to go on to other formats.
        EXPECT_FALSE(r.notRecognized);
        EXPECT_EQ(r.error, c.message);
    }
    // Wrapped by the object loader, and no later loader is tried.
    Image img = segmentImage();
    std::string bytes = img.build();
    bytes[4] = 3;
    std::string p = dir.write("class3.elf", bytes);
    std::string out;
    EXPECT_EQ(loadAndName(p, client, &out),
              "error: " + p + ": error while loading 'ELF' file: ELF file class must be ELFCLASS32 or ELFCLASS64");
    EXPECT_EQ(out.find("trying 'S-Record'"), std::string::npos);
}

TEST_F(ElfLoader, FactsComeFirstWithTheirTexts)
{
    for (bool is64 : {false, true})
        for (bool big : {false, true}) {
            Image img = segmentImage();
            img.is64 = is64;
            img.big = big;
            img.type = 3;
            img.machine = 0x28;
            img.flags = 0x5000200;
            client.infos.clear();
            FormatRun r = run(img.build());
            ASSERT_EQ(r.error, "");
            ASSERT_EQ(client.infos.size(), 5u);
            const char* keys[] = {"ELF:class", "ELF:endianness", "ELF:type", "ELF:machine", "ELF:flags"};
            std::string values[] = {is64 ? "64" : "32", big ? "big" : "little", "0x00000003", "0x00000028",
                                    "0x05000200"};
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(client.infos[i].key, keys[i]);
                EXPECT_EQ(client.infos[i].str, values[i]);
                // The facts travel as text; the number and the pointer stay empty. Numeric header
                // fields are printed with eight hexadecimal digits, so 0x5000200 becomes
                // 0x05000200.
                EXPECT_EQ(client.infos[i].num, 0u);
                EXPECT_EQ(client.infos[i].any, nullptr);
            }
        }
}

TEST_F(ElfLoader, SegmentDataAndZerosAtPhysicalAddress)
{
    FormatRun r = run(segmentImage().build(), true);
    ASSERT_EQ(r.error, "");
    // 0x100 one-byte packets of data, then 0x80 of zeros.
    ASSERT_EQ(client.packets.size(), 0x180u);
    EXPECT_EQ(client.packets[0].address, 0x8000u);
    EXPECT_EQ(client.packets[0].type, 1u);
    // Segments are described with section values: type 1 (SHT_PROGBITS) for file data, type 8
    // (SHT_NOBITS) for the zeros behind it, and 6 for SHF_ALLOC with SHF_EXECINSTR.
    EXPECT_EQ(client.packets[0].flags, 6u);
    EXPECT_EQ(client.packets[0xFF].bytes, bytes({0xFF}));
    EXPECT_EQ(client.packets[0x100].address, 0x8100u);
    EXPECT_EQ(client.packets[0x100].type, 8u);
    EXPECT_EQ(client.packets[0x17F].bytes, bytes({0}));
    // The data starts at file offset 0x78, after the 64-byte file header and one 56-byte program
    // header. Ranges in the trace include their last byte, so 0x100 bytes end at 0x177.
    EXPECT_NE(r.out.find("ELF loader: loading data of segment 0 from file[0x00000078..0x00000177] (size 0x00000100) "
                         "into mem[0x00008000..0x000080FF] (size 0x00000100)\n"
                         "ELF loader: loading zeroes of segment 0 into mem[0x00008100..0x0000817F] (size "
                         "0x00000080)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ELF loader: finally using physical addresses of program headers\n"), std::string::npos);

    client.packets.clear();
    // Value 2 on a file of machine 40 leaves out the zeros: 0x100 packets remain of the 0x180
    // above.
    elf().setLoaderParameter("loadNOBITSRegions", "2");
    Image img = segmentImage();
    img.machine = 40;
    r = run(img.build(), true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(client.packets.size(), 0x100u);
    EXPECT_NE(r.out.find("ELF loader: suppressing zeroes of segment 0 into mem[0x00008100..0x0000817F] (size "
                         "0x00000080)\n"),
              std::string::npos);
}

TEST_F(ElfLoader, ZeroRegionsComeInChunks)
{
    // With this parameter a region arrives as large packets and not byte by byte, so the recorded
    // lengths show how the loader divides it.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    Image img = segmentImage();
    // 0x280000 zeros are 2.5 MiB and come as 1 MiB, 1 MiB and 0.5 MiB. The last of them starts
    // 0x200000 after the first zero at 0x8100.
    img.segs[0].memsz = 0x100 + 0x280000;
    ASSERT_EQ(run(img.build()).error, "");
    ASSERT_EQ(client.lengths, (std::vector<uint32_t>{0x100, 0x100000, 0x100000, 0x80000}));
    EXPECT_EQ(client.packets[3].address, 0x8100u + 0x200000u);

    // 2^41 zeros are over the limit of 4 GiB by themselves. The size is refused with an error, so
    // nothing has to deliver two terabytes first.
    img.segs[0].memsz = 0x100 + (uint64_t(1) << 41);
    EXPECT_EQ(run(img.build()).error,
              "zero region of segment 0 at 0x00008100 (size 0x20000000000) takes the zero regions of the file beyond "
              "0x100000000 bytes");
    // Together too (delivered to nobody, in chunks): 2 GiB twice fill the
    // zeros a file may have delivered, one byte more passes them.
    ObjectLoader quiet(nullptr, nullptr);
    quiet.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    // Without file data the whole memory size is a zero region and starts at the segment's
    // physical address. The sum runs across segments: 2 GiB + 2 GiB is exactly 0x100000000 and
    // passes, and the single byte of segment 2 is what fails.
    img.segs[0] = Seg{1, 5, 0x10000, 0x8000, "", uint64_t(2) << 30};
    img.segs.push_back(Seg{1, 5, 0x10000, 0x8000, "", uint64_t(2) << 30});
    img.segs.push_back(Seg{1, 5, 0x10000, 0x8000, "", 1});
    EXPECT_EQ(runFormat(quiet, "ELF", dir.write("zeros.elf", img.build())).error,
              "zero region of segment 2 at 0x00008000 (size 0x00000001) takes the zero regions of the file beyond "
              "0x100000000 bytes");
}

// In these images with one segment, value 2 takes the physical address unless it is 0 and then the
// virtual one. Value 0 takes the physical address even when it is 0, and values 1 and 3 take the
// virtual one although a physical address is given.
TEST_F(ElfLoader, AddressChoiceFollowsUseVirtualAddresses)
{
    struct Case {
        const char* value;
        uint64_t paddr;
        uint64_t expected;
    } cases[] = {{"2", 0, 0x10000}, {"2", 0x8000, 0x8000}, {"0", 0, 0}, {"1", 0x8000, 0x10000}, {"3", 0x8000, 0x10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.paddr));
        elf().setLoaderParameter("useVirtualAddresses", c.value);
        Image img = segmentImage();
        img.segs[0].paddr = c.paddr;
        client.packets.clear();
        ASSERT_EQ(run(img.build()).error, "");
        EXPECT_EQ(client.packets.at(0).address, c.expected);
    }
}

TEST_F(ElfLoader, SegmentFlagsFromProgramFlags)
{
    // Program flags are execute 1, write 2, read 4; section flags are write 1, alloc 2, execute 4,
    // so the bits cannot be copied over. Read and execute, 5, becomes alloc and execute, 6; read
    // and write, 6, becomes 3.
    for (auto [pflags, expected] : {std::pair{5u, 6u}, {6u, 3u}, {7u, 7u}, {4u, 2u}}) {
        Image img = segmentImage();
        img.segs[0].flags = pflags;
        client.packets.clear();
        ASSERT_EQ(run(img.build()).error, "");
        EXPECT_EQ(client.packets.at(0).flags, expected) << pflags;
    }
}

// Two ways lead to loading from sections: the parameter that ignores the program headers, and a
// program header table whose one segment is empty. Both must give the same memory image and differ
// in the trace.
TEST_F(ElfLoader, SectionsWhenNoSegmentIsNonempty)
{
    for (bool ignore : {false, true}) {
        Image img = segmentImage();
        if (ignore)
            elf().setLoaderParameter("ignoreProgramHeader", "1");
        else
            img.segs[0] = Seg{1, 5, 0x10000, 0x8000, "", 0};
        img.secs[0].addr = 0x8000;
        img.secs[0].data = "ABCD";
        // Type 14 is not among the types the loader takes, so its eight bytes are missing from the
        // expected image even though the section has SHF_ALLOC.
        img.secs.push_back(Sec{".init_array", 14, 3, 0x9000, "12345678"});
        // The last field gives a size to a section without data: three zeros from 0x9100.
        img.secs.push_back(Sec{".bss", 8, 3, 0x9100, "", 0, 0, 0, 3});
        // Flags 0x30 lack SHF_ALLOC (2), so this section is not loaded although its type is
        // SHT_PROGBITS.
        img.secs.push_back(Sec{".comment", 1, 0x30, 0, "GCC"});
        client.packets.clear();
        FormatRun r = run(img.build(), true);
        ASSERT_EQ(r.error, "");
        std::map<uint64_t, uint8_t> expected{{0x8000, 'A'}, {0x8001, 'B'}, {0x8002, 'C'}, {0x8003, 'D'},
                                             {0x9100, 0},   {0x9101, 0},   {0x9102, 0}};
        EXPECT_EQ(client.image(), expected);
        EXPECT_NE(r.out.find("ELF loader: considering section  2 (.init_array):    ELF loader: section type (unknown "
                             "type 0x0000000E) ignored\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(ignore ? "ELF loader: loading data from sections ..."
                                    : "ELF loader: no nonempty program header table entry found: loading data from "
                                      "sections ...\nELF loader: loading data from sections ...\n"),
                  std::string::npos);
        elf().setLoaderParameter("ignoreProgramHeader", "0");
    }
}

// The bracketed name with its colon is padded to 18 characters: ten spaces follow .text and six
// follow .shstrtab. The trace names a section twice, first when it is declared and again when it
// is considered for loading.
TEST_F(ElfLoader, VerboseSectionTracesPadNames)
{
    elf().setLoaderParameter("ignoreProgramHeader", "1");
    Image img = segmentImage();
    img.secs[0].addr = 0x8000;
    FormatRun r = run(img.build(), true);
    ASSERT_EQ(r.error, "");
    EXPECT_NE(r.out.find("ELF loader: declaring section  1 (.text):          PROGBITS, NOBITS or MIPS_DWARF: "
                         "addr=00008000, size=00000100\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ELF loader: considering section  1 (.text):          PROGBITS, NOBITS or MIPS_DWARF: "
                         "addr=00008000, size=00000100\nELF loader: \tloading raw data to address 0x00008000 "
                         "(size=0x00000100, flags=0x00000006, type=0x00000001)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("ELF loader: declaring section  2 (.shstrtab):      ignored\n"), std::string::npos);
}

// An entry of 0 normally means that there is no start address. On machine 40 an entry of 0 is
// reported when the flags are 2, and not when they are 1.
TEST_F(ElfLoader, StartAddress)
{
    struct Case {
        uint64_t entry;
        uint16_t machine;
        uint32_t flags;
        std::vector<uint64_t> starts;
    } cases[] = {{0, 62, 0, {}}, {0x1234, 62, 0, {0x1234}}, {0, 40, 2, {0}}, {0, 40, 1, {}}};
    for (const Case& c : cases) {
        Image img = segmentImage();
        img.entry = c.entry;
        img.machine = c.machine;
        img.flags = c.flags;
        client.starts.clear();
        ASSERT_EQ(run(img.build()).error, "");
        EXPECT_EQ(client.starts, c.starts);
    }
}

TEST_F(ElfLoader, ProgramHeaderCountFromSectionZero)
{
    Image img = segmentImage();
    std::string bytes = img.build();
    // 0xFFFF in e_phnum (offset 56) says that the real count does not fit there and is in sh_info
    // of section 0. The 0x180 packets below show that the one segment was found through it.
    img.put(bytes, 56, 0xFFFF, 2);
    img.put(bytes, img.shdr(0) + 44, 1, 4); // sh_info of section 0
    FormatRun r = run(bytes, true);
    ASSERT_EQ(r.error, "");
    EXPECT_NE(r.out.find("ELF loader: using 1 program headers because e_phnum is 0xFFFF\n"), std::string::npos);
    EXPECT_EQ(client.packets.size(), 0x180u);
}

// Run for both classes, because 32-bit and 64-bit symbol records order their fields differently.
// The null entry at index 0 is not delivered, while a symbol without a name, such as the section
// symbol at the end, is.
TEST_F(ElfLoader, SymbolSectionNames)
{
    for (bool is64 : {true, false}) {
        Image img = segmentImage();
        img.is64 = is64;
        img.addSymbols({
            Sym{"abs", 5, 0, 1, 1, 0xFFF1},
            Sym{"common", 8, 4, 1, 1, 0xFFF2},
            Sym{"reserved", 9, 0, 1, 1, 0xFF05},
            Sym{"undefined", 0, 0, 1, 2, 0},
            Sym{"main", 0x10010, 0x20, 1, 2, 1},
            Sym{"", 0x10000, 0, 0, 3, 1},
        });
        client.symbols.clear();
        ASSERT_EQ(run(img.build()).error, "");
        ASSERT_EQ(client.symbols.size(), 6u);
        EXPECT_EQ(client.symbols[0].space, 0x7FFFFFFFu); // empty section name
        EXPECT_EQ(client.symbols[0].address, 5u);
        EXPECT_EQ(client.symbols[1].name, "common");
        EXPECT_EQ(client.symbols[2].name, "reserved");
        // An undefined symbol is delivered too, under section 0's (empty) name.
        EXPECT_EQ(client.symbols[3].name, "undefined");
        EXPECT_EQ(client.symbols[3].space, 0x7FFFFFFFu);
        EXPECT_EQ(client.symbols[3].address, 0u);
        EXPECT_EQ(client.symbols[4].name, "main");
        EXPECT_EQ(client.symbols[4].address, 0x10010u);
        EXPECT_EQ(client.symbols[4].size, 0x20u);
        EXPECT_EQ(client.symbols[4].binding, 1u);
        EXPECT_EQ(client.symbols[4].type, 2u);
        EXPECT_EQ(client.symbols[5].name, "");
        EXPECT_EQ(client.symbols[5].type, 3u);
    }
    // The section names through the raw interface.
    struct Raw : ObjectLoaderRawInterface {
        std::vector<std::string> sections;
        void putRawData(const char*, uint64_t, uint64_t, const uint8_t*, uint32_t, uint32_t) override {}
        // Keeps the section name passed with each symbol, which the recording client shows merely
        // as a space number.
        void putSymbol(const char*, uint64_t, uint64_t, const char* s, uint32_t, uint32_t) override
        {
            sections.push_back(s);
        }
        void putProgramExecutionStartAddress(uint64_t) override {}
        void putSourceReference(uint64_t, const char*, const char*, uint32_t) override {}
        void putSpecificObjectInfo(const char*, const char*, const char*, uint64_t, const void*) override {}
        uint32_t getRawInterfaceVersion() const override { return 4; }
    } raw;
    Image img = segmentImage();
    img.addSymbols({Sym{"abs", 5, 0, 1, 1, 0xFFF1}, Sym{"common", 8, 4, 1, 1, 0xFFF2},
                    Sym{"reserved", 9, 0, 1, 1, 0xFF05}, Sym{"undefined", 0, 0, 1, 2, 0},
                    Sym{"main", 0x10010, 0x20, 1, 2, 1}});
    std::string p = dir.write("names.elf", img.build());
    RawFileInterface file(p.c_str());
    elf().load(file, raw, false);
    // Absolute and undefined symbols both get an empty name. A reserved index without a name is
    // written as its distance from 0xFF00, so 0xFF05 gives +0x05.
    EXPECT_EQ(raw.sections, (std::vector<std::string>{"", "<SHN_COMMON>", "<SHN_LORESERVE+0x05>", "", ".text"}));

    img = segmentImage();
    // The five sections are the null one, .text, the symbol table, its strings and the section
    // names, so 5 is the first index past the end. Unlike the reserved values above it is an
    // error.
    img.addSymbols({Sym{"bad", 1, 0, 1, 1, 5}}); // e_shnum is 5
    EXPECT_EQ(run(img.build()).error, "invalid section header table index");
}

TEST_F(ElfLoader, SymbolTableBoundsAndChecks)
{
    // sh_size 40 with sh_entsize 16 in a 32-bit file: entries at 0 and 16.
    Image img = segmentImage();
    img.is64 = false;
    // addSymbols returns the section index of the symbol table. The list secs leaves out the null
    // section, so secs[tab - 1] is the symbol table and secs[tab] its string table.
    uint32_t tab = img.addSymbols({Sym{"a", 1}, Sym{"b", 2}});
    // Three entries of 16 bytes would need 48. In 40 bytes the entry at 32 is incomplete and is
    // left out, so "a" arrives and "b" does not.
    img.secs[tab - 1].size = 40;
    ASSERT_EQ(run(img.build()).error, "");
    ASSERT_EQ(client.symbols.size(), 1u); // entry 0 is the null one
    EXPECT_EQ(client.symbols[0].name, "a");

    img.secs[tab - 1].size = 0;
    client.symbols.clear();
    ASSERT_EQ(run(img.build()).error, "");
    EXPECT_TRUE(client.symbols.empty());

    img.secs[tab - 1].size = ~0ull;
    // One byte less than a 32-bit symbol record.
    img.secs[tab - 1].entsize = 15;
    EXPECT_EQ(run(img.build()).error, "symbol table entries too small");

    // 64-bit entries are 24 bytes; a 16-byte stride is read as far as whole
    // records remain.
    img = segmentImage();
    tab = img.addSymbols({Sym{"x", 1}});
    // The table has 48 bytes for the null entry and x. Records of 24 bytes fit at 0 and 16, and
    // one at 32 would end at 56. The test asks that the load succeeds and leaves open which
    // symbols come out.
    img.secs[tab - 1].entsize = 16;
    client.symbols.clear();
    ASSERT_EQ(run(img.build()).error, "");

    img = segmentImage();
    tab = img.addSymbols({Sym{"x", 1}});
    img.secs[tab].data = "\0x"; // the name offset 2 is past the table
    EXPECT_EQ(run(img.build()).error, "invalid symbol name string table index");

    // A name without a NUL byte stops at the table end.
    img = segmentImage();
    tab = img.addSymbols({Sym{"abc", 1}});
    // The explicit length of 4 keeps the leading NUL and drops the closing one. Built from a plain
    // C string, the table would end before its first byte.
    img.secs[tab].data = std::string("\0abc", 4);
    client.symbols.clear();
    ASSERT_EQ(run(img.build()).error, "");
    ASSERT_EQ(client.symbols.size(), 1u);
    EXPECT_EQ(client.symbols[0].name, "abc");

    img = segmentImage();
    img.secs[0].name = std::string("x");
    std::string bytes = img.build();
    // The name offset is the first field of a section header; 0x1000 is far beyond the few bytes
    // of section names.
    img.put(bytes, img.shdr(1), 0x1000, 4); // sh_name of .text
    EXPECT_EQ(run(bytes).error, "invalid section name string table index");
}

TEST_F(ElfLoader, FunctionRecordsWithPrefixes)
{
    FakeDebugInfo root;
    elf().setDebugInfo(&root);
    Image img = segmentImage();
    // The bindings are 0 local, 2 weak and 1 global; type 2 is a function and type 3 a section.
    // Records carry the start and the end: main at 0x100 with size 0x10 becomes 256 272. In the
    // first load weak functions are not asked for, so "weak" is missing.
    img.addSymbols({Sym{"main", 0x100, 0x10, 0, 2, 1}, Sym{"weak", 0x200, 0x8, 2, 2, 1},
                    Sym{"glob", 0x300, 0x4, 1, 2, 1}, Sym{".text", 0x10000, 0x100, 0, 3, 1}});
    elf().setLoaderParameter("loadLocalFunctionsForFunctionInfo", "1");
    elf().setLoaderParameter("localFunctionPrefix", "L_");
    ASSERT_EQ(run(img.build()).error, "");
    EXPECT_EQ(root.callsStarting("add"),
              (std::vector<std::string>{"addFunction L_main 256 272", "addFunction glob 768 772",
                                        "addSection .text 65536 65792"}));
    root.calls.clear();
    // Switches are read as numbers: "yes" counts as off and "0x1" as on. L_main is therefore gone
    // from the second list, although its prefix is still set.
    elf().setLoaderParameter("loadLocalFunctionsForFunctionInfo", "yes");
    elf().setLoaderParameter("loadWeakFunctionsForFunctionInfo", "0x1");
    elf().setLoaderParameter("weakFunctionPrefix", "W_");
    ASSERT_EQ(run(img.build()).error, "");
    EXPECT_EQ(root.callsStarting("addFunction"),
              (std::vector<std::string>{"addFunction W_weak 512 520", "addFunction glob 768 772"}));
    EXPECT_EQ(root.calls.at(0), "attachImage 0 62");
    elf().setDebugInfo(nullptr);
}

TEST_F(ElfLoader, ParameterErrors)
{
    const std::string p = "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter";
    EXPECT_EQ(errorOf([&] { elf().setLoaderParameter("useVirtualAddresses", "4"); }),
              p + "(\"useVirtualAddresses\", \"4\"): value must be 0, 1, 2 or 3");
    EXPECT_EQ(errorOf([&] { elf().setLoaderParameter("loadNOBITSRegions", "-1"); }),
              p + "(\"loadNOBITSRegions\", \"-1\"): value must be 0, 1, or 2");
    EXPECT_EQ(errorOf([&] { elf().setLoaderParameter("verbose", "1"); }), p + ": unknown loader parameter 'verbose'!");
    // Text goes through a C-style number conversion: "-1" wraps to the largest 32-bit value, and
    // the leading 0 of "010" below makes it octal, which is 8.
    elf().setLoaderParameter("tryToLoadExtLineInfo", "-1");
    EXPECT_EQ(elf().tryToLoadExtLineInfo, 0xFFFFFFFFu);
    elf().setLoaderParameter("tryToLoadExtLineInfo", "010");
    EXPECT_EQ(elf().tryToLoadExtLineInfo, 8u);
    // A word that is not a number leaves the switch off, without an error.
    elf().setLoaderParameter("putLineInfoIntoSimulator", "true");
    EXPECT_FALSE(elf().putLineInfoIntoSimulator);

    // Through the environment, before every load.
    ScopedEnv env("OBJECT_LOADER_PARAMETERS_ELF", "ignoreProgramHeader=1;loadNOBITSRegions=0");
    Image img = segmentImage();
    img.secs.push_back(Sec{".bss", 8, 3, 0x9000, "", 0, 0, 0, 16});
    std::string file = dir.write("env.elf", img.build());
    loader.loadFile(file);
    EXPECT_TRUE(elf().ignoreProgramHeader);
    EXPECT_EQ(client.packets.size(), 0x100u); // .text only, no zeros
    // The address is that of the section. The segment would have started at 0x8000, so this shows
    // that ignoreProgramHeader from the environment took effect.
    EXPECT_EQ(client.packets[0].address, 0x10000u);
}

TEST_F(ElfLoader, LargeSectionWarningEachTimeTheHeaderIsRead)
{
    Image img = segmentImage();
    // Gives a size of exactly 4 GiB without any data. The image loads from its segment, so nothing
    // tries to read the contents.
    img.secs.push_back(Sec{".note", 7, 0, 0, "", 0, 0, 0, 0x100000000ull});
    FormatRun r = run(img.build());
    ASSERT_EQ(r.error, "");
    const std::string w = "warning: large section (size=0x100000000 >= 4GB)\n";
    size_t count = 0;
    // Steps on by one after each match to count every warning in the output. One large section has
    // to give two in a single load.
    for (size_t at = r.out.find(w); at != std::string::npos; at = r.out.find(w, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << r.out;
}

TEST_F(ElfLoader, SizesFromTheFileAreChecked)
{
    // A section larger than the whole file is refused before memory is taken.
    elf().setLoaderParameter("ignoreProgramHeader", "1");
    Image img = segmentImage();
    // The data of .text starts at 0x178, after the 0x78 bytes of headers and the 0x100 bytes of
    // the segment.
    img.secs[0].size = 0x7FFFFFFFFFFFull;
    std::string content = img.build();
    FormatRun r = run(content);
    EXPECT_EQ(
        r.error,
        "data of section 1 (.text) at offset 0x00000178 (size 0x7FFFFFFFFFFF) lies outside the file "
        "(size 0x" +
            [&] {
                char b[20];
                std::snprintf(b, sizeof b, "%08zX", content.size());
                return std::string(b);
            }() +
            ")");

    // A section cut by the end of the file: the warning, then the bytes read
    // and zeros for the rest.
    img = segmentImage();
    img.secs[0].addr = 0x8000;
    content = img.build();
    const uint64_t at = img.shdr(1) + 32; // sh_size of .text
    // Make .text end 0x10 bytes past the end of the file.
    const uint64_t size = content.size() - 0x178 + 0x10;
    img.put(content, at, size, 8);
    client.packets.clear();
    r = run(content);
    ASSERT_EQ(r.error, "");
    char line[300];
    std::snprintf(line, sizeof line,
                  "Warning: tried to read 0x%lx bytes from file '%s' at offset 0x00000178 while file is only 0x%08zx "
                  "bytes long (bytes successfully read: 0x%lx)!\n",
                  static_cast<unsigned long>(size), path.c_str(), content.size(),
                  static_cast<unsigned long>(size - 0x10));
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // As many packets as the header promises. The bytes up to the end of the file are the real
    // ones, as packet 0x80 shows, and the 0x10 missing ones arrive as zeros.
    ASSERT_EQ(client.packets.size(), size);
    EXPECT_EQ(client.packets[0x80].bytes, bytes({0x80}));
    EXPECT_EQ(client.packets[size - 1].bytes, bytes({0}));

    // A section that lies wholly beyond the end of a cut file: the warning,
    // and zeros for all of it.
    img = segmentImage();
    img.secs[0].addr = 0x8000;
    content = img.build();
    // Moves the offset and keeps the size of 0x100, so the read gets no bytes at all and the
    // warning reports 0x0.
    const uint64_t beyond = content.size() + 0x100;
    img.put(content, img.shdr(1) + 24, beyond, 8); // sh_offset of .text
    client.packets.clear();
    r = run(content);
    ASSERT_EQ(r.error, "");
    std::snprintf(line, sizeof line,
                  "Warning: tried to read 0x%lx bytes from file '%s' at offset 0x%08lx while file is only 0x%08zx "
                  "bytes long (bytes successfully read: 0x0)!\n",
                  static_cast<unsigned long>(img.secs[0].data.size()), path.c_str(), static_cast<unsigned long>(beyond),
                  content.size());
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    ASSERT_EQ(client.packets.size(), img.secs[0].data.size());
    for (const Packet& p : client.packets)
        EXPECT_EQ(p.bytes, bytes({0}));
    elf().setLoaderParameter("ignoreProgramHeader", "0");

    // The section header table must lie in the file.
    img = segmentImage();
    content = img.build();
    // Offset 40 is e_shoff. With 64 bytes left in the file one of the three entries would fit, and
    // the table as a whole does not.
    img.put(content, 40, content.size() - 64, 8);
    r = run(content);
    char message[200];
    std::snprintf(message, sizeof message,
                  "section header table at offset 0x%08zX (3 entries of 0x40 bytes) lies outside the file (size "
                  "0x%08zX)",
                  content.size() - 64, content.size());
    EXPECT_EQ(r.error, message);
}

TEST_F(ElfLoader, LargeSegmentArrivesWhole)
{
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    Image img = segmentImage();
    img.segs[0].data.clear();
    for (size_t i = 0; i < (size_t(3) << 20) + 5; ++i)
        img.segs[0].data += static_cast<char>(i * 7);
    // With this value no zero region follows the data: the lengths below hold a single region of 3
    // MiB + 5. The 0x180 from segmentImage would be smaller than the data.
    img.segs[0].memsz = ~0ull;
    ASSERT_EQ(run(img.build()).error, "");
    ASSERT_EQ(client.lengths, (std::vector<uint32_t>{(3u << 20) + 5}));
    EXPECT_EQ(client.packets[0].address, 0x8000u);

    struct Raw : ObjectLoaderRawInterface {
        std::string data;
        void putRawData(const char*, uint64_t, uint64_t size, const uint8_t* d, uint32_t, uint32_t) override
        {
            // A region can come without a pointer to bytes; there is nothing to append then.
            if (d)
                data.append(reinterpret_cast<const char*>(d), size);
        }
        void putSymbol(const char*, uint64_t, uint64_t, const char*, uint32_t, uint32_t) override {}
        void putProgramExecutionStartAddress(uint64_t) override {}
        void putSourceReference(uint64_t, const char*, const char*, uint32_t) override {}
        void putSpecificObjectInfo(const char*, const char*, const char*, uint64_t, const void*) override {}
        uint32_t getRawInterfaceVersion() const override { return 4; }
    } raw;
    // Reads the file that run() has just written, this time past the ObjectLoader and its packets.
    RawFileInterface file(path.c_str());
    elf().load(file, raw, false);
    EXPECT_TRUE(raw.data == img.segs[0].data);
}

// Data of more than 4 MiB and zeros of more than 1 MiB are handed on in
// pieces; through an ObjectLoader that makes a packet of each MAU, every
// packet keeps the address and the bytes it has when the region is handed on
// whole (one address step per MAU of mauBytes), in a word-addressed space
// and in one whose MAU does not divide the pieces, from segments and from
// sections.
TEST(ElfLoaderPieces, PacketsOfLargeRegionsKeepTheAddressesOfTheWhole)
{
    // The odd 2 and 1 leave remainders. With a MAU of 4 the data fills 1310720 units and leaves 2
    // bytes, and the zeros fill 786432 and leave 1.
    const uint64_t dataSize = (uint64_t{5} << 20) + 2, zeroSize = (uint64_t{3} << 20) + 1;
    std::string data(dataSize, '\0');
    for (uint64_t i = 0; i < dataSize; ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    Image fromSegments;
    fromSegments.segs.push_back(Seg{1, 6, 0x10000, 0x10000, data, dataSize + zeroSize});
    Image fromSections;
    fromSections.secs.push_back(Sec{".data", 1, 3, 0x10000, data});
    // Starts right behind the data, so that both images describe the same memory.
    fromSections.secs.push_back(Sec{".bss", 8, 3, 0x10000 + dataSize, "", 0, 0, 0, zeroSize});

    // Checks each packet against the whole region's: data from 0x10000, zeros
    // from the byte after the data.
    struct Checking : RecordingClient {
        const std::string* data = nullptr;
        uint32_t mau = 1, step = 1;
        uint64_t dataPackets = 0, zeroPackets = 0, wrong = 0;
        bool putPacket(uint32_t, uint64_t address, const uint8_t* bytes, uint32_t length, uint32_t,
                       uint32_t type) override
        {
            // Counts data and zeros apart. The count is also the index of the expected packet, so
            // one that is lost or extra makes those after it wrong as well.
            uint64_t& n = type == 8 ? zeroPackets : dataPackets;
            const uint64_t base = type == 8 ? 0x10000 + data->size() : 0x10000;
            const bool right = length == mau && address == base + n * step &&
                (type == 8 ? std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; })
                           : std::memcmp(bytes, data->data() + n * mau, mau) == 0);
            // Adds up mismatches instead of testing each packet, since a region gives up to
            // millions of them. The length is compared first, so a packet of another size is not
            // read.
            wrong += right ? 0 : 1;
            ++n;
            return true;
        }
    };
    struct Case {
        uint32_t mau, step;
    };
    // {4, 1} and {2, 1} step the address by one per unit, {3, 3} by one per byte. A piece of 4 MiB
    // leaves a remainder of 1 when divided by 3, so a unit lies across the piece boundary and has
    // to be put together from both sides.
    for (const Case c : {Case{4, 1}, Case{3, 3}, Case{2, 1}, Case{1, 1}}) {
        for (const bool sections : {false, true}) {
            SCOPED_TRACE(std::to_string(c.mau) + "/" + std::to_string(c.step) + (sections ? " sections" : ""));
            const ObjectLoaderMemorySpace space{0, c.mau, c.step, 64, "mem"};
            const ObjectLoaderMemoryConfig config{1, &space, 0, nullptr, 0};
            Checking client;
            client.data = &data;
            client.mau = c.mau;
            client.step = c.step;
            ObjectLoader loader(&config, &client);
            ScratchDir dir;
            const std::string path = dir.write("pieces.elf", (sections ? fromSections : fromSegments).build());
            ASSERT_NO_THROW(loader.loadFile(path));
            // Whole units are delivered; the remainder of the division makes no packet.
            EXPECT_EQ(client.dataPackets, dataSize / c.mau);
            EXPECT_EQ(client.zeroPackets, zeroSize / c.mau);
            EXPECT_EQ(client.wrong, 0u);
        }
    }
}

TEST_F(ElfLoader, SecondPassTracesAndMipsDwarf)
{
    Image img = segmentImage();
    img.secs.push_back(Sec{".bss", 8, 3, 0x9000, "", 0, 0, 0, 8});
    // Type 0x7000001E is the MIPS_DWARF of the trace. The section has real bytes, yet
    // loadNOBITSRegions decides about it as it does about .bss: with 0 it is suppressed as zero
    // data, with 1 its "MD" arrives.
    img.secs.push_back(Sec{".mdebug", 0x7000001E, 2, 0x9100, "MD"});
    FormatRun r = run(img.build(), true);
    ASSERT_EQ(r.error, "");
    EXPECT_NE(r.out.find("ELF loader: considering section  2 (.bss):           PROGBITS, NOBITS or MIPS_DWARF: "
                         "addr=00009000, size=00000008\nELF loader: \tnot loaded because using program header table "
                         "to load all data\n"),
              std::string::npos)
        << r.out;

    elf().setLoaderParameter("ignoreProgramHeader", "1");
    elf().setLoaderParameter("loadNOBITSRegions", "0");
    client.packets.clear();
    r = run(img.build(), true);
    ASSERT_EQ(r.error, "");
    for (const char* t : {"ELF loader: \tsuppressing zero data for address 0x00009000 (size=0x00000008, "
                          "flags=0x00000003, type=0x00000008)\n",
                          "ELF loader: \tsuppressing zero data for address 0x00009100 (size=0x00000002, "
                          "flags=0x00000002, type=0x7000001E)\n"})
        EXPECT_NE(r.out.find(t), std::string::npos) << t << r.out;
    EXPECT_EQ(client.packets.size(), 0x100u);

    elf().setLoaderParameter("loadNOBITSRegions", "1");
    client.packets.clear();
    r = run(img.build());
    ASSERT_EQ(r.error, "");
    std::map<uint64_t, uint8_t> image = client.image();
    EXPECT_EQ(image.at(0x9100), 'M');
    EXPECT_EQ(image.at(0x9101), 'D');
    EXPECT_EQ(image.at(0x9007), 0);
}

TEST(ElfRegistry, ElfFirstAndCoffFifth)
{
    ObjectLoader loader(nullptr, nullptr);
    const char* names[] = {"ELF", "S-Record", "Intel-Hex", "Verilog-Hex", "COFF", "Delvar 'in'-file"};
    for (const char* n : names)
        ASSERT_NE(loader.findFormatSpecificLoader(n), nullptr) << n;
    EXPECT_FALSE(loader.findFormatSpecificLoader("ELF")->isHiddenFormat());
    EXPECT_TRUE(loader.findFormatSpecificLoader("COFF")->isHiddenFormat());
    // The order shows in the attempts of one load.
    ScratchDir dir;
    // No format recognizes this single byte, so the load goes through all the loaders and ends in
    // the error caught below.
    std::string path = dir.write("nothing.bin", "?");
    ObjectLoader ordered(nullptr, nullptr);
    ordered.setVerbose(OBJECT_LOADER_VERBOSE_GENERAL);
    std::string trace = captureStdout([&] {
        try {
            ordered.loadFile(path);
        } catch (const ObjectLoaderError&) {
        }
    });
    size_t at = 0;
    for (const char* n : names) {
        // Each search starts where the previous name was found, which checks the order and not
        // just the presence.
        at = trace.find(std::string("ObjectLoader: trying '") + n + "' loader", at);
        ASSERT_NE(at, std::string::npos) << n << "\n" << trace;
    }
}

namespace {

// A file whose bytes end at a given offset, as if it shrank after its size
// was taken.
class ShrunkFile : public FileInterface {
public:
    ShrunkFile(const char* name, int64_t end) : FileInterface(name), inner_(name), end_(end) {}
    int seek(int64_t offset, int whence) override
    {
        // Seeking ends the end-of-file state, as it does for a C stream.
        atEnd_ = false;
        return inner_.seek(offset, whence);
    }
    int64_t tell() override { return inner_.tell(); }
    int eof() override { return atEnd_ || inner_.eof(); }
    size_t read(void* buffer, size_t count) override
    {
        const int64_t pos = inner_.tell();
        // Cuts the request to what lies before end_. With end_ 100 and position 90, a read of 20
        // gives 10 bytes and sets atEnd_, even if the real file goes on.
        const size_t allowed = pos >= end_ ? 0 : static_cast<size_t>(end_ - pos);
        const size_t n = inner_.read(buffer, count < allowed ? count : allowed);
        if (n < count)
            atEnd_ = true;
        return n;
    }
    void rewind() override { seek(0, SEEK_SET); }

private:
    RawFileInterface inner_;
    int64_t end_;
    bool atEnd_ = false;
};

struct RawBytes : ObjectLoaderRawInterface {
    std::string data;
    void putRawData(const char*, uint64_t, uint64_t size, const uint8_t* d, uint32_t, uint32_t type) override
    {
        // Type 1 alone is collected, so a zero region of type 8 would not hide missing data by
        // making up the length.
        if (d && type == 1)
            data.append(reinterpret_cast<const char*>(d), size);
    }
    void putSymbol(const char*, uint64_t, uint64_t, const char*, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint64_t, const char*, const char*, uint32_t) override {}
    void putSpecificObjectInfo(const char*, const char*, const char*, uint64_t, const void*) override {}
    uint32_t getRawInterfaceVersion() const override { return 4; }
};

} // namespace

// Large segments loaded one after another each arrive with their own bytes,
// and a file that ends early gives zeros past its end, never bytes of an
// earlier load.
TEST_F(ElfLoader, LargeSegmentsInTurnKeepTheirOwnBytes)
{
    struct Case {
        size_t size;
        int step;
        int64_t cut; // file ends this many bytes into the segment data; -1: whole
    };
    // The sizes go down and up again and each case has its own step, so bytes left over from an
    // earlier load would not match. The third case ends 1 MiB into its data, after two loads that
    // filled more than that.
    const Case cases[] = {{(size_t(3) << 20) + 5, 7, -1},
                          {(size_t(3) << 20) - 100, 13, -1},
                          {(size_t(3) << 20) + 5, 3, 1 << 20},
                          {(size_t(5) << 20), 5, -1}};
    for (const Case& c : cases) {
        Image img = segmentImage();
        img.segs[0].data.clear();
        for (size_t i = 0; i < c.size; ++i)
            img.segs[0].data += static_cast<char>(i * c.step + 1);
        img.segs[0].memsz = c.size;
        const std::string content = img.build();
        path = dir.write("turn.elf", content);
        // Where the segment's data starts in the file; the cut is counted from here.
        const size_t at = content.find(img.segs[0].data);
        ASSERT_NE(at, std::string::npos);
        std::string want = img.segs[0].data;
        RawBytes raw;
        // Keeps the loader's warnings about the short file out of the test output.
        testing::internal::CaptureStdout();
        if (c.cut < 0) {
            RawFileInterface file(path.c_str());
            elf().load(file, raw, false);
        } else {
            ShrunkFile file(path.c_str(), static_cast<int64_t>(at) + c.cut);
            try {
                // An exception here does not spoil the check, because raw already holds the bytes
                // delivered before it.
                elf().load(file, raw, false);
            } catch (const std::exception&) { // what lies after the data is gone too
            }
            std::fill(want.begin() + c.cut, want.end(), '\0');
        }
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(raw.data.size(), want.size()) << c.size;
        EXPECT_TRUE(raw.data == want) << c.size;
    }
}

namespace {

// The second number in statm is the resident size in pages. If the file cannot be read, the result
// is 0.
uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

// A finished load keeps no segment memory: after a 256 MiB segment (of a
// sparse file) is loaded and the loader destroyed, the process's resident
// size is within 64 MiB of what it was before.
TEST_F(ElfLoader, AFinishedLoadKeepsNoSegmentMemory)
{
    constexpr uint64_t kSegment = uint64_t(256) << 20;
    Image img = segmentImage();
    img.secs.clear();
    std::string content = img.build();
    // Changes the sizes in the finished 64-bit program header, so no 256 MiB string has to be
    // built in this process, where it would disturb the measurement.
    img.put(content, img.phoff + 32, kSegment, 8); // p_filesz
    img.put(content, img.phoff + 40, kSegment, 8); // p_memsz
    path = dir.write("sparse.elf", content);
    // Here truncate makes the file longer. The added part is a hole that reads as zeros and needs
    // no disk space.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(img.segs[0].offset + kSegment)), 0);
    const uint64_t before = residentBytes();
    {
        // Declared in an inner block so that the loader and the file are gone before the second
        // measurement.
        ObjectLoader own(nullptr, nullptr);
        auto* format = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(own.findFormatSpecificLoader("ELF"));
        CountingRaw raw;
        RawFileInterface file(path.c_str());
        format->load(file, raw, false);
        // Without this a load that skipped the segment would pass the memory check as well.
        EXPECT_EQ(raw.delivered, kSegment);
    }
    const uint64_t after = residentBytes();
    // The margin is a quarter of the segment: it absorbs what the allocator and the libraries
    // keep, while a segment still held would exceed it.
    EXPECT_LT(after, before + (uint64_t(64) << 20))
        << "before " << (before >> 20) << " MiB, after " << (after >> 20) << " MiB";
}
