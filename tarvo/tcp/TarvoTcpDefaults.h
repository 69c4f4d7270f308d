// The Tarvo TCP server's default port range, for the server and its callers.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo::impl {

// First port a "tcpserver" connection tries when it names none; the range
// ends kDefaultTarvoPortSpan above the first port.
inline constexpr uint16_t kDefaultTarvoPort = 7100;
inline constexpr uint16_t kDefaultTarvoPortSpan = 63;

// True when the decimal number right after lead in text is port: lets a
// help text spell the default out and still be checked against it.
constexpr bool textNamesPort(std::string_view text, std::string_view lead, uint16_t port)
{
    const size_t at = text.find(lead);
    if (at == std::string_view::npos)
        return false;
    uint32_t value = 0;
    size_t i = at + lead.size();
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 65535; ++i)
        value = value * 10 + uint32_t(text[i] - '0');
    return i > first && value == port;
}

} // namespace tarvo::impl
