// Random records go through writer, reader and writer again; the words must
// not change, and the independent Python checker confirms member sets,
// order and values from the record tables.
#include "RecordTestSupport.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

using namespace recordtest;

namespace {

// Gives each word as 16 hex digits with one space between words and none in front. That is both
// the form compared in check and the last column sent to the checker.
std::string hexWords(const TarvoU64JsonWriter& w)
{
    std::string s;
    // The longest piece is a space, 16 digits and the closing null, 18 bytes, so 24 is enough.
    char buf[24];
    for (const uint64_t* p = w.begin; p != w.end; ++p) {
        std::snprintf(buf, sizeof buf, "%s%016llX", p == w.begin ? "" : " ", static_cast<unsigned long long>(*p));
        s += buf;
    }
    return s;
}

std::string instanceJson(const InstanceInfo& i)
{
    return Obj()
        .f("instId", n(i.instId))
        .f("instName", q(i.instName))
        .f("connectionInfo", q(i.connectionInfo))
        .f("properties", vmap(i.properties))
        .str();
}

// Lists every field under its own name, so the checker can tell which member is wrong.
// parameterInfo and registerInfo are listed even when isParameter or isRegister is false; the
// flags beside them say whether they count. A field added to the record has to be added here too,
// or the checker is not told its value.
std::string resourceJson(const ResourceInfo& r)
{
    const ParameterInfo& p = r.parameterInfo;
    const RegisterInfo& g = r.registerInfo;
    return Obj()
        .f("rscId", n(r.rscId))
        .f("name", q(r.name))
        .f("cname", q(r.cname))
        .f("description", q(r.description))
        .f("format", q(r.format))
        .f("bitWidth", n(r.bitWidth))
        .f("type", q(r.type))
        .f("enums", enumsJson(r.enums))
        .f("rwMode", q(r.rwMode))
        .f("subRscId", n(r.subRscId))
        .f("tags", vmap(r.tags))
        .f("parentRscId", n(r.parentRscId))
        .f("isParameter", b(r.isParameter))
        .f("parameterInfo",
           Obj()
               .f("defaultData", arr(p.defaultData))
               .f("defaultString", q(p.defaultString))
               .f("min", arr(p.min))
               .f("max", arr(p.max))
               .f("initOnly", b(p.initOnly))
               .f("topology", b(p.topology))
               .str())
        .f("isRegister", b(r.isRegister))
        .f("registerInfo",
           Obj()
               .f("canonicalRn", n(g.canonicalRn))
               .f("hasCanonicalRn", b(g.hasCanonicalRn))
               .f("lsbOffset", n(g.lsbOffset))
               .f("writeMask", arr(g.writeMask))
               .f("resetData", arr(g.resetData))
               .f("resetString", q(g.resetString))
               .f("addressOffset", n(g.addressOffset))
               .f("hasAddressOffset", b(g.hasAddressOffset))
               .f("breakpointSupport", q(g.breakpointSupport))
               .str())
        .str();
}

ResourceInfo makeResource(Gen& g)
{
    ResourceInfo r;
    r.rscId = g.u64();
    r.name = g.str();
    r.cname = g.str();
    r.description = g.str();
    r.format = g.str();
    r.bitWidth = g.u64();
    r.type = g.str();
    r.enums = g.enums();
    r.rwMode = g.str();
    r.subRscId = g.u64();
    r.tags = g.valueMap();
    r.parentRscId = g.u64();
    r.isParameter = g.coin();
    // The nested infos are filled only when their flags are set and otherwise keep their defaults,
    // so a resource can be a parameter, a register, both or neither.
    if (r.isParameter)
        r.parameterInfo = ParameterInfo{g.words(), g.str(), g.words(), g.words(), g.coin(), g.coin()};
    r.isRegister = g.coin();
    if (r.isRegister) {
        RegisterInfo& ri = r.registerInfo;
        // The flag is drawn before the value because the value depends on it: canonicalRn is
        // random with the flag set and 0 without it. addressOffset follows the same rule, so
        // neither holds a number that its flag denies.
        ri.hasCanonicalRn = g.coin();
        ri.canonicalRn = ri.hasCanonicalRn ? g.u64() : 0;
        ri.lsbOffset = g.u64();
        ri.writeMask = g.words();
        ri.resetData = g.words();
        ri.resetString = g.str();
        ri.hasAddressOffset = g.coin();
        ri.addressOffset = ri.hasAddressOffset ? g.u64() : 0;
        // Half of the registers get "?". Gen::str has no such character in its alphabet, so this
        // line is the only way the value turns up.
        ri.breakpointSupport = g.coin() ? "?" : g.str();
    }
    return r;
}

std::string fieldJson(const EventFieldInfo& f)
{
    return Obj()
        .f("name", q(f.name))
        .f("type", q(f.type))
        .f("size", n(f.size))
        .f("description", q(f.description))
        .f("enums", enumsJson(f.enums))
        .str();
}

std::string sourceJson(const EventSourceInfo& s)
{
    // Obj builds objects only, so the list of fields is joined by hand, with a comma before every
    // element but the first.
    std::string fields = "[";
    for (size_t i = 0; i < s.fields.size(); ++i)
        fields += (i ? "," : "") + fieldJson(s.fields[i]);
    fields += "]";
    return Obj()
        .f("name", q(s.name))
        .f("fields", fields)
        .f("evSrcId", n(s.evSrcId))
        .f("description", q(s.description))
        .f("format", q(s.format))
        .f("counter", b(s.counter))
        .f("hasSideEffects", b(s.hasSideEffects))
        .f("options", attributeMapJson(s.options))
        .str();
}

EventStreamInfo makeStream(Gen& g)
{
    EventStreamInfo s;
    s.sInstId = g.u64();
    s.evSrcId = g.u64();
    s.evSrcName = g.str();
    s.hasFields = g.coin();
    // strings() may return an empty list, so three cases occur: no fields member, one with no
    // names, and one with names. The flag is what tells the first two apart.
    if (s.hasFields)
        s.fields = g.strings();
    s.options = g.valueMap();
    s.disable = g.coin();
    s.counter = g.coin();
    s.hasCounterMode = g.coin();
    // The five booleans are drawn inside braces, which fixes their order from left to right; with
    // the flag off they keep their defaults.
    if (s.hasCounterMode)
        s.counterMode = EventCounterMode{g.coin(), g.coin(), g.coin(), g.coin(), g.coin()};
    s.ecFunc = g.str();
    // A read gives 0 for an absent ecInstId, startVal or esId; keep them set.
    s.ecInstId = g.u64() & 0xFFFF;
    // The mask keeps the value away from all ones: that draw becomes 0xFFFF, and 2^60 becomes 0.
    // ecInstId and esId are masked in the same way.
    s.startVal = g.u64() & 0xFFFF;
    s.stop = g.coin();
    s.syncEc = g.coin();
    s.esId = g.u64() & 0xFFFF;
    return s;
}

// counterMode is listed even when hasCounterMode is false, in the same way that the nested infos
// of a resource are.
std::string streamJson(const EventStreamInfo& s)
{
    const EventCounterMode& c = s.counterMode;
    return Obj()
        .f("sInstId", n(s.sInstId))
        .f("evSrcId", n(s.evSrcId))
        .f("evSrcName", q(s.evSrcName))
        .f("hasFields", b(s.hasFields))
        .f("fields", strArr(s.fields))
        .f("options", vmap(s.options))
        .f("disable", b(s.disable))
        .f("counter", b(s.counter))
        .f("hasCounterMode", b(s.hasCounterMode))
        .f("counterMode",
           Obj()
               .f("overflowReload", b(c.overflowReload))
               .f("overflowDisableTrace", b(c.overflowDisableTrace))
               .f("overflowStopSim", b(c.overflowStopSim))
               .f("overflowTrace", b(c.overflowTrace))
               .f("nonOverflowTrace", b(c.nonOverflowTrace))
               .str())
        .f("ecFunc", q(s.ecFunc))
        .f("ecInstId", n(s.ecInstId))
        .f("startVal", n(s.startVal))
        .f("stop", b(s.stop))
        .f("syncEc", b(s.syncEc))
        .f("esId", n(s.esId))
        .str();
}

// Checks one record at a time and keeps a line for each, so that a single run of the checker can
// go over all of them at the end.
class Collector {
public:
    // Writes rec, reads it into a fresh record, writes that and compares.
    template <class R>
    void check(const char* kind, const R& rec, const std::string& fieldsJson,
               const std::function<void(TarvoU64JsonWriter&, const R&)>& write,
               const std::function<void(TarvoU64JsonReader&, R&)>& read)
    {
        TarvoU64JsonWriter first;
        write(first, rec);
        // Starts from a default record, so a member that the reader misses stays at its default
        // and shows up as a difference in the second writing.
        R back;
        TarvoU64JsonReader reader(first.begin, first.end);
        read(reader, back);
        // The reader has to stop exactly at the end of the record. Stopping short would leave
        // words that the next value in a larger message would be read from.
        EXPECT_EQ(reader.pos, first.end) << kind;
        TarvoU64JsonWriter second;
        write(second, back);
        // Compares words, so the records need no equality operator. A field that writer and reader
        // both leave out would go unnoticed here; the field list sent to the checker is there for
        // that.
        EXPECT_EQ(hexWords(first), hexWords(second)) << kind << " " << fieldsJson;
        // One line for each record: kind, fields as JSON and words, parted by tabs. The generated
        // strings contain neither tabs nor line breaks, so the columns cannot be split in the
        // wrong place.
        lines += std::string(kind) + "\t" + fieldsJson + "\t" + hexWords(first) + "\n";
        // Counted here, beside the line it belongs to, because the test later expects the checker
        // to report the same number.
        ++count;
    }

