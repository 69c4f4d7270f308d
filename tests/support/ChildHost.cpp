// The child host: fork, exec, a pipe for its output, waits with deadlines.
#include "support/ChildHost.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdlib>

namespace pyxtest {

ChildHost::ChildHost(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)
{
    int fds[2];
    if (argv.empty() || pipe(fds) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
}

ChildHost::~ChildHost()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

std::string ChildHost::waitFor(const std::regex& re, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::smatch m;
    while (!std::regex_search(m_text, m, re)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !readSome(static_cast<int>(left)))
            return {};
    }
    return m.size() > 1 ? m[1].str() : m[0].str();
}

void ChildHost::signal(int sig)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, sig);
}

bool ChildHost::running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int st = 0;
    if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
        m_reaped = true;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

bool ChildHost::waitExit(int seconds)
{
    // A deadline, not a count of polls: once the child's output has reached
    // its end, poll() returns at once, and a counted loop would give up after
    // a fraction of the time asked for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (readSome(0)) {
        }
        if (!running()) {
            while (readSome(100)) {
            }
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (!readSome(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

const std::string& ChildHost::text()
{
    while (readSome(0)) {
    }
    return m_text;
}

bool ChildHost::readSome(int timeoutMs)
{
    if (m_out < 0)
        return false;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buf[4096];
    const ssize_t n = read(m_out, buf, sizeof buf);
    if (n <= 0)
        return false;
    m_text.append(buf, static_cast<size_t>(n));
    return true;
}

} // namespace pyxtest
