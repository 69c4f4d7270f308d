// Several debugger threads on the real engine and kernel: each calls a
// seeded mix of every XOBA call of the base (breakpoints, registers and
// register writes to real registers, memory, the register, group and space
// lists, parameters, bypass commands, application loading, error texts, run
// control and modes, callbacks, among them callbacks that remove themselves
// or another inside a notice, releases) on the sample core and on a
// host-written target while the simulation runs; at seeded points all of
// them instantiate the simulation at once through one fresh factory; a host
// thread sets the run limits and the simulation parameters meanwhile; a
// debugger's release with shutdown ends the run while the others still call.
//   xoba_threads_check SEED PROGRAM [CALLS]
// CALLS: calls per debugger. Prints "MISMATCH: ..." for each failed check
// and "checks passed" when every check held. Run under the thread
// sanitizer, any unguarded access ends it.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/pyx/XOBAFactory.h"
#include "examples/systemc/SystemCSimControl.h"
#include "../../Engine/hosts/host_checks.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"
#include "interfaces/xoba/XOBA.h"
#include "tests/support/QuietXOBACallback.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

using namespace sc_core;
using namespace hostcheck;
using namespace mdlapi;

namespace {

pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

constexpr int kDebuggers = 4;
constexpr int kTargets = 2; // 0 the sample core, 1 the host-written target
// Fresh factories that every debugger instantiates at once, one after another.
constexpr int kRendezvous = 8;
// A scratch area that neither program touches, in the RAM of both targets.
constexpr uint64_t kScratch = 0xF000;
// The register each debugger writes and reads back, on both targets: real
// registers that the program does not use.
const char* const kOwnRegister[kDebuggers] = {"R0", "R2", "R3", "V0"};

// The host's simulation control, recording where the run is ended: model
// code (the host's end request among it) runs on the simulation thread.
class Host : public pyxsc::SystemCSimControl {
public:
    bool end_simulation() override
    {
        if (std::this_thread::get_id() != simulationThread)
            ++foreignEnds;
        return SystemCSimControl::end_simulation();
    }
    std::thread::id simulationThread = std::this_thread::get_id();
    std::atomic<int> foreignEnds{0};
};

class Counting : public pyxtest::QuietXOBACallback {
public:
    void modeChange(uint32_t, uint32_t) override { ++modes; }
    void refresh(uint32_t) override { ++refreshes; }
    std::atomic<int> modes{0}, refreshes{0};
};

// The number of the mode-change notice on this thread, per target: the
// first callback of each target counts them, so a callback tells which
// notice it hears.
thread_local uint64_t t_notice[kTargets] = {0, 0};

class NoticeCounter : public pyxtest::QuietXOBACallback {
public:
    explicit NoticeCounter(int target) : target(target) {}
    void modeChange(uint32_t, uint32_t) override { ++t_notice[target]; }
    const int target;
};

char g_modeOnly[XOBA_CB_EnableCount] = {0, 0, 0, 0, 0, 1};

// Removes itself inside a mode-change notice: the callback registered just
// after it (the witness) must still hear that notice. It fires on the
// second notice it hears on one thread after being armed, so that the
// notice came after the witness was registered.
class SelfRemover : public pyxtest::QuietXOBACallback {
public:
    SelfRemover(int target, XOBA* x) : target(target), x(x) {}
    void modeChange(uint32_t, uint32_t) override
    {
        if (!armed || fired)
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (seenOn.insert(std::this_thread::get_id()).second)
                return;
        }
        // Notices on two threads may both get here: one fires.
        if (claimed.exchange(true))
            return;
        firedThread = std::this_thread::get_id();
        firedNotice = t_notice[target];
        fired = true;
        removedItself = x->XOBAXfaceRemoveCallback(this);
        done = true;
    }
    const int target;
    XOBA* const x;
    std::atomic<bool> armed{false}, claimed{false}, fired{false}, done{false};
    std::mutex lock;
    std::set<std::thread::id> seenOn;
    std::thread::id firedThread;
    uint64_t firedNotice = 0;
    XOBAReturn_t removedItself = XOBA_STATUS_GeneralError;
};

class Witness : public pyxtest::QuietXOBACallback {
public:
    explicit Witness(SelfRemover& r) : remover(r) {}
    void modeChange(uint32_t, uint32_t) override
    {
        if (remover.fired && std::this_thread::get_id() == remover.firedThread &&
            t_notice[remover.target] == remover.firedNotice)
            heard = true;
    }
    SelfRemover& remover;
    std::atomic<bool> heard{false};
};

