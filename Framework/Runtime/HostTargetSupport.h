// Helpers that the parts of a host-written target share: record text
// filling, escaping for traces, the paging rule of list calls and the
// target's trace, warning and error lines.
#pragma once

#include "Framework/pyx/XOBAReport.h"
#include "foundation/text/StringHelpers.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Every line names the exported class's file; warnings and errors carry the
// target's instance name, which the including part answers as instanceName().
#define TQ_TRACE(...) ::pyx::xobaTrace("pyx_xoba_target", "pyx_xoba_target", __LINE__, __VA_ARGS__)
#define TQ_WARNING(...) ::pyx::xobaWarning(instanceName(), "pyx_xoba_target", __LINE__, __VA_ARGS__)
#define TQ_ERROR(...) ::pyx::xobaError(instanceName(), "pyx_xoba_target", __LINE__, __VA_ARGS__)

namespace pyx::hosttarget {

// No group, register or space.
inline constexpr uint32_t kNone = 0xFFFFFFFF;

template <size_t N>
void copyText(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    if (text)
        std::strncpy(field, text, N - 1);
}

inline std::string esc(const char* text) { return vq::escape_c_string(text ? text : ""); }

// The shared paging rule of every list call.
template <class T, class Get>
mdlapi::XOBAReturn_t page(size_t length, uint32_t start, uint32_t desired, uint32_t* actual, T* out, Get get)
{
    if (!actual || !out)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (start >= length || desired == 0)
        return mdlapi::XOBA_STATUS_OK;
    size_t n = std::min<size_t>(desired, length - start);
    for (size_t i = 0; i < n; ++i)
        out[i] = get(start + i);
    *actual = static_cast<uint32_t>(n);
    return mdlapi::XOBA_STATUS_OK;
}

} // namespace pyx::hosttarget
