// The instances a thread's wait is for: while a thread waits for the answer
// of an instance (a synchronous event's receiver, the client a semihosting
// call is offered to), the requests of that instance are the ones the wait's
// protocol lets it make, changes included. The queue that a waiting thread
// serves asks here whose changes may run during the wait.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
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
    static constexpr uint64_t kNoRequest = ~uint64_t{0};

    // For the lifetime of the scope, on this thread. requestId is the id of
    // the call whose answer it waits for, if any.
    explicit TarvoWaitScope(uint64_t instId, TarvoWaitKind kind = TarvoWaitKind::peerAnswer,
                            uint64_t requestId = kNoRequest);
    // instIds outlives the scope.
    explicit TarvoWaitScope(const std::vector<uint64_t>& instIds, TarvoWaitKind kind = TarvoWaitKind::peerAnswer);
    ~TarvoWaitScope();
    TarvoWaitScope(const TarvoWaitScope&) = delete;
    TarvoWaitScope& operator=(const TarvoWaitScope&) = delete;

    // The innermost wait of this thread; peerAnswer without one.
    static TarvoWaitKind innermostKind();
    // The requests whose answers the waits of all threads wait for (a few:
    // one per wait in progress).
    static std::vector<uint64_t> awaitedAnswers();
    // The number of waits this thread is in (0 outside every wait).
    static size_t currentDepth();
    // This thread's waits, innermost first; null outside every wait.
    static const TarvoWaitScope* innermostScope();

    const TarvoWaitScope* outerScope() const { return outer; }
    // 1 for a thread's outermost wait, one more for each wait inside it.
    size_t depth() const { return level; }
    TarvoWaitKind waitKind() const { return kind; }
    uint64_t awaitedRequest() const { return request; }
    // Unique among all scopes, whatever their thread and place on the stack.
    uint64_t serial() const { return number; }
    bool isFor(uint64_t instId) const;
    // The instances it is for.
    std::vector<uint64_t> instances() const;

private:
    // The scopes of a thread form a chain on its stack, innermost first.
    const TarvoWaitScope* outer;
    size_t level;
    uint64_t number;
    uint64_t one = 0;
    TarvoWaitKind kind;
    uint64_t request = kNoRequest;
    // Null for a scope of one instance.
    const std::vector<uint64_t>* many = nullptr;
};

} // namespace tarvo::r0main
