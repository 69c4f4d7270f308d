// The built-in plug-ins the plug-in manager reaches as "<<internal><name>>".
#pragma once

#include "interfaces/Export.h"

namespace vq {

// Adds "CPIPerClass", "DataPrefetch", "InstPrefetch" and "UnpredArchMsg" to
// the manager's table. The library does it when it is loaded; a program that
// links the objects from an archive calls it itself.
PYX_EXPORT void registerBuiltinPlugins();

} // namespace vq
