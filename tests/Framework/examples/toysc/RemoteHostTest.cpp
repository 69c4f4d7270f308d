// The remote XOBA server in a real SystemC host: toysc_platform --xoba-server
// with the sample core and the host-written ToySC model, driven by an
// independent Python debugger over loopback TCP.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using pyxtest::runCommand;
using pyxtest::shellQuote;

namespace {

// A child process whose standard output (and error) the test reads.
class Host {
public:
    explicit Host(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            setenv("SERVER_XOBA_PRINT_PORT", "1", 1);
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
    ~Host()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    // Reads until the text matches re or seconds pass; the match's group 1.
    std::string waitFor(const std::regex& re, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::smatch m;
        while (!std::regex_search(m_text, m, re)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left)))
                return {};
        }
        return m[1];
    }
    // Interrupts the host and waits at most seconds for it to end.
    bool interrupt(int seconds)
    {
        kill(m_pid, SIGINT);
        for (int i = 0; i < seconds * 100; ++i) {
            readSome(0);
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_reaped = true;
                while (readSome(100)) {
                }
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    const std::string& text() const { return m_text; }

private:
    bool readSome(int timeoutMs)
    {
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

    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = 0;
    bool m_reaped = false;
    std::string m_text;
};

// A loop the model does not leave while the debugger works (about 9e8
// instructions), storing to a RAM word once per outer round.
const char* kLongLoop = "        addi r0, r3, 16384\n"
                        "        addi r0, r0, 16384\n"
                        "        addi r2, r3, 30000\n"
                        "outer:  addi r1, r3, 30000\n"
                        "        st r2, r0, 0\n"
                        "inner:  addi r1, r1, -1\n"
                        "        bnz r1, inner\n"
                        "        addi r2, r2, -1\n"
                        "        bnz r2, outer\n"
                        "        halt\n";

} // namespace

#ifdef PYX_TOYSC_PLATFORM
TEST(RemoteXobaHost, PythonDebuggerOnTheSampleCoreAndToySC)
{
    const fs::path dir = fs::path(PYX_TEST_BINARY_DIR) / ("remote-host-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "long.s") << kLongLoop;
    const std::string src = PYX_TEST_SOURCE_DIR;
    const std::string elf = (dir / "long.elf").string(), bin = (dir / "long.bin").string();
    auto made = runCommand("/usr/bin/python3 " + shellQuote(src + "/examples/toy/toyasm.py") + " " +
                               shellQuote((dir / "long.s").string()) + " " + shellQuote(elf),
                           true);
    ASSERT_EQ(made.status, 0) << made.output;
    made = runCommand("objcopy -I elf32-little -O binary " + shellQuote(elf) + " " + shellQuote(bin), true);
    ASSERT_EQ(made.status, 0) << made.output;

    // The port-map file goes to the test's directory. The debugger runs the
    // simulation itself (continue on the core) before anything needs it running.
    setenv("TOLVARPATH", dir.c_str(), 1);
    Host host(
        {PYX_TOYSC_PLATFORM, "--xoba-server", "--sysc-program", elf, std::string(PYX_TOY_PROGRAMS) + "/spin.elf"});
    unsetenv("TOLVARPATH");
    const std::string port = host.waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
    ASSERT_FALSE(port.empty()) << host.text();
    const auto peer =
        runCommand(pyxtest::pythonPeer("xoba_remote_host_check.py") + " 127.0.0.1 " + port + " " + shellQuote(elf) +
                       " " + shellQuote(bin) + " " + shellQuote(src + "/tests/peers/toy4.py"),
                   true);
    EXPECT_EQ(peer.status, 0) << peer.output << host.text();
    EXPECT_NE(peer.output.find("OK"), std::string::npos) << peer.output;
    EXPECT_TRUE(fs::exists(dir / "target.xml"));
    ASSERT_TRUE(host.interrupt(20)) << host.text();
    // The server removed the port-map file it wrote.
    EXPECT_FALSE(fs::exists(dir / "target.xml")) << host.text();
    fs::remove_all(dir);
}
#endif