    std::string lines;
    unsigned count = 0;
};

// Adapts a reader that works on an opened object to the signature check expects. Read is a
// template argument, so each use is a plain function that fits the std::function parameter. The
// stream reader still has to end up behind the object, since check looks at its position.
template <class R, void (*Read)(ObjectReader&, R&)>
void readViaObject(TarvoU64JsonReader& r, R& rec)
{
    ObjectReader o;
    r.openObject(o);
    Read(o, rec);
}

} // namespace

TEST(TarvoRecordsPeer, EveryRecordRoundTripsAndMatchesItsTable)
{
    // The seed is fixed, so one build makes the same records in every run and a failure can be
    // repeated. Inserting a draw anywhere in the loop changes the records after it.
    Gen g(20261231);
    Collector c;
    for (int round = 0; round < 60; ++round) {
        InstanceInfo inst{g.u64(), g.str(), g.str(), g.valueMap()};
        // The record type is named because it cannot be deduced: a function pointer does not match
        // the std::function parameters during deduction. The other calls to check name theirs for
        // the same reason.
        c.check<InstanceInfo>("InstanceInfo", inst, instanceJson(inst), tarvo::impl::writeInstanceInfo,
                              tarvo_decode_instance_info);

        const ResourceInfo res = makeResource(g);
        c.check<ResourceInfo>("ResourceInfo", res, resourceJson(res), writeResourceInfo, tarvo_decode_resource_info);

        const AttributeInfo attr = g.attribute();
        // readAttributeInfo takes an ObjectReader, unlike the other read functions used here, so
        // it goes through the adapter.
        c.check<AttributeInfo>("AttributeInfo", attr, attributeJson(attr), writeAttributeInfo,
                               readViaObject<AttributeInfo, readAttributeInfo>);

        EventSourceInfo src;
        src.name = g.str();
        src.description = g.str();
        src.format = g.str();
        // Arguments of a function call may be evaluated in any order, so these draws can land
        // differently with another compiler. The JSON is made from the finished record, so the
        // check holds either way.
        for (unsigned i = g.rng() % 3; i > 0; --i)
            src.addField(g.str(), g.str(), g.u64(), g.str()).enums = g.enums();
        src.counter = g.coin();
        src.hasSideEffects = g.coin();
        src.evSrcId = g.u64();
        for (unsigned i = g.rng() % 3; i > 0; --i)
            src.options[g.str()] = g.attribute();
        // sourceJson runs after all fields and options are in place. An option name drawn twice
        // has already replaced the earlier entry, so the JSON and the words describe the same map.
        c.check<EventSourceInfo>("EventSourceInfo", src, sourceJson(src), writeEventSourceInfo, readEventSourceInfo);

        // hasFields is drawn apart from the map, so a filled map with the flag off and an empty
        // map with the flag on both occur.
        EventData ev{g.valueMap(), g.coin(), g.u64(), g.u64()};
        c.check<EventData>("EventData", ev,
                           Obj()
                               .f("fields", vmap(ev.fields))
                               .f("hasFields", b(ev.hasFields))
                               .f("time", n(ev.time))
                               .f("esInfoId", n(ev.esInfoId))
                               .str(),
                           writeEventData, readEventData);

        const EventStreamInfo stream = makeStream(g);
        c.check<EventStreamInfo>("EventStreamInfo", stream, streamJson(stream), writeEventStreamInfo,
                                 readEventStreamInfo);

        EventBufferInfo buffer;
        buffer.evBufId = g.u64();
        std::string streams = "[";
        for (unsigned i = g.rng() % 3; i > 0; --i) {
            buffer.eventStreamInfos.push_back(makeStream(g));
            // The text starts as "[", so a size above 1 means that a stream is already there and a
            // comma is due. The JSON is taken from the stored element, which is the one that gets
            // written.
            streams += (streams.size() > 1 ? "," : "") + streamJson(buffer.eventStreamInfos.back());
        }
        streams += "]";
        c.check<EventBufferInfo>("EventBufferInfo", buffer,
                                 Obj().f("evBufId", n(buffer.evBufId)).f("eventStreamInfos", streams).str(),
                                 writeEventBufferInfo, readEventBufferInfo);

        MemorySpaceInfo ms;
        ms.spaceId = g.u64();
        ms.name = g.str();
        ms.description = g.str();
        // The two addresses are drawn apart, so minAddr can lie above maxAddr. The round trip has
        // to carry such values unchanged; it applies no range rule.
        ms.minAddr = g.u64();
        ms.maxAddr = g.u64();
        ms.canonicalMsn = g.u64();
        ms.endianness = g.str();
        for (unsigned i = g.rng() % 3; i > 0; --i)
            ms.attrib[g.str()] = g.attribute();
        // The keys are drawn without regard to attrib, so defaults for names that attrib does not
        // have are covered as well.
        ms.attribDefaults = g.valueMap();
        ms.supportedByteWidths = g.u64();
        c.check<MemorySpaceInfo>("MemorySpaceInfo", ms,
                                 Obj()
                                     .f("spaceId", n(ms.spaceId))
                                     .f("name", q(ms.name))
                                     .f("description", q(ms.description))
                                     .f("minAddr", n(ms.minAddr))
                                     .f("maxAddr", n(ms.maxAddr))
                                     .f("canonicalMsn", n(ms.canonicalMsn))
                                     .f("endianness", q(ms.endianness))
                                     .f("attrib", attributeMapJson(ms.attrib))
                                     .f("attribDefaults", vmap(ms.attribDefaults))
                                     .f("supportedByteWidths", n(ms.supportedByteWidths))
                                     .str(),
                                 writeMemorySpaceInfo, readMemorySpaceInfo);

        TableInfo table;
        table.name = g.str();
        table.description = g.str();
        table.tableId = g.u64();
        std::string columns = "[";
        for (unsigned i = g.rng() % 3; i > 0; --i) {
            TableColumnInfo col{g.str(), g.str(), g.str(), g.str(), g.u64(), g.str(), g.str(), g.str()};
            // The table keeps a copy of col, and the JSON below is made from the same object by
            // field name, so the two cannot drift apart.
            table.columns.push_back(col);
            columns += (columns.size() > 1 ? "," : "") +
                Obj()
                    .f("name", q(col.name))
                    .f("description", q(col.description))
                    .f("format", q(col.format))
                    .f("type", q(col.type))
                    .f("bitWidth", n(col.bitWidth))
                    .f("formatShort", q(col.formatShort))
                    .f("formatLong", q(col.formatLong))
                    .f("rwMode", q(col.rwMode))
                    .str();
        }
        columns += "]";
        table.minIndex = g.u64();
        table.maxIndex = g.u64();
        table.indexFormatHint = g.str();
        table.formatShort = g.str();
        table.formatLong = g.str();
        // The columns text is complete by now, with its closing bracket, and goes in as a ready
        // JSON value; quoting it would turn the list into a string.
        c.check<TableInfo>("TableInfo", table,
                           Obj()
                               .f("name", q(table.name))
                               .f("description", q(table.description))
                               .f("tableId", n(table.tableId))
                               .f("columns", columns)
                               .f("minIndex", n(table.minIndex))
                               .f("maxIndex", n(table.maxIndex))
                               .f("indexFormatHint", q(table.indexFormatHint))
                               .f("formatShort", q(table.formatShort))
                               .f("formatLong", q(table.formatLong))
                               .str(),
                           writeTableInfo, readTableInfo);

        static const char* const kTypes[] = {"code", "data", "register", "opcode"};
        BreakpointInfo bp;
        bp.bptId = g.u64();
        bp.instId = g.u64();
        // The type decides which members are drawn. For "data" these are address, spaceId, size
        // and rwMode, with rscId unset; for "register" they are rwMode and rscId, with the address
        // members at 0; "code" has the address members only.
        bp.type = kTypes[g.rng() % 4];
        // Members that the type leaves out are read back at their defaults.
        const bool addressed = bp.type == "code" || bp.type == "data";
        bp.address = addressed ? g.u64() : 0;
        bp.spaceId = addressed ? g.u64() : 0;
        bp.size = addressed ? g.u64() : 0;
        bp.rwMode = (bp.type == "data" || bp.type == "register") ? g.str() : "";
        // The default here is kTarvoUnset and not 0, unlike the address members. A plain 0 would
        // name a resource id that a register breakpoint can really have.
        bp.rscId = bp.type == "register" ? g.u64() : kTarvoUnset;
        bp.dontStop = g.coin();
        bp.noCallback = g.coin();
        bp.conditions = g.valueMap();
        // For the other three types pattern, mask and instructionSet keep the defaults of the
        // record, yet the JSON below lists them all the same.
        if (bp.type == "opcode") {
            bp.pattern = g.u64();
            bp.mask = g.u64();
            bp.instructionSet = g.str();
        }
        c.check<BreakpointInfo>("BreakpointInfo", bp,
                                Obj()
                                    .f("bptId", n(bp.bptId))
                                    .f("instId", n(bp.instId))
                                    .f("type", q(bp.type))
                                    .f("address", n(bp.address))
                                    .f("spaceId", n(bp.spaceId))
                                    .f("size", n(bp.size))
                                    .f("rwMode", q(bp.rwMode))
                                    .f("rscId", n(bp.rscId))
                                    .f("dontStop", b(bp.dontStop))
                                    .f("noCallback", b(bp.noCallback))
                                    .f("conditions", vmap(bp.conditions))
                                    .f("pattern", n(bp.pattern))
                                    .f("mask", n(bp.mask))
                                    .f("instructionSet", q(bp.instructionSet))
                                    .str(),
                                writeBreakpointInfo, readBreakpointInfo);

        // bptTypes gets random strings and not the four breakpoint types above, since only the
        // transport of the list is tested.
        BreakpointConditionInfo cond{g.str(), g.str(), g.str(), g.strings()};
        c.check<BreakpointConditionInfo>("BreakpointConditionInfo", cond,
                                         Obj()
                                             .f("name", q(cond.name))
                                             .f("type", q(cond.type))
                                             .f("description", q(cond.description))
                                             .f("bptTypes", strArr(cond.bptTypes))
                                             .str(),
                                         writeBreakpointConditionInfo, readBreakpointConditionInfo);

        // An absent esId reads as 0, so only ids other than all ones round-trip.
        BreakpointAction action{g.str(), g.u64() & 0xFFFFFF};
        c.check<BreakpointAction>("BreakpointAction", action,
                                  Obj().f("action", q(action.action)).f("esId", n(action.esId)).str(),
                                  writeBreakpointAction, readBreakpointAction);

        // rscIds has 0 to 3 entries, so the empty list is among the cases, and its numbers can be
        // one or two words long.
        ResourceGroupInfo group{g.str(), g.str(), g.str(), g.words()};
        c.check<ResourceGroupInfo>("ResourceGroupInfo", group,
                                   Obj()
                                       .f("name", q(group.name))
                                       .f("cname", q(group.cname))
                                       .f("description", q(group.description))
                                       .f("rscIds", arr(group.rscIds))
                                       .str(),
                                   writeResourceGroupInfo, readResourceGroupInfo);

        // The four lists are drawn apart and can differ in length, for example three data words
        // beside an empty error list. No rule ties them together in this test.
        ResourceReadResult rr{g.words(), g.strings(), g.words(), g.words()};
        c.check<ResourceReadResult>("ResourceReadResult", rr,
                                    Obj()
                                        .f("data", arr(rr.data))
                                        .f("strings", strArr(rr.strings))
                                        .f("undefinedBits", arr(rr.undefinedBits))
                                        .f("error", arr(rr.error))
                                        .str(),
                                    writeResourceReadResult, readResourceReadResult);

        // Braces with a single list copy the words into error, the only field drawn for this
        // record.
        ResourceWriteResult wr{g.words()};
        c.check<ResourceWriteResult>("ResourceWriteResult", wr, Obj().f("error", arr(wr.error)).str(),
                                     writeResourceWriteResult, readResourceWriteResult);
    }

    const std::string path = std::string(PYX_TEST_BINARY_DIR) + "/tarvo_records_peer_input.txt";
    {
        // The block ends the stream's life, which flushes and closes the file before the checker
        // opens it. Without it the last lines could still be in the buffer and the checker would
        // see a cut-off input.
        std::ofstream out(path);
        out << c.lines;
    }
    // The path is quoted because the build directory may contain spaces, which the shell would
    // otherwise split. The lines go in by redirection, as they are far too long for a command
    // line.
    const auto result =
        pyxtest::runCommand(pyxtest::pythonPeer("tarvo_records_check.py") + " < " + pyxtest::shellQuote(path), true);
    // The checker's output is printed on failure, since the status alone does not tell which
    // record was refused.
    EXPECT_EQ(result.status, 0) << result.output;
    // The whole output has to match, count included, so a checker that stopped early or skipped
    // lines fails here even with status 0. Fifteen checks in each of 60 rounds make 900, so the
    // expected text is "OK 900" and a line break.
    EXPECT_EQ(result.output, "OK " + std::to_string(c.count) + "\n");
}
