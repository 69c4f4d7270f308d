// Record decoders and encoders: defaults, left-out members and exact errors.
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoInstanceFilters.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

#include "../protocol/ProtocolTestSupport.h"

#include <gtest/gtest.h>

using namespace tarvo::r0main;
using prototest::errorOf;
using N = U64JsonMemberName;

namespace {

// The member names of the Object at the start of w, in order.
std::vector<std::string> memberNames(const TarvoU64JsonWriter& w)
{
    TarvoU64JsonReader r(w.begin, w.end);
    ObjectReader o;
    r.openObject(o);
    std::vector<std::string> names;
    std::string name;
    while (r.pos < o.objectEnd) {
        r.readString(name, true);
        r.skipValue();
        names.push_back(name);
    }
    return names;
}

using Names = std::vector<std::string>;

template <class R, class F>
R decode(const TarvoU64JsonWriter& w, F read)
{
    R rec;
    TarvoU64JsonReader r(w.begin, w.end);
    read(r, rec);
    return rec;
}

template <class F>
std::string decodeError(const TarvoU64JsonWriter& w, F read)
{
    return errorOf([&] {
        TarvoU64JsonReader r(w.begin, w.end);
        read(r);
    });
}

// A request whose params hold instId and what add writes.
template <class F>
TarvoRequest* makeRequest(F add)
{
    auto* r = new TarvoRequest;
    r->beginRequest(std::string("m"), 1);
    {
        auto params = r->params();
        add(*r->open.paramsWriter, params);
    }
    r->message.begin[1] = 0x100000001;
    r->open.isNotification = false;
    finishRequest(r->open);
    return r;
}

} // namespace

TEST(TarvoRecords, InstanceInfoDefaultsAndEncoding)
{
    TarvoU64JsonWriter w;
    {
        auto o = w.beginObject();
        o.member(N::make("instName"), std::string("component.a"));
        o.member(N::make("instId"), uint64_t{4});
    }
    const InstanceInfo i = decode<InstanceInfo>(w, tarvo_decode_instance_info);
    EXPECT_EQ(i.instId, 4u);
    EXPECT_EQ(i.instName, "component.a");
    EXPECT_TRUE(i.connectionInfo.empty());
    EXPECT_TRUE(i.properties.empty());
    TarvoU64JsonWriter out;
    tarvo::impl::writeInstanceInfo(out, i);
    EXPECT_EQ(memberNames(out), (Names{"instId", "instName", "connectionInfo"}));

    TarvoU64JsonWriter missing;
    {
        auto o = missing.beginObject();
        o.member(N::make("instId"), uint64_t{4});
    }
    EXPECT_EQ(decodeError(missing,
                          [](TarvoU64JsonReader& r) {
                              InstanceInfo x;
                              tarvo_decode_instance_info(r, x);
                          }),
              "TarvoErrorUnknownMember E_unknown_member Unknown object member. {name:\"instName\"}");
}

TEST(TarvoRecords, ResourceInfoDefaultsAndLeftOutMembers)
{
    TarvoU64JsonWriter w;
    {
        auto o = w.beginObject();
        o.member(N::make("name"), std::string("r0"));
        o.member(N::make("cname"), std::string("r0"));
        o.member(N::make("bitWidth"), uint64_t{32});
    }
    ResourceInfo r = decode<ResourceInfo>(w, tarvo_decode_resource_info);
    EXPECT_EQ(r.rscId, kTarvoUnset);
    EXPECT_EQ(r.subRscId, kTarvoUnset);
    EXPECT_EQ(r.parentRscId, kTarvoUnset);
    EXPECT_FALSE(r.isParameter);
    EXPECT_FALSE(r.isRegister);
    EXPECT_EQ(r.registerInfo.lsbOffset, kTarvoUnset);
    EXPECT_EQ(r.registerInfo.breakpointSupport, "?");

    TarvoU64JsonWriter plain;
    writeResourceInfo(plain, r);
    EXPECT_EQ(memberNames(plain), (Names{"rscId", "name", "cname", "bitWidth"}));
    EXPECT_EQ(plain.begin[3], 0xFFFFFFFFFFFFFFFFull);
    r.isParameter = true;
    r.parameterInfo.initOnly = false;
    TarvoU64JsonWriter param;
    writeResourceInfo(param, r);
    EXPECT_EQ(memberNames(param), (Names{"name", "cname", "bitWidth", "parameterInfo"}));
    r.isRegister = true;
    TarvoU64JsonWriter reg;
    writeRegisterInfo(reg, r.registerInfo);
    EXPECT_EQ(memberNames(reg), (Names{"breakpointSupport"}));
}