// Removes the callback registered after it, and frees it, inside its first
// notice once armed: the freed one is never called.
class FreeingRemover : public pyxtest::QuietXOBACallback {
public:
    explicit FreeingRemover(XOBA* x) : x(x) {}
    void modeChange(uint32_t, uint32_t) override
    {
        if (!armed || fired.exchange(true))
            return;
        removed = x->XOBAXfaceRemoveCallback(victim);
        delete victim;
    }
    XOBA* const x;
    Counting* victim = nullptr;
    std::atomic<bool> armed{false}, fired{false};
    XOBAReturn_t removed = XOBA_STATUS_GeneralError;
};

// What a target lists, read once before the debuggers start: the lists
// never change, so every later reading must match.
struct Layout {
    std::vector<XOBARegGroup_t> groups;
    std::map<uint32_t, std::vector<std::string>> registersOf; // by group id
    std::map<std::string, XOBARegInfo_t> registers; // by name
    std::vector<XOBAMemSpaceInfo_t> spaces;
    std::map<uint32_t, uint32_t> blocksOf; // by space id
    std::vector<XOBAParameterInfo_t> parameters;
};

struct Targets {
    XOBA* x[kTargets] = {nullptr, nullptr};
    Layout layout[kTargets];
    std::string program;
    // Resets and loads (which may set registers back) begun and ended: a
    // register read back is compared only when none overlapped the write.
    std::atomic<uint64_t> resetsBegun{0}, resetsEnded{0};
    // Set just before the last debugger leaves with shutdown: the run ends
    // while the others still call, and run control may refuse from then on.
    std::atomic<bool> shutdownSent{false};
    std::atomic<int> calls{0};
    // The fresh factories and the handle each debugger got from each.
    XOBASimulationFactory* factories[kRendezvous] = {};
    XOBASimulation* handles[kRendezvous][kDebuggers] = {};
    std::barrier<> rendezvous{kDebuggers};
};

std::atomic<int> g_resumes{0};
void countResume() { ++g_resumes; }

std::vector<std::string> registerNames(XOBA* x, uint32_t group, std::vector<XOBARegInfo_t>* infos = nullptr)
{
    std::vector<XOBARegInfo_t> regs(64);
    uint32_t n = 0;
    if (x->XOBARegGetMap(group, 0, static_cast<uint32_t>(regs.size()), &n, regs.data()) != XOBA_STATUS_OK)
        return {"(refused)"};
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(regs[i].name);
    if (infos)
        infos->assign(regs.begin(), regs.begin() + n);
    return names;
}

Layout readLayout(XOBA* x)
{
    Layout l;
    l.groups.resize(16);
    uint32_t n = 0;
    expect(x->XOBARegGetGroups(0, 16, &n, l.groups.data()) == XOBA_STATUS_OK && n > 0, "register groups listed");
    l.groups.resize(n);
    for (const XOBARegGroup_t& g : l.groups) {
        std::vector<XOBARegInfo_t> infos;
        l.registersOf[g.groupID] = registerNames(x, g.groupID, &infos);
        for (const XOBARegInfo_t& r : infos)
            l.registers.emplace(r.name, r);
    }
    l.spaces.resize(8);
    expect(x->XOBAMemGetSpaces(0, 8, &n, l.spaces.data()) == XOBA_STATUS_OK && n > 0, "memory spaces listed");
    l.spaces.resize(n);
    for (const XOBAMemSpaceInfo_t& s : l.spaces) {
        std::vector<XOBAMemBlockInfo_t> blocks(8);
        uint32_t b = 0;
        x->XOBAMemGetBlocks(s.memSpaceId, 0, 8, &b, blocks.data());
        l.blocksOf[s.memSpaceId] = b;
    }
    l.parameters.resize(64);
    expect(x->XOBAGetParameters(0, 64, &n, l.parameters.data()) == XOBA_STATUS_OK && n > 0, "parameters listed");
    l.parameters.resize(n);
    for (const char* name : kOwnRegister)
        expect(l.registers.count(name) == 1, std::string("register ") + name + " listed");
    return l;
}

