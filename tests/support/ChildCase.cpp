// The child case: its checks, its watchdog thread and its end.
#include "support/ChildCase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace pyxtest {

namespace {

bool allOk = true;

} // namespace

void expect(bool ok, const std::string& what)
{
    if (!ok) {
        allOk = false;
        std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
}

void runInChild(int watchdogSeconds, const char* watchdogText, const std::function<void()>& body)
{
    EXPECT_EXIT(
        {
            std::thread([watchdogSeconds, watchdogText] {
                std::this_thread::sleep_for(std::chrono::seconds(watchdogSeconds));
                std::fprintf(stderr, "CHECK FAILED: %s\n", watchdogText);
                std::_Exit(3);
            }).detach();
            body();
            std::fflush(nullptr);
            std::_Exit(allOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace pyxtest