TEST(TarvoRecords, RegisterInfoPresenceFlags)
{
    TarvoU64JsonWriter none;
    none.beginObject().end();
    EXPECT_FALSE(decode<RegisterInfo>(none, tarvo_decode_register_info).hasCanonicalRn);
    TarvoU64JsonWriter zero;
    {
        auto o = zero.beginObject();
        o.member(N::make("canonicalRn"), uint64_t{0});
    }
    EXPECT_TRUE(decode<RegisterInfo>(zero, tarvo_decode_register_info).hasCanonicalRn);
}

TEST(TarvoRecords, EnumsAndTags)
{
    auto resource = [](auto addMembers) {
        TarvoU64JsonWriter w;
        {
            auto o = w.beginObject();
            o.member(N::make("name"), std::string("r"));
            o.member(N::make("cname"), std::string("r"));
            o.member(N::make("bitWidth"), uint64_t{8});
            addMembers(w, o);
        }
        return w;
    };
    const auto emptyEnums = resource([](TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& o) {
        w.putMemberName(N::make("enums"));
        w.beginArray().end();
        o.countMember();
    });
    EXPECT_TRUE(decode<ResourceInfo>(emptyEnums, tarvo_decode_resource_info).enums.empty());

    const auto noValue = resource([](TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& o) {
        w.putMemberName(N::make("enums"));
        {
            auto a = w.beginArray();
            {
                auto e = w.beginObject();
                e.member(N::make("symbol"), std::string("S"));
            }
            a.element();
        }
        o.countMember();
    });
    EXPECT_EQ(decodeError(noValue,
                          [](TarvoU64JsonReader& r) {
                              ResourceInfo x;
                              tarvo_decode_resource_info(r, x);
                          }),
              "TarvoErrorUnknownMember E_unknown_member Unknown object member. {name:\"value\"}");

    const auto tags = resource([](TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& o) {
        w.putMemberName(N::make("tags"));
        {
            auto t = w.beginObject();
            t.member(N::make("t"), uint64_t{1});
            t.member(N::make("t"), uint64_t{2});
        }
        o.countMember();
    });
    EXPECT_EQ(decode<ResourceInfo>(tags, tarvo_decode_resource_info).tags.at("t").toU64(), 2u);

    TarvoU64JsonWriter stringWidth;
    {
        auto o = stringWidth.beginObject();
        o.member(N::make("name"), std::string("r"));
        o.member(N::make("cname"), std::string("r"));
        o.member(N::make("bitWidth"), std::string("32"));
    }
    const std::string e = decodeError(stringWidth, [](TarvoU64JsonReader& r) {
        ResourceInfo x;
        tarvo_decode_resource_info(r, x);
    });
    EXPECT_EQ(e.rfind("TarvoErrorTypeMismatch E_type_mismatch ", 0), 0u) << e;
    EXPECT_NE(e.find("{name:\"bitWidth\"}"), std::string::npos) << e;
}

TEST(TarvoRecords, OptionalArgumentTypeMismatchIsArgumentError)
{
    std::unique_ptr<TarvoRequest> req(makeRequest(
        [](TarvoU64JsonWriter&, TarvoU64JsonWriter::ObjectWriter& p) { p.member(N::make("n"), std::string("x")); }));
    TarvoReceivedRequest r(req->message.begin);
    uint64_t v = 7;
    const std::string e = errorOf([&] { tarvo_read_optional_argument(r, N::make("n"), v); });
    EXPECT_EQ(e.rfind("TarvoErrorTypeMismatch E_argument_type_mismatch ", 0), 0u) << e;
    EXPECT_FALSE(tarvo_read_optional_argument(r, N::make("absent"), v));
    EXPECT_EQ(v, 7u);
}

