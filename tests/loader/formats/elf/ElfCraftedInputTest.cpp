// ELF files that once cost far more than their size: segments or sections
// that all name the whole file, names that run to the end of a large table
// and are named by every header or symbol, zero regions of gigabytes. What
// they read, keep and hand on is bounded by the file's size, so they end
// with an error after a few steps, and they are kept as seeds of the ELF
// fuzz targets.
#include "loader/core/CraftedInput.h"
#include "loader/core/LoadBudget.h"
#include "loader/core/LoaderTestSupport.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/debuginfo/FunctionInfoDB.h"
#include "loader/formats/elf/ElfDebugInfoRootSink.h"
#include "loader/lineinfo/LineInfoDB.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "support/RunCommand.h"

#include "ElfBuilder.h"

#include <chrono>
#include <cstring>

using namespace loadertest;
using namespace elftest;

namespace {

// 64-bit images of count program headers (or sections) that each cover the
// whole file.
std::string overlappingSegments(unsigned count)
{
    Image img;
    for (unsigned i = 0; i < count; ++i) {
        Seg s;
        s.vaddr = s.paddr = 0x100000;
        img.segs.push_back(s);
    }
    std::string out = img.build();
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t at = img.phoff + 56ull * i;
        img.put(out, at + 8, 0, 8); // p_offset
        img.put(out, at + 32, out.size(), 8); // p_filesz
        img.put(out, at + 40, out.size(), 8); // p_memsz
    }
    return out;
}

std::string overlappingSections(unsigned count)
{
    Image img;
    for (unsigned i = 0; i < count; ++i)
        img.secs.push_back(Sec{".d", 1, 2, 0x100000});
    std::string out = img.build();
    for (unsigned i = 1; i <= count; ++i) {
        const uint64_t at = img.shoff + 64ull * i;
        img.put(out, at + 24, 0, 8); // sh_offset
        img.put(out, at + 32, out.size(), 8); // sh_size
    }
    return out;
}

} // namespace

TEST(ElfCraftedInput, OverlappingPartsAreReadAtMostFourTimesTheFileAnd64MiB)
{
    struct Case {
        const char* what;
        std::string content;
        const char* error;
    };
    const Case cases[] = {
        {"segments", overlappingSegments(65534), "data of segment "},
        {"sections", overlappingSections(65000), "data of section "},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("crafted.elf", c.content);
        ObjectLoader loader(nullptr, nullptr);
        auto* elf = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"));
        CountingRaw raw;
        RawFileInterface file(path.c_str());
        std::string error;
        try {
            elf->load(file, raw, false);
        } catch (const ObjectLoaderError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find("takes the data read from the file beyond"), std::string::npos) << error;
        EXPECT_LE(raw.delivered, 4 * c.content.size() + (uint64_t(64) << 20));
        EXPECT_GT(raw.delivered, 4 * c.content.size());
    }
}

