// Listings and memory dumps against stand-in targets that answer badly:
// counts other than announced, compound registers that name unknown or
// their own members, reads of no units or of more than asked. The engine is
// one object per process: every case runs in a child process of its own.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "component/Binding.h"
#include "component/ComponentWithPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "support/FakeXOBATarget.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pyx::SimulationEngine;

using pyxtest::child::check;
using pyxtest::child::inChild;

mdlapi::XOBARegInfo_t reg(const char* name, uint32_t number, uint32_t compoundOf = 0)
{
    mdlapi::XOBARegInfo_t r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.description, sizeof r.description, "%s register", name);
    r.regNumber = number;
    r.bitsWide = 32;
    if (compoundOf) {
        r.details.type = mdlapi::XOBA_REGTYPE_Compound;
        r.details.count = compoundOf;
    }
    return r;
}

// A target with one group whose answers the test sets: the group count it
// reports (it writes at most what was asked), the registers of the map and
// the members of compound registers; memory reads report readAnswer units
// (default: all asked) and are recorded.
class Target : public pyxtest::FakeXOBATarget {
public:
    Target()
    {
        features.nrRegisterGroups = 1;
        std::memset(static_cast<void*>(&group), 0, sizeof group);
        std::snprintf(group.name, sizeof group.name, "Main");
        std::snprintf(group.description, sizeof group.description, "main group");
    }
    XOBAReturn_t XOBARegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual,
                                  mdlapi::XOBARegGroup_t* out) override
    {
        groupAsks.push_back(desired);
        uint32_t n = 0;
        for (uint32_t i = index; i < groupsReported && n < desired; ++i, ++n) {
            out[n] = group;
            out[n].groupID = i;
        }
        *actual = groupsReported > index ? groupsReported - index : 0;
        if (desired == 1 && *actual > 1)
            *actual = 1;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                               mdlapi::XOBARegInfo_t* out) override
    {
        mapAsks.push_back(desired);
        uint32_t n = 0;
        for (uint32_t i = start; i < map.size() && n < desired; ++i)
            out[n++] = map[i];
        *actual = n;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegGetCompound(uint32_t number, uint32_t start, uint32_t desired, uint32_t* actual,
                                    uint32_t* out) override
    {
        const std::vector<uint32_t>& m = members[number];
        uint32_t n = 0;
        for (uint32_t i = start; i < m.size() && n < desired; ++i)
            out[n++] = m[i];
        *actual = membersReported ? membersReported : n;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t at, uint32_t units, uint32_t unitSize, uint8_t* data,
                             uint32_t* actual, uint8_t sideEffects) override
    {
        reads.push_back({at.location.address, units});
        check(unitSize == 1 && sideEffects == 0, "one-byte units without side effects");
        for (uint32_t i = 0; i < units; ++i)
            data[i] = static_cast<uint8_t>((at.location.address + i) * 5 + 1);
        *actual = readAnswer < 0 ? units : static_cast<uint32_t>(readAnswer);
        return mdlapi::XOBA_STATUS_OK;
    }

    mdlapi::XOBARegGroup_t group;
    uint32_t groupsReported = 1;
    std::vector<mdlapi::XOBARegInfo_t> map;
    std::map<uint32_t, std::vector<uint32_t>> members;
    uint32_t membersReported = 0;
    int64_t readAnswer = -1;
    std::vector<uint32_t> groupAsks, mapAsks;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
};

class Platform : public vq::ComponentWithPorts {
public:
    Platform(const std::string& name, std::vector<std::unique_ptr<Target>>& cores)
        : vq::ComponentWithPorts(name), cores(cores)
    {
        control.populateXOBAMap.addBinding(vq::Binding(this, &Platform::populate));
        publishSlavePort("$control", &control);
    }
    void populate(std::map<std::string, mdlapi::CAInterface*>& map, const std::string&)
    {
        for (size_t i = 0; i < cores.size(); ++i)
            map[getName() + ".core" + std::to_string(i)] = cores[i].get();
    }
    vq::VQControlProtocol control;
    std::vector<std::unique_ptr<Target>>& cores;
};

