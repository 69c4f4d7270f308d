// Checks that run inside a death-test child, where a gtest assertion would
// not reach the parent: each failed check is printed, and the child's exit
// status says whether all of them held.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace pyxtest::child {

inline bool allOk = true;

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
    std::_Exit(allOk ? 0 : 1);
}

// Runs body in a child process; the case fails unless every check held.
inline void inChild(const std::function<void()>& body)
{
    EXPECT_EXIT(
        {
            body();
            finish();
        },
        testing::ExitedWithCode(0), "");
}

} // namespace pyxtest::child
