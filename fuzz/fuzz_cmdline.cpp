// Option parser over an argument vector cut from the input at NUL bytes.
// The vector and its texts stay in the same buffers from one input to the
// next, as in a caller that reuses them: each input is parsed as itself,
// whatever the one before left.
#include "foundation/cmdline/CmdLine.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<std::string> items;
    static std::vector<char*> argv;
    size_t count = 1;
    auto item = [&](size_t i) -> std::string& {
        if (items.size() <= i)
            items.resize(i + 1);
        return items[i];
    };
    item(0) = "prog";
    item(1).clear();
    for (size_t i = 0; i < size; ++i) {
        if (data[i]) {
            item(count).push_back(static_cast<char>(data[i]));
        } else {
            ++count;
            item(count).clear();
        }
    }
    ++count;
    argv.clear();
    for (size_t i = 0; i < count; ++i)
        argv.push_back(items[i].data());
    argv.push_back(nullptr);
    const auto* rows = vq::CmdLine::builtinOptions;
    int c;
    while ((c = vq::CmdLine::parse(static_cast<int>(count), argv.data(), nullptr, rows, nullptr)) != -1 && c != '?') {
    }
    return 0;
}
