// Loading applications and data into a subsystem's targets, against stand-in
// targets that record every XOBA call. The engine is one object per process:
// every case runs in a child process of its own.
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

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pyx::SimulationEngine;

using pyxtest::child::check;
using pyxtest::child::inChild;

// A core that also answers "LoadApp:" and logs what it was asked.
class Core : public pyxtest::FakeXOBATarget {
public:
    // The log is held by reference: Factory passes one string to its cores, so the calls of
    // several cores appear in it in the order they were made. The string must outlive the core.
    Core(std::string name, std::string& log) : name(std::move(name)), log(log)
    {
        // The register number the loads use for the PC. It has to match the key under which
        // Factory stores the start value in registers, or the PC read would find nothing there.
        features.nPCRegNum = 4;
        // With no memory spaces reported, loadData refuses the core, so a test that loads data or
        // names a space raises this count first.
        features.nrMemSpaces = 0;
    }
    // Takes the "LoadApp:" command. The arguments are kept as received so that a test can check
    // the size passed as well as the text, and the answer is an empty string with the status the
    // test has chosen.
    XOBAReturn_t XOBAXfaceBypass(uint32_t length, const char* command, uint32_t maxResponse, char* response) override
    {
        ++calls;
        bypassLength = length;
        bypassResponseSize = maxResponse;
        // strnlen stops at the terminating zero or at length, whichever comes first. The zero that
        // the caller counts in length is therefore not part of the stored command.
        commands.emplace_back(command, strnlen(command, length));
        log += name + ":" + commands.back() + ";";
        if (response && maxResponse)
            response[0] = '\0';
        return bypassStatus;
    }
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, uint8_t fx) override
    {
        // The log holds just the fact of a write, for checks of order. Address, size and bytes are
        // looked up in memWrites, which the base class fills.
        log += name + ":write;";
        XOBAReturn_t r = FakeXOBATarget::XOBAMemWrite(start, units, unitSize, data, written, fx);
        // The base class has already recorded the block; just the reported count is lowered, so
        // 8192 units are answered as 8191 while the status stays as it was. The test for zero
        // keeps the unsigned count from wrapping round.
        if (shortWrite && *written > 0)
            --*written;
        return r;
    }
    XOBAReturn_t XOBARegWrite(uint32_t count, mdlapi::XOBAReg_t* reg, uint32_t* written, uint8_t fx) override
    {
        // Any register write is logged as "pc", whatever its number. Tests that care which
        // register it was look at regWrites.
        log += name + ":pc;";
        return FakeXOBATarget::XOBARegWrite(count, reg, written, fx);
    }
    XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t* request, uint32_t* number) override
    {
        log += name + ":bpt;";
        return FakeXOBATarget::XOBABptSet(request, number);
    }
    // The second way to load an application, used for external targets. It logs "exec" instead of
    // "LoadApp" and spells out the options, so a log line shows which way was taken: name
    // "Ext.alpha" with data gives "Ext.alpha:exec:a.elf+data;".
    XOBAReturn_t XOBAExecLoadApplication(const char* file, bool withData, bool verbose, const char* params) override
    {
        ++calls;
        log += name + ":exec:" + file + (withData ? "+data" : "") + (verbose ? "+verbose" : "") +
            (params ? "+params" : "") + ";";
        return bypassStatus;
    }

    std::string name;
    std::string& log;
    // Answers both ways of loading, the bypass command and XOBAExecLoadApplication.
    XOBAReturn_t bypassStatus = mdlapi::XOBA_STATUS_OK;
    bool shortWrite = false;
    uint32_t bypassLength = 0;
    uint32_t bypassResponseSize = 0;
    std::vector<std::string> commands;
};

// A memory space with the given id and a name. The name is cut to the fixed buffer if it is too
// long and is terminated in either case.
mdlapi::XOBAMemSpaceInfo_t namedSpace(uint32_t id, const char* name)
{
    mdlapi::XOBAMemSpaceInfo_t s = pyxtest::FakeXOBATarget::space(id, true);
    std::snprintf(s.name, sizeof s.name, "%s", name);
    return s;
}

