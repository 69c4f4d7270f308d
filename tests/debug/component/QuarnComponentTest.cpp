// The generated-component base: construction, buffered messages, the
// parameter getters and names, control wiring and the XOBA map, the
// engine's services through a fake simulation, and the Tarvo instance on a
// real global instance.
#include "debug/component/QuarnComponent.h"

#include "component/Port.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "foundation/os/ProcessExit.h"
#include "support/FakeSimulation.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Messages = std::vector<std::pair<std::string, int>>;
using Params = QuarnComponent::ParameterMap;
using Property = QuarnComponent::Property;

// Takes a component base through its life: names and properties read at construction, typed
// parameter getters, messages held back until they can be delivered, parents and children wired
// through control ports, and services found through a fake simulation. Generated is the component
// under test and Controller the listener on the far side of its control port. Where a message goes
// depends on whether buffering has ended and whether a receiver is connected, so the message tests
// differ mainly in the order of those steps. The last tests register the component with a real
// global instance and read its properties back through a second one.
template <class F>
std::string captureStdout(F&& f)
{
    // An exception leaving f would skip the closing call and leave the capture open, so a caller
    // that expects one catches it inside f.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Passes the constructor through with defaults for whatever a test leaves out, and makes
// parameterDescriptions public so that a test can fill it.
class Generated : public QuarnComponent {
public:
    explicit Generated(const char* name, vq::SimulationContext* context = nullptr, const Params& params = {},
                       const Property* properties = nullptr)
        : QuarnComponent(name, context, params, properties)
    {}
    using QuarnComponent::parameterDescriptions;
};

// Whoever listens on a component's "$control".
struct Controller {
    // The handler is bound at construction, but nothing arrives until the test connects this port
    // to a component's control port.
    Controller() { port.message.addBinding(vq::Binding(this, &Controller::message)); }
    void message(const std::string& text, int severity) { received.emplace_back(text, severity); }
    vq::VQControlProtocol port;
    Messages received;
};

// The record of the exit hook; it throws so the test goes on.
int exitCalls = 0;
// Starts as Exit, which differs from the expected Abort, so the fatal test cannot pass on the
// initial value.
vq::ExitKind seenExit = vq::ExitKind::Exit;
struct Exited {};
void recordingExitHook(int, vq::ExitKind kind)
{
    ++exitCalls;
    seenExit = kind;
    throw Exited{};
}

TEST(QuarnComponent, Construction)
{
    // The third field limits how much of the value is used. 0 takes all of it, 3 cuts "1234" to
    // "123", and 8 on "12" still stops at the end of the string. For a repeated name the later
    // value wins, and a null name ends the list, so "after" is not read.
    const Property props[] = {{"whole", "1234", 0},      {"cut", "1234", 3},     {"longer", "12", 8},
                              {"twice", "first", 0},     {"twice", "second", 0}, {nullptr, "ignored", 0},
                              {"after", "never read", 0}};
    const Params params{{"freq", "100"}};
    // The last colon separates the instance name from its parent's path and turns into a dot in
    // the hierarchical name. The path below the top drops the first element: "top.sub.core"
    // becomes "sub.core".
    Generated core("top.sub:core", nullptr, params, props);
    EXPECT_EQ(core.getName(), "core");
    EXPECT_EQ(core.getHierarchicalName(), "top.sub.core");
    EXPECT_EQ(core.getLocalPrefix(), "core.");
    EXPECT_EQ(core.getPathBelowTop(), "sub.core");
    EXPECT_EQ(core.getParameters(), params);
    EXPECT_EQ(
        core.getInstanceProperties(),
        (std::map<std::string, std::string>{{"whole", "1234"}, {"cut", "123"}, {"longer", "12"}, {"twice", "second"}}));
    EXPECT_EQ(core.lookupPort("$control"), &core.getControlPort());
    EXPECT_EQ(core.getControlPort().getParent(), &core);
    // Buffering is on from construction, so messages sent before anyone has connected are kept.
    EXPECT_TRUE(core.isBuffering());
    EXPECT_EQ(core.getTarvoInstance(), nullptr);

    // Without a separator the name is also the full path, and there is no top element to drop. A
    // null property list gives an empty map.
    Generated plain("plain");
    EXPECT_EQ(plain.getName(), "plain");
    EXPECT_EQ(plain.getHierarchicalName(), "plain");
    EXPECT_EQ(plain.getPathBelowTop(), "plain");
    EXPECT_TRUE(plain.getInstanceProperties().empty());
}

TEST(QuarnComponent, NamesFromPaths)
{
    // Only a colon splits off the name: "a.b" stays whole, and a trailing colon leaves an empty
    // name.
    EXPECT_EQ(QuarnComponent::instanceNameFromPath("a:b:c"), "c");
    EXPECT_EQ(QuarnComponent::instanceNameFromPath("a.b"), "a.b");
    EXPECT_EQ(QuarnComponent::instanceNameFromPath("a:"), "");
    Generated deep("a.b:c");
    EXPECT_EQ(deep.getPathBelowTop(), "b.c");
}

TEST(QuarnComponent, ParameterGetters)
{
    const Params p{{"t", "TRUE"}, {"hex", "0x10"}, {"oct", "010"}, {"big", "20"},    {"empty", ""},
                   {"zero", "0"}, {"no", "False"}, {"one", "1"},   {"word", "maybe"}};
    // A highest below lowest, such as 0 and -1, switches the range off: "big" in [5, 1] stays 20,
    // while [0, 10] lowers it to 10 and [30, 40] raises it to 30. The default is clamped too, so
    // an absent value with default -3 gives 0 in [0, 9]. Prefixes choose the base, "0x10" being 16
    // and "010" being 8, and an empty value counts as absent.
    const struct {
        std::string name;
        int64_t def, lowest, highest, result;
    } ints[] = {
        {"t", 5, 0, -1, 1},      {"hex", 0, 0, -1, 16},  {"oct", 0, 0, -1, 8},   {"big", 0, 0, 10, 10},
        {"big", 0, 5, 1, 20},    {"big", 0, 30, 40, 30}, {"empty", 7, 0, -1, 7}, {"absent", -3, 0, -1, -3},
        {"absent", -3, 0, 9, 0}, {"zero", 4, 0, -1, 0},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.name + " in [" + std::to_string(c.lowest) + ", " + std::to_string(c.highest) + "]");
        EXPECT_EQ(QuarnComponent::getParameterInt(p, c.name, c.def, c.lowest, c.highest), c.result);
    }
    // For the names that are present, the default is the opposite of the expected result, so
    // falling back on it would be noticed. An empty value is false here, whereas the integer
    // getter returns its default for it. A word that is not a form of false, such as "maybe", is
    // true.
    const struct {
        std::string name;
        bool def, result;
    } bools[] = {{"empty", true, false}, {"zero", true, false},  {"no", true, false},     {"one", false, true},
                 {"word", false, true},  {"absent", true, true}, {"absent", false, false}};
    for (const auto& c : bools) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuarnComponent::getParameterBool(p, c.name, c.def), c.result);
    }
    EXPECT_EQ(QuarnComponent::getParameterString(p, "word", "d"), "maybe");
    // For strings an empty value is a value: the default is used only when the name is missing.
    EXPECT_EQ(QuarnComponent::getParameterString(p, "empty", "d"), "");
    EXPECT_EQ(QuarnComponent::getParameterString(p, "absent", "d"), "d");
}

