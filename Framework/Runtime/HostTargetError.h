// The last-error text of a host-written target, for XOBAXfaceGetError.
#pragma once

#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace pyx {

class HostTargetError {
public:
    mdlapi::XOBAReturn_t getError(uint32_t maxLength, uint32_t* actualLength, char* text);
    // Traces the text under the method's name and keeps it.
    void setError(const char* method, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    // A leaf: nothing else is taken while it is held.
    std::mutex errorLock;
    std::string lastError;
};

} // namespace pyx
