// Fixed-size text fields of the XOBA records: read up to the first NUL or the
// end of the array, written with at most N-1 characters and NUL-filled.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace pyx {

template <size_t N>
std::string xobaText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

template <size_t N>
void copyXOBAText(char (&field)[N], std::string_view text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

} // namespace pyx