TEST(QuarnComponent, NothingReachesTheReceiverBeforeBufferingEnds)
{
    Generated core("core");
    Controller ctl;
    // The receiver is connected before the first message, so what holds the messages back is the
    // buffering and not a missing listener.
    ctl.port.connectTo(&core.getControlPort());
    const std::string printed = captureStdout([&] {
        core.message("one", 1);
        // printMessage takes the severity first and message takes it last. The formatted text
        // joins the same queue, in order of sending.
        core.printMessage(0, "two %d", 2);
        core.flushMessages(false); // nothing while buffering
    });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(ctl.received.empty());
    EXPECT_EQ(core.getPendingMessages(), (Messages{{"one", 1}, {"two 2", 0}}));
    // With a receiver connected, ending the buffering delivers the queue in order. From then on a
    // message goes straight through and leaves nothing pending.
    core.endMessageBuffering();
    EXPECT_EQ(ctl.received, (Messages{{"one", 1}, {"two 2", 0}}));
    core.message("three", -1);
    EXPECT_EQ(ctl.received, (Messages{{"one", 1}, {"two 2", 0}, {"three", -1}}));
    EXPECT_TRUE(core.getPendingMessages().empty());
}

TEST(QuarnComponent, MessagesWaitForAReceiverThenGoFirst)
{
    Generated core("core");
    core.endMessageBuffering(); // nobody listens yet
    // Sent after buffering ended but with nobody connected, these are held rather than lost.
    core.message("early", 1);
    core.message("later", 2);
    Controller ctl;
    ctl.port.connectTo(&core.getControlPort());
    // This message first brings out the two held ones, so the receiver sees them in the order they
    // were sent.
    core.message("now", 0);
    EXPECT_EQ(ctl.received, (Messages{{"early", 1}, {"later", 2}, {"now", 0}}));
}

