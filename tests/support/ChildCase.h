// A case that runs in a child process of its own (EXPECT_EXIT), as cases of
// the one-per-process engine do: a gtest assertion there would not reach
// the parent, so checks print what failed and set the child's exit status,
// and a watchdog fails a child that hangs instead of holding the suite.
#pragma once

#include <functional>
#include <string>

namespace pyxtest {

// A failed check prints "CHECK FAILED: what" and makes the child end with 1.
void expect(bool ok, const std::string& what);

// Runs body in a child that must end with status 0: 1 when a check failed;
// after watchdogSeconds it ends with 3, printing "CHECK FAILED: " and
// watchdogText.
void runInChild(int watchdogSeconds, const char* watchdogText, const std::function<void()>& body);

} // namespace pyxtest
