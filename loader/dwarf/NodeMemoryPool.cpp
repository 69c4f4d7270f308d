// Node memory: size classes carved from large chunks, freed but one chunk when the pool empties.
#include "loader/dwarf/NodeMemoryPool.h"

#include <new>

namespace DebugInfoDB {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBypass = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBypass = true;
#else
constexpr bool kBypass = false;
#endif
#else
constexpr bool kBypass = false;
#endif

size_t classOf(size_t size) { return (size + NodeMemoryPool::kGranule - 1) / NodeMemoryPool::kGranule; }

} // namespace

NodeMemoryPool::~NodeMemoryPool() { ReleaseChunks(); }

void* NodeMemoryPool::Allocate(size_t size)
{
    if (size == 0)
        size = 1;
    if (size > kLargest)
        return ::operator new(size);
    const size_t c = classOf(size);
    std::lock_guard<std::mutex> lock(mutex);
    ++live;
    if (FreeBlock* block = freeLists[c]) {
        freeLists[c] = block->next;
        return block;
    }
    const size_t bytes = c * kGranule;
    if (static_cast<size_t>(limit - cursor) < bytes) {
        try {
            chunks.reserve(chunks.size() + 1);
            cursor = static_cast<char*>(::operator new(kChunkBytes));
        } catch (...) {
            --live;
            throw;
        }
        chunks.push_back(cursor);
        limit = cursor + kChunkBytes;
    }
    void* block = cursor;
    cursor += bytes;
    return block;
}

void NodeMemoryPool::Free(void* block, size_t size)
{
    if (!block)
        return;
    if (size == 0)
        size = 1;
    if (size > kLargest) {
        ::operator delete(block);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto* freed = static_cast<FreeBlock*>(block);
    const size_t c = classOf(size);
    freed->next = freeLists[c];
    freeLists[c] = freed;
    if (--live == 0)
        KeepFirstChunkOnly();
}

void NodeMemoryPool::KeepFirstChunkOnly()
{
    // One chunk stays, so that a single block made and freed over and over
    // does not map and unmap a chunk each time.
    for (size_t i = 1; i < chunks.size(); ++i)
        ::operator delete(chunks[i]);
    chunks.resize(chunks.empty() ? 0 : 1);
    chunks.shrink_to_fit();
    for (FreeBlock*& list : freeLists)
        list = nullptr;
    cursor = chunks.empty() ? nullptr : static_cast<char*>(chunks[0]);
    limit = cursor ? cursor + kChunkBytes : nullptr;
}

void NodeMemoryPool::ReleaseChunks()
{
    for (void* chunk : chunks)
        ::operator delete(chunk);
    chunks.clear();
    chunks.shrink_to_fit();
    for (FreeBlock*& list : freeLists)
        list = nullptr;
    cursor = limit = nullptr;
}

size_t NodeMemoryPool::LiveBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return live;
}

size_t NodeMemoryPool::ChunkCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return chunks.size();
}

NodeMemoryPool& NodeMemoryPool::Shared()
{
    // Never destroyed: nodes held in static objects may be freed at exit.
    static NodeMemoryPool* pool = new NodeMemoryPool;
    return *pool;
}

void* NodeMemoryPool::AllocateShared(size_t size) { return kBypass ? ::operator new(size) : Shared().Allocate(size); }

void NodeMemoryPool::FreeShared(void* block, size_t size)
{
    if (kBypass)
        ::operator delete(block);
    else
        Shared().Free(block, size);
}

} // namespace DebugInfoDB
