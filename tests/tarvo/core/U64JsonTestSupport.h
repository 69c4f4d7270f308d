// Small helpers shared by the U64JSON tests.
#pragma once

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace u64test {

inline std::vector<uint64_t> words(const tarvo::r0main::TarvoU64JsonWriter& w)
{
    return std::vector<uint64_t>(w.begin, w.end);
}

// Runs f and returns "Class: message" of the Tarvo error it throws, or "no error".
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
    return "no error";
}

} // namespace u64test
