// The built-in protocol ports: behaviours in order with their kinds, both
// ends of a connection, the refusal of a mismatched port, unbound answers
// and a peer that goes away.
#include "../ConnectorTestSupport.h"

#include "component/protocols/Runnable.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/VQControlProtocol.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAProtocol.h"
#include "foundation/registry/CAInterfaceRegistry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace conntest;
using mdlapi::XOBAReturn_t;

// Checks the protocol ports from both ends of a connection. A table of expected behaviours is
// first compared with freshly built ports. After that, fake owners bind their methods to the
// behaviours of one port, a second port is joined to it with connectTo, and a call on one end has
// to show up in the log or the answer of the owner at the other end. Slave behaviours are bound on
// the serving port and called from the connecting one, Master behaviours run the opposite way, and
// a Peer behaviour reaches both sides. Owners are bound by address, so each must stay alive while
// its port can still be called. The remaining tests cover refused connections, calls without a
// binding and a peer that is destroyed.
enum Kind { Slave, Master, Peer };

struct Expected {
    std::string name;
    Kind kind;
};

// One port type under test. The factory returns a new object that the caller must own, and it is a
// function rather than an instance because the test builds two ports for each case.
struct PortCase {
    std::string label;
    std::function<vq::Port*()> make;
    std::string protocol;
    // Order matters here, since the list is compared index by index with getBehaviours().
    std::vector<Expected> behaviours;
};

// Built on the first call and kept for the whole run, so the returned reference and the references
// taken while looping over it stay valid.
const std::vector<PortCase>& portCases()
{
    static const std::vector<PortCase> cases = {
        {"SimExec",
         [] { return new vq::SimExecutionControlProtocolQuarn(); },
         "",
         {{"stop", Slave},
          {"stopAndFatalError", Slave},
          {"simShutdown", Slave},
          {"simMessage", Slave},
          {"simKilled", Slave},
          {"getGlobalInterface", Slave}}},
        {"XOBAExec",
         [] { return new vq::XOBAExecutionControlProtocolQuarn(); },
         "",
         {{"run", Slave},
          {"stepCycle", Slave},
          {"stop", Slave},
          {"reset", Slave},
          {"getSystemProperty", Slave},
          {"getTargetInfo", Slave},
          {"getExecMode", Slave},
          {"lockSimState", Slave},
          {"releaseSimState", Slave},
          {"runRunnable", Slave},
          {"getProxyingOK", Slave},
          {"callbackModeChangeRun", Master},
          {"callbackModeChangeStop", Master},
          {"callbackReset", Master},
          {"callbackKillInterface", Master},
          {"callbackMessage", Master}}},
        {"Control",
         [] { return new vq::VQControlProtocol(); },
         "Haldor::Builtin.ControlProtocol",
         {{"configure", Slave},
          {"init", Slave},
          {"interconnect", Slave},
          {"reset", Slave},
          {"loadApplicationFile", Slave},
          {"serializeState", Slave},
          {"interrupt", Slave},
          {"disconnect", Slave},
          {"terminate", Slave},
          {"populateXOBAMap", Slave},
          {"step", Slave},
          {"getProperty", Slave},
          {"callSimEngine", Master},
          {"idle", Peer},
          {"quit", Master},
          {"setSimulationEngine", Slave},
          {"message", Master}}},
        {"XOBAProtocol",
         [] { return new vq::XOBAProtocol(); },
         "",
         {{"GetParameters", Slave},
          {"GetParameterInfo", Slave},
          {"GetParameterValues", Slave},
          {"SetParameters", Slave},
          {"GetInstructionCount", Slave},
          {"GetCycleCount", Slave},
          {"LoadApplicationFile", Slave},
          {"GetProperty", Slave},
          {"GetApplicationsAndCommandLineParams", Slave},
          {"simShutdown", Master},
          {"xobaRefresh", Master}}},
    };
    return cases;
}

