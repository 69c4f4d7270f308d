// Runs a shell command from a test and collects what it prints.
#pragma once

#include <string>

namespace pyxtest {

struct CommandResult {
    int status; // exit status, 128 + signal when killed, -1 when it could not start
    std::string output; // standard output (and standard error with mergeStderr)
};

CommandResult runCommand(const std::string& command, bool mergeStderr = false);

// One word for the shell, whatever it holds: commands built as text quote
// every path and argument with it.
std::string shellQuote(const std::string& word);

// "/usr/bin/python3" and the quoted path of a script in tests/peers.
std::string pythonPeer(const std::string& script);

// "1" where a child host's resident memory measures what it holds, "0" under
// the thread sanitizer, whose shadow memory is several times the program's
// (the peers that measure a host then check only its answers). An
// address-sanitized host's includes its shadow memory, which those peers
// allow for.
inline const char* residentSizeMeasures()
{
#if defined(__SANITIZE_THREAD__)
    return "0";
#else
    return "1";
#endif
}

} // namespace pyxtest
