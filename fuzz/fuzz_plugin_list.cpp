// Fuzz target: the plug-in list syntax (items, "|name=value|" groups, instance
// names derived from paths). Nothing is loaded.
#include "trace/TracePluginManager.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string list(reinterpret_cast<const char*>(data), size);
    for (const vq::PluginListItem& item : vq::parsePluginList(list))
        (void)vq::pluginInstanceNameFromPath(item.path);
    return 0;
}
