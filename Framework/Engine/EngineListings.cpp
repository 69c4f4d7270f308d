// What a simulation contains, written before it runs: its debug-target
// instances, their memory spaces and registers; and after the run, regions
// of target memory written to files. Counts reported by targets are never
// trusted for sizes: every buffer holds what was asked and no more.
#include "Framework/Engine/EngineListings.h"

#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/pyx/XOBARegCompare.h"
#include "Framework/pyx/XOBAText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <iostream>
#include <ostream>

namespace pyx {

namespace {

// Writes what the targets report about themselves, and copies their memory to files. The request
// methods and addDump only record what is wanted; runListings later writes the requested listings
// in a fixed order, and dumpMemory works through the queued dumps. Each listing takes a fresh copy
// of the target list and asks the targets through their XOBA interface. Registers go down three
// levels, from the target to its groups to the single register, which calls itself for the members
// of a compound. The whole register map has to be read before any register is printed, because
// members are looked up in it. Failures are reported as engine errors and do not throw.
const char* const kSource = kEngineSource;

// The group number that asks a target for its whole register map. listGroupRegisters also takes it
// as the sign to refill the lookup table.
constexpr uint32_t kAllGroups = 0xFFFFFFFFu;
// Upper bound for the records asked for in one call, so a target that announces billions of
// registers cannot make the engine allocate that much.
constexpr uint64_t kMaxRecords = kMaxTargetRecords;
// Bytes (one-byte units) read per dump request.
constexpr uint32_t kDumpChunk = 4096;

const char* const kSeparator =
    "#----------------------------------------------------------------------------------------------\n";

// A macro and not a function, so that __LINE__ names the place that reports the error.
#define LIST_ERROR(id, ...) engineReport(EngineReportKind::Error, id, kSource, __LINE__, __VA_ARGS__)
// Reported as warnings, a dump's failures would let a run whose dump wrote
// nothing, or only part of the region (a range past the target's memory),
// end with status 0. A dump that did not write what was
// asked is an error: the host counts it.
#define DUMP_ERROR(...) engineReport(EngineReportKind::Error, PYX_ID_DUMP_ERROR, kSource, __LINE__, __VA_ARGS__)

// Gives a buffer of n records with every byte zero, so fields that a target leaves unwritten read
// as 0 or as empty text. T must be a plain record, because the memset overwrites whatever a
// constructor has set up.
template <typename T>
std::vector<T> zeroed(uint64_t n)
{
    std::vector<T> v(static_cast<size_t>(n));
    if (n)
        std::memset(static_cast<void*>(v.data()), 0, v.size() * sizeof(T));
    return v;
}

// Asks for one record more than announced, so a target that holds more than it said gives itself
// away by its count. 5 announced asks for 6, and 0 asks for 1, so the buffer is not empty either.
// The sum is made in 64 bits: 4294967295 plus 1 does not wrap to 0 before the cap is applied.
uint32_t askFor(uint64_t announced) { return static_cast<uint32_t>(std::min(announced + 1, kMaxRecords)); }

// An empty instance name is valid and stands for the top level, so the listing shows a readable
// text in its place.
std::string instanceText(const mdlapi::XOBATargetInfo_t& info)
{
    const std::string name = xobaText(info.instanceName);
    return name.empty() ? "<top level component>" : name;
}

// The listed targets with their "mdlapi.XOBA2" interface (null: none), in
// registration order, copied out of the manager's lock.
struct Target {
    mdlapi::XOBATargetInfo_t info;
    // Borrowed from the target and not released here. listMemory passes over a target without it,
    // while listRegisters still prints its heading.
    mdlapi::XOBA* xoba;
};

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf itself.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // Enough for nearly each line of a listing; longer text takes the second pass below.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // n is the full length the text needs, without the closing zero, even when the buffer was too
    // small. 511 characters still fit here, 512 do not.
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    // Room for the text and its closing zero: a text of 600 characters gets 601 bytes and is cut
    // back to 600 at the end.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass has used up the argument list, so it must be started afresh before it is read
    // again.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The restricted kinds are shown like the plain ones, and any attribute not named here counts as
// readable and writable.
const char* modeText(uint32_t attribute)
{
    switch (attribute) {
    case mdlapi::XOBA_REG_READ_ONLY:
    case mdlapi::XOBA_REG_READ_ONLY_RESTRICTED:
        return "RO";
    case mdlapi::XOBA_REG_WRITE_ONLY:
    case mdlapi::XOBA_REG_WRITE_ONLY_RESTRICTED:
        return "WO";
    default:
        return "RW";
    }
}

// A target may fill a text field to its last byte. The fields are printed and compared as C
// strings, which would then read on past the field, so the last byte is forced to zero at the cost
// of one character.
void terminate(mdlapi::XOBARegGroup_t& g)
{
    g.name[sizeof g.name - 1] = '\0';
    g.description[sizeof g.description - 1] = '\0';
}

// Has to run on both records before they are compared, or a name that fills its field would differ
// merely by its last character.
void terminate(mdlapi::XOBARegInfo_t& r)
{
    r.name[sizeof r.name - 1] = '\0';
    r.description[sizeof r.description - 1] = '\0';
    r.fpFormat[sizeof r.fpFormat - 1] = '\0';
}

} // namespace

// Keeps a reference only and asks the engine for nothing yet, so it can be built as a member of
// the engine. The engine must outlive it.
EngineListings::EngineListings(SimulationEngine& e) : engine(e) {}

// The registers of the last whole-map query and the compound members
// printed since; one table for every target of a listing.
struct EngineListings::RegisterTables {
    // Copied from the whole-map query, with the text fields already terminated. Compound members
    // are looked up here by register number.
    std::vector<mdlapi::XOBARegInfo_t> all;
    // Numbers of the registers already shown below an owner; listRegister leaves them out at the
    // top level.
    std::set<uint32_t> printedChildren;
};

// The state of one register listing: where it goes, the target and the
// compound registers on the path being printed (a member naming its own
// owner is printed once, not forever).
struct EngineListings::RegisterListing {
    // listRegisters fills these fields by position, so their order has to match its initialiser.
    std::ostream& out;
    mdlapi::XOBA* xoba;
    std::string instance;
    // Register numbers from the outermost owner inwards; a number is on it only while its members
    // are being printed.
    std::vector<uint32_t> path;
    RegisterTables& tables;
};

bool EngineListings::requestListInstances(const std::string& file)
{
    listInstancesRequested = true;
    listInstancesFile = file;
    return true;
}

bool EngineListings::requestListRegisters(const std::string& file)
{
    listRegistersRequested = true;
    listRegistersFile = file;
    return true;
}

// The checks have no output of their own and run inside the register listing, so that listing is
// switched on with them. The flag stays set for later listings.
bool EngineListings::requestCheckRegisters(const std::string& file)
{
    checkRegisters = true;
    return requestListRegisters(file);
}

bool EngineListings::requestListMemory(const std::string& file)
{
    listMemoryRequested = true;
    listMemoryFile = file;
    return true;
}

// Takes copies of the names, so the caller's strings need not last until the dump is made.
void EngineListings::addDump(const std::string& instance, const std::string& file, const std::string& memorySpace,
                             uint64_t address, uint64_t size)
{
    dumpRequests.push_back({instance, file, memorySpace, address, size});
}

// Tells whether any listing was requested, not whether it succeeded: a file that cannot be opened
// is reported as an error and the result is still true.
bool EngineListings::runListings()
{
    using Writer = void (EngineListings::*)(std::ostream&);
    // One row for each listing, and the order of the rows is the order of the output. file refers
    // to the member, so the rows must not outlive this call.
    struct Listing {
        bool requested;
        const std::string& file;
        const char* id;
        Writer write;
    } listings[] = {{listInstancesRequested, listInstancesFile, PYX_ID_LIST_INST_ERROR, &EngineListings::listInstances},
                    {listMemoryRequested, listMemoryFile, PYX_ID_LIST_MEM_ERROR, &EngineListings::listMemory},
                    {listRegistersRequested, listRegistersFile, PYX_ID_LIST_REG_ERROR, &EngineListings::listRegisters}};
    bool any = false;
    std::set<std::string> opened;
    for (const Listing& l : listings) {
        if (!l.requested)
            continue;
        any = true;
        // An empty file name selects the standard output.
        if (l.file.empty()) {
            (this->*l.write)(std::cout);
            std::cout.flush();
            continue;
        }
        // Were the file opened truncated each time, with one output file for
        // several listings (-o FILE with --list-instances --list-memory) each
        // would wipe out the one before and only the last would be kept.
        // Listings into one file follow each other:
        // only the first truncates it.
        const bool first = opened.insert(l.file).second;
        std::ofstream out(l.file, std::ios::out | (first ? std::ios::trunc : std::ios::app));
        if (!out) {
            LIST_ERROR(l.id, "Fatal Error: Failed to open output stream %s", l.file.c_str());
            continue;
        }
        (this->*l.write)(out);
        // A listing that did not reach the file (a full disk) is not a
        // listing: the user is told.
        out.flush();
        if (!out)
            LIST_ERROR(l.id, "Fatal Error: Failed to write output stream %s", l.file.c_str());
    }
    return any;
}

namespace {

// Works in two passes: the walk copies just the infos, and the simulation and the targets are
// called after it has ended, so no target code runs inside the walk.
std::vector<Target> listedTargets(XOBATargetManager& manager, mdlapi::XOBASimulation& simulation)
{
    std::vector<mdlapi::XOBATargetInfo_t> infos;
    manager.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) { infos.push_back(info); });
    std::vector<Target> out;
    for (const mdlapi::XOBATargetInfo_t& info : infos) {
        // Looked up again by id, as a target may have no entry any more. It is then kept with a
        // null interface and not dropped, so listInstances still shows it.
        mdlapi::CAInterface* ca = simulation.GetTarget(info.id);
        auto* xoba = ca ? static_cast<mdlapi::XOBA*>(ca->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
        out.push_back({info, xoba});
    }
    return out;
}

} // namespace

