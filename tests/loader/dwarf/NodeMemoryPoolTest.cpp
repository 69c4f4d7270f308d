// The size-class pool behind tree nodes and their lists.
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/dwarf/NodeMemoryPool.h"

#include "DwarfImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

using namespace DebugInfoDB;

TEST(NodeMemoryPoolTest, BlocksOfEverySizeAreAlignedAndApart)
{
    NodeMemoryPool pool;
    struct Block {
        unsigned char* p;
        size_t size;
    };
    std::vector<Block> blocks;
    for (size_t size = 0; size <= NodeMemoryPool::kLargest + 16; ++size) {
        auto* p = static_cast<unsigned char*>(pool.Allocate(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
        std::memset(p, static_cast<int>(size & 0xFF), size);
        blocks.push_back({p, size});
    }
    // Every block still holds its own pattern: none overlaps another.
    for (const Block& b : blocks)
        for (size_t i = 0; i < b.size; ++i)
            ASSERT_EQ(b.p[i], static_cast<unsigned char>(b.size & 0xFF)) << b.size;
    EXPECT_EQ(pool.LiveBlocks(), NodeMemoryPool::kLargest + 1); // the larger ones are the system's
    for (const Block& b : blocks)
        pool.Free(b.p, b.size);
    EXPECT_EQ(pool.LiveBlocks(), 0u);
    EXPECT_EQ(pool.ChunkCount(), 1u);
}

TEST(NodeMemoryPoolTest, FreedBlocksServeTheSameSizeClass)
{
    NodeMemoryPool pool;
    void* keep = pool.Allocate(16); // holds the pool open
    void* a = pool.Allocate(40);
    pool.Free(a, 40);
    EXPECT_EQ(pool.Allocate(33), a); // 33..40 share one class
    void* b = pool.Allocate(48);
    EXPECT_NE(b, a);
    pool.Free(a, 33);
    pool.Free(b, 48);
    pool.Free(keep, 16);
    EXPECT_EQ(pool.LiveBlocks(), 0u);
}

TEST(NodeMemoryPoolTest, GrowsByChunksAndGivesThemBackWhenEmpty)
{
    NodeMemoryPool pool;
    const size_t perChunk = NodeMemoryPool::kChunkBytes / 512;
    std::vector<void*> blocks;
    std::set<void*> distinct;
    for (size_t i = 0; i < 3 * perChunk + 1; ++i) {
        blocks.push_back(pool.Allocate(512));
        distinct.insert(blocks.back());
    }
    EXPECT_EQ(distinct.size(), blocks.size());
    EXPECT_EQ(pool.ChunkCount(), 4u);
    for (void* p : blocks)
        pool.Free(p, 512);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    // The kept chunk serves the next fill from its start.
    void* again = pool.Allocate(8);
    EXPECT_NE(again, nullptr);
    pool.Free(again, 8);
    pool.Free(nullptr, 8);
    EXPECT_EQ(pool.LiveBlocks(), 0u);
}

TEST(NodeMemoryPoolTest, ClearGivesEveryNodeAndListBack)
{
    using namespace dwarf_test;
    // A unit with a function, a variable and a typed variable whose
    // reference is resolved: nodes, children, ranges and pending links.
    Bytes dies;
    dies.uleb(kUnit).str("u").str("cc").u32(0x1000).u32(0x100);
    const uint32_t typeAt = 11 + static_cast<uint32_t>(dies.size());
    dies.uleb(kBaseType).str("int").u32(4);
    dies.uleb(kFunction).str("f").u32(0x1000).u32(0x10);
    dies.uleb(kRangedVariable).str("v").u32(0x1004);
    dies.uleb(kTypedVariable).str("t").u32(typeAt);
    dies.u8(0).u8(0);
    Image image;
    image.info.raw(Unit(dies).b).raw(Unit(dies).b);

    const size_t before = NodeMemoryPool::Shared().LiveBlocks();
    {
        DWARFInfoDB db;
        image.Load(db);
        db.LoadAllUnits();
        ASSERT_EQ(db.nodeCount, 12u); // unit DIEs count in both passes
        const auto& function = db.root.children.at(0)->children.at(1);
        ASSERT_EQ(function->children.size(), 2u);
        // Lists are cut to size once their DIEs are read.
        EXPECT_EQ(function->children.capacity(), 2u);
        EXPECT_EQ(db.root.children.at(0)->children.capacity(), 2u);
        EXPECT_EQ(db.root.children.capacity(), 2u);
        EXPECT_EQ(function->ranges.capacity(), 1u);
        ASSERT_TRUE(function->children[1]->type);
        EXPECT_STREQ(function->children[1]->type->name, "int");
        db.Clear();
        EXPECT_EQ(NodeMemoryPool::Shared().LiveBlocks(), before);
        image.Load(db); // the destructor frees this one
    }
    EXPECT_EQ(NodeMemoryPool::Shared().LiveBlocks(), before);
}
