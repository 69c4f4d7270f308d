// Item encodings by hand-written byte vectors, version gates, bounded
// readers and the call-name lookup.
#include "debug/xoba/remote/XOBAWire.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mdlapi;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs f on a writer over a stack buffer and returns a copy of the bytes up to the cursor, since
// buffer, writer and context end with the call. Items that overflow the buffer fail the w.ok()
// check here, not at the caller's line.
template <class F>
Bytes written(uint32_t version, F f)
{
    MarshallingContext ctx;
    ctx.setPeerVersion(version);
    uint8_t buf[4096];
    WireWriter w(ctx, buf, buf + sizeof buf);
    f(w);
    EXPECT_TRUE(w.ok());
    return Bytes(buf, w.cursor());
}

} // namespace

// The vectors fix a packed little-endian layout: 0x1234 becomes 34 12, with no padding between
// items of different width.
TEST(XOBAWire, ScalarItems)
{
    EXPECT_EQ((Bytes{0x7f, 0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 8, 7, 6, 5, 4, 3, 2, 1}),
              written(0x70000, [](WireWriter& w) {
                  w.u8(0x7f);
                  w.boolean(true);
                  w.u16(0x1234);
                  w.u32(0x12345678);
                  w.u64(0x0102030405060708ull);
              }));
    // long: 4 bytes (cut) only for exactly 0x20000.
    EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11}), written(0x20000, [](WireWriter& w) { w.longItem(0x5511223344ull); }));
    EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0}),
              written(0x20001, [](WireWriter& w) { w.longItem(0x5511223344ull); }));
    // Version-gated words.
    EXPECT_EQ(Bytes{}, written(0x5ffff, [](WireWriter& w) { w.u32From60000(1); }));
    // Both gates include their own version. Below it the item adds no bytes at all, not a zero
    // word, so both sides must agree on the version to stay aligned.
    EXPECT_EQ((Bytes{1, 0, 0, 0}), written(0x60000, [](WireWriter& w) { w.u32From60000(1); }));
    EXPECT_EQ(Bytes{}, written(0x6ffff, [](WireWriter& w) { w.u32From70000(1); }));
    EXPECT_EQ((Bytes{1, 0, 0, 0}), written(0x70000, [](WireWriter& w) { w.u32From70000(1); }));
}

TEST(XOBAWire, TextItems)
{
    EXPECT_EQ((Bytes{'a', 'b', 0, 0}), written(0x70000, [](WireWriter& w) {
                  w.cText("ab");
                  w.cText(nullptr);
              }));
    // The bound counts the NUL: 3 keeps "ab" plus NUL, 1 leaves room for the NUL alone, and 0
    // still writes one, which makes 3 + 1 + 1 bytes.
    EXPECT_EQ((Bytes{'a', 'b', 0, 0, 0}), written(0x70000, [](WireWriter& w) {
                  w.boundedText("abcdef", 3);
                  w.boundedText("abc", 1);
                  w.boundedText("abc", 0);
              }));
    // The leading word counts the NUL too, so two characters give 3.
    EXPECT_EQ((Bytes{3, 0, 0, 0, 'h', 'i', 0}), written(0x70000, [](WireWriter& w) { w.countedText("hi"); }));
    EXPECT_EQ((Bytes{2, 0, 0, 0, 'x', 0, 'y', 'z', 0}), written(0x70000, [](WireWriter& w) {
                  w.textList({"x", "yz"});
              }));
    // A block carries neither length nor terminator, so the receiver must know its size
    // beforehand.
    EXPECT_EQ((Bytes{9, 8}), written(0x70000, [](WireWriter& w) {
                  const uint8_t b[] = {9, 8};
                  w.block(b, 2);
                  w.block(b, 0);
              }));
}

TEST(XOBAWire, StringLimitFollowsTheVersion)
{
    MarshallingContext ctx;
    EXPECT_EQ(0x20000u, ctx.peerVersion());
    EXPECT_EQ(64u, ctx.stringLimit());
    // Seventy characters lie between the two limits: the text is cut to 63 plus NUL under 64 and
    // goes whole, as 70 plus NUL, under 1024.
    const std::string seventy(70, 'n');
    ctx.setPeerVersion(0x6ffff);
    EXPECT_EQ(64u, ctx.stringLimit());
    Bytes cut = written(0x6ffff, [&](WireWriter& w) { w.boundedText(seventy.c_str(), w.context().stringLimit()); });
    EXPECT_EQ(64u, cut.size());
    ctx.setPeerVersion(0x70000);
    EXPECT_EQ(1024u, ctx.stringLimit());
    Bytes whole = written(0x70000, [&](WireWriter& w) { w.boundedText(seventy.c_str(), w.context().stringLimit()); });
    EXPECT_EQ(71u, whole.size());
}

