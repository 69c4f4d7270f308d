// The engine's broker and simulation objects and the in-process broker,
// factory and handle made for a debugger, with recording callbacks.
#include "support/FakeXOBAEngine.h"
#include "support/FakeXOBATarget.h"
#include "Framework/pyx/XOBAFactory.h"
#include "Framework/pyx/XOBAText.h"
#include "support/RecordingXOBAReport.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mdlapi;
using pyxtest::FakeXOBAEngine;
using pyxtest::FakeXOBATarget;
using pyxtest::RecordingXOBAReport;

// Stands in for a debugger's callback object: it keeps the messages and counts the shutdown and
// kill calls. It offers no further interface, hence the null from ObtainInterface.
struct RecordingSimCallback : XOBASimulationCallback {
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* text) override { messages.push_back(text); }
    void simShutdown() override { ++shutdowns; }
    void simKilled() override { ++kills; }
    std::vector<std::string> messages;
    int shutdowns = 0;
    int kills = 0;
};

// Keeps each reported error in order. The message is copied into a string, so a record stays valid
// after the caller's text is gone.
struct RecordingErrorCallback : XOBAErrorCallback {
    struct Call {
        uint32_t severity, code, parameter;
        std::string message;
    };
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Error(uint32_t severity, uint32_t errorCode, uint32_t parameterId, const char* message) override
    {
        calls.push_back({severity, errorCode, parameterId, message});
    }
    std::vector<Call> calls;
};

// Builds expected trace texts that contain addresses. The attribute lets the compiler check the
// arguments against the format, and a result longer than 255 characters is cut to fit the buffer.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The report is declared first, so it is built before the engine and destroyed after it, and is
// there for whatever the engine reports in between.
struct EngineFixture : ::testing::Test {
    RecordingXOBAReport report;
    FakeXOBAEngine engine;
};

// Engine-side broker and simulation.

TEST_F(EngineFixture, OnlySimulationZeroCanBeSelected)
{
    RecordingSimCallback cb;
    RecordingErrorCallback err;
    // A refused selection must leave nothing behind: no callback entry, no error callback and no
    // client, although both callback objects were passed.
    EXPECT_EQ(engine.broker.SelectSimulation(1, &err, &cb, nullptr), nullptr);
    EXPECT_EQ(engine.callbackEntries(), 0u);
    EXPECT_TRUE(engine.errorCallbacks.empty());
    EXPECT_EQ(engine.clients(), 0u);

    EXPECT_EQ(engine.broker.SelectSimulation(0, &err, &cb, nullptr), &engine.simulation);
    EXPECT_EQ(engine.callbackEntries(), 1u);
    EXPECT_EQ(engine.errorCallbacks.size(), 1u);
    EXPECT_EQ(engine.clients(), 1u);
}

TEST_F(EngineFixture, EnableFlagsTakeOnlyTheValueOne)
{
    // The flags are three bytes read by position: message, shutdown, killed. They are numbers, not
    // text, so a 0 does not end them. The row of 2s shows that a nonzero byte other than 1 counts
    // as off, and null turns all three on.
    const struct {
        const char* flags;
        bool message, shutdown, killed;
    } cases[] = {
        {"\1\0\1", true, false, true},
        {"\2\2\2", false, false, false},
        {"\0\1\0", false, true, false},
        {nullptr, true, true, true},
    };
    for (const auto& c : cases) {
        RecordingSimCallback cb;
        // Each pass starts with an empty list, so entry 0 belongs to this pass. The previous entry
        // points to a callback object that went out of scope with its pass.
        engine.callbacks.clear();
        engine.broker.SelectSimulation(0, nullptr, &cb, c.flags);
        ASSERT_EQ(engine.callbacks.size(), 1u);
        const auto& e = engine.callbacks[0];
        EXPECT_EQ(e.callbackObj, &cb);
        EXPECT_EQ(e.simMessage, c.message);
        EXPECT_EQ(e.simShutdown, c.shutdown);
        EXPECT_EQ(e.simKilled, c.killed);
    }
    RecordingSimCallback all;
    engine.callbacks.clear();
    // Without a flags argument the callback is enabled for all three events, as with null flags.
    engine.simulation.AddCallbackObject(&all);
    ASSERT_EQ(engine.callbacks.size(), 1u);
    EXPECT_TRUE(engine.callbacks[0].simMessage && engine.callbacks[0].simShutdown && engine.callbacks[0].simKilled);
}

