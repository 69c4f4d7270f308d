// Process-wide singleton registry shared by all copies of the library.
#include "foundation/singletons/KVSingletonRegistry.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/os/ProcessExit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/uio.h>
#include <unistd.h>

static_assert(sizeof(KVSingletonRegistry) == KVSingletonRegistry::kSize,
              "the registry's size is part of its layout check");

namespace {

char ownerTag; // its address identifies this copy of the library
KVSingletonRegistry* cached = nullptr;
// The registry is never freed while another copy may hold it; this keeps it
// reachable once this copy has forgotten it.
KVSingletonRegistry* everSeen = nullptr;
bool destroyOnLastRelease = false;

// Whether len bytes at address can be read in this process, without touching
// them: the text in the environment may name anything.
bool isReadable(const void* address, size_t len)
{
    iovec local{nullptr, len};
    char buf[KVSingletonRegistry::kSize];
    local.iov_base = buf;
    iovec remote{const_cast<void*>(address), len};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len))
        return true;
    if (n >= 0 || (errno != ENOSYS && errno != EPERM))
        return false;
    // process_vm_readv refused: a write to a pipe faults the same way
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const ssize_t w = write(fds[1], address, len);
    close(fds[0]);
    close(fds[1]);
    return w == static_cast<ssize_t>(len);
}

bool hasOurLayout(const KVSingletonRegistry* r)
{
    uint64_t head[2];
    if (!isReadable(r, sizeof(KVSingletonRegistry)))
        return false;
    std::memcpy(head, r, sizeof head);
    return head[0] == KVSingletonRegistry::kSize && head[1] == KVSingletonRegistry::kLayoutTag;
}

// Drops one reference; at zero this copy forgets the registry.
void dropReference(KVSingletonRegistry* r)
{
    if (--r->refCount == 0 && cached == r)
        cached = nullptr;
}

} // namespace

KVSingletonRegistry::KVSingletonRegistry() : size(kSize), tag(kLayoutTag), refCount(1), detached(0)
{
    vq::mutex_create(&lock);
}

std::string KVSingletonRegistry::variableName() { return "KV_SINGLETON_REGISTRY_" + std::to_string(getpid()); }

KVSingletonRegistry* KVSingletonRegistry::instance()
{
    if (cached)
        return cached;
    const std::string var = variableName();
    std::string text;
    if (KVEnvironmentVariables::get_env_default(var.c_str(), text, false)) {
        void* p = nullptr;
        int consumed = -1;
        const int converted = std::sscanf(text.c_str(), "%p%n", &p, &consumed);
        if (converted != 1 || consumed != static_cast<int>(text.size()) || p == nullptr) {
            std::fprintf(stderr, "ERROR: Invalid environment var %s value: %s", var.c_str(), text.c_str());
            vq::exit_process(1);
        }
        auto* r = static_cast<KVSingletonRegistry*>(p);
        if (hasOurLayout(r)) {
            ++r->refCount;
            cached = everSeen = r;
            return r;
        }
    }
    auto* r = new KVSingletonRegistry();
    cached = everSeen = r;
    std::ostringstream os;
    os << static_cast<const void*>(r);
    // Setting the variable takes EnvMutex, which is looked up through the
    // cached registry: cache first, publish second.
    KVEnvironmentVariables::set_env_nonempty(var.c_str(), os.str().c_str());
    return r;
}

void* KVSingletonRegistry::find(const std::string& name, bool acquire)
{
    KVSingletonRegistry* r = instance();
    vq::ScopedLock guard(&r->lock);
    ++r->refCount;
    void* result = nullptr;
    auto it = r->entries.find(name);
    if (it != r->entries.end()) {
        result = it->second.object;
        if (acquire)
            ++it->second.count;
    }
    dropReference(r);
    return result;
}

void KVSingletonRegistry::add(const std::string& name, void* object)
{
    KVSingletonRegistry* r = instance();
    vq::ScopedLock guard(&r->lock);
    // One reference for the running operation and one that the entry holds,
    // also when the entry replaces one of the same name: the replaced
    // entry's reference stays counted, so the registry outlives every
    // release of that name.
    r->refCount += 2;
    r->entries.insert_or_assign(name, Entry{object, &ownerTag, 1});
    dropReference(r);
}

bool KVSingletonRegistry::release(const std::string& name)
{
    KVSingletonRegistry* r = instance();
    vq::ScopedLock guard(&r->lock);
    ++r->refCount;
    bool removedOwn = false;
    auto it = r->entries.find(name);
    if (it != r->entries.end() && --it->second.count == 0) {
        removedOwn = it->second.owner == &ownerTag;
        r->entries.erase(it);
        dropReference(r);
    }
    dropReference(r);
    return removedOwn;
}

void KVSingletonRegistry::detach()
{
    KVSingletonRegistry* r = cached;
    if (!r || r->detached)
        return;
    r->detached = 1;
    const bool last = --r->refCount == 0;
    if (last) {
        cached = nullptr;
        if (destroyOnLastRelease) {
            vq::mutex_free(&r->lock);
            if (everSeen == r)
                everSeen = nullptr;
            delete r;
        }
    }
}

void KVSingletonRegistry::unpublish() { KVEnvironmentVariables::unset_env(variableName().c_str()); }

void KVSingletonRegistry::setDestroyOnLastRelease(bool on) { destroyOnLastRelease = on; }