// The texts checked below, compiled before any debugger thread starts:
// compiling a regular expression fills a character table of the locale that
// every thread shares.
//
// An error text of the sample core's debug base read whole: one of the texts
// the calls below make it report, never a piece or a mix of two.
const std::regex g_coreTexts(
    "Error in XOBA: (XOBABptSet\\(\\): Both pointer arguments 'request' and 'breakpoint_id' must not be 0\\.\n"
    "|XOBABptGetList\\(\\): pointer '(actualNumOfBpts|breakpoints)' must not be zero\\."
    "|XOBABptConfigure\\(\\): No breakpoint with id=[0-9]+ found\\."
    "|XOBABptSet\\(\\): Breakpoint for invalid address requested\\."
    "|Breakpoint::GetCurrentValue: Could not read (memory|register) value)");
// The id_text of either target read whole: its default, the host's or a debugger's.
const std::regex g_idTexts("toy4|ToySC|host [0-9]+|debugger [0-9] call [0-9]+");

bool wholeCoreText(const std::string& text) { return std::regex_match(text, g_coreTexts); }

// A host-written target's text: printable, as it was reported.
bool wholeHostText(const std::string& text)
{
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\n')
            return false;
    return true;
}

bool oneOf(XOBAReturn_t r, std::initializer_list<XOBAReturn_t> allowed)
{
    for (XOBAReturn_t a : allowed)
        if (r == a)
            return true;
    return false;
}

// A debugger's pairs of callbacks that remove inside a notice, one of each
// kind per target at a time.
struct RemovingPairs {
    std::unique_ptr<SelfRemover> self;
    std::unique_ptr<Witness> witness;
    std::unique_ptr<FreeingRemover> freeing;
};

// Callbacks that removed themselves, or removed and freed another, inside a
// notice: the run must have some of each.
std::atomic<int> g_selfRemovals{0}, g_freeingRemovals{0};

// A self-remover that fired: its witness heard the notice. Then both go.
void endSelfPair(XOBA* x, RemovingPairs& p, const std::string& where)
{
    if (!p.self)
        return;
    // Either this removal or the callback's own comes first: a removal of a
    // callback that another removal already took answers that it is not
    // there. So the callback is kept from firing from here on, or, when it
    // fired already, its own removal is let end first.
    if (p.self->claimed.exchange(true))
        eventually([&] { return p.self->done.load(); }, 10000);
    // Not called again, and no call of it in progress, once this returns.
    x->XOBAXfaceRemoveCallback(p.self.get());
    if (p.self->fired) {
        ++g_selfRemovals;
        expect(p.self->removedItself == XOBA_STATUS_OK, where + ": a callback removes itself inside its notice");
        expect(eventually([&] { return p.witness->heard.load(); }, 10000),
               where + ": the callback after one that removed itself inside a notice heard that notice");
    }
    x->XOBAXfaceRemoveCallback(p.witness.get());
    p.self.reset();
    p.witness.reset();
}

void endFreeingPair(XOBA* x, RemovingPairs& p, const std::string& where)
{
    if (!p.freeing)
        return;
    x->XOBAXfaceRemoveCallback(p.freeing.get());
    if (p.freeing->fired) {
        ++g_freeingRemovals;
        expect(p.freeing->removed == XOBA_STATUS_OK, where + ": a callback removes another inside its notice");
    } else {
        x->XOBAXfaceRemoveCallback(p.freeing->victim);
        delete p.freeing->victim;
    }
    p.freeing.reset();
}

// One debugger: `count` calls drawn from the seed, each on one of the two
// targets, and the rendezvous at the fresh factories.
std::atomic<int> okCalls{0}, busyCalls{0}, otherCalls{0};

