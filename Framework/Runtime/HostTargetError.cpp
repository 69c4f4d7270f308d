// The last-error text of a host-written target.
#include "Framework/Runtime/HostTargetError.h"

#include "Framework/Runtime/HostTargetSupport.h"

#include <cstdarg>
#include <cstdio>

using namespace mdlapi;

namespace pyx {

XOBAReturn_t HostTargetError::getError(uint32_t maxLength, uint32_t* actualLength, char* text)
{
    if (!actualLength || !text)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::mutex> guard(errorLock);
    // No room even for the terminator: keep the text for a larger buffer.
    if (maxLength == 0)
        return XOBA_STATUS_BufferSize;
    size_t n = std::min<size_t>(lastError.size(), maxLength - 1);
    std::memcpy(text, lastError.data(), n);
    text[n] = '\0';
    text[maxLength - 1] = '\0';
    *actualLength = static_cast<uint32_t>(n + 1);
    lastError.clear();
    return XOBA_STATUS_OK;
}

void HostTargetError::setError(const char* method, const char* format, ...)
{
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    TQ_TRACE("%s(): %s", method, buffer);
    std::lock_guard<std::mutex> guard(errorLock);
    lastError = buffer;
}

} // namespace pyx
