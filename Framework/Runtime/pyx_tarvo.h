// The host's control of the engine's Tarvo server: start and stop, the port
// range of a default start, the port, the log level, and the connection
// interface through which in-process code reaches the global instance. Each
// function needs the engine (pyx_initialize): without one the process ends
// with the "did you forget to call pyx_initialize()?" text.
#pragma once

#include "Framework/Runtime/PyxApiVersion.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main {
class TarvoConnectionInterface;
}

namespace pyx {

// An empty specification stops the server; any other starts it with the
// text as its connection specification ("tcpserver,port=7150", "help" ...).
PYX_EXPORT void pyx_enable_tarvo_server(const std::string& connectionSpec);
// true starts the server on the engine's port range, false stops it.
PYX_EXPORT void pyx_enable_tarvo_server(bool enable);
// A literal is a specification, not a true value.
inline void pyx_enable_tarvo_server(const char* connectionSpec)
{
    pyx_enable_tarvo_server(std::string(connectionSpec ? connectionSpec : ""));
}
PYX_EXPORT void pyx_set_tarvo_server_port_range(uint16_t minPort, uint16_t maxPort);
// The port the server listens on, 0 when none is known.
PYX_EXPORT uint16_t pyx_get_tarvo_server_port();
// The log level of the global instance and the engine's instance; servers
// and clients made later log at level - 1.
PYX_EXPORT void pyx_enable_tarvo_log(uint32_t level);
// The engine's global instance, or null when it has none.
PYX_EXPORT tarvo::r0main::TarvoConnectionInterface* pyx_get_tarvo_connection_interface();

} // namespace pyx
