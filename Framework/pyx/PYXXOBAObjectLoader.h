// Loads an application image into one debug target through its XOBA
// interface: each data packet becomes one memory write, the start address a
// PC write.
#pragma once

#include "Framework/pyx/XOBAUtils.h"
#include "loader/core/ObjectLoader.h"

#include <cstdint>
#include <string>

namespace pyx {

class PYXXOBAObjectLoader : public ObjectLoaderInterface {
public:
    // target is not owned.
    PYXXOBAObjectLoader(const std::string& targetName, mdlapi::CAInterface* target);
    ~PYXXOBAObjectLoader() override;

    PYXXOBAObjectLoader(const PYXXOBAObjectLoader&) = delete;
    PYXXOBAObjectLoader& operator=(const PYXXOBAObjectLoader&) = delete;

    // False when a write or the PC failed (the load goes on) or the loader
    // could not read the file; never throws. The loader's text is then in
    // loaderError().
    bool loadFile(const std::string& fileName, uint32_t memSpace);
    const std::string& loaderError() const { return errorText; }

    bool putPacket(uint32_t spaceId, uint64_t address, const uint8_t* data, uint32_t length, uint32_t flags,
                   uint32_t type) override;
    void putSymbol(uint32_t spaceId, const char* symbolName, uint64_t address, uint64_t size, uint32_t binding,
                   uint32_t type) override;
    void putProgramExecutionStartAddress(uint64_t address) override;
    void putSourceReference(uint32_t spaceId, uint64_t address, const char* fileName, uint32_t lineNumber) override;
    void putSpecificObjectInfo(uint32_t spaceId, const char* key, const char* strValue, uint64_t numValue,
                               const void* anyValue) override;

private:
    ObjectLoader loader;
    XOBAUtils xoba;
    std::string targetName;
    bool loadResult = true;
    uint32_t currentSpace = 0;
    std::string errorText;
};

} // namespace pyx
