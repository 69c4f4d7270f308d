// The registration phases over revision-1 and wrapped revision-0 instances,
// the plug-in interface registry, release, and the XOBA faces of plug-in
// parameters before and after release.
#include "PluginTestSupport.h"

#include "foundation/registry/CAInterfaceRegistry.h"
#include "component/registry/ComponentRegistry.h"
#include "debug/xoba/ParameterIFtoXOBA2Adapter.h"
#include "trace/PluginWrapper1.h"
#include "trace/TracePluginInstancesManager.h"

#include <gtest/gtest.h>

namespace {

using namespace plugintest;
using Lines = std::vector<std::string>;

// The engine side: an interface registry with a component registry that may
// hold "yrbRegistry".
struct Engine {
    Engine()
    {
        registry.RegisterInterface(vq::ComponentRegistry::IFNAME(), 0, &components);
        yrb.RegisterInterface("SystemTraceInterface1", 0, &systemTrace);
    }
    void addYrb() { components.registerComponent("yrbRegistry", &yrb); }

    mdlapi::CAInterfaceRegistry registry{"engine"};
    vq::SimpleComponentRegistry components;
    mdlapi::CAInterfaceRegistry yrb{"yrbRegistry"};
    mdlapi::CAInterfaceRegistry systemTrace{"systemTrace"};
};

class InstancesManager : public testing::Test {
protected:
    void SetUp() override { callLog().clear(); }

    FakeInstance& add(const std::string& name, int revision)
    {
        owned.push_back(std::make_unique<FakeInstance>(name, revision));
        return *owned.back();
    }

    // Runs a phase; its result, standard error and the calls it made.
    bool phase(vq::TracePluginInstancesManager& m, uint32_t p, std::string* err = nullptr)
    {
        callLog().clear();
        testing::internal::CaptureStderr();
        const bool ok = m.RegisterInstances(&engine.registry, p);
        const std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        return ok;
    }

