// The block pool behind JSON values. Memory comes in aligned slabs of one
// block size each, owned by the thread that made them; a block finds its slab
// by rounding its address down. The owner allocates and frees without locks;
// a block freed by another thread waits on its slab's remote list (under one
// mutex) until the owner collects it. A slab whose blocks are all free starts
// over at its first block, so a document read after another one was freed is
// laid out in reading order again, which is what keeps building and freeing
// it cache-friendly. When a thread ends, its empty slabs are released and the
// others are left to be freed, under the mutex, by whoever frees their blocks.
#include "foundation/json/JSONAllocator.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vq {

namespace {

// Under AddressSanitizer every block goes to the general heap, so the
// sanitizer still sees each value's parts freed once, and none left behind.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

constexpr size_t kGranule = 16;
constexpr size_t kMinBlock = 16;
constexpr size_t kClasses = (JSONBlockPool::kMaxPooled - kMinBlock) / kGranule + 1;
constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kSpareSlabs = 256; // empty slabs a thread keeps for its next values

size_t classOf(size_t bytes) { return bytes <= kMinBlock ? 0 : (bytes - kMinBlock + kGranule - 1) / kGranule; }
size_t blockBytes(size_t c) { return kMinBlock + c * kGranule; }

struct FreeBlock {
    FreeBlock* next;
};

struct Heap;

struct Slab;
using RemoteFree = void (*)(Slab*, FreeBlock*) noexcept;

struct Slab {
    std::atomic<Heap*> owner; // null once the owning thread has ended
    // How a thread other than the owner frees a block here: the pool code of
    // the module that made the slab, so a value made by one copy of this code
    // in the process (the library, and a program linked with its objects) may
    // be freed by another, as with the general heap.
    RemoteFree remoteFree;
    // The owner's list this slab is on: the partial slabs of its class, or the
    // empty ones. The current slab of a class and full slabs are on neither.
    Slab* prev;
    Slab* next;
    Slab* allPrev; // every slab the owner has
    Slab* allNext;
    FreeBlock* free; // blocks freed by the owner
    char* bump; // blocks never handed out: [bump, end)
    char* end;
    uint32_t size; // block size
    uint32_t cls;
    uint32_t used; // blocks handed out and not freed by the owner
    bool onList;
    // Blocks freed by other threads, and the link of the owner's list of slabs
    // that have some; all three under the mutex.
    bool onRemoteList;
    FreeBlock* remote;
    uint32_t remoteCount;
    Slab* remoteNext;
};

constexpr size_t kHeader = (sizeof(Slab) + 63) / 64 * 64;

Slab* slabOf(void* p) { return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(kSlabBytes) - 1)); }

// Trivially destructible and constant-initialised: a thread's heap is usable
// from its first allocation to its very end, without a guard.
struct Heap {
    Slab* current[kClasses] = {};
    Slab* partial[kClasses] = {};
    Slab* empty = nullptr;
    size_t emptyCount = 0;
    Slab* all = nullptr;
    bool hooked = false;
    bool ended = false;
    std::atomic<bool> remotePending{false};
    Slab* remoteSlabs = nullptr; // under the mutex
};

thread_local Heap t_heap;

struct Shared {
    std::mutex mutex;
    Slab* orphanCurrent[kClasses] = {}; // where a thread allocates after its heap ended
};

// Never destroyed: values may be freed by static destructors after any other.
Shared& shared()
{
    static Shared* s = new Shared;
    return *s;
}

void resetSlab(Slab* s, size_t c)
{
    s->size = static_cast<uint32_t>(blockBytes(c));
    s->cls = static_cast<uint32_t>(c);
    s->free = nullptr;
    s->bump = reinterpret_cast<char*>(s) + kHeader;
    s->end = s->bump + (kSlabBytes - kHeader) / s->size * s->size;
    s->used = 0;
}

void freeRemote(Slab* s, FreeBlock* b) noexcept;

Slab* newSlab(Heap* owner, size_t c)
{
    void* mem = ::operator new(kSlabBytes, std::align_val_t(kSlabBytes));
    Slab* s = ::new (mem) Slab{};
    s->owner.store(owner, std::memory_order_relaxed);
    s->remoteFree = &freeRemote;
    resetSlab(s, c);
    return s;
}

void deleteSlab(Slab* s) noexcept
{
    s->~Slab();
    ::operator delete(static_cast<void*>(s), std::align_val_t(kSlabBytes));
}

void* take(Slab* s)
{
    if (FreeBlock* b = s->free) {
        s->free = b->next;
        ++s->used;
        return b;
    }
    if (s->bump < s->end) {
        void* p = s->bump;
        s->bump += s->size;
        ++s->used;
        return p;
    }
    return nullptr;
}

// ---- the owner's lists ----

void pushList(Slab*& head, Slab* s)
{
    s->prev = nullptr;
    s->next = head;
    if (head)
        head->prev = s;
    head = s;
    s->onList = true;
}

void unlinkList(Slab*& head, Slab* s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        head = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->prev = s->next = nullptr;
    s->onList = false;
}

void pushAll(Heap& h, Slab* s)
{
    s->allPrev = nullptr;
    s->allNext = h.all;
    if (h.all)
        h.all->allPrev = s;
    h.all = s;
}

