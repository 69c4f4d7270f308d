// The instances a thread's wait is for: while a thread waits for the answer
// of an instance (a synchronous event's receiver, the client a semihosting
// call is offered to), the requests of that instance are the ones the wait's
// protocol lets it make, changes included. The queue that a waiting thread
// serves asks here whose changes may run during the wait.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <vector>

namespace tarvo::r0main {

// What a thread waits for; the engine's queue decides by it what it serves
// meanwhile (Framework/Engine/EngineRunControl.cpp, kDuringWait).
enum class TarvoWaitKind : uint8_t {
    // The answer of another peer: a synchronous event's receiver, or the peer
    // a request waits for (a stream on its source, a proxy registration).
    peerAnswer,
    // Input of a blocking semihosting read.
    semihostingRead,
    // The answer to a semihosting call offered to a client.
    callExtension,
};

class PYX_EXPORT TarvoWaitScope {
public:
    // For the lifetime of the scope, on this thread.
    explicit TarvoWaitScope(uint64_t instId, TarvoWaitKind kind = TarvoWaitKind::peerAnswer);
    // instIds outlives the scope.
    explicit TarvoWaitScope(const std::vector<uint64_t>& instIds, TarvoWaitKind kind = TarvoWaitKind::peerAnswer);
    ~TarvoWaitScope();
    TarvoWaitScope(const TarvoWaitScope&) = delete;
    TarvoWaitScope& operator=(const TarvoWaitScope&) = delete;

    // Whether a wait of this thread, the innermost or one around it, is for
    // that instance.
    static bool awaits(uint64_t instId);
    // Every instance a wait of this thread is for.
    static std::vector<uint64_t> awaitedIds();
    // The innermost wait of this thread; peerAnswer without one.
    static TarvoWaitKind innermostKind();

private:
    // The scopes of a thread form a chain on its stack, innermost first.
    const TarvoWaitScope* outer;
    uint64_t one = 0;
    TarvoWaitKind kind;
    // Null for a scope of one instance.
    const std::vector<uint64_t>* many = nullptr;
};

} // namespace tarvo::r0main
