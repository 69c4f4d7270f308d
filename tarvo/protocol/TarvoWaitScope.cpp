#include "tarvo/protocol/TarvoWaitScope.h"

#include <algorithm>

namespace tarvo::r0main {

namespace {
// A plain pointer: the chain is used until the thread's very end (static
// destructors included), after thread-local objects are gone.
thread_local const TarvoWaitScope* innermost = nullptr;
} // namespace

TarvoWaitScope::TarvoWaitScope(uint64_t instId, TarvoWaitKind k) : outer(innermost), one(instId), kind(k)
{
    innermost = this;
}

TarvoWaitScope::TarvoWaitScope(const std::vector<uint64_t>& instIds, TarvoWaitKind k)
    : outer(innermost), kind(k), many(&instIds)
{
    innermost = this;
}

TarvoWaitScope::~TarvoWaitScope() { innermost = outer; }

bool TarvoWaitScope::awaits(uint64_t instId)
{
    for (const TarvoWaitScope* s = innermost; s; s = s->outer)
        if (s->many ? std::find(s->many->begin(), s->many->end(), instId) != s->many->end() : s->one == instId)
            return true;
    return false;
}

std::vector<uint64_t> TarvoWaitScope::awaitedIds()
{
    std::vector<uint64_t> ids;
    for (const TarvoWaitScope* s = innermost; s; s = s->outer) {
        if (s->many)
            ids.insert(ids.end(), s->many->begin(), s->many->end());
        else
            ids.push_back(s->one);
    }
    return ids;
}

TarvoWaitKind TarvoWaitScope::innermostKind() { return innermost ? innermost->kind : TarvoWaitKind::peerAnswer; }

} // namespace tarvo::r0main
