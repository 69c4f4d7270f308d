// The JSON text services the protocol tests run with.
#pragma once

#include "support/TarvoTextStandIn.h"

namespace prototest {
inline void useTextServices() { pyxtest::installTarvoTextStandIn(); }
} // namespace prototest