TEST(XOBAWire, ReadersRoundTripAndStopAtTheEnd)
{
    MarshallingContext ctx;
    ctx.setPeerVersion(0x70000);
    // Items carry no type tags, so the reads below must follow this order. The value 1 << 40 needs
    // the eight-byte long; four bytes would cut it to 0.
    const Bytes b = written(0x70000, [](WireWriter& w) {
        w.u16(7);
        w.longItem(1ull << 40);
        w.countedText("count");
        w.textList({"a", "", "bc"});
        w.boundedText("bounded", 64);
        w.cText("c");
    });
    WireReader r(ctx, b.data(), b.data() + b.size());
    EXPECT_EQ(7u, r.u16());
    EXPECT_EQ(1ull << 40, r.longItem());
    EXPECT_EQ("count", r.countedText());
    EXPECT_EQ((std::vector<std::string>{"a", "", "bc"}), r.textList());
    EXPECT_EQ("bounded", r.boundedText(64));
    EXPECT_EQ("c", r.cText());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(0u, r.left());
    // A read past the end yields 0 and turns ok() false, so the checks above have to come first.
    // failedAt() gives the offset where that read began.
    EXPECT_EQ(0u, r.u32());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(b.size(), r.failedAt());
}

TEST(XOBAWire, BoundedTextWithoutNulIsCutAndSkipsOneMoreByte)
{
    MarshallingContext ctx;
    const Bytes b = {'a', 'b', 'c', 'd', 'X', 5, 0, 0, 0};
    WireReader r(ctx, b.data(), b.data() + b.size());
    char dest[16];
    // With no NUL in the first 4 bytes the reader keeps 3 characters, adds its own NUL and moves
    // on by 4 + 1 bytes. 'X' is swallowed and the next word reads 5.
    r.boundedText(dest, sizeof dest, 4);
    EXPECT_STREQ("abc", dest);
    EXPECT_EQ(5u, r.u32());
    // The bypass form goes on right after the bound.
    WireReader e(ctx, b.data(), b.data() + b.size());
    e.boundedText(dest, sizeof dest, 4, true);
    EXPECT_EQ('X', e.u8());
    // A bound below 1 consumes one byte.
    WireReader z(ctx, b.data(), b.data() + b.size());
    z.boundedText(dest, sizeof dest, 0);
    EXPECT_STREQ("", dest);
    EXPECT_EQ(1u, z.offset());
    // The destination is never overrun.
    const Bytes longer(200, 'q');
    WireReader small(ctx, longer.data(), longer.data() + longer.size());
    char tiny[8];
    // The destination size wins over the larger bound: 8 bytes hold seven characters and the NUL.
    small.boundedText(tiny, sizeof tiny, 100);
    EXPECT_STREQ("qqqqqqq", tiny);
}

TEST(XOBAWire, MalformedCountsAndLengthsFailWithoutAllocating)
{
    MarshallingContext ctx;
    const struct {
        Bytes bytes;
        int item; // 0 counted text, 1 text list, 2 C text, 3 heap text
        // Offset of the part that could not be read, not of the whole item. A size word that
        // promises too much fails at 4, just behind itself; in the third row "a" fills offsets 4
        // and 5, so the missing text fails at 6.
        size_t failedAt;
    } cases[] = {
        {{0xff, 0xff, 0xff, 0x7f, 'a', 0}, 0, 4}, // size beyond the frame
        {{0xff, 0xff, 0xff, 0xff, 'a', 0}, 1, 4}, // count beyond the frame
        {{2, 0, 0, 0, 'a', 0}, 1, 6}, // second text missing
        {{'a', 'b'}, 2, 0}, // no NUL before the end
        {{'a', 'b'}, 3, 0}, // heap text without NUL
        {{1, 0, 0}, 0, 0}, // short size word
    };
    for (const auto& c : cases) {
        WireReader r(ctx, c.bytes.data(), c.bytes.data() + c.bytes.size());
        switch (c.item) {
        case 0:
            EXPECT_EQ("", r.countedText());
            break;
        case 1:
            // A failed list comes back empty even where its first text was readable.
            EXPECT_TRUE(r.textList().empty());
            break;
        case 2:
            EXPECT_EQ("", r.cText());
            break;
        default:
            EXPECT_EQ("", r.heapText());
            break;
        }
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(c.failedAt, r.failedAt());
    }
}

