// A case that runs in a child process of its own (EXPECT_EXIT), as cases of
// the one-per-process engine do, with the checks of ChildChecks.h, and a
// watchdog that fails a child that hangs instead of holding the suite.
#pragma once

#include "Framework/Engine/ChildChecks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace pyxtest {

// A failed check prints "CHECK FAILED: what" and makes the child end with 1.
inline void expect(bool ok, const std::string& what) { child::check(ok, what); }

// Whether no check of the child has failed so far.
inline bool checksPassed() { return child::allOk.load(); }

// Runs body in a child that must end with status 0: 1 when a check failed;
// after watchdogSeconds it ends with 3, printing "CHECK FAILED: " and
// watchdogText.
inline void runInChild(int watchdogSeconds, const char* watchdogText, const std::function<void()>& body)
{
    child::inChild([&] {
        std::thread([watchdogSeconds, watchdogText] {
            std::this_thread::sleep_for(std::chrono::seconds(watchdogSeconds));
            std::fprintf(stderr, "CHECK FAILED: %s\n", watchdogText);
            std::_Exit(3);
        }).detach();
        body();
    });
}

} // namespace pyxtest
