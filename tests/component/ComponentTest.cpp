// The stand-alone component: names, message delivery and streams, control
// wiring of children, the XOBA map over three levels and the port listing.
#include "ConnectorTestSupport.h"

#include "component/Component.h"
#include "component/ComponentWithPorts.h"
#include "foundation/registry/CAInterfaceRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using conntest::captureStdout;

class ScopedEnv {
public:
    ScopedEnv(const char* n, const char* value) : name(n)
    {
        if (const char* old = std::getenv(n))
            previous = old, hadPrevious = true;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv()
    {
        if (hadPrevious)
            setenv(name, previous.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::string previous;
    bool hadPrevious = false;
};

// Stands for whoever listens on a component's "$control".
struct Controller {
    Controller() { port.message.addBinding(vq::Binding(this, &Controller::message)); }
    void message(const std::string& text, int severity) { received.emplace_back(text, severity); }
    vq::VQControlProtocol port;
    std::vector<std::pair<std::string, int>> received;
};

TEST(Component, LocalAndHierarchicalNames)
{
    const struct {
        std::string given, local, hierarchical;
    } cases[] = {
        {"a:b", "b", "a.b"}, {"c", "c", "c"}, {"top.sub:core", "core", "top.sub.core"}, {"x:y:z", "z", "x:y.z"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.given);
        vq::Component top("parent", nullptr);
        auto* c = new vq::Component(tc.given, &top);
        top.addChild(c); // the parent chain does not change the hierarchical name
        EXPECT_EQ(c->getName(), tc.local);
        EXPECT_EQ(c->getHierarchicalName(), tc.hierarchical);
        EXPECT_EQ(c->getContext(), &top);
    }
}

TEST(Component, UnreceivedMessagesArePrintedWithTheirPrefix)
{
    vq::Component c("c", nullptr);
    const struct {
        int severity;
        std::string out;
    } cases[] = {{-1, "ERROR: hot\n"}, {0, "WARNING: hot\n"}, {1, "INFO: hot\n"},
                 {2, "DEBUG: hot\n"},  {7, "hot\n"},          {-3, "hot\n"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.severity);
        EXPECT_EQ(captureStdout([&] { c.message("hot", tc.severity); }), tc.out);
    }
    EXPECT_EQ(captureStdout([&] { c.message(1, "%s %d%%", "load", 90); }), "INFO: load 90%\n");
}

TEST(Component, StreamsDeliverEachFlushAsOneMessage)
{
    vq::Component c("c", nullptr);
    EXPECT_EQ(captureStdout([&] { c.warning() << "fan " << 3 << std::flush; }), "WARNING: fan 3\n");
    // A flush with nothing written delivers nothing.
    EXPECT_EQ(captureStdout([&] { c.warning() << std::flush; }), "");
    Controller ctl;
    ctl.port.connectTo(&c.findPort("$control"));
    c.error() << "first" << std::endl; // the newline stays part of the text
    c.debug() << std::string(300, 'x') << std::flush; // longer than the stream's buffer
    c.info() << "a";
    c.info() << "b" << std::flush;
    c.fatal() << "end" << std::flush; // received: the receiver decides
    EXPECT_EQ(ctl.received,
              (std::vector<std::pair<std::string, int>>{
                  {"first\n", -1}, {std::string(300, 'x'), 2}, {"ab", 1}, {"end", -2}}));
}

// The hook records the exit and unwinds; the stream swallows what its
// flush throws, so the record is what the test reads.
vq::ExitKind seenExit = vq::ExitKind::Exit;
int exitCalls = 0;
void recordingExitHook(int, vq::ExitKind kind)
{
    seenExit = kind;
    ++exitCalls;
    throw kind;
}

TEST(Component, FatalMessageWithoutReceiverAborts)
{
    vq::Component c("c", nullptr);
    const vq::ExitHook previous = vq::set_exit_hook(&recordingExitHook);
    exitCalls = 0;
    std::string viaStream = captureStdout([&] { c.fatal() << "no power" << std::flush; });
    std::string direct = captureStdout([&] {
        try {
            c.message("no fuel", -2);
        } catch (vq::ExitKind) {
        }
    });
    vq::set_exit_hook(previous);
    EXPECT_EQ(viaStream, "FATAL ERROR: no power\n");
    EXPECT_EQ(direct, "FATAL ERROR: no fuel\n");
    EXPECT_EQ(exitCalls, 2);
    EXPECT_EQ(seenExit, vq::ExitKind::Abort);
}

// A child that implements "init" on its control port.
class Child : public vq::Component {
public:
    explicit Child(const std::string& n) : vq::Component(n, nullptr)
    {
        getControlPort().init.addBinding(vq::Binding(this, &Child::init));
    }
    void init() { ++inits; }
    int inits = 0;
};

TEST(Component, ChildrenAreWiredToTheInternalControlPort)
{
    Controller ctl;
    vq::Component top("top", nullptr);
    ctl.port.connectTo(&top.findPort("$control"));
    auto* child = new Child("child");
    top.addChild(child);
    EXPECT_EQ(child->getParent(), &top);
    ctl.port.init();
    EXPECT_EQ(child->inits, 1);
    child->message("from below", 1);
    EXPECT_EQ(ctl.received, (std::vector<std::pair<std::string, int>>{{"from below", 1}}));
    top.removeChild(child);
    testing::internal::CaptureStderr();
    ctl.port.init(); // reaches nobody now
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("*** Call to undefined behaviour:\n", 0), 0u);
    EXPECT_EQ(child->inits, 1);
    EXPECT_EQ(captureStdout([&] { child->message("alone", 1); }), "INFO: alone\n");
    delete child;
}

// top, sub and core each register an interface under their own name; core
// also one named l2. Asked through top's "$control" the keys are full paths.
TEST(Component, XOBAMapKeysAreFullPathsAtEveryDepth)
{
    mdlapi::CAInterfaceRegistry topIf("top"), subIf("sub"), coreIf("core"), l2If("l2");
    vq::Component top("top", nullptr);
    auto* sub = new vq::Component("top:sub", nullptr);
    auto* core = new vq::Component("top.sub:core", nullptr);
    top.addChild(sub);
    sub->addChild(core);
    top.registerXOBAInterface("", &topIf);
    sub->registerXOBAInterface("", &subIf);
    core->registerXOBAInterface("", &coreIf);
    core->registerXOBAInterface("l2", &l2If);
    Controller ctl;
    ctl.port.connectTo(&top.findPort("$control"));
    vq::XOBAInterfaceMap map;
    ctl.port.populateXOBAMap(map, "");
    EXPECT_EQ(map,
              (vq::XOBAInterfaceMap{
                  {"top", &topIf}, {"top.sub", &subIf}, {"top.sub.core", &coreIf}, {"top.sub.core.l2", &l2If}}));
}

// The listing's lines: the name in a field of width 40 (right-aligned by
// default), " : ", the protocol.
std::string line(const std::string& field, const std::string& protocol)
{
    return "    " + std::string(field.size() < 40 ? 40 - field.size() : 0, ' ') + field + " : " + protocol + "\n";
}

const std::string kControl = "Haldor::Builtin.ControlProtocol";

class PortListing : public testing::Test {
protected:
    // A port of a chosen protocol.
    vq::Port* port(const std::string& protocol)
    {
        ports.push_back(std::make_unique<conntest::SamplePort>());
        EXPECT_TRUE(ports.back()->setProtocolName(protocol));
        return ports.back().get();
    }
    std::string list()
    {
        std::ostringstream out;
        vq::dbgPrintPortsOn(&c, out);
        return out.str();
    }
    std::string head() { return "Ports:-\n" + line("$control", kControl) + line("$extra_control_port", ""); }

    ScopedEnv discovery{"KV_ENABLE_PORT_DISCOVERY", "1"};
    vq::Component c{"c", nullptr};
    std::vector<std::unique_ptr<conntest::SamplePort>> ports;
};

TEST_F(PortListing, IndexedPortsOfOneProtocolAreGrouped)
{
    vq::Port* p = port("Demo::Bus.Wire");
    c.publishSlavePort("p", p);
    for (uint32_t i : {0u, 1u, 3u})
        c.publishSlavePort("q", port("Demo::Bus.Wire"), i);
    EXPECT_EQ(list(), head() + line("p", "Demo::Bus.Wire") + line("q[3, 1-0]", "Demo::Bus.Wire"));
}

TEST_F(PortListing, ADifferentProtocolClosesTheGroup)
{
    c.publishSlavePort("q", port("Demo::Bus.Wire"), 0);
    c.publishSlavePort("q", port("Demo::Bus.Line"), 1);
    EXPECT_EQ(list(), head() + line("q[0]", "Demo::Bus.Wire") + line("q[1]", "Demo::Bus.Line"));
}

TEST_F(PortListing, NamesThatAreNotGroupable)
{
    for (const char* n : {"q[5000]", "q[4095]", "[1]", "r[", "s[x]", "t[2"})
        c.publishSlavePort(n, port("Demo::Bus.Wire"));
    c.publishSlavePort("u", port("Demo::Bus.Wire"), 7);
    c.publishSlavePort("uu", port("Demo::Bus.Wire"));
    const std::string w = "Demo::Bus.Wire";
    // "u[7]" is a group of its own, closed by "uu", which does not start with "u[".
    EXPECT_EQ(list(),
              head() + line("[1]", w) + line("q[4095]", w) + line("q[5000]", w) + line("r[", w) + line("s[x]", w) +
                  line("t[2", w) + line("u[7]", w) + line("uu", w));
}

TEST_F(PortListing, FieldWidthFollowsTheStreamsAlignment)
{
    c.publishSlavePort("q", port("Demo::Bus.Wire"), 2);
    std::ostringstream out;
    out << std::left;
    vq::dbgPrintPortsOn(&c, out);
    EXPECT_NE(out.str().find("    q[2]" + std::string(36, ' ') + " : Demo::Bus.Wire\n"), std::string::npos);
}

TEST_F(PortListing, WithoutDiscoveryNothingIsEnumerable)
{
    ScopedEnv off("KV_ENABLE_PORT_DISCOVERY", nullptr);
    EXPECT_EQ(list(), "Ports:-\n    <no enumerable ports>\n");
}

TEST(PortListingWithoutDiscoveryPort, PrintsTheLookupFailureThenUnable)
{
    vq::ComponentWithPorts plain("plain");
    std::ostringstream out;
    const std::string printed = captureStdout([&] { vq::dbgPrintPortsOn(&plain, out); });
    EXPECT_EQ(printed,
              "findPort() failed for '$extra_control_port' in plain (N2vq18ComponentWithPortsE)\n"
              "Published ports are:\n");
    EXPECT_EQ(out.str(), "Ports:-\n    <unable to fetch ports>\n");
    std::ostringstream none;
    vq::dbgPrintPortsOn(nullptr, none);
    EXPECT_EQ(none.str(), "Ports:-\n    <unable to fetch ports>\n");
}

} // namespace