void debugger(unsigned seed, int index, int count, Targets& t)
{
    std::mt19937 random(seed * 131u + static_cast<unsigned>(index));
    Counting callback;
    bool added[kTargets] = {false, false};
    RemovingPairs pairs[kTargets];
    char all[XOBA_CB_EnableCount];
    std::memset(all, 1, sizeof all);
    XOBASimulation* simulation = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
    expect(simulation != nullptr, "a debugger selects the simulation");
    std::vector<uint32_t> mine[kTargets];
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    int nextRendezvous = 0;
    for (int i = 0; i < count; ++i, ++t.calls) {
        // Every debugger reaches each rendezvous: all instantiate through a
        // factory that has no handle yet, at once.
        if (nextRendezvous < kRendezvous && i == (nextRendezvous + 1) * count / (kRendezvous + 1)) {
            t.rendezvous.arrive_and_wait();
            XOBAParameterValue_t end{};
            end.parameterID = 0xFFFFFFFFu;
            XOBASimulation* h = t.factories[nextRendezvous]->Instantiate(&end, nullptr, nullptr, nullptr);
            t.handles[nextRendezvous][index] = h;
            if (h) {
                XOBATargetInfo_t info[4];
                uint32_t n = 0;
                h->GetTargetInfos(0, 4, info, &n);
                expect(h->GetTarget(0) != nullptr, "an instantiated simulation gives its targets");
            }
            ++nextRendezvous;
        }
        // Read after the call: run control may refuse once the shutdown was sent.
        auto running = [&] { return !t.shutdownSent; };
        const int ti = static_cast<int>(pick(kTargets));
        const bool onCore = ti == 0;
        XOBA* x = t.x[ti];
        const Layout& layout = t.layout[ti];
        const std::string where = (onCore ? "core" : "host target") + std::string(" call ") + std::to_string(i);
        const uint32_t op = pick(26);
        XOBAReturn_t r = XOBA_STATUS_OK;
        switch (op) {
        case 0: { // a program breakpoint, sometimes at an address no block holds
            XOBABptRequest_t b{};
            b.type = XOBA_BPT_PROGRAM;
            b.enabled = 1;
            b.address.location.address = pick(4) == 0 ? 0xFFFFFFF0ull : pick(2) * 4;
            uint32_t id = 0;
            r = x->XOBABptSet(&b, &id);
            if (r == XOBA_STATUS_OK)
                mine[ti].push_back(id);
            break;
        }
        case 1: // refused on the caller's thread
            r = x->XOBABptSet(nullptr, nullptr);
            expect(r != XOBA_STATUS_OK, where + ": a null breakpoint is refused");
            if (onCore) {
                uint32_t n = 0;
                r = x->XOBABptGetList(0, 1, nullptr, nullptr);
                r = x->XOBABptGetList(0, 0, &n, nullptr);
            }
            break;
        case 2: { // the list, a read, and a configure of an id that may be gone
            XOBABptDescription_t list[8];
            uint32_t n = 0;
            r = x->XOBABptGetList(0, 8, &n, list);
            XOBABptRequest_t read{};
            const uint32_t last = mine[ti].empty() ? 1u : mine[ti].back();
            x->XOBABptRead(pick(2) ? 77777u : last, &read);
            x->XOBABptConfigure(pick(2) ? 77777u : last, pick(2) ? XOBA_BPT_Enable : XOBA_BPT_Disable);
            break;
        }
        case 3: // a clear, of its own breakpoint or of one that is gone
            if (!mine[ti].empty() && pick(2)) {
                x->XOBABptClear(mine[ti].back());
                mine[ti].pop_back();
            } else {
                x->XOBABptClear(88888u);
            }
            break;
        case 4: { // registers
            XOBAReg_t regs[3]{};
            regs[0].regNumber = 0;
            regs[1].regNumber = 4;
            regs[2].regNumber = pick(12);
            uint32_t n = 0;
            r = x->XOBARegRead(3, regs, &n, 0);
            expect(r != XOBA_STATUS_OK || n <= 3, where + ": registers read");
            XOBAReg_t none{};
            none.regNumber = 100000;
            x->XOBARegWrite(1, &none, &n, 0);
            break;
        }
        case 5: { // memory of the scratch area
            uint8_t bytes[16];
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            uint32_t n = 0;
            const XOBAAddrComplete_t at{0, {0, kScratch + 16 * pick(8)}};
            if (pick(2))
                r = x->XOBAMemWrite(at, 16, 1, bytes, &n, 0);
            else
                r = x->XOBAMemRead(at, 16, 1, bytes, &n, 0);
            expect(r != XOBA_STATUS_OK || n <= 16, where + ": memory accessed");
            break;
        }
        case 6: { // the error text, read whole
            char text[2048];
            uint32_t n = 0;
            r = x->XOBAXfaceGetError(sizeof text, &n, text);
            expect(r == XOBA_STATUS_OK, where + ": error text read");
            const std::string got(text, strnlen(text, sizeof text));
            if (!got.empty())
                expect(onCore ? wholeCoreText(got) : wholeHostText(got), where + ": a whole error text: " + got);
            break;
        }
        case 7: // stop
            r = x->XOBAExecStop();
            expect(!running() || r == XOBA_STATUS_OK, where + ": stop answers " + std::to_string(r));
            break;
        case 8: // continue
            r = x->XOBAExecContinue();
            expect(!running() || oneOf(r, {XOBA_STATUS_OK, XOBA_STATUS_TargetBusy}),
                   where + ": continue answers " + std::to_string(r));
            break;
        case 9: { // run or stop by mode, or a mode no target has
            const uint32_t mode = pick(3);
            r = x->XOBAExecSetMode(mode);
            if (mode == 2)
                expect(r == XOBA_STATUS_ArgNotSupported, where + ": mode 2 refused: " + std::to_string(r));
            else
                expect(!running() || oneOf(r, {XOBA_STATUS_OK, XOBA_STATUS_TargetBusy}),
                       where + ": set mode " + std::to_string(mode) + " answers " + std::to_string(r));
            break;
        }
        case 10: { // a step, or the mode
            if (pick(2)) {
                r = x->XOBAExecSingleStep(1, 0, 0);
                expect(!running() || oneOf(r, {XOBA_STATUS_OK, XOBA_STATUS_TargetBusy, XOBA_STATUS_CmdNotSupported}),
                       where + ": step answers " + std::to_string(r));
            } else {
                uint32_t mode = 99;
                r = x->XOBAExecGetMode(&mode);
                expect(r == XOBA_STATUS_OK && (mode == XOBA_EXECMODE_Run || mode == XOBA_EXECMODE_Stop),
                       where + ": mode " + std::to_string(mode));
            }
            break;
        }
        case 11: { // callbacks
            if (added[ti])
                r = x->XOBAXfaceRemoveCallback(&callback);
            else
                r = x->XOBAXfaceAddCallback(&callback, all);
            expect(r == XOBA_STATUS_OK, where + ": callback added or removed");
            added[ti] = !added[ti];
            break;
        }
        case 12: { // what a debugger reads on connecting
            XOBATargetFeatures_t f{};
            x->XOBAXfaceGetFeatures(&f);
            uint64_t n = 0;
            x->XOBAGetInstructionCount(n);
            x->XOBAGetPC();
            XOBATargetInfo_t info{};
            x->XOBAGetTargetInfo(&info);
            break;
        }
        case 13: // a reset, refused while running
            ++t.resetsBegun;
            r = x->XOBAExecReset(0);
            ++t.resetsEnded;
            break;
        case 14: // a release without shutdown, and a new selection
            if (simulation)
                simulation->Release(false);
            simulation = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
            expect(simulation != nullptr, "a debugger selects the simulation again");
            break;
        case 15:
        case 16: { // a register of this debugger's own written and read back
            const XOBARegInfo_t& info = layout.registers.at(kOwnRegister[index]);
            XOBAReg_t w{};
            w.regNumber = info.regNumber;
            for (uint32_t b = 0; b < info.bitsWide / 8 && b < sizeof w.bytes; ++b)
                w.bytes[b] = static_cast<uint8_t>(random());
            const uint64_t begun = t.resetsBegun, ended = t.resetsEnded;
            uint32_t n = 0;
            r = x->XOBARegWrite(1, &w, &n, 0);
            if (r != XOBA_STATUS_OK)
                break;
            XOBAReg_t back{};
            back.regNumber = info.regNumber;
            const XOBAReturn_t read = x->XOBARegRead(1, &back, &n, 0);
            if (read == XOBA_STATUS_OK && begun == ended && t.resetsBegun == begun)
                expect(std::memcmp(w.bytes, back.bytes, info.bitsWide / 8) == 0,
                       where + ": register " + kOwnRegister[index] + " reads back what was written");
            break;
        }
        case 17: { // the register, group and space lists
            std::vector<XOBARegGroup_t> groups(16);
            uint32_t n = 0;
            r = x->XOBARegGetGroups(0, 16, &n, groups.data());
            expect(r == XOBA_STATUS_OK && n == layout.groups.size(), where + ": the register groups");
            const XOBARegGroup_t& g = layout.groups[pick(static_cast<uint32_t>(layout.groups.size()))];
            expect(registerNames(x, g.groupID) == layout.registersOf.at(g.groupID),
                   where + ": the registers of group " + g.name);
            std::vector<XOBAMemSpaceInfo_t> spaces(8);
            expect(x->XOBAMemGetSpaces(0, 8, &n, spaces.data()) == XOBA_STATUS_OK && n == layout.spaces.size(),
                   where + ": the memory spaces");
            std::vector<XOBAMemBlockInfo_t> blocks(8);
            const uint32_t space = layout.spaces[0].memSpaceId;
            x->XOBAMemGetBlocks(space, 0, 8, &n, blocks.data());
            expect(n == layout.blocksOf.at(space), where + ": the memory blocks");
            break;
        }
        case 18: { // parameters: the list, one by name, the values
            std::vector<XOBAParameterInfo_t> infos(64);
            uint32_t n = 0;
            r = x->XOBAGetParameters(0, 64, &n, infos.data());
            expect(r == XOBA_STATUS_OK && n == layout.parameters.size(), where + ": the parameters");
            const XOBAParameterInfo_t& p = layout.parameters[pick(static_cast<uint32_t>(layout.parameters.size()))];
            XOBAParameterInfo_t one{};
            expect(x->XOBAGetParameterInfo(p.name, &one) == XOBA_STATUS_OK && one.id == p.id,
                   where + ": parameter " + p.name + " by name");
            std::vector<XOBAParameterValue_t> values(layout.parameters.size());
            for (size_t k = 0; k < values.size(); ++k) {
                values[k].parameterID = layout.parameters[k].id;
                values[k].dataType = layout.parameters[k].dataType;
            }
            r = x->XOBAGetParameterValues(static_cast<uint32_t>(values.size()), &n, values.data());
            expect(r != XOBA_STATUS_OK || n == values.size(), where + ": parameter values read");
            break;
        }
        case 19: { // a parameter set, and the text read back whole
            for (const XOBAParameterInfo_t& p : layout.parameters) {
                if (std::strcmp(p.name, "id_text") != 0)
                    continue;
                XOBAParameterValue_t v{};
                v.parameterID = p.id;
                v.dataType = XOBA_PARAM_STRING;
                std::snprintf(v.stringValue, sizeof v.stringValue, "debugger %d call %d", index, i);
                XOBAFactoryErrorMessage_t error{};
                r = x->XOBASetParameters(1, &v, &error);
                XOBAParameterValue_t back{};
                back.parameterID = p.id;
                back.dataType = XOBA_PARAM_STRING;
                uint32_t n = 0;
                if (x->XOBAGetParameterValues(1, &n, &back) == XOBA_STATUS_OK && n == 1) {
                    expect(std::regex_match(back.stringValue, g_idTexts),
                           where + ": id_text read whole: " + back.stringValue);
                }
            }
            break;
        }
        case 20: { // bypass commands
            char response[256];
            const char* commands[] = {"GetProfiledRegs", "GetDWARFIndexForRegNumber:0", "GetProperty:none", "Reset"};
            const char* c = commands[pick(4)];
            r = x->XOBAXfaceBypass(static_cast<uint32_t>(std::strlen(c) + 1), c, sizeof response, response);
            if (onCore && std::strcmp(c, "Reset") == 0)
                expect(r == XOBA_STATUS_UnknownCommand, where + ": bypass Reset is unknown: " + std::to_string(r));
            break;
        }
        case 21: { // application loading, directly or as a bypass command
            ++t.resetsBegun;
            if (pick(2)) {
                r = x->XOBAExecLoadApplication(t.program.c_str(), true, false, nullptr);
            } else {
                const std::string c = "LoadApp:" + t.program;
                char response[64];
                r = x->XOBAXfaceBypass(static_cast<uint32_t>(c.size() + 1), c.c_str(), sizeof response, response);
            }
            ++t.resetsEnded;
            char names[4][512], params[4][512];
            uint32_t n = 0;
            x->XOBAExecGetLoadedApplications(0, 4, &n, &names[0][0], 512, &params[0][0], 512);
            expect(n <= 4, where + ": loaded applications listed");
            break;
        }
        case 22: // inside a notice, a callback removes itself; another, just after it, still hears it
            if (!pairs[ti].self) {
                RemovingPairs& p = pairs[ti];
                p.self = std::make_unique<SelfRemover>(ti, x);
                p.witness = std::make_unique<Witness>(*p.self);
                expect(x->XOBAXfaceAddCallback(p.self.get(), g_modeOnly) == XOBA_STATUS_OK &&
                           x->XOBAXfaceAddCallback(p.witness.get(), g_modeOnly) == XOBA_STATUS_OK,
                       where + ": callbacks added");
                p.self->armed = true;
            } else if (pairs[ti].self->fired) {
                endSelfPair(x, pairs[ti], where);
            }
            break;
        case 23: // inside a notice, a callback removes and frees the one after it
            if (!pairs[ti].freeing) {
                RemovingPairs& p = pairs[ti];
                p.freeing = std::make_unique<FreeingRemover>(x);
                p.freeing->victim = new Counting;
                expect(x->XOBAXfaceAddCallback(p.freeing.get(), g_modeOnly) == XOBA_STATUS_OK &&
                           x->XOBAXfaceAddCallback(p.freeing->victim, g_modeOnly) == XOBA_STATUS_OK,
                       where + ": callbacks added");
                p.freeing->armed = true;
            } else if (pairs[ti].freeing->fired) {
                endFreeingPair(x, pairs[ti], where);
            }
            break;
        case 24: { // modes, reset levels and the disassembler
            XOBAExecMode_t modes[4];
            uint32_t n = 0;
            r = x->XOBAExecGetModes(0, 4, &n, modes);
            expect(r == XOBA_STATUS_OK && n >= 2, where + ": modes listed");
            x->XOBAGetDisassembler();
            break;
        }
        case 25: { // the cycle count and the PC
            uint64_t cycles = 0;
            x->XOBAGetCycleCount(cycles, false);
            bool isVirtual = false;
            x->XOBAGetPC(&isVirtual);
            break;
        }
        }
        ++(r == XOBA_STATUS_OK ? okCalls : r == XOBA_STATUS_TargetBusy ? busyCalls : otherCalls);
    }
    for (int ti = 0; ti < kTargets; ++ti) {
        XOBA* x = t.x[ti];
        if (added[ti])
            x->XOBAXfaceRemoveCallback(&callback);
        endSelfPair(x, pairs[ti], "at the end");
        endFreeingPair(x, pairs[ti], "at the end");
        for (uint32_t id : mine[ti])
            x->XOBABptClear(id);
    }
    if (simulation)
        simulation->Release(false);
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc != 3 && argc != 4)
        return 2;
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const int callsPerDebugger = argc == 4 ? std::atoi(argv[3]) : 2000;
    Targets t;
    t.program = argv[2];
    Host control;
    pyx::pyx_initialize("xoba_threads_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    toy::ToyFactory factory(t.program, 1);
    toy::ToyTop top("module0", "top", &factory);
    toysc::ToySC model("sysc0", "top.sysc0", t.program);
    // Finds the sample core once the platform exists.
    struct Attach : sc_module {
        Attach(sc_module_name n, toy::ToyTop& t) : sc_module(n), top(t) {}
        void end_of_elaboration() override
        {
            pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
            auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
            expect(platform != nullptr && !platform->cores().empty(), "platform instantiated");
            if (platform && !platform->cores().empty())
                core = &platform->cores().front()->xoba();
        }
        toy::ToyTop& top;
        std::atomic<XOBA*> core{nullptr};
    } attach("attach", top);
    // The limits the limit thread counts down from the start; the host
    // sets them again while it does.
    pyx::pyx_cpulimit(100000.0);
    pyx::pyx_timelimit(100000.0);
    // The host's own selection: a stop suspends the run while debuggers come and go.
    XOBASimulation* held = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);

    // The factory the host sets parameters through, and the fresh ones the
    // debuggers meet at, made here (each takes the engine's parameter list
    // when it is made).
    auto factoryOf = [](XOBABroker* b) {
        XOBASimulationFactory* f = nullptr;
        uint32_t n = 0;
        expect(b && b->GetSimulationFactories(0, 1, &f, &n) == XOBA_STATUS_OK && n == 1, "a factory");
        return f;
    };
    XOBABroker* broker = pyx::CreateXOBABroker(
        "host", [] {}, [] {});
    XOBASimulationFactory* f = factoryOf(broker);
    std::vector<XOBABroker*> fresh;
    for (int j = 0; j < kRendezvous; ++j) {
        fresh.push_back(pyx::CreateXOBABroker("fresh", countResume, [] {}));
        t.factories[j] = factoryOf(fresh.back());
    }
    std::vector<XOBAParameterInfo_t> infos(4096);
    uint32_t count = 0;
    if (f)
        f->GetParameterInfos(0, static_cast<uint32_t>(infos.size()), infos.data(), &count);
    uint32_t idText = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(infos[i].name, "top.core0.id_text") == 0)
            idText = i;
    expect(idText != 0xFFFFFFFFu, "top.core0.id_text listed");

    std::atomic<bool> finished{false};
    std::thread hostThread([&] {
        eventually([&] { return control.simulation_running() || finished; }, 60000);
        for (int i = 0; !finished; ++i) {
            pyx::pyx_cpulimit(100000.0 + i % 7);
            pyx::pyx_timelimit(100000.0 + i % 5);
            if (f && idText != 0xFFFFFFFFu && i % 20 == 0) {
                XOBAParameterValue_t values[2] = {};
                values[0].parameterID = idText;
                values[0].dataType = infos[idText].dataType;
                std::snprintf(values[0].stringValue, sizeof values[0].stringValue, "host %d", i);
                values[1].parameterID = 0xFFFFFFFFu;
                f->Instantiate(values, nullptr, nullptr, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> debuggers;
    std::atomic<bool> debuggersDone{false};
    NoticeCounter counters[kTargets] = {NoticeCounter(0), NoticeCounter(1)};
    const int total = kDebuggers * callsPerDebugger;
    // The last debugger leaves with shutdown once this many calls are made.
    const int shutdownAfter = total / 2 + static_cast<int>(std::mt19937(seed)() % static_cast<unsigned>(total / 3 + 1));
    std::thread driver([&] {
        expect(eventually([&] { return attach.core.load() != nullptr && control.simulation_running(); }, 60000),
               "the simulation runs");
        t.x[0] = attach.core.load();
        t.x[1] = model.target().get_xoba();
        if (t.x[0]) {
            char modeOnly[XOBA_CB_EnableCount] = {0, 0, 0, 0, 0, 1};
            for (int ti = 0; ti < kTargets; ++ti) {
                t.layout[ti] = readLayout(t.x[ti]);
                // Before every debugger's callback: it hears each notice first.
                expect(t.x[ti]->XOBAXfaceAddCallback(&counters[ti], modeOnly) == XOBA_STATUS_OK,
                       "the notice counter added");
            }
            for (int i = 0; i < kDebuggers; ++i)
                debuggers.emplace_back(debugger, seed, i, callsPerDebugger, std::ref(t));
            // The last debugger leaves with shutdown while the others still
            // call: the run ends, stopped on the simulation thread.
            eventually([&] { return t.calls.load() >= shutdownAfter; }, 600000);
            XOBASimulation* last = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
            t.shutdownSent = true;
            if (last)
                last->Release(true);
            for (std::thread& d : debuggers)
                d.join();
            for (int ti = 0; ti < kTargets; ++ti)
                t.x[ti]->XOBAXfaceRemoveCallback(&counters[ti]);
        }
        debuggersDone = true;
    });
    // Every call returns: a run that does not end in time is a failure.
    std::thread watchdog([&] {
        for (int i = 0; i < 280 * 10 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::printf("MISMATCH: not finished after 280 s (%d calls made, debuggers %s)\n", t.calls.load(),
                        debuggersDone ? "done" : "still calling");
            std::fflush(stdout);
            // Where every thread waits, for the failure's reader: a run that
            // does not end is seldom seen again.
            const std::string dump = "gdb -p " + std::to_string(getpid()) +
                " -batch -nx -ex 'thread apply all bt' 2>/dev/null | grep -v '^\\[New LWP' 1>&2";
#ifdef PR_SET_PTRACER
            prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
            if (std::system(dump.c_str()) != 0)
                std::fprintf(stderr, "(no stacks: gdb did not attach)\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
    });
    control.runSimulation();
    driver.join();
    finished = true;
    hostThread.join();
    watchdog.join();
    expect(t.calls.load() == total, "every call returned: " + std::to_string(t.calls.load()));
    expect(control.foreignEnds.load() == 0, "the run was ended on the simulation thread only");
    // One handle per fresh factory, the same for every debugger, made with one resume.
    for (int j = 0; j < kRendezvous; ++j)
        for (int i = 0; i < kDebuggers; ++i)
            expect(t.handles[j][i] != nullptr && t.handles[j][i] == t.handles[j][0],
                   "factory " + std::to_string(j) + " gave debugger " + std::to_string(i) + " its one handle");
    expect(g_resumes.load() == kRendezvous, "one resume per factory: " + std::to_string(g_resumes.load()));
    expect(g_selfRemovals.load() > 0 && g_freeingRemovals.load() > 0,
           "callbacks removed themselves (" + std::to_string(g_selfRemovals.load()) + ") and others (" +
               std::to_string(g_freeingRemovals.load()) + ") inside notices");
    std::printf("{\"ok\": %d, \"busy\": %d, \"other\": %d, \"model_count\": %llu, \"self_removals\": %d, "
                "\"freeing_removals\": %d}\n",
                okCalls.load(), busyCalls.load(), otherCalls.load(),
                static_cast<unsigned long long>(model.instructionCount()), g_selfRemovals.load(),
                g_freeingRemovals.load());
    if (held)
        held->Release(false);
    for (XOBABroker* b : fresh)
        b->Release();
    if (broker)
        broker->Release();
    if (failures == 0)
        std::printf("checks passed\n");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
