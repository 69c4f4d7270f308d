// The engine's plug-in instantiation through the real plug-in manager: which
// built-in instances it keeps, the plug-ins it offers debuggers as targets,
// and the registration phases that fail (each case in a child process).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "component/Binding.h"
#include "component/GlobalSystemAttributes.h"
#include "component/ComponentWithPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "interfaces/yrb/ParameterInterface.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"
#include "trace/LoadedPlugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

mdlapi::CAInterface* answer(mdlapi::CAInterface* self, const char* own, uint32_t rev, const char* ifName,
                            uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || std::strcmp(ifName, own) != 0 || minRev > rev)
        return nullptr;
    if (actualRev)
        *actualRev = rev;
    return self;
}

// The phase in which the probe's registration fails (-1: none).
int failingPhase = -1;

// A plug-in instance with a parameter interface, failing in failingPhase.
class Probe : public YRB::v1::PluginInstance, public YRB::v0::ParameterInterface {
public:
    explicit Probe(const char* name) : m_name(name) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (ifName && std::strcmp(ifName, YRB::v0::ParameterInterface::IFNAME()) == 0)
            return answer(static_cast<YRB::v0::ParameterInterface*>(this), ifName, 0, ifName, minRev, actualRev);
        return answer(static_cast<YRB::v1::PluginInstance*>(this), "PluginInstance0", 1, ifName, minRev, actualRev);
    }
    bool wantsPhase(uint32_t phase) override { return phase == 0 || phase == 1; }
    mdlapi::XOBAReturn_t registerPhase(mdlapi::CAInterface*, uint32_t phase) override
    {
        return static_cast<int>(phase) == failingPhase ? mdlapi::XOBA_STATUS_GeneralError : mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface*) override
    {
        return failingPhase == 8 ? mdlapi::XOBA_STATUS_GeneralError : mdlapi::XOBA_STATUS_OK;
    }
    void release() override { delete this; }
    const char* getName() override { return m_name.c_str(); }

    mdlapi::XOBAReturn_t GetParameters(uint32_t, uint32_t, uint32_t* actual, mdlapi::XOBAParameterInfo_t*) override
    {
        *actual = 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBAReturn_t GetParameterInfo(const char*, mdlapi::XOBAParameterInfo_t*) override
    {
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
    mdlapi::XOBAReturn_t GetParameterValues(uint32_t, uint32_t* read, mdlapi::XOBAParameterValue_t*) override
    {
        *read = 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBAReturn_t SetParameters(uint32_t, mdlapi::XOBAParameterValue_t*,
                                       mdlapi::XOBAFactoryErrorMessage_t*) override
    {
        return mdlapi::XOBA_STATUS_OK;
    }

private:
    std::string m_name;
};

class ProbeFactory : public YRB::v1::PluginFactory {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return answer(this, "PluginFactory0", 1, ifName, minRev, actualRev);
    }
    uint32_t getNumberOfParameters() override { return withParameters ? 2 : 0; }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override
    {
        if (!withParameters)
            return mdlapi::XOBA_STATUS_OK;
        for (uint32_t i = 0; i < 2; ++i) {
            mdlapi::XOBAParameterInfo_t& p = infos[i];
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            p.id = i;
            std::strcpy(p.name, i == 0 ? "keep" : "drop");
            std::strcpy(p.description, "probe parameter");
            p.dataType = mdlapi::XOBA_PARAM_INT;
            p.minValue = 0;
            p.maxValue = 100;
            p.defaultValue = i == 0 ? 11 : 22;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override
    {
        for (uint32_t i = 0; i < count; ++i)
            received[values[i].parameterID] = values[i].intValue;
        return static_cast<YRB::v1::PluginInstance*>(new Probe(name));
    }
    bool withParameters = false;
    std::map<uint32_t, int64_t> received;
    void release() override {}
    const char* getName() override { return "PROBE"; }
} probeFactory;

mdlapi::CAInterface* probeEntry() { return &probeFactory; }

// A platform that builds nothing but its control port.
class Platform : public vq::ComponentWithPorts {
public:
    explicit Platform(const std::string& name) : vq::ComponentWithPorts(name)
    {
        publishSlavePort("$control", &control);
    }
    vq::VQControlProtocol control;
};

class Factory : public vq::ComponentFactory {
public:
    void release() override {}
    uint32_t getTargetInfoCount() override { return 0; }
    vq::TargetInfo* getTargetInfo(uint32_t) override { return nullptr; }
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext*, const vq::Params&) override
    {
        return new Platform(name);
    }
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

} // namespace

// The remote-connection instance stays only with a XOBA server request; the
// instruction-prefetch instance only with a registered subsystem; the
// unpredictable-behaviour instance always.
TEST(EnginePluginInstantiation, BuiltinInstancesKeptByServerRequestAndSubsystem)
{
    for (bool server : {false, true}) {
        for (bool subsystem : {false, true}) {
            SCOPED_TRACE(std::string(server ? "server" : "no server") + (subsystem ? ", subsystem" : ", none"));
            inChild([&] {
                unsetenv("KV_PLUGINS");
                unsetenv("KV_TRACE_PLUGINS");
                unsetenv("ORRERY_DISABLE_TA");
                setenv("KV_PLUGINS_VERBOSE", "", 1);
                pyxtest::FakeSimControl host;
                pyx::pyx_initialize("sim", &host);
                pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
                Factory factory;
                pyx::ExportedVirtualSubsystem* evs =
                    subsystem ? new pyx::ExportedVirtualSubsystem("top", &factory) : nullptr;
                e->setXOBAServer(server);
                testing::internal::CaptureStdout();
                e->loadPlugins();
                const bool ok = e->instantiatePlugins();
                const std::string out = testing::internal::GetCapturedStdout();
                check(ok, "instantiated");
                check(has(out, "Registering plug-in 'REMOTE_CONNECTION.XOBAServer'.\n") == server,
                      "remote connection instance kept only on request:\n" + out);
                check(has(out, "Registering plug-in 'InstPrefetch.InstPrefetch'.\n") == subsystem,
                      "prefetch instance kept only with a subsystem:\n" + out);
                check(has(out, "Registering plug-in 'TRACE.UnpredArchMsg'.\n"),
                      "unpredictable-behaviour instance:\n" + out);
                (void)evs;
            });
        }
    }
}

// With debug support on, an instance with a parameter interface becomes a
// target named after it, of type "Plugin", in the system "Quarn:" + engine.
TEST(EnginePluginInstantiation, PluginWithParametersBecomesADebugTarget)
{
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "no debug");
        inChild([&] {
            vq::registerBuiltinPlugin("PhaseProbe", &probeEntry);
            setenv("KV_PLUGINS", "probe=<<internal><PhaseProbe>>", 1);
            setenv("KV_PLUGINS_VERBOSE", "1", 1);
            pyxtest::FakeSimControl host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
            e->setDebugEnabled(debug);
            testing::internal::CaptureStdout();
            e->loadPlugins();
            check(e->instantiatePlugins(), "instantiated");
            const std::string out = testing::internal::GetCapturedStdout();
            check(has(out, "Registering plug-in 'PROBE.probe'.\n"), "probe registered:\n" + out);
            check(has(out, "Adding plug-in 'PROBE.probe' as target.\n") == debug, "target line:\n" + out);
            mdlapi::XOBATargetInfo_t infos[16];
            uint32_t n = 0;
            check(e->getTargetInfos(0, 16, &n, infos) == mdlapi::XOBA_STATUS_OK, "target list");
            const mdlapi::XOBATargetInfo_t* probe = nullptr;
            for (uint32_t i = 0; i < n; ++i)
                if (std::strcmp(infos[i].instanceName, "PROBE.probe") == 0)
                    probe = &infos[i];
            check((probe != nullptr) == debug, "probe listed as a target only with debug support");
            if (probe) {
                check(std::strcmp(probe->targetName, "PROBE.probe") == 0, "target name");
                check(std::strcmp(probe->componentType, "Plugin") == 0, "component type");
                check(std::strcmp(probe->systemName, "Quarn:sim") == 0,
                      std::string("system name ") + probe->systemName);
                check(probe->version[0] == '\0' && probe->description[0] == '\0' && !probe->executesSoftware,
                      "other fields empty");
            }
        });
    }
}

