// Record wire forms against byte vectors written out by hand from the
// record layouts, at each version where a form changes, and round trips.
#include "debug/xoba/remote/XOBARecordCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace mdlapi;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte builder for the expected vectors: plain little-endian pieces.
struct G {
    Bytes b;
    G& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Each wider piece is built from two halves, low half first, so the expected bytes don't
    // depend on the host's byte order: u32(0x22334455) appends 55 44 33 22. Every piece returns
    // the builder, which is what lets a record be written as one chain in field order.
    G& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    G& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    G& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // Appends the text and its terminating zero with no length in front, so "ex" takes three
    // bytes. Text that goes on the wire without a zero needs raw() instead.
    G& str(const char* s)
    {
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    G& raw(const char* s, size_t n)
    {
        b.insert(b.end(), s, s + n);
        return *this;
    }
    G& fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
};

// Writes one record as a peer of the given version would get it and returns just the bytes up to
// the writer's cursor. A record that has no form at that version comes back as an empty vector,
// with the writer still expected to be ok.
template <class T>
Bytes encode(uint32_t version, const T& v)
{
    MarshallingContext ctx;
    ctx.setPeerVersion(version);
    // The buffer has to hold the largest record tested here, since running out of room would show
    // as a failed writer and not as a difference in bytes. The longest expected vector is about
    // 2000 bytes.
    std::vector<uint8_t> buf(40000);
    WireWriter w(ctx, buf.data(), buf.data() + buf.size());
    writeRecord(w, v);
    EXPECT_TRUE(w.ok());
    return Bytes(buf.data(), w.cursor());
}

// Reads bytes back and checks that the reader took exactly all of them.
template <class T>
T decode(uint32_t version, const Bytes& b)
{
    MarshallingContext ctx;
    ctx.setPeerVersion(version);
    WireReader r(ctx, b.data(), b.data() + b.size());
    // Starts zeroed, so a field that the reader leaves alone at this version stays 0. The version
    // checks rely on this, as in expecting attribute 0 from a register record below 0x60000.
    T v{};
    readRecord(r, v);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(0u, r.left());
    return v;
}

// Takes the array size from the destination, cuts longer text to N - 1 characters and terminates
// it, because strncpy alone leaves no zero when the text fills the space. The cut is silent, so
// tests of long names depend on the field being larger than their text.
template <size_t N>
void set(char (&dst)[N], const char* s)
{
    std::strncpy(dst, s, N - 1);
    dst[N - 1] = '\0';
}

// One row of a version table: the exact bytes the record must have at that version. Empty bytes
// mean that nothing is sent.
struct Golden {
    uint32_t version;
    Bytes bytes;
};

// Checks both directions against the same row. The decoder is fed the handwritten bytes and not
// the encoder's output, so an error made alike in writer and reader still shows. The callback then
// checks the decoded record, given the version because the fields that survive differ by version.
template <class T>
void checkGolden(const T& v, const std::vector<Golden>& table, const std::function<void(const T&, uint32_t)>& same)
{
    for (const Golden& g : table) {
        EXPECT_EQ(g.bytes, encode(g.version, v)) << std::hex << g.version;
        // An empty row is decoded too if its version is below 0x60000, where some records have no
        // form: the cache record at 0x20000 must read from zero bytes without failing and leave
        // its fields at 0. An empty row from 0x60000 on would be compared with the encoder's
        // output but not decoded.
        if (!g.bytes.empty() || g.version < 0x60000)
            same(decode<T>(g.version, g.bytes), g.version);
    }
}

XOBABptRequest_t sampleBpt()
{
    XOBABptRequest_t v{};
    // The address needs more than 32 bits, so a form with a 4-byte address visibly loses the top:
    // 0x1122334455 becomes 0x22334455.
    v.address = {1, {2, 0x1122334455ull}};
    v.sizeOfAddressRange = 8;
    v.enabled = 1;
    set(v.conditions, "c");
    v.useFormalCondition = true;
    // The five values differ from one another, so two members swapped on the wire change the
    // bytes.
    v.formalCondition = {3, 0x99, 4, 5, 32};
    v.type = 6;
    v.regNumber = 7;
    v.temporary = 1;
    v.triggerType = 2;
    v.continueExecution = 1;
    return v;
}

// The conditions text travels as a block of fixed size, padded with zeros, and not as text ending
// at its first zero. n must be at least 1 because the first byte is written unconditionally.
Bytes conditionsBlock(size_t n)
{
    Bytes b(n, 0);
    b[0] = 'c';
    return b;
}

} // namespace

