// ELF loader: identification, program and section headers (ELF gABI, "ELF
// Header", "Program Header", "Sections", "Symbol Table"), the two section
// passes and the hand-off of debug sections.
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/core/FileInterface.h"
#include "loader/core/LoadBudget.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/core/SharedText.h"
#include "loader/formats/elf/ElfDebugInfoRootSink.h"
#include "loader/core/ObjectLoader.h"
#include "loader/core/ObjectLoaderError.h"
#include "loader/core/ObjectLoaderInterface.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_MIPS_DWARF = 0x7000001E;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t EM_HALDOR = 40;
constexpr uint16_t SHN_LORESERVE = 0xFF00;
constexpr uint16_t SHN_ABS = 0xFFF1;
constexpr uint16_t SHN_COMMON = 0xFFF2;

// Handed on as one putRawData of that many zero bytes, allocated whole, a
// zero region of a segment whose p_memsz a file forges to terabytes would
// exhaust memory before any byte is delivered. Zero regions are handed
// on in pieces of this size, from one shared buffer that nothing writes (not
// const, so that it takes no room in the library).
constexpr uint64_t kZeroChunk = 1u << 20;
uint8_t kZeros[kZeroChunk];

// The zeros a file may have delivered, beside its load's budget: a 259-byte
// file may not make the client write 64 GiB of zeros (minutes through a
// target that takes a byte per packet, and no end on a stop request
// meanwhile), yet a small program with a large static buffer is ordinary,
// so the zeros are not held to a multiple of the file's size. A region
// that goes to an address space of fewer than 64 address bits may take, with
// the zeros before it there, what that space holds; the other regions of a
// file take 4 GiB together, which no program's zero regions reach.
constexpr uint64_t kZeroCap = uint64_t{4} << 30;

// File bytes of a segment or section larger than this are read into one
// buffer of this size and handed on piece by piece, each piece at its own
// address. Read whole, each large segment took a buffer of its size, which
// is new memory (faulted in and zeroed by the system) for every load; the
// pieces reuse one buffer, which stays in the processor's caches.
constexpr uint64_t kFilePiece = uint64_t{4} << 20;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A name as messages show it: a name runs to its zero byte or to the end of
// its table, so a forged one can be the whole table.
std::string shown(std::string_view name)
{
    constexpr size_t kShown = 64;
    return name.size() <= kShown ? std::string(name) : std::string(name.substr(0, kShown)) + "...";
}

// A string table (the section name table, a symbol table's strings) as read,
// with a zero byte after it. A name is a view into it that ends at its zero
// byte or at the table's end, so every view is followed by a zero byte and
// serves as a C string; no name is ever copied.
class ElfStrings {
public:
    void assign(std::vector<uint8_t> bytes)
    {
        bytes_ = std::move(bytes);
        size_ = bytes_.size();
        bytes_.push_back(0);
    }
    uint64_t size() const { return size_; }
    // The name at offset, which the caller has checked to lie in the table.
    std::string_view at(uint64_t offset) const
    {
        const char* begin = reinterpret_cast<const char*>(bytes_.data()) + offset;
        const void* nul = std::memchr(begin, 0, size_ - offset);
        return std::string_view(begin, nul ? static_cast<const char*>(nul) - begin : size_ - offset);
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t size_ = 0;
};

struct ElfSectionBuffer {
    uint32_t sh_name = 0;
    uint32_t sh_type = 0;
    uint64_t sh_flags = 0;
    uint64_t sh_addr = 0;
    uint64_t sh_offset = 0;
    uint64_t sh_size = 0;
    uint32_t sh_link = 0;
    uint32_t sh_info = 0;
    uint64_t sh_addralign = 0;
    uint64_t sh_entsize = 0;
};

struct ElfProgramHeader {
    uint32_t p_type = 0;
    uint32_t p_flags = 0;
    uint64_t p_offset = 0;
    uint64_t p_vaddr = 0;
    uint64_t p_paddr = 0;
    uint64_t p_filesz = 0;
    uint64_t p_memsz = 0;
    uint64_t p_align = 0;
};

// The debug sections of the second pass that are held until the end.
enum KeptSection {
    kLine,
    kDbgSyms,
    kDbgStrs,
    kDbgLine,
    kDebugInfo,
    kDebugAbbrev,
    kDebugLoc,
    kDebugStr,
    kDebugLine,
    kDebugLineExt,
    kDebugRanges,
    kKeptCount
};

// A root that holds nothing but remembers a COFF store being asked for.
class ElfEmptyDebugInfo : public ElfDebugInfoSink {
public:
    void attachImage(bool, uint32_t) override {}
    bool hasFunctionInfo() const override { return false; }
    void addFunction(const SharedText&, uint64_t, uint64_t) override {}
    void addSection(const SharedText&, uint64_t, uint64_t) override {}
    void adjustQuibFunctions() override {}
    bool hasLineInfo() const override { return false; }
    uint32_t lineAddressShift() const override { return 0; }
    void setLineAddressShift(uint32_t) override {}
    void clearLineInfo() override {}
    void registerLineFile(std::string_view, uint64_t) override {}
    void loadDwarfLines(const uint8_t*, uint32_t, const ElfDwarfSections&) override {}
    void loadCoffLines(const uint8_t*, uint32_t, bool) override {}
    void loadCoffBigEndianLines(const uint8_t*, uint32_t, const uint8_t*, uint32_t) override {}
    void sortLineRows() override {}
    size_t lineRowCount() const override { return 0; }
    ElfLineRow lineRow(size_t) const override { return {}; }
    bool hasCallFrameInfo() const override { return false; }
    void loadCallFrameInfo(const uint8_t*, uint32_t, bool, uint32_t) override {}
    bool hasDwarfInfo() const override { return false; }
    void loadDwarfInfo(const ElfDwarfSections&, bool) override {}
    bool hasCoffSymbols() const override { return coff_; }
    void markCoffPresent() override { coff_ = true; }
    bool coffPresent() const override { return coff_; }
    void loadCoffSymbols(const uint8_t*, uint32_t, const uint8_t*, uint32_t, bool, bool) override {}

private:
    bool coff_ = false;
};

// One call of load: the file, its headers and the per-load state.
class ElfLoad {
public:
    ElfLoad(const ObjectLoaderFormatSpecificLoaderELFType& params, FileInterface& file, ObjectLoaderRawInterface& raw,
            bool verbose)
        : p_(params), file_(file), raw_(raw), verbose_(verbose)
    {}
    ElfLoad(const ElfLoad&) = delete;
    ElfLoad& operator=(const ElfLoad&) = delete;