TEST_F(EngineFixture, ReleaseShutsDownWithTheLastClientOrWhenAsked)
{
    // Two selections make two clients. The first release leaves one and asks for nothing, the
    // second reaches 0 and asks for the shutdown, and the third finds the count already at 0.
    engine.shutdownOnRelease = true;
    engine.broker.SelectSimulation(0, nullptr, nullptr, nullptr);
    engine.broker.SelectSimulation(0, nullptr, nullptr, nullptr);
    engine.simulation.Release(false);
    EXPECT_EQ(engine.clients(), 1u);
    EXPECT_EQ(engine.shutdownRequests, 0);
    engine.simulation.Release(false);
    EXPECT_EQ(engine.clients(), 0u);
    EXPECT_EQ(engine.shutdownRequests, 1);
    engine.simulation.Release(false); // count stays at 0
    EXPECT_EQ(engine.clients(), 0u);

    // With the setting off, the last client leaving asks for no shutdown. An explicit
    // Release(true) asks for it at once, even though one of the two clients is still attached.
    engine.shutdownOnRelease = false;
    engine.shutdownRequests = 0;
    engine.broker.SelectSimulation(0, nullptr, nullptr, nullptr);
    engine.simulation.Release(false);
    EXPECT_EQ(engine.shutdownRequests, 0);
    engine.broker.SelectSimulation(0, nullptr, nullptr, nullptr);
    engine.broker.SelectSimulation(0, nullptr, nullptr, nullptr);
    engine.simulation.Release(true);
    EXPECT_EQ(engine.clients(), 1u);
    EXPECT_EQ(engine.shutdownRequests, 1);
}