TEST(XOBARecordCodec, AddressesAndLongItems)
{
    const XOBAAddrComplete_t a{9, {2, 0x1122334455ull}};
    const std::vector<Golden> table = {
        {0x20000, G().u32(9).u32(2).u32(0x22334455).b}, // long cut to 32 bits
        {0x30000, G().u32(9).u32(2).u64(0x1122334455ull).b}, {0x60000, G().u32(9).u32(2).u64(0x1122334455ull).b},
        {0x70000, G().u32(9).u32(2).u64(0x1122334455ull).b}, {0x70001, G().u32(9).u32(2).u64(0x1122334455ull).b},
    };
    // The record type is spelled out at each checkGolden call because it can't be deduced: the
    // callback parameter is a std::function that mentions T, and a lambda is not one until it is
    // converted.
    checkGolden<XOBAAddrComplete_t>(a, table, [](const XOBAAddrComplete_t& r, uint32_t ver) {
        EXPECT_EQ(9u, r.overlay);
        EXPECT_EQ(ver == 0x20000 ? 0x22334455ull : 0x1122334455ull, r.location.address);
    });
}

TEST(XOBARecordCodec, Registers)
{
    XOBAReg_t reg{};
    reg.regNumber = 5;
    // Each byte holds its own index, so a shifted or shortened register value shows at once; the
    // callback checks the last one, 15.
    for (uint8_t i = 0; i < 16; ++i)
        reg.bytes[i] = i;
    reg.offset128 = 1;
    reg.isUndefined = true;
    reg.attribute = 2;
    auto bytes = [] {
        G g;
        for (uint8_t i = 0; i < 16; ++i)
            g.u8(i);
        return g.b;
    }();
    // Every version shares the register number and 16 value bytes, and g is the tail that varies.
    // The record is 20 bytes at 0x20000, 21 with the undefined flag from 0x30000, and 27 from
    // 0x60000, when a 16-bit offset comes before the flag and a 32-bit attribute after it.
    auto with = [&](G g) {
        Bytes out = G().u32(5).b;
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.insert(out.end(), g.b.begin(), g.b.end());
        return out;
    };
    checkGolden<XOBAReg_t>(reg,
                           {
                               {0x20000, with(G())},
                               {0x30000, with(G().u8(1))},
                               {0x5ffff, with(G().u8(1))},
                               {0x60000, with(G().u16(1).u8(1).u32(2))},
                               {0x70000, with(G().u16(1).u8(1).u32(2))},
                               {0x70001, with(G().u16(1).u8(1).u32(2))},
                           },
                           [](const XOBAReg_t& r, uint32_t ver) {
                               EXPECT_EQ(15, r.bytes[15]);
                               EXPECT_EQ(ver > 0x20000, r.isUndefined);
                               EXPECT_EQ(ver >= 0x60000 ? 2u : 0u, r.attribute);
                           });
    // The first word decides whether the second is sent: {0, 4} takes four bytes and the 4 is
    // dropped, while {1, 4} takes eight.
    EXPECT_EQ(G().u32(0).b, encode(0x70000, XOBARegDetails_t{0, 4}));
    EXPECT_EQ(G().u32(1).u32(4).b, encode(0x70000, XOBARegDetails_t{1, 4}));
    const XOBACacheInfo_t cache{64, 20, 4, true};
    checkGolden<XOBACacheInfo_t>(
        cache,
        {{0x20000, {}},
         {0x30000, G().u16(64).u16(20).u16(4).u8(1).b},
         {0x60000, G().u16(64).u16(20).u16(4).u8(1).b},
         {0x70000, G().u16(64).u16(20).u16(4).u8(1).b},
         {0x70001, G().u16(64).u16(20).u16(4).u8(1).b}},
        [](const XOBACacheInfo_t& r, uint32_t ver) { EXPECT_EQ(ver > 0x20000 ? 64 : 0, r.cacheLineSize); });
}

