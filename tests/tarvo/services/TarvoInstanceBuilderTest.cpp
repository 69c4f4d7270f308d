// The instance builder: services made once on demand, registers, fields and
// parameters, register events with their value sizes, register breakpoints.
#include "ServicesModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace servicetest;

namespace {

struct BuilderFixture : ::testing::Test {
    BuilderFixture() : b(h.server->getBuilder()) {}

    Harness h;
    TarvoInstanceBuilder& b;
};

TarvoErrorCode readNothing(void*, const ResourceInfo&, ResourceReadResult&) { return E_ok; }

std::string internalError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TarvoInternalError& e) {
        return e.getMessage();
    }
    return "no error";
}

} // namespace

TEST_F(BuilderFixture, ServicesAreMadeOnceOnDemand)
{
    EXPECT_EQ(&h.server->getBuilder(), &b);
    ASSERT_NE(b.event, nullptr);
    EXPECT_EQ(h.server->eventService, b.event.get());
    EXPECT_EQ(b.resource, nullptr);
    EXPECT_EQ(b.breakpoint, nullptr);
    TarvoInstanceBreakpoint& bp = b.getBreakpointService();
    EXPECT_EQ(&b.getBreakpointService(), &bp);
    // Breakpoints pass through the builder to its defaults.
    EXPECT_EQ(h("breakpoint_set", R"({"type":"code","address":1,"spaceId":0})").str(),
              "E_not_implemented Fail to set the breakpoint");
    EXPECT_EQ(h("resource_getList").str(),
              "E_function_not_supported_by_instance TarvoFunctionDecoder::"
              "tarvoHandleRequest(): Function 'resource_getList' not supported by "
              "instance instId=" +
                  std::to_string(h.server->getInstId()));
    EXPECT_EQ(internalError([&] { b.addParameter("p", 8, ""); }),
              "Please call TarvoInstanceResource::beginResourceGroup() before calling addResource(). All resources "
              "must be in (at least one) resource group.");
    EXPECT_TRUE(b.getResourceService().resources.empty());
    EXPECT_EQ(h("resource_getList").str(), "ok []");
    b.setRegisterCanonicalRnScheme("HALDOR");
    b.setMemoryCanonicalMsnScheme("flat");
    const std::string props = h("instance_getProperties").str();
    EXPECT_NE(props.find(R"("memory.canonicalMsnScheme":"flat")"), std::string::npos) << props;
    EXPECT_NE(props.find(R"("register.canonicalRnScheme":"HALDOR")"), std::string::npos) << props;
}