// A failing registration phase is reported with the phase's name and stops
// the simulation from the step that ran it: phases 0 and 1 from connect,
// phase 8 from init.
TEST(EnginePluginInstantiation, FailingRegistrationPhaseIsNamedAndStops)
{
    struct Case {
        int phase;
        const char* report;
    } cases[] = {
        {0, "ERROR|register plugins failed|sim (during INITIAL_PLUGIN_LOADING_COMPLETE)"},
        {1, "ERROR|register plugins failed|sim (during PLUGINS_CONNECT_TO_PLUGINS)"},
        {8, "ERROR|register plugins failed|sim (during RegisterInstances)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        inChild([&] {
            failingPhase = c.phase;
            vq::registerBuiltinPlugin("PhaseProbe", &probeEntry);
            setenv("KV_PLUGINS", "probe=<<internal><PhaseProbe>>", 1);
            pyxtest::FakeSimControl host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
            Factory factory;
            pyx::ExportedVirtualSubsystem evs("top", &factory);
            e->connect(&evs);
            check(e->isStopRequested() == (c.phase != 8), "connect stops only for phases 0 and 1");
            e->init();
            check(e->isStopRequested(), "stopped after init");
            check(host.ends == 1, "the host asked once to end, got " + std::to_string(host.ends.load()));
            check(host.handler.count(c.report) == 1, std::string("report: ") + c.report);
            check(host.handler.count("ERROR|register plugins failed|") == 1, "one registration error");
            std::_Exit(pyxtest::child::allOk ? 0 : 1);
        });
    }
}