// A component without a XOBA interface.
struct Bus : mdlapi::CAInterface {
    // Answers null for whatever interface is asked for, which is what keeps the bus out of the
    // debug targets although it is in the subsystem's map.
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// The platform's top component: publishes "<name>.coreN" for each core and
// "<name>.bus" for its bus.
class Platform : public vq::ComponentWithPorts {
public:
    // Keeps references to the factory's cores and bus, so the factory must outlive the platform.
    Platform(const std::string& name, std::vector<std::unique_ptr<Core>>& cores, Bus& bus)
        : vq::ComponentWithPorts(name), cores(cores), bus(bus)
    {
        // The binding is what leads a populateXOBAMap call on the "$control" port to populate
        // below; it is added before the port is published so that whoever finds the port finds it
        // bound.
        control.populateXOBAMap.addBinding(vq::Binding(this, &Platform::populate));
        publishSlavePort("$control", &control);
    }
    void populate(std::map<std::string, mdlapi::CAInterface*>& map, const std::string&)
    {
        // The map gets plain pointers and the factory keeps the ownership. The keys carry the
        // platform's name: platform "Plat" and core "core0" give "Plat.core0", the form in which
        // warnings and specifications name a core.
        for (auto& c : cores)
            map[getName() + "." + c->name] = c.get();
        map[getName() + ".bus"] = &bus;
    }
    vq::VQControlProtocol control;
    std::vector<std::unique_ptr<Core>>& cores;
    Bus& bus;
};

// Factory entries "core0".."coreN-1" (software-executing) and one
// "bus" entry that runs no software.
class Factory : public vq::ComponentFactory {
public:
    // With n = 0 there is still the bus entry, so a platform without cores is not a platform
    // without components.
    explicit Factory(int n)
    {
        // Both infos start as all zero bytes, so the hard one keeps executesSoftware false and the
        // soft one differs from it in that flag alone.
        std::memset(static_cast<void*>(&soft), 0, sizeof soft);
        std::memset(static_cast<void*>(&hard), 0, sizeof hard);
        soft.executesSoftware = true;
        for (int i = 0; i < n; ++i) {
            // The entries point at the members soft and hard, so a Factory must stay where it was
            // built: a copy or a move would leave its entries pointing into the old object.
            entries.push_back(vq::TargetInfo{&soft, 0, nullptr, "core" + std::to_string(i), nullptr});
            cores.push_back(std::make_unique<Core>("core" + std::to_string(i), log));
            // Eight bytes, lowest first: read as one number they are 0xFEDCBA9876543210. The
            // length is given explicitly so that the string is exactly one 64-bit register wide.
            cores.back()->registers[4] = std::string("\x10\x32\x54\x76\x98\xBA\xDC\xFE", 8);
        }
        entries.push_back(vq::TargetInfo{&hard, 0, nullptr, "bus", nullptr});
    }
    // Nothing to free: the factory is a member of Bench and goes with it.
    void release() override {}
    uint32_t getTargetInfoCount() override { return static_cast<uint32_t>(entries.size()); }
    // An index past the end gives null. The pointers stay valid because entries does not grow
    // after the constructor.
    vq::TargetInfo* getTargetInfo(uint32_t i) override { return i < entries.size() ? &entries[i] : nullptr; }
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext*, const vq::Params&) override
    {
        // The new platform is handed to the caller; the factory keeps no pointer to it and does
        // not delete it.
        return new Platform(name, cores, bus);
    }

    std::string log;
    mdlapi::XOBATargetInfo_t soft;
    mdlapi::XOBATargetInfo_t hard;
    std::vector<vq::TargetInfo> entries;
    std::vector<std::unique_ptr<Core>> cores;
    Bus bus;
};

// One subsystem "Plat" of n cores, connected; reset() runs the start step.
struct Bench {
    // Goes as far as the init step and stops short of the start step. A test can therefore still
    // prepare the cores or queue loads, breakpoints and start PCs before it calls reset().
    explicit Bench(int n, const std::string& name = "Plat") : factory(n)
    {
        pyx::pyx_initialize("sim", &host);
        engine = SimulationEngine::instance();
        evs = std::make_unique<pyx::ExportedVirtualSubsystem>(name, &factory);
        engine->connect(evs.get());
        engine->init();
    }
    void reset() { engine->reset(evs.get()); }
    Core& core(size_t i) { return *factory.cores.at(i); }
    size_t warnings() { return host.handler.count("WARNING|"); }
    // Every warning, for failure messages.
    std::string warningLines()
    {
        std::string out;
        // rfind with position 0 looks at the start of the line alone, so a line that merely
        // contains "WARNING|" further on is not taken.
        for (const std::string& l : host.handler.snapshot())
            if (l.rfind("WARNING|", 0) == 0)
                out += "\n  " + l;
        return out;
    }
    bool warned(const char* id, const std::string& text)
    {
        // The host's handler keeps a report as severity, id and text joined by "|". The text has
        // to be given with its quotes and line breaks as the code under test writes them.
        return host.handler.has(std::string("WARNING|") + id + "|" + text);
    }

