// Copying texts into the fixed-size character fields of XOBA records: at
// most size - 1 characters and a terminator, a null text as the empty one.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace vq {

inline void copyXobaText(char* dst, size_t size, const char* src)
{
    if (!src)
        src = "";
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

inline void copyXobaText(char* dst, size_t size, const std::string& src)
{
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

} // namespace vq
