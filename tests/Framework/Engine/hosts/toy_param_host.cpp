// The sample platform under the SystemC host, driven by the parameter and
// plug-in tests. Steps run in the order given:
//   --cores N             cores of the platform (default 1)
//   --single-evs          the single-subsystem mode
//   --subsystem NAME      the platform's subsystem name (default top)
//   --external            a host-written target "ext" with the init-time
//                         parameter "rate" and the run-time parameter "level"
//   --set NAME=VALUE      engine setParameter before elaboration
//   --get NAME            engine getParameter before elaboration
//   --file PATH           engine loadParamsFile before elaboration
//   --load-plugin SPEC    engine loadPlugin before elaboration
//   --infos               the engine's parameter descriptions before elaboration
//   --tarvo-info          the same as Tarvo instantiation parameters
//   --tarvo-set NAME=T:V  a Tarvo instantiation value: T s (string V), u (U64Array
//                         of the comma-separated V), b (ByteArray of V bytes), n (Null)
//   --list                the engine's parameter list before elaboration
//   --run-set, --run-get, --run-list   the same at simulation time 0 (after the reset)
//   PROGRAM               the core's application
// Each step prints one line; after the run the exit codes are printed.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/services/TarvoInstanceSimulation.h"

#include <systemc>
#include <tlm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Step = std::pair<std::string, std::string>;

