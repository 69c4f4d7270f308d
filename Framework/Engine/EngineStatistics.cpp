// The engine's statistics: time stamps at the start and the end of the run,
// the instruction counts of the software-executing targets, and the report
// printed once at the end.
#include "Framework/Engine/EngineStatistics.h"
#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxTrace.h"
#include "component/context/HostCounts.h"
#include "foundation/os/OsHelpers.h"
#include "interfaces/xoba/XOBA.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

// A macro rather than a function, so that __LINE__ gives the line of the call being traced.
#define STAT_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

const char* word(bool b) { return b ? "true" : "false"; }

// A failing clock counts as 0.
void stampCpu(uint64_t& user, uint64_t& system)
{
    vq::CpuTimes t{0, 0};
    if (vq::get_cpu_time_us(&t) != 0)
        t = vq::CpuTimes{0, 0};
    user = t.userMicros;
    system = t.systemMicros;
}

void stampWall(uint64_t& wall)
{
    if (vq::get_wall_time_us(&wall) != 0)
        wall = 0;
}

// Takes microsecond stamps and returns seconds. The stamps are unsigned, so a plain end - start
// would wrap to a huge value when the end is the smaller one. Subtracting the other way round and
// negating gives 5000000 to 3000000 as -2.0. A negative wall time fails the "wall > 0" tests
// below, so the rates then show as 0.00.
double secondsBetween(uint64_t start, uint64_t end)
{
    return end >= start ? (end - start) / 1e6 : -((start - end) / 1e6);
}

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, not what it wrote, and a negative value on
    // error. The cap keeps the append inside buf: text needing 600 characters adds the 511 that
    // fit before the terminator, and an error adds nothing.
    if (n > 0)
        out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// A rate line. Dividing by a wall time of 0 would print "inf" or "nan" in
// a report that scripts read; a wall time of 0 shows every rate as 0.00.
void appendRate(std::string& out, const std::string& name, uint64_t count, double wall, bool alwaysMips)
{
    const double rate = wall > 0 ? static_cast<double>(count) / wall : 0.0;
    const unsigned long n = static_cast<unsigned long>(count);
    // 50000000 instructions in 2 s print as 25.00 MIPS and 500000 as 250.00 KIPS. With alwaysMips
    // the latter becomes 0.25 MIPS, so all rows share one unit.
    if (alwaysMips || rate >= 1e6)
        appendf(out, "%-40s: %6.2f MIPS (%12lu Inst)\n", name.c_str(), rate / 1e6, n);
    else
        appendf(out, "%-40s: %6.2f KIPS (%12lu Inst)\n", name.c_str(), rate / 1000, n);
}

} // namespace

EngineStatistics::EngineStatistics(SimulationEngine& e) : engine(e) {}

// Has to run before collectStatistics, which takes its end stamps only if the start stamps were
// taken here.
void EngineStatistics::initStatistics()
{
    STAT_TRACE("initStatistics(): m_statEnabled=%s", word(m_statEnabled));
    if (!m_statEnabled)
        return;
    stampCpu(userStart, systemStart);
    stampWall(wallStart);
    // Besides adding the performance index line, this makes the report print every rate in MIPS.
    m_performanceIndex = !engine.m_subsystems.empty();
    hostInstStart = getHostInstCount();
    m_started = true;
}

void EngineStatistics::collectStatistics()
{
    STAT_TRACE("collectStatistics(): m_statEnabled=%s", word(m_statEnabled));
    if (!m_statEnabled)
        return;
    // Without start stamps the end stamps would be measured from 0: the
    // epoch as wall time and the whole process's CPU time and host
    // instructions. Such a report shows no time and no host instructions.
    if (m_started) {
        hostInstEnd = getHostInstructionCount();
        stampCpu(userEnd, systemEnd);
        stampWall(wallEnd);
    }

    // With a single subsystem its name at the front of each target tells nothing, so it is cut:
    // under a subsystem "top", "top.cpu0" is reported as "cpu0". Otherwise the prefix stays empty
    // and names are kept whole.
    std::string prefix;
    if (engine.m_singleEVS && engine.m_subsystems.size() == 1)
        prefix = engine.m_subsystems.begin()->first + ".";
    struct Software {
        uint32_t id;
        std::string name;
    };
    std::vector<Software> targets;
    engine.m_targetManager.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) {
        // strnlen bounds the copy by the size of the array, so a name that fills it without a
        // terminator is not read past its end.
        if (info.executesSoftware)
            targets.push_back(
                {info.id, std::string(info.instanceName, strnlen(info.instanceName, sizeof info.instanceName))});
    });
    for (const Software& t : targets) {
        mdlapi::CAInterface* target = engine.GetTarget(t.id);
        auto* xoba = target ? static_cast<mdlapi::XOBA*>(target->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
        uint64_t count = 0;
        // A target that is gone, lacks the interface or fails the query gets no row, rather than a
        // count of 0.
        if (!xoba || xoba->XOBAGetInstructionCount(count) != mdlapi::XOBA_STATUS_OK)
            continue;
        std::string name = t.name;
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0)
            name.erase(0, prefix.size());
        // Assigned, not added: collecting again replaces the earlier count.
        m_instructionCounts[name] = count;
    }
}

