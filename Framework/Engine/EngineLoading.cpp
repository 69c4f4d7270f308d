// The engine's side of loading software: a load request goes to the
// subsystem (or, for an application, the external target) it names; start
// PCs and breakpoints wait for the start step and then go to the targets.
#include "Framework/Engine/EngineLoading.h"
#include "Framework/Engine/EngineReport.h"

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "Framework/pyx/XOBAText.h"
#include "Framework/pyx/XOBAUtils.h"
#include "foundation/text/GlobStyleMatch.h"
#include "foundation/text/StringHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pyx {

namespace {

const char* const kSource = kEngineSource;

void warn(const char* id, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void warn(const char* id, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (pyx_has_report_handler()) {
        pyx_get_curr_report_handler()->vreport_warning(id, kSource, line, fmt, ap);
    } else {
        std::fprintf(stderr, "Warning: %s: ", id);
        std::vfprintf(stderr, fmt, ap);
        std::fputc('\n', stderr);
    }
    va_end(ap);
}

// A space given as a number, as vq::parse_integer reads it.
bool wholeNumber(const std::string& text, uint64_t& value) { return wholeInteger(text, value); }

std::string escaped(const std::string& s) { return vq::escape_c_string(s); }

} // namespace

EngineLoading::EngineLoading(SimulationEngine& e) : engine(e) {}

std::vector<ExportedVirtualSubsystem*> EngineLoading::sortedSubsystems() const
{
    std::vector<std::pair<std::string, ExportedVirtualSubsystem*>> byName(engine.m_subsystems.begin(),
                                                                          engine.m_subsystems.end());
    std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ExportedVirtualSubsystem*> out;
    for (auto& [name, evs] : byName)
        out.push_back(evs);
    return out;
}

// By the parameters' rule: a subsystem's name followed by the end or a "."
// (so a name with dots is found, and "PlatX" is not inside "Plat").
ExportedVirtualSubsystem* EngineLoading::subsystemFor(const std::string& spec, std::string& rest) const
{
    rest = spec;
    return engine.parameters.findSubsystem(rest);
}

std::vector<std::string> EngineLoading::softwareTargets() const
{
    std::vector<std::string> names;
    engine.m_targetManager.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) {
        if (info.executesSoftware)
            names.push_back(xobaText(info.instanceName));
    });
    return names;
}

void EngineLoading::loadApplication(const std::string& spec, const std::string& file)
{
    if (spec == "*" || spec == "*.*") {
        loadApplicationAll(file);
        return;
    }
    if (spec.compare(0, 2, "*.") == 0) {
        for (ExportedVirtualSubsystem* evs : sortedSubsystems())
            evs->loadApplication(spec.substr(2), file);
        return;
    }
    std::string rest;
    if (ExportedVirtualSubsystem* evs = subsystemFor(spec, rest)) {
        evs->loadApplication(rest, file);
        return;
    }
    // External targets, in instance-name order.
    std::vector<std::string> names;
    engine.m_targetManager.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) {
        const std::string name = xobaText(info.instanceName);
        if (engine.m_targetManager.getExternalTarget(name))
            names.push_back(name);
    });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!GlobStyleMatch(spec, name))
            continue;
        mdlapi::XOBA* target = engine.m_targetManager.getExternalTarget(name);
        auto* xoba = target ? static_cast<mdlapi::XOBA*>(target->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
        if (!xoba)
            continue;
        const mdlapi::XOBAReturn_t status = xoba->XOBAExecLoadApplication(file.c_str(), true, false, nullptr);
        if (status != mdlapi::XOBA_STATUS_OK) {
            char text[1024] = {};
            uint32_t length = 0;
            const bool have = xoba->XOBAXfaceGetError(sizeof text, &length, text) == mdlapi::XOBA_STATUS_OK;
            text[sizeof text - 1] = '\0';
            if (have && std::strlen(text) > 1)
                warn(PYX_ID_LOAD_APPLICATION, __LINE__, "%s", text);
            else
                warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s': target instance '%s' returned error %u", file.c_str(),
                     spec.c_str(), static_cast<unsigned>(status));
        }
        return;
    }
    warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s': target instance not found: '%s'", file.c_str(), spec.c_str());
}

void EngineLoading::loadApplicationAll(const std::string& file)
{
    if (softwareTargets().empty()) {
        warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s': no instance found to load application", file.c_str());
        return;
    }
    for (ExportedVirtualSubsystem* evs : sortedSubsystems())
        evs->loadApplication("*", file);
}

void EngineLoading::loadData(const std::string& spec, const std::string& file, const std::string& address)
{
    if (spec == "*" || spec == "*.*") {
        loadDataAll(file, address);
        return;
    }
    if (spec.compare(0, 2, "*.") == 0) {
        for (ExportedVirtualSubsystem* evs : sortedSubsystems())
            evs->loadData(spec.substr(2), file, address);
        return;
    }
    std::string rest;
    if (ExportedVirtualSubsystem* evs = subsystemFor(spec, rest)) {
        evs->loadData(rest, file, address);
        return;
    }
    warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': target instance not found: '%s'", file.c_str(), spec.c_str());
}

void EngineLoading::loadDataAll(const std::string& file, const std::string& address)
{
    if (softwareTargets().empty()) {
        warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': no instance found to load data", file.c_str());
        return;
    }
    for (ExportedVirtualSubsystem* evs : sortedSubsystems())
        evs->loadData("*", file, address);
}