TEST(XOBAWire, HeapTextKeepsAtMost999Characters)
{
    MarshallingContext ctx;
    // Without a NUL, reading stops after 1000 bytes and keeps 999 of them. The two-byte heap text
    // among the malformed cases fails instead, because its data ends before that limit.
    Bytes b(1200, 'h');
    WireReader r(ctx, b.data(), b.data() + b.size());
    EXPECT_EQ(std::string(999, 'h'), r.heapText());
    EXPECT_EQ(1000u, r.offset());
    const Bytes s = {'o', 'k', 0, 1};
    WireReader t(ctx, s.data(), s.data() + s.size());
    EXPECT_EQ("ok", t.heapText());
    EXPECT_EQ(1u, t.u8());
}

TEST(XOBAWire, WriterRefusesWhatDoesNotFit)
{
    MarshallingContext ctx;
    uint8_t buf[6];
    WireWriter w(ctx, buf, buf + sizeof buf);
    w.u32(1);
    // Two bytes are left for a four-byte word, which is refused as a whole: size() stays at 4.
    w.u32(2);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(4u, w.size());
}

TEST(MarshallingContext, NamesOfMessagesAndCalls)
{
    MarshallingContext ctx;
    // The leading pair 3, 7 is passed over and the name comes from 0, 25: type first, then call
    // number. The two messages below start with the type directly.
    const uint32_t seq[] = {3, 7, 0, 25};
    EXPECT_STREQ("TVDI_MEM_READ", ctx.nameOfMessage(seq, 4));
    const uint32_t four[] = {4, 0};
    EXPECT_STREQ("Unknown Call Type", ctx.nameOfMessage(four, 2));
    const uint32_t fifty[] = {0, 50};
    EXPECT_STREQ("Unknown Call", ctx.nameOfMessage(fifty, 2));
    EXPECT_STREQ("XOBA_CB_Refresh", ctx.nameOfCall(1, 13));
    EXPECT_STREQ("XOBA_CB_AppliOpen", ctx.nameOfCall(2, 0));
    // Numbers are looked up per type: 150 names a call under type 0 but nothing under type 1.
    EXPECT_STREQ("Unknown Call", ctx.nameOfCall(1, 150));
    EXPECT_STREQ("XOBAPROFILINGCBS_profileResourceAccess", ctx.nameOfCall(0, 150));
    EXPECT_STREQ("TVDI_XFACE_ADDREF", ctx.nameOfCall(0, 0));
    EXPECT_STREQ("XOBASimulationFactory_Instantiate", ctx.nameOfCall(0, 171));
    EXPECT_STREQ("Unknown Call Type", ctx.nameOfCall(5, 0));
    EXPECT_EQ(103u, ctx.names().calls().size());
    EXPECT_EQ(16u, ctx.names().callbacks().size());
    for (uint32_t id : {38u, 97u, 101u, 130u, 137u})
        EXPECT_STREQ("Unknown Call", ctx.nameOfCall(0, id)) << id;
    ctx.names().clear();
    EXPECT_TRUE(ctx.names().calls().empty());
}

TEST(XOBAWire, TextUpToTheBoundGoesWithoutNulWhenItFillsTheBound)
{
    // Unlike in boundedText, the bound counts characters alone. A text that fills it gets no NUL;
    // a shorter one does, so "ab" takes three bytes.
    EXPECT_EQ((Bytes{'a', 'b', 'c', 'd'}), written(0x70000, [](WireWriter& w) { w.textUpTo("abcd", 4); }));
    EXPECT_EQ((Bytes{'a', 'b', 'c', 'd'}), written(0x70000, [](WireWriter& w) { w.textUpTo("abcdef", 4); }));
    EXPECT_EQ((Bytes{'a', 'b', 0}), written(0x70000, [](WireWriter& w) { w.textUpTo("ab", 4); }));
    MarshallingContext ctx;
    const Bytes b = {'a', 'b', 'c', 'd', 7};
    WireReader r(ctx, b.data(), b.data() + b.size());
    char dest[16];
    r.textUpTo(dest, sizeof dest, 4);
    EXPECT_STREQ("abcd", dest);
    EXPECT_EQ(7u, r.u8());
    const Bytes s = {'x', 0, 9};
    WireReader t(ctx, s.data(), s.data() + s.size());
    // The NUL of a shorter text is consumed, but the unused part of the bound is not skipped.
    t.textUpTo(dest, sizeof dest, 4);
    EXPECT_STREQ("x", dest);
    EXPECT_EQ(9u, t.u8());
}