// Maps a connector to the kind used in the table. The peer question has to come first, because the
// directed connector is dereferenced afterwards without a null check.
Kind kindOf(vq::Connectable* c)
{
    if (c->asPeerConnectorBase())
        return Peer;
    // A directed connector has two outcomes here: the slave direction gives Slave and anything
    // else counts as Master.
    return c->asDirectedConnectorBase()->getDirection() == vq::DirectedConnectorBase::kSlaveBehaviour ? Slave : Master;
}

TEST(ProtocolPorts, BehavioursInOrderWithTheirKinds)
{
    // Declared outside the loop so that it outlives each port that takes it as parent.
    NamedNode owner("cpu");
    for (const PortCase& pc : portCases()) {
        SCOPED_TRACE(pc.label);
        std::unique_ptr<vq::Port> port(pc.make());
        port->setName("p");
        // The parent supplies the first part of the hierarchical names, so "stop" is expected as
        // "cpu.p.stop".
        port->setParent(&owner);
        EXPECT_EQ(port->getProtocolName(), pc.protocol);
        // The connectors belong to the port object itself, so the port must not claim to own them
        // as separately allocated objects.
        EXPECT_FALSE(port->getOwnsConnectors());
        const auto& list = port->getBehaviours();
        // Stops the test on a different count, because the loop below uses one index for both
        // lists and would run past the end of the shorter one.
        ASSERT_EQ(list.size(), pc.behaviours.size());
        // Addresses are compared as byte pointers. Starting from the port itself means that the
        // first connector must already lie behind the start of the port.
        const char* previous = reinterpret_cast<const char*>(port.get());
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(pc.behaviours[i].name);
            EXPECT_EQ(list[i].name, pc.behaviours[i].name);
            EXPECT_EQ(list[i].connector->getName(), pc.behaviours[i].name);
            EXPECT_EQ(list[i].connector->getParent(), port.get());
            EXPECT_EQ(list[i].connector->getHierarchicalName(), "cpu.p." + pc.behaviours[i].name);
            EXPECT_EQ(kindOf(list[i].connector), pc.behaviours[i].kind);
            // The connectors are members laid out in the same order.
            const char* here = reinterpret_cast<const char*>(list[i].connector);
            EXPECT_GT(here, previous);
            // A coarse upper limit shared by all the cases, taken from the port with the longest
            // behaviour list. It catches connectors that were placed far away from the port.
            EXPECT_LT(here, reinterpret_cast<const char*>(port.get()) + sizeof(vq::VQControlProtocol) * 2);
            previous = here;
        }
        // Every class connects to its own kind.
        std::unique_ptr<vq::Port> other(pc.make());
        // This only asks; neither port is connected by it.
        EXPECT_TRUE(port->canConnectTo(other.get()));
    }
}

// The engine side binds the slave behaviours on its "simExec" port; a
// component connects its own port to it and calls.
struct FakeEngine {
    std::vector<std::string> log;
    // The test compares the address of this member with the pointer that comes back through the
    // port.
    mdlapi::CAInterfaceRegistry registry{"global"};

    void stop() { log.push_back("stop"); }
    void stopAndFatalError(const std::string& text) { log.push_back("fatal " + text); }
    void simShutdown() { log.push_back("shutdown"); }
    void simMessage(const char* text) { log.push_back(std::string("message ") + text); }
    void simKilled() { log.push_back("killed"); }
    mdlapi::CAInterface* global() { return &registry; }

    // The comma expression logs first and then yields the status, so the entry is written before
    // the caller sees the answer.
    XOBAReturn_t run() { return (log.push_back("run"), mdlapi::XOBA_STATUS_OK); }
    XOBAReturn_t stepCycle(unsigned long n)
    {
        log.push_back("step " + std::to_string(n));
        return mdlapi::XOBA_STATUS_OK;
    }
    // Needs a name of its own because stop() above already serves the other port and returns
    // nothing. The busy status lets a test tell this answer from a plain OK.
    XOBAReturn_t xobaStop() { return (log.push_back("xoba stop"), mdlapi::XOBA_STATUS_TargetBusy); }
    // Runs the caller's object and hands its status back unchanged. Nothing is logged, so this
    // call leaves no trace in the engine's log.
    XOBAReturn_t runRunnable(vq::Runnable& r) { return r.run(); }
    std::string property(const std::string& name) { return "value of " + name; }
    bool proxyingOK() { return true; }

