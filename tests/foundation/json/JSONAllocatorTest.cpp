// The block pool behind JSON values: blocks of every size stay apart and keep
// their bytes, and values may be freed by another thread than the one that
// built them, also after that thread has ended.
#include "foundation/json/JSONAllocator.h"
#include "foundation/json/JSONValue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vq::JSONBlockPool;
using vq::JSONValue;

// A record with parts of several sizes: long strings, a member table, elements.
JSONValue makeRecord(uint64_t n)
{
    JSONValue r = JSONValue::makeObject();
    r["name"] = JSONValue("record number " + std::to_string(n) + " with a long name");
    r["n"] = JSONValue(n);
    JSONValue list = JSONValue::makeArray(0);
    for (uint64_t k = 0; k < n % 7 + 1; ++k)
        list.append(JSONValue(std::string(20 + k, static_cast<char>('a' + k))));
    r["list"] = std::move(list);
    return r;
}

bool isRecord(const JSONValue& r, uint64_t n)
{
    if (!(r["name"] == ("record number " + std::to_string(n) + " with a long name").c_str()) || !(r["n"] == n))
        return false;
    const JSONValue& list = r["list"];
    if (list.arraySize() != n % 7 + 1)
        return false;
    for (uint64_t k = 0; k < list.arraySize(); ++k)
        if (list[k].asString() != std::string(20 + k, static_cast<char>('a' + k)))
            return false;
    return true;
}

TEST(JSONBlockPool, BlocksOfEverySizeStayApartAndKeepTheirBytes)
{
    struct Block {
        unsigned char* p;
        size_t size;
        unsigned char fill;
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<Block> blocks;
        for (size_t size = 1; size <= JSONBlockPool::kMaxPooled + 100; ++size) {
            for (int k = 0; k < 3; ++k) {
                auto* p = static_cast<unsigned char*>(JSONBlockPool::allocate(size));
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
                const auto fill = static_cast<unsigned char>(blocks.size() * 31 + 7);
                std::memset(p, fill, size);
                blocks.push_back({p, size, fill});
            }
        }
        // Every third block goes back and comes again before the check.
        for (size_t k = 0; k < blocks.size(); k += 3)
            JSONBlockPool::deallocate(blocks[k].p, blocks[k].size);
        for (size_t k = 0; k < blocks.size(); k += 3) {
            blocks[k].p = static_cast<unsigned char*>(JSONBlockPool::allocate(blocks[k].size));
            std::memset(blocks[k].p, blocks[k].fill, blocks[k].size);
        }
        for (const Block& b : blocks) {
            for (size_t i = 0; i < b.size; ++i) {
                ASSERT_EQ(b.p[i], b.fill) << b.size;
            }
        }
        // Freed from the back on odd rounds, from the front on even ones.
        if (round % 2)
            for (size_t k = blocks.size(); k-- > 0;)
                JSONBlockPool::deallocate(blocks[k].p, blocks[k].size);
        else
            for (const Block& b : blocks)
                JSONBlockPool::deallocate(b.p, b.size);
    }
    JSONBlockPool::deallocate(nullptr, 8); // as delete of a null pointer
}

// One thread builds records while another checks and frees them; the builder
// goes on building meanwhile, so it takes back what the other thread freed.
TEST(JSONBlockPool, ValuesBuiltOnOneThreadAreFreedOnAnother)
{
    constexpr uint64_t kRecords = 3000;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<uint64_t, JSONValue>> queue;
    bool done = false;
    uint64_t bad = 0;

    std::thread consumer([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done || !queue.empty(); });
            if (queue.empty())
                return;
            auto item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            if (!isRecord(item.second, item.first))
                ++bad;
            item.second = JSONValue(); // freed here, away from its builder
        }
    });
    std::thread producer([&] {
        for (uint64_t n = 0; n < kRecords; ++n) {
            JSONValue r = makeRecord(n);
            std::lock_guard<std::mutex> lock(m);
            queue.emplace_back(n, std::move(r));
            cv.notify_one();
        }
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(bad, 0u);
}

// Records built by threads that have ended are read, copied and freed by
// others; a copy made on one thread is freed on a third.
TEST(JSONBlockPool, ValuesOutliveTheThreadThatBuiltThem)
{
    constexpr uint64_t kPerThread = 500;
    std::vector<JSONValue> kept(4 * kPerThread);
    std::vector<std::thread> builders;
    for (uint64_t t = 0; t < 4; ++t)
        builders.emplace_back([&kept, t] {
            for (uint64_t n = 0; n < kPerThread; ++n)
                kept[t * kPerThread + n] = makeRecord(t * kPerThread + n);
        });
    for (std::thread& b : builders)
        b.join();

    std::vector<JSONValue> copies(kept.size());
    std::thread copier([&] {
        for (size_t n = 0; n < kept.size(); n += 2)
            copies[n] = kept[n];
    });
    copier.join();
    for (size_t n = 0; n < kept.size(); ++n) {
        ASSERT_TRUE(isRecord(kept[n], n)) << n;
        if (n % 2 == 0) {
            ASSERT_TRUE(kept[n] == copies[n]) << n;
        }
    }
    std::thread freer([&] {
        for (size_t n = 0; n < kept.size(); n += 3)
            kept[n] = JSONValue();
        copies.clear();
    });
    freer.join();
    for (size_t n = 0; n < kept.size(); ++n) {
        if (n % 3) {
            ASSERT_TRUE(isRecord(kept[n], n)) << n;
        }
    }
    kept.clear();
    // The pool still serves this thread after all that.
    EXPECT_TRUE(isRecord(makeRecord(12345), 12345));
}

} // namespace