class Factory : public vq::ComponentFactory {
public:
    explicit Factory(int n)
    {
        std::memset(static_cast<void*>(&soft), 0, sizeof soft);
        soft.executesSoftware = true;
        std::snprintf(soft.targetName, sizeof soft.targetName, "standin");
        for (int i = 0; i < n; ++i) {
            entries.push_back(vq::TargetInfo{&soft, 0, nullptr, "core" + std::to_string(i), nullptr});
            cores.push_back(std::make_unique<Target>());
        }
    }
    void release() override {}
    uint32_t getTargetInfoCount() override { return static_cast<uint32_t>(entries.size()); }
    vq::TargetInfo* getTargetInfo(uint32_t i) override { return i < entries.size() ? &entries[i] : nullptr; }
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext*, const vq::Params&) override
    {
        return new Platform(name, cores);
    }

    mdlapi::XOBATargetInfo_t soft;
    std::vector<vq::TargetInfo> entries;
    std::vector<std::unique_ptr<Target>> cores;
};

struct Bench {
    explicit Bench(int n) : factory(n)
    {
        pyx::pyx_initialize("sim", &host);
        engine = SimulationEngine::instance();
        evs = std::make_unique<pyx::ExportedVirtualSubsystem>("Plat", &factory);
        engine->connect(evs.get());
        engine->init();
    }
    Target& core(size_t i) { return *factory.cores.at(i); }
    std::string registers()
    {
        // Only the listing's own asks count: the init step's other users
        // (the components' Tarvo adapters) read the register tables too.
        for (auto& t : factory.cores) {
            t->groupAsks.clear();
            t->mapAsks.clear();
        }
        std::ostringstream out;
        engine->listRegisters(out);
        return out.str();
    }
    bool reported(const char* kind, const char* id, const std::string& text)
    {
        return host.handler.has(std::string(kind) + "|" + id + "|" + text);
    }
    std::string reports()
    {
        std::string out;
        for (const std::string& l : host.handler.snapshot())
            out += "\n  " + l;
        return out;
    }

    pyxtest::FakeSimControl host;
    Factory factory;
    SimulationEngine* engine = nullptr;
    std::unique_ptr<pyx::ExportedVirtualSubsystem> evs;
};

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratchFile()
{
    char path[] = "/tmp/pyx_dump_XXXXXX";
    close(mkstemp(path));
    return path;
}

const std::string separator = "#" + std::string(94, '-') + "\n";

} // namespace

TEST(EngineListings, NoTargetsGiveTheHeadersAndSeparatorsOnly)
{
    inChild([] {
        Bench b(0);
        std::ostringstream inst, mem;
        b.engine->listInstances(inst);
        b.engine->listMemory(mem);
        check(inst.str() ==
                  "# Instances:\n# Instance id: instance name (SW: y/n, component, type, version) : description\n" +
                      separator + separator,
              inst.str());
        check(mem.str().find("## Memory space 'name'") == 0 && count(mem.str(), separator) == 2, mem.str());
        check(b.registers() == separator + separator, "registers");
    });
}

// A target that reports more groups than announced (and than were asked)
// is reported; only the records that fit are used.
TEST(EngineListings, MoreGroupsThanAnnouncedAreReportedAndOnlyWhatFitsIsListed)
{
    inChild([] {
        Bench b(1);
        b.core(0).groupsReported = 7;
        b.core(0).map = {reg("A", 1)};
        b.core(0).group.numRegsInGroup = 1;
        const std::string out = b.registers();
        check(b.core(0).groupAsks.at(0) == 2, "n + 1 groups asked");
        check(b.reported("ERROR", pyx::PYX_ID_LIST_REG_ERROR,
                         "Failed to get register group info from instance 'Plat.core0': XOBARegGetGroups() "
                         "reported '7' register groups while '1' is expected \n"),
              b.reports());
        check(count(out, "## Register Group 'Main'") == 2, out);
        check(count(out, "numRegs=2)") == 1, out);
    });
}