TEST_F(EngineFixture, SimulationInfosListTheOneSimulation)
{
    XOBASimulationInfo_t infos[5];
    // The fill pattern makes untouched bytes visible: the last byte of the name can be 0 below
    // just because the call wrote it.
    std::memset(infos, 0x55, sizeof infos);
    uint32_t n = 99;
    ASSERT_EQ(engine.broker.GetSimulationInfos(0, 5, infos, &n), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_STREQ(infos[0].name, "toysim");
    EXPECT_STREQ(infos[0].description, "toysim");
    EXPECT_EQ(infos[0].name[1023], 0) << "the rest of the text is NUL-filled";
    // A start index past the last simulation is not an error: the call succeeds with a count of 0.
    // Room for no entries or a null output pointer is refused.
    EXPECT_EQ(engine.broker.GetSimulationInfos(1, 5, infos, &n), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(engine.broker.GetSimulationInfos(0, 0, infos, &n), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(engine.broker.GetSimulationInfos(0, 1, nullptr, &n), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(engine.broker.GetSimulationInfos(0, 1, infos, nullptr), XOBA_STATUS_IllegalArgument);

    XOBASimulationFactory* f[1];
    EXPECT_EQ(engine.broker.GetSimulationFactories(0, 1, f, &n), XOBA_STATUS_CmdNotSupported);
    // The null array is checked before the answer that factories are not supported, so the same
    // request gets a different status here.
    EXPECT_EQ(engine.broker.GetSimulationFactories(0, 1, nullptr, &n), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(engine.broker.ObtainInterface("mdlapi.XOBABroker2", 0, nullptr), nullptr);
    EXPECT_EQ(engine.simulation.ObtainInterface("mdlapi.XOBASimulation2", 0, nullptr), nullptr);
}

TEST_F(EngineFixture, TargetsByIdGoThroughTheManager)
{
    FakeXOBATarget a;
    auto* info = new XOBATargetInfo_t;
    // new leaves the plain structure uninitialized, and just the instance name is set afterwards,
    // so the rest has to be cleared first.
    std::memset(info, 0, sizeof *info);
    pyx::copyXOBAText(info->instanceName, "top.cpu");
    engine.manager.registerTarget(info, &a, false);
    engine.manager.init({});
    EXPECT_EQ(engine.simulation.GetTarget(0), &a);
    EXPECT_EQ(engine.simulation.GetTarget(1), nullptr);

    // With this setting the listing drops the leading "top." from the instance name: "top.cpu" is
    // reported as "cpu".
    engine.singleEVS = true;
    XOBATargetInfo_t out[2];
    uint32_t n = 0;
    ASSERT_EQ(engine.simulation.GetTargetInfos(0, 2, out, &n), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(out[0].instanceName, "cpu");
}

TEST_F(EngineFixture, CallbackObjectsAreRemovedWithAllTheirEntries)
{
    RecordingSimCallback a, b;
    // The same object may be added twice and then has two entries. With one for b and none for
    // null that makes 3, and removing a takes both of its entries at once.
    engine.simulation.AddCallbackObject(&a);
    engine.simulation.AddCallbackObject(&b, "\1\1\1");
    engine.simulation.AddCallbackObject(&a);
    engine.simulation.AddCallbackObject(nullptr);
    ASSERT_EQ(engine.callbackEntries(), 3u);
    engine.simulation.RemoveCallbackObject(&a);
    engine.simulation.RemoveCallbackObject(nullptr);
    ASSERT_EQ(engine.callbackEntries(), 1u);
    EXPECT_EQ(engine.callbacks[0].callbackObj, &b);
}

TEST_F(EngineFixture, BrokerReleaseDropsEveryAttachment)
{
    RecordingSimCallback cb;
    RecordingErrorCallback err;
    // The repeated selection leaves two clients and two callback entries, so the checks show that
    // one broker release clears them all, not just one of each.
    engine.broker.SelectSimulation(0, &err, &cb, nullptr);
    engine.broker.SelectSimulation(0, &err, &cb, nullptr);
    engine.broker.Release();
    EXPECT_EQ(engine.clients(), 0u);
    EXPECT_EQ(engine.callbackEntries(), 0u);
    EXPECT_TRUE(engine.errorCallbacks.empty());
}

TEST_F(EngineFixture, EngineSideTracesMatchTheirTexts)
{
    RecordingSimCallback cb;
    const char flags[3] = {1, 1, 1};
    // Null outputs make this a call that cannot succeed, yet its trace line is expected below, so
    // the trace must come before the argument checks.
    engine.broker.GetSimulationFactories(0, 1, nullptr, nullptr);
    XOBASimulationInfo_t info;
    uint32_t n;
    engine.broker.GetSimulationInfos(0, 1, &info, &n);
    engine.broker.SelectSimulation(0, nullptr, &cb, flags);
    engine.simulation.RemoveCallbackObject(&cb);
    engine.simulation.GetTarget(7);
    engine.simulation.Release(true);
    engine.simulation.Release(false);
    EXPECT_EQ(report.traces("SimulationEngine -> XOBABrokerImpl"),
              (std::vector<std::string>{"GetSimulationFactories()", "GetSimulationInfos()"}));
    // The id here has two spaces before the arrow and the one above has one. The traces are picked
    // by the id given, so the spacing has to be kept as it is.
    EXPECT_EQ(report.traces("SimulationEngine  -> XOBABrokerImpl"),
              (std::vector<std::string>{"SelectSimulation(simulationId=0)"}));
    EXPECT_EQ(report.traces("SimulationEngine"),
              (std::vector<std::string>{format("AddCallbackObject(callbackObj=%p, simCallbackEnableFlags=%p)",
                                               static_cast<void*>(&cb), static_cast<const void*>(flags)),
                                        format("RemoveCallbackObject(callbackObj=%p)", static_cast<void*>(&cb)),
                                        "GetTarget(id=7)", "Release(shutdown=true)", "Release(shutdown=false)"}));
    for (const auto& l : report.lines())
        EXPECT_TRUE(l.source == "PYXXOBABrokerImpl" || l.source == "PYXXOBASimulationImpl") << l.source;
}

// The in-process broker, factory and handle.

int g_resumes = 0;
// Resume and join are plain function pointers without a context argument, so their counts have to
// live in globals. SetUp resets them for each test.
int g_joins = 0;
void countResume() { ++g_resumes; }
void countJoin() { ++g_joins; }
bool g_throwOnResume = false;
// Counts just the resumes that succeed. The flag can be cleared in the middle of a test, so that
// the same broker is tried again with a working resume.
void throwingResume()
{
    if (g_throwOnResume)
        throw std::runtime_error("resume refused");
    ++g_resumes;
}

// Adds the in-process broker to the engine fixture. The five parameters are numbered in the order
// they are added, so id 1 in a later test means p1.
struct FactoryFixture : EngineFixture {
    void SetUp() override
    {
        g_resumes = g_joins = 0;
        g_throwOnResume = false;
        for (const char* p : {"p0", "p1", "p2", "p3", "p4"})
            engine.addParameter(p, XOBA_PARAM_STRING);
    }
    XOBABroker* create(void (*resume)() = countResume)
    {
        return pyx::CreateXOBABroker(engine, "dbg", resume, countJoin);
    }
    // Leaves room for four factories and expects exactly one. Each call adds a
    // "GetSimulationFactories" trace with the number 4, which the trace test at the end counts on.
    XOBASimulationFactory* factoryOf(XOBABroker* b)
    {
        XOBASimulationFactory* f[4] = {};
        uint32_t n = 0;
        EXPECT_EQ(b->GetSimulationFactories(0, 4, f, &n), XOBA_STATUS_OK);
        EXPECT_EQ(n, 1u);
        return f[0];
    }
    // Asks the registry itself, not the broker, to see which object is currently published under a
    // name.
    CAInterface* registered(const char* name) { return engine.registry.ObtainInterface(name, 0, nullptr); }
};

TEST_F(FactoryFixture, ANullNameOrNoEngineGivesNoBroker)
{
    // This overload gets the engine directly, so the null name is the reason for the refusal. The
    // next one has no engine argument and uses the link, so clearing the link makes it fail.
    EXPECT_EQ(pyx::CreateXOBABroker(engine, nullptr, countResume, countJoin), nullptr);
    pyx::setXOBAEngineLink(nullptr);
    EXPECT_EQ(pyx::CreateXOBABroker("dbg", countResume, countJoin), nullptr);
    pyx::setXOBAEngineLink(&engine);
    XOBABroker* b = pyx::CreateXOBABroker("dbg", countResume, countJoin);
    // The link is needed just while the broker is created. Clearing it now also leaves no global
    // pointer to the fixture's engine, which dies with the test.
    pyx::setXOBAEngineLink(nullptr);
    ASSERT_NE(b, nullptr);
    b->Release();
}

TEST_F(FactoryFixture, TheBrokerOffersExactlyItsOwnFactory)
{
    XOBABroker* b = create();
    XOBASimulationFactory* f[4] = {};
    uint32_t n = 0;
    // The broker has a single factory and refuses a start index of 1, unlike the engine's
    // GetSimulationInfos, which answers such a request with success and a count of 0.
    EXPECT_EQ(b->GetSimulationFactories(1, 4, f, &n), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(b->GetSimulationFactories(0, 0, f, &n), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(b->GetSimulationFactories(0, 4, nullptr, &n), XOBA_STATUS_IllegalArgument);
    ASSERT_EQ(b->GetSimulationFactories(0, 4, f, &n), XOBA_STATUS_OK);
    EXPECT_EQ(n, 1u);
    // The array started out null, so this shows that no slot beyond the reported count was
    // written.
    EXPECT_EQ(f[1], nullptr);
    EXPECT_EQ(registered("mdlapi.XOBASimulationFactory2"), f[0]);
    EXPECT_EQ(registered("mdlapi.XOBABroker2"), b);
    EXPECT_STREQ(f[0]->GetName(), "dbg");
    EXPECT_STREQ(f[0]->GetDescription(), "dbg");
    b->Release();
}

TEST_F(FactoryFixture, SelectingTwiceGivesOneHandleAndOneResume)
{
    XOBABroker* b = create();
    // An unknown simulation id is turned down before the resume function is called.
    EXPECT_EQ(b->SelectSimulation(1, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(g_resumes, 0);
    XOBASimulation* h1 = b->SelectSimulation(0, nullptr, nullptr, nullptr);
    XOBASimulation* h2 = b->SelectSimulation(0, nullptr, nullptr, nullptr);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(h1, h2);
    // The debugger gets a handle that forwards to the engine's simulation, not that object itself.
    // Both selections count as clients, although handle and resume are made once.
    EXPECT_NE(h1, &engine.simulation);
    EXPECT_EQ(g_resumes, 1);
    EXPECT_EQ(engine.clients(), 2u);
    EXPECT_EQ(registered("mdlapi.XOBASimulation2"), h1);

    h1->Release(false); // forwards; the handle stays
    EXPECT_EQ(engine.clients(), 1u);
    EXPECT_EQ(b->SelectSimulation(0, nullptr, nullptr, nullptr), h1);
    EXPECT_EQ(g_resumes, 1);
    b->Release();
}

TEST_F(FactoryFixture, InstantiateSetsKnownParametersAndReportsRefusals)
{
    XOBABroker* b = create();
    XOBASimulationFactory* f = factoryOf(b);
    // Prepares three outcomes for the list below: id 1 is set, id 77 names no parameter and is
    // passed over, and id 2 is known but refused by the engine.
    engine.refusedParams.insert("p2");
    RecordingSimCallback cb;
    RecordingErrorCallback err;

    XOBAParameterValue_t values[4];
    std::memset(values, 0, sizeof values);
    values[0].parameterID = 1;
    values[0].dataType = XOBA_PARAM_STRING;
    pyx::copyXOBAText(values[0].stringValue, "one");
    values[1].parameterID = 77; // no such parameter
    values[2].parameterID = 2;
    values[2].dataType = XOBA_PARAM_STRING;
    pyx::copyXOBAText(values[2].stringValue, "two");
    // The list is passed without a length, so this id has to mark its end.
    values[3].parameterID = 0xFFFFFFFFu;

    XOBASimulation* h = f->Instantiate(values, &err, &cb, "\1\0\0");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_resumes, 1);
    EXPECT_EQ(engine.setParams, (std::map<std::string, std::string>{{"p1", "one"}}));
    // One call, for p2 alone: the unknown id 77 raises no error. The refusal is told twice, to the
    // error callback and as a warning in the report, and does not stop Instantiate from returning
    // a handle.
    ASSERT_EQ(err.calls.size(), 1u);
    EXPECT_EQ(err.calls[0].severity, uint32_t(XOBAFACT_SEVERITY_WARNING));
    EXPECT_EQ(err.calls[0].code, 11u);
    EXPECT_EQ(err.calls[0].parameter, 2u);
    EXPECT_EQ(err.calls[0].message, "parameter error");
    bool warned = false;
    for (const auto& l : report.lines())
        warned |= l.kind == "warning" && l.id == "parameter error" && l.text == "'p2': parameter not set";
    EXPECT_TRUE(warned);
    ASSERT_EQ(engine.callbackEntries(), 1u);
    EXPECT_TRUE(engine.callbacks[0].simMessage);
    EXPECT_FALSE(engine.callbacks[0].simShutdown);
    EXPECT_EQ(engine.errorCallbacks, (std::vector<XOBAErrorCallback*>{&err}));
    EXPECT_EQ(engine.clients(), 0u) << "Instantiate counts no client";
    b->Release();
}

TEST_F(FactoryFixture, InstantiateWithAnEmptyListAttachesAndReturnsTheHandle)
{
    XOBABroker* b = create();
    XOBASimulationFactory* f = factoryOf(b);
    RecordingSimCallback cb;
    RecordingErrorCallback err;
    XOBAParameterValue_t end;
    std::memset(&end, 0, sizeof end);
    // An empty list is one whose first entry is already the end marker.
    end.parameterID = 0xFFFFFFFFu;
    XOBASimulation* h = f->Instantiate(&end, &err, &cb, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(engine.callbackEntries(), 1u);
    EXPECT_EQ(engine.errorCallbacks.size(), 1u);
    EXPECT_TRUE(engine.setParams.empty());
    // Broker and factory share one handle, so a selection after an Instantiate finds the one
    // already made.
    EXPECT_EQ(b->SelectSimulation(0, nullptr, nullptr, nullptr), h);
    b->Release();
}

TEST_F(FactoryFixture, ParameterInfosAreRenumberedAndPaged)
{
    XOBABroker* b = create();
    XOBASimulationFactory* f = factoryOf(b);
    XOBAParameterInfo_t infos[10];
    uint32_t n = 99;
    // Starting at 3 with five parameters leaves p3 and p4, so the room for ten is filled with just
    // two entries.
    ASSERT_EQ(f->GetParameterInfos(3, 10, infos, &n), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(infos[0].id, 3u);
    EXPECT_EQ(infos[1].id, 4u);
    EXPECT_STREQ(infos[1].name, "p4");
    EXPECT_EQ(f->GetParameterInfos(5, 10, infos, &n), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    // Set back to a value the call would not give, so the 0 below proves that the count is cleared
    // even when the null array is refused.
    n = 99;
    EXPECT_EQ(f->GetParameterInfos(0, 10, nullptr, &n), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f->GetParameterInfos(0, 10, infos, nullptr), XOBA_STATUS_IllegalArgument);
    b->Release();
}

TEST_F(FactoryFixture, ReleaseShutsDownJoinsAndGivesTheNamesBackToTheEngine)
{
    XOBABroker* b = create();
    RecordingSimCallback cb;
    b->SelectSimulation(0, nullptr, &cb, nullptr);
    b->Release();
    // Release joins once and asks the engine for one shutdown, and the selection's client and
    // callback entry are gone as well.
    EXPECT_EQ(g_joins, 1);
    EXPECT_EQ(engine.shutdownRequests, 1);
    EXPECT_EQ(engine.clients(), 0u);
    EXPECT_EQ(engine.callbackEntries(), 0u);
    // No destroyed object is handed out; the engine's own objects are again.
    EXPECT_EQ(registered("mdlapi.XOBABroker2"), static_cast<CAInterface*>(&engine.engineBroker()));
    // The engine has no factory of its own, so this name ends up empty, while the other two go
    // back to the engine's objects.
    EXPECT_EQ(registered("mdlapi.XOBASimulationFactory2"), nullptr);
    EXPECT_EQ(registered("mdlapi.XOBASimulation2"), static_cast<CAInterface*>(&engine.engineSimulation()));
    // A single entry with this thread's id: the synchronous step is made once, on the thread that
    // called Release.
    EXPECT_EQ(engine.synchronousThreads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

TEST_F(FactoryFixture, AnOlderBrokerLeavesTheEntriesOfANewerOne)
{
    XOBABroker* older = create();
    XOBABroker* newer = create();
    // The newer broker has taken over the name, so the older one must not remove an entry that is
    // no longer its own. Once the newer one goes too, the engine's broker is back, not the
    // destroyed older one.
    older->Release();
    EXPECT_EQ(registered("mdlapi.XOBABroker2"), newer);
    newer->Release();
    EXPECT_EQ(registered("mdlapi.XOBABroker2"), static_cast<CAInterface*>(&engine.engineBroker()));
}

TEST_F(FactoryFixture, AFailingResumeIsReportedAndLeavesNoHandle)
{
    g_throwOnResume = true;
    XOBABroker* b = create(throwingResume);
    EXPECT_EQ(b->SelectSimulation(0, nullptr, nullptr, nullptr), nullptr);
    bool reported = false;
    for (const auto& l : report.lines())
        reported |= l.kind == "error" && l.id == "internal error" && l.text == "resume refused";
    EXPECT_TRUE(reported);
    // The failed attempt must not publish a handle, so the name still leads to the engine's
    // simulation.
    EXPECT_EQ(registered("mdlapi.XOBASimulation2"), static_cast<CAInterface*>(&engine.engineSimulation()));
    // The same broker can be tried again after the failure. The count of 1 is the successful
    // resume, as the one that threw was not counted.
    g_throwOnResume = false;
    EXPECT_NE(b->SelectSimulation(0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(g_resumes, 1);
    b->Release();
}

// Debuggers on several threads instantiate the simulation at once through
// one factory (and a debugger selects it through the broker): all get the
// one handle, made once with one resume, and each uses it at once.
TEST_F(FactoryFixture, InstantiateFromSeveralThreadsAtOnceMakesOneHandle)
{
    // Static, so the lambda given to create needs no capture and still converts to a plain
    // function pointer. Atomic, because the resume may run on any of the threads.
    static std::atomic<int> resumes{0};
    constexpr int kThreads = 6;
    // Whether the calls really overlap depends on timing, so the race is run many times, each with
    // a new broker and a count set back to 0.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        resumes = 0;
        XOBABroker* b = create([] { ++resumes; });
        XOBASimulationFactory* f = factoryOf(b);
        XOBAParameterValue_t end;
        std::memset(&end, 0, sizeof end);
        end.parameterID = 0xFFFFFFFFu;
        std::atomic<int> ready{0};
        // Holds all threads until each of them is running, so that their calls start as close
        // together as possible.
        std::atomic<bool> go{false};
        XOBASimulation* got[kThreads] = {};
        std::vector<std::thread> debuggers;
        for (int i = 0; i < kThreads; ++i)
            debuggers.emplace_back([&, i] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                // One thread comes through the broker and the other five through the factory,
                // since both ways must lead to the same handle.
                got[i] = i == 0 ? b->SelectSimulation(0, nullptr, nullptr, nullptr)
                                : f->Instantiate(&end, nullptr, nullptr, nullptr);
                // The handle is used at once, while other threads may still be inside their calls,
                // so it must be complete by the time it is returned.
                if (got[i]) {
                    got[i]->Release(false);
                    got[i]->GetTarget(0);
                }
            });
        while (ready < kThreads)
            std::this_thread::yield();
        go = true;
        // The slots are plain pointers, each written by one thread. Joining makes those writes
        // visible before they are compared.
        for (std::thread& t : debuggers)
            t.join();
        ASSERT_NE(got[0], nullptr);
        for (XOBASimulation* h : got)
            EXPECT_EQ(h, got[0]);
        EXPECT_EQ(resumes.load(), 1);
        EXPECT_EQ(registered("mdlapi.XOBASimulation2"), got[0]);
        b->Release();
    }
}

// A resume that fails while another debugger waits for the handle: the
// failure ends the first debugger's call however it ends (null after the
// report; the exception itself when the report handler throws, or when the
// resume throws no standard exception), and the waiting debugger is let go
// and makes the handle itself, with its own resume.
thread_local bool t_failResume = false;
// The two threads meet through these flags: the first is set inside the failing resume and lets
// the test start the waiter, the second is set by the waiter just before its call. They are atomic
// because different threads set and poll them.
std::atomic<bool> g_inFailingResume{false}, g_waiterStarted{false};
// On the failing debugger's thread: waits until the other debugger is
// inside its call, waiting for this one.
bool failingHere()
{
    // The flag is per thread, so the same resume function fails for the debugger that set it and
    // succeeds, and is counted, for the other.
    if (!t_failResume) {
        ++g_resumes;
        return false;
    }
    g_inFailingResume = true;
    while (!g_waiterStarted)
        std::this_thread::yield();
    // The waiter sets its flag before it makes the call, so this pause gives it time to get inside
    // and start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}
void failOnceResume()
{
    if (failingHere())
        throw std::runtime_error("resume refused");
}
// Throws an int, which a handler for std::exception does not catch, so the cleanup must not depend
// on that handler.
void failOnceNotStandardResume()
{
    if (failingHere())
        throw 7;
}

// Records the line before it throws, so the test can still check what was reported.
struct ThrowingReport : RecordingXOBAReport {
    void error(const char* id, const char* source, int line, const char* text) override
    {
        RecordingXOBAReport::error(id, source, line, text);
        throw std::runtime_error("report refused");
    }
};

TEST_F(FactoryFixture, AFailingResumeLetsTheDebuggersWaitingForItGo)
{
    enum Failure { Reported, ReportThrows, NotStandard };
    struct Case {
        const char* what;
        Failure failure;
    } cases[] = {
        {"a resume that throws a standard exception", Reported},
        {"a report handler that throws while the failure is reported", ReportThrows},
        {"a resume that throws no standard exception", NotStandard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_resumes = 0;
        g_inFailingResume = false;
        g_waiterStarted = false;
        std::unique_ptr<ThrowingReport> throwing;
        if (c.failure == ReportThrows)
            throwing = std::make_unique<ThrowingReport>();
        XOBABroker* b = create(c.failure == NotStandard ? failOnceNotStandardResume : failOnceResume);
        XOBASimulationFactory* f = factoryOf(b);
        XOBAParameterValue_t end;
        std::memset(&end, 0, sizeof end);
        end.parameterID = 0xFFFFFFFFu;
        // A non-null placeholder that is never dereferenced: a null afterwards can come just from
        // Instantiate returning it. When the call throws, it stays as it is.
        XOBASimulation* first = reinterpret_cast<XOBASimulation*>(&end);
        bool firstThrew = false;
        std::thread maker([&] {
            // Has to be set on this thread, as each thread has its own copy of the flag.
            t_failResume = true;
            try {
                first = f->Instantiate(&end, nullptr, nullptr, nullptr);
            } catch (...) {
                firstThrew = true;
            }
        });
        // The waiter is started once the maker is inside its resume. Otherwise it could get there
        // first and make the handle without having to wait.
        while (!g_inFailingResume)
            std::this_thread::yield();
        std::atomic<XOBASimulation*> second{nullptr};
        std::atomic<bool> secondReturned{false};
        std::thread waiter([&] {
            g_waiterStarted = true;
            second = b->SelectSimulation(0, nullptr, nullptr, nullptr);
            secondReturned = true;
        });
        maker.join();
        // If the waiter hangs, joining it would block forever, and destroying its thread object
        // unjoined would end the program without saying why. So the case is named first, and
        // flushed by hand because _Exit does not flush the streams.
        if (!pyxtest::waitFor(secondReturned, std::chrono::seconds(10))) {
            std::fprintf(stderr, "%s: the waiting debugger was not let go within 10 s\n", c.what);
            std::fflush(nullptr);
            std::_Exit(1);
        }
        waiter.join();
        // Just the plainly reported failure ends in a normal return; the other two let an
        // exception out of Instantiate.
        EXPECT_EQ(firstThrew, c.failure != Reported);
        if (c.failure == Reported) {
            EXPECT_EQ(first, nullptr);
        }
        ASSERT_NE(second.load(), nullptr);
        // The waiter's own resume is the one counted; the failed one never reached the counter.
        // The selection below must find the handle already there and leave the count at 1.
        EXPECT_EQ(g_resumes, 1);
        EXPECT_EQ(registered("mdlapi.XOBASimulation2"), second.load());
        EXPECT_EQ(b->SelectSimulation(0, nullptr, nullptr, nullptr), second.load());
        EXPECT_EQ(g_resumes, 1);
        // The thrown int carries no text, so no report line is expected of that case. In the case
        // where the handler throws, the line is in the temporary report, not in the fixture's.
        if (c.failure != NotStandard) {
            bool reported = false;
            for (const auto& l : (throwing ? *throwing : report).lines())
                reported |= l.kind == "error" && l.id == "internal error" && l.text == "resume refused";
            EXPECT_TRUE(reported);
        }
        // The temporary report goes away first and the fixture's is then installed again, before
        // the broker's release, so that its traces go to a living object.
        throwing.reset();
        pyx::setXOBAReportHandler(&report);
        b->Release();
    }
}

// A resume that instantiates through its own factory gets no handle yet,
// instead of waiting for itself or making a second one.
XOBASimulationFactory* g_resumingFactory = nullptr;
XOBASimulation* g_insideResume = nullptr;
// Runs inside the outer SelectSimulation, on the same thread. If the inner call waited for the
// handle, it would wait for the very call that it keeps from finishing.
void instantiatingResume()
{
    ++g_resumes;
    XOBAParameterValue_t end;
    std::memset(&end, 0, sizeof end);
    end.parameterID = 0xFFFFFFFFu;
    g_insideResume = g_resumingFactory->Instantiate(&end, nullptr, nullptr, nullptr);
}

TEST_F(FactoryFixture, AnInstantiateFromInsideResumeGetsNoHandleYet)
{
    XOBABroker* b = create(instantiatingResume);
    g_resumingFactory = factoryOf(b);
    // A non-null placeholder, never dereferenced, so that the null below proves the inner
    // Instantiate ran and returned it.
    g_insideResume = reinterpret_cast<XOBASimulation*>(&g_resumingFactory);
    XOBASimulation* h = b->SelectSimulation(0, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_insideResume, nullptr);
    // The inner call must not start a second resume, which would call Instantiate again.
    EXPECT_EQ(g_resumes, 1);
    EXPECT_EQ(b->SelectSimulation(0, nullptr, nullptr, nullptr), h);
    EXPECT_EQ(g_resumes, 1);
    b->Release();
}

TEST_F(FactoryFixture, HandleForwardsEveryCall)
{
    FakeXOBATarget t;
    auto* info = new XOBATargetInfo_t;
    std::memset(info, 0, sizeof *info);
    pyx::copyXOBAText(info->instanceName, "top.cpu");
    engine.manager.registerTarget(info, &t, false);
    XOBABroker* b = create();
    XOBASimulation* h = b->SelectSimulation(0, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // The target was registered with the engine's manager, so getting it here shows that the
    // handle passes the call on and keeps no list of its own.
    EXPECT_EQ(h->GetTarget(0), &t);
    XOBATargetInfo_t out[2];
    uint32_t n = 0;
    EXPECT_EQ(h->GetTargetInfos(0, 2, out, &n), XOBA_STATUS_OK);
    EXPECT_EQ(n, 1u);
    RecordingSimCallback cb;
    h->AddCallbackObject(&cb);
    EXPECT_EQ(engine.callbackEntries(), 1u);
    h->RemoveCallbackObject(&cb);
    EXPECT_EQ(engine.callbackEntries(), 0u);
    int marker = 0;
    // The address of an int serves as an interface pointer. It is just compared, never called
    // through. Broker and factory must both find a name that was registered with the engine and
    // not by them.
    engine.engineRegistry.RegisterInterface("toy.Marker", 0, reinterpret_cast<CAInterface*>(&marker));
    EXPECT_EQ(b->ObtainInterface("toy.Marker", 0, nullptr), reinterpret_cast<CAInterface*>(&marker));
    EXPECT_EQ(factoryOf(b)->ObtainInterface("toy.Marker", 0, nullptr), reinterpret_cast<CAInterface*>(&marker));
    b->Release();
}

TEST_F(FactoryFixture, TracesMatchTheirTexts)
{
    // Each call from here to the release stands for a line in the lists below, so adding, dropping
    // or moving one changes what is expected.
    XOBABroker* b = create();
    XOBASimulation* h = b->SelectSimulation(0, nullptr, nullptr, nullptr);
    XOBASimulationInfo_t info;
    uint32_t n;
    b->GetSimulationInfos(0, 1, &info, &n);
    h->GetTarget(3);
    h->Release(false);
    factoryOf(b)->Release();
    b->Release();
    const void* e = &engine;
    const void* resume = reinterpret_cast<void*>(countResume);
    char created[128];
    std::snprintf(created, sizeof created, "name='dbg', resume=%p, join=%p", resume,
                  reinterpret_cast<void*>(countJoin));
    EXPECT_EQ(report.traces("CreateXOBABroker()"), (std::vector<std::string>{created}));
    // The handle is set when the simulation is selected, so that line comes between the
    // construction and the release.
    EXPECT_EQ(report.traces("XOBASimulationFactory"),
              (std::vector<std::string>{format("XOBASimulationFactory(name='dbg', engine=%p, resume=%p)", e, resume),
                                        format("setSimulation(engine=%p)", e), "Release()"}));
    // The request for factories comes from the factoryOf call just before the broker is released.
    // The destructor's line after "Release()" shows that the broker destroys itself there.
    EXPECT_EQ(
        report.traces("XOBABroker"),
        (std::vector<std::string>{"XOBABroker(name='dbg')", "SelectSimulation(simulationId=0)",
                                  "GetSimulationInfos(desiredNumberOfSimulations=1)",
                                  "GetSimulationFactories(desiredNumberOfFactories=4)", "Release()", "~XOBABroker()"}));
    EXPECT_EQ(report.traces("XOBASimulation"),
              (std::vector<std::string>{format("XOBASimulation(engine=%p, resume=%p)", e, resume),
                                        "GetTarget(targetID=3)", "Release(shutdown=false)"}));
    for (const auto& l : report.lines()) {
        // The check covers just the lines of the in-process objects, since the engine-side ones,
        // recorded in the same report, name other sources.
        if (l.id == "XOBABroker" || l.id == "XOBASimulation" || l.id == "XOBASimulationFactory" ||
            l.id == "CreateXOBABroker()") {
            EXPECT_EQ(l.source, "PYXXOBAFactory");
        }
    }
}

} // namespace
