// JSON value blocks: every block is distinct and keeps its bytes while held,
// also when blocks are freed by another thread than the one that took them
// and when threads end holding free blocks.
#include "foundation/json/JSONBlocks.h"
#include "foundation/json/JSONValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using vq::JSONBlocks;

struct Held {
    unsigned char* p;
    size_t size;
    unsigned char fill;
};

std::vector<Held> take(size_t count, unsigned seed)
{
    std::vector<Held> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t size = 1 + (i * 7 + seed) % (JSONBlocks::kMaxBlock + 40); // some above the largest class
        auto* p = static_cast<unsigned char*>(JSONBlocks::allocate(size));
        const auto fill = static_cast<unsigned char>(i * 31 + seed);
        std::memset(p, fill, size);
        out.push_back({p, size, fill});
    }
    return out;
}

bool intact(const std::vector<Held>& held)
{
    for (const Held& h : held)
        for (size_t k = 0; k < h.size; ++k)
            if (h.p[k] != h.fill)
                return false;
    return true;
}

void give(const std::vector<Held>& held)
{
    for (const Held& h : held)
        JSONBlocks::deallocate(h.p, h.size);
}

TEST(JSONBlocks, BlocksAreDistinctAndKeepTheirBytes)
{
    std::vector<Held> a = take(5000, 1);
    std::set<unsigned char*> seen;
    for (const Held& h : a)
        EXPECT_TRUE(seen.insert(h.p).second);
    // Free every other block, take new ones: they must not land on held ones.
    std::vector<Held> kept, freed;
    for (size_t i = 0; i < a.size(); ++i)
        (i % 2 ? freed : kept).push_back(a[i]);
    give(freed);
    std::vector<Held> b = take(5000, 2);
    EXPECT_TRUE(intact(kept));
    EXPECT_TRUE(intact(b));
    give(kept);
    give(b);
}

TEST(JSONBlocks, BlocksCrossThreadsAndOutliveTheirThread)
{
    std::vector<Held> fromWorker;
    std::thread worker([&] {
        fromWorker = take(4000, 3);
        give(take(4000, 4)); // the worker ends with free blocks of its own
    });
    worker.join();
    EXPECT_TRUE(intact(fromWorker));
    std::vector<Held> mine = take(4000, 5);
    EXPECT_TRUE(intact(fromWorker));
    give(fromWorker); // freed here, taken there
    std::vector<std::thread> threads;
    std::vector<std::vector<Held>> each(4);
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            each[t] = take(3000, 10 + t);
            give(take(1000, 20 + t));
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& h : each) {
        EXPECT_TRUE(intact(h));
        give(h);
    }
    EXPECT_TRUE(intact(mine));
    give(mine);
}

// A value tree built on one thread and destroyed on another.
TEST(JSONBlocks, TreeDestroyedOnAnotherThread)
{
    vq::JSONValue tree = vq::JSONValue::makeObject();
    for (int i = 0; i < 200; ++i)
        tree["member " + std::to_string(i)] = vq::JSONValue("a value long enough to need its own heap block");
    vq::JSONValue copy = tree;
    std::thread([t = std::move(tree)]() mutable { t = vq::JSONValue(); }).join();
    EXPECT_EQ(copy.objectSize(), 200u);
    EXPECT_TRUE(copy["member 7"] == "a value long enough to need its own heap block");
}

} // namespace