TEST(QuarnComponent, EndingBufferingWithoutReceiverDropsThePending)
{
    Generated core("core");
    // What matters is when the message was sent. This one is already queued when buffering ends
    // without a receiver, so it is discarded; one sent after that point would wait, as in the test
    // before.
    core.message("lost", 1);
    EXPECT_EQ(captureStdout([&] { core.endMessageBuffering(); }), "");
    EXPECT_TRUE(core.getPendingMessages().empty());
}

TEST(QuarnComponent, FlushPrintsWithPrefixes)
{
    Generated core("core");
    // Runs through the severities that have a prefix, -1 to 2, and one beyond them, 7, whose text
    // is printed bare.
    for (int severity : {-1, 0, 1, 2, 7})
        core.message("m" + std::to_string(severity), severity);
    // The component is still buffering here. Passing true prints and empties the queue all the
    // same, while false does nothing in that state.
    EXPECT_EQ(captureStdout([&] { core.flushMessages(true); }), "ERROR: m-1\nWARNING: m0\nINFO: m1\nDEBUG: m2\nm7\n");
    EXPECT_TRUE(core.getPendingMessages().empty());
    // With a receiver each entry also goes there.
    Controller ctl;
    ctl.port.connectTo(&core.getControlPort());
    core.message("both", 1);
    EXPECT_EQ(captureStdout([&] { core.flushMessages(true); }), "INFO: both\n");
    EXPECT_EQ(ctl.received, (Messages{{"both", 1}}));
}

TEST(QuarnComponent, FatalWithoutReceiverPrintsTheBufferAndAborts)
{
    Generated core("core");
    core.message("overheating", 0);
    core.message("fan stopped", -1);
    // The previous hook is kept and put back after the fatal message, so later tests do not run
    // with one that throws.
    const vq::ExitHook previous = vq::set_exit_hook(&recordingExitHook);
    exitCalls = 0;
    bool unwound = false;
    const std::string printed = captureStdout([&] {
        try {
            // Severity -2 is fatal. Without a receiver the queued messages are printed first, in
            // order and with their prefixes, then the fatal line, and after that the exit hook is
            // called with the kind Abort.
            core.printMessage(-2, "meltdown at %u", 451u);
        } catch (const Exited&) {
            unwound = true;
        }
    });
    vq::set_exit_hook(previous);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(exitCalls, 1);
    EXPECT_EQ(seenExit, vq::ExitKind::Abort);
    EXPECT_EQ(printed, "WARNING: overheating\nERROR: fan stopped\nFATAL ERROR: meltdown at 451\n");
}

