// A port on 127.0.0.1 for a test server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pyxtest {

// A loopback port that was free a moment ago (bound and released again); 0 if none.
uint32_t freeLoopbackPort();

// Options of the sample hosts' command line that put their debug servers on
// loopback ports the kernel has just given, never on the default ranges
// that other test runs may hold: "--tarvo-port P", and the remote XOBA
// server's parameters (it takes a port only with enable_remote_xoba, and
// then notes on standard error that only this host can connect). Options
// of a server that is not started change nothing.
std::vector<std::string> freePortArgs();
// The remote XOBA server's part of them for port, as words of a shell
// command line, each after a blank.
std::string xobaPortOptions(uint32_t port);
// argv with freePortArgs after the program's name.
std::vector<std::string> withFreePorts(std::vector<std::string> argv);
// freePortArgs as words of a shell command line, each after a blank.
std::string freePortOptions();

} // namespace pyxtest