// Needs only the copied infos and no call into the target, so targets without the XOBA interface
// appear as well.
void EngineListings::listInstances(std::ostream& out)
{
    out << "# Instances:\n"
        << "# Instance id: instance name (SW: y/n, component, type, version) : description\n"
        << kSeparator;
    for (const Target& t : listedTargets(engine.m_targetManager, engine)) {
        const mdlapi::XOBATargetInfo_t& i = t.info;
        out << format("# Instance %2u: %-32s (SW: %-3s,", i.id, instanceText(i).c_str(),
                      i.executesSoftware ? "yes" : "no")
            << xobaText(i.targetName) << "," << xobaText(i.componentType) << "," << xobaText(i.version)
            << ") : " << xobaText(i.description) << "\n"
            << std::flush;
    }
    out << kSeparator;
}

// The first target that fails ends the listing for those after it too, since the errors break out
// of the loop. The closing separator is written in either case.
void EngineListings::listMemory(std::ostream& out)
{
    out << "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
           "endianness : description\n"
        << kSeparator;
    for (const Target& t : listedTargets(engine.m_targetManager, engine)) {
        if (!t.xoba)
            continue;
        const std::string instance = xobaText(t.info.instanceName);
        mdlapi::XOBATargetFeatures_t features = zeroed<mdlapi::XOBATargetFeatures_t>(1)[0];
        if (t.xoba->XOBAXfaceGetFeatures(&features) != mdlapi::XOBA_STATUS_OK) {
            LIST_ERROR(PYX_ID_LIST_MEM_ERROR, "Fatal error: Failed to get memory info from instance '%s'",
                       instance.c_str());
            break;
        }
        const uint32_t announced = features.nrMemSpaces;
        if (announced == 0)
            continue;
        // Asks for exactly the announced number, up to the cap, because a differing count ends the
        // listing below and no surplus has to be detected through an extra record.
        const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(announced, kMaxRecords));
        auto spaces = zeroed<mdlapi::XOBAMemSpaceInfo_t>(asked);
        uint32_t got = 0;
        if (t.xoba->XOBAMemGetSpaces(0, asked, &got, spaces.data()) != mdlapi::XOBA_STATUS_OK) {
            LIST_ERROR(PYX_ID_LIST_MEM_ERROR, "Fatal error: Failed to get memory info from instance '%s'",
                       instance.c_str());
            break;
        }
        // Tested before the instance line is written, so a target with a wrong count leaves no
        // half-finished section.
        if (got != announced) {
            LIST_ERROR(PYX_ID_LIST_MEM_ERROR,
                       "Fatal error: Failed to get memory info from instance '%s': XOBAMemGetSpaces() reported '%u' "
                       "memory spaces while '%u' is expected \n",
                       instance.c_str(), got, announced);
            break;
        }
        out << "# Instance " << instanceText(t.info) << "\n";
        const std::string canonical = xobaText(features.canonicalMemoryDescription);
        // got equals the announced number here, which may still lie above the cap. The second
        // bound keeps the loop inside the buffer in that case.
        for (uint32_t k = 0; k < got && k < asked; ++k) {
            const mdlapi::XOBAMemSpaceInfo_t& s = spaces[k];
            std::string id = format("id=%u", s.memSpaceId);
            // An id of all ones is taken as no DWARF id and left out.
            if (s.dwarfMemSpaceId != 0xFFFFFFFFu)
                id += format(" DWARF=%u", s.dwarfMemSpaceId);
            if (!canonical.empty())
                id += " canonical(" + canonical + ")=" + format("%u", s.canonicalMemoryNumber);
            // Words are joined by single spaces: a virtual cache gives "virtual cache", and a
            // space with none of the three leaves the field empty.
            std::string flags;
            for (auto [set, word] : {std::pair<bool, const char*>{s.isVirtualMemory != 0, "virtual"},
                                     {s.isProgramMemory != 0, "program"},
                                     {s.isCache != 0, "cache"}}) {
                if (!set)
                    continue;
                if (!flags.empty())
                    flags += ' ';
                flags += word;
            }
            const char* endian = s.endianness == 0 ? "arch defined"
                : s.endianness == 1                ? "little"
                : s.endianness == 2                ? "big"
                                                   : "";
            // 0 is shown as "fixed"; a value of 4 is shown as "4 byte".
            const std::string invariance = s.invariance == 0 ? "fixed" : format("%u byte", unsigned(s.invariance));
            out << "## Memory space '" << xobaText(s.name) << "' (" << id << ") "
                << format("[0x%lX..0x%lX]", static_cast<unsigned long>(s.minAddress),
                          static_cast<unsigned long>(s.maxAddress))
                << ", " << s.bitsPerMau << " bit MAU, " << flags << " , " << endian << " endian, " << invariance
                << " invariance"
                << ": " << xobaText(s.description) << "\n";
        }
    }
    out << kSeparator;
}