TEST_F(BuilderFixture, RegistersFieldsAndParameters)
{
    int model = 0;
    b.defaultResourceRead = {&model, &readNothing};
    b.beginResourceGroup("Core", "", kTarvoUnset, "");
    RegisterBuilder r0 = b.addRegister("R0", 32, "plain", kTarvoUnset, kTarvoUnset);
    EXPECT_FALSE(r0.entry->registerInfo.hasAddressOffset);
    EXPECT_FALSE(r0.entry->registerInfo.hasCanonicalRn);
    EXPECT_EQ(r0.entry->registerInfo.breakpointSupport, "");
    EXPECT_EQ(r0.entry->readDelegate.context, &model);
    RegisterBuilder r1 = b.addRegister("R1", 16, "", 8, 0);
    EXPECT_TRUE(r1.entry->registerInfo.hasCanonicalRn);
    EXPECT_EQ(r1.entry->registerInfo.canonicalRn, 0u);
    EXPECT_EQ(r1.entry->registerInfo.addressOffset, 8u);
    RegisterBuilder psr = b.addRegister("PSR", 32, "status", kTarvoUnset, 16);
    psr.entry->rwMode = "r";
    b.defaultResourceRead = {};
    std::vector<uint64_t> fieldIds;
    for (int i = 0; i < 40; ++i) // many adds move the register's entry
        fieldIds.push_back(psr.addField("F" + std::to_string(i), static_cast<uint64_t>(i % 32), 1, "").entry->rscId);
    FieldBuilder mode = psr.addLogicalField("MODE", 5, "logical");
    EXPECT_EQ(psr.entry, b.getResourceService().getResource(2));
    EXPECT_EQ(mode.parent, &psr);
    const ResourceEntry* f7 = b.getResourceService().getResource(fieldIds[7]);
    EXPECT_EQ(f7->parentRscId, 2u);
    EXPECT_EQ(f7->rwMode, "r");
    EXPECT_EQ(f7->readDelegate.context, &model);
    EXPECT_EQ(f7->registerInfo.lsbOffset, 7u);
    EXPECT_EQ(mode.entry->registerInfo.lsbOffset, kTarvoUnset);
    b.addStringRegister("NAME", "a string");
    b.addNoValueRegister("ACTION", "does something", "button");
    ResourceEntry& p = b.addParameter("freq", 64, "frequency");
    p.parameterInfo.defaultData = {100};
    b.addStringParameter("label", "");
    b.setTag(0, "pc");
    EXPECT_EQ(h("resource_getList", R"({"rscId":3})").str(),
              R"(ok [{"rscId":3,"name":"F0","cname":"F0","bitWidth":1,"rwMode":"r","parentRscId":2,)"
              R"("registerInfo":{"lsbOffset":0,"breakpointSupport":""}}])");
    const uint64_t n = b.getResourceService().resources.size();
    EXPECT_EQ(h("resource_getList", "{\"rscId\":" + std::to_string(n - 4) + "}").str(),
              "ok [{\"rscId\":" + std::to_string(n - 4) +
                  R"(,"name":"NAME","cname":"NAME","description":"a string","bitWidth":0,"type":"string",)"
                  R"("registerInfo":{"breakpointSupport":""}}])");
    EXPECT_EQ(h("resource_getList", "{\"rscId\":" + std::to_string(n - 3) + "}").str(),
              "ok [{\"rscId\":" + std::to_string(n - 3) +
                  R"(,"name":"ACTION","cname":"ACTION","description":"does something","format":"button",)"
                  R"("bitWidth":0,"type":"noValue","registerInfo":{"breakpointSupport":""}}])");
    EXPECT_EQ(h("resource_getList", "{\"rscId\":" + std::to_string(n - 2) + "}").str(),
              "ok [{\"rscId\":" + std::to_string(n - 2) +
                  R"(,"name":"freq","cname":"freq","description":"frequency","bitWidth":64,)"
                  R"("parameterInfo":{"defaultData":[100]}}])");
    EXPECT_EQ(h("resource_getList", R"({"rscId":0})").str(),
              R"(ok [{"rscId":0,"name":"R0","cname":"R0","description":"plain","bitWidth":32,"tags":{"pc":true},)"
              R"("registerInfo":{"breakpointSupport":""}}])");
}

TEST_F(BuilderFixture, RegisterEventsJoinAndReportBreakpointSupport)
{
    b.beginResourceGroup("Core", "", kTarvoUnset, "");
    RegisterEventRecord& read = b.addRegisterReadEvent("REG_READ", "reads");
    EXPECT_EQ(&b.addRegisterReadEvent("REG_READ", ""), &read);
    EXPECT_EQ(read.description, "reads");
    b.addRegisterUpdateEvent("REG_UPDATE", "updates");
    RegisterBuilder both = b.addRegister("A", 32, "", kTarvoUnset, kTarvoUnset);
    EXPECT_EQ(both.entry->registerInfo.breakpointSupport, "rw");
    EXPECT_EQ(both.addField("F", 0, 1, "").entry->registerInfo.breakpointSupport, "");
    b.endRegisterReadEvent();
    EXPECT_EQ(b.addRegister("B", 32, "", kTarvoUnset, kTarvoUnset).entry->registerInfo.breakpointSupport, "w");
    b.endRegisterUpdateEvent();
    EXPECT_EQ(b.addRegister("C", 32, "", kTarvoUnset, kTarvoUnset).entry->registerInfo.breakpointSupport, "");
    EXPECT_EQ(read.rscIds, (std::vector<uint64_t>{0}));
    EXPECT_EQ(b.registerUpdateEvents.front()->rscIds, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(internalError([&] { b.finalizeRegisterEvent(nullptr, true); }), "No register event to finalize.");
    // An event without registers is not published.
    b.addRegisterReadEvent("EMPTY", "");
    b.finalizeRegisterReadEvents();
    b.finalizeRegisterUpdateEvents();
    EXPECT_TRUE(b.registerReadEvents.empty());
    EXPECT_EQ(b.currentReadEvent, nullptr);
    EXPECT_EQ(h("event_getEventSource", R"({"name":"EMPTY"})").code, E_unknown_event_source);
    const std::string update = h("event_getEventSource", R"({"name":"REG_UPDATE"})").str();
    EXPECT_NE(update.find(R"({"name":"REGISTER","type":"uint","size":8,"description":"The Tarvo rscId of the )"
                          R"(register accessed.","enums":[{"value":0,"symbol":"A"},{"value":2,"symbol":"B"}]})"),
              std::string::npos)
        << update;
}