    // The order of the members matters: they are destroyed from the last to the first, so evs goes
    // before the factory it was built on, and the host that the engine was given goes last.
    pyxtest::FakeSimControl host;
    Factory factory;
    // Not owned; it is the process's one engine, which is why a child process holds a single
    // Bench.
    SimulationEngine* engine = nullptr;
    std::unique_ptr<pyx::ExportedVirtualSubsystem> evs;
};

// A data file of the given size whose bytes are i * 7 + 3.
std::string dataFile(size_t size)
{
    // A writable array and not a pointer to a literal, because mkstemp puts the chosen name in
    // place of the X's.
    char path[] = "/tmp/pyx_load_XXXXXX";
    const int fd = mkstemp(path);
    // mkstemp is needed for the unique name alone; the stream opens the file again by its path.
    close(fd);
    std::ofstream out(path, std::ios::binary);
    // The cast keeps the low eight bits: byte 100 is 703, stored as 191, and byte 8192 is 57347,
    // stored as 3. Since 7 is odd the values repeat only after 256 bytes, so a shifted block would
    // show.
    for (size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(i * 7 + 3));
    // The stream is flushed and closed as the function returns, so the caller finds the whole
    // file. Removing it is the caller's task.
    return path;
}

TEST(SubsystemLoading, StarLoadsTheFirstCoreOnceAndCopiesItsPcToTheOthers)
{
    inChild([] {
        Bench b(3);
        b.reset();
        b.evs->loadApplication("*", "hello.elf");
        check(b.core(0).commands == std::vector<std::string>{"LoadApp:hello.elf"}, "one load into core0");
        // The text has 17 characters, so the expected length is 18.
        check(b.core(0).bypassLength == std::string("LoadApp:hello.elf").size() + 1, "length counts the zero");
        check(b.core(0).bypassResponseSize == 1024, "response size");
        check(b.core(1).commands.empty() && b.core(2).commands.empty(), "others not loaded");
        // One read serves both other cores: the value is fetched from core0 once and then written
        // to core1 and core2.
        check(b.core(0).regReads == 1, "pc read once");
        for (size_t i : {1u, 2u}) {
            check(b.core(i).regWrites.size() == 1, "pc written");
            // Keeps the access to element 0 valid when no write was recorded.
            if (!b.core(i).regWrites.empty()) {
                const auto& r = b.core(i).regWrites[0];
                check(r.regNumber == 4 && std::memcmp(r.bytes, "\x10\x32\x54\x76\x98\xBA\xDC\xFE", 8) == 0,
                      "core0's pc");
            }
        }
        // The trace prints the register bytes as one number with the first byte lowest, so 10 32
        // ... DC FE becomes 0xFEDCBA9876543210.
        check(b.host.handler.has("TRACE|ExportedVirtualSubsystem|loadApplication(): PC set to 0xFEDCBA9876543210 "
                                 "on 'Plat.core2'"),
              "pc trace");
        check(b.warnings() == 0, "no warning");
    });
}

TEST(SubsystemLoading, OneCoreReadsNoPc)
{
    inChild([] {
        Bench b(1);
        b.reset();
        // The init step's own XOBA calls (debug set-up, the core's Tarvo adapter) are not the load's.
        b.core(0).calls = 0;
        b.core(0).commands.clear();
        b.evs->loadApplication("*", "hello.elf");
        check(b.core(0).commands.size() == 1, "loaded");
        // The single call is the load command itself. Without a second core there is nobody to
        // hand the PC to, so it is not even read.
        check(b.core(0).regReads == 0 && b.core(0).calls == 1, "no other XOBA call");
    });
}

TEST(SubsystemLoading, UnknownNamesWarnAndAnEmptyStarIsQuiet)
{
    inChild([] {
        // No cores, but the bus is there. The star matches software-executing entries and so finds
        // nothing, which the subsystem does not report; a name that leads to no core is reported.
        Bench b(0);
        b.reset();
        b.evs->loadApplication("*", "hello.elf");
        b.evs->loadData("*", "d.bin", "0x100");
        check(b.warnings() == 0, "star over nothing is quiet");
        b.evs->loadApplication("nope", "hello.elf");
        b.evs->loadData("bus", "d.bin", "0x100");
        check(b.warned(pyx::PYX_ID_INSTANCE_NOT_FOUND, "'Plat.nope' (application: 'hello.elf')"), "application");
        check(b.warned(pyx::PYX_ID_INSTANCE_NOT_FOUND, "'Plat.bus' (data: 'd.bin')"), "data");
    });
}