TEST(TarvoRecords, EventSourceInfoMinimalAndErrors)
{
    EventSourceInfo s;
    s.name = "E";
    s.evSrcId = 3;
    TarvoU64JsonWriter w;
    writeEventSourceInfo(w, s);
    EXPECT_EQ(memberNames(w), (Names{"name", "fields", "evSrcId"}));

    TarvoU64JsonWriter noFields;
    {
        auto o = noFields.beginObject();
        o.member(N::make("name"), std::string("E"));
        o.member(N::make("evSrcId"), uint64_t{1});
    }
    EXPECT_EQ(decodeError(noFields,
                          [](TarvoU64JsonReader& r) {
                              EventSourceInfo x;
                              readEventSourceInfo(r, x);
                          }),
              "TarvoErrorUnknownMember E_unknown_member Unknown object member. {name:\"fields\"}");

    // Options: a repeated name keeps the second; a non-object entry names "options".
    auto withOptions = [](bool objectEntries) {
        TarvoU64JsonWriter x;
        auto o = x.beginObject();
        o.member(N::make("evSrcId"), uint64_t{1});
        o.member(N::make("extra"), uint64_t{1});
        x.putMemberName(N::make("options"));
        {
            auto m = x.beginObject();
            for (const char* type : {"first", "second"}) {
                x.putString("opt");
                if (objectEntries) {
                    auto a = x.beginObject();
                    a.member(N::make("type"), std::string(type));
                } else {
                    x.putU64(1);
                }
                m.countMember();
            }
        }
        o.countMember();
        x.putMemberName(N::make("fields"));
        x.beginArray().end();
        o.countMember();
        o.member(N::make("name"), std::string("E"));
        return x;
    };
    const EventSourceInfo back = decode<EventSourceInfo>(withOptions(true), readEventSourceInfo);
    EXPECT_EQ(back.options.at("opt").type, "second");
    const std::string e = decodeError(withOptions(false), [](TarvoU64JsonReader& r) {
        EventSourceInfo x;
        readEventSourceInfo(r, x);
    });
    EXPECT_EQ(e, "TarvoErrorTypeMismatch E_type_mismatch Expected object. {name:\"options\"}");

    // A shorter fields array leaves exactly as many fields.
    EventSourceInfo many;
    many.addField("a", "uint", 4, "");
    many.addField("b", "uint", 4, "");
    TarvoU64JsonWriter one;
    EventSourceInfo src;
    src.name = "E";
    src.addField("x", "bool", 1, "d");
    writeEventSourceInfo(one, src);
    TarvoU64JsonReader r(one.begin, one.end);
    readEventSourceInfo(r, many);
    ASSERT_EQ(many.fields.size(), 1u);
    EXPECT_EQ(many.fields[0].name, "x");
    EXPECT_TRUE(many.fields[0].enums.empty());
}

TEST(TarvoRecords, AttributeDefval)
{
    AttributeInfo a;
    a.type = "NumberU64";
    TarvoU64JsonWriter w;
    writeAttributeInfo(w, a);
    EXPECT_EQ(memberNames(w), (Names{"type"}));
    a.defval = TarvoValue::makeBool(false);
    TarvoU64JsonWriter w2;
    writeAttributeInfo(w2, a);
    EXPECT_EQ(memberNames(w2), (Names{"type", "defval"}));
}

TEST(TarvoRecords, EventDataArgumentErrors)
{
    std::unique_ptr<TarvoRequest> req(makeRequest([](TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& p) {
        w.putMemberName(N::make("events"));
        {
            auto a = w.beginArray();
            writeEventData(w, EventData{{}, true, 1, 0});
            a.element();
            {
                auto e = w.beginObject();
                e.member(N::make("time"), uint64_t{2});
            }
            a.element();
        }
        p.countMember();
        p.member(N::make("s"), std::string("x"));
    }));
    TarvoReceivedRequest r(req->message.begin);
    std::vector<EventData> events;
    EXPECT_EQ(errorOf([&] { readEventDataArgument(r, N::make("events"), events); }),
              "TarvoErrorUnknownMember E_missing_mandatory_argument Missing mandatory argument. "
              "{name:\"esInfoId\"}");
    const std::string e = errorOf([&] { readEventDataArgument(r, N::make("s"), events); });
    EXPECT_EQ(e, "TarvoErrorTypeMismatch E_argument_type_mismatch Expected array. {name:\"s\"}");
    EXPECT_EQ(errorOf([&] { readEventDataArgument(r, N::make("none"), events); }),
              "TarvoErrorUnknownMember E_missing_mandatory_argument Missing mandatory argument. {name:\"none\"}");
}