    // The bindings keep the address of this engine, so it must outlive any call made through the
    // port.
    void bind(vq::SimExecutionControlProtocolQuarn& p)
    {
        p.stop.addBinding(vq::Binding(this, &FakeEngine::stop));
        p.stopAndFatalError.addBinding(vq::Binding(this, &FakeEngine::stopAndFatalError));
        p.simShutdown.addBinding(vq::Binding(this, &FakeEngine::simShutdown));
        p.simMessage.addBinding(vq::Binding(this, &FakeEngine::simMessage));
        p.simKilled.addBinding(vq::Binding(this, &FakeEngine::simKilled));
        p.getGlobalInterface.addBinding(vq::Binding(this, &FakeEngine::global));
    }
    // Binds six of the eleven slave behaviours. reset, getTargetInfo, getExecMode, lockSimState
    // and releaseSimState stay unbound, so a test that calls one of them through this engine gets
    // the answer for an undefined behaviour.
    void bind(vq::XOBAExecutionControlProtocolQuarn& p)
    {
        p.run.addBinding(vq::Binding(this, &FakeEngine::run));
        p.stepCycle.addBinding(vq::Binding(this, &FakeEngine::stepCycle));
        p.stop.addBinding(vq::Binding(this, &FakeEngine::xobaStop));
        p.runRunnable.addBinding(vq::Binding(this, &FakeEngine::runRunnable));
        p.getSystemProperty.addBinding(vq::Binding(this, &FakeEngine::property));
        p.getProxyingOK.addBinding(vq::Binding(this, &FakeEngine::proxyingOK));
    }
};

// Receives the callbacks that the engine side sends. It covers four of the five Master behaviours
// and leaves callbackKillInterface without a receiver.
struct DebugSide {
    std::vector<std::string> log;
    void modeRun() { log.push_back("mode run"); }
    void modeStop() { log.push_back("mode stop"); }
    void reset(unsigned int level) { log.push_back("reset " + std::to_string(level)); }
    void message(const std::string& text) { log.push_back("message " + text); }
};

TEST(ProtocolPorts, SimExecConnectsComponentToEngine)
{
    FakeEngine engine;
    // Declared after the engine, so both ports are destroyed before the object their bindings
    // point to.
    vq::SimExecutionControlProtocolQuarn enginePort, componentPort;
    engine.bind(enginePort);
    // The component's port has no bindings of its own, so without the connection each call below
    // would end in the report for undefined behaviours.
    ASSERT_TRUE(componentPort.connectTo(&enginePort));
    componentPort.stop();
    componentPort.stopAndFatalError("disk full");
    componentPort.simShutdown();
    componentPort.simMessage("hello");
    componentPort.simKilled();
    // Comparing addresses shows that the engine's own registry came back through the connection.
    EXPECT_EQ(componentPort.getGlobalInterface(), &engine.registry);
    EXPECT_EQ(engine.log, (std::vector<std::string>{"stop", "fatal disk full", "shutdown", "message hello", "killed"}));
}