TEST(EngineListings, AMapLongerThanAnnouncedIsReportedAndListedWhole)
{
    inChild([] {
        Bench b(1);
        Target& t = b.core(0);
        t.group.numRegsInGroup = 3;
        t.map = {reg("A", 1), reg("B", 2), reg("C", 3), reg("D", 4)};
        const std::string out = b.registers();
        check(t.mapAsks.at(0) == 4, "count + 1 registers asked");
        check(b.reported("ERROR", pyx::PYX_ID_LIST_REG_ERROR,
                         "Failed to get register map info from instance 'Plat.core0': XOBARegGetMap() reported '4' "
                         "registers while '3' is expected \n"),
              b.reports());
        for (const char* name : {"Register D ", "Register A "})
            check(count(out, name) == 2, out);
    });
}

// C's member A came earlier in the map and shows at both places; B comes
// later and only under C; 99 is no register; S names itself and is
// printed under itself once.
TEST(EngineListings, CompoundMembersAreIndentedAndNotListedAgain)
{
    inChild([] {
        Bench b(1);
        Target& t = b.core(0);
        t.map = {reg("A", 1), reg("C", 3, 3), reg("B", 2), reg("S", 4, 1)};
        t.group.numRegsInGroup = 4;
        t.members = {{3, {1, 2, 99}}, {4, {4}}};
        const std::string out = b.registers();
        // the printed set lives from the all-registers pass on: the group pass
        // skips A at the top level too
        check(count(out, "## Register A  ") == 1, out);
        check(count(out, "##     Register A  ") == 2, out);
        check(count(out, "##     Register B  ") == 2, out);
        check(count(out, "## Register B  ") == 0, out);
        check(count(out, "## Register S  ") == 1 && count(out, "##     Register S  ") == 1, out);
        check(count(out, "##     Register C") == 0, out);
        check(b.reported("ERROR", pyx::PYX_ID_LIST_REG_ERROR,
                         "Fatal error: Register with id 99 not found (in compound reg)\n"),
              b.reports());
    });
}

TEST(EngineListings, CompoundMemberCountsAreReportedAndBounded)
{
    inChild([] {
        Bench b(1);
        Target& t = b.core(0);
        t.map = {reg("A", 1), reg("C", 3, 1)};
        t.group.numRegsInGroup = 2;
        t.members = {{3, {1, 1, 1, 1}}};
        t.membersReported = 50;
        const std::string out = b.registers();
        check(b.reported("ERROR", pyx::PYX_ID_LIST_REG_ERROR,
                         "Fatal error: Failed to get register compound info from instance 'Plat.core0': "
                         "XOBARegGetCompound() reported '50' registers while '1' is expected \n"),
              b.reports());
        // m + 1 members fit
        check(count(out, "##     Register A ") == 4, out);
    });
}

TEST(EngineListings, MemorySpaceTextsAndAnEmptyFlagField)
{
    inChild([] {
        Bench b(1);
        Target& t = b.core(0);
        t.features.nrMemSpaces = 2;
        std::snprintf(t.features.canonicalMemoryDescription, sizeof t.features.canonicalMemoryDescription, "Canon");
        mdlapi::XOBAMemSpaceInfo_t plain = pyxtest::FakeXOBATarget::space(3, false);
        std::snprintf(plain.name, sizeof plain.name, "data");
        std::snprintf(plain.description, sizeof plain.description, "data space");
        plain.bitsPerMau = 16;
        plain.minAddress = 0x10;
        plain.maxAddress = 0xABCDEF012345ull;
        plain.endianness = 2;
        plain.invariance = 4;
        plain.dwarfMemSpaceId = 0xFFFFFFFFu;
        plain.canonicalMemoryNumber = 7;
        mdlapi::XOBAMemSpaceInfo_t all = plain;
        std::snprintf(all.name, sizeof all.name, "all");
        all.isVirtualMemory = all.isProgramMemory = all.isCache = 1;
        all.endianness = 9;
        all.invariance = 0;
        all.dwarfMemSpaceId = 5;
        t.spaces = {plain, all};
        std::ostringstream out;
        b.engine->listMemory(out);
        check(count(out.str(),
                    "# Instance Plat.core0\n"
                    "## Memory space 'data' (id=3 canonical(Canon)=7) [0x10..0xABCDEF012345], 16 bit "
                    "MAU,  , big endian, 4 byte invariance: data space\n"
                    "## Memory space 'all' (id=3 DWARF=5 canonical(Canon)=7) [0x10..0xABCDEF012345], 16 "
                    "bit MAU, virtual program cache ,  endian, fixed invariance: data space\n") == 1,
              out.str());
    });
}

