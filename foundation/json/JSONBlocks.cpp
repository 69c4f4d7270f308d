// Per-thread free lists of JSON value blocks, one list per 16-byte size class.
// Slabs are carved into blocks on demand and kept for the life of the process
// (memory stays at the peak that JSON trees reached); a thread that ends hands
// its free blocks to a shared spare list, which the next thread that runs
// short takes from first. Under AddressSanitizer every
// block goes through operator new instead, so the tool still sees each block's
// use after free and each leaked tree.
#include "foundation/json/JSONBlocks.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PYX_JSON_BLOCKS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYX_JSON_BLOCKS_DIRECT 1
#endif
#endif

namespace vq {

#ifndef PYX_JSON_BLOCKS_DIRECT
namespace {

constexpr size_t kClasses = JSONBlocks::kMaxBlock / JSONBlocks::kGranule;
constexpr size_t kSlabBytes = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct Shared {
    std::mutex lock;
    FreeBlock* spare[kClasses] = {};
    std::vector<void*> slabs; // keeps every slab reachable
};

Shared& shared()
{
    static Shared* s = new Shared; // outlives every thread's cache
    return *s;
}

// Carves a fresh slab of class c into a list of blocks; the caller holds the lock.
FreeBlock* carve(Shared& s, size_t c)
{
    const size_t size = (c + 1) * JSONBlocks::kGranule;
    s.slabs.reserve(s.slabs.size() + 1);
    char* slab = static_cast<char*>(::operator new(kSlabBytes));
    s.slabs.push_back(slab);
    FreeBlock* list = nullptr;
    for (size_t off = kSlabBytes / size * size; off >= size;) {
        off -= size;
        auto* b = reinterpret_cast<FreeBlock*>(slab + off);
        b->next = list;
        list = b;
    }
    return list;
}

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects are destroyed; after retirement (values destroyed
// late in a thread's or the process's exit) every block goes through the
// shared lists.
struct ThreadLists {
    FreeBlock* free[kClasses];
    bool retired;
};

thread_local ThreadLists t_lists;

struct Retirer {
    bool armed = false;
    ~Retirer()
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> g(s.lock);
        for (size_t c = 0; c < kClasses; ++c) {
            FreeBlock* list = t_lists.free[c];
            while (list) {
                FreeBlock* next = list->next;
                list->next = s.spare[c];
                s.spare[c] = list;
                list = next;
            }
            t_lists.free[c] = nullptr;
        }
        t_lists.retired = true;
    }
};

thread_local Retirer t_retirer;

// A list of free blocks of class c for this thread: the shared spares first.
FreeBlock* refill(size_t c)
{
    Shared& s = shared();
    std::lock_guard<std::mutex> g(s.lock);
    FreeBlock* list = s.spare[c];
    if (!list)
        list = carve(s, c);
    if (t_lists.retired) { // hand out one block, keep the rest shared
        s.spare[c] = list->next;
        list->next = nullptr;
        return list;
    }
    s.spare[c] = nullptr;
    t_retirer.armed = true; // registers the hand-back at thread exit
    return list;
}

inline size_t classOf(size_t size) { return (size + JSONBlocks::kGranule - 1) / JSONBlocks::kGranule - 1; }

} // namespace
#endif

void* JSONBlocks::allocate(size_t size)
{
#ifdef PYX_JSON_BLOCKS_DIRECT
    return ::operator new(size);
#else
    if (size == 0 || size > kMaxBlock)
        return ::operator new(size);
    const size_t c = classOf(size);
    FreeBlock* b = t_lists.free[c];
    if (!b)
        b = refill(c);
    t_lists.free[c] = b->next;
    return b;
#endif
}

void JSONBlocks::deallocate(void* p, size_t size) noexcept
{
#ifdef PYX_JSON_BLOCKS_DIRECT
    (void)size;
    ::operator delete(p);
#else
    if (!p)
        return;
    if (size == 0 || size > kMaxBlock) {
        ::operator delete(p);
        return;
    }
    const size_t c = classOf(size);
    auto* b = static_cast<FreeBlock*>(p);
    if (t_lists.retired) {
        Shared& s = shared();
        std::lock_guard<std::mutex> g(s.lock);
        b->next = s.spare[c];
        s.spare[c] = b;
        return;
    }
    b->next = t_lists.free[c];
    t_lists.free[c] = b;
#endif
}

} // namespace vq