// An event without fields, as an event buffer writes it, decodes with
// hasFields false and is written back without them.
TEST(TarvoRecords, EventDataWithoutFields)
{
    TarvoU64JsonWriter w;
    {
        auto e = w.beginObject();
        e.member(N::make("time"), uint64_t{2});
        e.member(N::make("esInfoId"), uint64_t{0});
    }
    const EventData d = decode<EventData>(w, [](TarvoU64JsonReader& r, EventData& e) { readEventData(r, e); });
    EXPECT_FALSE(d.hasFields);
    EXPECT_TRUE(d.fields.empty());
    EXPECT_EQ(d.time, 2u);
    TarvoU64JsonWriter back;
    writeEventData(back, d);
    EXPECT_EQ(memberNames(back), (Names{"time", "esInfoId"}));
}

TEST(TarvoRecords, EventStreamInfoReadDefaultsWrittenBack)
{
    TarvoU64JsonWriter w;
    {
        auto o = w.beginObject();
        o.member(N::make("sInstId"), uint64_t{5});
        o.member(N::make("evSrcId"), uint64_t{3});
    }
    const EventStreamInfo s = decode<EventStreamInfo>(w, readEventStreamInfo);
    TarvoU64JsonWriter out;
    writeEventStreamInfo(out, s);
    EXPECT_EQ(memberNames(out), (Names{"sInstId", "evSrcId", "ecInstId", "startVal", "esId"}));
    TarvoU64JsonWriter mode;
    writeEventCounterMode(mode, EventCounterMode{});
    EXPECT_EQ(memberNames(mode), Names{});

    EventStreamInfo withEmptyFields = s;
    withEmptyFields.hasFields = true;
    TarvoU64JsonWriter ef;
    writeEventStreamInfo(ef, withEmptyFields);
    EXPECT_EQ(memberNames(ef), (Names{"sInstId", "evSrcId", "fields", "ecInstId", "startVal", "esId"}));
}

TEST(TarvoRecords, MemorySpaceInfoDefaults)
{
    TarvoU64JsonWriter w;
    {
        auto o = w.beginObject();
        o.member(N::make("name"), std::string("mem"));
        o.member(N::make("spaceId"), uint64_t{0});
    }
    MemorySpaceInfo m;
    m.attrib["old"] = AttributeInfo{};
    TarvoU64JsonReader r(w.begin, w.end);
    readMemorySpaceInfo(r, m);
    EXPECT_EQ(m.minAddr, 0u);
    EXPECT_EQ(m.maxAddr, kTarvoUnset);
    EXPECT_EQ(m.canonicalMsn, kTarvoUnset);
    EXPECT_EQ(m.supportedByteWidths, kTarvoUnset);
    EXPECT_TRUE(m.attrib.empty());
    TarvoU64JsonWriter out;
    writeMemorySpaceInfo(out, m);
    EXPECT_EQ(memberNames(out), (Names{"spaceId", "name"}));
    m.minAddr = 0x1000;
    TarvoU64JsonWriter out2;
    writeMemorySpaceInfo(out2, m);
    EXPECT_EQ(memberNames(out2), (Names{"spaceId", "name", "minAddr"}));
}

TEST(TarvoRecords, TableRecords)
{
    TableInfo t;
    t.tableId = uint64_t{1} << 60;
    TarvoU64JsonWriter w;
    writeTableInfo(w, t);
    EXPECT_EQ(memberNames(w).size(), 6u);
    EXPECT_EQ(w.begin[8], 0xC000000000000000ull); // tableId in the two-word form
    EXPECT_EQ(w.begin[9], uint64_t{1} << 60);
    t.indexFormatHint = t.formatShort = t.formatLong = "x";
    TarvoU64JsonWriter w9;
    writeTableInfo(w9, t);
    EXPECT_EQ(memberNames(w9).size(), 9u);

    auto params = [](auto addElements) {
        std::unique_ptr<TarvoRequest> req(makeRequest([&](TarvoU64JsonWriter& pw, TarvoU64JsonWriter::ObjectWriter& p) {
            pw.putMemberName(N::make("records"));
            {
                auto a = pw.beginArray();
                addElements(pw, a);
            }
            p.countMember();
        }));
        return req;
    };
    auto readRecords = [](TarvoRequest& req, std::vector<TableRecord>& list) {
        TarvoReceivedRequest r(req.message.begin);
        readTableRecordList(r.header.params, N::make("records"), list);
    };
    std::vector<TableRecord> list(3);
    auto empty = params([](TarvoU64JsonWriter&, TarvoU64JsonWriter::ArrayWriter&) {});
    readRecords(*empty, list);
    EXPECT_TRUE(list.empty());

    auto noRow = params([](TarvoU64JsonWriter& w2, TarvoU64JsonWriter::ArrayWriter& a) {
        {
            auto e = w2.beginObject();
            e.member(N::make("index"), uint64_t{1});
        }
        a.element();
    });
    EXPECT_EQ(errorOf([&] { readRecords(*noRow, list); }),
              "TarvoErrorUnknownMember E_unknown_member Unknown object member. {name:\"row\"}");
    auto noIndex = params([](TarvoU64JsonWriter& w2, TarvoU64JsonWriter::ArrayWriter& a) {
        {
            auto e = w2.beginObject();
            w2.putMemberName(N::make("row"));
            w2.beginObject().end();
            e.countMember();
        }
        a.element();
    });
    EXPECT_EQ(errorOf([&] { readRecords(*noIndex, list); }),
              "TarvoErrorUnknownMember E_unknown_member Unknown object member. {name:\"index\"}");
}

