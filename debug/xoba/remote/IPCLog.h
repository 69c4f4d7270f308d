// The IPC layer's log: one process-wide verbosity and one log lock, shared by
// the receiver, the sockets and the call transport.
#pragma once

#include <string>

namespace mdlapi {

// 0 at start; 1 adds error lines about failing peers, 2 adds the trace lines.
void setIpcVerbosity(int level);
int ipcVerbosity();

void ipcLogLock();
void ipcLogUnlock();

// "server:XOBAComm: " text "\n" on standard output, flushed.
void ipcInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "server:XOBAComm: " text ", errno = N\n" on standard error, then perror("").
void ipcError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line on standard error with the prefix and no errno (for bad input).
void ipcWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// prefix, wall-clock microseconds (low 32 bits, signed), "_", process id.
std::string makeUniqueName(const std::string& prefix);

// value = def; true and value = $prefix_name when that variable is set.
bool getEnvString(const std::string& prefix, const std::string& name, std::string& value, const std::string& def);

} // namespace mdlapi