TEST(EngineListings, FailedOrShortQueriesEndTheListing)
{
    inChild([] {
        Bench b(2);
        b.core(0).featuresStatus = mdlapi::XOBA_STATUS_GeneralError;
        b.core(1).features.nrMemSpaces = 1;
        std::ostringstream mem;
        b.engine->listMemory(mem);
        check(b.reported("ERROR", pyx::PYX_ID_LIST_MEM_ERROR,
                         "Fatal error: Failed to get memory info from instance 'Plat.core0'"),
              b.reports());
        check(count(mem.str(), "# Instance") == 0, mem.str());
        const std::string regs = b.registers();
        check(
            b.reported("ERROR", pyx::PYX_ID_LIST_REG_ERROR, "Failed to get register info from instance 'Plat.core0'\n"),
            b.reports());
        check(count(regs, "# Instance Plat.core0 (standin)\n") == 1 && count(regs, "core1") == 0, regs);
    });
}

// A dump of 10000 bytes reads 4096, 4096 and 1808 one-byte units.
TEST(EngineDump, ChunksOfAtMost4096Units)
{
    inChild([] {
        Bench b(1);
        const std::string file = scratchFile();
        b.engine->addDump("", file, "", 0x100, 10000);
        b.engine->dumpMemory();
        const auto& r = b.core(0).reads;
        check(r.size() == 3 && r[0] == std::make_pair(uint64_t(0x100), 4096u) &&
                  r[1] == std::make_pair(uint64_t(0x1100), 4096u) && r[2] == std::make_pair(uint64_t(0x2100), 1808u),
              "chunks");
        const std::string data = slurp(file);
        bool same = data.size() == 10000;
        for (size_t i = 0; same && i < data.size(); ++i)
            same = static_cast<uint8_t>(data[i]) == static_cast<uint8_t>((0x100 + i) * 5 + 1);
        check(same, "dumped bytes");
        std::remove(file.c_str());
    });
}

// Reads that report no units, or more than asked, end the dump with an
// error (the run did not get its dump) that says where; nothing beyond the
// buffer is written.
TEST(EngineDump, ReadsOfNoUnitsOrTooManyEndTheDump)
{
    for (int64_t answer : {int64_t(0), int64_t(4097), int64_t(0xFFFFFFFF)}) {
        inChild([answer] {
            Bench b(1);
            b.core(0).readAnswer = answer;
            const std::string file = scratchFile();
            b.engine->addDump("Plat.core0", file, "", 0, 10000);
            b.engine->dumpMemory();
            check(b.core(0).reads.size() == 1, "one read");
            check(b.reported("ERROR", pyx::PYX_ID_DUMP_ERROR,
                             "Failed to dump memory from instance 'Plat.core0' at address 0x0: 0 of 10000 bytes "
                             "written"),
                  b.reports());
            check(slurp(file).empty(), "nothing written");
            std::remove(file.c_str());
        });
    }
}

TEST(EngineDump, SingleSubsystemNamesMayLeaveOutTheSubsystem)
{
    inChild([] {
        Bench b(2);
        b.engine->setSingleEVS(true);
        const std::string file = scratchFile();
        b.engine->addDump("core1", file, "", 0, 8);
        b.engine->addDump("", file, "", 0, 8);
        b.engine->dumpMemory();
        check(b.core(1).reads.size() == 1 && b.core(0).reads.empty(), "core1 dumped");
        check(b.reported("ERROR", pyx::PYX_ID_DUMP_ERROR,
                         "--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory\n"),
              b.reports());
        std::remove(file.c_str());
    });
}