TEST_F(BuilderFixture, ValueFieldsFitOddWidths)
{
    struct Case {
        std::vector<std::pair<std::string, uint64_t>> registers; // type, bitWidth
        std::string type;
        uint64_t size;
    };
    const Case cases[] = {
        {{{"", 1}}, "uint", 1},
        {{{"", 7}}, "uint", 1},
        {{{"", 8}}, "uint", 1},
        {{{"", 9}}, "uint", 2},
        {{{"numeric", 15}}, "uint", 2},
        {{{"", 17}}, "uint", 4},
        {{{"", 23}}, "uint", 4},
        {{{"", 24}}, "uint", 4},
        {{{"", 32}}, "uint", 4},
        {{{"", 33}}, "uint", 8},
        {{{"", 39}}, "uint", 8},
        {{{"", 64}}, "uint", 8},
        {{{"", 65}}, "uint[]", 0},
        {{{"", 71}}, "uint[]", 0},
        {{{"", 128}}, "uint[]", 0},
        {{{"", 16}, {"", 64}}, "uint", 8},
        {{{"", 128}, {"", 32}}, "uint[]", 0},
        {{{"numericFp", 32}}, "float", 4},
        {{{"numericFp", 5}}, "float", 1},
        {{{"numericSigned", 12}}, "int", 2},
        {{{"string", 0}}, "string", 0},
        {{{"noValue", 0}}, "uint", 0},
        {{{"numericFp", 32}, {"", 100}}, "uint[]", 0},
    };
    b.beginResourceGroup("Core", "", kTarvoUnset, "");
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "EV" + std::to_string(n++);
        RegisterEventRecord& read = b.addRegisterReadEvent(name + "_R", "");
        RegisterEventRecord& update = b.addRegisterUpdateEvent(name + "_W", "");
        for (const auto& [type, width] : c.registers) {
            ResourceEntry& e = b.getResourceService().addResource(type, name, "");
            e.bitWidth = width;
            b.joinRegisterEvents(e.rscId);
        }
        b.finalizeRegisterEvent(&read, true);
        b.finalizeRegisterEvent(&update, false);
        const EventSourceEntry* r =
            b.getEventService().getEventSourceEntry(eventSourceId(*h.client, h.server->getInstId(), name + "_R"));
        const EventSourceEntry* w =
            b.getEventService().getEventSourceEntry(eventSourceId(*h.client, h.server->getInstId(), name + "_W"));
        ASSERT_TRUE(r && w) << name;
        EXPECT_EQ(r->fields[2].name, "VALUE");
        EXPECT_EQ(r->fields[2].type, c.type) << name;
        EXPECT_EQ(r->fields[2].size, c.size) << name;
        for (int i : {2, 3}) {
            EXPECT_EQ(w->fields[i].type, c.type) << name;
            EXPECT_EQ(w->fields[i].size, c.size) << name;
        }
        EXPECT_EQ(w->fields[3].name, "NEW_VALUE");
    }
    // Pending records are left pending by these direct calls; drop them.
    b.registerReadEvents.clear();
    b.registerUpdateEvents.clear();
    b.currentReadEvent = nullptr;
    b.currentUpdateEvent = nullptr;
    RegisterEventRecord& bad = b.addRegisterReadEvent("MIXED", "");
    b.addRegister("U8", 8, "", kTarvoUnset, kTarvoUnset);
    b.getResourceService().addResource("numericSigned", "S32", "").bitWidth = 32;
    b.joinRegisterEvents(b.getResourceService().resources.size() - 1);
    EXPECT_EQ(internalError([&] { b.finalizeRegisterReadEvents(); }), "Register event has mismatched resource types");
    EXPECT_EQ(b.registerReadEvents.size(), 1u);
    EXPECT_EQ(bad.fields[0].enums.size(), 2u); // partly filled, still pending
    b.registerReadEvents.clear();
    b.currentReadEvent = nullptr;
    RegisterEventRecord& odd = b.addRegisterReadEvent("ODD", "");
    b.getResourceService().addResource("float", "X", "").bitWidth = 32;
    b.joinRegisterEvents(b.getResourceService().resources.size() - 1);
    EXPECT_EQ(internalError([&] { b.finalizeRegisterEvent(&odd, true); }), "Invalid resource type");
    odd.rscIds = {9999};
    EXPECT_EQ(internalError([&] { b.finalizeRegisterEvent(&odd, true); }),
              "Register event is associated with invalid resource");
    b.registerReadEvents.clear();
    b.currentReadEvent = nullptr;
}

