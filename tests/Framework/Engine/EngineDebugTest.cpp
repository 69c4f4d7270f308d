// The engine's debug support: the switches, the callback objects and call
// loggers made at init for every component, and their end. The engine is one
// object per process: every case runs in a child process of its own.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using pyx::SimulationEngine;
namespace fs = std::filesystem;

using pyxtest::child::check;
using pyxtest::child::inChild;

void setOrUnset(const char* variable, const char* value)
{
    if (value)
        setenv(variable, value, 1);
    else
        unsetenv(variable);
}

// The host outlives the case (it is never destroyed): the engine's Tarvo
// call workers may still reach its scheduler when the case returns.
SimulationEngine* initialise(pyxtest::FakeSimControl& host)
{
    pyx::pyx_initialize("sim", &host);
    return SimulationEngine::instance();
}

// The remote XOBA server that a case's init step starts listens on a range
// of its own, not on the default one.
void serveXobaOnAFreePort()
{
    for (const auto& [name, value] : pyxtest::xobaPortParameters(pyxtest::freeLoopbackPortRange()))
        pyx::pyx_set_parameter(name, value);
}

// A component's XOBA interface that records what the engine attaches.
class Component : public XOBAAllUnsupported {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return offersXoba && ifName && std::strcmp(ifName, IFNAME()) == 0 ? this : nullptr;
    }
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* cb, char* enable) override
    {
        callback = cb;
        flags.assign(enable, 16);
        return addAnswer;
    }
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* cb) override
    {
        if (cb == callback)
            callback = nullptr;
        ++removes;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& n) override
    {
        n = 42;
        return mdlapi::XOBA_STATUS_OK;
    }

    bool offersXoba = true;
    XOBAReturn_t addAnswer = mdlapi::XOBA_STATUS_OK;
    mdlapi::XOBACallbackObj* callback = nullptr;
    std::string flags;
    int removes = 0;
};

// Registers a component as an external target, which enters it into the
// engine's XOBA map.
void addComponent(SimulationEngine* e, const std::string& name, Component& c)
{
    auto* info = new mdlapi::XOBATargetInfo_t{};
    std::snprintf(info->instanceName, sizeof info->instanceName, "%s", name.c_str());
    info->executesSoftware = true;
    check(e->registerXOBATarget(info, &c, false), "registered " + name);
}

// A fresh, empty working directory for files the engine writes.
std::string enterScratchDirectory()
{
    char pattern[] = "/tmp/pyx-debug-XXXXXX";
    const char* dir = mkdtemp(pattern);
    check(dir != nullptr, "scratch directory");
    check(chdir(dir) == 0, "chdir");
    return dir;
}

} // namespace

TEST(EngineDebug, EnableDebugFollowsTheAllowVariableAndTheInitStep)
{
    struct Case {
        bool xobaServer, runSimulation, debugOnly;
        bool allowPlugin; // KV_ALLOW_DEBUG_PLUGIN present
        bool afterInit;
        bool debugEnabled, xobaServerOn;
    } cases[] = {
        {false, false, false, false, false, false, false}, {true, false, false, false, false, true, true},
        {true, false, false, false, true, false, false},   {false, false, true, false, false, true, false},
        {true, true, true, false, false, true, true},      {false, false, false, true, false, true, false},
        {true, false, false, true, false, true, true},     {false, false, true, false, true, false, false},
        {true, false, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xobaServer << c.runSimulation << c.debugOnly << c.allowPlugin
                                        << c.afterInit);
        inChild([&] {
            setOrUnset("KV_ALLOW_DEBUG_PLUGIN", c.allowPlugin ? "1" : nullptr);
            pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
            SimulationEngine* e = initialise(host);
            serveXobaOnAFreePort();
            e->enableDebug(true, false, true); // switched on first: the call decides alone
            if (c.afterInit) {
                e->connect(nullptr);
                e->init();
            }
            e->enableDebug(c.xobaServer, c.runSimulation, c.debugOnly);
            check(e->isDebugEnabled() == c.debugEnabled,
                  std::string("debug enabled: ") + (e->isDebugEnabled() ? "on" : "off") +
                      (c.afterInit ? " after init" : ""));
            check(e->isXOBAServerEnabled() == c.xobaServerOn, "XOBA server");
            check(host.handler.has(std::string("TRACE|SimulationEngine|enableDebug(xobaServer=") +
                                   (c.xobaServer ? "true" : "false") +
                                   ", runSimulation=" + (c.runSimulation ? "true" : "false") +
                                   ", debugOnly=" + (c.debugOnly ? "true" : "false") + ")"),
                  "traced");
        });
    }
}

