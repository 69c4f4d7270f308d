// A host program run by a test as a child process: its standard output and
// error are collected while it runs, so the test can wait for a line, signal
// it and read how it ended.
#pragma once

#include <sys/types.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace pyxtest {

class ChildHost {
public:
    // argv[0] is the program's path; env entries are set in the child only.
    ChildHost(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
    ~ChildHost(); // kills a child that still runs
    ChildHost(const ChildHost&) = delete;
    ChildHost& operator=(const ChildHost&) = delete;

    pid_t pid() const { return m_pid; }
    // Reads until the output matches re or seconds pass; group 1 of the match.
    std::string waitFor(const std::regex& re, int seconds);
    void signal(int sig);
    // Waits at most seconds for the end; false when it still runs.
    bool waitExit(int seconds);
    bool running();
    // After waitExit: the exit status, or 128 + the signal that ended it.
    int status() const { return m_status; }
    // Everything it printed so far.
    const std::string& text();

private:
    bool readSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = -1;
    bool m_reaped = false;
    std::string m_text;
};

} // namespace pyxtest
