// The instruction prefetch plug-in: a sequential prefetcher that keeps a window of lines requested.
#include "plugins/prefetch/InstPrefetchPlugin.h"

InstPrefetchHandler::InstPrefetchHandler(InstPrefetchCacheInterface* c, uint32_t ahead, uint32_t req, uint32_t size)
    : cache(c), linesAhead(ahead), requester(req), lineSize(size)
{}

InstPrefetchHandlerInterface* InstPrefetchPlugin::createHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead,
                                                                uint32_t requester, uint32_t lineSize)
{
    // Every request gets a handler, a line size of 0 and a null fetch side
    // included: the window and the walk are bounded, and a handler without a
    // fetch side requests nothing (see fetch).
    return new InstPrefetchHandler(cache, linesAhead, requester, lineSize);
}

vq::GenericPluginFactory<InstPrefetchFactoryPlugin>& InstPrefetchFactoryPlugin::factory()
{
    static vq::GenericPluginFactory<InstPrefetchFactoryPlugin> instance;
    return instance;
}
