// The process-wide trace bypass switch, decided once from KV_TRACE_BYPASS.
#include "trace/TraceBypass.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "trace/OstreamBypassTraceConsumer.h"

#include <cstdlib>
#include <string>

namespace vq {

namespace {

// Used on the simulation thread only, like the sources themselves.
TraceBypassState g_state = TraceBypassState::Undecided;
BypassTraceConsumer* g_printer = nullptr;
bool g_printerSet = false;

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

void setTraceBypassState(TraceBypassState state) { g_state = state; }

TraceBypassState traceBypassState() { return g_state; }

void setTraceBypassPrinter(BypassTraceConsumer* printer)
{
    g_printer = printer;
    g_printerSet = true;
}

void useProcessTraceBypassPrinter()
{
    g_printer = nullptr;
    g_printerSet = false;
}

BypassTraceConsumer* traceBypassPrinter() { return g_printerSet ? g_printer : qs::processTraceBypassPrinter(); }

} // namespace vq
