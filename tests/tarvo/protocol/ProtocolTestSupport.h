// Helpers shared by the protocol and record tests.
#pragma once

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/protocol/TarvoInterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace prototest {

using Words = std::vector<uint64_t>;

inline Words words(const tarvo::r0main::TarvoU64JsonWriter& w) { return Words(w.begin, w.end); }

// "Class code=NAME message=... data=..." of the Tarvo error f throws, or "no error".
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        std::string s =
            std::string(e.getClassName()) + " " + tarvo::r0main::errorCodeToString(e.errorCode) + " " + e.getMessage();
        if (!e.getData().empty())
            s += " " + e.getData();
        return s;
    }
    return "no error";
}

// Keeps a copy of every message it is handed.
class Recorder : public tarvo::r0main::TarvoInterface {
public:
    void tarvoHandleMessage(const uint64_t* message) override
    {
        const uint64_t n = message[0] & 0x0000FFFFFFFFFFFFull;
        messages.emplace_back(message, message + n);
    }
    std::vector<Words> messages;
};

} // namespace prototest