TEST(ProtocolPorts, XOBAExecCarriesRunControlAndModeChanges)
{
    FakeEngine engine;
    DebugSide debug;
    vq::XOBAExecutionControlProtocolQuarn enginePort, debugPort;
    // One connection carries both directions: the engine binds the slave behaviours on its port,
    // and the debugger binds the callbacks on its own before the two are joined.
    engine.bind(enginePort);
    debugPort.callbackModeChangeRun.addBinding(vq::Binding(&debug, &DebugSide::modeRun));
    debugPort.callbackModeChangeStop.addBinding(vq::Binding(&debug, &DebugSide::modeStop));
    debugPort.callbackReset.addBinding(vq::Binding(&debug, &DebugSide::reset));
    debugPort.callbackMessage.addBinding(vq::Binding(&debug, &DebugSide::message));
    ASSERT_TRUE(debugPort.connectTo(&enginePort));

    EXPECT_EQ(debugPort.run(), mdlapi::XOBA_STATUS_OK);
    // 1 << 40 is 1099511627776, which does not fit in 32 bits, so the log entry further down shows
    // that the count was not cut on the way.
    EXPECT_EQ(debugPort.stepCycle(1ul << 40), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(debugPort.stop(), mdlapi::XOBA_STATUS_TargetBusy);
    EXPECT_EQ(debugPort.getSystemProperty("arch"), "value of arch");
    EXPECT_TRUE(debugPort.getProxyingOK());
    // A local job that counts its runs and answers with an error. The error must travel back
    // through the engine, and the count of 1 shows that this very object was run, once.
    struct Work : vq::Runnable {
        int runs = 0;
        XOBAReturn_t run() override { return (++runs, mdlapi::XOBA_STATUS_GeneralError); }
    } work;
    EXPECT_EQ(debugPort.runRunnable(work), mdlapi::XOBA_STATUS_GeneralError);
    EXPECT_EQ(work.runs, 1);
    // Three entries for six calls, because property(), proxyingOK() and runRunnable() do not write
    // to the log.
    EXPECT_EQ(engine.log, (std::vector<std::string>{"run", "step 1099511627776", "xoba stop"}));

    // The callbacks are called on the engine's port and must arrive at the debugger, whose port
    // holds the bindings.
    enginePort.callbackModeChangeRun();
    enginePort.callbackModeChangeStop();
    enginePort.callbackReset(3);
    enginePort.callbackMessage("halted");
    EXPECT_EQ(debug.log, (std::vector<std::string>{"mode run", "mode stop", "reset 3", "message halted"}));
}

struct Component {
    std::vector<std::string> log;
    void init() { log.push_back(name + " init"); }
    void reset(int level) { log.push_back(name + " reset " + std::to_string(level)); }
    void load(const std::string& file) { log.push_back(name + " load " + file); }
    void populate(std::map<std::string, mdlapi::CAInterface*>& m, const std::string& prefix)
    {
        // Writes into the caller's map. With the prefix "top." and the name "cpu" the new key is
        // "top.cpu", and its value is a null pointer.
        m[prefix + name] = nullptr;
    }
    std::string property(const std::string& key) { return name + "." + key; }
    void idle() { log.push_back(name + " idle"); }
    // Declared after the log, and the brace initialisation in the test depends on that order: the
    // empty braces fill the log and "cpu" fills the name.
    std::string name;
};

// The controller's end of the control port. It answers the Master behaviours and also has an
// idle() of its own, because that behaviour is shared by both peers.
struct Controller {
    std::vector<std::string> log;
    void message(const std::string& text, int severity) { log.push_back(text + "/" + std::to_string(severity)); }
    std::string callSimEngine(const std::string& request) { return "engine:" + request; }
    void quit() { log.push_back("quit"); }
    void idle() { log.push_back("controller idle"); }
};

TEST(ProtocolPorts, ControlPortBetweenControllerAndComponent)
{
    Component comp{{}, "cpu"};
    Controller ctl;
    // Each side binds what it serves: the component takes the slave behaviours, the controller the
    // Master ones, and idle is bound on both ports.
    vq::VQControlProtocol controllerPort, componentPort;
    componentPort.init.addBinding(vq::Binding(&comp, &Component::init));
    componentPort.reset.addBinding(vq::Binding(&comp, &Component::reset));
    componentPort.loadApplicationFile.addBinding(vq::Binding(&comp, &Component::load));
    componentPort.populateXOBAMap.addBinding(vq::Binding(&comp, &Component::populate));
    componentPort.getProperty.addBinding(vq::Binding(&comp, &Component::property));
    componentPort.idle.addBinding(vq::Binding(&comp, &Component::idle));
    controllerPort.message.addBinding(vq::Binding(&ctl, &Controller::message));
    controllerPort.callSimEngine.addBinding(vq::Binding(&ctl, &Controller::callSimEngine));
    controllerPort.quit.addBinding(vq::Binding(&ctl, &Controller::quit));
    controllerPort.idle.addBinding(vq::Binding(&ctl, &Controller::idle));
    ASSERT_TRUE(controllerPort.connectTo(&componentPort));

    controllerPort.init();
    // A negative level shows that the sign survives the trip.
    controllerPort.reset(-2);
    controllerPort.loadApplicationFile("app.elf");
    std::map<std::string, mdlapi::CAInterface*> map;
    controllerPort.populateXOBAMap(map, "top.");
    // Counts the key instead of reading the value, because the stored pointer is null and would
    // look the same as a missing entry.
    EXPECT_EQ(map.count("top.cpu"), 1u);
    EXPECT_EQ(controllerPort.getProperty("kind"), "cpu.kind");
    EXPECT_EQ(comp.log, (std::vector<std::string>{"cpu init", "cpu reset -2", "cpu load app.elf"}));

    // From here the component's port is the caller, and the Master behaviours must reach the
    // controller.
    componentPort.message("overheated", 2);
    EXPECT_EQ(componentPort.callSimEngine("status"), "engine:status");
    componentPort.quit();
    // callSimEngine() only returns a string, so the three calls leave two entries.
    EXPECT_EQ(ctl.log, (std::vector<std::string>{"overheated/2", "quit"}));

    // "idle" reaches every member of the peer group, whoever calls.
    comp.log.clear();
    ctl.log.clear();
    componentPort.idle();
    // Only the sum is checked. One entry from the component, which belongs to the port that made
    // the call, and one from the controller make 2.
    EXPECT_EQ(comp.log.size() + ctl.log.size(), 2u);
}

// Same-named behaviours of another signature or direction are refused with
// the connector report, and the process would end with status 1.
TEST(ProtocolPorts, MismatchedPortIsRefusedWithTheConnectorReport)
{
    struct Pair {
        std::string label;
        std::function<vq::Port*()> source, target;
        // The behaviour name that both ports share and that must cause the refusal. For "stop" and
        // "reset" the signatures differ; "simShutdown" is Master in XOBAProtocol but Slave in
        // SimExec, so there the direction clashes.
        std::string behaviour;
    };
    const std::vector<Pair> pairs = {
        {"SimExec to XOBAExec", [] { return new vq::SimExecutionControlProtocolQuarn(); },
         [] { return new vq::XOBAExecutionControlProtocolQuarn(); }, "stop"},
        {"XOBAExec to SimExec", [] { return new vq::XOBAExecutionControlProtocolQuarn(); },
         [] { return new vq::SimExecutionControlProtocolQuarn(); }, "stop"},
        {"Control to XOBAExec", [] { return new vq::VQControlProtocol(); },
         [] { return new vq::XOBAExecutionControlProtocolQuarn(); }, "reset"},
        {"XOBAProtocol to SimExec", [] { return new vq::XOBAProtocol(); },
         [] { return new vq::SimExecutionControlProtocolQuarn(); }, "simShutdown"},
        {"XOBAExec to Control", [] { return new vq::XOBAExecutionControlProtocolQuarn(); },
         [] { return new vq::VQControlProtocol(); }, "reset"},
    };
    // While this guard lives, the exit of a refused connection arrives as an ExitCalled exception,
    // which lets the loop go on to the next pair.
    ExitHookGuard guard;
    // Behaviours without a same-named counterpart are skipped: nothing to refuse.
    vq::VQControlProtocol control;
    vq::XOBAProtocol protocol;
    // Some names here differ only in case, such as "getProperty" and "GetProperty". They do not
    // count as the same behaviour, so the connection succeeds.
    EXPECT_TRUE(control.connectTo(&protocol));
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.label);
        std::unique_ptr<vq::Port> source(p.source()), target(p.target());
        // These ports have no parent, so the report shows names such as "from.stop" and "to.stop".
        source->setName("from");
        target->setName("to");
        // The question alone answers false without a report or an exit; only connectTo() below
        // leads to those.
        EXPECT_FALSE(source->canConnectTo(target.get()));
        // The two connectors are looked up by name because the expected report contains their
        // dynamic type names.
        vq::Connectable* s = nullptr;
        vq::Connectable* t = nullptr;
        for (const auto& b : source->getBehaviours())
            if (b.name == p.behaviour)
                s = b.connector;
        for (const auto& b : target->getBehaviours())
            if (b.name == p.behaviour)
                t = b.connector;
        // Both pointers are dereferenced below for their type, so a behaviour name missing from
        // either port has to stop the test here.
        ASSERT_TRUE(s && t);
        // Stays at -1 if connectTo() returns normally, so a connection that is wrongly accepted
        // fails the status check.
        int status = -1;
        const std::string out = captureStdout([&] {
            // The exception is caught inside the captured function, so the capture ends normally
            // and returns the text printed up to the exit.
            try {
                source->connectTo(target.get());
            } catch (const ExitCalled& e) {
                status = e.status;
            }
        });
        EXPECT_EQ(status, 1);
        const std::string b = p.behaviour;
        // For the first pair the report opens with "Connecting 'stop' from from.stop to to.stop :
        // FAILED", followed by the error and both connectors with their types.
        const std::string head = "Connecting '" + b + "' from from." + b + " to to." + b + " : FAILED\n\n" +
            "*** ERROR: incompatible '" + b + "' behavior in port protocols.\n" +
            "  Cannot connect the following two behaviors:\n" + "    Source: \"from." + b + "\" (" +
            vq::dynamicTypeName(typeid(*s)) + ")\n" + "    Target: \"to." + b + "\" (" +
            vq::dynamicTypeName(typeid(*t)) + ")\n\n" + "----- detailed dumps of failing connectors -----\n";
        // Only the fixed start is compared exactly. The dumps behind it are left open, and the
        // next check just asks that their closing line was printed.
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_NE(out.find("----- end detailed dumps of failing connectors -----\n"), std::string::npos);
    }
}