TEST(XOBARecordCodec, TargetFeatures)
{
    XOBATargetFeatures_t f{};
    set(f.targetName, "core");
    set(f.targetVersion, "v1");
    f.nrBreakpointsAvailable = 8;
    f.fOverlaySupportAvailable = true;
    f.fProfilingAvailable = false;
    f.nrResetLevels = 1;
    f.nrExecModes = 2;
    f.nrExceptions = 3;
    f.nrMemSpaces = 4;
    f.nrRegisterGroups = 5;
    f.nrPipeStages = 6;
    f.nPCRegNum = 7;
    f.handledBreakpoints = 0x21;
    f.nrOfHWThreads = 2;
    f.nExtendedTargetFeaturesRegNumValid = true;
    f.nExtendedTargetFeaturesRegNum = 9;
    set(f.canonicalRegisterDescription, "r");
    set(f.canonicalMemoryDescription, "m");
    f.canCompleteMultipleInstructionsPerCycle = true;
    const auto head = [] { return G().str("core").str("v1").u32(8).u8(1).u8(0); };
    // Takes the builder by value, so each form extends its own copy of the head.
    const auto counts = [](G g) { return g.u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u32(7); };
    // Below 0x40000, 32 bytes of 0xFF stand between the two flags and the counts. The reader has
    // to step over them, or every later field would be misplaced; the check that nPCRegNum is 7
    // would catch that, as it is the last of the counts.
    const Bytes old = counts(head().fill(32, 0xFF)).b;
    const Bytes mid = counts(head()).b;
    const Bytes v6 = counts(head()).u16(0x21).u32(2).b;
    // Each later form is the earlier one with fields added at the end: 0x60000 adds the handled
    // breakpoints and thread count, 0x70000 the extended register's flag and number, both
    // canonical descriptions and the final flag.
    const Bytes v7 = counts(head()).u16(0x21).u32(2).u8(1).u32(9).str("r").str("m").u8(1).b;
    checkGolden<XOBATargetFeatures_t>(f,
                                      {{0x20000, old},
                                       {0x30000, old},
                                       {0x40000, mid},
                                       {0x50000, mid},
                                       {0x60000, v6},
                                       {0x6ffff, v6},
                                       {0x70000, v7},
                                       {0x70001, v7}},
                                      [](const XOBATargetFeatures_t& r, uint32_t ver) {
                                          EXPECT_STREQ("core", r.targetName);
                                          EXPECT_EQ(7u, r.nPCRegNum);
                                          EXPECT_EQ(ver >= 0x60000 ? 0x21 : 0, r.handledBreakpoints);
                                          EXPECT_STREQ(ver >= 0x70000 ? "m" : "", r.canonicalMemoryDescription);
                                      });
}

TEST(XOBARecordCodec, TargetInfoNamesFollowTheLimit)
{
    XOBATargetInfo_t t{};
    t.id = 3;
    // Longer than the 63 characters that peers below 0x70000 get, yet short enough to fit the
    // field, so the same record shows both the cut name and the whole one.
    const std::string seventy(70, 'n');
    set(t.targetName, seventy.c_str());
    set(t.instanceName, "i");
    set(t.version, "1");
    set(t.description, "d");
    set(t.componentType, "c");
    t.numberOfParameters = 4;
    t.executesSoftware = true;
    t.isHardwareModel = 0;
    set(t.systemName, "s");
    t.systemID = 5;
    set(t.systemDescription, "sd");
    t.canRunInBackground = true;
    // The fields common to all versions, with the name passed in because its length depends on the
    // version. The two booleans differ in width: executesSoftware is one byte, isHardwareModel a
    // 32-bit word.
    const auto body = [&](const std::string& name) {
        return G()
            .u32(3)
            .str(name.c_str())
            .str("i")
            .str("1")
            .str("d")
            .str("c")
            .u32(4)
            .u8(1)
            .u32(0)
            .str("s")
            .u32(5)
            .str("sd");
    };
    // 63 characters and the zero fill 64 bytes. The text is cut before its terminator is added, so
    // an older peer still gets a terminated name.
    const Bytes v6 = body(seventy.substr(0, 63)).b;
    const Bytes v7 = body(seventy).u8(1).b;
    checkGolden<XOBATargetInfo_t>(
        t, {{0x20000, v6}, {0x30000, v6}, {0x60000, v6}, {0x6ffff, v6}, {0x70000, v7}, {0x70001, v7}},
        [&](const XOBATargetInfo_t& r, uint32_t ver) {
            EXPECT_EQ(ver >= 0x70000 ? seventy : seventy.substr(0, 63), r.targetName);
            EXPECT_STREQ("sd", r.systemDescription);
            EXPECT_EQ(ver >= 0x70000, r.canRunInBackground);
        });
}

