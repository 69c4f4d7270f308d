// The adapter manager: instance names from target and trace paths, target
// lists read in pages, trace-only components, adapters on instances of this
// process only, and what stays behind after the manager is gone.
#include "TableXOBATarget.h"

#include "component/registry/ComponentRegistry.h"
#include "debug/component/CATarvoInterface.h"
#include "debug/tarvo/XOBATarvoAdapter.h"
#include "debug/tarvo/XOBATarvoAdapterManager.h"
#include "interfaces/xoba/XOBABroker.h"
#include "interfaces/yrb/SystemTraceInterface.h"
#include "tarvo/services/ServicesModel.h"
#include "trace/ComponentTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace servicetest;
using adaptertest::TableXOBATarget;
using vq::XOBATarvoAdapterManager;

namespace {

// Serves a target list from memory. A target's id is its index in both vectors, infos and targets,
// so add() has to grow them together.
class FakeSimulation : public mdlapi::XOBASimulation {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return ifName && std::strcmp(ifName, IFNAME()) == 0 ? this : nullptr;
    }
    void Release(bool) override {}
    void AddCallbackObject(mdlapi::XOBASimulationCallback*) override {}
    void RemoveCallbackObject(mdlapi::XOBASimulationCallback*) override {}
    mdlapi::XOBAReturn_t GetTargetInfos(uint32_t start, uint32_t desired, mdlapi::XOBATargetInfo_t* out,
                                        uint32_t* got) override
    {
        // The start of each request is recorded, so a test can check how the list was paged and
        // that no further request followed.
        pages.push_back(start);
        *got = 0;
        // The copy stops at the end of the list or at the requested number, whichever comes first.
        // A start beyond the end still answers OK, with a count of zero.
        for (uint32_t i = start; i < infos.size() && *got < desired; ++i)
            out[(*got)++] = infos[i];
        return mdlapi::XOBA_STATUS_OK;
    }
    // An id out of range gives null. The caller gets a plain pointer, and the target stays owned
    // by the vector.
    mdlapi::CAInterface* GetTarget(uint32_t id) override { return id < targets.size() ? targets[id].get() : nullptr; }

    void add(const std::string& instanceName, bool executesSoftware = false)
    {
        mdlapi::XOBATargetInfo_t info{};
        // The id is taken before the push, so it equals the index that the new entry is about to
        // get.
        info.id = static_cast<uint32_t>(infos.size());
        adaptertest::copyName(info.instanceName, instanceName);
        // The target name differs from the instance name on purpose: a test that finds "Toyt3" in
        // a property knows which of the two fields it came from.
        adaptertest::copyName(info.targetName, "Toy" + instanceName);
        info.executesSoftware = executesSoftware;
        infos.push_back(info);
        targets.push_back(std::make_unique<TableXOBATarget>());
        // One register gives an attached adapter something to publish, which the resource_read
        // calls below rely on.
        targets.back()->addRegister(1, "R0", 0, 32);
    }

    std::vector<mdlapi::XOBATargetInfo_t> infos;
    std::vector<std::unique_ptr<TableXOBATarget>> targets;
    std::vector<uint32_t> pages;
};

class FakeTraceRegistry : public YRB::v1::SystemTraceInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return ifName && std::strcmp(ifName, IFNAME()) == 0 ? this : nullptr;
    }
    uint32_t getNumTraceComponents() override { return static_cast<uint32_t>(paths.size()); }
    // at() throws on a bad index, and a negative one becomes a huge unsigned value and throws too.
    // The returned text belongs to paths and may move when another trace is added.
    const char* getComponentTracePath(int32_t i) override { return paths.at(i).c_str(); }
    YRB::v1::ComponentTraceInterface* getComponentTrace(int32_t i) override { return traces.at(i).get(); }
    // Looking up by path finds nothing here, so a trace in these tests can be reached by its index
    // alone.
    YRB::v1::ComponentTraceInterface* getComponentTraceByPath(const char*) override { return nullptr; }

    void add(const std::string& path, const std::string& type = "TraceOnly")
    {
        paths.push_back(path);
        traces.push_back(std::make_unique<vq::ComponentTrace>(type.c_str(), "3.0"));
    }

    std::vector<std::string> paths;
    std::vector<std::unique_ptr<vq::ComponentTrace>> traces;
};

// The engine's global interface: the component registry and the Tarvo connection.
class FakeGlobal : public vq::CATarvoInterface {
public:
    explicit FakeGlobal(TarvoConnectionInterface* c) : connection(c) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        // The object answers for its own interface first and passes other names to the registry.
        // One pointer to it therefore gives the manager the connection, the simulation and the
        // trace registry.
        if (ifName && std::strcmp(ifName, IFNAME()) == 0)
            return this;
        return registry.ObtainInterface(ifName, minRev, actualRev);
    }
    TarvoConnectionInterface* getTarvoConnectionInterface() override { return connection; }

    vq::SimpleComponentRegistry registry;
    TarvoConnectionInterface* connection;
};