// The subsystem's map holds every component the platform enters; only those
// offering a XOBA interface become debug targets.
TEST(SubsystemLoading, AComponentWithoutXobaIsInTheMapButNoDebugTarget)
{
    inChild([] {
        Bench b(1);
        const auto& map = b.evs->getXobaMap();
        // Two entries: core0 and the bus.
        check(map.size() == 2, "both components in the map: " + std::to_string(map.size()));
        check(map.count("Plat.bus") && map.at("Plat.bus") == &b.factory.bus, "the bus's own interface");
        check(map.count("Plat.core0") && map.at("Plat.core0") == &b.core(0), "the core's interface");
        // Room for four infos although one is expected, so that a wrongly listed bus would show up
        // in n instead of being cut off.
        std::array<mdlapi::XOBATargetInfo_t, 4> infos{};
        uint32_t n = 0;
        check(b.engine->GetTargetInfos(0, infos.size(), infos.data(), &n) == mdlapi::XOBA_STATUS_OK, "listed");
        check(n == 1 && std::string(infos[0].instanceName) == "Plat.core0",
              "only the core is a target: " + std::to_string(n));
        check(!b.host.handler.has("ERROR|"), "the debug set-up took no offence at the bus");
        b.reset();
        b.evs->loadApplication("bus", "hello.elf");
        check(b.warned(pyx::PYX_ID_INSTANCE_NOT_FOUND, "'Plat.bus' (application: 'hello.elf')"), "not loadable");
    });
}

TEST(SubsystemLoading, FailedLoadReportsTheTargetsErrorOrUnknownError)
{
    struct Case {
        const char* targetError;
        const char* expected;
    };
    // An empty error text from the target is replaced by "Unknown Error"; any other is passed on
    // as it is, on a line of its own after the instance name.
    for (const Case& c : {Case{"no such file", "no such file"}, Case{"", "Unknown Error"}}) {
        inChild([&] {
            Bench b(2);
            b.reset();
            // Set after the reset so that the start step still meets a working core and the
            // failure belongs to the load.
            b.core(0).bypassStatus = mdlapi::XOBA_STATUS_GeneralError;
            b.core(0).errorText = c.targetError;
            b.evs->loadApplication("*", "bad.elf");
            check(b.warned(pyx::PYX_ID_LOAD_APPLICATION,
                           std::string("'bad.elf' (instance 'Plat.core0'):\n") + c.expected),
                  c.expected);
            // After a failed load the PC is neither read from core0 nor written to core1, so core1
            // is not started on an image that was not loaded.
            check(b.core(0).regReads == 0 && b.core(1).regWrites.empty(), "loop ended");
        });
    }
}

TEST(SubsystemLoading, PcFailuresEndTheLoopWithTheirWarnings)
{
    struct Case {
        int what; // 0 features fail, 1 read fails, 2 write fails
        const char* text;
    };
    for (const Case& c :
         {Case{0, "cannot retrieve PC register"}, Case{1, "cannot read PC"}, Case{2, "cannot write PC"}}) {
        inChild([&] {
            Bench b(3);
            b.reset();
            if (c.what == 0)
                b.core(0).featuresStatus = mdlapi::XOBA_STATUS_GeneralError;
            if (c.what == 1)
                b.core(0).registers.clear();
            // The write failure is set on core1 because core0 is the source of the PC and is not
            // written. core2 comes after it and shows that the loop ended.
            if (c.what == 2)
                b.core(1).regWriteAnswer = 0;
            b.evs->loadApplication("*", "a.elf");
            const char* where = c.what == 2 ? "core1" : "core0";
            check(b.warned(pyx::PYX_ID_LOAD_APPLICATION,
                           std::string("'a.elf' (instance 'Plat.") + where + "'): " + c.text),
                  c.text);
            check(b.core(2).regWrites.empty(), "core2 untouched");
        });
    }
}