// Carries out one step and prints its outcome. sc_main calls it for the steps ahead of the run and
// Probe::run for those during it, so one branch serves both "--get" and "--run-get". A name that
// matches no branch prints nothing.
void runStep(const Step& s)
{
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    const std::string& op = s.first;
    const std::string& arg = s.second;
    if (op == "set") {
        // The first "=" splits the text, so a value may hold more of them: "a.b=c=d" sets "a.b" to
        // "c=d". With no "=" the whole text is the name and the value is empty.
        const size_t eq = arg.find('=');
        const bool ok = e->setParameter(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
        std::printf("set %s -> %d\n", arg.c_str(), ok ? 1 : 0);
    } else if (op == "get") {
        std::string value;
        const bool ok = e->getParameter(arg, value);
        std::printf("get %s -> %d '%s'\n", arg.c_str(), ok ? 1 : 0, value.c_str());
    } else if (op == "file") {
        e->loadParamsFile(arg);
        std::printf("file %s read\n", arg.c_str());
    } else if (op == "load-plugin") {
        e->loadPlugin(arg);
        // Read after the load, so the line shows the variable as loadPlugin left it. getenv gives
        // null for an unset variable, which must not reach %s.
        const char* v = std::getenv("KV_PLUGINS");
        std::printf("KV_PLUGINS='%s'\n", v ? v : "(unset)");
    } else if (op == "infos") {
        for (const mdlapi::XOBAParameterInfo_t& i : e->getParameterInfos())
            std::printf("info %s type=%u runtime=%u default=%lld string='%s'\n", i.name, i.dataType, i.isRunTime,
                        static_cast<long long>(i.defaultValue), i.defaultString);
    } else if (op == "tarvo-info") {
        std::vector<tarvo::r0main::ResourceInfo> list;
        e->getInstantiationParameterInfo(list);
        // Of the default data just the first word is printed, and 0 when there is none.
        for (const tarvo::r0main::ResourceInfo& r : list)
            std::printf("tarvo %s type='%s' bits=%llu enums=%zu default=%llu string='%s'\n", r.name.c_str(),
                        r.type.c_str(), static_cast<unsigned long long>(r.bitWidth), r.enums.size(),
                        static_cast<unsigned long long>(
                            r.parameterInfo.defaultData.empty() ? 0 : r.parameterInfo.defaultData[0]),
                        r.parameterInfo.defaultString.c_str());
    } else if (op == "tarvo-set") {
        const size_t eq = arg.find('=');
        // For "rate=u:5,6" eq is 4, kind is "u" and text starts at 7 with "5,6". "rate=n" has six
        // characters, so eq + 3 would lie past the end, where substr throws; the position is held
        // at the size and text becomes empty.
        const std::string kind = arg.substr(eq + 1, 1), text = arg.substr(eq + 3 < arg.size() ? eq + 3 : arg.size());
        tarvo::r0main::InstantiationParameterValue v;
        v.name = arg.substr(0, eq);
        // Kind "n" has no branch: v.value then stays as its own constructor left it.
        if (kind == "s") {
            v.value = tarvo::r0main::TarvoValue::makeString(text);
        } else if (kind == "u") {
            std::vector<uint64_t> words;
            // For "5,6" the first round reads "5" and moves to index 2; the second finds no comma,
            // reads to the end and stops the loop. Empty text gives an empty array, while an empty
            // item as in "5,,6" makes stoull throw.
            for (size_t at = 0; at < text.size();) {
                size_t comma = text.find(',', at);
                words.push_back(std::stoull(text.substr(at, comma - at)));
                at = comma == std::string::npos ? text.size() : comma + 1;
            }
            v.value = tarvo::r0main::TarvoValue::makeU64Array(words);
        } else if (kind == "b") {
            // Here V is a length, not content: "b:4" makes four zero bytes.
            v.value = tarvo::r0main::TarvoValue::makeByteArray(std::vector<uint8_t>(std::stoul(text), 0));
        }
        std::string message;
        const unsigned code = e->setInstantiationParameterValue(v, message);
        std::printf("tarvo-set %s -> 0x%x '%s'\n", arg.c_str(), code, message.c_str());
    } else if (op == "list") {
        for (const auto& [name, value] : e->getParameterList())
            std::printf("list %s='%s'\n", name.c_str(), value.c_str());
    }
    std::fflush(stdout);
}

// A host-written debug target with two integer parameters.
class ExternalTarget : public XOBAAllUnsupported {
public:
    // Answers to the one interface name and gives null for other names and for a null name. The
    // requested revision is not looked at, and actualRev may be null.
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t* actualRev) override
    {
        if (!ifName || std::strcmp(ifName, "mdlapi.XOBA2") != 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    mdlapi::XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* info) override
    {
        // Clears the structure first, so that fields not set below read as zero. The parameter
        // count must agree with the limit of 2 in the methods below and with the size of m_values.
        std::memset(static_cast<void*>(info), 0, sizeof *info);
        std::strcpy(info->instanceName, "ext");
        std::strcpy(info->targetName, "ext");
        info->numberOfParameters = 2;
        return mdlapi::XOBA_STATUS_OK;
    }
    // Copies a window of the descriptions: start 1 with desired 5 writes "level" and sets *actual
    // to 1. A start of 2 or more gives none and is still OK. The caller provides room for desired
    // entries.
    mdlapi::XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                           mdlapi::XOBAParameterInfo_t* params) override
    {
        *actual = 0;
        for (uint32_t i = start; i < 2 && *actual < desired; ++i)
            params[(*actual)++] = describe(i);
        return mdlapi::XOBA_STATUS_OK;
    }
    // An unknown name leaves *param untouched and answers IllegalArgument.
    mdlapi::XOBAReturn_t XOBAGetParameterInfo(const char* name, mdlapi::XOBAParameterInfo_t* param) override
    {
        for (uint32_t i = 0; i < 2; ++i)
            if (std::strcmp(describe(i).name, name) == 0) {
                *param = describe(i);
                return mdlapi::XOBA_STATUS_OK;
            }
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
    mdlapi::XOBAReturn_t XOBAGetParameterValues(uint32_t count, uint32_t* read,
                                                mdlapi::XOBAParameterValue_t* values) override
    {
        *read = 0;
        // Stops at the first unknown ID: for the IDs 1, 7, 0 only the first value is filled in and
        // *read is 1. The status is OK all the same, so *read tells how far it came.
        for (uint32_t i = 0; i < count && values[i].parameterID < 2; ++i, ++*read)
            values[i].intValue = m_values[values[i].parameterID];
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBAReturn_t XOBASetParameters(uint32_t count, mdlapi::XOBAParameterValue_t* values,
                                           mdlapi::XOBAFactoryErrorMessage_t*) override
    {
        // Stops at the first unknown ID as the read does; the values before it stay stored.
        for (uint32_t i = 0; i < count && values[i].parameterID < 2; ++i)
            m_values[values[i].parameterID] = values[i].intValue;
        return mdlapi::XOBA_STATUS_OK;
    }

private:
    // Builds the description afresh for each call. ID 0 is "rate", set at init time; ID 1 is
    // "level", which may change at run time, so the ID itself serves as the isRunTime flag. The
    // defaults repeat the starting values of m_values and must change with them.
    static mdlapi::XOBAParameterInfo_t describe(uint32_t id)
    {
        mdlapi::XOBAParameterInfo_t p;
        std::memset(static_cast<void*>(&p), 0, sizeof p);
        p.id = id;
        std::strcpy(p.name, id == 0 ? "rate" : "level");
        std::strcpy(p.description, "external parameter");
        p.dataType = mdlapi::XOBA_PARAM_INT;
        p.isRunTime = id;
        p.minValue = 0;
        p.maxValue = 100;
        p.defaultValue = id == 0 ? 10 : 3;
        return p;
    }
    // Indexed by parameter ID.
    int64_t m_values[2] = {10, 3};
};

// Runs the "--run-" steps from a SystemC thread, which the kernel first starts in the
// initialization phase. It keeps its own copy of the steps.
struct Probe : sc_core::sc_module {
    SC_HAS_PROCESS(Probe);
    explicit Probe(sc_core::sc_module_name name, std::vector<Step> steps) : sc_core::sc_module(name), m_steps(steps)
    {
        SC_THREAD(run);
    }
    // Calls no wait() between the steps, and the thread ends after the last one.
    void run()
    {
        for (const Step& s : m_steps)
            runStep(s);
    }
    std::vector<Step> m_steps;
};

} // namespace

int sc_main(int argc, char* argv[])
{
    int cores = 1;
    bool singleEvs = false;
    std::string subsystem = "top";
    bool external = false;
    std::string program;
    std::vector<Step> before, during;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--cores" && i + 1 < argc) {
            cores = std::atoi(argv[++i]);
        } else if (a == "--single-evs") {
            singleEvs = true;
        } else if (a == "--subsystem" && i + 1 < argc) {
            subsystem = argv[++i];
        } else if (a == "--external") {
            external = true;
        } else if (a == "--infos" || a == "--list" || a == "--tarvo-info") {
            // These options take no value, so they must be tested before the general "--" branch,
            // which would swallow the next argument.
            before.emplace_back(a.substr(2), "");
        } else if (a == "--run-list") {
            // Must come before the "--run-" branch for the same reason: it has no value.
            during.emplace_back("list", "");
        } else if (a.compare(0, 6, "--run-") == 0 && i + 1 < argc) {
            // Drops the six characters of "--run-", so "--run-set a=1" becomes the step "set" with
            // "a=1", the same name that "--set" gives.
            during.emplace_back(a.substr(6), argv[++i]);
        } else if (a.compare(0, 2, "--") == 0 && i + 1 < argc) {
            before.emplace_back(a.substr(2), argv[++i]);
        } else if (program.empty()) {
            program = a;
        } else {
            // A second program name ends the host with status 2 before anything is built.
            return 2;
        }
    }

    // Declared ahead of the platform objects and handed over by address, so it outlives them.
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toy_param_host", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    pyx::SimulationEngine::instance()->setSingleEVS(singleEvs);
    // Registered by address when --external is given, so it must live until the run is over.
    ExternalTarget ext;
    mdlapi::XOBATargetInfo_t extInfo;
    ext.XOBAGetTargetInfo(&extInfo);
    if (external)
        pyx::SimulationEngine::instance()->forwardToTargetList(&extInfo, &ext, true);
    // The factory is declared before the top that holds a pointer to it, and so is destroyed after
    // it.
    auto factory = std::make_unique<toy::ToyFactory>(program, cores);
    auto top = std::make_unique<toy::ToyTop>("module0", subsystem, factory.get());
    // Modules must exist before the simulation starts, so the probe is built even with no steps;
    // its thread then returns at once.
    Probe probe("probe", during);
    for (const Step& s : before)
        runStep(s);

    control.runSimulation();

    for (const pyx::pyx_exitcode_info& x : pyx::SimulationEngine::instance()->getExitcodeList())
        std::printf("{\"exitcode\": %u, \"component\": \"%s\", \"kind\": \"%s\", \"reason\": \"%s\"}\n", x.exitCode,
                    x.component.c_str(), x.kind.c_str(), x.reason.c_str());
    std::fflush(stdout);
    // Destroys the platform while the probe, the factory, the external target and the control
    // object are still alive.
    top.reset();
    return 0;
}
