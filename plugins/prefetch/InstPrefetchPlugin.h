// Instruction prefetch plug-in: a sequential prefetcher that keeps the line
// of the next instruction, and a window of lines after it, requested.
#pragma once

#include "plugins/shell/FactoryPlugin.h"

#include <cstdint>
#include <vector>

// The core's fetch side, implemented by the core.
class PYX_EXPORT InstPrefetchCacheInterface {
public:
    virtual void reserved0() {}
    virtual void reserved1() {}
    // True when the line holding the address needs no request.
    virtual bool isPresent(uint64_t address, uint32_t requester) = 0;
    virtual void prefetch(uint64_t address, uint32_t requester) = 0;
    // Last, so the operations keep their slots.
    virtual ~InstPrefetchCacheInterface() = default;
};

class PYX_EXPORT InstPrefetchHandlerInterface {
public:
    virtual void release() = 0;
    // One fetched instruction: 1 when the target line was present, else the
    // address the prefetch window ended at.
    virtual uint64_t fetch(uint64_t current, uint32_t currentSet, uint64_t next, uint32_t nextSet, uint8_t taken,
                           uint8_t secondFlag, uint32_t further) = 0;
    virtual ~InstPrefetchHandlerInterface() = default;
};

class PYX_EXPORT InstPrefetchPluginInterface {
public:
    virtual ~InstPrefetchPluginInterface() = default;
    // A new handler with these values; the caller ends it with release.
    virtual InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead,
                                                        uint32_t requester, uint32_t lineSize) = 0;
};

class PYX_EXPORT InstPrefetchHandler final : public virtual InstPrefetchHandlerInterface {
public:
    InstPrefetchHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead, uint32_t requester, uint32_t lineSize);

    void release() override { delete this; }
    uint64_t fetch(uint64_t current, uint32_t currentSet, uint64_t next, uint32_t nextSet, uint8_t taken,
                   uint8_t /*secondFlag*/, uint32_t /*further*/) override
    {
        // The fetch side is asked only when there is one: a core that passed
        // none would crash at its first fetch. Without one nothing can be
        // asked or requested, and the target counts as present (1).
        if (!cache)
            return 1;
        return fetchWith(*cache, current, currentSet, next, nextSet, taken);
    }

    // fetch with the fetch side's two calls bound at compile time: a core
    // that is this handler's own fetch side (servesCache) passes an object
    // whose isPresent and prefetch are its own, and saves the indirect calls.
    // Same calls in the same order as fetch.
    template <class Side>
    uint64_t fetchWith(Side& side, uint64_t current, uint32_t currentSet, uint64_t next, uint32_t nextSet,
                       uint8_t taken);
    bool servesCache(const InstPrefetchCacheInterface* c) const { return c == cache; }

    // Address aligned for the instruction set, and the size of one of its instructions.
    static uint64_t align(uint64_t address, uint32_t set)
    {
        // 2 is byte-aligned. Sets above 5 have no alignment of their own: the
        // address is kept as it is rather than losing its low 32 bits.
        return set < 6 ? address & kAlignMask[set] : address;
    }
    static uint32_t instructionSize(uint32_t set) { return set < 6 ? kSize[set] : 0; }

private:
    static constexpr uint64_t kAlignMask[6] = {~uint64_t(3), ~uint64_t(1), ~uint64_t(0),
                                               ~uint64_t(1), ~uint64_t(3), ~uint64_t(1)};
    static constexpr uint32_t kSize[6] = {4, 2, 1, 2, 4, 2};

    template <class Side>
    uint64_t window(Side& side, uint64_t a);

    InstPrefetchCacheInterface* cache;
    uint32_t linesAhead, requester, lineSize;
    // The recorded fetch's aligned address and the one after it; both 0
    // before the first fetch.
    uint64_t lastCurrent = 0, lastNext = 0;
};

template <class Side>
uint64_t InstPrefetchHandler::window(Side& side, uint64_t a)
{
    side.prefetch(a, requester);
    // The window spans lines ahead lines (the product as 32 bits); counted, so a
    // wrap of the address cannot make it longer, and a line size of 0 (for
    // which a loop "while p <= a + lines ahead x line size" would never end)
    // asks lines ahead times for the one line.
    const uint64_t span = static_cast<uint32_t>(linesAhead * lineSize);
    for (uint64_t k = 1; k <= linesAhead && k * lineSize <= span; ++k) {
        const uint64_t p = a + k * lineSize;
        if (!side.isPresent(p, requester))
            side.prefetch(p, requester);
    }
    return a + (uint64_t(linesAhead) + 1) * lineSize;
}

template <class Side>
uint64_t InstPrefetchHandler::fetchWith(Side& side, uint64_t current, uint32_t currentSet, uint64_t next,
                                        uint32_t nextSet, uint8_t taken)
{
    current = align(current, currentSet);
    next = align(next, nextSet);
    if (lastCurrent != 0 || lastNext != 0) {
        // At most lines ahead + 1 steps. Walking every line up to the new
        // address, after a far jump (or with a line size of 0), would be
        // millions of calls or no end at all for one fetch, while lines that
        // far behind are no longer worth prefetching.
        uint64_t p = lastNext;
        for (uint64_t step = 0; p <= current && step <= linesAhead; ++step) {
            if (side.isPresent(p, requester))
                p += lineSize;
            else
                p = window(side, p) + lineSize;
        }
    }
    lastCurrent = current;
    uint64_t target = next;
    if (!taken)
        target = current + instructionSize(currentSet);
    lastNext = target;
    if (side.isPresent(target, requester))
        return 1;
    return window(side, target);
}

class PYX_EXPORT InstPrefetchPlugin : public virtual InstPrefetchPluginInterface {
public:
    InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead,
                                                uint32_t requester, uint32_t lineSize) override;
};

class InstPrefetchFactoryPlugin : public vq::FactoryPlugin<InstPrefetchPluginInterface> {
public:
    explicit InstPrefetchFactoryPlugin(const char* instanceName)
        : vq::FactoryPlugin<InstPrefetchPluginInterface>(instanceName ? instanceName : "")
    {}

    static const char* typeName() { return "InstPrefetch"; }
    static void defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>&) {}
    static InstPrefetchFactoryPlugin* make(const char* instanceName, uint32_t, const mdlapi::XOBAParameterValue_t*)
    {
        return new InstPrefetchFactoryPlugin(instanceName);
    }
    static vq::GenericPluginFactory<InstPrefetchFactoryPlugin>& factory();

    bool registerFactory() override { return registerFactoryAs("InstPrefetchPluginInterface"); }
    InstPrefetchPluginInterface* create() override { return new InstPrefetchPlugin; }
};
