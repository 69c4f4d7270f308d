// A resolved single-binding call must cost about what a direct virtual call
// costs. Timing under the sanitizers measures their instrumentation, so the
// comparison is built here with the host compiler, optimised and plain, from
// the same sources, and run on its own.
#include "SpeedSubject.h"

#include "component/DirectedConnector.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The outcome of one shell command. status is the exit code, 128 plus the signal number for a
// killed process, or -1 when the pipe could not be opened; out holds both output streams.
struct Result {
    int status;
    std::string out;
};

Result run(const std::string& cmd)
{
    Result r{-1, {}};
    // The redirection sends compiler errors down the same pipe, so a failed build can show them in
    // the assertion message.
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    std::size_t n;
    // Output is read until the stream ends and only then is the pipe closed; a child that still
    // had much to write would otherwise lose its reader.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    // An exit code of 3 stays 3, while death by signal 11 gives 139, so neither can pass for
    // success.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string shellQuoted(const std::string& s)
{
    std::string q;
    q += '\'';
    q += s;
    q += '\'';
    return q;
}

TEST(ConnectorSpeed, ResolvedCallIsTheBindingItself)
{
    std::unique_ptr<conntest::Counter> impl(conntest::makeAccumulator());
    vq::SlaveConnector<unsigned(unsigned)> master, slave;
    slave.addBinding(vq::Binding(impl.get(), &conntest::Counter::step));
    ASSERT_TRUE(master.connect(&slave));
    EXPECT_EQ(master(2), 2u);
    // After connecting, the master holds the slave's own binding as its fast path, so a call needs
    // no walk through the slave.
    EXPECT_EQ(master.getFastPath(), vq::Binding(impl.get(), &conntest::Counter::step));
}

TEST(ConnectorSpeed, ResolvedSingleBindingWithinOneAndAHalfOfDirectVirtualCall)
{
    const std::string src = PYX_TEST_SOURCE_DIR;
    // The process id in the name keeps test runs side by side from overwriting each other's
    // executable.
    const std::filesystem::path exe =
        std::filesystem::path(PYX_TEST_BINARY_DIR) / ("connector_speed_host_" + std::to_string(::getpid()));
    std::string cmd = "g++ -std=c++20 -O2 -DNDEBUG";
    cmd += " -I";
    cmd += shellQuoted(src);
    cmd += " -I";
    cmd += shellQuoted(src + "/tests/component");
    cmd += " -o ";
    cmd += shellQuoted(exe.string());
    // These sources are linked without the project's build files. A source that one of them newly
    // depends on has to be added here, or the link fails and the build assertion prints the
    // linker's message.
    for (const char* f : {"tests/component/hosts/connector_speed_host.cpp", "tests/component/SpeedSubject.cpp",
                          "component/Node.cpp", "component/Binding.cpp", "component/Connectable.cpp",
                          "component/ConnectorBase.cpp", "component/DirectedConnectorBase.cpp",
                          "foundation/text/StringHelpers.cpp"}) {
        cmd += ' ';
        std::string path = src;
        path += '/';
        path += f;
        cmd += shellQuoted(path);
    }
    const Result built = run(cmd);
    ASSERT_EQ(built.status, 0) << built.out;

    // A loaded machine can disturb one attempt; a pass in any of three counts.
    double ratio = 0;
    std::string last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Result r = run(shellQuoted(exe.string()));
        ASSERT_EQ(r.status, 0) << r.out;
        last = r.out;
        const auto at = r.out.find("ratio=");
        ASSERT_NE(at, std::string::npos) << r.out;
        ratio = std::strtod(r.out.c_str() + at + 6, nullptr);
        // Leaving at the first pass means that ratio ends below 1.5 exactly when some attempt
        // passed.
        if (ratio < 1.5)
            break;
    }
    std::filesystem::remove(exe);
    RecordProperty("timing", last);
    std::printf("%s", last.c_str());
    EXPECT_LT(ratio, 1.5) << last;
}

} // namespace
