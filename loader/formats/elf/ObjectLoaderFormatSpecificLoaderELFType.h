// Format loader for ELF files (32 and 64 bit, either byte order): loadable
// segments or sections, symbols, five facts about the file, and the debug
// sections for the debug-information database.
#pragma once

#include "loader/core/ObjectLoaderFormatSpecificLoader.h"
#include "loader/formats/elf/ElfDebugInfoSink.h"

#include <cstdint>
#include <string>

class ObjectLoaderFormatSpecificLoaderELFType : public ObjectLoaderFormatSpecificLoader {
public:
    // Throws ObjectLoaderErrorFormatNotRecognized for a file that is not ELF;
    // every later problem is an ObjectLoaderError. Sizes and offsets from the
    // file are checked against the file size before anything is read.
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override;
    std::string getName() const override { return "ELF"; }
    // The ten parameters below, by name; numbers in C notation.
    void setLoaderParameter(const std::string& name, const std::string& value) override;

    // The root that loads fill and keep (borrowed; null: each load makes its
    // own through the factory, which is dropped when the load ends).
    void setDebugInfo(ElfDebugInfoSink* root) { debugInfo_ = root; }
    ElfDebugInfoSink* getDebugInfo() const { return debugInfo_; }
    // Makes the per-load root (borrowed; null: roots over the database's own
    // line table and COFF symbol store, ElfDebugInfoRootFactory).
    void setDebugInfoFactory(ElfDebugInfoFactory* factory) { debugInfoFactory_ = factory; }

    bool ignoreProgramHeader = false;
    // 0 p_paddr, 1 p_vaddr, 2 p_paddr unless all are 0, 3 p_vaddr unless all are 0.
    uint32_t useVirtualAddresses = 2;
    bool loadLocalFunctionsForFunctionInfo = false;
    bool loadWeakFunctionsForFunctionInfo = false;
    bool putLineInfoIntoSimulator = false;
    std::string localFunctionPrefix;
    std::string weakFunctionPrefix;
    uint32_t tryToLoadExtLineInfo = 0xFFFFFFFF;
    bool loadDWARFDebugInfo = true;
    // Zero regions: 0 never, 1 always, 2 unless the machine is 40.
    uint32_t loadNOBITSRegions = 1;

private:
    ElfDebugInfoSink* debugInfo_ = nullptr;
    ElfDebugInfoFactory* debugInfoFactory_ = nullptr;
};

// Name of a section type as the traces print it; unknown types are formatted
// into one buffer shared by all calls.
const char* elfSectionTypeName(uint32_t type);
