// Option parser over an argument vector cut from the input at NUL bytes.
#include "foundation/cmdline/CmdLine.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> items{"prog"};
    items.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i])
            items.back().push_back(static_cast<char>(data[i]));
        else
            items.emplace_back();
    }
    std::vector<char*> argv;
    for (std::string& s : items)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const auto* rows = vq::CmdLine::builtinOptions;
    int c;
    while ((c = vq::CmdLine::parse(static_cast<int>(items.size()), argv.data(), nullptr, rows, nullptr)) != -1 &&
           c != '?') {
    }
    return 0;
}
