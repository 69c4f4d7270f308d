#include "plugins/prefetch/InstPrefetchPlugin.h"

InstPrefetchHandler::InstPrefetchHandler(InstPrefetchCacheInterface* c, uint32_t ahead, uint32_t req, uint32_t size)
    : cache(c), linesAhead(ahead), requester(req), lineSize(size)
{}

uint64_t InstPrefetchHandler::align(uint64_t address, uint32_t set)
{
    switch (set) {
    case 0:
    case 4:
        return address & ~uint64_t(3);
    case 1:
    case 3:
    case 5:
        return address & ~uint64_t(1);
    default:
        // 2 is byte-aligned; unknown sets are left as they are.
        return address;
    }
}

uint32_t InstPrefetchHandler::instructionSize(uint32_t set)
{
    switch (set) {
    case 0:
    case 4:
        return 4;
    case 1:
    case 3:
    case 5:
        return 2;
    case 2:
        return 1;
    default:
        return 0;
    }
}

uint64_t InstPrefetchHandler::window(uint64_t a)
{
    cache->prefetch(a, requester);
    // The window spans lines ahead lines (the product as 32 bits); counted, so a
    // wrap of the address cannot make it longer.
    const uint64_t span = static_cast<uint32_t>(linesAhead * lineSize);
    for (uint64_t k = 1; k <= linesAhead && k * lineSize <= span; ++k) {
        const uint64_t p = a + k * lineSize;
        if (!cache->isPresent(p, requester))
            cache->prefetch(p, requester);
    }
    return a + (uint64_t(linesAhead) + 1) * lineSize;
}

uint64_t InstPrefetchHandler::fetch(uint64_t current, uint32_t currentSet, uint64_t next, uint32_t nextSet,
                                    uint8_t taken, uint8_t secondFlag, uint32_t further)
{
    current = align(current, currentSet);
    next = align(next, nextSet);
    if (last.current != 0 || last.next != 0) {
        // At most lines ahead + 1 steps: a far jump does not walk every line between.
        uint64_t p = last.next;
        for (uint64_t step = 0; p <= current && step <= linesAhead; ++step) {
            if (cache->isPresent(p, requester))
                p += lineSize;
            else
                p = window(p) + lineSize;
        }
    }
    last = Record{current, currentSet, next, nextSet, taken, secondFlag, further};
    uint64_t target = next;
    if (!taken) {
        target = current + instructionSize(currentSet);
        last.next = target;
    }
    if (cache->isPresent(target, requester))
        return 1;
    return window(target);
}

InstPrefetchHandlerInterface* InstPrefetchPlugin::createHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead,
                                                                uint32_t requester, uint32_t lineSize)
{
    if (lineSize == 0 || cache == nullptr)
        return nullptr;
    return new InstPrefetchHandler(cache, linesAhead, requester, lineSize);
}

vq::GenericPluginFactory<InstPrefetchFactoryPlugin>& InstPrefetchFactoryPlugin::factory()
{
    static vq::GenericPluginFactory<InstPrefetchFactoryPlugin> instance;
    return instance;
}