// For each target this prints the whole map first and the groups after it. The order matters: the
// whole-map call fills the table in which compound members are found when the groups are printed.
void EngineListings::listRegisters(std::ostream& out)
{
    RegisterTables tables;
    out << kSeparator;
    for (const Target& t : listedTargets(engine.m_targetManager, engine)) {
        const std::string instance = xobaText(t.info.instanceName);
        out << "# Instance " << instanceText(t.info) << " (" << xobaText(t.info.targetName) << ")\n";
        if (!t.xoba)
            continue;
        mdlapi::XOBATargetFeatures_t features = zeroed<mdlapi::XOBATargetFeatures_t>(1)[0];
        if (t.xoba->XOBAXfaceGetFeatures(&features) != mdlapi::XOBA_STATUS_OK) {
            LIST_ERROR(PYX_ID_LIST_REG_ERROR, "Failed to get register info from instance '%s'\n", instance.c_str());
            break;
        }
        const uint32_t n = features.nrRegisterGroups;
        out << "## targetFeatures.nrRegisterGroups=" << n << "\n";
        const uint32_t asked = askFor(n);
        auto groups = zeroed<mdlapi::XOBARegGroup_t>(asked);
        uint32_t count = 0;
        if (t.xoba->XOBARegGetGroups(0, asked, &count, groups.data()) != mdlapi::XOBA_STATUS_OK) {
            LIST_ERROR(PYX_ID_LIST_REG_ERROR, "Failed to get register group info from instance '%s'\n",
                       instance.c_str());
            break;
        }
        // Unlike in the memory listing, a wrong count is reported and the listing goes on with the
        // records at hand.
        if (count != n) {
            LIST_ERROR(PYX_ID_LIST_REG_ERROR,
                       "Failed to get register group info from instance '%s': XOBARegGetGroups() reported '%u' "
                       "register groups while '%u' is expected \n",
                       instance.c_str(), count, n);
            // The reported count may exceed the buffer. With 5 announced, 6 are asked for; if the
            // target then claims 9, only 6 are used.
            count = std::min(count, asked);
        }
        groups.resize(count);
        for (mdlapi::XOBARegGroup_t& g : groups)
            terminate(g);
        // Fetches each group again on its own and compares it with the record from the joint
        // query. One that fails is reported and passed over, and the rest are still checked.
        if (checkRegisters) {
            for (uint32_t index = 0; index < count; ++index) {
                auto one = zeroed<mdlapi::XOBARegGroup_t>(1);
                uint32_t got = 0;
                const mdlapi::XOBAReturn_t status = t.xoba->XOBARegGetGroups(index, 1, &got, one.data());
                if (status != mdlapi::XOBA_STATUS_OK) {
                    LIST_ERROR(PYX_ID_LIST_REG_ERROR, "XOBARegGetGroups(index=%d, 1) failed status %d\n", int(index),
                               int(status));
                    continue;
                }
                terminate(one[0]);
                if (got != 1 || xobaRegGroupDiffers(one[0], groups[index]))
                    LIST_ERROR(PYX_ID_LIST_REG_ERROR,
                               "XOBARegGetGroups(index=%d, 1) is inconsistent with getting all groups at once\n",
                               int(index));
            }
        }
        // Summed in 64 bits so that large group sizes cannot wrap, and cut to 32 bits only for the
        // call. The sum is also the count expected of the whole map: groups of 3 and 4 registers
        // make 7, and any other number from the target is reported.
        uint64_t total = 0;
        for (const mdlapi::XOBARegGroup_t& g : groups)
            total += g.numRegsInGroup;
        // Made anew for each target with an empty path, while the tables are shared by all of
        // them.
        RegisterListing l{out, t.xoba, instance, {}, tables};
        out << "## All registers (groupId=XOBA_REG_ALLGROUPS, numRegs=" << total << ")\n";
        listGroupRegisters(l, kAllGroups, static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
        for (const mdlapi::XOBARegGroup_t& g : groups) {
            out << "## Register Group '" << g.name << "' (groupID=" << g.groupID << ", numRegs=" << g.numRegsInGroup
                << ", isPseudo=" << (g.isPseudo ? 1 : 0) << ", description='" << g.description << "')\n";
            listGroupRegisters(l, g.groupID, g.numRegsInGroup);
        }
    }
    out << kSeparator;
}

// count is what the group announced. It decides how much is asked for and is compared with what
// the target reports; a failed query gives up this group only.
void EngineListings::listGroupRegisters(RegisterListing& l, uint32_t groupID, uint32_t count)
{
    const uint32_t asked = askFor(count);
    auto regs = zeroed<mdlapi::XOBARegInfo_t>(asked);
    uint32_t got = 0;
    if (l.xoba->XOBARegGetMap(groupID, 0, asked, &got, regs.data()) != mdlapi::XOBA_STATUS_OK) {
        LIST_ERROR(PYX_ID_LIST_REG_ERROR, "Failed to get register map info from instance '%s'", l.instance.c_str());
        return;
    }
    if (got != count) {
        LIST_ERROR(PYX_ID_LIST_REG_ERROR,
                   "Failed to get register map info from instance '%s': XOBARegGetMap() reported '%u' registers while "
                   "'%u' is expected \n",
                   l.instance.c_str(), got, count);
        // Keeps the resize below from adding blank records when the target claims more than it was
        // asked for.
        got = std::min(got, asked);
    }
    regs.resize(got);
    for (mdlapi::XOBARegInfo_t& r : regs)
        terminate(r);
    // Only the whole map replaces the table. A single group would lack members that belong to
    // other groups, and their owners could not be printed in full.
    if (groupID == kAllGroups) {
        l.tables.all = regs;
        l.tables.printedChildren.clear();
    }
    // The same comparison as for the groups, here for each register of the map, and made before
    // the first register is printed.
    if (checkRegisters) {
        for (uint32_t index = 0; index < got; ++index) {
            auto one = zeroed<mdlapi::XOBARegInfo_t>(1);
            uint32_t n = 0;
            const mdlapi::XOBAReturn_t status = l.xoba->XOBARegGetMap(groupID, index, 1, &n, one.data());
            if (status != mdlapi::XOBA_STATUS_OK) {
                LIST_ERROR(PYX_ID_LIST_REG_ERROR, "XOBARegGetMap(groupID=%d, index=%d, 1) failed status %d\n",
                           int(groupID), int(index), int(status));
                continue;
            }
            terminate(one[0]);
            if (n != 1 || xobaRegInfoDiffers(one[0], regs[index]))
                LIST_ERROR(PYX_ID_LIST_REG_ERROR,
                           "XOBARegGetMap(groupID=%d, index=%d, 1) is inconsistent with getting all reg infos at "
                           "once\n",
                           int(groupID), int(index));
        }
    }
    // The empty indent marks a register as top level, which listRegister relies on.
    for (const mdlapi::XOBARegInfo_t& r : regs)
        listRegister(l, r, std::string());
}

// Prints one line, then calls itself for the members of a compound with a deeper indent.
void EngineListings::listRegister(RegisterListing& l, const mdlapi::XOBARegInfo_t& reg, const std::string& indent)
{
    // Applies at the top level only; below an owner a register is printed even if it has been
    // shown before.
    if (indent.empty() && l.tables.printedChildren.count(reg.regNumber))
        return;
    // The name column shrinks by the indent so that the columns after it stay aligned: at an
    // indent of 8 it is 22 wide. printf would take a negative width as its positive value, so deep
    // nesting stops at 0.
    const int width = std::max(0, 30 - static_cast<int>(indent.size()));
    const bool compound = reg.details.type != mdlapi::XOBA_REGTYPE_Simple;
    l.out << "## " << indent << "Register "
          << format("%-*s (%4uid, %3ubit, %s, %3ulsb, %s) ", width, reg.name, reg.regNumber, reg.bitsWide,
                    modeText(reg.attribute), reg.lsbOffset, compound ? "Compound" : "  Simple")
          << reg.description << "\n"
          << std::flush;
    // Any type other than simple is labelled as compound above, but only the true compound type is
    // asked for members.
    if (reg.details.type != mdlapi::XOBA_REGTYPE_Compound)
        return;
    // The line is already printed at this point, only the members are held back. If 7 contains 9
    // and 9 contains 7, the output is 7, 9, 7 and ends there.
    if (std::find(l.path.begin(), l.path.end(), reg.regNumber) != l.path.end())
        return;
    const uint32_t m = reg.details.count;
    const uint32_t asked = askFor(m);
    std::vector<uint32_t> members(asked, 0);
    uint32_t got = 0;
    if (l.xoba->XOBARegGetCompound(reg.regNumber, 0, asked, &got, members.data()) != mdlapi::XOBA_STATUS_OK) {
        LIST_ERROR(PYX_ID_LIST_REG_ERROR, "Failed to get register map info from instance '%s'", l.instance.c_str());
        return;
    }
    if (got != m) {
        LIST_ERROR(PYX_ID_LIST_REG_ERROR,
                   "Fatal error: Failed to get register compound info from instance '%s': XOBARegGetCompound() "
                   "reported '%u' registers while '%u' is expected \n",
                   l.instance.c_str(), got, m);
        got = std::min(got, asked);
    }
    members.resize(got);
    l.path.push_back(reg.regNumber);
    for (uint32_t number : members) {
        // Noted before the lookup, so a member missing from the table is marked as well.
        l.tables.printedChildren.insert(number);
        // Searches the whole map and not the group being listed, as a member may belong to another
        // group.
        auto it = std::find_if(l.tables.all.begin(), l.tables.all.end(),
                               [number](const mdlapi::XOBARegInfo_t& r) { return r.regNumber == number; });
        if (it == l.tables.all.end()) {
            LIST_ERROR(PYX_ID_LIST_REG_ERROR, "Fatal error: Register with id %d not found (in compound reg)\n",
                       int(number));
            continue;
        }
        // A copy: printing a member may not move the table under it.
        const mdlapi::XOBARegInfo_t member = *it;
        listRegister(l, member, indent + "    ");
    }
    // Matches the push above. The early returns all come before that push, so the path is the same
    // on leaving as on entering, and the same compound can be expanded again below another owner.
    l.path.pop_back();
}

// Each request stands alone: a failure is reported and the next one is tried. The queue is not
// emptied, so a second call would write the files again.
void EngineListings::dumpMemory()
{
    for (const DumpRequest& r : dumpRequests) {
        std::string name;
        // Turns an empty instance into the name of the only core. The texts for several cores or
        // none are handed over, so nothing more is reported here when it fails.
        if (!engine.loading.singleCore(
                r.instance, name, PYX_ID_DUMP_ERROR,
                "--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory\n",
                "--dump: model has no core", EngineReportKind::Error))
            continue;
        // In the single-subsystem mode the subsystem's name is not put in
        // front of every name: the core that an empty instance found already
        // carries it, and with it twice a name the user gave in full would
        // name no target. The
        // prefix goes only in front of a name the user gave without it.
        if (engine.m_singleEVS && engine.m_subsystems.size() == 1 && !r.instance.empty()) {
            const std::string prefixed = engine.m_subsystems.begin()->first + "." + name;
            // With a subsystem "sys" and the name "cpu0", "sys.cpu0" is taken if it exists, and
            // also if neither does, so that the error below shows the full name. A name known only
            // without the prefix stays as it is.
            if (engine.m_xobaMap.count(prefixed) || !engine.m_xobaMap.count(name))
                name = prefixed;
        }
        auto it = engine.m_xobaMap.find(name);
        if (it == engine.m_xobaMap.end() || !it->second) {
            DUMP_ERROR("target instance '%s' not found", name.c_str());
            continue;
        }
        // Opening for writing creates or empties the file before the memory space is looked up, so
        // a request that fails there leaves an empty file and not the contents of an earlier dump.
        if (FILE* probe = std::fopen(r.file.c_str(), "w"))
            std::fclose(probe);
        else
            engineReport(EngineReportKind::Error, PYX_ID_DUMP_ERROR, kSource, __LINE__,
                         "file '%s' cannot be opened for writing\n", r.file.c_str());
        auto* xoba = static_cast<mdlapi::XOBA*>(it->second->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
        // Without a named space the dump reads from space 0.
        int64_t space = 0;
        if (!r.memorySpace.empty()) {
            space = engine.loading.memorySpaceId(xoba, name, r.memorySpace);
            if (space < 0) {
                DUMP_ERROR("Failed to dump memory from instance '%s': no memory space '%s'", name.c_str(),
                           r.memorySpace.c_str());
                continue;
            }
        }
        FILE* f = std::fopen(r.file.c_str(), "wb");
        if (!f) {
            DUMP_ERROR("Cannot open file '%s' to dump memory from instance '%s'\n", r.file.c_str(), name.c_str());
            continue;
        }
        std::vector<uint8_t> chunk(kDumpChunk);
        uint64_t written = 0;
        // A size of 0 skips the loop and leaves an empty file without an error.
        while (written < r.size) {
            // A dump of 10000 bytes is asked for as 4096, 4096 and 1808.
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(r.size - written, kDumpChunk));
            uint32_t got = 0;
            const mdlapi::XOBAAddrComplete_t at{0, {static_cast<uint32_t>(space), r.address + written}};
            // No units, or more than asked, would never finish or overrun.
            if (!xoba || xoba->XOBAMemRead(at, want, 1, chunk.data(), &got, 0) != mdlapi::XOBA_STATUS_OK || got == 0 ||
                got > want) {
                // Where it stopped and how much the file holds: a range past the
                // target's memory is written only up to its end.
                DUMP_ERROR("Failed to dump memory from instance '%s' at address 0x%llx: %llu of %llu bytes written",
                           name.c_str(), static_cast<unsigned long long>(r.address + written),
                           static_cast<unsigned long long>(written), static_cast<unsigned long long>(r.size));
                break;
            }
            if (std::fwrite(chunk.data(), 1, got, f) != got) {
                DUMP_ERROR("Failed to write memory dump to file '%s':\n", r.file.c_str());
                break;
            }
            // Advances by what was really read, so after a short read the next request starts at
            // the first byte still missing.
            written += got;
        }
        // Closing writes out what is still buffered, so a full disk may show only here. The close
        // comes first in the condition and is made in every case; its failure is reported only if
        // the loop finished, as otherwise an error has been reported already.
        if (std::fclose(f) != 0 && written == r.size)
            DUMP_ERROR("Failed to write memory dump to file '%s':\n", r.file.c_str());
    }
}

} // namespace pyx