void unlinkAll(Heap& h, Slab* s)
{
    if (s->allPrev)
        s->allPrev->allNext = s->allNext;
    else
        h.all = s->allNext;
    if (s->allNext)
        s->allNext->allPrev = s->allPrev;
}

// A slab of the owner, not current, has just had a block freed (used counted).
void afterOwnerFree(Heap& h, Slab* s)
{
    if (s->used == 0) {
        if (s->onList)
            unlinkList(h.partial[s->cls], s);
        if (h.emptyCount < kSpareSlabs) {
            pushList(h.empty, s);
            ++h.emptyCount;
        } else {
            unlinkAll(h, s);
            deleteSlab(s);
        }
    } else if (!s->onList) {
        pushList(h.partial[s->cls], s); // was full
    }
}

// Moves what other threads freed into the owner's slabs; mutex held.
void collectLocked(Heap& h)
{
    h.remotePending.store(false, std::memory_order_relaxed);
    for (Slab* s = h.remoteSlabs; s;) {
        Slab* const next = s->remoteNext;
        s->remoteNext = nullptr;
        s->onRemoteList = false;
        FreeBlock* b = s->remote;
        while (b) {
            FreeBlock* const n = b->next;
            b->next = s->free;
            s->free = b;
            b = n;
        }
        s->used -= s->remoteCount;
        s->remote = nullptr;
        s->remoteCount = 0;
        if (s == h.current[s->cls]) {
            if (s->used == 0)
                resetSlab(s, s->cls);
        } else {
            afterOwnerFree(h, s);
        }
        s = next;
    }
    h.remoteSlabs = nullptr;
}

// A thread that ends releases its empty slabs and leaves the others ownerless.
struct ExitHook {
    ~ExitHook()
    {
        Heap& h = t_heap;
        std::lock_guard<std::mutex> lock(shared().mutex);
        collectLocked(h);
        for (Slab* s = h.all; s;) {
            Slab* const next = s->allNext;
            if (s->used == 0)
                deleteSlab(s);
            else
                s->owner.store(nullptr, std::memory_order_relaxed);
            s = next;
        }
        for (size_t c = 0; c < kClasses; ++c)
            h.current[c] = h.partial[c] = nullptr;
        h.empty = nullptr;
        h.emptyCount = 0;
        h.all = nullptr;
        h.ended = true; // later blocks come from shared slabs
    }
};

// Allocation after the thread's heap ended: shared ownerless slabs, under the mutex.
void* allocateOrphan(size_t c)
{
    Shared& g = shared();
    std::lock_guard<std::mutex> lock(g.mutex);
    Slab*& s = g.orphanCurrent[c];
    if (s)
        if (void* p = take(s))
            return p;
    // A full slab is freed with its last block, now that it is no longer current.
    s = newSlab(nullptr, c);
    return take(s);
}

void* allocateSlow(size_t c)
{
    Heap& h = t_heap;
    if (h.ended)
        return allocateOrphan(c);
    if (!h.hooked) {
        static thread_local ExitHook hook;
        (void)&hook;
        h.hooked = true;
    }
    if (h.remotePending.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(shared().mutex);
        collectLocked(h);
        if (Slab* s = h.current[c])
            if (void* p = take(s))
                return p;
    }
    // The current slab, if any, is full: it stays off every list until a block
    // of it is freed.
    Slab* s = h.partial[c];
    if (s) {
        unlinkList(h.partial[c], s);
    } else if ((s = h.empty)) {
        unlinkList(h.empty, s);
        --h.emptyCount;
        resetSlab(s, c);
    } else {
        s = newSlab(&h, c);
        pushAll(h, s);
    }
    h.current[c] = s;
    return take(s);
}

void freeRemote(Slab* s, FreeBlock* b) noexcept
{
    Shared& g = shared();
    std::lock_guard<std::mutex> lock(g.mutex);
    Heap* const owner = s->owner.load(std::memory_order_relaxed);
    if (!owner) {
        b->next = s->free;
        s->free = b;
        if (--s->used == 0 && s != g.orphanCurrent[s->cls])
            deleteSlab(s);
        return;
    }
    b->next = s->remote;
    s->remote = b;
    ++s->remoteCount;
    if (!s->onRemoteList) {
        s->onRemoteList = true;
        s->remoteNext = owner->remoteSlabs;
        owner->remoteSlabs = s;
    }
    owner->remotePending.store(true, std::memory_order_relaxed);
}

} // namespace

void* JSONBlockPool::allocate(std::size_t bytes)
{
    if (!kPooled || bytes > kMaxPooled)
        return ::operator new(bytes);
    const size_t c = classOf(bytes);
    if (Slab* s = t_heap.current[c])
        if (void* p = take(s))
            return p;
    return allocateSlow(c);
}

void JSONBlockPool::deallocate(void* p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    if (!kPooled || bytes > kMaxPooled) {
        ::operator delete(p);
        return;
    }
    Slab* const s = slabOf(p);
    FreeBlock* const b = static_cast<FreeBlock*>(p);
    Heap& h = t_heap;
    if (s->owner.load(std::memory_order_relaxed) != &h) {
        s->remoteFree(s, b);
        return;
    }
    b->next = s->free;
    s->free = b;
    --s->used;
    if (s == h.current[s->cls]) {
        if (s->used == 0)
            resetSlab(s, s->cls); // start over at the first block
        return;
    }
    afterOwnerFree(h, s);
}

} // namespace vq