    CleanPluginEnvironment env;
    Engine engine;
    std::vector<std::unique_ptr<FakeInstance>> owned;
};

TEST_F(InstancesManager, PhasesCallExactlyWhatEachInstanceTakesPartIn)
{
    engine.addYrb();
    FakeInstance& late = add("late", 1);
    late.recordPhases = true;
    late.wanted = {8};
    FakeInstance& early = add("early", 1);
    early.recordPhases = true;
    early.wanted = {0, 1};
    FakeInstance& old = add("old", 0);
    old.recordPhases = true; // never reached: the wrapper keeps the default bodies
    YRB::v1::PluginWrapper1 wrapped(&old);
    FakeInstance& plain = add("plain", 1);

    vq::TracePluginInstancesManager m({&late, &early, &wrapped, &plain});
    std::string err;
    EXPECT_TRUE(phase(m, 0, &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(callLog(),
              (Lines{"late setAvailablePhases 0 1 8", "late wantsPhase 0", "early setAvailablePhases 0 1 8",
                     "early wantsPhase 0", "early registerPhase 0"}));
    EXPECT_TRUE(phase(m, 1));
    EXPECT_EQ(callLog(), (Lines{"late wantsPhase 1", "early wantsPhase 1", "early registerPhase 1"}));
    EXPECT_TRUE(phase(m, 8, &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(callLog(),
              (Lines{"late wantsPhase 8", "late registerPhase 8", "early wantsPhase 8", "early RegisterSimulation",
                     "old RegisterSimulation", "plain RegisterSimulation"}));

    // One registry for every phase, with what the phases copied into it.
    mdlapi::CAInterfaceRegistry* r = m.pluginInterfaceRegistry();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->GetName(), "TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry");
    EXPECT_EQ(r->ObtainInterface("vq.ComponentRegistry", 0, nullptr), &engine.components);
    EXPECT_EQ(r->ObtainInterface("SystemTraceInterface1", 0, nullptr), &engine.systemTrace);
    EXPECT_EQ(r->ObtainInterface("mdlapi.CAInterface", 0, nullptr), r);
    EXPECT_EQ(r->ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
}

TEST_F(InstancesManager, ErrorsNameTheStatusAndTheOthersGoOn)
{
    engine.addYrb();
    FakeInstance& refuses = add("refuses", 1);
    refuses.recordPhases = true;
    refuses.availableStatus = mdlapi::XOBA_STATUS_IllegalArgument;
    FakeInstance& odd = add("odd", 1);
    odd.status = static_cast<mdlapi::XOBAReturn_t>(42);
    FakeInstance& fine = add("fine", 1);
    vq::TracePluginInstancesManager m({&refuses, &odd, &fine});

    std::string err;
    EXPECT_FALSE(phase(m, 0, &err));
    EXPECT_EQ(err,
              "RegisterSimulation() call of plugin instance \"refuses\" returned error "
              "XOBA_STATUS_IllegalArgument.\nError in plugin detected, aborting.\n");
    EXPECT_EQ(callLog(), Lines{"refuses setAvailablePhases 0 1 8"});

    EXPECT_FALSE(phase(m, 8, &err));
    EXPECT_EQ(err,
              "RegisterSimulation() call of plugin instance \"odd\" returned error XOBA_STATUS_(unknown).\n"
              "Error in plugin detected, aborting.\n");
    EXPECT_EQ(callLog(),
              (Lines{"refuses wantsPhase 8", "refuses RegisterSimulation", "odd RegisterSimulation",
                     "fine RegisterSimulation"}));
}

TEST_F(InstancesManager, StatusNames)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "OK"},
        {1, "GeneralError"},
        {2, "UnknownCommand"},
        {3, "IllegalArgument"},
        {4, "CmdNotSupported"},
        {5, "ArgNotSupported"},
        {6, "InsufficientResources"},
        {7, "TargetNotResponding"},
        {8, "TargetBusy"},
        {9, "BufferSize"},
        {10, "SecurityViolation"},
        {11, "PermissionDenied"},
        {12, "(unknown)"},
        {42, "(unknown)"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_STREQ(YRB::v1::pluginStatusName(status), name) << status;
}

TEST_F(InstancesManager, VerboseRunsPrintEachRegisteredInstance)
{
    tracetest::ScopedEnv verbose("KV_PLUGINS_VERBOSE", "");
    FakeInstance& a = add("a", 1);
    FakeInstance& b = add("b", 1);
    b.status = mdlapi::XOBA_STATUS_GeneralError;
    vq::TracePluginInstancesManager m({&a, &b});
    testing::internal::CaptureStdout();
    phase(m, 1);
    phase(m, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Successfully registered plugin \"a\" with simulation.\n"
              "Successfully registered plugin \"b\" with simulation.\n"
              "Successfully registered plugin \"a\" with simulation.\n");
}

TEST_F(InstancesManager, MissingInterfacesAreReportedAndThePhaseRuns)
{
    vq::TracePluginInstancesManager none({});
    std::string err;
    EXPECT_TRUE(phase(none, 0, &err));
    EXPECT_EQ(err, "");
    ASSERT_NE(none.pluginInterfaceRegistry(), nullptr);
    EXPECT_EQ(none.pluginInterfaceRegistry()->ObtainInterface("vq.ComponentRegistry", 0, nullptr), &engine.components);

    FakeInstance& a = add("a", 1);
    vq::TracePluginInstancesManager m({&a});
    EXPECT_TRUE(phase(m, 8, &err));
    EXPECT_EQ(err, "TracePluginInstancesManager::AddInterface(): component 'yrbRegistry' not found\n");
    EXPECT_EQ(callLog(), Lines{"a RegisterSimulation"});

    mdlapi::CAInterfaceRegistry bare("bare");
    callLog().clear();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m.RegisterInstances(&bare, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TracePluginInstancesManager::AddInterface(): interface 'vq.ComponentRegistry' not found (in component "
              "(global interface registry))\nTracePluginInstancesManager::AddInterface(): component registry not "
              "found in global interface registry\n");

    engine.addYrb();
    testing::internal::CaptureStderr();
    m.AddInterface(&engine.registry, "yrbRegistry", "Absent", 0);
    m.AddInterface(&engine.registry, nullptr, nullptr, 0);
    m.AddInterface(nullptr, nullptr, "vq.ComponentRegistry", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TracePluginInstancesManager::AddInterface(): interface 'Absent' not found (in component yrbRegistry)\n");
}

TEST_F(InstancesManager, ReleaseAllReleasesOnceAndReachesWrappedInstances)
{
    FakeInstance& a = add("a", 1);
    FakeInstance& old = add("old", 0);
    YRB::v1::PluginWrapper1 wrapped(&old);
    vq::TracePluginInstancesManager m({&a, &wrapped});
    callLog().clear();
    m.releaseAll();
    m.releaseAll();
    EXPECT_EQ(callLog(), (Lines{"a release", "old release"}));
}

TEST_F(InstancesManager, ParameterAdaptersAreBuiltOnceAndGoQuietAfterRelease)
{
    tracetest::ScopedEnv verbose("KV_TRACE_PLUGINS_VERBOSE", "1");
    vq::setParameterAdapterMaker(ParameterIFtoXOBA2Adapter::maker());
    engine.addYrb();
    FakeParameters params;
    FakeInstance& withParams = add("withParams", 1);
    withParams.parameters = &params;
    FakeInstance& without = add("without", 1);
    FakeInstance& unnamed = add("unnamed", 1);
    unnamed.parameters = &params;
    unnamed.nullName = true;
    unnamed.status = mdlapi::XOBA_STATUS_TargetBusy;
    vq::TracePluginInstancesManager m({&withParams, &without, &unnamed});

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto& first = m.addXOBAInterfaces();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Plugin instance 2 has no name: no XOBA interface added for it.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Adding XOBA interface for plugin withParams\n");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, "withParams");
    mdlapi::XOBA* adapter = first[0].second;
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(&m.addXOBAInterfaces(), &first);
    EXPECT_EQ(m.addXOBAInterfaces().size(), 1u);
    EXPECT_EQ(adapter->ObtainInterface("mdlapi.XOBA2", 0, nullptr), adapter);

    std::string err;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(phase(m, 8, &err));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err,
              "RegisterSimulation() call of plugin instance \"(unnamed)\" returned error XOBA_STATUS_TargetBusy.\n"
              "Error in plugin detected, aborting.\n");

    callLog().clear();
    uint32_t read = 0;
    EXPECT_EQ(adapter->XOBAGetParameterValues(0, &read, nullptr), mdlapi::XOBA_STATUS_BufferSize);
    EXPECT_EQ(callLog(), Lines{"GetParameterValues 0"});

    // The debugger keeps the adapter as a target after the plug-in is gone.
    m.releaseAll();
    callLog().clear();
    mdlapi::XOBAParameterInfo_t info{};
    mdlapi::XOBAParameterValue_t value{};
    mdlapi::XOBAFactoryErrorMessage_t error{};
    EXPECT_EQ(adapter->XOBAGetParameterValues(1, &read, &value), mdlapi::XOBA_STATUS_TargetNotResponding);
    EXPECT_EQ(adapter->XOBAGetParameters(0, 1, &read, &info), mdlapi::XOBA_STATUS_TargetNotResponding);
    EXPECT_EQ(adapter->XOBAGetParameterInfo("p", &info), mdlapi::XOBA_STATUS_TargetNotResponding);
    EXPECT_EQ(adapter->XOBASetParameters(1, &value, &error), mdlapi::XOBA_STATUS_TargetNotResponding);
    EXPECT_TRUE(callLog().empty());
    delete adapter;
}

} // namespace

namespace {

TEST_F(InstancesManager, TheWrapperAnswersRevisionOneAndForwardsTheRest)
{
    FakeInstance& old = add("old", 0);
    YRB::v1::PluginWrapper1 w(&old);
    uint32_t rev = 9;
    for (uint32_t asked : {0u, 1u}) {
        EXPECT_EQ(w.ObtainInterface("PluginInstance0", asked, &rev), &w);
        EXPECT_EQ(rev, 1u);
    }
    EXPECT_EQ(w.ObtainInterface("PluginInstance0", 2, nullptr), nullptr);
    EXPECT_EQ(old.ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
    EXPECT_EQ(w.ObtainInterface("mdlapi.CAInterface", 0, &rev), &old);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(w.ObtainInterface("mdlapi.CAInterface", 1, nullptr), nullptr);
    EXPECT_EQ(w.ObtainInterface("Other", 0, nullptr), nullptr);

    old.recordPhases = true;
    callLog().clear();
    EXPECT_TRUE(w.wantsPhase(0));
    EXPECT_FALSE(w.wantsPhase(8));
    EXPECT_EQ(w.registerPhase(nullptr, 8), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(w.setAvailablePhases({0, 1, 8}), mdlapi::XOBA_STATUS_OK);
    EXPECT_STREQ(w.getName(), "old");
    old.status = mdlapi::XOBA_STATUS_TargetBusy;
    EXPECT_EQ(w.RegisterSimulation(nullptr), mdlapi::XOBA_STATUS_TargetBusy);
    w.release();
    EXPECT_EQ(callLog(), (Lines{"old RegisterSimulation null", "old release"}));
}

} // namespace
