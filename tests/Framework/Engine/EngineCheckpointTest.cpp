// The engine's checkpoint: the scheduler section of "SIMULATIONENGINE-root",
// its restore rules, and the walk over the targets' checkpoints. The engine
// is one object per process: every case runs in a child process of its own.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "foundation/checkpoint/CheckpointInterface.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using pyx::SimulationEngine;
namespace fs = std::filesystem;
namespace t = tarvo::r0main;

using pyxtest::child::check;
using pyxtest::child::inChild;

// A scheduler whose quantum and latency are plain settings, recorded as set.
class SettingScheduler : public pyxtest::FakeScheduler {
public:
    using FakeScheduler::setGlobalQuantum;
    using FakeScheduler::setMinSyncLatency;
    void setGlobalQuantum(uint64_t ticks) override
    {
        quantum = ticks;
        sets.push_back("quantum=" + std::to_string(ticks));
    }
    void setMinSyncLatency(uint64_t ticks) override
    {
        latency = ticks;
        sets.push_back("latency=" + std::to_string(ticks));
    }

    SettingScheduler()
    {
        quantum = 10000000;
        latency = 250;
    }
    std::vector<std::string> sets;
};

class Host : public pyxtest::FakeSimControl {
public:
    mdlapi::CAInterface* scheduler_interface() override { return &settings; }
    SettingScheduler settings;
};

// The host outlives the case (it is never destroyed): the engine's Tarvo
// call workers may still reach its scheduler when the case returns.
SimulationEngine* initialise(Host& host)
{
    pyx::pyx_initialize("sim", &host);
    return SimulationEngine::instance();
}

std::string scratchDirectory()
{
    char pattern[] = "/tmp/pyx-checkpoint-XXXXXX";
    const char* dir = mkdtemp(pattern);
    check(dir != nullptr, "scratch directory");
    return dir ? dir : "/nonexistent";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a Python program with the file's path as its argument; its output.
pyxtest::CommandResult python(const std::string& program, const std::string& path)
{
    return pyxtest::runCommand("/usr/bin/python3 -c " + pyxtest::shellQuote(program) + " " + pyxtest::shellQuote(path),
                               true);
}

const char* const kRestoreFailed = "WARNING|restore command failed|Simulation engine checkpoint did not restore "
                                   "correctly.\n";

} // namespace

TEST(EngineCheckpoint, SaveWritesOneRootFileThatPythonReadsAsTheSchedulerSection)
{
    inChild([&] {
        Host& host = *new Host;
        host.settings.now = 123456789;
        SimulationEngine* e = initialise(host);
        const std::string dir = scratchDirectory();
        check(e->saveEngineCheckpoint(dir) == t::E_ok, "saved");
        // the engine's state is one file; the directory's record of its saves is beside it
        check(filesIn(dir) == std::vector<std::string>{"CHECKPOINT.json", "SIMULATIONENGINE-root"}, "one file");
        pyxtest::CommandResult r =
            python("import json, sys\n"
                   "d = json.load(open(sys.argv[1]))\n"
                   "assert sorted(d) == sorted(['component', 'version', 'preconditions', 'pyx::Scheduler']), d\n"
                   "assert d['component'] == 'pyx::SimulationEngine', d\n"
                   "assert d['version'] == [11, 24, 13], d\n"
                   "assert d['preconditions'] == {}, d\n"
                   "s = d['pyx::Scheduler']\n"
                   "assert s == [{'global_quantum': 10000000, 'min_sync_latency': 250,"
                   " 'current_simulated_time': 123456789}], s\n"
                   "assert all(type(v) is int for v in s[0].values()), s\n"
                   "print('ok')\n",
                   dir + "/SIMULATIONENGINE-root");
        check(r.status == 0 && r.output == "ok\n",
              "python reads it: " + r.output + readFile(dir + "/SIMULATIONENGINE-root"));
        fs::remove_all(dir);
    });
}

TEST(EngineCheckpoint, RestoreSetsQuantumThenLatencyAndLeavesTheTime)
{
    inChild([&] {
        Host& host = *new Host;
        host.settings.now = 5000;
        SimulationEngine* e = initialise(host);
        const std::string dir = scratchDirectory();
        check(e->saveEngineCheckpoint(dir) == t::E_ok, "saved");
        host.settings.quantum = 1;
        host.settings.latency = 2;
        host.settings.now = 9000;
        host.settings.sets.clear();
        check(e->restoreEngineCheckpoint(dir) == t::E_ok, "restored");
        check(host.settings.sets == std::vector<std::string>{"quantum=10000000", "latency=250"}, "set in order");
        check(host.settings.now == 9000, "time unchanged");
        fs::remove_all(dir);
    });
}

