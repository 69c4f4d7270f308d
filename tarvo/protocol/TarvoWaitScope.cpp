#include "tarvo/protocol/TarvoWaitScope.h"

#include <algorithm>
#include <atomic>

namespace tarvo::r0main {

namespace {
// A plain pointer: the chain is used until the thread's very end (static
// destructors included), after thread-local objects are gone.
thread_local const TarvoWaitScope* innermost = nullptr;
// Serials are unique across threads too: the queue keeps them past the
// scope, and may be drained by another thread later.
std::atomic<uint64_t> scopes{0};
} // namespace

TarvoWaitScope::TarvoWaitScope(uint64_t instId, TarvoWaitKind k, uint64_t requestId)
    : outer(innermost), level(innermost ? innermost->level + 1 : 1), number(scopes.fetch_add(1) + 1), one(instId),
      kind(k), request(requestId)
{
    innermost = this;
}

TarvoWaitScope::TarvoWaitScope(const std::vector<uint64_t>& instIds, TarvoWaitKind k)
    : outer(innermost), level(innermost ? innermost->level + 1 : 1), number(scopes.fetch_add(1) + 1), kind(k),
      many(&instIds)
{
    innermost = this;
}

TarvoWaitScope::~TarvoWaitScope() { innermost = outer; }

bool TarvoWaitScope::isFor(uint64_t instId) const
{
    return many ? std::find(many->begin(), many->end(), instId) != many->end() : one == instId;
}

std::vector<uint64_t> TarvoWaitScope::instances() const { return many ? *many : std::vector<uint64_t>{one}; }

TarvoWaitKind TarvoWaitScope::innermostKind() { return innermost ? innermost->kind : TarvoWaitKind::peerAnswer; }

size_t TarvoWaitScope::currentDepth() { return innermost ? innermost->level : 0; }

const TarvoWaitScope* TarvoWaitScope::innermostScope() { return innermost; }

} // namespace tarvo::r0main
