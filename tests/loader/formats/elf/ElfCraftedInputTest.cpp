// ELF files whose segments or sections all name the whole file: what is read
// for them together is bounded by the file's size, so they end with an error
// after a few reads, and they are kept as seeds of the ELF fuzz target.
#include "loader/core/CraftedInput.h"
#include "loader/core/LoaderTestSupport.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "ElfBuilder.h"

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