TEST(XOBARecordCodec, Breakpoints)
{
    const XOBABptRequest_t v = sampleBpt();
    const auto cond256 = conditionsBlock(256);
    const auto cond1024 = conditionsBlock(1024);
    // The form below 0x60000 has no address range size, formal condition, trigger type or continue
    // flag. It is 272 bytes with a 4-byte address and no tail, and 288 with an 8-byte address and
    // the type, register number and temporary flag.
    auto old = [&](uint32_t addrWidth, bool more) {
        G g = G().u32(1).u32(2);
        if (addrWidth == 4)
            g.u32(0x22334455);
        else
            g.u64(0x1122334455ull);
        g.u32(1);
        g.b.insert(g.b.end(), cond256.begin(), cond256.end());
        if (more)
            g.u32(6).u32(7).u32(1);
        return g.b;
    };
    // From 0x60000 the range size follows the address, the conditions block grows from 256 to 1024
    // bytes, and the formal condition sits between that block and the type. The formal condition's
    // bit width is sent from 0x70000, which takes the record from 1090 to 1094 bytes.
    auto fresh = [&](bool bitwidth) {
        G g = G().u32(1).u32(2).u64(0x1122334455ull).u64(8).u32(1);
        g.b.insert(g.b.end(), cond1024.begin(), cond1024.end());
        g.u8(1).u32(3).u64(0x99).u32(4).u32(5);
        if (bitwidth)
            g.u32(32);
        return g.u32(6).u32(7).u32(1).u8(2).u32(1).b;
    };
    checkGolden<XOBABptRequest_t>(v,
                                  {{0x20000, old(4, false)},
                                   {0x30000, old(8, true)},
                                   {0x5ffff, old(8, true)},
                                   {0x60000, fresh(false)},
                                   {0x70000, fresh(true)},
                                   {0x70001, fresh(true)}},
                                  [](const XOBABptRequest_t& r, uint32_t ver) {
                                      EXPECT_STREQ("c", r.conditions);
                                      EXPECT_EQ(ver > 0x20000 ? 6u : 0u, r.type);
                                      EXPECT_EQ(ver >= 0x70000 ? 32u : 0u, r.formalCondition.bitwidth);
                                      EXPECT_EQ(ver >= 0x60000 ? 1u : 0u, r.continueExecution);
                                  });
    XOBABptDescription_t d{};
    d.bptNumber = 12;
    d.bptInfo = v;
    // A description is its number followed by the request in the form of the same version, so the
    // nested record has to follow the peer version as well; the 0x20000 case below checks that
    // with the short request.
    Bytes want = G().u32(12).b;
    const Bytes inner = fresh(true);
    want.insert(want.end(), inner.begin(), inner.end());
    EXPECT_EQ(want, encode(0x70001, d));
    EXPECT_EQ(12u, decode<XOBABptDescription_t>(0x70001, want).bptNumber);
    Bytes oldWant = G().u32(12).b;
    const Bytes oldInner = old(4, false);
    oldWant.insert(oldWant.end(), oldInner.begin(), oldInner.end());
    EXPECT_EQ(oldWant, encode(0x20000, d));
}

