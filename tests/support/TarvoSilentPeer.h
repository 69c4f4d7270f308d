// An in-process Tarvo peer that takes every request of "test_neverAnswer"
// and answers none, and a call to it that says how it ended and how long it
// took.
#pragma once

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pyxtest {

struct TarvoSilentPeer {
    explicit TarvoSilentPeer(tarvo::r0main::TarvoConnectionInterface* gi)
        : instance(gi, "test.silent", tarvo::r0main::TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_neverAnswer", &TarvoSilentPeer::take, "{}",
                                                  "SilentPeer");
    }
    void take(tarvo::r0main::TarvoReceivedRequest& request)
    {
        ++taken;
        lastId = request.requestId();
    }
    tarvo::r0main::TarvoInstance instance;
    int taken = 0;
    std::atomic<uint64_t> lastId{0};
};

// The error code the call ends with (E_ok when it returned) and its duration.
struct SilentCallOutcome {
    tarvo::r0main::TarvoErrorCode code = tarvo::r0main::E_ok;
    double seconds = 0;
};

inline SilentCallOutcome callSilent(tarvo::r0main::TarvoInstance& caller, uint64_t target, double timeoutSeconds,
                                    bool throwOnError)
{
    tarvo::r0main::TarvoCallRequest request;
    request.beginRequest("test_neverAnswer", target);
    SilentCallOutcome out;
    const auto start = std::chrono::steady_clock::now();
    try {
        caller.callContext.callFunction(request, throwOnError, timeoutSeconds);
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        out.code = e.errorCode;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

} // namespace pyxtest
