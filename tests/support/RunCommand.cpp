// Running a shell command from a test and collecting what it prints.
#include "support/RunCommand.h"

#include <cstdio>
#include <sys/wait.h>

namespace pyxtest {

CommandResult runCommand(const std::string& command, bool mergeStderr)
{
    CommandResult r{-1, {}};
    FILE* p = ::popen((mergeStderr ? command + " 2>&1" : command).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return r;
}

std::string shellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string pythonPeer(const std::string& script)
{
    return "/usr/bin/python3 " + shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers/" + script);
}

} // namespace pyxtest