TEST(ElfCraftedInputFuzz, OverlappingPartsAreSeedsReadCheaply)
{
    expectReadCheaply("fuzz_elf", overlappingSegments(65534));
    expectReadCheaply("fuzz_elf", overlappingSections(65000));
}

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// sh_offset of a section of a built little-endian image.
uint64_t sectionOffset(const Image& img, const std::string& out, uint32_t index)
{
    const uint64_t at = img.shdr(index) + (img.is64 ? 24 : 16);
    uint64_t v = 0;
    for (int i = img.is64 ? 7 : 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(out[at + i]);
    return v;
}

// The section name table of img: a section of names bytes (no zero byte
// when the last is not one), named by every header at nameOffset; the
// headers in named are named at 1 instead.
std::string withNameTable(Image& img, const std::string& names, uint32_t nameOffset,
                          const std::vector<uint32_t>& named = {})
{
    img.secs.push_back(Sec{".names", 3, 0, 0, names});
    const auto table = static_cast<uint32_t>(img.secs.size()); // its index
    std::string out = img.build();
    const uint32_t count = static_cast<uint32_t>(img.secs.size()) + 2;
    for (uint32_t i = 0; i < count; ++i)
        img.put(out, img.shdr(i), nameOffset, 4);
    for (uint32_t i : named)
        img.put(out, img.shdr(i), 1, 4);
    img.put(out, img.is64 ? 62 : 50, table, 2); // e_shstrndx
    return out;
}

// count sections, every one named at offset 1 of a 1 MiB table without a
// zero byte.
std::string sectionsNamingALongName(unsigned count)
{
    Image img;
    for (unsigned i = 0; i < count; ++i)
        img.secs.push_back(Sec{".a", 1, 0, 0, ""});
    return withNameTable(img, std::string(kMiB, 'n'), 1);
}

// count symbols in a section whose name is 1 MiB long.
std::string symbolsInALongNamedSection(unsigned count)
{
    Image img;
    img.secs.push_back(Sec{".d", 1, 2, 0x1000, "data"});
    std::vector<Sym> syms;
    for (unsigned i = 0; i < count; ++i)
        syms.push_back(Sym{"s", 0x1000, 4, 1, 1, 1});
    img.addSymbols(syms);
    return withNameTable(img, std::string(kMiB, 'n') + '\0', kMiB, {1});
}

// count symbols (of type) all named at offset 1 of a string table of 1 MiB
// and a zero byte (one valid name) or of 1 MiB alone (a tail to its end).
std::string symbolsNamingALongName(unsigned count, bool is64, uint8_t type, bool terminated)
{
    Image img;
    img.is64 = is64;
    img.secs.push_back(Sec{".text", 1, 6, 0x1000, "code"});
    std::vector<Sym> syms;
    for (unsigned i = 0; i < count; ++i)
        syms.push_back(Sym{"f", 0x1000, 4, 1, type, 1});
    const uint32_t symtab = img.addSymbols(syms);
    std::string out = img.build();
    // The string table, the last section before .shstrtab, gets the long
    // name: its data is replaced by one that runs to the end of the file.
    const uint64_t strtab = img.shdr(symtab + 1);
    const uint64_t entry = img.is64 ? 24 : 16;
    const uint64_t symbols = sectionOffset(img, out, symtab);
    for (unsigned i = 1; i <= count; ++i)
        img.put(out, symbols + i * entry, 1, 4); // st_name
    const std::string names = "\0" + std::string(kMiB, 'f') + (terminated ? std::string(1, '\0') : std::string());
    img.put(out, strtab + (img.is64 ? 24 : 16), out.size(), img.is64 ? 8 : 4); // sh_offset
    img.put(out, strtab + (img.is64 ? 32 : 20), names.size(), img.is64 ? 8 : 4); // sh_size
    return out + names;
}

// A 64-bit file whose one PT_LOAD has zeroSize zero bytes after a few bytes
// of data.
std::string hugeZeroRegion(uint64_t zeroSize)
{
    Image img;
    img.entry = 0x1000;
    Seg s;
    s.vaddr = s.paddr = 0x1000;
    s.data = "code";
    s.memsz = s.data.size() + zeroSize;
    img.segs.push_back(s);
    return img.build();
}

struct Loaded {
    std::string error;
    uint64_t delivered = 0;
};

Loaded loadWith(const std::string& content, ElfDebugInfoSink* root = nullptr)
{
    ScratchDir dir;
    const std::string path = dir.write("crafted.elf", content);
    ObjectLoader loader(nullptr, nullptr);
    auto* elf = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"));
    elf->setDebugInfo(root);
    CountingRaw raw;
    RawFileInterface file(path.c_str());
    Loaded r;
    try {
        elf->load(file, raw, false);
    } catch (const ObjectLoaderError& e) {
        r.error = e.what();
    }
    r.delivered = raw.delivered;
    return r;
}

std::string budgetOf(uint64_t fileSize)
{
    char text[160];
    std::snprintf(text, sizeof text, "takes the load beyond its budget of 0x%llX bytes (%s)",
                  static_cast<unsigned long long>(LoadBudget(fileSize).limit()), LoadBudget::kRule);
    return text;
}

} // namespace

