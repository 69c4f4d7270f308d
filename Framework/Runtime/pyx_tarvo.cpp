// The host's control of the engine's Tarvo server.
#include "Framework/Runtime/pyx_tarvo.h"

#include "Framework/Engine/PYXSimulationEngine.h"

namespace pyx {

void pyx_enable_tarvo_server(const std::string& connectionSpec)
{
    SimulationEngine* engine = SimulationEngine::instance();
    // The stop request is decided here, so startTarvoServer() is not reached with an empty text
    // from this overload.
    if (connectionSpec.empty())
        engine->stopTarvoServer();
    else
        engine->startTarvoServer(connectionSpec);
}

// This overload calls the engine directly instead of going through the string one: there an empty
// text means stop, so it could not ask for a default start.
void pyx_enable_tarvo_server(bool enable)
{
    SimulationEngine* engine = SimulationEngine::instance();
    if (enable)
        engine->startTarvoServer("");
    else
        engine->stopTarvoServer();
}

void pyx_set_tarvo_server_port_range(uint16_t minPort, uint16_t maxPort)
{
    // The bounds are passed on unchecked and in the order given.
    SimulationEngine::instance()->setTarvoServerPortRange(minPort, maxPort);
}

uint16_t pyx_get_tarvo_server_port() { return SimulationEngine::instance()->getTarvoServerPort(); }

void pyx_enable_tarvo_log(uint32_t level) { SimulationEngine::instance()->enableTarvoLog(level); }

tarvo::r0main::TarvoConnectionInterface* pyx_get_tarvo_connection_interface()
{
    return SimulationEngine::instance()->getTarvoConnectionInterface();
}

} // namespace pyx
