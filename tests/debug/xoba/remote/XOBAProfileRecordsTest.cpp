// Profiling records and debugger-side items against byte vectors written by
// hand from the record layouts, at each version step, both directions.
#include "debug/xoba/remote/XOBAProfileRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace mdlapi;

namespace {

using Bytes = std::vector<uint8_t>;

struct G {
    Bytes b;
    G& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    G& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    G& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // long items: 4 bytes at exactly 2.0, else 8
    G& lng(uint32_t ver, uint64_t v) { return ver == 0x20000 ? u32(static_cast<uint32_t>(v)) : u64(v); }
    G& str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
};

const uint32_t kVersions[] = {0x20000, 0x30000, 0x60000, 0x70000, 0x70001};

template <class T>
Bytes encode(uint32_t version, const T& v)
{
    MarshallingContext ctx;
    ctx.setPeerVersion(version);
    std::vector<uint8_t> buf(8000);
    WireWriter w(ctx, buf.data(), buf.data() + buf.size());
    writeRecord(w, v);
    EXPECT_TRUE(w.ok());
    return Bytes(buf.data(), w.cursor());
}

template <class T>
T decode(uint32_t version, const Bytes& b)
{
    MarshallingContext ctx;
    ctx.setPeerVersion(version);
    WireReader r(ctx, b.data(), b.data() + b.size());
    T v{};
    readRecord(r, v);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(0u, r.left()) << std::hex << version;
    return v;
}

// expected(version) gives the bytes; same() checks the value read back.
template <class T>
void golden(const T& v, const std::function<Bytes(uint32_t)>& expected,
            const std::function<void(const T&, uint32_t)>& same)
{
    for (uint32_t ver : kVersions) {
        const Bytes want = expected(ver);
        EXPECT_EQ(want, encode(ver, v)) << std::hex << ver;
        if (!want.empty())
            same(decode<T>(ver, want), ver);
    }
}

std::string limitCut(const std::string& s, uint32_t ver) { return s.substr(0, (ver >= 0x70000 ? 1024 : 64) - 1); }

} // namespace

TEST(XOBAProfileRecords, SetupAndTraceEntries)
{
    const XOBAProfileSetup_t s{1, 2, 3, 0x1122334455ull, 7};
    golden<XOBAProfileSetup_t>(
        s, [](uint32_t ver) { return G().u32(1).u32(2).u32(3).lng(ver, 0x1122334455ull).lng(ver, 7).b; },
        [](const XOBAProfileSetup_t& r, uint32_t ver) {
            EXPECT_EQ(ver == 0x20000 ? 0x22334455ull : 0x1122334455ull, r.start);
            EXPECT_EQ(7u, r.end);
        });
    struct Case {
        XOBAProfileTraceEntry_t entry;
        std::function<Bytes(uint32_t)> bytes;
    };
    const Case cases[] = {
        {{0, 5, 9}, [](uint32_t ver) { return G().u32(0).u32(5).lng(ver, 9).b; }},
        {{1, 5, 9}, [](uint32_t) { return G().u32(1).u32(5).b; }},
        {{4, 5, 9}, [](uint32_t) { return G().u32(4).b; }},
    };
    for (const Case& c : cases)
        golden<XOBAProfileTraceEntry_t>(c.entry, c.bytes, [&](const XOBAProfileTraceEntry_t& r, uint32_t) {
            EXPECT_EQ(c.entry.kind, r.kind);
            EXPECT_EQ(c.entry.kind <= 1 ? 5u : 0u, r.word);
            EXPECT_EQ(c.entry.kind == 0 ? 9u : 0u, r.value);
        });
}

TEST(XOBAProfileRecords, AccessAndInstructionRecordsFromSix)
{
    const XOBAProfileRegAccess_t reg{3, 10, 11};
    golden<XOBAProfileRegAccess_t>(
        reg, [](uint32_t ver) { return ver < 0x60000 ? Bytes{} : G().u32(3).u64(10).u64(11).b; },
        [](const XOBAProfileRegAccess_t& r, uint32_t) { EXPECT_EQ(11u, r.writes); });
    const XOBAProfileMemAccess_t mem{{1, 2, 3, 4, 5, 6, 7, 8}, 12, 13};
    golden<XOBAProfileMemAccess_t>(
        mem,
        [](uint32_t ver) {
            G g;
            if (ver < 0x60000)
                return g.b;
            for (uint8_t i = 1; i <= 8; ++i)
                g.u8(i);
            return g.u64(12).u64(13).b;
        },
        [](const XOBAProfileMemAccess_t& r, uint32_t) {
            EXPECT_EQ(8, r.location[7]);
            EXPECT_EQ(13u, r.writes);
        });
    XOBAProfileInstructionResult_t ins{};
    ins.number = 4;
    std::strcpy(ins.name, "tadd");
    std::strcpy(ins.text, "tadd r1, r2");
    ins.frequency = 99;
    golden<XOBAProfileInstructionResult_t>(
        ins, [](uint32_t ver) { return ver < 0x60000 ? Bytes{} : G().u32(4).str("tadd").str("tadd r1, r2").u64(99).b; },
        [](const XOBAProfileInstructionResult_t& r, uint32_t) {
            EXPECT_STREQ("tadd r1, r2", r.text);
            EXPECT_EQ(99u, r.frequency);
        });
}