    void run(ElfDebugInfoSink* givenRoot, ElfDebugInfoFactory* factory);

private:
    void identify();
    void readHeader();
    void loadSegments();
    void readSectionHeaderTable();
    ElfSectionBuffer sectionHeader(uint32_t index) const;
    Bytes sectionBytes(const ElfSectionBuffer& s, uint32_t index);
    ElfProgramHeader programHeader(uint32_t index) const;
    void readExact(uint8_t* buffer, uint64_t count);
    void checkRegion(const std::string& what, uint64_t offset, uint64_t size) const;
    void chargeRead(const std::string& what, uint64_t size);
    void seekTo(uint64_t offset);
    // Takes cost from the load's budget; past it the load ends with an error
    // that what() names.
    template <class What>
    void charge(uint64_t cost, What what)
    {
        if (!budget_.take(cost))
            throw ObjectLoaderError(format("%s takes the load beyond its budget of 0x%lX bytes (%s)", what().c_str(),
                                           ul(budget_.limit()), LoadBudget::kRule));
    }
    void deliverFileBytes(const char* name, uint64_t address, uint64_t offset, uint64_t size, uint32_t flags,
                          uint32_t type);
    void deliverZeros(const char* name, uint64_t address, uint64_t size, uint32_t flags, uint32_t type);
    // How a large region of name (flags) is handed on in pieces of about
    // most bytes that the client makes the packets of the whole of: each
    // piece bytes long but the last, each at addressStep addresses after the
    // one before. An ObjectLoader that hands on a packet per MAU steps
    // mauAddressIncrement addresses for each mauBytes bytes and drops a last
    // part shorter than mauBytes, so its pieces are whole MAUs, at the
    // address their first MAU has in the whole: pieces at byte addresses put
    // the data of a word-addressed space at the wrong place, and pieces of a
    // part of a MAU lost a few bytes at each.
    struct Pieces {
        uint64_t bytes;
        uint64_t addressStep;
    };
    Pieces piecesOf(const char* name, uint32_t flags, uint64_t most) const;
    // The address space that the client puts data of name (flags) into, when
    // the client is the ObjectLoader this format loader belongs to; null when
    // it drops such data, or when the client is another.
    const ObjectLoaderMemorySpace* spaceOf(const char* name, uint32_t flags) const;
    // Takes a zero region of size bytes of name from the zeros the file may
    // have delivered; past them the load ends with an error that what()
    // names, before any of the region's zeros.
    template <class What>
    void chargeZeros(const char* name, uint32_t flags, uint64_t size, What what);
    std::string_view sectionName(uint32_t index) const;
    std::string_view symbolSectionName(uint16_t shndx);
    SharedText functionName(uint32_t kind, uint32_t nameOffset, std::string_view name, uint64_t symbol, uint32_t table);
    void chargeSectionName(uint32_t index);
    void firstPass();
    void secondPass();
    void symbolTable(const ElfSectionBuffer& s, uint32_t index);
    void afterPasses();
    void printSectionPrefix(const char* what, uint32_t index);
    pyx::BoundedReader reader(const Bytes& bytes) const
    {
        return pyx::BoundedReader(bytes.data(), bytes.data() + bytes.size(), bigEndian_);
    }
    // An address-sized field: 8 bytes in a 64-bit file, else 4.
    uint64_t word(pyx::BoundedReader& r) const { return is64_ ? r.u64() : r.u32(); }
    void trace(const char* line) const
    {
        if (verbose_)
            std::puts(line);
    }
    bool kept(KeptSection k) const { return keptValid_[k]; }
    const uint8_t* keptData(KeptSection k) const { return keptValid_[k] ? keptBytes_[k].data() : nullptr; }
    uint32_t keptSize(KeptSection k) const { return keptValid_[k] ? static_cast<uint32_t>(keptBytes_[k].size()) : 0; }
    ElfDwarfSections dwarfSections();

    const ObjectLoaderFormatSpecificLoaderELFType& p_;
    FileInterface& file_;
    ObjectLoaderRawInterface& raw_;
    const bool verbose_;

    uint64_t fileSize_ = 0;
    bool is64_ = false;
    bool bigEndian_ = false;
    uint32_t addressSize_ = 4;
    bool useProgramHeaders_ = false;
    bool hasLineSection_ = false;
    uint32_t extendedAddressShift_ = 0;
    uint64_t bytesRead_ = 0; // segment and section bytes read so far
    static constexpr uint64_t kReadSlack = uint64_t(64) << 20;

    uint16_t e_type = 0, e_machine = 0;
    uint32_t e_version = 0, e_flags = 0;
    uint64_t e_entry = 0, e_phoff = 0, e_shoff = 0;
    uint16_t e_ehsize = 0, e_phentsize = 0, e_phnum = 0, e_shentsize = 0, e_shnum = 0, e_shstrndx = 0;