TEST(TarvoRecords, BreakpointRecords)
{
    BreakpointInfo code;
    code.bptId = 1;
    code.instId = 2;
    code.type = "code";
    code.address = 0x100;
    TarvoU64JsonWriter w;
    writeBreakpointInfo(w, code);
    EXPECT_EQ(memberNames(w), (Names{"bptId", "instId", "type", "address", "spaceId"}));
    code.size = 16;
    code.dontStop = true;
    TarvoU64JsonWriter w2;
    writeBreakpointInfo(w2, code);
    EXPECT_EQ(memberNames(w2), (Names{"bptId", "instId", "type", "address", "spaceId", "size", "dontStop"}));
    BreakpointInfo reg = code;
    reg.type = "register";
    reg.rwMode = "r";
    reg.rscId = 4;
    reg.dontStop = false;
    TarvoU64JsonWriter w3;
    writeBreakpointInfo(w3, reg);
    EXPECT_EQ(memberNames(w3), (Names{"bptId", "instId", "type", "rwMode", "rscId"}));
    BreakpointInfo op = reg;
    op.type = "opcode";
    TarvoU64JsonWriter w4;
    writeBreakpointInfo(w4, op);
    EXPECT_EQ(memberNames(w4), (Names{"bptId", "instId", "type", "opcodeInfo"}));

    BreakpointConditionInfo cond{"c", "Boolean", "d", {}};
    TarvoU64JsonWriter wc;
    writeBreakpointConditionInfo(wc, cond);
    EXPECT_EQ(memberNames(wc), (Names{"name", "type", "description"}));

    TarvoU64JsonWriter wa;
    {
        auto o = wa.beginObject();
        o.member(N::make("action"), std::string("eventStream_x"));
    }
    const BreakpointAction a = decode<BreakpointAction>(wa, readBreakpointAction);
    EXPECT_EQ(a.esId, 0u);
    TarvoU64JsonWriter back;
    writeBreakpointAction(back, a);
    EXPECT_EQ(memberNames(back), (Names{"action", "esId"}));
    TarvoU64JsonWriter unset;
    writeBreakpointAction(unset, BreakpointAction{"eventStream_x", kTarvoUnset});
    EXPECT_EQ(memberNames(unset), (Names{"action"}));

    std::unique_ptr<TarvoRequest> noMask(makeRequest([](TarvoU64JsonWriter& pw, TarvoU64JsonWriter::ObjectWriter& p) {
        pw.putMemberName(N::make("opcodeInfo"));
        {
            auto o = pw.beginObject();
            o.member(N::make("pattern"), uint64_t{1});
            o.member(N::make("instructionSet"), std::string("H32"));
        }
        p.countMember();
    }));
    TarvoReceivedRequest r1(noMask->message.begin);
    uint64_t pattern = 0, mask = 0;
    std::string set;
    EXPECT_EQ(errorOf([&] { readOpcodeInfo(r1, pattern, mask, set); }),
              "TarvoErrorUnknownMember E_missing_mandatory_argument Missing mandatory argument. {name:\"mask\"}");
    std::unique_ptr<TarvoRequest> stringPattern(
        makeRequest([](TarvoU64JsonWriter& pw, TarvoU64JsonWriter::ObjectWriter& p) {
            pw.putMemberName(N::make("opcodeInfo"));
            {
                auto o = pw.beginObject();
                o.member(N::make("pattern"), std::string("1"));
            }
            p.countMember();
        }));
    TarvoReceivedRequest r2(stringPattern->message.begin);
    const std::string e = errorOf([&] { readOpcodeInfo(r2, pattern, mask, set); });
    EXPECT_EQ(e.rfind("TarvoErrorTypeMismatch E_argument_type_mismatch ", 0), 0u) << e;

    std::vector<BreakpointInfo> list;
    BreakpointInfo rb;
    rb.rscId = 3;
    EXPECT_EQ(errorOf([&] { addRegisterBreakpoint(list, rb); }),
              "TarvoInternalError E_internal_error Invalid read/write mode for a register breakpoint");
    rb.rscId = kTarvoUnset;
    rb.rwMode = "rw";
    EXPECT_EQ(errorOf([&] { addRegisterBreakpoint(list, rb); }),
              "TarvoInternalError E_internal_error Tried to set a register breakpoint with an invalid rscId");
    EXPECT_TRUE(list.empty());
    rb.rscId = 3;
    rb.bptId = 8;
    addRegisterBreakpoint(list, rb);
    removeRegisterBreakpoint(list, 9);
    EXPECT_EQ(list.size(), 1u);
    removeRegisterBreakpoint(list, 8);
    EXPECT_TRUE(list.empty());
}

