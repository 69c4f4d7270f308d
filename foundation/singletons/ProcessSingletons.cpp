// Load-time set-up of the process singletons and their release at unload.
// The order of the objects below is the order of set-up; unload runs in
// reverse, so the registry is detached last.
#include "foundation/singletons/ProcessSingletons.h"

#include "foundation/singletons/KVSingletonRegistry.h"
#include "foundation/singletons/WildcardPattern.h"

#include <atomic>
#include <typeinfo>

namespace {

// Find the named lock, or create it and add it: the first copy of the
// library creates, every other copy finds.
template <class Lock>
Lock* findOrCreate()
{
    const char* name = typeid(Lock).name();
    if (void* found = KVSingletonRegistry::find(name, true))
        return static_cast<Lock*>(found);
    auto* created = new Lock();
    vq::mutex_create(created);
    KVSingletonRegistry::add(name, created);
    return created;
}

template <class Lock>
Lock* cachedInstance(std::atomic<Lock*>& slot)
{
    Lock* p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = findOrCreate<Lock>();
        slot.store(p, std::memory_order_release);
    }
    return p;
}

std::atomic<GLMutex*> glMutex{nullptr};
std::atomic<EnvMutex*> envMutex{nullptr};

struct RegistryAttachment {
    RegistryAttachment() { KVSingletonRegistry::instance(); }
    ~RegistryAttachment() { KVSingletonRegistry::detach(); }
};

// The object itself is never destroyed: other copies may still use it.
template <class Lock>
struct SingletonHold {
    explicit SingletonHold(std::atomic<Lock*>& slot) { cachedInstance(slot); }
    ~SingletonHold() { KVSingletonRegistry::release(typeid(Lock).name()); }
};

RegistryAttachment registryAttachment;
SingletonHold<GLMutex> glMutexHold(glMutex);
SingletonHold<EnvMutex> envMutexHold(envMutex);
const std::regex wildcardReference(R"(\$<([^>]+)>)", std::regex::ECMAScript);

} // namespace

GLMutex* GLMutex::instance() { return cachedInstance(glMutex); }
EnvMutex* EnvMutex::instance() { return cachedInstance(envMutex); }

const std::regex& vq::wildcard_reference_pattern() { return wildcardReference; }
