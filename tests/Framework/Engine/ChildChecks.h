// Checks that run inside a death-test child, where a gtest assertion would
// not reach the parent: each failed check is printed, and the child's exit
// status says whether all of them held.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace pyxtest::child {

// Checks may fail on any thread of the child.
inline std::atomic<bool> allOk{true};
// A XOBA server started in a child writes its port-map file here: the
// child's quick exit skips the server's own removal of it, and a file left in
// the working directory would keep later servers from writing theirs.
inline std::string portmapDir;

inline void check(bool ok, const std::string& what)
{
    if (!ok) {
        allOk = false;
        std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
}

[[noreturn]] inline void finish()
{
    std::fflush(nullptr);
    if (!portmapDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(portmapDir, ignored);
    }
    std::_Exit(allOk ? 0 : 1);
}

// Runs body in a child process; the case fails unless every check held.
inline void inChild(const std::function<void()>& body)
{
    EXPECT_EXIT(
        {
            char dir[] = "/tmp/pyx-child-XXXXXX";
            if (!std::getenv("TOLVARPATH") && mkdtemp(dir)) {
                portmapDir = dir;
                setenv("TOLVARPATH", dir, 1);
            }
            body();
            finish();
        },
        testing::ExitedWithCode(0), "");
}

} // namespace pyxtest::child
