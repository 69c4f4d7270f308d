// The table of built-in plug-ins reached as "<<internal><name>>".
#include "plugins/BuiltinPlugins.h"

#include "plugins/archmsg/UnpredArchMsgPluginFactory.h"
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "plugins/prefetch/DataPrefetchPlugin.h"
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "trace/LoadedPlugin.h"

namespace vq {

namespace {

// Gives the plug-in manager four names with an entry function for each, so that a factory is
// fetched by calling its entry and not while the names are being registered.
mdlapi::CAInterface* cpiEntry() { return &CPIPerClassPlugin::factory(); }
mdlapi::CAInterface* dataPrefetchEntry() { return &DataPrefetchFactoryPlugin::factory(); }
mdlapi::CAInterface* instPrefetchEntry() { return &InstPrefetchFactoryPlugin::factory(); }
mdlapi::CAInterface* unpredEntry() { return UnpredArchMsgPluginFactory::getFactory(); }

// The comma expression runs the registration during static initialisation; the flag's value
// carries no information.
const bool registeredAtLoad = (registerBuiltinPlugins(), true);

} // namespace

void registerBuiltinPlugins()
{
    (void)registeredAtLoad;
    registerBuiltinPlugin("CPIPerClass", &cpiEntry);
    registerBuiltinPlugin("DataPrefetch", &dataPrefetchEntry);
    registerBuiltinPlugin("InstPrefetch", &instPrefetchEntry);
    registerBuiltinPlugin("UnpredArchMsg", &unpredEntry);
}

} // namespace vq