TEST(XOBAProfileRecords, NamedItemsFollowTheStringLimit)
{
    const std::string longName(80, 'n');
    XOBANamedWord_t word{};
    word.id = 1;
    std::strcpy(word.name, longName.c_str());
    word.value = 0xABCD;
    golden<XOBANamedWord_t>(
        word,
        [&](uint32_t ver) { return ver < 0x60000 ? Bytes{} : G().u32(1).str(limitCut(longName, ver)).u32(0xABCD).b; },
        [&](const XOBANamedWord_t& r, uint32_t ver) {
            EXPECT_EQ(limitCut(longName, ver), r.name);
            EXPECT_EQ(0xABCDu, r.value);
        });
    XOBANamedFlags_t flags{};
    flags.id = 2;
    std::strcpy(flags.name, "f");
    flags.first = true;
    golden<XOBANamedFlags_t>(
        flags, [](uint32_t ver) { return ver < 0x60000 ? Bytes{} : G().u32(2).str("f").u8(1).u8(0).b; },
        [](const XOBANamedFlags_t& r, uint32_t) {
            EXPECT_TRUE(r.first);
            EXPECT_FALSE(r.second);
        });
    // A flag byte other than 0 and 1 reads back as true.
    const Bytes two = G().u32(2).str("f").u8(2).u8(0).b;
    EXPECT_TRUE(decode<XOBANamedFlags_t>(0x60000, two).first);

    XOBABoundedName_t name{};
    std::strcpy(name.text, longName.c_str());
    golden<XOBABoundedName_t>(
        name, [&](uint32_t ver) { return ver < 0x60000 ? Bytes{} : G().str(limitCut(longName, ver)).b; },
        [&](const XOBABoundedName_t& r, uint32_t ver) { EXPECT_EQ(limitCut(longName, ver), r.text); });

    XOBADescribedName_t described{};
    described.id = 3;
    std::strcpy(described.name, "d");
    std::strcpy(described.description, "described");
    golden<XOBADescribedName_t>(
        described, [](uint32_t ver) { return ver < 0x70000 ? Bytes{} : G().u32(3).str("d").str("described").b; },
        [](const XOBADescribedName_t& r, uint32_t) { EXPECT_STREQ("described", r.description); });
}

TEST(XOBAProfileRecords, CountersTextListAndHeapText)
{
    const XOBACounters_t c{1, 0x100000002ull, 3, 4, 5};
    golden<XOBACounters_t>(
        c,
        [](uint32_t ver) {
            if (ver < 0x60000)
                return Bytes{};
            G g;
            g.u32(1).u64(0x100000002ull).u32(3).u32(4);
            if (ver >= 0x70000)
                g.u32(5);
            return g.b;
        },
        [](const XOBACounters_t& r, uint32_t ver) {
            EXPECT_EQ(0x100000002ull, r.count);
            EXPECT_EQ(ver >= 0x70000 ? 5u : 0u, r.third);
        });
    const XOBAWireTextList_t list{{"a", "", "bc"}};
    golden<XOBAWireTextList_t>(
        list, [](uint32_t ver) { return ver <= 0x20000 ? Bytes{} : G().u32(3).str("a").str("").str("bc").b; },
        [](const XOBAWireTextList_t& r, uint32_t) {
            EXPECT_EQ((std::vector<std::string>{"a", "", "bc"}), r.texts);
        });
    const XOBAHeapText_t longText{std::string(1500, 'h')};
    golden<XOBAHeapText_t>(
        longText, [](uint32_t) { return G().str(std::string(999, 'h')).b; },
        [](const XOBAHeapText_t& r, uint32_t) { EXPECT_EQ(999u, r.text.size()); });
}

TEST(XOBAProfileRecords, ShortInputFailsTheReader)
{
    const Bytes cut = G().u32(1).u32(2).b;
    MarshallingContext ctx;
    ctx.setPeerVersion(0x70001);
    WireReader r(ctx, cut.data(), cut.data() + cut.size());
    XOBAProfileSetup_t s{};
    readRecord(r, s);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(2u, s.unit);
}
