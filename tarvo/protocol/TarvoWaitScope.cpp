#include "tarvo/protocol/TarvoWaitScope.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tarvo::r0main {

namespace {
// A plain pointer: the chain is used until the thread's very end (static
// destructors included), after thread-local objects are gone.
thread_local const TarvoWaitScope* innermost = nullptr;
// Serials are unique across threads too: the queue keeps them past the
// scope, and may be drained by another thread later.
std::atomic<uint64_t> scopes{0};

// The requests whose answers the scopes of all threads wait for. Never
// destroyed: a scope may end during the static destructors.
struct AwaitedRequests {
    std::mutex lock;
    std::vector<uint64_t> ids;
};
AwaitedRequests& awaitedRequests()
{
    static auto* requests = new AwaitedRequests;
    return *requests;
}
} // namespace

TarvoWaitScope::TarvoWaitScope(uint64_t instId, TarvoWaitKind k, uint64_t requestId)
    : outer(innermost), level(innermost ? innermost->level + 1 : 1), number(scopes.fetch_add(1) + 1), one(instId),
      kind(k), request(requestId)
{
    innermost = this;
    if (request != kNoRequest) {
        AwaitedRequests& r = awaitedRequests();
        std::lock_guard<std::mutex> l(r.lock);
        r.ids.push_back(request);
    }
}

TarvoWaitScope::TarvoWaitScope(const std::vector<uint64_t>& instIds, TarvoWaitKind k)
    : outer(innermost), level(innermost ? innermost->level + 1 : 1), number(scopes.fetch_add(1) + 1), kind(k),
      many(&instIds)
{
    innermost = this;
}

TarvoWaitScope::~TarvoWaitScope()
{
    innermost = outer;
    if (request != kNoRequest) {
        AwaitedRequests& r = awaitedRequests();
        std::lock_guard<std::mutex> l(r.lock);
        const auto it = std::find(r.ids.begin(), r.ids.end(), request);
        if (it != r.ids.end())
            r.ids.erase(it);
    }
}

std::vector<uint64_t> TarvoWaitScope::awaitedAnswers()
{
    AwaitedRequests& r = awaitedRequests();
    std::lock_guard<std::mutex> l(r.lock);
    return r.ids;
}

bool TarvoWaitScope::isFor(uint64_t instId) const
{
    return many ? std::find(many->begin(), many->end(), instId) != many->end() : one == instId;
}

std::vector<uint64_t> TarvoWaitScope::instances() const { return many ? *many : std::vector<uint64_t>{one}; }

TarvoWaitKind TarvoWaitScope::innermostKind() { return innermost ? innermost->kind : TarvoWaitKind::peerAnswer; }

size_t TarvoWaitScope::currentDepth() { return innermost ? innermost->level : 0; }

const TarvoWaitScope* TarvoWaitScope::innermostScope() { return innermost; }

} // namespace tarvo::r0main
