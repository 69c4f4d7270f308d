// The bounds of event buffers on the buffer class itself: the size a buffer
// takes, the size of one event, and what all buffers hold together.
#include "tarvo/events/TarvoEventBuffer.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using tarvo::r0main::EventBuffer;

namespace {

std::unique_ptr<EventBuffer> make(const char* mode, uint64_t bytes)
{
    return std::make_unique<EventBuffer>(nullptr, mode, bytes, "ebc_default", 5, false, 0, 2);
}

// A bufferSize above the cap is taken as the cap; at or below it, as given.
TEST(TarvoEventBufferBounds, BufferSizeIsCapped)
{
    struct Row {
        uint64_t asked;
        uint64_t words;
    } const rows[] = {
        {0, 0},
        {9, 2},
        {EventBuffer::kMaxBufferSizeBytes, EventBuffer::kMaxBufferSizeBytes / 8},
        {EventBuffer::kMaxBufferSizeBytes + 1, EventBuffer::kMaxBufferSizeBytes / 8},
        {uint64_t{1} << 62, EventBuffer::kMaxBufferSizeBytes / 8},
        {~uint64_t{0}, EventBuffer::kMaxBufferSizeBytes / 8},
    };
    for (const Row& row : rows)
        EXPECT_EQ(make("send", row.asked)->sizeWords, row.words) << row.asked;
}

// Buffers that together would hold far more than the bound of all buffers
// stop storing at it, in every mode; freeing one gives its room back; an
// event larger than an event may be is not stored.
TEST(TarvoEventBufferBounds, AllBuffersTogetherStayWithinTheirBound)
{
    const uint64_t before = EventBuffer::heldBytesAll();
    std::vector<uint64_t> fields(64, 0x0100000000000000ull); // small numbers
    std::vector<std::unique_ptr<EventBuffer>> buffers;
    // 40 buffers that may each hold 8 to 16 MiB: 320 MiB or more together.
    for (int i = 0; i < 40; ++i)
        buffers.push_back(make(i % 2 ? "overwrite" : "drop", EventBuffer::kMaxBufferSizeBytes));
    uint64_t stored = 0;
    for (int round = 0; round < 40000; ++round)
        for (auto& b : buffers) {
            const uint64_t n = b->eventCount;
            b->addEvent(0, round, fields.data(), fields.size());
            stored += b->eventCount > n;
        }
    EXPECT_GT(stored, 0u);
    EXPECT_LE(EventBuffer::heldBytesAll(), EventBuffer::kAllBuffersBytes);
    EXPECT_GT(EventBuffer::heldBytesAll(), EventBuffer::kAllBuffersBytes / 2);
    // Full: a new buffer stores at most the little room that is left.
    auto late = make("drop", EventBuffer::kMaxBufferSizeBytes);
    for (int i = 0; i < 100000; ++i)
        late->addEvent(0, 1, fields.data(), fields.size());
    const uint64_t lateCount = late->eventCount;
    EXPECT_LT(lateCount * fields.size() * 8, uint64_t{4} << 20);
    EXPECT_LE(EventBuffer::heldBytesAll(), EventBuffer::kAllBuffersBytes);
    // Freeing a buffer gives its room back.
    buffers.pop_back();
    for (int i = 0; i < 1000; ++i)
        late->addEvent(0, 1, fields.data(), fields.size());
    EXPECT_GT(late->eventCount, lateCount);
    // One event larger than an event may be.
    std::vector<uint64_t> huge(EventBuffer::kMaxEventBytes / 8 + 1, 0x0100000000000000ull);
    auto other = make("send", EventBuffer::kMaxBufferSizeBytes);
    buffers.clear();
    other->addEvent(0, 1, huge.data(), huge.size());
    EXPECT_EQ(other->eventCount, 0u);
    late.reset();
    other.reset();
    EXPECT_EQ(EventBuffer::heldBytesAll(), before);
}

// The time of the newest event a buffer holds (EventData: ..., time, esInfoId).
uint64_t newestTime(const EventBuffer& b)
{
    uint64_t p = b.headerWords;
    uint64_t last = p;
    while (p < b.words.size()) {
        last = p;
        p += tarvo::r0main::TarvoU64JsonReader::valueSize(&b.words[p]);
    }
    tarvo::r0main::TarvoValueMap members;
    tarvo::r0main::TarvoU64JsonReader inner(&b.words[last], b.words.data() + b.words.size());
    inner.readObjectIntoMap(members);
    return members.at("time").toU64();
}

// Once all buffers hold the bound: a "send" buffer asks to be delivered and
// keeps the event for after the delivery; an "overwrite" buffer drops its
// oldest events and keeps the newest; a "drop" buffer stores nothing more.
TEST(TarvoEventBufferBounds, AtTheBoundEachModeKeepsItsMeaning)
{
    const uint64_t before = EventBuffer::heldBytesAll();
    // An array of 64 small numbers.
    std::vector<uint64_t> fields(66, 0x0100000000000000ull);
    fields[0] = tarvo::r0main::u64json::kArray | 66;
    fields[1] = 64;
    auto send = make("send", EventBuffer::kMaxBufferSizeBytes);
    auto overwrite = make("overwrite", EventBuffer::kMaxBufferSizeBytes);
    auto drop = make("drop", EventBuffer::kMaxBufferSizeBytes);
    for (EventBuffer* b : {send.get(), overwrite.get(), drop.get()})
        b->addEvent(0, 1, fields.data(), fields.size());
    std::vector<std::unique_ptr<EventBuffer>> fill;
    for (int i = 0; i < 20; ++i)
        fill.push_back(make("drop", EventBuffer::kMaxBufferSizeBytes));
    for (bool stored = true; stored;) {
        stored = false;
        for (auto& b : fill) {
            const uint64_t n = b->eventCount;
            b->addEvent(0, 2, fields.data(), fields.size());
            stored = stored || b->eventCount > n;
        }
    }
    ASSERT_LE(EventBuffer::heldBytesAll(), EventBuffer::kAllBuffersBytes + EventBuffer::kMaxEventBytes);

    for (uint64_t t = 100; t < 100000 && !send->deliveryDue; ++t)
        EXPECT_EQ(send->addEvent(0, t, fields.data(), fields.size()), send->deliveryDue);
    EXPECT_TRUE(send->deliveryDue);
    EXPECT_EQ(send->arrivedCount, 1u);
    // Later events wait behind it, in order (or are not stored, at the bound).
    EXPECT_FALSE(send->addEvent(0, 100001, fields.data(), fields.size()));

    // A "send" buffer made at the bound, with nothing to deliver: the event
    // goes alone, at once, and what it took is given back when the delivery
    // empties the buffer. The room left is taken first, by buffers that
    // each keep one event, until one finds none.
    std::vector<std::unique_ptr<EventBuffer>> ones;
    do {
        ones.push_back(make("overwrite", 0));
        ones.back()->addEvent(0, 3, fields.data(), fields.size());
    } while (ones.back()->eventCount > 0);
    auto lateSend = make("send", EventBuffer::kMaxBufferSizeBytes);
    const uint64_t empty = EventBuffer::heldBytesAll();
    for (uint64_t t = 200000; t < 200003; ++t) {
        EXPECT_TRUE(lateSend->addEvent(0, t, fields.data(), fields.size()));
        EXPECT_EQ(lateSend->eventCount, 1u);
        EXPECT_EQ(newestTime(*lateSend), t);
        EXPECT_LE(EventBuffer::heldBytesAll(), empty + 8 * (fields.size() + 16));
        lateSend->clearContents();
        EXPECT_EQ(EventBuffer::heldBytesAll(), empty);
    }
    lateSend.reset();
    ones.clear();

    uint64_t last = 0;
    for (uint64_t t = 100; t < 20000; ++t) {
        overwrite->addEvent(0, t, fields.data(), fields.size());
        last = t;
    }
    EXPECT_GT(overwrite->eventCount, 1u);
    EXPECT_EQ(newestTime(*overwrite), last);

    // What fits into the room left is stored, then nothing: it keeps its oldest.
    for (uint64_t t = 100; t < 20000; ++t)
        drop->addEvent(0, t, fields.data(), fields.size());
    EXPECT_LT(drop->eventCount, 19900u);
    EXPECT_EQ(newestTime(*drop), 100 + drop->eventCount - 2);
    EXPECT_LE(EventBuffer::heldBytesAll(), EventBuffer::kAllBuffersBytes + EventBuffer::kMaxEventBytes);
    fill.clear();
    send.reset();
    overwrite.reset();
    drop.reset();
    EXPECT_EQ(EventBuffer::heldBytesAll(), before);
}

// What a buffer keeps of its request (its callback function, twice, and
// its message heads) counts in the bound of all buffers.
TEST(TarvoEventBufferBounds, WhatABufferKeepsCountsInTheBound)
{
    const uint64_t before = EventBuffer::heldBytesAll();
    auto shortName = make("send", 0);
    const uint64_t small = EventBuffer::heldBytesAll() - before;
    auto longName = std::make_unique<EventBuffer>(nullptr, "send", 0, std::string(4096, 'f'), 5, false, 1, 2);
    EXPECT_GE(EventBuffer::heldBytesAll() - before - small, 2u * 4096);
    EXPECT_GE(EventBuffer::keptBytesAll(), 2u * 4096);
    EXPECT_LE(EventBuffer::keptBytesAll(), EventBuffer::heldBytesAll());
    longName.reset();
    shortName.reset();
    EXPECT_EQ(EventBuffer::heldBytesAll(), before);
}

} // namespace
