// The numbers of one flat JSON object line in a host program's output.
#pragma once

#include <map>
#include <regex>
#include <string>

namespace enginetest {

// The numbers of the first line that starts with prefix; empty if none does.
inline std::map<std::string, long long> numbersOf(const std::string& text, const std::string& prefix)
{
    std::map<std::string, long long> out;
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return out;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    static const std::regex field("\"(\\w+)\": (-?[0-9]+)");
    for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
        out[(*it)[1]] = std::stoll((*it)[2]);
    return out;
}

} // namespace enginetest