TEST_F(BuilderFixture, RegisterBreakpointsGoToTheEmittersOfTheirRegisters)
{
    BreakpointModel model;
    model.install(b);
    RegisterEventEmitter reads;
    RegisterEventEmitter updates;
    b.beginResourceGroup("Core", "", kTarvoUnset, "");
    b.addRegisterReadEvent("REG_READ", reads);
    b.addRegisterUpdateEvent("REG_UPDATE", updates);
    b.addRegister("RW", 32, "", kTarvoUnset, kTarvoUnset); // 0
    b.endRegisterReadEvent();
    b.addRegister("WO", 32, "", kTarvoUnset, kTarvoUnset); // 1
    b.endRegisterUpdateEvent();
    b.addRegister("NONE", 32, "", kTarvoUnset, kTarvoUnset); // 2
    b.finalizeRegisterReadEvents();
    b.finalizeRegisterUpdateEvents();
    EXPECT_EQ(reads.instance, h.server.get());
    EXPECT_EQ(reads.breakpointService, &b.getBreakpointService());
    EXPECT_EQ(reads.evSrcId, eventSourceId(*h.client, h.server->getInstId(), "REG_READ"));
    EXPECT_EQ(updates.evSrcId, eventSourceId(*h.client, h.server->getInstId(), "REG_UPDATE"));
    struct Case {
        const char* params;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"type":"register","rscId":0})", "ok 0"},
        {R"({"type":"register","rscId":1})", "ok 1"},
        {R"({"type":"register","rscId":1,"rwMode":"r"})", "E_error_setting_breakpoint Fail to set the breakpoint"},
        {R"({"type":"register","rscId":0,"rwMode":"r"})", "ok 2"},
        {R"({"type":"register","rscId":2})", "ok 3"}, // to the model
        {R"({"type":"register","rscId":0,"rwMode":"x"})",
         R"(E_invalid_rwMode The rwMode must be one of: r, w, rw or "")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h("breakpoint_set", c.params).str(), c.expected) << c.params;
    EXPECT_EQ(model.calls, (std::vector<std::string>{"set 3 register"}));
    TarvoInstanceBreakpoint& service = b.getBreakpointService();
    EXPECT_EQ(service.lookupBreakpoint(0)->rwMode, "rw");
    EXPECT_EQ(service.lookupBreakpoint(1)->rwMode, "w");
    ASSERT_EQ(reads.breakpoints.size(), 2u);
    ASSERT_EQ(updates.breakpoints.size(), 2u);
    EXPECT_EQ(updates.breakpoints[1].bptId, 1u);
    // Deleting "r" on a register with only an update emitter succeeds and changes nothing.
    BreakpointInfo probe;
    probe.type = "register";
    probe.rscId = 1;
    probe.rwMode = "r";
    probe.bptId = 1;
    EXPECT_EQ(b.deleteRegisterBreakpoint(probe), E_ok);
    EXPECT_EQ(updates.breakpoints.size(), 2u);
    probe.rwMode = "x";
    EXPECT_EQ(b.deleteRegisterBreakpoint(probe), E_invalid_rwMode);
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":0})").str(), "ok null");
    EXPECT_EQ(reads.breakpoints.size(), 1u);
    EXPECT_EQ(updates.breakpoints.size(), 1u);
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":3})").str(), "ok null");
    EXPECT_EQ(model.calls.back(), "delete 3");
    h.client.reset(); // its breakpoints go while the emitters and the model live
}