TEST(XOBARecordCodec, ExecutionControl)
{
    XOBAExecMode_t m{};
    m.number = 1;
    set(m.name, "run");
    for (uint32_t ver : {0x20000u, 0x30000u, 0x60000u, 0x70000u, 0x70001u})
        EXPECT_EQ(G().u32(1).str("run").b, encode(ver, m)) << std::hex << ver;
    EXPECT_STREQ("run", decode<XOBAExecMode_t>(0x70001, G().u32(1).str("run").b).name);
    XOBAResetLevel_t rl{};
    rl.number = 2;
    set(rl.name, "hard");
    for (uint32_t ver : {0x20000u, 0x30000u, 0x60000u, 0x70000u, 0x70001u})
        EXPECT_EQ(G().u32(2).str("hard").b, encode(ver, rl)) << std::hex << ver;
    // Too long for peers below 0x70000, which get 63 characters and the zero; from 0x70000 all 80
    // go.
    const std::string eighty(80, 'l');
    set(rl.name, eighty.c_str());
    EXPECT_EQ(G().u32(2).str(eighty.substr(0, 63).c_str()).b, encode(0x60000, rl));
    EXPECT_EQ(G().u32(2).str(eighty.c_str()).b, encode(0x70000, rl));
    XOBAException_t e{};
    e.number = 3;
    set(e.name, "irq");
    // The low 32 bits of this address are all zero, so the 4-byte form sends 0 and the upper part
    // is lost, while the 8-byte form keeps it.
    e.vector = {1, 0x100000000ull};
    EXPECT_EQ(G().u32(3).str("irq").u32(1).u32(0).b, encode(0x20000, e));
    for (uint32_t ver : {0x30000u, 0x60000u, 0x70000u, 0x70001u})
        EXPECT_EQ(G().u32(3).str("irq").u32(1).u64(0x100000000ull).b, encode(ver, e)) << std::hex << ver;
    XOBAPipeStage_t p{};
    // The id leads the record from 0x60000 on. Before that the record starts with the name, so a
    // reader that expected the id would take the name's bytes for it.
    p.id = 4;
    set(p.name, "ex");
    p.reserved = 0xABCD;
    p.contentInfoRegisterId = 6;
    checkGolden<XOBAPipeStage_t>(p,
                                 {{0x20000, G().str("ex").u32(0xABCD).b},
                                  {0x30000, G().str("ex").u32(0xABCD).b},
                                  {0x5ffff, G().str("ex").u32(0xABCD).b},
                                  {0x60000, G().u32(4).str("ex").u32(0xABCD).u32(6).b},
                                  {0x70000, G().u32(4).str("ex").u32(0xABCD).u32(6).b},
                                  {0x70001, G().u32(4).str("ex").u32(0xABCD).u32(6).b}},
                                 [](const XOBAPipeStage_t& r, uint32_t ver) {
                                     EXPECT_STREQ("ex", r.name);
                                     EXPECT_EQ(ver >= 0x60000 ? 6u : 0u, r.contentInfoRegisterId);
                                 });
    // This record has no form before 0x60000: encoding it must succeed and write nothing. From
    // then on it is two 32-bit words.
    const XOBAPipeStageField_t f{7, 8};
    for (uint32_t ver : {0x20000u, 0x30000u, 0x5ffffu})
        EXPECT_EQ(Bytes{}, encode(ver, f)) << std::hex << ver;
    for (uint32_t ver : {0x60000u, 0x70000u, 0x70001u})
        EXPECT_EQ(G().u32(7).u32(8).b, encode(ver, f)) << std::hex << ver;
}

