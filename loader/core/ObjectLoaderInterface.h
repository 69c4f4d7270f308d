// The two callback interfaces around ObjectLoader: the client side that
// receives packets, symbols and facts, and the raw side that format loaders
// report to.
#pragma once

#include <cstdint>

// Implemented by whoever receives a loaded image (a debug target's loader).
// Pointers passed in are valid only for the duration of the call.
class ObjectLoaderInterface {
public:
    virtual ~ObjectLoaderInterface() = default;

    // One packet of data; the result is not used by the loader.
    virtual bool putPacket(uint32_t spaceId, uint64_t address, const uint8_t* data, uint32_t length, uint32_t flags,
                           uint32_t type) = 0;
    virtual void putSymbol(uint32_t spaceId, const char* symbolName, uint64_t address, uint64_t size, uint32_t binding,
                           uint32_t type) = 0;
    virtual void putProgramExecutionStartAddress(uint64_t address) = 0;
    virtual void putSourceReference(uint32_t spaceId, uint64_t address, const char* fileName, uint32_t lineNumber) = 0;
    virtual void putSpecificObjectInfo(uint32_t spaceId, const char* key, const char* strValue, uint64_t numValue,
                                       const void* anyValue) = 0;
};

// What a format loader reports; ObjectLoader is the only implementation.
// Section names and data are read during the call only.
class ObjectLoaderRawInterface {
public:
    virtual ~ObjectLoaderRawInterface() = default;

    // flags use the ELF section flag bits (0x2: allocated). A call without
    // data only resolves, and so pre-registers, the section.
    virtual void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size, const uint8_t* data,
                            uint32_t flags, uint32_t type) = 0;
    virtual void putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName,
                           uint32_t binding, uint32_t type) = 0;
    virtual void putProgramExecutionStartAddress(uint64_t address) = 0;
    virtual void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                                    uint32_t lineNumber) = 0;
    virtual void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                       uint64_t numValue, const void* anyValue) = 0;
    virtual uint32_t getRawInterfaceVersion() const = 0;
};
