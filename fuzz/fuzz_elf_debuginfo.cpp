// Fuzzes the ELF loader together with the debug-information database it
// fills: a full root, line rows handed on as source references, and the
// function list made from the whole DWARF tree.
#include "fuzz/fuzz_loader_memory_file.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/formats/elf/ElfDebugInfoRootSink.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DebugInfoDB::DebugInfoRoot root;
    root.setDWARFQuiet(true);
    ElfDebugInfoRootSink sink(root);
    ObjectLoader loader(nullptr, nullptr);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    auto* elf = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"));
    elf->setDebugInfo(&sink);
    elf->putLineInfoIntoSimulator = true;
    FuzzMemoryFile file("fuzz.elf", data, size);
    try {
        elf->load(file, loader, false);
    } catch (const ObjectLoaderError&) {
    }
    root.functionNameForAddress(0x1000);
    root.loadFunctionsFromDWARF();
    return 0;
}