TEST(XOBARecordCodec, RegisterGroupNameOfExactlyTheLimitHasNoNul)
{
    XOBARegGroup_t g{};
    g.groupID = 1;
    set(g.description, "gd");
    g.numRegsInGroup = 3;
    g.isPseudo = true;
    // Exactly 64 characters, which fills the 64-byte limit and leaves no room for a zero. From
    // 0x30000 up to 0x6ffff the reader must therefore stop after 64 bytes and take the next byte,
    // 1, as isPseudo, and the decoded name must still end properly. From 0x70000 the zero is sent
    // as well.
    const std::string sixtyFour(64, 'g');
    set(g.name, sixtyFour.c_str());
    checkGolden<XOBARegGroup_t>(g,
                                {{0x20000, G().u32(1).str("gd").u32(3).b},
                                 {0x30000, G().u32(1).str("gd").u32(3).raw(sixtyFour.c_str(), 64).u8(1).b},
                                 {0x60000, G().u32(1).str("gd").u32(3).raw(sixtyFour.c_str(), 64).u8(1).b},
                                 {0x6ffff, G().u32(1).str("gd").u32(3).raw(sixtyFour.c_str(), 64).u8(1).b},
                                 {0x70000, G().u32(1).str("gd").u32(3).str(sixtyFour.c_str()).u8(1).b},
                                 {0x70001, G().u32(1).str("gd").u32(3).str(sixtyFour.c_str()).u8(1).b}},
                                [&](const XOBARegGroup_t& r, uint32_t ver) {
                                    EXPECT_EQ(ver > 0x20000 ? sixtyFour : "", r.name);
                                    EXPECT_EQ(ver > 0x20000, r.isPseudo);
                                });
}

TEST(XOBARecordCodec, RegisterInfo)
{
    XOBARegInfo_t ri{};
    set(ri.name, "r0");
    set(ri.description, "rd");
    ri.regNumber = 1;
    ri.bitsWide = 32;
    ri.hasSideEffects = 0;
    // The first word is 0, so the 9 must not appear in any of the expected vectors; the head ends
    // with hasSideEffects and this single 0.
    ri.details = {0, 9};
    ri.display = XOBA_REGTYPE_SYMBOL;
    const char* syms[] = {"on", "off"};
    ri.symbols = {2, syms};
    ri.lsbOffset = 2;
    ri.dwarfIndex = 3;
    ri.isProfiled = true;
    ri.isPipeStageField = false;
    ri.threadID = 4;
    ri.attribute = 1;
    ri.canonicalRegisterNumber = 5;
    const auto head = [] { return G().str("r0").str("rd").u32(1).u32(32).u32(0).u32(0); };
    const Bytes v2 = head().b;
    // The display kind goes from 0x30000 on and decides what follows it. For a symbol register
    // that is the number of names, then each name with its zero.
    const Bytes v3 = head().u32(5).u32(2).str("on").str("off").b;
    const Bytes v6 = head().u32(5).u32(2).str("on").str("off").u32(2).u32(3).u8(1).u8(0).u32(4).u32(1).b;
    Bytes v7 = v6;
    // The canonical register number, 5, as a little-endian 32-bit word; it is all that 0x70000
    // adds to this record.
    v7.insert(v7.end(), {5, 0, 0, 0});
    // checkGolden can't be used here, because reading a register info takes a third argument, the
    // text list. The loop repeats its steps, with the list kept alive while the symbol names are
    // checked.
    for (const Golden& g : std::vector<Golden>{
             {0x20000, v2}, {0x30000, v3}, {0x5ffff, v3}, {0x60000, v6}, {0x70000, v7}, {0x70001, v7}}) {
        EXPECT_EQ(g.bytes, encode(g.version, ri)) << std::hex << g.version;
        MarshallingContext ctx;
        ctx.setPeerVersion(g.version);
        WireReader r(ctx, g.bytes.data(), g.bytes.data() + g.bytes.size());
        XOBARegInfo_t back{};
        WireTextList store;
        readRecord(r, back, store);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(0u, r.left());
        if (g.version > 0x20000) {
            // Fatal on purpose: with fewer than two symbols, the index in the next check would run
            // past the table.
            ASSERT_EQ(2u, back.symbols.numSymbols);
            EXPECT_STREQ("off", back.symbols.symbols[1]);
        }
    }
    // A float register carries its format; a compound one its count.
    ri.display = XOBA_REGTYPE_FLOAT;
    set(ri.fpFormat, "ieee");
    ri.details = {1, 9};
    // The two symbol names are still set in the record but must not be sent, since the display
    // kind is now float and its format text takes their place. The details now start with 1, so
    // the 9 follows.
    EXPECT_EQ(G().str("r0").str("rd").u32(1).u32(32).u32(0).u32(1).u32(9).u32(4).str("ieee").b, encode(0x30000, ri));
}

