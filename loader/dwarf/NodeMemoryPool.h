// Memory for tree nodes and their list blocks.
//
// A loaded tree is millions of small objects that live and die together;
// size classes of 8-byte steps carved from large chunks save the allocator's
// per-object header and rounding. When the last block of the pool is freed
// (normally at Clear) all chunks but one go back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace DebugInfoDB {

class NodeMemoryPool {
public:
    static constexpr size_t kGranule = 8;
    static constexpr size_t kLargest = 512; // larger requests go to the system allocator
    static constexpr size_t kChunkBytes = 1 << 20;

    NodeMemoryPool() = default;
    ~NodeMemoryPool();
    NodeMemoryPool(const NodeMemoryPool&) = delete;
    NodeMemoryPool& operator=(const NodeMemoryPool&) = delete;

    // size must be the same for the Free of a block as for its Allocate.
    void* Allocate(size_t size);
    void Free(void* block, size_t size);

    size_t LiveBlocks() const;
    size_t ChunkCount() const;

    // The pool of the nodes and lists of every database in the process.
    // With the address sanitizer on, nodes bypass it so that stale node
    // pointers are still caught.
    static NodeMemoryPool& Shared();
    static void* AllocateShared(size_t size);
    static void FreeShared(void* block, size_t size);

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr size_t kClasses = kLargest / kGranule + 1;

    void ReleaseChunks();
    void KeepFirstChunkOnly();

    mutable std::mutex mutex;
    FreeBlock* freeLists[kClasses] = {};
    std::vector<void*> chunks;
    char* cursor = nullptr;
    char* limit = nullptr;
    size_t live = 0;
};

} // namespace DebugInfoDB