TEST(SubsystemLoading, DataAddressesPickTheirSpace)
{
    struct Case {
        const char* address;
        uint32_t space;
        uint64_t start;
    };
    // Without a prefix the address goes to space 0, whether or not the target lists such a space.
    // A prefix is looked up as a name first and then as an id: nothing is named "5", so "5:0x100"
    // reaches the space of id 5. A leading zero means octal, so "010" is 8.
    const Case cases[] = {
        {"0x8000", 0, 0x8000},
        {"mem:0x100", 5, 0x100},
        {"5:0x100", 5, 0x100},
        {"2:16", 9, 16}, // the space named "2" comes before the one of id 2
        {"010", 0, 8},
        // vq::parse_integer's reading: binary, a size suffix, blanks and a sign
        {"0b1010", 0, 10},
        {"4k", 0, 4096},
        {"mem: +16", 5, 16},
    };
    // One byte more than a block of 8192, so that the load needs a second block of a single unit.
    const std::string file = dataFile(8193);
    for (const Case& c : cases) {
        inChild([&] {
            Bench b(2);
            b.reset();
            // Both cores get the same spaces, so core1 could take the data just as well; that it
            // receives none shows that "core*" stops at its first match, unlike an application
            // load.
            for (size_t i : {0u, 1u}) {
                // The count has to equal the number of spaces listed in the next line, otherwise
                // the load ends with the mismatch warning.
                b.core(i).features.nrMemSpaces = 3;
                b.core(i).spaces = {namedSpace(5, "mem"), namedSpace(9, "2"), namedSpace(2, "other")};
            }
            b.evs->loadData("core*", file, c.address);
            const auto& w = b.core(0).memWrites;
            check(w.size() == 2, std::string(c.address) + ": two blocks");
            if (w.size() == 2) {
                check(w[0].space == c.space && w[0].address == c.start && w[0].units == 8192 && w[0].unitSize == 1,
                      "first block");
                // The address moves on by what was written: for 0x8000 the second block starts at
                // 0xA000.
                check(w[1].space == c.space && w[1].address == c.start + 8192 && w[1].units == 1, "second block");
                check(w[1].bytes[0] == static_cast<uint8_t>(8192 * 7 + 3), "last byte");
                check(w[0].bytes[100] == static_cast<uint8_t>(100 * 7 + 3), "content");
            }
            check(b.core(1).memWrites.empty(), "only the first match");
            check(b.warnings() == 0, "no warning");
        });
    }
    std::remove(file.c_str());
}

TEST(SubsystemLoading, BadDataRequestsWarnAndWriteNothing)
{
    struct Case {
        const char* address;
        uint32_t spaces; // reported by features; the target always has 2
        const char* warning;
    };
    // The address is parsed as a whole: trailing text, an unknown suffix or a value beyond 64 bits
    // makes it invalid and no part of it is used. In the last case the target lists two spaces,
    // but the reported count of 0 decides and the load ends with "has no memory".
    const Case cases[] = {
        {"mem:0x100junk", 2, "'F': instance 'Plat.core0': invalid address 'mem:0x100junk'"},
        {"0x1ffffffffffffffff", 2, "'F': instance 'Plat.core0': invalid address '0x1ffffffffffffffff'"},
        {"12q", 2, "'F': instance 'Plat.core0': invalid address '12q'"},
        {"ram:0", 2, "'F': instance 'Plat.core0': memory space not found: 'ram'"},
        {"mem:0", 3, "'F': instance 'Plat.core0' reported 2 memory spaces while 3 was expected"},
        // A count no target has: nothing of its size is allocated.
        {"mem:0", 0xFFFFFFFFu, "'F': instance 'Plat.core0' reported 2 memory spaces while 4294967295 was expected"},
        {"0", 0, "'F': instance 'Plat.core0' has no memory"},
    };
    const std::string file = dataFile(10);
    for (const Case& c : cases) {
        inChild([&] {
            Bench b(1);
            b.reset();
            b.core(0).features.nrMemSpaces = c.spaces;
            b.core(0).spaces = {namedSpace(0, "mem"), namedSpace(1, "io")};
            std::string warning = c.warning;
            // The expected texts have the letter F between the quotes as a placeholder, at
            // position 1. The real path is put there, since it is not known before the file is
            // made.
            warning.replace(1, 1, file);
            b.evs->loadData("core0", file, c.address);
            check(b.warned(pyx::PYX_ID_LOAD_DATA, warning), c.address);
            check(b.core(0).memWrites.empty(), "nothing written");
        });
    }
    std::remove(file.c_str());
}

TEST(SubsystemLoading, ShortWriteAndMissingFileEndTheLoad)
{
    inChild([] {
        Bench b(1);
        b.reset();
        b.core(0).features.nrMemSpaces = 1;
        b.evs->loadData("core0", "/nonexistent/d.bin", "0");
        check(b.warned(pyx::PYX_ID_LOAD_DATA, "'/nonexistent/d.bin': cannot open file"), "open");
        // 9000 bytes are a block of 8192 and one of 808. The first is answered one unit short, so
        // the second must not be sent.
        const std::string file = dataFile(9000);
        b.core(0).shortWrite = true;
        b.evs->loadData("core0", file, "0x40");
        check(b.core(0).memWrites.size() == 1, "stopped after the first block");
        // The address in the warning is the start of the failed block, padded to eight digits, and
        // not the first unit that was left out.
        check(b.warned(pyx::PYX_ID_LOAD_DATA,
                       "'" + file + "': instance 'Plat.core0': error writing to memory at address 0x00000040"),
              "write warning");
        check(b.host.handler.has("TRACE|ExportedVirtualSubsystem|loadData(): XOBAMemWrite on 'Plat.core0' done"),
              "done trace after the error");
        std::remove(file.c_str());
    });
}