// Each header and each symbol names its section by a view into the name
// table, and finding and handing on a name is charged by its length: a file
// whose every header or symbol names one 1 MiB name ends with an error
// after a few of them, where each header kept a copy of the name (4,000
// headers: 4.1 GB) and each symbol copied it again (40,000 symbols: 14.5 s).
TEST(ElfCraftedInput, LongSectionNamesEndTheLoadWithinItsBudget)
{
    struct Case {
        const char* what;
        std::string content;
        const char* error;
    };
    const Case cases[] = {
        {"headers", sectionsNamingALongName(4000), "the name of section "},
        {"symbols", symbolsInALongNamedSection(40000), "the names of symbol "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Loaded r = loadWith(c.content);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error.substr(0, 300);
        EXPECT_NE(r.error.find(budgetOf(c.content.size())), std::string::npos) << r.error.substr(0, 300);
        // The name is shown cut, not whole.
        EXPECT_LT(r.error.size(), 400u);
    }
}

// Symbol names are views into the string table, handed on without a copy
// and charged by their length: 100,000 symbols naming a 1 MiB tail (8.25 s)
// and 2,000 function symbols naming one valid 1 MiB name, each of which the
// function list kept a copy of (2.06 GB), end with an error after a few.
TEST(ElfCraftedInput, LongSymbolNamesEndTheLoadWithinItsBudget)
{
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRootSink sink(root);
    struct Case {
        const char* what;
        std::string content;
        ElfDebugInfoSink* root;
    };
    const Case cases[] = {
        {"tail", symbolsNamingALongName(100000, false, 1, false), nullptr},
        {"functions", symbolsNamingALongName(2000, true, 2, true), &sink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Loaded r = loadWith(c.content, c.root);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
        EXPECT_EQ(r.error.rfind("the names of symbol ", 0), 0u) << r.error.substr(0, 300);
        EXPECT_NE(r.error.find("of section 2 (.symtab) " + budgetOf(c.content.size())), std::string::npos)
            << r.error.substr(0, 300);
    }
    EXPECT_LT(root.functionInfo->functionCount(), 40u);
}

// The function list keeps one copy of a name that many function symbols
// share, and so do the section records.
TEST(ElfCraftedInput, FunctionSymbolsOfOneNameShareOneCopy)
{
    Image img;
    img.secs.push_back(Sec{".text", 1, 6, 0x1000, "code"});
    const std::string name(64 * 1024, 'g');
    std::vector<Sym> syms;
    for (unsigned i = 0; i < 100; ++i) {
        syms.push_back(Sym{name, 0x1000 + 4 * i, 4, 1, 2, 1});
        syms.push_back(Sym{"sec", 0x1000, 4, 0, 3, 1});
    }
    const uint32_t symtab = img.addSymbols(syms);
    std::string out = img.build();
    // The builder writes each name anew: make every symbol name the first
    // copy of its name (st_name of entry 1 and of entry 2).
    const uint64_t symbols = sectionOffset(img, out, symtab);
    uint8_t first[2][4];
    for (int k = 0; k < 2; ++k)
        std::memcpy(first[k], out.data() + symbols + 24 * (1 + k), 4);
    for (unsigned i = 0; i < 200; ++i)
        std::memcpy(out.data() + symbols + 24 * (1 + i), first[i % 2], 4);

    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRootSink sink(root);
    const Loaded r = loadWith(out, &sink);
    ASSERT_EQ(r.error, "");
    const DebugInfoDB::FunctionInfoDB& functions = *root.functionInfo;
    ASSERT_EQ(functions.functions.size(), 100u);
    ASSERT_EQ(functions.sections.size(), 100u);
    for (const auto& f : functions.functions) {
        EXPECT_EQ(f.name, name);
        EXPECT_TRUE(f.name.sameBuffer(functions.functions[0].name));
    }
    for (const auto& s : functions.sections)
        EXPECT_TRUE(s.name.sameBuffer(functions.sections[0].name));
}

// A 64 GiB zero region of a small file was delivered in full (nine minutes
// through the sample platform, which takes a byte per packet). The zeros of
// a file are bounded on their own, not by the file's size: by what the
// address space they go to holds, where the memory configuration says (fewer
// than 64 address bits), and else by 4 GiB for all of them. A region past
// that is refused before any of its zeros; one within it is delivered whole.
TEST(ElfCraftedInput, HugeZeroRegionIsRefusedBeforeAnyOfItsZeros)
{
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const std::string content = hugeZeroRegion(uint64_t{64} << 30);
    const Loaded r = loadWith(content);
    EXPECT_EQ(r.error,
              "zero region of segment 0 at 0x00001004 (size 0x1000000000) takes the zero regions of the file "
              "beyond 0x100000000 bytes");
    // The data, and no zeros: the region is refused before any of it.
    EXPECT_EQ(r.delivered, 4u);
    // 4 GiB fit, one byte more does not.
    const Loaded fits = loadWith(hugeZeroRegion(4 * kGiB));
    EXPECT_EQ(fits.error, "");
    EXPECT_EQ(fits.delivered, 4u + 4 * kGiB);
    const Loaded over = loadWith(hugeZeroRegion(4 * kGiB + 1));
    EXPECT_NE(over.error.find("takes the zero regions of the file beyond 0x100000000 bytes"), std::string::npos)
        << over.error;
    EXPECT_EQ(over.delivered, 4u);

    // Through an ObjectLoader whose space has fewer than 64 address bits,
    // what that space holds: 2^bits addresses of mauBytes / increment bytes.
    struct Case {
        ObjectLoaderMemorySpace space;
        uint64_t zeros;
        bool fits;
        const char* error;
    };
    const Case cases[] = {
        {{0, 1, 1, 32, "mem"}, 4 * kGiB, true, ""},
        {{0, 1, 1, 32, "mem"},
         4 * kGiB + 1,
         false,
         "takes the zero regions of address space 'mem' beyond the "
         "0x100000000 bytes it holds"},
        {{0, 4, 1, 24, "words"}, uint64_t{64} << 20, true, ""},
        {{0, 4, 1, 24, "words"}, (uint64_t{64} << 20) + 1, false, "beyond the 0x4000000 bytes it holds"},
        {{0, 1, 1, 40, "wide"}, uint64_t{64} << 30, true, ""},
        {{0, 1, 1, 40, "wide"}, (uint64_t{1} << 40) + 1, false, "beyond the 0x10000000000 bytes it holds"},
        {{0, 1, 1, 64, "all"}, 4 * kGiB + 1, false, "takes the zero regions of the file beyond 0x100000000 bytes"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space.name) + " " + std::to_string(c.zeros));
        const ObjectLoaderMemoryConfig config{1, &c.space, 0, nullptr, 0};
        struct Counting : RecordingClient {
            uint64_t zeros = 0, bytes = 0;
            bool putPacket(uint32_t, uint64_t, const uint8_t*, uint32_t length, uint32_t, uint32_t type) override
            {
                (type == 8 ? zeros : bytes) += length;
                return true;
            }
        } client;
        ObjectLoader loader(&config, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        const std::string path = dir.write("zeros.elf", hugeZeroRegion(c.zeros));
        std::string error;
        try {
            loader.loadFile(path);
        } catch (const ObjectLoaderError& e) {
            error = e.what();
        }
        EXPECT_EQ(client.bytes, 4u);
        if (c.fits) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(client.zeros, c.zeros);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(client.zeros, 0u);
        }
    }
}

#ifdef PYX_TOY_PLATFORM
// Through the sample platform, whose core takes the image a byte at a time:
// the load ends at once with the zero bound's error, and the run with a
// status other than 0.
TEST(ElfCraftedInput, HugeZeroRegionEndsTheSamplePlatformsLoadAtOnce)
{
    ScratchDir dir;
    const std::string path = dir.write("zeros.elf", hugeZeroRegion(uint64_t{64} << 30));
    const auto start = std::chrono::steady_clock::now();
    const pyxtest::CommandResult r = pyxtest::runCommand("timeout -s KILL 60 " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
                                                             " " + pyxtest::shellQuote(path) + " 2>&1",
                                                         true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0);
    EXPECT_NE(r.status, 0) << r.output.substr(0, 2000);
    EXPECT_NE(r.status, 128 + 9) << "killed by the time-out";
    EXPECT_NE(r.output.find("zero region of segment 0 at 0x00001004 (size 0x1000000000) takes the zero regions of "
                            "the file beyond 0x100000000 bytes"),
              std::string::npos)
        << r.output.substr(0, 2000);
}
#endif

namespace {

// count FILE symbols for the COFF line entries of a .line section, which
// names each of them in turn (a line-0 entry of its symbol index) with one
// row.
std::string fileSymbolsAndLineEntries(unsigned count)
{
    Image img;
    img.secs.push_back(Sec{".text", 1, 6, 0x1000, "code"});
    std::string entries;
    for (unsigned i = 1; i <= count; ++i) {
        img.append(entries, i, 4);
        img.append(entries, 0, 2);
        img.append(entries, 0x1000 + 4 * i, 4);
        img.append(entries, 7, 2);
    }
    img.secs.push_back(Sec{".line", 1, 0, 0, entries});
    std::vector<Sym> syms;
    for (unsigned i = 0; i < count; ++i)
        syms.push_back(Sym{"f" + std::to_string(i) + ".c", 0, 0, 0, 4, 0xFFF1});
    img.addSymbols(syms);
    return img.build();
}

} // namespace

// The COFF line entries of a .line section find the files that FILE symbols
// registered by key through an index: 80,000 files and entries took 5 s.
TEST(ElfCraftedInput, LineEntriesFindTheirFileSymbolsQuickly)
{
    const std::string content = fileSymbolsAndLineEntries(60000);
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRootSink sink(root);
    const auto start = std::chrono::steady_clock::now();
    const Loaded r = loadWith(content, &sink);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    ASSERT_EQ(r.error, "");
    const auto& rows = root.lineInfo->getRows();
    ASSERT_EQ(rows.size(), 60001u);
    EXPECT_EQ(root.lineInfo->getFile(rows[0].file).name, "f0.c");
    EXPECT_EQ(root.lineInfo->getFile(rows[59999].file).name, "f59999.c");
}

TEST(ElfCraftedInputFuzz, LongNamesAndZeroRegionsAreSeedsReadCheaply)
{
    expectReadCheaply("fuzz_elf", sectionsNamingALongName(4000));
    expectReadCheaply("fuzz_elf", symbolsInALongNamedSection(40000));
    expectReadCheaply("fuzz_elf", symbolsNamingALongName(100000, false, 1, false));
    expectReadCheaply("fuzz_elf_debuginfo", symbolsNamingALongName(2000, true, 2, true));
    expectReadCheaply("fuzz_elf", hugeZeroRegion(uint64_t{64} << 30));
    expectReadCheaply("fuzz_elf_debuginfo", fileSymbolsAndLineEntries(80000));
}