TEST(QuarnComponent, DestructionDropsPendingMessagesUnprinted)
{
    auto core = std::make_unique<Generated>("core");
    core->message("never shown", 1);
    // The component is destroyed inside the capture, so output from its destructor would show up.
    EXPECT_EQ(captureStdout([&] { core.reset(); }), "");
}

TEST(QuarnComponent, SerializeReportsMissingSupportAsError)
{
    Generated core("top:core");
    // The missing support is reported as an ordinary message of severity -1, which stays in the
    // queue because buffering is still on. Its text starts with the instance name "core", not the
    // full path.
    core.serialize(nullptr);
    EXPECT_EQ(core.getPendingMessages(),
              (Messages{{"core : component needs serialization, but it hasn't been implemented yet!\n", -1}}));
}

TEST(QuarnComponent, AppendText)
{
    Generated core("core");
    core.appendText("a");
    core.appendText("bc");
    EXPECT_EQ(core.getText(), "abc");
}

// A child implementing "init" on its control port.
class Child : public Generated {
public:
    // The binding goes on the child's own control port, so init arrives only once a parent has
    // wired that port to its internal one.
    explicit Child(const char* n) : Generated(n) { getControlPort().init.addBinding(vq::Binding(this, &Child::init)); }
    void init() { ++inits; }
    int inits = 0;
};

TEST(QuarnComponent, ChildrenAreWiredToTheInternalControlPort)
{
    Generated top("top");
    Controller ctl;
    ctl.port.connectTo(&top.getControlPort());
    auto* child = new Child("top:child");
    top.addChild(child);
    // The call enters at top's control port and is passed on through the internal control port to
    // the child.
    ctl.port.init();
    EXPECT_EQ(child->inits, 1);
    // The child has its own buffering, which must end before its message can travel up. The parent
    // is still buffering, but that does not hold back what a child sends.
    child->endMessageBuffering();
    child->message("up", 1);
    EXPECT_EQ(ctl.received, (Messages{{"up", 1}}));
    top.removeChild(child);
    testing::internal::CaptureStderr();
    // With the child gone nothing is bound to init any more. The call is reported on stderr and
    // then returns, so the test can go on.
    ctl.port.init(); // reaches nobody now
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("*** Call to undefined behaviour:\n", 0), 0u);
    EXPECT_EQ(child->inits, 1);
    // After removeChild the test owns the child again and has to delete it.
    delete child;
}

// The child-control operations by their own names: called directly they
// wire the internal control port to the child's "$control" both ways, and a
// subclass that overrides them is what addChild and removeChild reach.
TEST(QuarnComponent, ChildControlOperationsByName)
{
    Generated top("top");
    Child child("top:child");
    top.connectChildControl(&child);
    // Calls the internal port directly, without a controller, so this checks the downward half of
    // the wiring by itself.
    top.getInternalControlPort().init();
    EXPECT_EQ(child.inits, 1);
    Controller ctl;
    ctl.port.connectTo(&top.getControlPort());
    child.endMessageBuffering();
    child.message("seen", 2);
    EXPECT_EQ(ctl.received, (Messages{{"seen", 2}}));
    top.disconnectChildControl(&child);
    // Checked with isUnbound rather than by calling init, which would print the report for an
    // unbound call.
    EXPECT_TRUE(top.getInternalControlPort().init.isUnbound());

    struct Recording : Generated {
        using Generated::Generated;
        // Records the call and then hands over to the base. Without that second step the child
        // would not be wired, and the init call further down would not reach it.
        void connectChildControl(vq::ComponentBase* c) override
        {
            calls.push_back("connect " + c->getName());
            Generated::connectChildControl(c);
        }
        void disconnectChildControl(vq::ComponentBase* c) override
        {
            calls.push_back("disconnect " + c->getName());
            Generated::disconnectChildControl(c);
        }
        std::vector<std::string> calls;
    } parent("sys");
    auto* owned = new Child("sys:core");
    parent.addChild(owned);
    parent.getInternalControlPort().init();
    EXPECT_EQ(owned->inits, 1);
    parent.removeChild(owned);
    // Exactly one entry for each operation: addChild and removeChild go through the overridable
    // methods, and do so once.
    EXPECT_EQ(parent.calls, (std::vector<std::string>{"connect core", "disconnect core"}));
    delete owned;
}