TEST(TarvoInstanceBuilder, DestroyingTheInstanceReleasesTheServicesInReverseOrder)
{
    Harness h;
    TarvoInstanceBuilder& b = h.server->getBuilder();
    b.getBreakpointService();
    b.beginResourceGroup("G", "", kTarvoUnset, "");
    RegisterEventEmitter emitter;
    b.addRegisterReadEvent("REG_READ", emitter);
    b.addRegister("R", 8, "", kTarvoUnset, kTarvoUnset);
    // A hit stream enabled on the breakpoint service's emitter must be let go
    // before the event service that owns it goes.
    const uint64_t hit = eventSourceId(*h.client, h.server->getInstId(), "TARVO_BREAKPOINT_HIT");
    EventRecorder recorder;
    recorder.install(*h.client, "ec_TARVO_BREAKPOINT_HIT");
    ASSERT_EQ(h("eventStream_create",
                "{\"evSrcId\":" + std::to_string(hit) + ",\"ecInstId\":" + std::to_string(h.client->getInstId()) + "}")
                  .code,
              E_ok);
    EXPECT_EQ(b.breakpoint->hitEmitter->enabledStreams.size(), 1u);
    h.server.reset();
    EXPECT_EQ(h.gi.getInstanceName(2), "");
}

TEST(TarvoInstanceBuilder, ClientsSeeValueFieldsThatHoldOddWidths)
{
    RegisterEventEmitter narrow;
    RegisterEventEmitter wide;
    EventRecorder recorder;
    Harness h;
    TarvoInstanceBuilder& b = h.server->getBuilder();
    b.beginResourceGroup("G", "", kTarvoUnset, "");
    b.addRegisterUpdateEvent("NARROW_UPDATE", narrow);
    b.addRegister("CTRL", 12, "twelve bits", kTarvoUnset, kTarvoUnset);
    b.addRegister("MODE", 3, "three bits", kTarvoUnset, kTarvoUnset);
    b.addRegisterReadEvent("WIDE_READ", wide);
    b.endRegisterUpdateEvent();
    b.addRegister("VEC", 65, "65 bits", kTarvoUnset, kTarvoUnset);
    b.finalizeRegisterReadEvents();
    b.finalizeRegisterUpdateEvents();
    const std::string n = h("event_getEventSource", R"({"name":"NARROW_UPDATE"})").str();
    EXPECT_NE(n.find(R"({"name":"OLD_VALUE","type":"uint","size":2,)"), std::string::npos) << n;
    EXPECT_NE(n.find(R"({"name":"NEW_VALUE","type":"uint","size":2,)"), std::string::npos) << n;
    const std::string w = h("event_getEventSource", R"({"name":"WIDE_READ"})").str();
    EXPECT_NE(w.find(R"({"name":"VALUE","type":"uint[]","size":0,)"), std::string::npos) << w;
    // Values that need the full size arrive whole.
    recorder.install(*h.client, "ec_reg");
    for (const char* source : {"NARROW_UPDATE", "WIDE_READ"}) {
        const uint64_t id = eventSourceId(*h.client, h.server->getInstId(), source);
        ASSERT_EQ(h("eventStream_create",
                    "{\"evSrcId\":" + std::to_string(id) + ",\"ecInstId\":" + std::to_string(h.client->getInstId()) +
                        ",\"ecFunc\":\"ec_reg\"}")
                      .code,
                  E_ok);
    }
    constexpr U64JsonMemberName kRegister = U64JsonMemberName::make("REGISTER");
    constexpr U64JsonMemberName kDebug = U64JsonMemberName::make("DEBUG");
    narrow.beginEvent(1, kTarvoUnset);
    narrow.addField(kRegister, uint64_t{0});
    narrow.addField(kDebug, false);
    narrow.addField(U64JsonMemberName::make("OLD_VALUE"), uint64_t{0xFFF});
    narrow.addField(U64JsonMemberName::make("NEW_VALUE"), uint64_t{0x800});
    narrow.emitEvent();
    wide.beginEvent(2, kTarvoUnset);
    wide.addField(kRegister, uint64_t{2});
    wide.addField(kDebug, true);
    wide.addField(U64JsonMemberName::make("VALUE"), TarvoValue::makeU64Array({~uint64_t{0}, 1}));
    wide.emitEvent();
    EXPECT_EQ(recorder.fields,
              (std::vector<std::string>{R"({"REGISTER":0,"DEBUG":false,"OLD_VALUE":4095,"NEW_VALUE":2048})",
                                        R"({"REGISTER":2,"DEBUG":true,"VALUE":[18446744073709551615,1]})"}));
    h.client.reset();
}
