// The sample platform with both debug servers while Tarvo clients of every
// wire form and XOBA debuggers come and go at every step of a session
// (tests/peers/debug_servers_lifecycle.py): no client gets a frame meant for
// another, the host's threads, descriptors and memory stay flat, and the
// shutdown asked for by a client that leaves at once ends it with status 0
// and no error line. A stop signal with clients attached ends it by that
// signal.
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

namespace fs = std::filesystem;

// toy_platform -I -S -p on spin.elf with 1 MiB of memory, held for its
// debuggers, its output in a file of dir (so it never waits for a reader),
// its port-map file in dir too.
class Host {
public:
    explicit Host(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& env = {})
        : m_out(dir / "host.out")
    {
        const std::string platform = PYX_TOY_PLATFORM;
        const std::string program = std::string(PYX_TOY_PROGRAMS) + "/spin.elf";
        // Freed memory of an address-sanitized host stays resident in its
        // quarantine; a small one keeps the memory bound meaningful.
        const char* asan = getenv("ASAN_OPTIONS");
        const std::string asanOptions = std::string(asan ? asan : "") + ":quarantine_size_mb=16";
        // 1 MiB of memory, for reads that are large on every wire.
        const std::vector<std::string> args =
            pyxtest::withFreePorts({platform, "-I", "-S", "-p", "-C", "top.core0.mem_size=0x100000", program});
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                _exit(127);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            setenv("TOLVARPATH", dir.c_str(), 1);
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            unsetenv("TARVO_START_SERVER");
            unsetenv("TARVO_ALLOW_REMOTE_CONNECTION");
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            execv(platform.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Host()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    pid_t pid() const { return m_pid; }
    std::string output() const
    {
        std::ifstream in(m_out);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The port the line "<server> server started listening to port N" names,
    // or "" when it is not printed within seconds.
    std::string port(const std::string& server, int seconds) const
    {
        const std::regex re(server + " server started listening to port ([0-9]+)\n");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::smatch m;
            const std::string text = output();
            if (std::regex_search(text, m, re))
                return m[1];
            if (std::chrono::steady_clock::now() > end || m_reaped)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Waits at most seconds for the end; false if the host still runs.
    bool waitForEnd(int seconds)
    {
        for (int i = 0; i < seconds * 50 && !m_reaped; ++i) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
                m_reaped = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_reaped;
    }
    int status() const { return m_status; }

private:
    fs::path m_out;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

// Lines that report an error: the library's error and fatal messages and any
// sanitizer report.
std::vector<std::string> errorLines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const char* mark : {"ERROR", "Error", "error:", "Fatal", "Sanitizer", "Exception"})
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                break;
            }
    return found;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 40; ++i)
        out += lines[i] + "\n";
    return out;
}

std::string scratchDirectory()
{
    char scratch[] = "/tmp/pyx-lifecycle-XXXXXX";
    return mkdtemp(scratch) ? scratch : "";
}

std::string driver(const std::string& args)
{
    // The driver ends every wait of its own in 30 s; timeout ends a driver
    // that waits anyway.
    return "timeout 240 " + pyxtest::pythonPeer("debug_servers_lifecycle.py") + " " + args;
}

// Six rounds (the first a warm-up) of 56 clients and debuggers each, leaving
// by close or by reset at every step of a session.
TEST(ToyDebugServersLifecycle, ClientsThatLeaveAtEveryStepReachNoOneAndLeaveTheHostFlat)
{
    const fs::path dir = scratchDirectory();
    ASSERT_FALSE(dir.empty());
    {
        Host host(dir);
        const std::string tarvo = host.port("Tarvo", 60);
        const std::string xoba = host.port("XOBA", 60);
        ASSERT_FALSE(tarvo.empty() || xoba.empty()) << host.output();
        const pyxtest::CommandResult r =
            pyxtest::runCommand(driver("churn " + tarvo + " " + xoba + " " + std::to_string(host.pid()) + " " +
                                       pyxtest::shellQuote(dir.string()) + " 6"),
                                true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
        ASSERT_TRUE(host.waitForEnd(60)) << "the host did not end after the shutdown\n" << host.output();
        const std::string out = host.output();
        EXPECT_TRUE(WIFEXITED(host.status()) && WEXITSTATUS(host.status()) == 0)
            << "host status " << host.status() << "\n"
            << out.substr(out.size() > 20000 ? out.size() - 20000 : 0);
        EXPECT_EQ(joined(errorLines(out)), "") << out.substr(out.size() > 20000 ? out.size() - 20000 : 0);
    }
    fs::remove_all(dir);
}

// SIGINT and SIGTERM while a client streams events, others wait between
// calls and a debugger's continue runs the core; and again while a client
// also holds a synchronous event unanswered, so that the simulation thread
// waits for it (for at most the synchronous-event time-out, 5 s here). The
// host closes every connection and ends by that signal, as it does without
// clients.
TEST(ToyDebugServersLifecycle, AStopSignalWithClientsAttachedEndsTheHostByThatSignal)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (held ? ", a synchronous event held" : ""));
            const fs::path dir = scratchDirectory();
            ASSERT_FALSE(dir.empty());
            {
                Host host(dir, {{"TARVO_TCP_SYNC_EVENT_TIMEOUT", "5000"}});
                const std::string tarvo = host.port("Tarvo", 60);
                const std::string xoba = host.port("XOBA", 60);
                ASSERT_FALSE(tarvo.empty() || xoba.empty()) << host.output();
                const pyxtest::CommandResult r =
                    pyxtest::runCommand(driver("signal " + tarvo + " " + xoba + " " + std::to_string(host.pid()) +
                                               (sig == SIGINT ? " INT" : " TERM") + (held ? " held" : "")),
                                        true);
                EXPECT_EQ(r.status, 0) << r.output;
                EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
                ASSERT_TRUE(host.waitForEnd(30)) << "the host did not end after the signal\n" << host.output();
                const std::string out = host.output();
                EXPECT_TRUE(WIFSIGNALED(host.status()) && WTERMSIG(host.status()) == sig)
                    << "host status " << host.status() << "\n"
                    << out;
                std::vector<std::string> reports;
                for (const std::string& line : errorLines(out))
                    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos)
                        reports.push_back(line);
                EXPECT_EQ(joined(reports), "") << out;
            }
            fs::remove_all(dir);
        }
    }
}

} // namespace
#endif
