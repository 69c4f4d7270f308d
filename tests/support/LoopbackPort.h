// A port on 127.0.0.1 for a test server.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pyxtest {

// A loopback port that was free a moment ago (bound and released again); 0 if none.
uint32_t freeLoopbackPort();

// A short range of loopback ports that begins at one the kernel has just
// handed out, never one of the default ranges that other test runs may
// hold. A server given it takes its first free port and prints it: a port
// that another process took between the kernel's answer and the bind is
// passed over, where a single port would make the server fail.
struct LoopbackPortRange {
    uint32_t first = 0;
    uint32_t last = 0;
};
LoopbackPortRange freeLoopbackPortRange();

// The remote XOBA server's parameters (name, value) that put it on
// 127.0.0.1 on ports: it takes a port and a range only with
// enable_remote_xoba, and then notes on standard error that only this host
// can connect ("(ports FIRST-LAST)").
std::vector<std::pair<std::string, std::string>> xobaPortParameters(const LoopbackPortRange& ports);
// Them as "-C name=value" words of a shell command line, each after a blank.
std::string xobaPortOptions(const LoopbackPortRange& ports);
// Options of the sample hosts' command line that put both debug servers on
// ranges of their own: "--tarvo-port-range FIRST:LAST" and the remote XOBA
// server's parameters. Options of a server that is not started change
// nothing.
std::vector<std::string> freePortArgs();
// argv with freePortArgs after the program's name.
std::vector<std::string> withFreePorts(std::vector<std::string> argv);
// freePortArgs as words of a shell command line, each after a blank.
std::string freePortOptions();

} // namespace pyxtest