// top, sub and core each register an interface under their own name, core
// also one named l2: the keys are full dotted paths at every depth.
TEST(QuarnComponent, XOBAMapKeysAreFullPathsAtEveryDepth)
{
    // Declared before the components, so the registries outlive the maps that hold their
    // addresses.
    mdlapi::CAInterfaceRegistry topIf("top"), subIf("sub"), coreIf("core"), l2If("l2");
    Generated top("top");
    auto* sub = new Generated("top:sub");
    auto* core = new Generated("top.sub:core");
    top.addChild(sub);
    sub->addChild(core);
    // An empty name stands for the component itself and gives its bare path as the key. A name
    // such as "l2" is added after a dot, which makes "top.sub.core.l2".
    top.registerXOBAInterface("", &topIf);
    sub->registerXOBAInterface("", &subIf);
    core->registerXOBAInterface("", &coreIf);
    core->registerXOBAInterface("l2", &l2If);
    const vq::XOBAInterfaceMap expected{
        {"top", &topIf}, {"top.sub", &subIf}, {"top.sub.core", &coreIf}, {"top.sub.core.l2", &l2If}};
    Controller ctl;
    ctl.port.connectTo(&top.getControlPort());
    vq::XOBAInterfaceMap map;
    // Asked through the control port, the request starts at top and goes down to sub and core,
    // each adding its own interfaces.
    ctl.port.populateXOBAMap(map, "");
    EXPECT_EQ(map, expected);
    // Asked directly with a prefix, every key gains it.
    map.clear();
    // The prefix is put in front as it stands, so the caller supplies the dot.
    top.populateXOBAMap(map, "sys.");
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.count("sys.top.sub.core.l2"), 1u);
}

TEST(QuarnComponent, SchedulerAndGlobalInterfaceThroughTheContext)
{
    pyxtest::FakeSimulationContext context;
    Generated core("core", &context);
    // Construction with a context does not look the scheduler up; it stays null until
    // ensureScheduler asks for it.
    EXPECT_EQ(core.getScheduler(), nullptr);
    core.ensureScheduler();
    EXPECT_EQ(core.getScheduler(), &context.scheduler);
    EXPECT_EQ(core.obtainGlobalInterface(), &context.global);

    // No engine, no context: nothing, and nothing printed.
    pyxtest::FakeSimulationContext engineless(nullptr, false);
    Generated lonely("lonely", &engineless);
    Generated orphan("orphan");
    EXPECT_EQ(captureStdout([&] {
                  EXPECT_EQ(lonely.obtainGlobalInterface(), nullptr);
                  EXPECT_EQ(orphan.obtainGlobalInterface(), nullptr);
                  orphan.lookupScheduler();
              }),
              "");
    EXPECT_EQ(orphan.getScheduler(), nullptr);

    // An engine without "simExec": reported by the lookup, null answered.
    context.engine.unpublishPort("simExec");
    const std::string printed = captureStdout([&] { EXPECT_EQ(core.obtainGlobalInterface(), nullptr); });
    // rfind with position 0 tests for a prefix, so the rest of the report may vary.
    EXPECT_EQ(printed.rfind("findPort() failed for 'simExec' in engine", 0), 0u);

    // A failed look-up is tried again by the next ensureScheduler.
    context.components.unregisterComponent("scheduler");
    Generated late("late", &context);
    late.ensureScheduler();
    EXPECT_EQ(late.getScheduler(), nullptr);
    // What gets registered is a registry and not the scheduler itself; the component obtains the
    // scheduler through it.
    context.components.registerComponent("scheduler", &context.schedulerRegistry);
    late.ensureScheduler();
    EXPECT_EQ(late.getScheduler(), &context.scheduler);
}