// Builds the text from the figures alone, without touching the engine or the clocks.
std::string statisticsReport(const StatisticsFigures& f)
{
    const double wall = f.wall;
    const double index = wall > 0 ? f.simulated / wall : 0.0;
    // The fixed text takes 17 characters, so name and dashes filling 62 make the heading 79 wide,
    // like the closing line.
    std::string out = "\n--- " + f.engineName + " statistics: ";
    // A long name leaves no room for dashes.
    if (f.engineName.size() < 62)
        out.append(62 - f.engineName.size(), '-');
    out += '\n';
    appendf(out, "%-40s: %.6fs\n", "Simulated time", f.simulated);
    appendf(out, "%-40s: %.6fs\n", "User time", f.user);
    appendf(out, "%-40s: %.6fs\n", "System time", f.system);
    appendf(out, "%-40s: %.6fs\n", "Wall time", wall);
    if (f.performanceIndex)
        appendf(out, "%-40s: %.2f\n", "Performance index", index);
    uint64_t total = 0;
    for (const auto& [target, count] : f.instructionCounts) {
        appendRate(out, target, count, wall, f.performanceIndex);
        total += count;
    }
    // With one target a total would only repeat its row.
    if (f.instructionCounts.size() > 1)
        appendRate(out, "Total", total, wall, f.performanceIndex);
    if (f.hostInstEnd != f.hostInstStart) {
        const uint64_t host = f.hostInstEnd - f.hostInstStart;
        appendf(out, "%-40s: %-12llu Inst\n", "Host instructions used", static_cast<unsigned long long>(host));
        // A total of 0 gives 0.00: dividing by it would print inf or nan.
        appendf(out, "%-40s: %-6.2f\n", "Host insts per simulated Haldor inst",
                total ? static_cast<double>(host) / static_cast<double>(total) : 0.0);
    }
    // The factor is 1 / 2^30, so 1073741824 bytes show as 1.000.
    const float gib = static_cast<float>(f.peakResidentBytes) * 9.313226e-10f;
    appendf(out, "%-40s: 0x%lx bytes ( %.3f GB )\n", "Memory highwater mark",
            static_cast<unsigned long>(f.peakResidentBytes), static_cast<double>(gib));
    out.append(79, '-');
    out += '\n';
    return out;
}

void EngineStatistics::printStatistics()
{
    STAT_TRACE("printStatistics(): m_statEnabled=%s", word(m_statEnabled));
    if (!m_statEnabled)
        return;
    // Cleared before printing, so a second call returns early and the report appears once; later
    // init and collect calls do nothing either.
    m_statEnabled = false;

    StatisticsFigures f;
    f.engineName = engine.getName();
    f.simulated = engine.m_scheduler ? engine.m_scheduler->getCurrentSimulatedTime() : 0.0;
    f.user = secondsBetween(userStart, userEnd);
    f.system = secondsBetween(systemStart, systemEnd);
    f.wall = secondsBetween(wallStart, wallEnd);
    f.performanceIndex = m_performanceIndex;
    f.instructionCounts = m_instructionCounts;
    f.hostInstStart = hostInstStart;
    f.hostInstEnd = hostInstEnd;
    f.peakResidentBytes = getPeakResidentBytes();
    std::cout << statisticsReport(f) << std::flush;
}

} // namespace pyx