TEST(TarvoRecords, ResourceReadResultEmpty)
{
    TarvoU64JsonWriter w;
    writeResourceReadResult(w, ResourceReadResult{});
    EXPECT_EQ(prototest::words(w), (prototest::Words{0xB000000000000004, 1, 0x2000006174616404, 0x8000000000000000}));
}

TEST(TarvoRecords, CountsLargerThanTheWordsAreRefused)
{
    // An array of 3 words claiming 2^40 elements must not size a vector.
    const prototest::Words words{0xA000000000000003, uint64_t{1} << 40, 0x2000000000000000};
    std::vector<std::string> out;
    TarvoU64JsonReader r(words.data(), words.data() + words.size());
    EXPECT_EQ(errorOf([&] { readStringArray(r, out); }),
              "TarvoErrorU64JsonEncodingError E_u64json_encoding_error Array length exceeds data length.");
}

TEST(TarvoRecords, HierarchicalNames)
{
    std::vector<ResourceInfo> list(3);
    list[0].rscId = 3;
    list[0].name = list[0].cname = "c";
    list[0].parentRscId = 2;
    list[1].rscId = 2;
    list[1].name = list[1].cname = "b";
    list[1].parentRscId = 1;
    list[2].rscId = 1;
    list[2].name = list[2].cname = "a";
    calcHierarchicalNames(list);
    EXPECT_EQ(list[2].hierarchicalName, "a");
    EXPECT_EQ(list[1].hierarchicalName, "a.b");
    EXPECT_EQ(list[0].hierarchicalName, "a.b.c");
    EXPECT_EQ(list[0].hierarchicalCname, "a_b_c");

    std::vector<ResourceInfo> cycle(2);
    cycle[0].rscId = 1;
    cycle[0].name = cycle[0].cname = "x";
    cycle[0].parentRscId = 2;
    cycle[1].rscId = 2;
    cycle[1].name = cycle[1].cname = "y";
    cycle[1].parentRscId = 1;
    useHierarchicalNames(cycle);
    EXPECT_EQ(cycle[1].name, "x.y");
    EXPECT_EQ(cycle[0].name, "x.y.x");
}

TEST(TarvoRecords, GroupQualifiedNames)
{
    struct Case {
        const char* group;
        const char* hierarchical;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Core", "STATUS.Z", "Z", "Core.STATUS.Z"},
        {"Core", "", "PC", "Core.PC"},
        {"", "", "PC", ".PC"},
    };
    for (const Case& c : cases) {
        ResourceInfo r;
        r.groupName = c.group;
        r.hierarchicalName = c.hierarchical;
        r.name = c.name;
        EXPECT_EQ(resourceGroupQualifiedName(r), c.expected) << c.expected;
    }
}