// Without a hook the process really ends, with status 1.
TEST(ProtocolPortsDeathTest, MismatchEndsTheProcess)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT matches its pattern against the child's standard error, which is why the
    // statement first sends descriptor 1 to descriptor 2.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the report goes to standard output
            vq::SimExecutionControlProtocolQuarn sim;
            vq::XOBAExecutionControlProtocolQuarn xoba;
            sim.connectTo(&xoba);
        },
        testing::ExitedWithCode(1), "incompatible 'stop' behavior in port protocols");
}

// Unbound behaviours: the report on standard error, then an empty answer;
// a XOBA status answers XOBA_STATUS_CmdNotSupported.
TEST(ProtocolPorts, UnboundBehavioursReportAndAnswerEmpty)
{
    // None of these ports gets a binding or a connection, so each call below has nowhere to go.
    vq::SimExecutionControlProtocolQuarn sim;
    vq::XOBAExecutionControlProtocolQuarn xoba;
    vq::VQControlProtocol control;
    vq::XOBAProtocol protocol;
    // Needed for the dump at the end of the test, which has to start with this port name.
    sim.setName("simExec");
    // One call and its expected answer. Each answer is turned into text so that statuses, strings,
    // pointers and flags fit into one table.
    struct Case {
        std::string label;
        std::function<std::string()> call;
        std::string result;
    };
    // Would answer OK if it were run, so the expected 4 shows that the status did not come from
    // this job.
    struct NoWork : vq::Runnable {
        XOBAReturn_t run() override { return mdlapi::XOBA_STATUS_OK; }
    } work;
    mdlapi::XOBATargetInfo_t info{};
    // The text and the count below start with recognisable values. The expected "4 unchanged" and
    // "4 5" show that an undefined behaviour leaves its output arguments alone.
    std::string text = "unchanged";
    uint64_t count = 5;
    const auto st = [](XOBAReturn_t s) { return std::to_string(s); };
    const std::vector<Case> cases = {
        {"getGlobalInterface", [&] { return std::string(sim.getGlobalInterface() ? "pointer" : "null"); }, "null"},
        {"run", [&] { return st(xoba.run()); }, "4"},
        {"stepCycle", [&] { return st(xoba.stepCycle(1)); }, "4"},
        {"xoba stop", [&] { return st(xoba.stop()); }, "4"},
        {"xoba reset", [&] { return st(xoba.reset(0)); }, "4"},
        {"getSystemProperty", [&] { return "[" + xoba.getSystemProperty("x") + "]"; }, "[]"},
        {"getTargetInfo", [&] { return st(xoba.getTargetInfo(nullptr, &info)); }, "4"},
        {"getExecMode", [&] { return std::to_string(xoba.getExecMode()); }, "0"},
        {"lockSimState", [&] { return std::string(xoba.lockSimState() ? "pointer" : "null"); }, "null"},
        {"runRunnable", [&] { return st(xoba.runRunnable(work)); }, "4"},
        {"getProxyingOK", [&] { return std::string(xoba.getProxyingOK() ? "true" : "false"); }, "false"},
        {"getProperty", [&] { return "[" + control.getProperty("x") + "]"; }, "[]"},
        {"callSimEngine", [&] { return "[" + control.callSimEngine("x") + "]"; }, "[]"},
        {"GetProperty", [&] { return st(protocol.GetProperty("name", text)) + " " + text; }, "4 unchanged"},
        {"GetInstructionCount", [&] { return st(protocol.GetInstructionCount(count)) + " " + std::to_string(count); },
         "4 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string result;
        // The inner capture swallows the dump on standard output, and the outer one keeps standard
        // error, so the next check sees the report line by itself.
        const std::string err = captureStderr([&] { captureStdout([&] { result = c.call(); }); });
        EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
        EXPECT_EQ(result, c.result);
    }
    // The dump that follows the report names the connector.
    const std::string dump = captureStdout([&] { captureStderr([&] { sim.getGlobalInterface(); }); });
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // leaves the rest of the dump open.
    EXPECT_EQ(dump.rfind("SlaveConnector:  simExec.getGlobalInterface(", 0), 0u) << dump;
}

// The peer port goes away: the survivor's behaviours resolve again without it.
TEST(ProtocolPorts, DestroyedPeerLeavesThePortUsable)
{
    FakeEngine engine;
    vq::XOBAExecutionControlProtocolQuarn debugPort;
    {
        // Lives only in this block. Its destruction at the closing brace takes the peer away while
        // debugPort and the engine stay alive.
        auto enginePort = std::make_unique<vq::XOBAExecutionControlProtocolQuarn>();
        engine.bind(*enginePort);
        ASSERT_TRUE(debugPort.connectTo(enginePort.get()));
        EXPECT_EQ(debugPort.run(), mdlapi::XOBA_STATUS_OK);
    }
    // Starts as OK, so the status checked below must have come from the call.
    XOBAReturn_t r = mdlapi::XOBA_STATUS_OK;
    const std::string err = captureStderr([&] { captureStdout([&] { r = debugPort.run(); }); });
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);

    vq::XOBAExecutionControlProtocolQuarn second;
    engine.bind(second);
    // The surviving port can be connected anew after losing its first peer.
    ASSERT_TRUE(debugPort.connectTo(&second));
    EXPECT_EQ(debugPort.run(), mdlapi::XOBA_STATUS_OK);
    // One entry comes from before the peer went away and one from after the new connection; the
    // call in between added none.
    EXPECT_EQ(engine.log, (std::vector<std::string>{"run", "run"}));
}

