#include "trace/TraceBypass.h"

#include "foundation/env/KVEnvironmentVariables.h"

#include <cstdlib>
#include <string>

namespace vq {

namespace {

// Used on the simulation thread only, like the sources themselves.
TraceBypassState g_state = TraceBypassState::Undecided;
BypassTraceConsumer* g_printer = nullptr;

} // namespace

TraceBypassState decideTraceBypass()
{
    if (g_state == TraceBypassState::Undecided) {
        std::string value;
        bool on = false;
        if (KVEnvironmentVariables::get_env_default("KV_TRACE_BYPASS", value))
            on = std::strtoull(value.c_str(), nullptr, 0) != 0;
        g_state = on ? TraceBypassState::On : TraceBypassState::Off;
    }
    return g_state;
}

void resetTraceBypassState() { g_state = TraceBypassState::Undecided; }

void setTraceBypassPrinter(BypassTraceConsumer* printer) { g_printer = printer; }

BypassTraceConsumer* traceBypassPrinter() { return g_printer; }

} // namespace vq