TEST(EngineCheckpoint, BrokenFilesFailAndKeepWhatWasAppliedBefore)
{
    // Python edits of a saved file: d is the document (a dict), s its scheduler object.
    struct Case {
        const char* name;
        const char* edit;
        std::vector<std::string> sets;
        bool ok;
    } cases[] = {
        {"no quantum", "del s['global_quantum']", {}, false},
        {"no latency", "del s['min_sync_latency']", {"quantum=10000000"}, false},
        {"quantum as text", "s['global_quantum'] = '7'", {}, false},
        {"two objects", "d['pyx::Scheduler'].append(dict(s))", {}, false},
        {"no object", "d['pyx::Scheduler'] = []", {}, false},
        {"other component", "d['component'] = 'pyx::Other'", {}, false},
        {"other version", "d['version'] = [11, 24, 14]", {}, false},
        {"extra member", "s['extra'] = 1", {"quantum=10000000", "latency=250"}, true},
        {"no time", "del s['current_simulated_time']", {"quantum=10000000", "latency=250"}, true},
        {"not JSON", "d = None", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inChild([&] {
            Host& host = *new Host;
            SimulationEngine* e = initialise(host);
            const std::string dir = scratchDirectory();
            const std::string file = dir + "/SIMULATIONENGINE-root";
            check(e->saveEngineCheckpoint(dir) == t::E_ok, "saved");
            // An edited stream is no longer what its save wrote, and the
            // record would refuse it: the engine's own rules are read from
            // a directory without a record.
            fs::remove(dir + "/CHECKPOINT.json");
            pyxtest::CommandResult r = python(std::string("import json, sys\n"
                                                          "d = json.load(open(sys.argv[1]))\n"
                                                          "s = d['pyx::Scheduler'][0]\n") +
                                                  c.edit +
                                                  "\nopen(sys.argv[1], 'w').write('{' if d is None else "
                                                  "json.dumps(d))\n",
                                              file);
            check(r.status == 0, "edited: " + r.output);
            host.settings.quantum = 1;
            host.settings.latency = 2;
            host.settings.sets.clear();
            host.handler.clear();
            const t::TarvoErrorCode code = e->restoreEngineCheckpoint(dir);
            check(code == (c.ok ? t::E_ok : t::E_error_restoring_checkpoint), "result " + std::to_string(code));
            check(host.settings.sets == c.sets, "settings applied");
            check(host.handler.count(kRestoreFailed) == (c.ok ? 0u : 1u), "warning");
            fs::remove_all(dir);
        });
    }
}

TEST(EngineCheckpoint, MissingDirectoryFailsWithTheTarvoCodes)
{
    inChild([&] {
        Host& host = *new Host;
        SimulationEngine* e = initialise(host);
        const std::string dir = scratchDirectory() + "/missing";
        check(e->saveEngineCheckpoint(dir) == t::E_error_saving_checkpoint, "save answers 0xE151");
        check(t::E_error_saving_checkpoint == 0xE151, "code value");
        check(host.handler.count(
                  "WARNING|save command failed|Simulation engine checkpoint did not save correctly.\n") == 1,
              "save warning");
        check(!fs::exists(dir), "nothing creates the directory");
        check(e->restoreEngineCheckpoint(dir) == t::E_error_restoring_checkpoint, "restore answers 0xE152");
        check(host.handler.count(kRestoreFailed) == 1, "restore warning");
        fs::remove_all(fs::path(dir).parent_path());
    });
}

// An empty name is no directory: the Tarvo requests are refused with their
// codes, and nothing is written at the file-system root.
TEST(EngineCheckpoint, AnEmptyDirectoryIsRefusedWithTheTarvoCodes)
{
    inChild([&] {
        Host& host = *new Host;
        SimulationEngine* e = initialise(host);
        check(e->saveEngineCheckpoint("") == t::E_error_saving_checkpoint, "save answers 0xE151");
        check(!fs::exists("/SIMULATIONENGINE-root") && !fs::exists("/CHECKPOINT.json"), "nothing at the root");
        check(host.handler.count("WARNING|save command failed|no checkpoint directory given (an empty name)\n") == 1,
              "the reason");
        check(host.handler.count(
                  "WARNING|save command failed|Simulation engine checkpoint did not save correctly.\n") == 1,
              "save warning");
        check(e->restoreEngineCheckpoint("") == t::E_error_restoring_checkpoint, "restore answers 0xE152");
        check(host.handler.count(kRestoreFailed) == 1, "restore warning");
    });
}

namespace {

// A target's checkpoint: records each call in a shared log; writes nothing.
class TargetCheckpoint : public cp::CheckpointInterface {
public:
    TargetCheckpoint(std::string name, bool result, std::vector<std::string>& log)
        : name(std::move(name)), result(result), log(log)
    {}
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    bool save(cp::StreamInterface*) override
    {
        log.push_back("save " + name);
        return result;
    }
    bool restore(cp::StreamInterface*) override
    {
        log.push_back("restore " + name);
        return result;
    }
    std::string name;
    bool result;
    std::vector<std::string>& log;
};

class Target : public XOBAAllUnsupported {
public:
    explicit Target(TargetCheckpoint* checkpoint) : checkpoint(checkpoint) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        if (ifName && std::strcmp(ifName, IFNAME()) == 0)
            return this;
        if (ifName && checkpoint && std::strcmp(ifName, cp::CheckpointInterface::IFNAME()) == 0)
            return checkpoint;
        return nullptr;
    }
    TargetCheckpoint* checkpoint;
};

void addTarget(SimulationEngine* e, const std::string& name, Target& target)
{
    auto* info = new mdlapi::XOBATargetInfo_t{};
    std::snprintf(info->instanceName, sizeof info->instanceName, "%s", name.c_str());
    check(e->registerXOBATarget(info, &target, false), "registered " + name);
}

} // namespace