TEST(TarvoInstanceFilters, FilterWords)
{
    auto inst = [](uint64_t id, const std::string& name, bool core) {
        InstanceInfo i{id, name, "local", {}};
        if (core)
            i.properties["executesSoftware"] = TarvoValue::makeBool(true);
        return i;
    };
    const std::vector<InstanceInfo> all{inst(5, "framework.x", false), inst(16, "component.cpu0", true),
                                        inst(7, "component.mem", false), inst(8, "component.cpu1", true),
                                        inst(9, "component", false)};
    auto ids = [](const std::vector<InstanceInfo>& v) {
        std::vector<uint64_t> out;
        for (const InstanceInfo& i : v)
            out.push_back(i.instId);
        return out;
    };
    using Ids = std::vector<uint64_t>;
    EXPECT_EQ(ids(filterInstances(all, "cores")), (Ids{16, 8}));
    EXPECT_EQ(ids(filterInstances(all, "core")), (Ids{16}));
    EXPECT_EQ(ids(filterInstances(all, "core,core")), (Ids{16}));
    EXPECT_EQ(ids(filterInstances(all, "core,cores")), (Ids{16, 8}));
    EXPECT_EQ(ids(filterInstances(all, "5, component.*")), (Ids{5, 16, 7, 8}));
    EXPECT_EQ(ids(filterInstances(all, "components")), (Ids{16, 7, 8}));
    EXPECT_EQ(ids(filterInstances(all, "0x10")), (Ids{16}));
    EXPECT_EQ(ids(filterInstances(all, "7,all")), (Ids{7, 5, 16, 8, 9}));
    EXPECT_EQ(ids(filterInstances(all, "")), Ids{});
    EXPECT_FALSE(matchInstance(inst(1, "10abcd", false), "10abc"));
    EXPECT_TRUE(matchInstance(inst(1, "10abc", false), "10abc"));
}

TEST(TarvoInstanceFilters, ResourceValueText)
{
    ResourceInfo r;
    r.bitWidth = 8;
    r.type = "numericSigned";
    EXPECT_EQ(resourceValueToString(r, {}), "(no data)");
    EXPECT_EQ(resourceValueToString(r, {0xFF}), "-0x1");
    EXPECT_EQ(resourceValueToString(r, {1, 2}), "[0x1, 0x2]");
    r.bitWidth = 64;
    EXPECT_EQ(resourceValueToString(r, {0x8000000000000000}), "-0x8000000000000000");
    r.type = "numeric";
    r.bitWidth = 8;
    r.enums.push_back(EnumElementInfo{TarvoValue::makeU64(255), "MAX", ""});
    EXPECT_EQ(resourceValueToString(r, {0xFF}), "0xFF (MAX)");
    r.enums[0].value = TarvoValue::makeString("0xff");
    EXPECT_EQ(resourceValueToString(r, {0xFF}), "0xFF (MAX)");
    r.type = "numericFp";
    r.bitWidth = 64;
    EXPECT_EQ(resourceValueToString(r, {0x3FF8000000000000}), "1.5");

    EXPECT_EQ(resourceWriteErrorText({}, 1), "");
    EXPECT_EQ(resourceWriteErrorText({1, 0xe138, 2, 0}, 1), "E_error_writing_read_only_resource");
    EXPECT_EQ(resourceWriteErrorText({1, 0xe138, 2, 0}, 2), "");
    EXPECT_EQ(stringToLengthPrefixedWords("abcdefghi"), (std::vector<uint64_t>{9, 0x6867666564636261, 0x69}));
}