TEST(QuarnComponent, XOBAPortNotices)
{
    struct Debugger {
        void shutdown() { ++shutdowns; }
        void refresh(unsigned flags) { refreshes.push_back(flags); }
        int shutdowns = 0;
        std::vector<unsigned> refreshes;
    } debugger;
    Generated core("core");
    // With nobody connected there is no one to ask, and the answer is true.
    EXPECT_TRUE(core.simShutdown());
    core.xobaRefresh(3); // unbound: nothing, no report
    vq::XOBAProtocol debugSide;
    debugSide.simShutdown.addBinding(vq::Binding(&debugger, &Debugger::shutdown));
    debugSide.xobaRefresh.addBinding(vq::Binding(&debugger, &Debugger::refresh));
    // The earlier calls are not made up for on connecting: the checks below see one shutdown and
    // the flags 5, but not the 3.
    debugSide.connectTo(&core.getXOBAPort());
    EXPECT_TRUE(core.simShutdown());
    core.xobaRefresh(5);
    EXPECT_EQ(debugger.shutdowns, 1);
    EXPECT_EQ(debugger.refreshes, std::vector<unsigned>{5});
}

// The component's XOBA implementation as far as the base uses it.
class FakeAdapter : public vq::XOBAAdapter {
public:
    class Reduced : public XOBAAllUnsupported {
    public:
        mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    };

    // Answers by name and ignores the revision. The two names lead to the trace registry that
    // addTraceSource uses and to the interface that getXOBA returns; others give null.
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override
    {
        if (std::strcmp(name, "vq.ComponentTrace") == 0)
            return &trace;
        if (std::strcmp(name, "mdlapi.SXOBA2") == 0)
            return &reduced;
        return nullptr;
    }
    // Keeps the descriptor itself, but the pointers inside it still refer to the component's own
    // data.
    void addRegister(const vq::XOBAAdapterDescriptions& d) override { handed.push_back(d); }
    void notifyModeChange(uint32_t value) override { modes.push_back(value); }

    vq::ComponentTrace trace;
    Reduced reduced;
    std::vector<vq::XOBAAdapterDescriptions> handed;
    std::vector<uint32_t> modes;
};

TEST(QuarnComponent, ServicesOfTheXOBAAdapter)
{
    Generated core("core");
    vq::EventSource<> source("INSN", "an instruction");
    // Without an adapter nothing happens.
    core.addTraceSource(&source);
    core.xobaNotify(1);
    EXPECT_EQ(core.getXOBA(), nullptr);

    FakeAdapter adapter;
    core.setXOBAAdapter(&adapter);
    core.addTraceSource(&source);
    // One source, not two: the call made before the adapter was set has left nothing behind. The
    // same holds for the mode value 1, which is absent from the list below.
    EXPECT_EQ(adapter.trace.getNumTraceSources(), 1u);
    EXPECT_EQ(core.getXOBA(), &adapter.reduced);
    core.xobaNotify(2);
    EXPECT_EQ(adapter.modes, std::vector<uint32_t>{2});
    adapter.trace.removeEventSource(&source);
}

// Reads an instance's properties through the global instance.
std::map<std::string, tarvo::r0main::TarvoValue> propertiesOf(tarvo::r0main::TarvoInstance& reader, uint64_t instId)
{
    tarvo::r0main::TarvoCallRequest r;
    r.beginRequest("instance_getProperties", instId);
    EXPECT_TRUE(reader.throwingCallHandle.call(r));
    // The reader works on the result range held by the request, so the map is filled while r still
    // exists.
    tarvo::r0main::TarvoU64JsonReader in(r.resultBegin, r.resultEnd);
    std::map<std::string, tarvo::r0main::TarvoValue> props;
    in.readObjectIntoMap(props);
    return props;
}