// Serves as the owner at either end. Only refresh() and shutdown() write to the log, so the log
// shows which end received the Master calls.
struct ParameterOwner {
    std::vector<std::string> log;
    XOBAReturn_t instructions(unsigned long& n)
    {
        // Larger than 32 bits can hold, so a narrowed reference or copy would show in the test.
        n = 123456789012ul;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t cycles(unsigned long& n, bool system)
    {
        // Sets the output and still returns a status other than OK, so the test can see that the
        // two reach the caller independently of each other.
        n = system ? 2 : 1;
        return mdlapi::XOBA_STATUS_ArgNotSupported;
    }
    XOBAReturn_t property(const std::string& name, std::string& value)
    {
        value = "v(" + name + ")";
        return mdlapi::XOBA_STATUS_OK;
    }
    // Offers a single parameter. Start 0 with 4 desired sets the count to 1 and the id to 9; any
    // other start, or 0 desired, sets the count to 0 and leaves the output untouched.
    XOBAReturn_t parameters(unsigned int start, unsigned int desired, unsigned int* actual,
                            mdlapi::XOBAParameterInfo_t* out)
    {
        *actual = desired > 0 && start == 0 ? 1 : 0;
        if (*actual)
            out->id = 9;
        return mdlapi::XOBA_STATUS_OK;
    }
    void applications(std::map<std::string, std::string>& m) { m["app.elf"] = "-v"; }
    void refresh(unsigned int reason) { log.push_back("refresh " + std::to_string(reason)); }
    void shutdown() { log.push_back("shutdown"); }
};

TEST(ProtocolPorts, XOBAProtocolBothEnds)
{
    // Two owners of the same type, one for each end, so their separate logs tell where a call
    // arrived.
    ParameterOwner slaveOwner, masterOwner;
    vq::XOBAProtocol masterEnd, slaveEnd;
    slaveEnd.GetInstructionCount.addBinding(vq::Binding(&slaveOwner, &ParameterOwner::instructions));
    slaveEnd.GetCycleCount.addBinding(vq::Binding(&slaveOwner, &ParameterOwner::cycles));
    slaveEnd.GetProperty.addBinding(vq::Binding(&slaveOwner, &ParameterOwner::property));
    slaveEnd.GetParameters.addBinding(vq::Binding(&slaveOwner, &ParameterOwner::parameters));
    slaveEnd.GetApplicationsAndCommandLineParams.addBinding(vq::Binding(&slaveOwner, &ParameterOwner::applications));
    masterEnd.xobaRefresh.addBinding(vq::Binding(&masterOwner, &ParameterOwner::refresh));
    masterEnd.simShutdown.addBinding(vq::Binding(&masterOwner, &ParameterOwner::shutdown));
    ASSERT_TRUE(masterEnd.connectTo(&slaveEnd));

    unsigned long n = 0;
    EXPECT_EQ(masterEnd.GetInstructionCount(n), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(n, 123456789012ul);
    EXPECT_EQ(masterEnd.GetCycleCount(n, true), mdlapi::XOBA_STATUS_ArgNotSupported);
    // The second call overwrites the large number from the first: with the flag set to true the
    // owner writes 2.
    EXPECT_EQ(n, 2u);
    std::string value;
    EXPECT_EQ(masterEnd.GetProperty("isa", value), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(value, "v(isa)");
    // Starts at 7 so that the expected 1 can only have been written by the owner.
    unsigned int actual = 7;
    mdlapi::XOBAParameterInfo_t info{};
    EXPECT_EQ(masterEnd.GetParameters(0, 4, &actual, &info), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(info.id, 9u);
    std::map<std::string, std::string> apps;
    masterEnd.GetApplicationsAndCommandLineParams(apps);
    EXPECT_EQ(apps, (std::map<std::string, std::string>{{"app.elf", "-v"}}));

    // Now the slave end calls, and the behaviours bound on the master end must answer.
    slaveEnd.xobaRefresh(8);
    slaveEnd.simShutdown();
    EXPECT_EQ(masterOwner.log, (std::vector<std::string>{"refresh 8", "shutdown"}));
    EXPECT_TRUE(slaveOwner.log.empty());
}

} // namespace