TEST(XOBARecordCodec, MemorySpacesAndBlocks)
{
    XOBAMemSpaceInfo_t s{};
    set(s.name, "ram");
    set(s.description, "main");
    s.memSpaceId = 1;
    s.bitsPerMau = 8;
    // Wider than 32 bits, so the form at 0x20000 carries 0xFFFFFFFF and the later ones the full
    // 64-bit value.
    s.maxAddress = 0xFFFFFFFFFull;
    s.nrMemBlocks = 2;
    s.isProgramMemory = 1;
    s.minAddress = 0x10;
    s.isVirtualMemory = 0;
    s.isCache = 1;
    s.endianness = 1;
    s.invariance = 2;
    s.dwarfMemSpaceId = 3;
    s.canonicalMemoryNumber = 4;
    const auto head = [](bool narrow) {
        G g = G().str("ram").str("main").u32(1).u32(8);
        if (narrow)
            g.u32(0xFFFFFFFFu);
        else
            g.u64(0xFFFFFFFFFull);
        return g.u32(2).u32(1);
    };
    // isCache changes width and not just presence: it is absent at 0x20000, one byte at 0x30000
    // and a 32-bit word from 0x40000. Endianness and invariance are one byte each from 0x60000,
    // and two more words follow from 0x70000.
    checkGolden<XOBAMemSpaceInfo_t>(s,
                                    {{0x20000, head(true).b},
                                     {0x30000, head(false).u64(0x10).u32(0).u8(1).b},
                                     {0x40000, head(false).u64(0x10).u32(0).u32(1).b},
                                     {0x60000, head(false).u64(0x10).u32(0).u32(1).u8(1).u8(2).b},
                                     {0x70000, head(false).u64(0x10).u32(0).u32(1).u8(1).u8(2).u32(3).u32(4).b},
                                     {0x70001, head(false).u64(0x10).u32(0).u32(1).u8(1).u8(2).u32(3).u32(4).b}},
                                    [](const XOBAMemSpaceInfo_t& r, uint32_t ver) {
                                        EXPECT_STREQ("main", r.description);
                                        EXPECT_EQ(ver > 0x20000 ? 1u : 0u, r.isCache);
                                        EXPECT_EQ(ver >= 0x70000 ? 4u : 0u, r.canonicalMemoryNumber);
                                    });
    XOBAMemBlockInfo_t b{};
    set(b.name, "blk");
    set(b.description, "bd");
    b.id = 1;
    b.parentID = 2;
    b.startAddr = 0x100;
    b.endAddr = 0x1FF;
    b.cyclesToAccess = 3;
    b.readWrite = XOBA_MEM_ReadWrite;
    b.supportedMultiplesOfMAU[0] = 1;
    b.supportedMultiplesOfMAU[1] = 4;
    b.endianness = 1;
    b.invariance = 0;
    G mult;
    // The multiples go as a whole array, unused entries included: two words and 120 zero bytes
    // make 128 bytes, or 32 entries of four bytes.
    mult.u32(1).u32(4).fill(120, 0);
    Bytes v6 = G().str("blk").str("bd").u16(1).u16(2).u64(0x100).u64(0x1FF).u32(3).u32(2).b;
    v6.insert(v6.end(), mult.b.begin(), mult.b.end());
    v6.insert(v6.end(), {1, 0});
    checkGolden<XOBAMemBlockInfo_t>(
        b,
        {{0x20000, G().str("blk").str("bd").u16(1).u16(2).u32(0x100).u32(0x1FF).u32(3).u32(2).b},
         {0x30000, G().str("blk").str("bd").u16(1).u16(2).u64(0x100).u64(0x1FF).u32(3).u32(2).b},
         {0x5ffff, G().str("blk").str("bd").u16(1).u16(2).u64(0x100).u64(0x1FF).u32(3).u32(2).b},
         {0x60000, v6},
         {0x70000, v6},
         {0x70001, v6}},
        [](const XOBAMemBlockInfo_t& r, uint32_t ver) {
            // The end address fits in 32 bits, so it must come back unchanged even from the 4-byte
            // form at 0x20000.
            EXPECT_EQ(0x1FFu, r.endAddr);
            EXPECT_EQ(ver >= 0x60000 ? 4u : 0u, r.supportedMultiplesOfMAU[1]);
        });
}

