// Reads one image file with the first format loader that recognises it and
// hands its contents to a client: data packets per address space, symbols,
// the start address, source references and format-specific facts.
#pragma once

#include "interfaces/Export.h"
#include "loader/core/FileInterface.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/core/ObjectLoaderError.h"
#include "loader/core/ObjectLoaderFormatSpecificLoader.h"
#include "loader/core/ObjectLoaderInterface.h"
#include "loader/core/ObjectLoaderMemoryConfig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Bits of ObjectLoader's verbose flags (OBJECT_LOADER_VERBOSE).
enum ObjectLoaderVerboseFlags : uint32_t {
    OBJECT_LOADER_VERBOSE_GENERAL = 0x1,
    OBJECT_LOADER_VERBOSE_PUT_SYMBOL = 0x2,
    OBJECT_LOADER_VERBOSE_PUT_SOURCE_REFERENCE = 0x4,
    OBJECT_LOADER_VERBOSE_PUT_START_ADDRESS = 0x8,
    OBJECT_LOADER_VERBOSE_PUT_RAW_DATA = 0x10,
    OBJECT_LOADER_VERBOSE_PUT_PACKET = 0x20,
    OBJECT_LOADER_VERBOSE_HEX_DUMP = 0x40,
    OBJECT_LOADER_VERBOSE_FORMAT_LOADER = 0x80,
    OBJECT_LOADER_VERBOSE_PUT_SPECIFIC_INFO = 0x100,
    OBJECT_LOADER_VERBOSE_UNMAPPED_SECTIONS = 0x10000,
};

// One thread at a time; no locks of its own. The memory configuration and
// the client are borrowed and must outlive the loader; a null client skips
// every delivery.
class PYX_EXPORT ObjectLoader : public ObjectLoaderRawInterface {
public:
    // memoryConfig null: one space "default" (id 0, 1-byte packets, 64-bit
    // addresses). An inconsistent configuration throws ObjectLoaderError.
    ObjectLoader(const ObjectLoaderMemoryConfig* memoryConfig, ObjectLoaderInterface* client);
    ~ObjectLoader() override;
    ObjectLoader(const ObjectLoader&) = delete;
    ObjectLoader& operator=(const ObjectLoader&) = delete;

    // Loads one file; throws ObjectLoaderError or a subclass. What was
    // delivered before an error stays delivered.
    void loadFile(const std::string& fileName);
    void loadWithFormatLoaders(FileInterface& file);

    // loaderName "ObjectLoader" sets this object's own parameter
    // (putPacketChunks); any other name is passed to that format loader.
    void setLoaderParameter(const std::string& loaderName, const std::string& parameterName, const std::string& value);

    // Appends (or puts first) a format loader; owned ones are deleted with
    // this object. Returns the loader.
    ObjectLoaderFormatSpecificLoader* registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader,
                                                                               bool owned, bool append);
    ObjectLoaderFormatSpecificLoader* findFormatSpecificLoader(const std::string& name) const;

    // Where the warnings of each load go, made current on the loading thread
    // while it loads (borrowed; null: the handler already current there,
    // which outside any scope prints as always).
    void setWarningHandler(pyx::LoaderWarningHandler* handler) { warningHandler_ = handler; }
    pyx::LoaderWarningHandler* getWarningHandler() const { return warningHandler_; }

    void setVerbose(uint32_t flags) { verbose_ = flags; }
    uint32_t getVerbose() const { return verbose_; }
    bool getPutPacketChunks() const { return putPacketChunks_; }
    const std::string& getCurrentSectionName() const { return currentSectionName_; }
    uint64_t getAddressMask() const { return addressMask_; }

    const ObjectLoaderMemorySpace* findMemorySpaceById(uint32_t id) const;
    // Address space for a section (null: dropped); decisions are cached per
    // file. flags use the ELF section flag bits, 0x2 meaning allocated.
    const ObjectLoaderMemorySpace* findMemorySpaceForSection(const char* sectionName, uint32_t flags);
    // For format loaders: a section that was not loaded because nothing maps it.
    void addUnmappedSection(const char* sectionName);

    // ObjectLoaderRawInterface
    void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size, const uint8_t* data, uint32_t flags,
                    uint32_t type) override;
    void putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName, uint32_t binding,
                   uint32_t type) override;
    void putProgramExecutionStartAddress(uint64_t address) override;
    void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                            uint32_t lineNumber) override;
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue, uint64_t numValue,
                               const void* anyValue) override;
    uint32_t getRawInterfaceVersion() const override { return 4; }

    // Throws, for the failed operation call, "call: <strerror(errno)>":
    // ObjectLoaderErrorCouldNotOpenFile for "open", else ObjectLoaderError.
    [[noreturn]] static void throwOpenError(const char* call);

    // Hex line of at most 16 bytes with their characters, as in the traces.
    static std::string hexLine(const uint8_t* data, uint64_t size);

private:
    void applyEnvironmentParameters(const std::string& variable, const std::string& loaderName);
    void hexDump(uint64_t address, const uint8_t* data, uint64_t size) const;
    void deliverPacket(const ObjectLoaderMemorySpace& space, uint64_t address, const uint8_t* data, uint32_t length,
                       uint32_t flags, uint32_t type);
    static uint64_t maskFor(uint32_t addressBits);
    void setCurrentSection(const char* sectionName);

    ObjectLoaderMemorySpace builtinSpace_{};
    ObjectLoaderMemoryConfig builtinConfig_{};
    const ObjectLoaderMemoryConfig* config_ = nullptr;
    const ObjectLoaderMemorySpace* defaultSpace_ = nullptr;
    uint64_t addressMask_ = ~uint64_t(0);
    uint32_t verbose_ = 0;
    ObjectLoaderInterface* client_ = nullptr;
    pyx::LoaderWarningHandler* warningHandler_ = nullptr;
    std::vector<ObjectLoaderFormatSpecificLoader*> registry_;
    std::vector<std::unique_ptr<ObjectLoaderFormatSpecificLoader>> owned_;
    // Looked up by the caller's text without a copy of it.
    std::map<std::string, const ObjectLoaderMemorySpace*, std::less<>> sectionCache_;
    std::string unmappedSectionList_;
    std::set<std::string> unmappedSections_;
    std::string currentSectionName_ = "(error)";
    bool putPacketChunks_ = false;
};

// True for exactly 1 t T y Y yes Yes YES on On ON true True TRUE.
bool parseBoolValue(const std::string& text);
