// Named byte streams of a checkpoint: opened by name, then read or written
// in blocks by id. Every failure is the error value, never an exception.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"

#include <cstdint>

namespace cp {

// Returned by open, read and write on failure; no id or count takes it.
constexpr uint32_t STREAM_ERROR = 0xFFFFFFFFu;

// Open modes; any other value opens for reading.
constexpr uint32_t STREAM_READ = 0;
constexpr uint32_t STREAM_WRITE = 1; // create or truncate
constexpr uint32_t STREAM_APPEND = 2; // create when missing

// Registered under "StreamInterface0".
class PYX_EXPORT StreamInterface : public mdlapi::CAInterface {
public:
    ~StreamInterface() override = default;
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t min_rev, uint32_t* actual_rev) override = 0;
    virtual uint32_t open(const char* name, uint32_t mode) = 0;
    virtual void close(uint32_t id) = 0;
    // Bytes read (0 at the end), or STREAM_ERROR.
    virtual uint32_t read(uint32_t id, char* buffer, uint32_t size) = 0;
    // Bytes written, or STREAM_ERROR.
    virtual uint32_t write(uint32_t id, const char* buffer, uint32_t size) = 0;
};

} // namespace cp
