// A small JSON reader and annotated renderer for the Tarvo protocol tests,
// used while the library has no JSON text codec of its own.
#pragma once

namespace pyxtest {
// Installs the stand-in as the protocol code's text services.
void installTarvoTextStandIn();
} // namespace pyxtest