TEST(EngineDebug, DebugSupportWithoutRunKeepsTheStartStepFromRunning)
{
    struct Case {
        bool runSimulation;
        size_t runs;
    } cases[] = {{false, 0}, {true, 1}};
    for (const Case& c : cases) {
        inChild([&] {
            pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
            SimulationEngine* e = initialise(host);
            serveXobaOnAFreePort();
            e->enableDebug(true, c.runSimulation, false);
            e->connect(nullptr);
            e->init();
            e->reset(nullptr);
            check(host.handler.count("TRACE|SimulationEngine|xobaExecPortRun()") == c.runs, "run at the start step");
        });
    }
}

TEST(EngineDebug, LoggingAndPortSwitchesWriteTheEnvironment)
{
    inChild([&] {
        unsetenv("VQ_ENABLE_XOBA_LOG");
        unsetenv("SERVER_XOBA_PRINT_PORT");
        unsetenv("TARVO_PRINT_PORT_NUMBER");
        pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
        SimulationEngine* e = initialise(host);
        check(!e->isXOBALogEnabled(), "off without the variable");
        check(!e->printPortNumber(false), "off answers false");
        check(!getenv("SERVER_XOBA_PRINT_PORT") && !getenv("TARVO_PRINT_PORT_NUMBER"), "off writes nothing");
        check(e->printPortNumber(true), "on answers the write");
        check(getenv("SERVER_XOBA_PRINT_PORT") && std::string(getenv("SERVER_XOBA_PRINT_PORT")) == "1", "XOBA port");
        check(getenv("TARVO_PRINT_PORT_NUMBER") && std::string(getenv("TARVO_PRINT_PORT_NUMBER")) == "1", "Tarvo");
        e->enableLogging(true);
        check(e->isXOBALogEnabled(), "on");
        check(getenv("VQ_ENABLE_XOBA_LOG") && std::string(getenv("VQ_ENABLE_XOBA_LOG")) == "1", "variable set");
        // the variable stays, so logging stays on
        e->enableLogging(false);
        check(e->isXOBALogEnabled(), "off leaves it on while the variable is present");
        unsetenv("VQ_ENABLE_XOBA_LOG");
        e->enableLogging(false);
        check(!e->isXOBALogEnabled(), "off without the variable");
        check(host.handler.has("TRACE|SimulationEngine|enableLogging(false)"), "traced");
    });
}

TEST(EngineDebug, InitAttachesAStringCallbackToEveryComponentThenStopsTheTargets)
{
    inChild([&] {
        unsetenv("VQ_ENABLE_XOBA_LOG");
        pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
        SimulationEngine* e = initialise(host);
        Component a, b;
        addComponent(e, "top.a", a);
        addComponent(e, "top.b", b);
        e->connect(nullptr);
        e->init();
        std::string want(16, '\0');
        want[mdlapi::XOBA_CB_String] = 1;
        for (Component* c : {&a, &b}) {
            check(c->callback != nullptr, "callback attached");
            check(c->flags == want, "only the string callback enabled");
        }
        std::vector<std::string> lines = host.handler.snapshot();
        auto at = [&](const std::string& prefix) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(prefix, 0) == 0)
                    return static_cast<long>(i);
            return -1L;
        };
        check(at("TRACE|SimulationEngine|initDebug(): m_debugEnabled=false") >= 0, "initDebug traced");
        check(at("TRACE|SimulationEngine|xobaExecPortStop()") > at("TRACE|SimulationEngine|initDebug()"),
              "stop request after the set-up");
        // the callback object prints what the component sends
        testing::internal::CaptureStdout();
        a.callback->doString("text from top.a\n");
        check(testing::internal::GetCapturedStdout() == "text from top.a\n", "string on standard output");
        e->end();
        check(a.callback == nullptr && b.callback == nullptr, "callbacks taken back at the end");
    });
}