TEST(SubsystemLoading, RequestsBeforeTheResetWaitAndApplicationsComeFirst)
{
    inChild([] {
        Bench b(2);
        // Set before the reset here, because the waiting data load runs inside it and would
        // otherwise find a core without memory.
        b.core(0).features.nrMemSpaces = 1;
        const std::string file = dataFile(8192);
        b.evs->loadData("core0", file, "0x10");
        b.evs->loadApplication("core1", "second.elf");
        b.evs->loadApplication("core0", "first.elf");
        check(b.factory.log.empty(), "nothing before the reset");
        b.reset();
        // The data was asked for first but is written last, so an image cannot overwrite it. The
        // applications keep the order of their requests, core1 before core0, and as each names one
        // core no PC is copied.
        check(b.factory.log == "core1:LoadApp:second.elf;core0:LoadApp:first.elf;core0:write;", b.factory.log);
        // a full last block is followed by one empty read, not a write
        check(b.core(0).memWrites.size() == 1 && b.core(0).memWrites[0].units == 8192, "one block");
        b.evs->loadApplication("core1", "now.elf");
        check(b.core(1).commands.size() == 2, "after the reset at once");
        std::remove(file.c_str());
    });
}

// ---- the engine's side: routing, start PCs and breakpoints

// Program-breakpoint capable cores with one program space "mem" (id 5).
void breakpointReady(Bench& b)
{
    // To be called before reset(), since the start step sets the waiting breakpoints and looks up
    // their spaces then.
    for (auto& c : b.factory.cores) {
        c->features.handledBreakpoints = mdlapi::XOBA_TARGET_FEATURE_BPT_PROGRAM;
        c->features.nrMemSpaces = 3;
        c->spaces = {namedSpace(5, "mem"), namedSpace(9, "2"), namedSpace(2, "other")};
    }
}

TEST(EngineLoading, SpecificationsReachTheirCores)
{
    struct Case {
        const char* spec;
        const char* log;
    };
    // A pattern that matches both cores loads the first and copies its PC to the second. A
    // specification that matches core1 alone loads it directly, with no PC write. The PC read
    // leaves no trace in the log, as Core does not log reads.
    const Case cases[] = {
        {"*", "core0:LoadApp:a.elf;core1:pc;"},
        {"*.*", "core0:LoadApp:a.elf;core1:pc;"},
        {"*.core1", "core1:LoadApp:a.elf;"},
        {"Plat.core1", "core1:LoadApp:a.elf;"},
        {"Plat.core*", "core0:LoadApp:a.elf;core1:pc;"},
    };
    for (const Case& c : cases) {
        inChild([&] {
            Bench b(2);
            b.reset();
            b.engine->loadApplication(c.spec, "a.elf");
            check(b.factory.log == c.log, std::string(c.spec) + ": " + b.factory.log);
            check(b.warnings() == 0, "no warning");
        });
    }
}

// A specification names a subsystem by the parameters' rule: the whole
// subsystem name, then "." (a name may hold dots itself; "PlatX" is not in
// "Plat", also in the single-subsystem mode).
TEST(EngineLoading, SpecificationsFindTheSubsystemByItsWholeName)
{
    struct Case {
        const char* subsystem;
        bool single;
        const char* spec;
        const char* log;
        const char* warning; // null: none
    };
    // In the single-subsystem mode the subsystem's name may be left out, so "core1" is enough. A
    // specification that does not begin with the whole name and a dot is then taken as a name
    // inside the subsystem, hence the lookup of "Plat.PlatX.core1".
    const Case cases[] = {
        {"sys.plat", false, "sys.plat.core1", "core1:LoadApp:a.elf;", nullptr},
        {"sys.plat", true, "sys.plat.core1", "core1:LoadApp:a.elf;", nullptr},
        {"Plat", true, "core1", "core1:LoadApp:a.elf;", nullptr},
        {"Plat", false, "PlatX.core1", "", "'a.elf': target instance not found: 'PlatX.core1'"},
        // single-subsystem mode: "PlatX" is not "Plat" and a dot, so the name is inside Plat
        {"Plat", true, "PlatX.core1", "", nullptr},
    };
    for (const Case& c : cases) {
        inChild([&] {
            Bench b(2, c.subsystem);
            b.engine->setSingleEVS(c.single);
            b.reset();
            b.engine->loadApplication(c.spec, "a.elf");
            check(b.factory.log == c.log, std::string(c.spec) + ": " + b.factory.log);
            // The two failures come from different places: without the single mode the engine
            // finds no subsystem for the name and warns itself; with it the subsystem is asked and
            // reports the missing instance under another id.
            if (c.warning)
                check(b.warned(pyx::PYX_ID_LOAD_APPLICATION, c.warning), c.warning + b.warningLines());
            else if (c.single && std::string(c.spec) == "PlatX.core1")
                check(b.warned(pyx::PYX_ID_INSTANCE_NOT_FOUND, "'Plat.PlatX.core1' (application: 'a.elf')"),
                      "inside Plat" + b.warningLines());
            else
                check(b.warnings() == 0, "no warning" + b.warningLines());
        });
    }
}