    Bytes sectionHeaders_; // the whole section header table
    Bytes programHeaders_; // the whole program header table
    ElfStrings nameTable_;
    std::vector<std::string_view> sectionNames_; // views into nameTable_
    std::vector<std::string> reservedNames_ = std::vector<std::string>(256); // "<SHN_LORESERVE+0x..>", made when named
    // The names that the function list keeps, one shared copy for each
    // string-table offset (and prefix) of the symbol table read.
    std::unordered_map<uint64_t, SharedText> functionNames_;
    ElfDebugInfoSink* root_ = nullptr;
    Bytes keptBytes_[kKeptCount];
    bool keptValid_[kKeptCount] = {};
    std::vector<uint8_t> piece_; // the buffer of pieces of large file regions
    LoadBudget budget_;
    uint64_t zeros_ = 0; // the zeros of regions not bounded by their space
    std::vector<std::pair<const ObjectLoaderMemorySpace*, uint64_t>> zerosInSpace_; // by bounded space
};

const ObjectLoaderMemorySpace* ElfLoad::spaceOf(const char* name, uint32_t flags) const
{
    ObjectLoader* loader = p_.getObjectLoader();
    const bool client = loader && static_cast<ObjectLoaderRawInterface*>(loader) == &raw_;
    return client ? loader->findMemorySpaceForSection(name, flags) : nullptr;
}

template <class What>
void ElfLoad::chargeZeros(const char* name, uint32_t flags, uint64_t size, What what)
{
    const ObjectLoaderMemorySpace* space = spaceOf(name, flags);
    if (!space || space->addressBits >= 64) {
        if (size > kZeroCap - zeros_)
            throw ObjectLoaderError(
                format("%s takes the zero regions of the file beyond 0x%lX bytes", what().c_str(), ul(kZeroCap)));
        zeros_ += size;
        return;
    }
    // Bytes the space holds: a packet of mauBytes at each step of
    // mauAddressIncrement addresses (more than one byte per address in a
    // word-addressed space).
    const uint64_t perAddress =
        std::max<uint64_t>(1, space->mauBytes / std::max<uint32_t>(1, space->mauAddressIncrement));
    const uint64_t addresses = uint64_t{1} << space->addressBits;
    const uint64_t holds = addresses > ~uint64_t{0} / perAddress ? ~uint64_t{0} : addresses * perAddress;
    auto used =
        std::find_if(zerosInSpace_.begin(), zerosInSpace_.end(), [&](const auto& u) { return u.first == space; });
    if (used == zerosInSpace_.end())
        used = zerosInSpace_.insert(zerosInSpace_.end(), {space, 0});
    if (size > holds - used->second)
        throw ObjectLoaderError(
            format("%s takes the zero regions of address space '%s' beyond the 0x%lX bytes it holds", what().c_str(),
                   space->name ? space->name : "(null)", ul(holds)));
    used->second += size;
}

void ElfLoad::seekTo(uint64_t offset)
{
    if (fileSeek(file_, static_cast<int64_t>(offset), SEEK_SET) != 0)
        ObjectLoader::throwOpenError("fseek");
}

// Reads count bytes; at the end of the file the rest is zero and a warning
// says how much was read.
void ElfLoad::readExact(uint8_t* buffer, uint64_t count) { fileReadExact(buffer, count, file_); }

// A region of data that the file names. One no larger than the file may run
// past its end, or lie beyond it (a cut file: what is missing reads as zeros,
// with the warning of readExact). One larger than the whole file cannot be
// a cut file: allocating whatever the header claims would end with the
// allocation failure (passed on unwrapped) only after taking the host's
// memory; it is refused before memory is taken.
void ElfLoad::checkRegion(const std::string& what, uint64_t offset, uint64_t size) const
{
    if (size == 0)
        return;
    if (size > fileSize_)
        throw ObjectLoaderError(format("%s at offset 0x%08lX (size 0x%08lX) lies outside the file (size 0x%08lX)",
                                       what.c_str(), ul(offset), ul(size), ul(fileSize_)));
}

// Segments and sections may overlap in the file, and each is read on its
// own: without a total, a small file of many headers that all name the whole
// file is read (and handed on) once per header. The bytes read for all of a
// file's segments and sections together are at most four times its size and
// 64 MiB, which no file of disjoint or modestly overlapping parts reaches.
void ElfLoad::chargeRead(const std::string& what, uint64_t size)
{
    const uint64_t cap = 4 * fileSize_ + kReadSlack;
    if (size > cap - bytesRead_)
        throw ObjectLoaderError(format("%s (size 0x%08lX) takes the data read from the file beyond 0x%lX bytes (four "
                                       "times the file's size and 64 MiB): its segments or sections overlap too much",
                                       what.c_str(), ul(size), ul(cap)));
    bytesRead_ += size;
}

void ElfLoad::identify()
{
    if (fileSeek(file_, 0, SEEK_END) != 0)
        ObjectLoader::throwOpenError("fseek");
    const int64_t size = fileTell(file_);
    fileRewind(file_);
    fileSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    budget_.reset(fileSize_);
    if (fileSize_ < 16)
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (size too small)");
}

void ElfLoad::readHeader()
{
    uint8_t ident[16];
    readExact(ident, 16);
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (no elf header found)");
    if (ident[4] == 1) {
        is64_ = false;
        addressSize_ = 4;
    } else if (ident[4] == 2) {
        is64_ = true;
        addressSize_ = 8;
    } else {
        throw ObjectLoaderError("ELF file class must be ELFCLASS32 or ELFCLASS64");
    }
    if (ident[5] == 1)
        bigEndian_ = false;
    else if (ident[5] == 2)
        bigEndian_ = true;
    else
        throw ObjectLoaderError("ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB");
    if (ident[6] != 1)
        throw ObjectLoaderError("ELF file version must be EV_CURRENT");

    const uint64_t rest = is64_ ? 64 - 16 : 52 - 16;
    // A header cut by the end of the file: rather than read zeros for the
    // missing fields (with the cut-read warning) and fail later on what
    // they make up, the cut is named.
    checkRegion("ELF header", 0, rest + 16);
    uint8_t buf[48];
    readExact(buf, rest);
    pyx::BoundedReader c(buf, buf + rest, bigEndian_);
    e_type = c.u16();
    e_machine = c.u16();
    e_version = c.u32();
    e_entry = word(c);
    e_phoff = word(c);
    e_shoff = word(c);
    e_flags = c.u32();
    e_ehsize = c.u16();
    e_phentsize = c.u16();
    e_phnum = c.u16();
    e_shentsize = c.u16();
    e_shnum = c.u16();
    e_shstrndx = c.u16();
}

void ElfLoad::readSectionHeaderTable()
{
    const uint64_t record = is64_ ? 64 : 40;
    const uint64_t extent = uint64_t(e_shnum - 1) * e_shentsize + record;
    // Each header read where it stands, with the cut-read warning and
    // zeros past the end, headers made of zeros would describe
    // sections the file does not have, and a forged count would repeat the
    // warning for every one of up to 65535 headers. A table that the file
    // does not hold whole is refused.
    if (e_shoff > fileSize_ || extent > fileSize_ - e_shoff)
        throw ObjectLoaderError(format("section header table at offset 0x%08lX (%u entries of 0x%X bytes) lies "
                                       "outside the file (size 0x%08lX)",
                                       ul(e_shoff), e_shnum, e_shentsize, ul(fileSize_)));
    sectionHeaders_.resize(extent);
    seekTo(e_shoff);
    readExact(sectionHeaders_.data(), extent);
}

ElfSectionBuffer ElfLoad::sectionHeader(uint32_t index) const
{
    if (index >= e_shnum)
        throw ObjectLoaderError("invalid section header table index");
    // The table was read whole for e_shnum entries, so every entry fits.
    const uint64_t at = uint64_t(index) * e_shentsize;
    pyx::BoundedReader c = reader(sectionHeaders_);
    c.seek(at);
    ElfSectionBuffer s;
    s.sh_name = c.u32();
    s.sh_type = c.u32();
    s.sh_flags = word(c);
    s.sh_addr = word(c);
    s.sh_offset = word(c);
    s.sh_size = word(c);
    s.sh_link = c.u32();
    s.sh_info = c.u32();
    s.sh_addralign = word(c);
    s.sh_entsize = word(c);
    if (s.sh_size > 0xFFFFFFFFull)
        pyx::loaderWarnAt(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out, e_shoff + at,
                          "warning: large section (size=0x%lX >= 4GB)\n", ul(s.sh_size));
    return s;
}

// The bytes of a section; NOBITS sections read as zeros.
Bytes ElfLoad::sectionBytes(const ElfSectionBuffer& s, uint32_t index)
{
    const std::string what = format("data of section %u (%s)", index, shown(sectionName(index)).c_str());
    if (s.sh_type == SHT_NOBITS) {
        checkRegion(what, 0, s.sh_size);
        chargeRead(what, s.sh_size);
        return Bytes(s.sh_size, 0);
    }
    checkRegion(what, s.sh_offset, s.sh_size);
    chargeRead(what, s.sh_size);
    Bytes bytes(s.sh_size);
    if (!bytes.empty()) {
        seekTo(s.sh_offset);
        readExact(bytes.data(), bytes.size());
    }
    return bytes;
}

ElfProgramHeader ElfLoad::programHeader(uint32_t index) const
{
    // The table was read whole for every entry loadSegments walks.
    pyx::BoundedReader c = reader(programHeaders_);
    c.seek(uint64_t(index) * e_phentsize);
    ElfProgramHeader h;
    h.p_type = c.u32();
    if (is64_)
        h.p_flags = c.u32();
    h.p_offset = word(c);
    h.p_vaddr = word(c);
    h.p_paddr = word(c);
    h.p_filesz = word(c);
    h.p_memsz = word(c);
    if (!is64_)
        h.p_flags = c.u32();
    h.p_align = word(c);
    return h;
}

ElfLoad::Pieces ElfLoad::piecesOf(const char* name, uint32_t flags, uint64_t most) const
{
    const ObjectLoaderMemorySpace* space = spaceOf(name, flags);
    if (!space || p_.getObjectLoader()->getPutPacketChunks())
        return Pieces{most, most};
    const uint64_t mau = space->mauBytes;
    const uint64_t bytes = most < mau ? mau : most / mau * mau;
    return Pieces{bytes, bytes / mau * space->mauAddressIncrement};
}

void ElfLoad::deliverZeros(const char* name, uint64_t address, uint64_t size, uint32_t flags, uint32_t type)
{
    const Pieces pieces = piecesOf(name, flags, kZeroChunk);
    // A packet larger than the shared zeros (a space of huge MAUs) gets
    // zeros of its own.
    std::vector<uint8_t> own(pieces.bytes > kZeroChunk ? pieces.bytes : 0, 0);
    const uint8_t* zeros = own.empty() ? kZeros : own.data();
    for (uint64_t done = 0; done < size; address += pieces.addressStep) {
        const uint64_t n = size - done < pieces.bytes ? size - done : pieces.bytes;
        raw_.putRawData(name, address, n, zeros, flags, type);
        done += n;
    }
}

// Hands on size bytes of the file at offset, to address: whole when they are
// few or run past the end of the file (a cut file gives its one warning
// before any of them), else in pieces of one reused buffer. The file itself
// is never mapped, so a file that shrinks while it is read gives a short
// read (zeros and a warning), never a SIGBUS.
void ElfLoad::deliverFileBytes(const char* name, uint64_t address, uint64_t offset, uint64_t size, uint32_t flags,
                               uint32_t type)
{
    seekTo(offset);
    if (size <= kFilePiece || offset > fileSize_ || size > fileSize_ - offset) {
        const std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
        readExact(data.get(), size);
        raw_.putRawData(name, address, size, data.get(), flags, type);
        return;
    }
    const Pieces pieces = piecesOf(name, flags, kFilePiece);
    if (piece_.size() < pieces.bytes)
        piece_.resize(pieces.bytes);
    bool cut = false;
    for (uint64_t done = 0; done < size; address += pieces.addressStep) {
        const uint64_t n = size - done < pieces.bytes ? size - done : pieces.bytes;
        // A file that shrinks while it is read ends the data with zeros and
        // one warning, as a whole read would.
        const size_t got = cut ? 0 : fileReadLarge(piece_.data(), n, file_);
        if (got < n) {
            if (!cut && !fileEof(file_))
                ObjectLoader::throwOpenError("fread error");
            std::memset(piece_.data() + got, 0, n - got);
            if (!cut)
                fileWarnShortRead(file_, static_cast<int64_t>(offset), size, done + got);
            cut = true;
        }
        raw_.putRawData(name, address, n, piece_.data(), flags, type);
        done += n;
    }
}

void ElfLoad::loadSegments()
{
    trace("ELF loader: loading segments from program header table ...");
    uint32_t count = e_phnum;
    if (e_phnum == 0xFFFF) {
        count = sectionHeader(0).sh_info;
        if (verbose_)
            std::printf("ELF loader: using %d program headers because e_phnum is 0xFFFF\n", static_cast<int>(count));
    }
    const uint64_t record = is64_ ? 56 : 32;
    if (count > 0) {
        const uint64_t extent = uint64_t(count - 1) * e_phentsize + record;
        // As for the section header table.
        if (e_phoff > fileSize_ || extent > fileSize_ - e_phoff)
            throw ObjectLoaderError(format("program header table at offset 0x%08lX (%u entries of 0x%X bytes) lies "
                                           "outside the file (size 0x%08lX)",
                                           ul(e_phoff), count, e_phentsize, ul(fileSize_)));
        programHeaders_.resize(extent);
        seekTo(e_phoff);
        readExact(programHeaders_.data(), extent);
    }

    bool useVirtual = (p_.useVirtualAddresses & 1) != 0;
    if (p_.useVirtualAddresses == 2 || p_.useVirtualAddresses == 3) {
        uint64_t allVirtual = 0, allPhysical = 0;
        for (uint32_t i = 0; i < count; ++i) {
            ElfProgramHeader h = programHeader(i);
            if (h.p_type == PT_LOAD) {
                allVirtual |= h.p_vaddr;
                allPhysical |= h.p_paddr;
            }
        }
        if (!useVirtual && allPhysical == 0) {
            useVirtual = true;
            trace("ELF loader: using virtual addresses of program headers because physical addresses are all zero");
        } else if (useVirtual && allVirtual == 0) {
            useVirtual = false;
            trace("ELF loader: using physical addresses of program headers because virtual addresses are all zero");
        }
    }
    if (verbose_)
        std::printf("ELF loader: finally using %s addresses of program headers\n", useVirtual ? "virtual" : "physical");

    const bool zeros = p_.loadNOBITSRegions == 1 || (p_.loadNOBITSRegions != 0 && e_machine != EM_HALDOR);
    bool nonempty = false;
    for (uint32_t i = 0; i < count; ++i) {
        const ElfProgramHeader h = programHeader(i);
        if (h.p_type != PT_LOAD)
            continue;
        const uint64_t a = useVirtual ? h.p_vaddr : h.p_paddr;
        const uint32_t f = 0x2 | ((h.p_flags & 0x2) ? 0x1 : 0) | ((h.p_flags & 0x1) ? 0x4 : 0);
        if (h.p_memsz != 0)
            nonempty = true;
        if (h.p_filesz > 0) {
            if (verbose_)
                std::printf("ELF loader: loading data of segment %d from file[0x%08lX..0x%08lX] (size 0x%08lX) into "
                            "mem[0x%08lX..0x%08lX] (size 0x%08lX)\n",
                            static_cast<int>(i), ul(h.p_offset), ul(h.p_offset + h.p_filesz - 1), ul(h.p_filesz), ul(a),
                            ul(a + h.p_filesz - 1), ul(h.p_filesz));
            checkRegion(format("data of segment %u", i), h.p_offset, h.p_filesz);
            chargeRead(format("data of segment %u", i), h.p_filesz);
            deliverFileBytes("PT_LOAD", a, h.p_offset, h.p_filesz, f, 1);
        }
        if (h.p_memsz > h.p_filesz) {
            const uint64_t start = a + h.p_filesz;
            const uint64_t size = h.p_memsz - h.p_filesz;
            if (zeros) {
                if (verbose_)
                    std::printf("ELF loader: loading zeroes of segment %d into mem[0x%08lX..0x%08lX] (size 0x%08lX)\n",
                                static_cast<int>(i), ul(start), ul(a + h.p_memsz - 1), ul(size));
                chargeZeros("PT_LOAD", f, size, [&] {
                    return format("zero region of segment %u at 0x%08lX (size 0x%08lX)", i, ul(start), ul(size));
                });
                deliverZeros("PT_LOAD", start, size, f, SHT_NOBITS);
            } else if (verbose_) {
                std::printf("ELF loader: suppressing zeroes of segment %d into mem[0x%08lX..0x%08lX] (size 0x%08lX)\n",
                            static_cast<int>(i), ul(start), ul(a + h.p_memsz - 1), ul(size));
            }
        }
    }
    if (!nonempty) {
        useProgramHeaders_ = false;
        trace("ELF loader: no nonempty program header table entry found: loading data from sections ...");
        trace("ELF loader: loading data from sections ...");
    }
}

std::string_view ElfLoad::sectionName(uint32_t index) const
{
    return index < sectionNames_.size() ? sectionNames_[index] : std::string_view("", 0);
}

// Name of the section a symbol lies in; reserved indexes have names of
// their own. The view ends at a zero byte.
std::string_view ElfLoad::symbolSectionName(uint16_t shndx)
{
    if (shndx < e_shnum)
        return sectionNames_[shndx];
    if (shndx < SHN_LORESERVE)
        throw ObjectLoaderError("invalid section header table index");
    if (shndx == SHN_ABS)
        return std::string_view("", 0);
    if (shndx == SHN_COMMON)
        return "<SHN_COMMON>";
    std::string& name = reservedNames_[shndx - SHN_LORESERVE];
    if (name.empty())
        name = format("<SHN_LORESERVE+0x%02X>", static_cast<unsigned>(shndx - SHN_LORESERVE));
    return name;
}

void ElfLoad::printSectionPrefix(const char* what, uint32_t index)
{
    if (!verbose_)
        return;
    const std::string_view name = sectionName(index);
    const size_t pad = name.size() < 15 ? 15 - name.size() : 0;
    std::printf("ELF loader: %s section %2d (%s):%s", what, static_cast<int>(index), name.data(),
                std::string(pad, ' ').c_str());
}

// Each section's name is a view into the name table. Finding its end and
// handing it on cost its length each time, charged to the load's budget: a
// name runs to its zero byte or to the table's end, and thousands of headers
// may name the start of one table without a zero byte.
void ElfLoad::chargeSectionName(uint32_t index)
{
    charge(sectionNames_[index].size(),
           [&] { return format("the name of section %u (%s)", index, shown(sectionNames_[index]).c_str()); });
}

void ElfLoad::firstPass()
{
    trace("ELF loader: first pass: declaring sections");
    sectionNames_.assign(e_shnum, std::string_view("", 0));
    for (uint32_t i = 0; i < e_shnum; ++i) {
        const ElfSectionBuffer s = sectionHeader(i);
        if (s.sh_name >= nameTable_.size())
            throw ObjectLoaderError("invalid section name string table index");
        sectionNames_[i] = nameTable_.at(s.sh_name);
        chargeSectionName(i);
        if (sectionNames_[i] == ".line")
            hasLineSection_ = true;
        printSectionPrefix("declaring", i);
        if (s.sh_type == SHT_PROGBITS || s.sh_type == SHT_NOBITS || s.sh_type == SHT_MIPS_DWARF) {
            if (verbose_)
                std::printf("PROGBITS, NOBITS or MIPS_DWARF: addr=%08lX, size=%08lX\n", ul(s.sh_addr), ul(s.sh_size));
            chargeSectionName(i);
            raw_.putRawData(sectionNames_[i].data(), 0, 0, nullptr, static_cast<uint32_t>(s.sh_flags), s.sh_type);
        } else {
            trace("ignored");
        }
    }
}

struct KeptName {
    const char* name;
    KeptSection slot;
    int condition; // 0 always, 1 line table, 2 DWARF tree or line table
    bool coff;
    const char* trace;
};
const KeptName kKeptNames[] = {
    {".debug_line", kDebugLine, 1, false, "ELF loader: \tloading DWARF/.debug_line info"},
    {".debug_line_ext", kDebugLineExt, 1, false, "ELF loader: \tloading DWARF/.debug_line_ext info"},
    {".debug_info", kDebugInfo, 2, false, "ELF loader: \tloading DWARF/.debug_info debug info"},
    {".debug_abbrev", kDebugAbbrev, 2, false, "ELF loader: \tloading DWARF/.debug_abbrev debug info"},
    {".debug_loc", kDebugLoc, 2, false, "ELF loader: \tloading DWARF/.debug_loc debug info"},
    {".debug_str", kDebugStr, 2, false, "ELF loader: \tloading DWARF/.debug_str debug info"},
    {".debug_ranges", kDebugRanges, 2, false, "ELF loader: \tloading DWARF/.debug_ranges debug info"},
    {"dbg_syms", kDbgSyms, 0, true, "ELF loader: \tloading COFF Debug Symbols"},
    {"dbg_strs", kDbgStrs, 0, true, "ELF loader: \tloading COFF Debug Info: Strings"},
    {"dbg_line", kDbgLine, 0, true, "ELF loader: \tloading COFF Debug Line Info"},
    {".line", kLine, 0, false, "ELF loader: \tloading COFF LineInfo"},
};

void ElfLoad::secondPass()
{
    trace("ELF loader: second pass: loading data and symbols and debug info from sections");
    extendedAddressShift_ = 0;
    const bool zeros = p_.loadNOBITSRegions == 1 || (p_.loadNOBITSRegions != 0 && e_machine != EM_HALDOR);
    for (uint32_t i = 0; i < e_shnum; ++i) {
        const ElfSectionBuffer s = sectionHeader(i);
        const std::string_view name = sectionNames_[i];
        printSectionPrefix("considering", i);
        if (s.sh_type == SHT_SYMTAB || s.sh_type == SHT_DYNSYM) {
            if (verbose_)
                std::printf("SYMTAB or DYNSYM: entsize=%08lX, size=%08lX\n", ul(s.sh_entsize), ul(s.sh_size));
            symbolTable(s, i);
            continue;
        }
        if (s.sh_type != SHT_PROGBITS && s.sh_type != SHT_NOBITS && s.sh_type != SHT_MIPS_DWARF) {
            if (verbose_)
                std::printf("ELF loader: section type %s ignored\n", elfSectionTypeName(s.sh_type));
            continue;
        }
        if (verbose_)
            std::printf("PROGBITS, NOBITS or MIPS_DWARF: addr=%08lX, size=%08lX\n", ul(s.sh_addr), ul(s.sh_size));

        if (name == ".debug_frame") {
            if (root_->hasCallFrameInfo()) {
                trace("ELF loader: \tloading DWARF/.debug_frame call frame info");
                Bytes frame = sectionBytes(s, i);
                root_->loadCallFrameInfo(frame.data(), static_cast<uint32_t>(frame.size()), bigEndian_, addressSize_);
            }
            continue;
        }
        const KeptName* keptName = nullptr;
        for (const KeptName& k : kKeptNames)
            if (name == k.name)
                keptName = &k;
        if (keptName) {
            const bool wanted = keptName->condition == 0 || (keptName->condition == 1 && root_->hasLineInfo()) ||
                (keptName->condition == 2 && (root_->hasDwarfInfo() || root_->hasLineInfo()));
            if (wanted) {
                trace(keptName->trace);
                keptBytes_[keptName->slot] = sectionBytes(s, i);
                keptValid_[keptName->slot] = true;
                if (keptName->coff)
                    root_->markCoffPresent();
            }
            continue;
        }
        const uint32_t flags = static_cast<uint32_t>(s.sh_flags);
        if (useProgramHeaders_) {
            trace("ELF loader: \tnot loaded because using program header table to load all data");
        } else if (s.sh_type != SHT_PROGBITS && !zeros) {
            if (verbose_)
                std::printf("ELF loader: \tsuppressing zero data for address 0x%08lX (size=0x%08lX, flags=0x%08lX, "
                            "type=0x%08X)\n",
                            ul(s.sh_addr), ul(s.sh_size), ul(s.sh_flags), s.sh_type);
        } else {
            if (verbose_)
                std::printf("ELF loader: \tloading raw data to address 0x%08lX (size=0x%08lX, flags=0x%08lX, "
                            "type=0x%08X)\n",
                            ul(s.sh_addr), ul(s.sh_size), ul(s.sh_flags), s.sh_type);
            chargeSectionName(i);
            if (s.sh_type == SHT_NOBITS) {
                chargeZeros(name.data(), flags, s.sh_size, [&] {
                    return format("zero region of section %u (%s) at 0x%08lX (size 0x%08lX)", i, shown(name).c_str(),
                                  ul(s.sh_addr), ul(s.sh_size));
                });
                if (s.sh_size == 0)
                    raw_.putRawData(name.data(), s.sh_addr, 0, kZeros, flags, s.sh_type);
                else
                    deliverZeros(name.data(), s.sh_addr, s.sh_size, flags, s.sh_type);
            } else {
                const std::string what = format("data of section %u (%s)", i, shown(name).c_str());
                checkRegion(what, s.sh_offset, s.sh_size);
                chargeRead(what, s.sh_size);
                deliverFileBytes(name.data(), s.sh_addr, s.sh_offset, s.sh_size, flags, s.sh_type);
            }
        }
    }
    trace("ELF loader: second pass: done");
}

// What a kept function or section record costs beside its name.
constexpr uint64_t kRecordCost = 64;

// The name a function or section record keeps: one copy per string-table
// offset and prefix, shared by every record that names it. Without it,
// each of 2,000 function symbols naming one 1 MiB name kept a copy of it.
SharedText ElfLoad::functionName(uint32_t kind, uint32_t nameOffset, std::string_view name, uint64_t symbol,
                                 uint32_t table)
{
    const uint64_t key = uint64_t{kind} << 32 | nameOffset;
    if (auto it = functionNames_.find(key); it != functionNames_.end())
        return it->second;
    const std::string& prefix = kind == 1 ? p_.localFunctionPrefix : kind == 2 ? p_.weakFunctionPrefix : std::string();
    charge(prefix.size() + name.size(), [&] {
        return format("the name of symbol %lu of section %u (%s)", ul(symbol), table,
                      shown(sectionName(table)).c_str());
    });
    SharedText text = prefix.empty() ? SharedText(name) : SharedText(prefix + std::string(name));
    functionNames_.emplace(key, text);
    return text;
}

void ElfLoad::symbolTable(const ElfSectionBuffer& s, uint32_t index)
{
    if (s.sh_entsize < 16)
        throw ObjectLoaderError("symbol table entries too small");
    const Bytes table = sectionBytes(s, index);
    ElfStrings strings;
    strings.assign(sectionBytes(sectionHeader(s.sh_link), s.sh_link));
    functionNames_.clear();
    const uint64_t record = is64_ ? 24 : 16;
    // An entry is read only where both its stated size and its fields fit.
    const uint64_t span = s.sh_entsize > record ? s.sh_entsize : record;
    pyx::BoundedReader rows = reader(table);
    for (uint64_t n = 0; rows.has(span); ++n) {
        pyx::BoundedReader c = rows; // at the entry
        rows.skip(s.sh_entsize);
        const uint32_t st_name = c.u32();
        uint8_t st_info;
        uint16_t st_shndx;
        uint64_t st_value, st_size;
        if (is64_) {
            st_info = c.u8();
            c.u8(); // st_other
            st_shndx = c.u16();
            st_value = c.u64();
            st_size = c.u64();
        } else {
            st_value = c.u32();
            st_size = c.u32();
            st_info = c.u8();
            c.u8(); // st_other
            st_shndx = c.u16();
        }
        const uint32_t binding = st_info >> 4;
        const uint32_t type = st_info & 0xF;
        if (st_name >= strings.size())
            throw ObjectLoaderError("invalid symbol name string table index");
        if (st_name == 0 && type != 3)
            continue;
        // Both names are views that end at a zero byte. Finding the end of
        // the symbol's name and handing both on cost their lengths: a name
        // runs to its zero byte or to the table's end, and every symbol may
        // name the same long tail.
        const std::string_view section = symbolSectionName(st_shndx);
        const std::string_view name = strings.at(st_name);
        const auto what = [&] {
            return format("the names of symbol %lu of section %u (%s)", ul(n), index,
                          shown(sectionName(index)).c_str());
        };
        charge(name.size() + section.size(), what);
        raw_.putSymbol(name.data(), st_value, st_size, section.data(), binding, type);

        if (type == 2) {
            // 0 global (no prefix), 1 local, 2 weak
            const uint32_t kind = binding == 1                         ? 0
                : binding == 0 && p_.loadLocalFunctionsForFunctionInfo ? 1
                : binding == 2 && p_.loadWeakFunctionsForFunctionInfo  ? 2
                                                                       : 3;
            if (kind != 3 && root_->hasFunctionInfo()) {
                charge(kRecordCost, what);
                root_->addFunction(functionName(kind, st_name, name, n, index), st_value, st_value + st_size);
            }
        } else if (type == 3) {
            if (root_->hasFunctionInfo()) {
                charge(kRecordCost, what);
                root_->addSection(functionName(3, st_name, name, n, index), st_value, st_value + st_size);
            }
        } else if (type == 4 && hasLineSection_) {
            if (verbose_)
                std::printf("ELF loader: pushing FILE symbol for COFF .line section into DebugLineInfo (name=%s, "
                            "index=%d);\n",
                            name.data(), static_cast<int>(n));
            if (root_->hasLineInfo()) {
                charge(name.size() + kRecordCost, what);
                root_->registerLineFile(name, n);
            }
        }
        if (name == "debug_line_ext_shift_value__")
            extendedAddressShift_ = static_cast<uint32_t>(st_value);
    }
}

ElfDwarfSections ElfLoad::dwarfSections()
{
    ElfDwarfSections d;
    d.info = keptData(kDebugInfo);
    d.infoSize = keptSize(kDebugInfo);
    d.abbrev = keptData(kDebugAbbrev);
    d.abbrevSize = keptSize(kDebugAbbrev);
    d.loc = keptData(kDebugLoc);
    d.locSize = keptSize(kDebugLoc);
    d.str = keptData(kDebugStr);
    d.strSize = keptSize(kDebugStr);
    d.ranges = keptData(kDebugRanges);
    d.rangesSize = keptSize(kDebugRanges);
    d.bigEndian = bigEndian_;
    d.addressSize = addressSize_;
    d.fileName = file_.getFileName();
    d.budget = &budget_;
    return d;
}

void ElfLoad::afterPasses()
{
    if (root_->hasCoffSymbols() && kept(kDbgSyms) && kept(kDbgStrs))
        root_->loadCoffSymbols(keptData(kDbgSyms), keptSize(kDbgSyms), keptData(kDbgStrs), keptSize(kDbgStrs),
                               bigEndian_, verbose_);

    if (root_->hasLineInfo()) {
        const ElfDwarfSections dwarf = dwarfSections();
        if (verbose_)
            std::printf("ELF loader: debug_line_ext_shift_value__=%d tryToLoadExtLineInfo=%d\n",
                        static_cast<int>(extendedAddressShift_), static_cast<int>(p_.tryToLoadExtLineInfo));
        if (p_.tryToLoadExtLineInfo == extendedAddressShift_ && kept(kDebugLineExt)) {
            if (extendedAddressShift_ != root_->lineAddressShift()) {
                trace("ELF loader: clearing LineInfo because extendedAddressShift is different");
                root_->clearLineInfo();
            }
            if (verbose_)
                std::printf("ELF loader: pushing DWARF extended LineInfo into DebugInfoDB (extendedAddressShift=%d)\n",
                            static_cast<int>(extendedAddressShift_));
            root_->loadDwarfLines(keptData(kDebugLineExt), keptSize(kDebugLineExt), dwarf);
            root_->setLineAddressShift(extendedAddressShift_);
        } else if (kept(kDbgLine)) {
            // Its entries index into dbg_syms; without that section there is
            // nothing they could be read against.
            if (kept(kDbgSyms)) {
                trace("ELF loader: pushing COFF line info into DebugInfoDB");
                root_->loadCoffBigEndianLines(keptData(kDbgLine), keptSize(kDbgLine), keptData(kDbgSyms),
                                              keptSize(kDbgSyms));
            }
        } else if (kept(kDebugLine)) {
            if (root_->lineAddressShift() != 0) {
                trace("ELF loader: clearing LineInfo because extendedAddressShift is different");
                root_->clearLineInfo();
            }
            trace("ELF loader: pushing DWARF LineInfo into DebugInfoDB");
            root_->loadDwarfLines(keptData(kDebugLine), keptSize(kDebugLine), dwarf);
        }
        if (kept(kLine)) {
            if (root_->lineAddressShift() != 0) {
                trace("ELF loader: clearing LineInfo because extendedAddressShift is different");
                root_->clearLineInfo();
            }
            trace("ELF loader: pushing COFF LineInfo into DebugInfoDB");
            root_->loadCoffLines(keptData(kLine), keptSize(kLine), bigEndian_);
        }
        if (p_.putLineInfoIntoSimulator) {
            trace("ELF loader: pushing LineInfo into simulator");
            root_->sortLineRows();
            const uint32_t shift = root_->lineAddressShift() % 64;
            const size_t rows = root_->lineRowCount();
            for (size_t r = 0; r < rows; ++r) {
                // Each reference hands on its file's name without a copy: the
                // name was made and charged once, with its file, and the
                // rows when they were read. (Charged by its length for each
                // row, a valid program in a directory of a long path failed
                // to load.)
                const ElfLineRow row = root_->lineRow(r);
                // End-of-sequence rows go too: clients take the address
                // after a sequence as its end.
                raw_.putSourceReference(row.address >> shift, nullptr, row.fileName, row.line);
            }
        }
    }

    if (kept(kDebugInfo) && kept(kDebugAbbrev) && root_->hasDwarfInfo() && p_.loadDWARFDebugInfo &&
        (!root_->hasCoffSymbols() || !root_->coffPresent())) {
        trace("ELF loader: pushing DWARF debug info into DebugInfoDB");
        root_->loadDwarfInfo(dwarfSections(), verbose_);
    }
    if (e_machine == EM_HALDOR && root_->hasFunctionInfo()) {
        trace("ELF loader: machine type is Haldor: adjusting quib functions");
        root_->adjustQuibFunctions();
    }
}

void ElfLoad::run(ElfDebugInfoSink* givenRoot, ElfDebugInfoFactory* factory)
{
    identify();
    readHeader();

    const char* classText = is64_ ? "64" : "32";
    const char* endianText = bigEndian_ ? "big" : "little";
    raw_.putSpecificObjectInfo("ELF:class", nullptr, classText, 0, nullptr);
    raw_.putSpecificObjectInfo("ELF:endianness", nullptr, endianText, 0, nullptr);
    raw_.putSpecificObjectInfo("ELF:type", nullptr, format("0x%08lX", ul(e_type)).c_str(), 0, nullptr);
    raw_.putSpecificObjectInfo("ELF:machine", nullptr, format("0x%08lX", ul(e_machine)).c_str(), 0, nullptr);
    raw_.putSpecificObjectInfo("ELF:flags", nullptr, format("0x%08lX", ul(e_flags)).c_str(), 0, nullptr);
    if (verbose_) {
        std::printf("ELF loader: %d bit, %s-endian\n", is64_ ? 64 : 32, endianText);
        std::printf("ELF loader: entry point: %08lX\n", ul(e_entry));
    }

    useProgramHeaders_ = e_phoff != 0 && e_phnum != 0 && !p_.ignoreProgramHeader;
    if (e_version != 1)
        throw ObjectLoaderError("ELF file version must be EV_CURRENT");
    if (e_shentsize < 40)
        throw ObjectLoaderError("section header entry size too small");
    if (e_shoff == 0 || e_shnum == 0)
        throw ObjectLoaderError(
            "empty or no section header table found (it is optional in the file format, but required by this loader)");
    if (e_shstrndx == 0)
        throw ObjectLoaderError("no section name string table found");
    if (useProgramHeaders_ && e_phentsize < 32)
        throw ObjectLoaderError("program header entry size too small");
    readSectionHeaderTable();

    if (e_entry != 0 || (e_machine == EM_HALDOR && (e_flags & 0x2)))
        raw_.putProgramExecutionStartAddress(e_entry);

    if (useProgramHeaders_)
        loadSegments();
    else
        trace("ELF loader: loading data from sections ...");

    trace("ELF loader: loading section name string table");
    if (e_shstrndx >= e_shnum)
        throw ObjectLoaderError("invalid section header table index");
    nameTable_.assign(sectionBytes(sectionHeader(e_shstrndx), e_shstrndx));

    std::unique_ptr<ElfDebugInfoSink> own;
    root_ = givenRoot;
    if (!root_) {
        trace("creating dummy debug info");
        if (factory)
            own = factory->createLoadRoot(p_.putLineInfoIntoSimulator);
        if (!own)
            own = std::make_unique<ElfEmptyDebugInfo>();
        else if (p_.putLineInfoIntoSimulator && own->hasLineInfo())
            trace("creating temp Coff Symbols -- success");
        root_ = own.get();
    }
    root_->attachImage(bigEndian_, e_machine);

    firstPass();
    secondPass();
    afterPasses();
    trace("ELF loader: done");
}

long parseNumber(const std::string& value) { return std::strtol(value.c_str(), nullptr, 0); }

} // namespace

