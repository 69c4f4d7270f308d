// Waits, polling, until a flag another thread sets is set or the time limit
// passes; true when it was set.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace pyxtest {

inline bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

} // namespace pyxtest