void EngineLoading::setStartPC(const std::string& instance, uint64_t address)
{
    startPCRequests.push_back({instance, address});
}

void EngineLoading::addBreakpoint(const std::string& instance, uint64_t address, bool condThreadID, uint32_t threadID,
                                  const std::string& memorySpace)
{
    breakpointRequests.push_back({instance, address, condThreadID, threadID, memorySpace});
}

// An empty instance means the one core; false after the warning when there
// is none or more than one.
bool EngineLoading::singleCore(const std::string& instance, std::string& name, const char* id, const char* many,
                               const char* none, EngineReportKind kind) const
{
    name = instance;
    if (!instance.empty())
        return true;
    const std::vector<std::string> cores = softwareTargets();
    if (cores.size() > 1 || cores.empty()) {
        const char* text = cores.empty() ? none : many;
        if (kind == EngineReportKind::Warning)
            warn(id, __LINE__, "%s", text);
        else
            engineReport(kind, id, kSource, __LINE__, "%s", text);
        return false;
    }
    name = cores.front();
    return true;
}

void EngineLoading::applyBreakpoints()
{
    for (const BreakpointRequest& r : breakpointRequests) {
        std::string name;
        if (!singleCore(r.instance, name, PYX_ID_BPT_ERROR,
                        "platform has multiple cores, to set a breakpoint into a specific core instance use option "
                        "'-b INST=ADDRESS'",
                        "platform has no core to set breakpoint"))
            continue;
        auto it = engine.m_xobaMap.find(name);
        if (it == engine.m_xobaMap.end() || !it->second) {
            const std::vector<std::string> cores = softwareTargets();
            warn(PYX_ID_BPT_ERROR, __LINE__, "target instance %s not found, did you mean %s?", escaped(name).c_str(),
                 cores.empty() ? "" : cores.front().c_str());
            continue;
        }
        int64_t space = -1;
        if (!r.memorySpace.empty()) {
            auto* xoba = static_cast<mdlapi::XOBA*>(it->second->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
            space = xoba ? memorySpaceId(xoba, name, r.memorySpace) : -1;
            if (space < 0)
                continue;
        }
        XOBAUtils utils(it->second);
        if (!utils.bptSet(r.address, r.condThreadID, r.threadID, static_cast<uint32_t>(space)))
            warn(PYX_ID_BPT_ERROR, __LINE__, "failed to set breakpoint at %#llx on target instance %s: %s",
                 static_cast<unsigned long long>(r.address), escaped(name).c_str(), utils.getError().c_str());
    }
}

void EngineLoading::applyStartPCs()
{
    for (const StartPCRequest& r : startPCRequests) {
        std::string name;
        if (!singleCore(r.instance, name, PYX_ID_START_ERROR,
                        "platform has multiple cores, to set PC for a specific core instance, use option '--start "
                        "INST=ADDRESS'",
                        "platform has no core to set PC"))
            continue;
        auto it = engine.m_xobaMap.find(name);
        if (it == engine.m_xobaMap.end() || !it->second) {
            warn(PYX_ID_START_ERROR, __LINE__, "target instance %s not found", escaped(name).c_str());
            continue;
        }
        XOBAUtils utils(it->second);
        if (!utils.setPC(r.address))
            warn(PYX_ID_START_ERROR, __LINE__, "failed to set PC at %#llx on target instance %s: %s",
                 static_cast<unsigned long long>(r.address), escaped(name).c_str(), utils.getError().c_str());
    }
}

int64_t EngineLoading::memorySpaceId(mdlapi::XOBA* xoba, const std::string& instance, const std::string& space)
{
    mdlapi::XOBATargetFeatures_t features;
    std::memset(static_cast<void*>(&features), 0, sizeof features);
    if (!xoba || xoba->XOBAXfaceGetFeatures(&features) != mdlapi::XOBA_STATUS_OK) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, "Failed to get target features from instance '%s'", instance.c_str());
        return -1;
    }
    const uint32_t expected = features.nrMemSpaces;
    if (expected == 0) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': instance does not have any memory\n", instance.c_str());
        return -1;
    }
    // The count is the target's word: at most kMaxTargetRecords are asked
    // for, and a target announcing more fails the count check below.
    const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(expected, kMaxTargetRecords));
    std::vector<mdlapi::XOBAMemSpaceInfo_t> spaces(asked);
    std::memset(static_cast<void*>(spaces.data()), 0, spaces.size() * sizeof spaces[0]);
    uint32_t got = 0;
    if (xoba->XOBAMemGetSpaces(0, asked, &got, spaces.data()) != mdlapi::XOBA_STATUS_OK) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, "No memory space for instance '%s'", instance.c_str());
        return -1;
    }
    if (got != expected) {
        warn(PYX_ID_PARAM_ERROR, __LINE__,
             "Failed for instance '%s': XOBAMemGetSpaces() reported '%u' memory spaces while '%u' is expected \n",
             instance.c_str(), got, expected);
        return -1;
    }
    uint64_t number = 0;
    const bool isNumber = wholeNumber(space, number);
    for (mdlapi::XOBAMemSpaceInfo_t& s : spaces) {
        s.name[sizeof s.name - 1] = '\0';
        if (space == s.name || (isNumber && s.memSpaceId == number))
            return s.memSpaceId;
    }
    warn(PYX_ID_PARAM_ERROR, __LINE__, "Failed for instance '%s': memory space '%s' is not found\n", instance.c_str(),
         space.c_str());
    return -1;
}

} // namespace pyx