const char* elfSectionTypeName(uint32_t type)
{
    static char unknown[40];
    switch (type) {
    case 0:
        return "SHT_NULL";
    case 1:
        return "SHT_PROGBITS";
    case 2:
        return "SHT_SYMTAB";
    case 3:
        return "SHT_STRTAB";
    case 4:
        return "SHT_RELA";
    case 5:
        return "SHT_HASH";
    case 6:
        return "SHT_DYNAMIC";
    case 7:
        return "SHT_NOTE";
    case 8:
        return "SHT_NOBITS";
    case 9:
        return "SHT_REL";
    case 10:
        return "SHT_SHLIB";
    case 11:
        return "SHT_DYNSYM";
    case 0x70000003:
        return "SHT_HALDOR_ATTR";
    case 0x7000001E:
        return "SHT_MIPS_DWARF";
    default:
        std::snprintf(unknown, sizeof unknown, "(unknown type 0x%08X)", type);
        return unknown;
    }
}

void ObjectLoaderFormatSpecificLoaderELFType::load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose)
{
    static ElfDebugInfoRootFactory databaseRoots;
    ElfLoad(*this, file, raw, verbose).run(debugInfo_, debugInfoFactory_ ? debugInfoFactory_ : &databaseRoots);
}

void ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(const std::string& name, const std::string& value)
{
    const std::string prefix =
        "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"" + name + "\", \"" + value + "\"): ";
    if (name == "ignoreProgramHeader")
        ignoreProgramHeader = parseNumber(value) != 0;
    else if (name == "loadLocalFunctionsForFunctionInfo")
        loadLocalFunctionsForFunctionInfo = parseNumber(value) != 0;
    else if (name == "loadWeakFunctionsForFunctionInfo")
        loadWeakFunctionsForFunctionInfo = parseNumber(value) != 0;
    else if (name == "putLineInfoIntoSimulator")
        putLineInfoIntoSimulator = parseNumber(value) != 0;
    else if (name == "loadDWARFDebugInfo")
        loadDWARFDebugInfo = parseNumber(value) != 0;
    else if (name == "localFunctionPrefix")
        localFunctionPrefix = value;
    else if (name == "weakFunctionPrefix")
        weakFunctionPrefix = value;
    else if (name == "tryToLoadExtLineInfo")
        tryToLoadExtLineInfo = static_cast<uint32_t>(parseNumber(value));
    else if (name == "useVirtualAddresses") {
        useVirtualAddresses = static_cast<uint32_t>(parseNumber(value));
        if (useVirtualAddresses > 3)
            throw ObjectLoaderError(prefix + "value must be 0, 1, 2 or 3");
    } else if (name == "loadNOBITSRegions") {
        loadNOBITSRegions = static_cast<uint32_t>(parseNumber(value));
        if (loadNOBITSRegions > 2)
            throw ObjectLoaderError(prefix + "value must be 0, 1, or 2");
    } else
        throw ObjectLoaderError("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown loader "
                                "parameter '" +
                                name + "'!");
}
