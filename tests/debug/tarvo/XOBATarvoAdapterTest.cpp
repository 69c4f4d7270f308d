// The component adapter on a Tarvo instance: the register and parameter
// mappings, reads and writes through XOBA as a client sees them, the
// properties and interface pointers, trace sources as event streams, and a
// destroyed adapter whose delegates answer E_internal_error.
#include "TableXOBATarget.h"

#include "debug/tarvo/XOBATarvoAdapter.h"
#include "tarvo/services/ServicesModel.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace servicetest;
using adaptertest::TableXOBATarget;
using vq::XOBATarvoAdapter;

namespace {

ResourceEntry* findResource(TarvoInstance& instance, const std::string& name)
{
    for (ResourceEntry& e : instance.getBuilder().getResourceService().resources)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::string words(const std::vector<uint64_t>& w)
{
    std::string s;
    for (uint64_t x : w)
        s += std::to_string(x) + " ";
    return s;
}

struct AdapterFixture : ::testing::Test {
    void attach(const mdlapi::XOBATargetInfo_t* info = nullptr)
    {
        adapter = std::make_unique<XOBATarvoAdapter>(h.server.get(), &target, nullptr, info);
    }
    std::string rsc(const std::string& name)
    {
        ResourceEntry* e = findResource(*h.server, name);
        return e ? std::to_string(e->rscId) : "none";
    }
    std::string read(const std::string& name) { return h("resource_read", "{\"rscIds\":[" + rsc(name) + "]}").str(); }

    Harness h;
    TableXOBATarget target;
    std::unique_ptr<XOBATarvoAdapter> adapter;
};

const char* kSymbols[] = {"OFF", nullptr, "ON"};

} // namespace

TEST_F(AdapterFixture, RegistersMapToResourcesOfTheirGroups)
{
    target.addRegister(1, "R0", 10, 32);
    target.addRegister(1, "NAME", 11, 0, mdlapi::XOBA_REGTYPE_STRING);
    target.addRegister(1, "OFS", 12, 16, mdlapi::XOBA_REGTYPE_INT, mdlapi::XOBA_REG_READ_ONLY);
    target.addRegister(2, "F0", 13, 64, mdlapi::XOBA_REGTYPE_FLOAT, mdlapi::XOBA_REG_WRITE_ONLY_RESTRICTED);
    auto& sym = target.addRegister(2, "SW", 14, 2, mdlapi::XOBA_REGTYPE_SYMBOL, mdlapi::XOBA_REG_READ_ONLY_RESTRICTED);
    sym.symbols = {3, kSymbols};
    // Symbol pointers of a register that is not a symbol register are not the adapter's to read.
    auto& hex = target.addRegister(2, "HEX", 15, 8, mdlapi::XOBA_REGTYPE_HEX, mdlapi::XOBA_REG_WRITE_ONLY);
    hex.symbols = {5, reinterpret_cast<const char**>(uintptr_t{8})};
    target.groups.push_back({});
    target.groups.back().group.groupID = 3; // no registers: no resource group
    attach();
    struct Row {
        const char* name;
        const char* type;
        const char* rwMode;
        uint64_t bitWidth;
        uint64_t lsbOffset;
        uint32_t tag;
        size_t enums;
    };
    const Row rows[] = {
        {"R0", "", "", 32, 3, 10, 0},
        {"NAME", "string", "", 0, kTarvoUnset, 11, 0},
        {"OFS", "numericSigned", "r", 16, 3, 12, 0},
        {"F0", "numericFp", "w", 64, 3, 13, 0},
        {"SW", "", "r", 2, 3, 14, 2},
        {"HEX", "", "w", 8, 3, 15, 0},
    };
    for (const Row& r : rows) {
        ResourceEntry* e = findResource(*h.server, r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->type, r.type) << r.name;
        EXPECT_EQ(e->rwMode, r.rwMode) << r.name;
        EXPECT_EQ(e->bitWidth, r.bitWidth) << r.name;
        EXPECT_EQ(e->registerInfo.lsbOffset, r.lsbOffset) << r.name;
        EXPECT_EQ(e->enums.size(), r.enums) << r.name;
        uint32_t tag = 0;
        EXPECT_TRUE(adapter->resourceTag(e->rscId, tag));
        EXPECT_EQ(tag, r.tag) << r.name;
    }
    const ResourceEntry* sw = findResource(*h.server, "SW");
    EXPECT_EQ(sw->enums[0].value.toU64(), 0u);
    EXPECT_EQ(sw->enums[0].symbol, "OFF");
    EXPECT_EQ(sw->enums[1].value.toU64(), 2u);
    EXPECT_EQ(sw->enums[1].symbol, "ON");
    const auto& groups = h.server->getBuilder().getResourceService().groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Group1");
    EXPECT_EQ(groups[0].description, "group 1");
    EXPECT_EQ(groups[1].rscIds.size(), 3u);
    EXPECT_TRUE(h.server->adapterAttached);
}

TEST_F(AdapterFixture, RegisterValuesTravelInWordsAndChunks)
{
    target.addRegister(1, "BIT", 1, 1);
    target.addRegister(1, "R96", 2, 96);
    target.addRegister(1, "R256", 3, 256);
    target.addRegister(1, "R192", 4, 192);
    target.addRegister(1, "TXT", 5, 0, mdlapi::XOBA_REGTYPE_STRING);
    target.addRegister(1, "NONE", 6, 0);
    attach();
    target.values[1] = std::vector<uint8_t>(16, 0);
    target.values[1][0] = 1;
    EXPECT_EQ(read("BIT"), "ok {\"data\":[1]}");
    EXPECT_EQ(target.lastSideEffects, 1);

    // 96 bits: two words, written and read through the default delegate.
    EXPECT_EQ(h("resource_write", "{\"rscIds\":[" + rsc("R96") + "],\"data\":[1311768467463790320,4294967295]}").str(),
              "ok {}");
    EXPECT_EQ(read("R96"), "ok {\"data\":[1311768467463790320,4294967295]}");
    EXPECT_EQ(target.writeCalls.back().count, 1u);

    // 256 bits: one call of two chunks; 192 bits: two chunks, the second carrying one word.
    EXPECT_EQ(h("resource_write", "{\"rscIds\":[" + rsc("R256") + "],\"data\":[1,2,3,4]}").str(), "ok {}");
    EXPECT_EQ(target.writeCalls.back().count, 2u);
    EXPECT_EQ(read("R256"), "ok {\"data\":[1,2,3,4]}");
    EXPECT_EQ(target.readCalls.back().count, 2u);
    EXPECT_EQ(h("resource_write", "{\"rscIds\":[" + rsc("R192") + "],\"data\":[7,8,9]}").str(), "ok {}");
    EXPECT_EQ(target.writeCalls.back().count, 2u);
    EXPECT_EQ(target.values[4].size(), 32u);
    EXPECT_EQ(target.values[4][16], 9);
    EXPECT_EQ(target.values[4][24], 0);
    EXPECT_EQ(read("R192"), "ok {\"data\":[7,8,9]}");

    // Strings: 16 characters take a second, empty record; the empty text one zero byte.
    EXPECT_EQ(
        h("resource_write", "{\"rscIds\":[" + rsc("TXT") + "],\"data\":[],\"strings\":[\"0123456789abcdef\"]}").str(),
        "ok {}");
    EXPECT_EQ(target.writeCalls.back().count, 2u);
    const size_t before = target.readCalls.size();
    EXPECT_EQ(read("TXT"), "ok {\"data\":[],\"strings\":[\"0123456789abcdef\"]}");
    EXPECT_EQ(target.readCalls.size() - before, 2u);
    EXPECT_EQ(h("resource_write", "{\"rscIds\":[" + rsc("TXT") + "],\"data\":[],\"strings\":[\"\"]}").str(), "ok {}");
    EXPECT_EQ(target.writeCalls.back().count, 1u);
    EXPECT_EQ(read("TXT"), "ok {\"data\":[],\"strings\":[\"\"]}");

    // One read of several resources: each keeps its own slots, in the order asked.
    EXPECT_EQ(h("resource_read",
                "{\"rscIds\":[" + rsc("BIT") + "," + rsc("R96") + "," + rsc("TXT") + "," + rsc("NONE") + "," +
                    rsc("R256") + "," + rsc("BIT") + "]}")
                  .str(),
              "ok {\"data\":[1,1311768467463790320,4294967295,1,2,3,4,1],\"strings\":[\"\"]}");

    target.readCalls.clear();
    ResourceReadResult empty;
    EXPECT_EQ(adapter->readEmptyRegister(*findResource(*h.server, "NONE"), empty), E_ok);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(target.readCalls.at(0).count, 0u);

    target.failReads = true;
    target.failWrites = true;
    ResourceReadResult r;
    EXPECT_EQ(adapter->readRegister(*findResource(*h.server, "R96"), r), E_error_reading_resource);
    EXPECT_EQ(adapter->readStringRegister(*findResource(*h.server, "TXT"), r), E_error_reading_resource);
    const uint64_t w[4] = {1, 2, 3, 4};
    EXPECT_EQ(adapter->writeWideRegister(*findResource(*h.server, "R256"), {w, nullptr}), E_error_writing_resource);
}

TEST_F(AdapterFixture, ParametersMapToTheParametersGroup)
{
    target.addParameter(1, "null", mdlapi::XOBA_PARAM_INT, 0, 1, 0, true);
    target.addParameter(2, "count", mdlapi::XOBA_PARAM_INT, 0, 10, 4, true);
    target.addParameter(3, "offset", mdlapi::XOBA_PARAM_INT, -5, 5, -1, false);
    target.addParameter(4, "low", mdlapi::XOBA_PARAM_INT, -10, -5, -7, true);
    target.addParameter(5, "on", mdlapi::XOBA_PARAM_BOOL, 0, 1, 5, true);
    target.addParameter(6, "label", mdlapi::XOBA_PARAM_STRING, 0, 0, 0, false);
    attach();
    EXPECT_EQ(findResource(*h.server, "null"), nullptr);
    struct Row {
        const char* name;
        const char* type;
        uint64_t bitWidth;
        const char* rwMode;
        bool initOnly;
        const char* defaults;
    };
    const Row rows[] = {
        {"count", "", 64, "", false, "4 "},
        {"offset", "numericSigned", 64, "r", true, "18446744073709551615 "},
        {"low", "numericSigned", 64, "", false, "18446744073709551609 "},
        {"on", "", 1, "", false, "1 "},
        {"label", "string", 0, "r", true, ""},
    };
    for (const Row& r : rows) {
        ResourceEntry* e = findResource(*h.server, r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_TRUE(e->isParameter);
        EXPECT_EQ(e->type, r.type) << r.name;
        EXPECT_EQ(e->bitWidth, r.bitWidth) << r.name;
        EXPECT_EQ(e->rwMode, r.rwMode) << r.name;
        EXPECT_EQ(e->parameterInfo.initOnly, r.initOnly) << r.name;
        EXPECT_EQ(words(e->parameterInfo.defaultData), r.defaults) << r.name;
    }
    EXPECT_EQ(words(findResource(*h.server, "low")->parameterInfo.max), "18446744073709551611 ");
    EXPECT_EQ(findResource(*h.server, "label")->parameterInfo.defaultString, "dflt");
    const auto& groups = h.server->getBuilder().getResourceService().groups;
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Parameters");
    EXPECT_EQ(groups[0].description, "Group containing parameters of this component.");

    target.intValues[2] = 9;
    EXPECT_EQ(read("count"), "ok {\"data\":[9]}");
    EXPECT_EQ(target.lastParamType, mdlapi::XOBA_PARAM_INT);
    EXPECT_EQ(h("resource_write", "{\"rscIds\":[" + rsc("on") + "],\"data\":[1]}").str(), "ok {}");
    EXPECT_EQ(target.lastParamType, mdlapi::XOBA_PARAM_BOOL);
    EXPECT_EQ(target.intValues[5], 1);
    // The record holds 1,023 characters: a longer text is refused, not cut.
    const std::string fits(1023, 'x');
    const std::string longText(1024, 'x');
    ResourceEntry& label = *findResource(*h.server, "label");
    EXPECT_EQ(adapter->writeStringParameter(label, {nullptr, &fits}), E_ok);
    EXPECT_EQ(target.stringValues[6], fits);
    EXPECT_EQ(adapter->writeStringParameter(label, {nullptr, &longText}), E_error_writing_resource);
    EXPECT_EQ(target.stringValues[6], fits);
    target.stringValues[6] = "core0";
    EXPECT_EQ(read("label"), "ok {\"data\":[],\"strings\":[\"core0\"]}");
}

TEST_F(AdapterFixture, OnlyNullParameterStillMakesTheGroupAndNoParametersMakeNone)
{
    target.addParameter(1, "null", mdlapi::XOBA_PARAM_INT, 0, 1, 0, true);
    attach();
    EXPECT_EQ(h.server->getBuilder().getResourceService().groups.size(), 1u);
    Harness other;
    TableXOBATarget bare;
    XOBATarvoAdapter a(other.server.get(), &bare, nullptr, nullptr);
    EXPECT_TRUE(other.server->getBuilder().getResourceService().groups.empty());
}

TEST_F(AdapterFixture, PropertiesAndInterfacePointers)
{
    mdlapi::XOBATargetInfo_t info{};
    adaptertest::copyName(info.targetName, "ToyCore");
    adaptertest::copyName(info.version, "2.1");
    adaptertest::copyName(info.componentType, "Core");
    adaptertest::copyName(info.description, "a toy core");
    info.executesSoftware = true;
    vq::ComponentTrace trace("ToyCore", "2.1");
    target.trace = &trace;
    auto* scheduler = reinterpret_cast<vq::v1_scheduler::SchedulerInterfaceForComponents*>(uintptr_t{0x1000});
    adapter = std::make_unique<XOBATarvoAdapter>(h.server.get(), &target, scheduler, &info);
    const std::string props = h("instance_getProperties").str();
    for (const char* member : {R"("componentName":"ToyCore")", R"("version":"2.1")", R"("componentType":"Core")",
                               R"("description":"a toy core")", R"("executesSoftware":1)"})
        EXPECT_NE(props.find(member), std::string::npos) << member << " in " << props;
    const auto& t = h.server->cppInterfaces.at("ComponentTraceInterface");
    EXPECT_EQ(t.pointer, reinterpret_cast<uint64_t>(static_cast<YRB::v1::ComponentTraceInterface*>(&trace)));
    EXPECT_EQ(t.typeidName, typeid(YRB::v1::ComponentTraceInterface).name());
    EXPECT_EQ(t.typeidHashCode, typeid(YRB::v1::ComponentTraceInterface).hash_code());
    EXPECT_EQ(t.sizeof_, 8u);
    EXPECT_EQ(h.server->cppInterfaces.at("SchedulerInterfaceForComponents").pointer, 0x1000u);
    // In process the pointer is handed out; a second adapter cannot register the functions again.
    const std::string got = h("instance_getCppInterfaceSchedulerInterfaceForComponents").str();
    EXPECT_NE(got.find("\"pointer\":4096"), std::string::npos) << got;
    EXPECT_THROW(XOBATarvoAdapter(h.server.get(), &target, scheduler, &info), TarvoInternalError);
    // The failed adapter's register defaults stayed on the builder: they refuse, they do not crash.
    h.server->getBuilder().beginResourceGroup("Late", "", kTarvoUnset, "");
    h.server->getBuilder().addRegister("LATE", 8, "", kTarvoUnset, kTarvoUnset);
    EXPECT_EQ(read("LATE"), "ok {\"data\":[0],\"error\":[" + rsc("LATE") + ",61184]}");
}

TEST_F(AdapterFixture, DestroyedAdapterLeavesDelegatesThatRefuse)
{
    target.addRegister(1, "R0", 10, 32);
    vq::ComponentTrace trace("T", "1");
    auto* source = new vq::EventSourceBase("INST", "");
    trace.addOwnedEventSource(source);
    target.trace = &trace;
    attach();
    EXPECT_EQ(read("R0"), "ok {\"data\":[0]}");
    adapter.reset();
    EXPECT_EQ(read("R0"), "ok {\"data\":[0],\"error\":[" + rsc("R0") + ",61184]}");
    // The mirror is revoked too: the trace source changes alone.
    source->setDescription("changed");
    EXPECT_EQ(h.server->getBuilder().getEventService().enhanceEventSource("INST").description, "");
    const uint64_t id = eventSourceId(*h.client, h.server->getInstId(), "INST");
    EventRecorder recorder;
    recorder.install(*h.client, "ec_INST");
    EXPECT_EQ(h("eventStream_create",
                "{\"evSrcId\":" + std::to_string(id) + ",\"ecInstId\":" + std::to_string(h.client->getInstId()) + "}")
                  .code,
              E_internal_error);
}

namespace {

struct StreamFixture : AdapterFixture {
    StreamFixture() : trace("ToyCore", "1")
    {
        source = new InstSource("INST", "instructions");
        source->addField("PC", "", YRB::v1::TYPE_UINT, 8, 0);
        source->addField("OP", "", YRB::v1::TYPE_INT, 2, 0);
        source->addField("TAKEN", "", YRB::v1::TYPE_BOOL, 1, 0);
        source->addField("BYTES", "", YRB::v1::TYPE_UINT, 0, 16);
        source->addField("TEXT", "", YRB::v1::TYPE_STRING, 0, 16);
        trace.addOwnedEventSource(source);
        target.trace = &trace;
        attach();
        recorder.install(*h.client, "ec_INST");
    }
    // Streams hold the trace's event classes: the instance goes first, as
    // the engine ends debug support before its components go.
    ~StreamFixture() override
    {
        h.server.reset();
        adapter.reset();
    }
    CallOutcome create(const std::string& extra)
    {
        const uint64_t id = eventSourceId(*h.client, h.server->getInstId(), "INST");
        return h("eventStream_create",
                 "{\"evSrcId\":" + std::to_string(id) + ",\"ecInstId\":" + std::to_string(h.client->getInstId()) +
                     extra + "}");
    }
    void fire(uint64_t pc = 0x100)
    {
        static const uint8_t bytes[3] = {1, 2, 3};
        source->fire(pc, -2, true, vq::TraceBytes{bytes, 3}, "add");
    }

    vq::ComponentTrace trace;
    using InstSource = vq::EventSource<uint64_t, int16_t, bool, vq::TraceBytes, const char*>;
    InstSource* source;
    EventRecorder recorder;
};

} // namespace

TEST_F(StreamFixture, RecordsBecomeEventsWithTheirFields)
{
    ASSERT_EQ(create("").code, E_ok);
    fire();
    ASSERT_EQ(recorder.fields.size(), 1u);
    EXPECT_EQ(recorder.fields[0],
              R"({"PC":256,"OP":-2,"TAKEN":true,"BYTES":{"__u8a":[14627691589699371011,197121]},"TEXT":"add"})");
}

TEST_F(StreamFixture, SelectedFieldsOnlyAndUnknownFieldsRefused)
{
    ASSERT_EQ(create(R"(,"fields":["TEXT","PC"])").code, E_ok);
    ASSERT_EQ(create(R"(,"fields":[])").code, E_ok);
    fire(0x104);
    ASSERT_EQ(recorder.fields.size(), 2u);
    // Fields come in class order, whatever order they were asked in.
    EXPECT_EQ(recorder.fields[0], R"({"PC":260,"TEXT":"add"})");
    EXPECT_EQ(recorder.fields[1], R"({})");
    EXPECT_EQ(create(R"(,"fields":["PC","NOPE"])").code, E_unknown_event_field);
}

TEST_F(StreamFixture, OptionsChooseWordArraysWithSizes)
{
    struct Case {
        const char* options;
        TarvoErrorCode code;
        bool byteArray;
    };
    const Case cases[] = {
        {R"({"useByteArray":"no"})", E_ok, false},    {R"({"useByteArray":0.0})", E_ok, false},
        {R"({"useByteArray":"maybe"})", E_ok, false}, {R"({"useByteArray":"yes"})", E_ok, true},
        {R"({"useByteArray":1})", E_ok, true},        {R"({"useByteArray":false})", E_ok, false},
    };
    for (const Case& c : cases) {
        recorder.fields.clear();
        const CallOutcome o = create(std::string(R"(,"fields":["BYTES"],"options":)") + c.options);
        ASSERT_EQ(o.code, c.code) << c.options << " " << o.str();
        fire();
        ASSERT_FALSE(recorder.fields.empty()) << c.options;
        const std::string& last = recorder.fields.back();
        EXPECT_EQ(last.find("BYTES__size") == std::string::npos, c.byteArray) << c.options << " " << last;
        ASSERT_EQ(h("eventStream_destroyAll", "{}").code, E_ok);
    }
    recorder.fields.clear();
    ASSERT_EQ(create(R"(,"fields":["BYTES"],"options":{"useByteArray":false})").code, E_ok);
    fire();
    EXPECT_EQ(recorder.fields.at(0), R"({"BYTES__size":3,"BYTES":[197121]})");
    const CallOutcome bad = create(R"(,"options":{"colour":1})");
    EXPECT_EQ(bad.code, E_unsupported_option_name);
    EXPECT_NE(bad.message.find("Unknown option 'colour'"), std::string::npos) << bad.message;
}