TEST(EngineLoading, NoCoreOrUnknownNameWarns)
{
    inChild([] {
        Bench b(0);
        b.reset();
        // Here the star does warn, unlike the same star given to the subsystem directly: the
        // engine reports that no instance was found at all.
        b.engine->loadApplication("*", "a.elf");
        b.engine->loadData("*", "d.bin", "0");
        b.engine->loadData("Other.core0", "d.bin", "0");
        b.engine->loadApplication("Other.core0", "a.elf");
        check(b.warned(pyx::PYX_ID_LOAD_APPLICATION, "'a.elf': no instance found to load application"), "app all");
        check(b.warned(pyx::PYX_ID_LOAD_DATA, "'d.bin': no instance found to load data"), "data all");
        check(b.warned(pyx::PYX_ID_LOAD_DATA, "'d.bin': target instance not found: 'Other.core0'"), "data");
        check(b.warned(pyx::PYX_ID_LOAD_APPLICATION, "'a.elf': target instance not found: 'Other.core0'"), "app");
    });
}

// External targets are searched for applications only, in name order.
TEST(EngineLoading, ExternalTargetsTakeTheFirstMatchByName)
{
    struct Case {
        mdlapi::XOBAReturn_t status;
        const char* error;
        const char* warning; // null: none
    };
    // The target's own error text replaces the whole warning. When it is empty a general text is
    // used, which names the specification as it was given, "Ext.*", and not the target that
    // failed.
    const Case cases[] = {
        {mdlapi::XOBA_STATUS_OK, "", nullptr},
        {mdlapi::XOBA_STATUS_GeneralError, "cannot read image", "cannot read image"},
        {mdlapi::XOBA_STATUS_GeneralError, "", "'a.elf': target instance 'Ext.*' returned error"},
    };
    for (const Case& c : cases) {
        inChild([&] {
            Bench b(1);
            std::string log;
            // Registered with zeta first, so that taking alpha proves the order by name and not
            // the order of registration.
            Core zeta("Ext.zeta", log), alpha("Ext.alpha", log);
            alpha.bypassStatus = c.status;
            alpha.errorText = c.error;
            std::array<mdlapi::XOBATargetInfo_t, 2> infos{};
            Core* external[] = {&zeta, &alpha};
            for (size_t i = 0; i < 2; ++i) {
                std::snprintf(infos[i].instanceName, sizeof infos[i].instanceName, "%s", external[i]->name.c_str());
                infos[i].executesSoftware = true;
                check(b.engine->forwardToTargetList(&infos[i], external[i], true), "registered");
            }
            b.reset();
            b.engine->loadApplication("Ext.*", "a.elf");
            b.engine->loadData("Ext.alpha", "d.bin", "0");
            // alpha is asked to load with its data, not verbosely and without parameters. zeta is
            // not asked, not even when alpha fails.
            check(log == "Ext.alpha:exec:a.elf+data;", log);
            if (c.warning)
                check(b.host.handler.count(std::string("WARNING|") + pyx::PYX_ID_LOAD_APPLICATION + "|" + c.warning) ==
                          1,
                      c.warning);
            check(b.warned(pyx::PYX_ID_LOAD_DATA, "'d.bin': target instance not found: 'Ext.alpha'"), "no data");
        });
    }
}

TEST(EngineLoading, BreakpointsThenStartPcsAtTheStartStep)
{
    inChild([] {
        Bench b(1);
        breakpointReady(b);
        // An empty instance name is accepted because the platform has exactly one core. The start
        // PC is requested before the breakpoints and yet written after them.
        b.engine->setStartPC("", 0x44);
        b.engine->addBreakpoint("", 0x40, true, 3, "");
        b.engine->addBreakpoint("Plat.core0", 0x48, false, 0, "2");
        b.engine->addBreakpoint("Plat.core0", 0x4C, false, 0, "other");
        b.reset();
        check(b.factory.log == "core0:bpt;core0:bpt;core0:bpt;core0:pc;", b.factory.log);
        const auto& bp = b.core(0).breakpoints;
        check(bp.size() == 3, "three breakpoints");
        if (bp.size() == 3) {
            // No space was named for this breakpoint, and it lands in the space "mem" of id 5, not
            // in space 0 as a data address without a prefix does.
            check(bp[0].address.location.address == 0x40 && bp[0].address.location.space == 5, "program space");
            check(bp[0].formalCondition.threadID == 3, "thread condition");
            check(bp[1].address.location.space == 9, "a space named like a number is found by name first");
            check(bp[2].address.location.space == 2, "by name");
        }
        const auto& pc = b.core(0).regWrites;
        // The value is stored lowest byte first, so 0x44 is found in byte 0.
        check(pc.size() == 1 && pc[0].regNumber == 4 && pc[0].bytes[0] == 0x44, "start pc");
        check(b.warnings() == 0, "no warning");
    });
}

