// Checks of the host programs the engine tests run as child processes: each
// failed check prints one "MISMATCH: ..." line, waits are bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace hostcheck {

inline std::atomic<int> failures{0};

inline void expect(bool ok, const std::string& what)
{
    if (!ok) {
        ++failures;
        std::printf("MISMATCH: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

// Bounded waits of the debugger threads.
template <class F>
bool eventually(F done, int ms = 10000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace hostcheck