TEST(EngineDebug, AComponentWithoutXobaOrThatRefusesEndsTheSetUp)
{
    struct Case {
        bool offersXoba;
        mdlapi::XOBAReturn_t answer;
        bool fails;
    } cases[] = {{false, mdlapi::XOBA_STATUS_OK, true},
                 {true, mdlapi::XOBA_STATUS_GeneralError, true},
                 {true, mdlapi::XOBA_STATUS_CmdNotSupported, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        inChild([&] {
            pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
            SimulationEngine* e = initialise(host);
            Component a, b, z;
            a.offersXoba = c.offersXoba;
            a.addAnswer = c.answer;
            // name order: "a" first, so "b" shows whether the set-up went on
            addComponent(e, "a", a);
            addComponent(e, "b", b);
            e->connect(nullptr);
            e->init();
            check(host.handler.count("ERROR|add callback failed|'a'") == (c.fails ? 1u : 0u), "error for a");
            check((b.callback != nullptr) == !c.fails, "later component");
            check(host.handler.has("TRACE|SimulationEngine|xobaExecPortStop()") == !c.fails, "stop request");
        });
    }
}

TEST(EngineDebug, CallLogsPerComponentAreWellFormedXmlAndBadNamesAreSkipped)
{
    inChild([&] {
        const std::string dir = enterScratchDirectory();
        setenv("VQ_ENABLE_XOBA_LOG", "1", 1);
        pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
        SimulationEngine* e = initialise(host);
        check(e->isXOBALogEnabled(), "on from the environment");
        Component a, b, bad1, bad2;
        addComponent(e, "top.core0", a);
        addComponent(e, "top.core1", b);
        addComponent(e, "top..up", bad1);
        addComponent(e, "top/x", bad2);
        e->connect(nullptr);
        e->init();
        check(a.callback != nullptr && b.callback != nullptr, "logged components have a callback");
        a.callback->doString("");
        e->end();
        for (const char* name : {"top.core0", "top.core1"}) {
            const std::string file = dir + "/XOBAlog-" + name + "-" + std::to_string(getpid()) + ".xml";
            check(fs::exists(file), "log " + file);
            pyxtest::CommandResult r = pyxtest::runCommand("xmllint --noout " + pyxtest::shellQuote(file), true);
            check(r.status == 0, "xmllint accepts " + file + ": " + r.output);
        }
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            (void)entry;
            ++files;
        }
        check(files == 2, "no file for the bad names: " + std::to_string(files));
        check(!fs::exists("/tmp/x-" + std::to_string(getpid()) + ".xml"), "nothing outside");
        check(host.handler.count("WARNING|top..up|") == 1 && host.handler.count("WARNING|top/x|") == 1,
              "a warning naming each bad name");
        check(bad1.callback == nullptr && bad2.callback == nullptr, "their callbacks still came and went");
        fs::remove_all(dir);
    });
}

TEST(EngineDebug, StartAnnouncesTheXobaServerAtVerbosity200)
{
    struct Case {
        bool server;
        int verbosity;
        size_t lines;
    } cases[] = {{true, 200, 1}, {true, 199, 0}, {false, 500, 0}};
    for (const Case& c : cases) {
        inChild([&] {
            pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl(c.verbosity);
            SimulationEngine* e = initialise(host);
            serveXobaOnAFreePort();
            e->enableDebug(c.server, false, true);
            e->connect(nullptr);
            e->init();
            e->reset(nullptr);
            check(host.handler.count("INFO|sim|XOBA Debug Server started for Haldor Models...") == c.lines,
                  "announcement");
        });
    }
}

TEST(EngineDebug, ErrorCallbacksIgnoreNullAndForwardingReachesTheTargetManager)
{
    inChild([&] {
        pyxtest::FakeSimControl& host = *new pyxtest::FakeSimControl;
        SimulationEngine* e = initialise(host);
        e->AddErrorCallbackObject(nullptr);
        check(host.handler.count("TRACE|SimulationEngine|AddErrorCallbackObject(errorCallbackObj=") == 1, "traced");
        Component a;
        addComponent(e, "top.a", a);
        mdlapi::XOBATargetInfo_t infos[2] = {};
        uint32_t actual = 0;
        check(e->getTargetInfos(0, 2, &actual, infos) == mdlapi::XOBA_STATUS_OK, "listing");
        check(actual == 1 && std::string(infos[0].instanceName) == "top.a", "the registered target");
        e->unregisterXOBATarget("top.a");
        check(e->getTargetInfos(0, 2, &actual, infos) == mdlapi::XOBA_STATUS_OK && actual == 0, "gone");
    });
}