TEST(EngineLoading, RequestsThatNameNoSingleCoreAreDropped)
{
    struct Case {
        int cores;
        const char* instance;
        const char* space;
        const char* id;
        const char* warning;
        uint32_t announcedSpaces = 0; // 0: as breakpointReady sets it
    };
    // The name with a quote in it checks that the warning escapes it, and that a near match is
    // offered as a suggestion. Space "7" fails both as a name and as an id. In the last case the
    // announced count of 4294967295 is compared with the three spaces actually returned.
    const Case cases[] = {
        {2, "", "", pyx::PYX_ID_BPT_ERROR,
         "platform has multiple cores, to set a breakpoint into a specific core instance use option '-b "
         "INST=ADDRESS'"},
        {0, "", "", pyx::PYX_ID_BPT_ERROR, "platform has no core to set breakpoint"},
        {2, "Plat.co\"re", "", pyx::PYX_ID_BPT_ERROR,
         "target instance \"Plat.co\\\"re\" not found, did you mean Plat.core0?"},
        {1, "Plat.core0", "7", pyx::PYX_ID_PARAM_ERROR,
         "Failed for instance 'Plat.core0': memory space '7' is not found\n"},
        // A space count no target has: nothing of its size is allocated.
        {1, "Plat.core0", "mem", pyx::PYX_ID_PARAM_ERROR,
         "Failed for instance 'Plat.core0': XOBAMemGetSpaces() reported '3' memory spaces while '4294967295' is "
         "expected \n",
         0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        inChild([&] {
            Bench b(c.cores);
            breakpointReady(b);
            if (c.announcedSpaces)
                b.core(0).features.nrMemSpaces = c.announcedSpaces;
            b.engine->addBreakpoint(c.instance, 0x40, false, 0, c.space);
            // With one core the breakpoint case needs a valid instance, so the start PC gets a
            // wrong name of its own; otherwise both requests share the instance and fail for the
            // same reason.
            b.engine->setStartPC(c.cores == 1 ? "Plat.nope" : c.instance, 0x44);
            b.reset();
            check(b.warned(c.id, c.warning), c.warning + b.warningLines());
            for (auto& core : b.factory.cores)
                check(core->breakpoints.empty() && core->regWrites.empty(), "dropped");
            // An empty instance name with two cores is ambiguous for the start PC as well, and the
            // request is dropped instead of going to the first core.
            if (c.cores == 2 && c.instance[0] == '\0')
                check(b.warned(pyx::PYX_ID_START_ERROR,
                               "platform has multiple cores, to set PC for a specific core "
                               "instance, use option '--start INST=ADDRESS'"),
                      "start pc too");
            if (c.cores == 1)
                check(b.warned(pyx::PYX_ID_START_ERROR, "target instance \"Plat.nope\" not found"), "start pc name");
        });
    }
}

TEST(EngineLoading, TargetFailuresCarryTheirErrorText)
{
    inChild([] {
        Bench b(1);
        breakpointReady(b);
        // Both failures are set before the reset, because the start step is what sets the
        // breakpoint and writes the PC. The failed breakpoint does not keep the start PC from
        // being tried, so both warnings appear.
        b.core(0).bptStatus = mdlapi::XOBA_STATUS_GeneralError;
        b.core(0).regWriteStatus = mdlapi::XOBA_STATUS_GeneralError;
        b.engine->addBreakpoint("Plat.core0", 0x40, false, 0, "");
        b.engine->setStartPC("Plat.core0", 0x44);
        b.reset();
        // The address is printed without padding here, 0x40, unlike the eight digits in the
        // warning of a failed data write.
        check(b.host.handler.count(std::string("WARNING|") + pyx::PYX_ID_BPT_ERROR +
                                   "|failed to set breakpoint at 0x40 on target instance \"Plat.core0\": ") == 1,
              "breakpoint" + b.warningLines());
        check(b.host.handler.count(std::string("WARNING|") + pyx::PYX_ID_START_ERROR +
                                   "|failed to set PC at 0x44 on target instance \"Plat.core0\": ") == 1,
              "start pc");
    });
}

} // namespace
