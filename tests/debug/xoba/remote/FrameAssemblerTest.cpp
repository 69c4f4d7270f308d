// Frames arriving in pieces, empty frames, refused lengths, buffer growth and
// the share of the bound of all debuggers that frames being received take.
#include "debug/xoba/remote/FrameAssembler.h"

#include "debug/xoba/remote/XOBAHeldBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using mdlapi::FrameAssembler;
using Status = FrameAssembler::Status;

namespace {

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload)
{
    const auto n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace

TEST(FrameAssembler, EverySplitPointGivesTheSameFrames)
{
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> payloads = {{1, 2, 3, 4, 5, 6, 7, 8}, {}, {9}, std::vector<uint8_t>(300, 0xAB)};
    for (const auto& p : payloads) {
        const auto f = frame(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        FrameAssembler a;
        std::vector<std::vector<uint8_t>> got;
        size_t pos = 0;
        while (pos < stream.size()) {
            size_t chunk = 1 + rng() % 7;
            chunk = std::min(chunk, stream.size() - pos);
            const uint8_t* p = stream.data() + pos;
            size_t n = chunk;
            for (;;) {
                const Status st = a.feed(p, n);
                ASSERT_NE(Status::BadLength, st);
                if (st == Status::Frame)
                    got.emplace_back(a.frameData(), a.frameData() + a.frameSize());
                else
                    break;
            }
            pos += chunk;
        }
        ASSERT_EQ(payloads, got);
    }
}

TEST(FrameAssembler, NegativeAndOversizedLengthsAreRefused)
{
    const struct {
        uint32_t length;
        Status want;
    } cases[] = {
        {0xFFFFFFFFu, Status::BadLength},
        {0x80000000u, Status::BadLength},
        {mdlapi::XOBA_MAX_FRAME_PAYLOAD + 1, Status::BadLength},
        {mdlapi::XOBA_MAX_FRAME_PAYLOAD, Status::NeedMore},
    };
    for (const auto& c : cases) {
        FrameAssembler a;
        const uint8_t head[4] = {static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8),
                                 static_cast<uint8_t>(c.length >> 16), static_cast<uint8_t>(c.length >> 24)};
        const uint8_t* p = head;
        size_t n = 4;
        EXPECT_EQ(c.want, a.feed(p, n)) << c.length;
        if (c.want == Status::BadLength) {
            EXPECT_EQ(static_cast<int32_t>(c.length), a.badLength());
        }
        // A claimed length allocates nothing before its bytes come.
        EXPECT_LE(a.buffer().size(), 64u * 1024u);
    }
}

TEST(FrameAssembler, BufferGrowsToTheLargestFrameAndIsReused)
{
    FrameAssembler a;
    const auto big = frame(std::vector<uint8_t>(200000, 7));
    const uint8_t* p = big.data();
    size_t n = big.size();
    ASSERT_EQ(Status::Frame, a.feed(p, n));
    EXPECT_EQ(200000u, a.buffer().size());
    const uint8_t* before = a.buffer().data();
    const auto small = frame({1, 2});
    p = small.data();
    n = small.size();
    ASSERT_EQ(Status::Frame, a.feed(p, n));
    EXPECT_EQ(2u, a.frameSize());
    EXPECT_EQ(before, a.buffer().data());
    EXPECT_EQ(200000u, a.buffer().size());
}

// A frame being received holds of the bound of all debuggers what has come of
// it, not what its length word announces: a connection that announces the
// largest frame and trickles it in holds the bytes it sent. One that finds no
// room on the way is read to its end but for its head, which stays for its
// answer, gives back what it held, and the stream goes on with the next frame.
TEST(FrameAssembler, FramesBeingReceivedHoldWhatCameOfThemAndOnesPastTheBoundKeepOnlyTheirHead)
{
    mdlapi::XOBAHeldBytes& held = mdlapi::XOBAHeldBytes::instance();
    const size_t limit = held.limit();
    const size_t start = held.held();
    held.setLimit(start + (1u << 20));
    std::vector<uint8_t> payload(700 * 1024);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    const auto big = frame(payload);
    const std::vector<uint8_t> smallPayload(mdlapi::XOBAHeldBytes::kSmallCall, 3);
    const auto small = frame(smallPayload);
    const size_t half = payload.size() / 2;
    {
        FrameAssembler first;
        FrameAssembler second;
        FrameAssembler trickler;
        first.setHeldBound(true);
        second.setHeldBound(true);
        trickler.setHeldBound(true);
        const uint8_t* p = big.data();
        size_t n = 4 + half;
        ASSERT_EQ(Status::NeedMore, first.feed(p, n));
        EXPECT_EQ(start + half, held.held());
        EXPECT_EQ(half, first.heldBytes());
        // The largest frame announced, a few bytes of it sent: those bytes are held.
        std::vector<uint8_t> announced = {0, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        p = announced.data();
        n = announced.size();
        ASSERT_EQ(Status::NeedMore, trickler.feed(p, n));
        EXPECT_EQ(mdlapi::XOBA_MAX_FRAME_PAYLOAD, trickler.announcedSize());
        EXPECT_EQ(10u, trickler.heldBytes());
        EXPECT_EQ(start + half + 10, held.held());
        // No room for the whole of a second one: it is refused on the way,
        // only its head is kept, and what it took goes back.
        p = big.data();
        n = big.size();
        ASSERT_EQ(Status::Refused, second.feed(p, n));
        EXPECT_EQ(0u, n);
        EXPECT_EQ(start + half + 10, held.held());
        EXPECT_EQ(0u, second.heldBytes());
        ASSERT_EQ(FrameAssembler::kRefusedHead, second.frameSize());
        EXPECT_EQ(payload.size(), second.announcedSize());
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + FrameAssembler::kRefusedHead, second.frameData()));
        EXPECT_LE(second.buffer().size(), 128u * 1024u);
        // A small frame is never refused, and the stream goes on after a refusal.
        p = small.data();
        n = small.size();
        ASSERT_EQ(Status::Frame, second.feed(p, n));
        EXPECT_EQ(smallPayload, std::vector<uint8_t>(second.frameData(), second.frameData() + second.frameSize()));
        // The frame that had room ends whole and gives its share back.
        p = big.data() + 4 + half;
        n = big.size() - 4 - half;
        ASSERT_EQ(Status::Frame, first.feed(p, n));
        EXPECT_EQ(payload, std::vector<uint8_t>(first.frameData(), first.frameData() + first.frameSize()));
        EXPECT_EQ(start + 10, held.held());
        // A connection that goes in the middle of a frame gives its share back too.
        p = big.data();
        n = 100;
        ASSERT_EQ(Status::NeedMore, second.feed(p, n));
        EXPECT_EQ(start + 10 + 96, held.held());
    }
    EXPECT_EQ(start, held.held());
    held.setLimit(limit);
}