// The member order matters: global keeps the address of gi, so gi comes first, and manager comes
// last so that it is destroyed while the simulation, the traces and the connection still exist.
struct ManagerFixture : ::testing::Test {
    ManagerFixture() : global(&gi)
    {
        global.registry.registerComponent("xobaSimulation", &simulation);
        global.registry.registerComponent("yrbRegistry", &traces);
    }
    // Reads through manager, so a test has to build it first. The order is that of
    // ownedInstances(), which the tests compare exactly.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& o : manager->ownedInstances())
            out.push_back(o.instance->getInstName());
        return out;
    }

    TarvoGlobalInstance gi;
    FakeGlobal global;
    FakeSimulation simulation;
    FakeTraceRegistry traces;
    std::unique_ptr<XOBATarvoAdapterManager> manager;
};

} // namespace

TEST(AdapterManagerNaming, TraceRootDecidesThePrefix)
{
    using V = std::vector<std::string>;
    // In the first two cases the trace paths share the root "top", and the first target's name
    // becomes the prefix of the others, whatever it is: with "cpu" first, "top" turns into
    // "component.cpu.top". A target already called "top.cpu" gets no second "top". With two roots,
    // or no traces at all, each name just gets "component." in front.
    struct Case {
        V traces;
        V targets;
        V expected;
    };
    const Case cases[] = {
        {{"top", "top.cpu", "top.mem"},
         {"top", "cpu", "mem"},
         {"component.top", "component.top.cpu", "component.top.mem"}},
        {{"top", "top.cpu", "top.mem"},
         {"cpu", "top", "mem"},
         {"component.cpu", "component.cpu.top", "component.cpu.mem"}},
        {{"top.cpu"}, {"top", "top.cpu"}, {"component.top", "component.top.cpu"}},
        {{"a.x", "b.y"}, {"cpu", "mem"}, {"component.cpu", "component.mem"}},
        {{}, {"cpu"}, {"component.cpu"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XOBATarvoAdapterManager::targetNames(c.traces, c.targets), c.expected);
    // The root is the text before the first dot, so "top.cpu.alu" gives "top" and a path without a
    // dot is its own root.
    EXPECT_EQ(XOBATarvoAdapterManager::rootOf("top.cpu.alu"), "top");
    EXPECT_EQ(XOBATarvoAdapterManager::rootOf("top"), "top");
}

TEST_F(ManagerFixture, TargetsInPagesThenTraceOnlyComponents)
{
    // 250 is no multiple of 100, so the third page holds 50 entries. That short page ends the
    // reading: the recorded starts are 0, 100 and 200, with no request after them.
    for (int i = 0; i < 250; ++i)
        simulation.add("t" + std::to_string(i));
    traces.add("t7"); // a XOBA target's trace: skipped
    traces.add("probe");
    traces.add("probe"); // a repeated path: tried again, and refused by the registry
    ::testing::internal::CaptureStderr();
    manager = std::make_unique<XOBATarvoAdapterManager>(&global);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 matches at the beginning of the text alone, so the registry's own
    // reason may follow in any wording.
    EXPECT_EQ(err.rfind("Warning: XOBATarvoAdapterManager: cannot register 'component.probe': ", 0), 0u) << err;
    EXPECT_EQ(simulation.pages, (std::vector<uint32_t>{0, 100, 200}));
    const std::vector<std::string> n = names();
    // 250 targets and one "probe" make 251; "t7" and the second "probe" add nothing.
    ASSERT_EQ(n.size(), 251u);
    EXPECT_EQ(n[0], "component.t0");
    EXPECT_EQ(n[249], "component.t249");
    EXPECT_EQ(n[250], "component.probe");
    EXPECT_EQ(manager->registeredNames(), n);
    // An unknown name gives an id of all ones, so this shows that the manager has left no instance
    // of its own in the registry.
    EXPECT_EQ(gi.findInstanceId("framework.XOBATarvoAdapterManager"), ~uint64_t{0});
    // The trace-only component's properties come from its trace.
    TarvoInstance& probe = *manager->ownedInstances().back().instance;
    EXPECT_EQ(probe.properties.at("componentName").toString(), "TraceOnly");
    EXPECT_EQ(probe.properties.at("version").toString(), "3.0");
    EXPECT_EQ(probe.properties.at("componentType").toString(), "");
    EXPECT_EQ(probe.properties.at("executesSoftware").toU64(), 0u);
    EXPECT_EQ(probe.cppInterfaces.count("ComponentTraceInterface"), 1u);
    // There is no target behind this component, hence no registers to publish as resources.
    EXPECT_TRUE(probe.getBuilder().getResourceService().resources.empty());
    EXPECT_EQ(manager->ownedInstances()[3].instance->properties.at("componentName").toString(), "Toyt3");
    manager.reset();
    // The instances the manager created go with it, unlike those it merely attached an adapter to.
    EXPECT_EQ(gi.findInstanceId("component.t0"), ~uint64_t{0});
}

TEST_F(ManagerFixture, LongTraceTypeNamesAreCut)
{
    // No target is added, so the single owned instance is the one built from this trace. Of the
    // 1500 characters 1023 are kept.
    traces.add("long", std::string(1500, 'n'));
    manager = std::make_unique<XOBATarvoAdapterManager>(&global);
    ASSERT_EQ(manager->ownedInstances().size(), 1u);
    EXPECT_EQ(manager->ownedInstances()[0].instance->properties.at("componentName").toString().size(), 1023u);
}

TEST_F(ManagerFixture, AdaptersOnlyOnInstancesOfThisProcess)
{
    simulation.add("local");
    simulation.add("remote");
    simulation.add("runner", true);
    // The runner's instance is in this process as well; the executesSoftware flag is what keeps an
    // adapter off it.
    TarvoInstance local(&gi, "component.local", TarvoInstance::THROW_ON_ERROR);
    // The connection is declared before the instance that uses it, so it is destroyed after that
    // instance.
    ForeignConnection tcp(gi);
    TarvoInstance remote(&tcp, "component.remote", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance runner(&gi, "component.runner", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance client(&gi, "test.client", TarvoInstance::THROW_ON_ERROR);
    manager = std::make_unique<XOBATarvoAdapterManager>(&global);
    // All three names are registered already, so the manager creates nothing and can at most
    // attach.
    EXPECT_TRUE(manager->ownedInstances().empty());
    ASSERT_EQ(manager->attachedAdapters().size(), 1u);
    EXPECT_EQ(manager->attachedAdapters()[0].first, "component.local");
    EXPECT_TRUE(local.adapterAttached);
    EXPECT_FALSE(remote.adapterAttached);
    EXPECT_FALSE(runner.adapterAttached);
    EXPECT_TRUE(remote.getBuilder().getResourceService().resources.empty());

    EXPECT_EQ(call(client, local.getInstId(), "resource_read", R"({"rscIds":[0]})").str(), "ok {\"data\":[0]}");
    // The manager belongs to the fixture and would outlive the instances on this function's stack,
    // so it is dropped here while they still exist.
    manager.reset();
    // The foreign instance stays registered; what the adapter left there refuses.
    EXPECT_EQ(gi.findInstanceId("component.local"), local.getInstId());
    // The call as a whole still succeeds; the refusal shows in the added error list.
    EXPECT_EQ(call(client, local.getInstId(), "resource_read", R"({"rscIds":[0]})").str(),
              "ok {\"data\":[0],\"error\":[0,61184]}");
}

// Attaching asks the registry for the name and the instance for its
// "TarvoInstance" pointer: an instance that does not offer it, or offers one
// whose record does not describe this process's instance class, or whose
// pointer is not the instance itself, gets no adapter.
TEST_F(ManagerFixture, AttachingTakesOnlyTheInstancesOwnPointer)
{
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, which keeps the table a
        // simple array.
        void (*spoil)(TarvoInstance& self, TarvoInstance& decoy);
        bool attached;
    };
    const Case cases[] = {
        {"its own pointer", [](TarvoInstance&, TarvoInstance&) {}, true},
        {"no such function", [](TarvoInstance& i, TarvoInstance&) { i.cppInterfaces.erase("TarvoInstance"); }, false},
        {"another instance's pointer",
         [](TarvoInstance& i, TarvoInstance& d) {
             // The decoy is a real instance of the same class in the same process, so the rest of
             // the record still fits. Comparing the pointer with the expected instance is what
             // tells them apart.
             i.cppInterfaces["TarvoInstance"].pointer = reinterpret_cast<uint64_t>(&d);
         },
         false},
        {"another process", [](TarvoInstance& i, TarvoInstance&) { i.cppInterfaces["TarvoInstance"].pid += 1; }, false},
        {"another class", [](TarvoInstance& i, TarvoInstance&) { i.cppInterfaces["TarvoInstance"].typeidName += "X"; },
         false},
        {"another size", [](TarvoInstance& i, TarvoInstance&) { i.cppInterfaces["TarvoInstance"].sizeof_ += 8; },
         false},
        {"another hash", [](TarvoInstance& i, TarvoInstance&) { i.cppInterfaces["TarvoInstance"].typeidHashCode ^= 1; },
         false},
    };
    simulation.add("dev");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TarvoInstance decoy(&gi, "test.decoy", TarvoInstance::THROW_ON_ERROR);
        // Both instances are built anew in each round, so one case's damage does not reach the
        // next. The damage has to come before the manager is built, because attaching happens in
        // its constructor.
        TarvoInstance dev(&gi, "component.dev", TarvoInstance::THROW_ON_ERROR);
        k.spoil(dev, decoy);
        manager = std::make_unique<XOBATarvoAdapterManager>(&global);
        EXPECT_TRUE(manager->ownedInstances().empty());
        EXPECT_EQ(manager->attachedAdapters().size(), k.attached ? 1u : 0u);
        EXPECT_EQ(dev.adapterAttached, k.attached);
        EXPECT_FALSE(decoy.adapterAttached);
        // Dropped before the end of the round destroys dev and decoy, which the manager may still
        // refer to.
        manager.reset();
    }
}

TEST_F(ManagerFixture, MissingSimulationStillBuildsTraceOnlyComponents)
{
    // Takes back what the fixture's constructor registered. The manager has to report the missing
    // name and carry on with the traces.
    global.registry.unregisterComponent("xobaSimulation");
    traces.add("probe");
    ::testing::internal::CaptureStderr();
    manager = std::make_unique<XOBATarvoAdapterManager>(&global);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("xobaSimulation"), std::string::npos) << err;
    EXPECT_EQ(names(), std::vector<std::string>{"component.probe"});
}

TEST_F(ManagerFixture, TraceComponentsOfRegisteredNamesAreSkipped)
{
    simulation.add("cpu");
    traces.add("cpu.probe");
    traces.add("cpu"); // the target's own trace
    manager = std::make_unique<XOBATarvoAdapterManager>(&global);
    // The trace "cpu" leads to the name the target already has and is passed over, while
    // "cpu.probe" gets an instance below it.
    EXPECT_EQ(names(), (std::vector<std::string>{"component.cpu", "component.cpu.probe"}));
}

namespace {

// A client connection that stops reading once it is registered: every
// message sent to it after that is counted and dropped, as by a peer that
// never answers.
class StalledConnection : public TarvoConnectionInterface {
public:
    explicit StalledConnection(TarvoGlobalInstance& g) : gi(g) {}
    uint64_t registerChannel(TarvoInterface* receiver, const std::string&) override
    {
        // The gate is registered in place of the receiver, so all messages for this client pass
        // through it. inner is set first because a message may arrive as soon as the channel
        // exists.
        gate.inner = receiver;
        // The protocol text passed in is replaced, so the channel is registered as that of a
        // socket client although it lives in this process.
        return gi.registerChannel(&gate, "socket:tcpclient=127.0.0.1:40001");
    }
    void unregisterChannel(uint64_t channelId) override { gi.unregisterChannel(channelId); }
    TarvoInterface* getTarvoInterface() override { return &gi; }

    struct Gate : TarvoInterface {
        void tarvoHandleMessage(const uint64_t* message) override
        {
            if (stalled) {
                ++dropped;
                return;
            }
            inner->tarvoHandleMessage(message);
        }
        TarvoInterface* inner = nullptr;
        // Starts open, since the instance has to get its answers while it registers. The flag and
        // the counter are atomic, so the test and a delivering thread can use them at the same
        // time.
        std::atomic<bool> stalled{false};
        std::atomic<int> dropped{0};
    } gate;
    TarvoGlobalInstance& gi;
};

} // namespace

TEST_F(ManagerFixture, AClientThatDoesNotAnswerIsNotAskedAnything)
{
    // The names registered already are all the manager asks for: a client
    // registered before the engine starts and reading nothing must not hold
    // the start.
    simulation.add("cpu");
    simulation.add("other");
    StalledConnection tcp(gi);
    TarvoInstance idle(&tcp, "debugger.idle", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance other(&gi, "component.other", TarvoInstance::THROW_ON_ERROR);
    // Set only after idle has registered; from here on, one message sent to the client would show
    // up in dropped.
    tcp.gate.stalled = true;
    manager = std::make_unique<XOBATarvoAdapterManager>(&global);
    EXPECT_EQ(tcp.gate.dropped.load(), 0);
    // "component.cpu" was free and is created, whereas "component.other" exists in this process
    // and gets an adapter instead.
    EXPECT_EQ(names(), std::vector<std::string>{"component.cpu"});
    ASSERT_EQ(manager->attachedAdapters().size(), 1u);
    EXPECT_EQ(manager->attachedAdapters()[0].first, "component.other");
    // The client reads again, so that its instance can say goodbye.
    tcp.gate.stalled = false;
    manager.reset();
}