TEST(XOBARecordCodec, Parameters)
{
    XOBAParameterInfo_t p{};
    p.id = 1;
    set(p.name, "freq");
    p.dataType = XOBA_PARAM_INT;
    set(p.description, "hz");
    p.isRunTime = 1;
    // A negative bound tests the sign: it goes as a 64-bit word with all bits set, written ~0ull
    // below, and has to decode to -1 again.
    p.minValue = -1;
    p.maxValue = 100;
    p.defaultValue = 10;
    set(p.defaultString, "10");
    for (uint32_t ver : {0x20000u, 0x30000u, 0x5ffffu})
        EXPECT_EQ(Bytes{}, encode(ver, p)) << std::hex << ver;
    const Bytes pi = G().u32(1).str("freq").u32(3).str("hz").u32(1).u64(~0ull).u64(100).u64(10).str("10").b;
    EXPECT_EQ(pi, encode(0x60000, p));
    EXPECT_EQ(pi, encode(0x70000, p));
    EXPECT_EQ(pi, encode(0x70001, p));
    EXPECT_EQ(-1, decode<XOBAParameterInfo_t>(0x60000, pi).minValue);
    XOBAParameterValue_t v{};
    v.parameterID = 2;
    v.dataType = XOBA_PARAM_STRING;
    // The integer and the text are both sent whatever the data type, so a string parameter still
    // carries eight zero bytes ahead of its text.
    v.intValue = 0;
    set(v.stringValue, "x");
    EXPECT_EQ(Bytes{}, encode(0x5ffff, v));
    for (uint32_t ver : {0x60000u, 0x70000u, 0x70001u})
        EXPECT_EQ(G().u32(2).u32(1).u64(0).str("x").b, encode(ver, v)) << std::hex << ver;
    XOBAFactoryErrorMessage_t e{};
    e.errorCode = 5;
    e.erroneousParameterId = 6;
    // Error messages are not cut at 63 characters as some names are: from 0x60000 on, all 2000
    // characters and the zero go, making a record of 2013 bytes.
    const std::string longMessage(2000, 'e');
    set(e.message, longMessage.c_str());
    e.severity = 2;
    EXPECT_EQ(Bytes{}, encode(0x5ffff, e));
    const Bytes fe = G().u32(5).u32(6).str(longMessage.c_str()).u32(2).b;
    for (uint32_t ver : {0x60000u, 0x70000u, 0x70001u})
        EXPECT_EQ(fe, encode(ver, e)) << std::hex << ver;
    EXPECT_EQ(Bytes{}, encode(0x20000, e));
    EXPECT_EQ(longMessage, decode<XOBAFactoryErrorMessage_t>(0x60000, fe).message);
}

TEST(XOBARecordCodec, TruncatedRecordsFailAtTheirEnd)
{
    const Bytes full = encode(0x70001, sampleBpt());
    // The full request is 1094 bytes, so this makes 30 cuts from 0 to 1073. Most fall inside the
    // conditions block; the last one ends just before the formal condition's bit width.
    for (size_t cut = 0; cut < full.size(); cut += 37) {
        MarshallingContext ctx;
        ctx.setPeerVersion(0x70001);
        // A copy of exactly the cut size, so a read past the end leaves the vector's contents and
        // can't quietly find the rest of the full record.
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        WireReader r(ctx, part.data(), part.data() + part.size());
        XOBABptRequest_t v{};
        readRecord(r, v);
        EXPECT_FALSE(r.ok()) << cut;
        // The reported position must lie within the bytes that were there, even when the field
        // being read would have ended far beyond them.
        EXPECT_LE(r.failedAt(), cut);
    }
}
