// COFF image loader: file header, optional header and section headers of
// the OAK variant (40-byte section headers from offset 48).
#include "loader/formats/coff/ObjectLoaderFormatSpecificLoaderCOFFType.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/core/FileInterface.h"
#include "loader/core/ObjectLoader.h"
#include "loader/core/ObjectLoaderError.h"
#include "loader/core/ObjectLoaderInterface.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct CoffSectionHeader {
    std::string name;
    uint32_t physicalAddress = 0;
    uint32_t virtualAddress = 0;
    uint32_t size = 0;
    uint32_t rawDataOffset = 0;
    uint32_t relocationOffset = 0;
    uint32_t lineNumberOffset = 0;
    uint16_t relocationCount = 0;
    uint16_t lineNumberCount = 0;
    uint32_t flags = 0;
};

// Field readers over readChecked in the file's byte order. Each field is
// its own read, so that a cut header warns field by field as it always has.
class CoffFieldReader {
public:
    CoffFieldReader(FileInterface& file, bool bigEndian) : file_(file), bigEndian_(bigEndian) {}
    uint16_t u16()
    {
        uint8_t b[2];
        ObjectLoaderFormatSpecificLoaderCOFFType::readChecked(b, 2, file_);
        return pyx::BoundedReader(b, b + 2, bigEndian_).u16();
    }
    uint32_t u32()
    {
        uint8_t b[4];
        ObjectLoaderFormatSpecificLoaderCOFFType::readChecked(b, 4, file_);
        return pyx::BoundedReader(b, b + 4, bigEndian_).u32();
    }

private:
    FileInterface& file_;
    bool bigEndian_;
};

} // namespace

void ObjectLoaderFormatSpecificLoaderCOFFType::readChecked(uint8_t* buffer, uint64_t count, FileInterface& file)
{
    fileReadExact(buffer, count, file);
}

void ObjectLoaderFormatSpecificLoaderCOFFType::load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose)
{
    if (fileSeek(file, 0, SEEK_END) != 0)
        ObjectLoader::throwOpenError("fseek");
    const int64_t end = fileTell(file);
    fileRewind(file);
    const uint64_t fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    if (fileSize < 20)
        throw ObjectLoaderErrorFormatNotRecognized("not an COFF file (size too small)");

    uint8_t magic[2];
    readChecked(magic, 2, file);
    bool bigEndian;
    if (magic[0] == 0x19 && magic[1] == 0x00)
        bigEndian = false;
    else if (magic[0] == 0x00 && magic[1] == 0x19)
        bigEndian = true;
    else
        throw ObjectLoaderErrorFormatNotRecognized("not a COFF file (no coff header found)");
    if (verbose)
        std::printf("target processor is 'ParthusCeva OAK'\n");

    CoffFieldReader r(file, bigEndian);
    const uint16_t sectionCount = r.u16();
    r.u32(); // time stamp
    r.u32(); // symbol table offset
    r.u32(); // number of symbols
    const uint16_t optionalHeaderSize = r.u16();
    r.u16(); // flags
    if (sectionCount == 0)
        throw ObjectLoaderError("empty section header table found");
    if (optionalHeaderSize != 28)
        throw ObjectLoaderError("optional header has invalid size");

    r.u16(); // magic number
    r.u16(); // version stamp
    r.u32(); // text size
    r.u32(); // data size
    r.u32(); // bss size
    const uint32_t entryPoint = r.u32();
    r.u32(); // text start
    r.u32(); // data start
    if (entryPoint != 0)
        raw.putProgramExecutionStartAddress(entryPoint);

    // The headers alone must fit before any is read: read first, each field
    // that came up short would print its own cut-read warning, and a 20-byte
    // file claiming 65535 sections would print some 650,000 lines before its
    // size test fails with the same message. The expected size is summed in
    // 64 bits: a 32-bit sum wraps, so sections of 4 GiB together would pass
    // the test and then be read from a small file.
    uint64_t expected = 48 + uint64_t(40) * sectionCount;
    // Sections with bit 0x1 are loaded but not counted in the expected size,
    // so each may claim the whole file: what all loaded sections read
    // together is at most four times the file's size and 64 MiB, checked
    // before any is read (65,535 such headers read the file 65,535 times).
    uint64_t loaded = 0;
    if (expected > fileSize)
        throw ObjectLoaderError("file size does not match header information");
    std::vector<CoffSectionHeader> sections(sectionCount);
    for (CoffSectionHeader& s : sections) {
        char name[9] = {};
        for (int i = 0; i < 8; ++i) {
            uint8_t ch;
            readChecked(&ch, 1, file);
            name[i] = static_cast<char>(ch);
        }
        s.name = name;
        s.physicalAddress = r.u32();
        s.virtualAddress = r.u32();
        s.size = r.u32();
        s.rawDataOffset = r.u32();
        s.relocationOffset = r.u32();
        s.lineNumberOffset = r.u32();
        s.relocationCount = r.u16();
        s.lineNumberCount = r.u16();
        s.flags = r.u32();
        if ((s.flags & kSizeCheckMask) == 0)
            expected += s.size;
        if ((s.flags & kSkipMask) == 0)
            loaded += s.size;
    }
    if (expected > fileSize)
        throw ObjectLoaderError("file size does not match header information");
    const uint64_t loadCap = 4 * fileSize + (uint64_t(64) << 20);
    if (loaded > loadCap) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "sections to load take 0x%lX bytes, beyond 0x%lX (four times the file's size and 64 MiB): "
                      "their data overlap too much",
                      static_cast<unsigned long>(loaded), static_cast<unsigned long>(loadCap));
        throw ObjectLoaderError(buf);
    }

    int index = 0;
    for (const CoffSectionHeader& s : sections) {
        const int i = index++;
        if (verbose) {
            std::printf("section %d: name=%s flags=%X addr=%x size=%X\n", i, s.name.c_str(), s.flags, s.physicalAddress,
                        s.size);
            if (s.size == 0)
                std::printf("  (not loaded.)\n");
        }
        if (s.size == 0 || (s.flags & kSkipMask))
            continue;
        // Sections with bit 0x1 are not counted in the expected size. Data
        // past the end of the file reads as zeros with the warning; data
        // larger than the whole file cannot be a cut file and would take up
        // to 4 GiB of memory for a tiny file: it is refused.
        if (s.size > fileSize) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "raw data of section %d (%s) at offset 0x%08X (size 0x%08X) lies outside the file (size "
                          "0x%08lX)",
                          i, s.name.c_str(), s.rawDataOffset, s.size, static_cast<unsigned long>(fileSize));
            throw ObjectLoaderError(buf);
        }
        std::vector<uint8_t> data(s.size);
        if (fileSeek(file, s.rawDataOffset, SEEK_SET) != 0)
            ObjectLoader::throwOpenError("fseek");
        readChecked(data.data(), data.size(), file);
        if (verbose) {
            std::printf("  %08X:", s.physicalAddress);
            for (size_t b = 0; b < data.size() && b < 8; ++b)
                std::printf(" %02x", data[b]);
            std::printf("\n");
        }
        raw.putRawData(s.name.c_str(), s.physicalAddress, s.size, data.data(), 7, 1);
    }
}