TEST(TarvoInstanceFilters, InstantiationParameterText)
{
    struct Case {
        const char* text;
        const char* type;
        TarvoErrorCode code;
        std::vector<uint64_t> words;
    };
    const Case cases[] = {
        {"4k", "", E_ok, {4096}},
        {"0x10", "", E_ok, {16}},
        {"0x10k", "", E_invalid_numeric_value, {}},
        {"-5", "", E_invalid_numeric_value, {}},
        {"-5", "numericSigned", E_ok, {0xFFFFFFFFFFFFFFFB}},
        {"  12  ", "", E_ok, {12}},
        {"", "", E_ok, {0}},
        {"   ", "", E_ok, {0}},
        {"0b101", "", E_ok, {5}},
        {"010", "", E_ok, {8}},
        {"18446744073709551616", "", E_ok, {0, 1}},
        {"1p", "", E_ok, {uint64_t{1} << 50}},
        {"-2147483648", "numericSigned", E_ok, {0xFFFFFFFF80000000}},
        {"", "numericFp", E_ok, {0}},
        {"   ", "numericFp", E_invalid_numeric_value, {}},
        {"1.5", "numericFp", E_ok, {0x3FF8000000000000}},
    };
    for (const Case& c : cases) {
        ResourceInfo p;
        p.name = "inst.param";
        p.type = c.type;
        InstantiationParameterValue out;
        EXPECT_EQ(strToInstantiationParameterValue(out, c.text, p), c.code) << c.text;
        EXPECT_EQ(out.name, "inst.param");
        if (c.code == E_ok) {
            EXPECT_EQ(out.value.toU64Array(), c.words) << c.text << " " << c.type;
        }
    }
    ResourceInfo s;
    s.type = "string";
    s.enums.push_back(EnumElementInfo{TarvoValue::makeBool(true), "ON", ""});
    InstantiationParameterValue out;
    EXPECT_EQ(strToInstantiationParameterValue(out, "text", s), E_ok);
    EXPECT_EQ(out.value.toString(), "text");
    EXPECT_EQ(strToInstantiationParameterValue(out, "ON", s), E_ok);
    EXPECT_EQ(out.value.toU64Array(), (std::vector<uint64_t>{1}));
}

TEST(TarvoInstanceFilters, StrToNumeric)
{
    ResourceInfo r;
    r.type = "numericSigned";
    r.bitWidth = 8;
    std::vector<uint64_t> words{99};
    strToNumeric(r, "-1", words);
    EXPECT_EQ(words, (std::vector<uint64_t>{99, 0xFFFFFFFFFFFFFFFF}));
    r.type = "";
    EXPECT_EQ(errorOf([&] { strToNumeric(r, "-1", words); }),
              "TarvoErrorTypeMismatch E_type_mismatch Not implicitly converting negative integer to NumberU64.");
    r.bitWidth = 72;
    words.clear();
    strToNumeric(r, "[1, 2, 3]", words);
    EXPECT_EQ(words, (std::vector<uint64_t>{1, 2}));
    words.clear();
    strToNumeric(r, "[1, 258]", words);
    EXPECT_EQ(words, (std::vector<uint64_t>{1, 2}));
    r.bitWidth = 12;
    words.clear();
    strToNumeric(r, "0x7fff", words);
    r.type = "numericFp";
    r.bitWidth = 32;
    strToNumeric(r, "1.5", words);
    r.bitWidth = 64;
    strToNumeric(r, "1.5", words);
    EXPECT_EQ(words, (std::vector<uint64_t>{0xFFF, 0x3FC00000, 0x3FF8000000000000}));
    r.bitWidth = 16;
    EXPECT_EQ(errorOf([&] { strToNumeric(r, "1.5", words); }),
              "TarvoErrorExceptionString E_data_size_error floating point value with non 32/64-bit bitWidth not "
              "supported");
    r.type = "string";
    EXPECT_EQ(errorOf([&] { strToNumeric(r, "1", words); }),
              "TarvoInternalError E_internal_error strToNumeric must not be called for string resources");
    r.type = "";
    EXPECT_EQ(errorOf([&] { strToNumeric(r, "{", words); }).rfind("TarvoErrorJsonParseError E_json_parse_error", 0),
              0u);
}

// A peer's resource may claim any width: past the bound it is a size error,
// not an allocation of that many words.
TEST(TarvoInstanceFilters, StrToNumericRefusesAWidthBeyondTheBound)
{
    ResourceInfo r;
    r.name = "WIDE";
    r.bitWidth = kMaxResourceValueBits;
    std::vector<uint64_t> words;
    strToNumeric(r, "[1]", words);
    EXPECT_EQ(words.size(), kMaxResourceValueBits / 64);
    for (const uint64_t bits : {kMaxResourceValueBits + 1, uint64_t{1} << 62, ~uint64_t{0}}) {
        r.bitWidth = bits;
        words.clear();
        EXPECT_EQ(errorOf([&] { strToNumeric(r, "[1]", words); }),
                  "TarvoErrorExceptionString E_data_size_error bitWidth " + std::to_string(bits) +
                      " of resource 'WIDE' exceeds 4194304 bits")
            << bits;
        EXPECT_TRUE(words.empty());
    }
}