TEST(QuarnComponent, InitialiseDebugInterfacesRegistersTheTarvoInstance)
{
    // Declared first and so destroyed last, after the context and the component that use it.
    tarvo::r0main::TarvoGlobalInstance gi;
    pyxtest::FakeSimulationContext context(&gi);
    // The known names reappear in a different spelling, component_name as componentName for
    // example. The value of executes_software is parsed as a number, with "0x1" read as 1, and an
    // unknown name is left out of the instance's properties.
    const Property props[] = {{"component_name", "Core", 0},
                              {"component_type", "ToyCore", 0},
                              {"version", "1.2", 0},
                              {"description", "a small core", 0},
                              {"documentation_file", "core.txt", 0},
                              {"loadfile_extension", ".img", 0},
                              {"executes_software", "0x1", 0},
                              {"unrelated", "x", 0},
                              {nullptr, nullptr, 0}};
    Generated core("top:core", &context, {}, props);
    FakeAdapter adapter;
    core.setXOBAAdapter(&adapter);
    core.parameterDescriptions.resize(2);
    core.initialiseDebugInterfaces(nullptr, 0, nullptr);

    ASSERT_EQ(adapter.handed.size(), 1u);
    // The adapter gets the address of the component's own vector, not a copy. Resizing that vector
    // later could leave the adapter with a stale pointer.
    EXPECT_EQ(adapter.handed[0].parameters, core.parameterDescriptions.data());
    EXPECT_EQ(adapter.handed[0].parameterCount, 2u);
    EXPECT_EQ(core.getScheduler(), &context.scheduler);

    tarvo::r0main::TarvoInstance* instance = core.getTarvoInstance();
    ASSERT_NE(instance, nullptr);
    // The instance is registered under "component." followed by the full dotted path.
    EXPECT_EQ(gi.getInstanceName(instance->getInstId()), "component.top.core");
    tarvo::r0main::TarvoInstance reader(&gi, "client.reader", tarvo::r0main::TarvoInstance::THROW_ON_ERROR);
    auto props2 = propertiesOf(reader, instance->getInstId());
    EXPECT_EQ(props2["instName"].toString(), "component.top.core");
    EXPECT_EQ(props2["componentName"].toString(), "Core");
    EXPECT_EQ(props2["componentType"].toString(), "ToyCore");
    EXPECT_EQ(props2["version"].toString(), "1.2");
    EXPECT_EQ(props2["description"].toString(), "a small core");
    EXPECT_EQ(props2["documentationFile"].toString(), "core.txt");
    EXPECT_EQ(props2["loadfileExtension"].toString(), ".img");
    EXPECT_EQ(props2["executesSoftware"].toU64(), 1u);
    EXPECT_EQ(props2.count("unrelated"), 0u);

    // A second call replaces the instance: one instance of the name is left.
    core.initialiseDebugInterfaces(nullptr, 0, nullptr);
    ASSERT_NE(core.getTarvoInstance(), nullptr);
    // The reader may still hold the list from before the replacement, so its caches are cleared
    // first. The component's instance is fetched again as well, because the pointer taken above
    // belongs to the replaced one.
    reader.clearInstanceCaches();
    EXPECT_EQ(reader.getInstanceList("component.top.core").size(), 1u);
    EXPECT_EQ(propertiesOf(reader, core.getTarvoInstance()->getInstId())["componentName"].toString(), "Core");
}

TEST(QuarnComponent, BadExecutesSoftwareRaisesStoull)
{
    // "yes" and the empty string contain no digits and raise invalid_argument; the long number
    // exceeds 64 bits and raises out_of_range. Both leave the call unchanged, with the text that
    // the standard library gives them.
    const struct {
        const char* value;
        bool outOfRange;
    } cases[] = {{"yes", false}, {"", false}, {"99999999999999999999999", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Property props[] = {{"executes_software", c.value, 0}, {nullptr, nullptr, 0}};
        // There is no context here, so the value is parsed even when there is no global instance
        // to register with.
        Generated core("core", nullptr, {}, props);
        try {
            core.initialiseDebugInterfaces(nullptr, 0, nullptr);
            // Records the failure without leaving the test, so the remaining values are still
            // tried.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), "stoull");
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), "stoull");
        }
    }
}

} // namespace
