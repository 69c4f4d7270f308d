// The bounds of event buffers on the buffer class itself: the size a buffer
// takes, the size of one event, and what all buffers hold together.
#include "tarvo/events/TarvoEventBuffer.h"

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

} // namespace