TEST(EngineCheckpoint, CommandsWalkTheTargetsInRegistrationOrderThenTheEngine)
{
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "restore");
        inChild([&] {
            Host& host = *new Host;
            SimulationEngine* e = initialise(host);
            const std::string dir = scratchDirectory();
            std::vector<std::string> log;
            TargetCheckpoint okB("sys.b", true, log), failing("sys.f", false, log), okA("sys.a", true, log),
                escaping("sys..up", true, log);
            Target none1(nullptr), b(&okB), none2(nullptr), f(&failing), a(&okA), up(&escaping);
            addTarget(e, "sys.none1", none1);
            addTarget(e, "sys.b", b);
            addTarget(e, "sys.none2", none2);
            addTarget(e, "sys.f", f);
            addTarget(e, "sys..up", up);
            addTarget(e, "sys.a", a);
            if (!save) {
                // what is restored was saved by the same walk, sys.f's save included
                failing.result = true;
                e->setSaveCheckpointPath(dir);
                e->saveCheckpoints();
                failing.result = false;
                log.clear();
            }
            host.handler.clear();
            const char* verb = save ? "save" : "restore";
            if (save) {
                e->setSaveCheckpointPath(dir);
                e->saveCheckpoints();
            } else {
                e->setRestoreCheckpointPath(dir);
                e->restoreCheckpoints();
            }
            check(log ==
                      std::vector<std::string>{std::string(verb) + " sys.b", std::string(verb) + " sys.f",
                                               std::string(verb) + " sys.a"},
                  "targets with a checkpoint, in registration order, nothing for the escaping name");
            const std::string id = save ? "save command failed" : "restore command failed";
            std::vector<std::string> warnings;
            for (const std::string& line : host.handler.snapshot())
                if (line.rfind("WARNING|", 0) == 0)
                    warnings.push_back(line);
            check(warnings ==
                      std::vector<std::string>{
                          "WARNING|" + id + "|Target sys.f checkpoint did not " + verb + " correctly.\n",
                          "WARNING|" + id + "|Target sys..up checkpoint did not " + verb + " correctly.\n"},
                  "one warning each for the failing target and the escaping name");
            check(filesIn(dir) == std::vector<std::string>{"CHECKPOINT.json", "SIMULATIONENGINE-root"},
                  "the engine's file and the record");
            if (!save)
                check(host.settings.sets.size() == 2, "engine restored last");
            fs::remove_all(dir);
        });
    }
}

TEST(EngineCheckpoint, EndStepSavesIntoTheChosenDirectory)
{
    inChild([&] {
        Host& host = *new Host;
        SimulationEngine* e = initialise(host);
        const std::string dir = scratchDirectory();
        e->setSaveCheckpointPath(dir);
        e->connect(nullptr);
        e->init();
        e->reset(nullptr);
        check(filesIn(dir).empty(), "nothing before the end");
        e->end();
        check(filesIn(dir) == std::vector<std::string>{"CHECKPOINT.json", "SIMULATIONENGINE-root"},
              "saved at the end");
        fs::remove_all(dir);
    });
}

TEST(EngineCheckpoint, SchedulerThatRefusesASettingFailsTheRestoreWithItsWarning)
{
    inChild([&] {
        struct Refusing : SettingScheduler {
            using SettingScheduler::setGlobalQuantum;
            void setGlobalQuantum(uint64_t) override { throw std::runtime_error("no quantum here"); }
        };
        struct RefusingHost : Host {
            mdlapi::CAInterface* scheduler_interface() override { return &refusing; }
            Refusing refusing;
        };
        RefusingHost& host = *new RefusingHost;
        SimulationEngine* e = initialise(host);
        const std::string dir = scratchDirectory();
        check(e->saveEngineCheckpoint(dir) == t::E_ok, "saved");
        check(e->restoreEngineCheckpoint(dir) == t::E_error_restoring_checkpoint, "refused");
        check(host.handler.count(kRestoreFailed) == 1, "warning");
        check(host.refusing.sets.empty(), "latency not reached");
        fs::remove_all(dir);
    });
}
