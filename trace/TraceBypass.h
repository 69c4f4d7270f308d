// Process-wide trace bypass switch: decided once, from KV_TRACE_BYPASS, at
// the first event of the first source. The printer that receives bypassed
// events is installed by the bypass printer module; until one is installed
// sources that would be bypassed are muted.
#pragma once

#include "interfaces/Export.h"

namespace vq {

class BypassTraceConsumer;

enum class TraceBypassState { Undecided, On, Off };

// Reads KV_TRACE_BYPASS on first use: set to a non-zero number (base 0) is On.
PYX_EXPORT TraceBypassState decideTraceBypass();
// Back to Undecided (the variable is read again at the next decision).
PYX_EXPORT void resetTraceBypassState();
// Decides the state without reading the environment.
PYX_EXPORT void setTraceBypassState(TraceBypassState state);
PYX_EXPORT TraceBypassState traceBypassState();
// The consumer for bypassed sources; not owned, null to remove. Until one is
// set, the process-wide printer on standard error is used (made on first use).
PYX_EXPORT void setTraceBypassPrinter(BypassTraceConsumer* printer);
PYX_EXPORT BypassTraceConsumer* traceBypassPrinter();
// Back to the process-wide printer.
PYX_EXPORT void useProcessTraceBypassPrinter();

} // namespace vq