// A frame that finds no room asks for some: when room is made (another
// connection's frame gives its share back, as a closed one's does) the frame
// goes on whole; when none is, it is refused from there on. A frame that is
// abandoned gives its share back at once.
TEST(FrameAssembler, AFrameThatFindsNoRoomAsksForSomeBeforeItIsRefused)
{
    mdlapi::XOBAHeldBytes& held = mdlapi::XOBAHeldBytes::instance();
    const size_t limit = held.limit();
    const size_t start = held.held();
    held.setLimit(start + (1u << 20));
    const auto big = frame(std::vector<uint8_t>(700 * 1024, 5));
    for (const bool roomMade : {true, false}) {
        SCOPED_TRACE(roomMade ? "room made" : "none made");
        FrameAssembler holder;
        FrameAssembler sender;
        holder.setHeldBound(true);
        sender.setHeldBound(true);
        int asked = 0;
        sender.setRoomMaker([&] {
            ++asked;
            if (!roomMade || asked > 1)
                return false;
            holder.abandon();
            return true;
        });
        const uint8_t* p = big.data();
        size_t n = big.size() - 1;
        ASSERT_EQ(Status::NeedMore, holder.feed(p, n));
        EXPECT_EQ(start + big.size() - 5, held.held());
        p = big.data();
        n = big.size();
        ASSERT_EQ(roomMade ? Status::Frame : Status::Refused, sender.feed(p, n));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(sender.frameSize(), roomMade ? 700u * 1024u : FrameAssembler::kRefusedHead);
        EXPECT_EQ(holder.heldBytes(), roomMade ? 0u : big.size() - 5);
        EXPECT_EQ(held.held(), start + holder.heldBytes());
    }
    EXPECT_EQ(start, held.held());
    held.setLimit(limit);
}
