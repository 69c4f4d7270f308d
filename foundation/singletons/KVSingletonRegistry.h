// Process-wide registry of named singletons. The first copy of the library
// creates it and publishes its address in KV_SINGLETON_REGISTRY_<pid>; every
// later copy adopts it, so each named object exists once per process.
#pragma once

#include "foundation/env/Mutex.h"
#include "interfaces/Export.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

class PYX_EXPORT KVSingletonRegistry {
public:
    // The block's size and layout tag, compared by every copy that adopts a
    // published registry: copies that share it must agree on this layout.
    static constexpr uint64_t kSize = 96;
    static constexpr uint64_t kLayoutTag = 0x0000900300000001ULL;

    struct Entry {
        void* object;
        const void* owner; // a static byte of the copy that added the entry
        uint64_t count;
    };

    // This copy's registry: adopted from the environment or newly created.
    static KVSingletonRegistry* instance();
    // "KV_SINGLETON_REGISTRY_" + the process id.
    static std::string variableName();
    // The object under name, or null; acquire takes a reference on the entry.
    static void* find(const std::string& name, bool acquire);
    // Stores object under name with count 1, replacing an existing entry.
    static void add(const std::string& name, void* object);
    // Drops one reference; true only when the entry went away and this copy
    // had added it.
    static bool release(const std::string& name);
    // Unload handler: gives back this copy's attachment, once per process.
    static void detach();
    static void unpublish();
    static void setDestroyOnLastRelease(bool on);

    // Layout (shared between copies).
    uint64_t size;
    uint64_t tag;
    std::atomic<uint64_t> refCount;
    uint8_t detached;
    std::unordered_map<std::string, Entry> entries;
    vq::Mutex lock;

private:
    KVSingletonRegistry();
};