// registerPlugins without instantiated plug-ins reports the registration error.
TEST(EnginePluginInstantiation, RegisterWithoutInstancesReportsTheError)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        check(!pyx::SimulationEngine::instance()->registerPlugins(), "false");
        check(host.handler.count("ERROR|register plugins failed|sim (during RegisterInstances)") == 1, "reported");
    });
}

// A current system-attributes filter keeps the parameters it excludes out of
// the engine's plug-in parameters: not described, not readable, not settable;
// the plug-in still gets its default for them.
TEST(EnginePluginInstantiation, ExcludedPluginParametersAreLeftOut)
{
    inChild([] {
        struct Attributes : GlobalSystemAttributes {};
        Attributes attributes;
        attributes.addExcludePattern("PROBE.probe.drop");
        probeFactory.withParameters = true;
        vq::registerBuiltinPlugin("PhaseProbe", &probeEntry);
        setenv("KV_PLUGINS", "probe=<<internal><PhaseProbe>>", 1);
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        e->loadPlugins();
        bool keep = false, drop = false;
        for (const mdlapi::XOBAParameterInfo_t& info : e->getParameterInfos()) {
            keep = keep || std::strcmp(info.name, "PROBE.probe.keep") == 0;
            drop = drop || std::strcmp(info.name, "PROBE.probe.drop") == 0;
        }
        check(keep && !drop, "only the included parameter is described");
        std::string value;
        check(e->getParameter("PROBE.probe.keep", value) && value == "11", "included default: '" + value + "'");
        check(!e->getParameter("PROBE.probe.drop", value), "excluded parameter not readable");
        check(e->setParameter("PROBE.probe.keep", "12"), "included parameter set");
        check(!e->setParameter("PROBE.probe.drop", "33"), "excluded parameter not settable");
        check(e->instantiatePlugins(), "instantiated");
        check(probeFactory.received[0] == 12 && probeFactory.received[1] == 22,
              "the probe got the set value and the excluded default");
    });
}
