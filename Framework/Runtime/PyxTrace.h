// Trace lines and reports through the current report handler.
#pragma once

namespace pyx {

// A trace line: an informational report at verbosity 500, made only when a
// handler is stored and its verbosity is above 499.
void trace(const char* id, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// Whether trace() would report (so callers can skip building arguments).
bool tracing();

} // namespace pyx
