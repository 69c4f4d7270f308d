// The sample core: a toy4 interpreter (see toyasm.py for the instruction
// set) with 64 KiB of memory, run by a scheduler thread that executes
// instructions until its quantum is used and then waits the time they took.
#pragma once

#include "component/scheduler/SchedulerInterface.h"
#include "debug/component/QuarnComponent.h"
#include "foundation/checkpoint/CheckpointInterface.h"
#include "examples/toy/ToyXOBA.h"
#include "loader/core/ObjectLoaderInterface.h"
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vq {
class ComponentRegistry;
}
namespace vq {
class XOBATarvoAdapter;
}
namespace tarvo::r0main {
class TarvoInstance;
class TarvoInstanceBuilder;
class TarvoInstanceSemihosting;
struct DisassemblyLine;
} // namespace tarvo::r0main

namespace toy {

class ToyPluginServices;

struct ToyState {
    uint32_t r[4] = {0, 0, 0, 0};
    uint64_t pc = 0;
    bool n = false;
    bool z = false;
    uint8_t v0[16] = {}; // a 128-bit register no instruction uses; debuggers read and write it
};

class ToyCore : public QuarnComponent, private ObjectLoaderInterface, private InstPrefetchCacheInterface {
public:
    // Parameters: "mem_size" (bytes, default 65536; the upper half is RAM,
    // the lower ROM), "clock_hz" (default 100000000), "trace_inst",
    // "id_text", and "application" (loaded at reset).
    ToyCore(const std::string& name, vq::SimulationContext* context, const ParameterMap& params);
    ~ToyCore() override;

    // Called once the core halts, on the simulation thread.
    void setHaltCallback(std::function<void()> cb) { m_onHalt = std::move(cb); }
    // Asked at every instruction boundary, on the simulation thread: true
    // holds the core there (it lets time pass and executes nothing).
    void setBoundaryHook(std::function<bool()> hook) { m_boundary = std::move(hook); }

    // Loads an ELF image (through the library's object loader); false with
    // the loader's text in error, or with the range of image data that lies
    // outside the core's memory (that data is not loaded). A core whose
    // last load failed halts at its start with 255 ("application not
    // loaded") instead of running what the image left in memory.
    bool loadApp(const std::string& file, std::string& error);
    // Without an engine: loads the "application" and starts the core's thread
    // on the given scheduler (for a bare SystemC run).
    void startStandalone(vq::v1_scheduler::SchedulerInterfaceForComponents* s);
    // Bytes copied; stops at the end of memory.
    uint32_t readMemory(uint64_t address, uint8_t* data, uint32_t count) const;
    uint32_t writeMemory(uint64_t address, const uint8_t* data, uint32_t count);
    ToyXOBA& xoba() { return m_xoba; }
    uint64_t memorySize() const { return m_mem.size(); }
    // "ComponentTraceInterface1" / "vq.ComponentTrace" of the core: the
    // sources "INST" (PC, OP with the opcodes' names, TEXT),
    // "ArchMsg.Error.exit_code" (EXITCODE, KIND, REASON; at HALT) and the
    // architectural messages of an unaligned register branch and of an
    // implementation-defined halt.
    vq::ComponentTrace& trace() { return m_trace; }
    // "CheckpointInterface0" of the core (its adapter offers it to Tarvo clients).
    cp::CheckpointInterface& checkpoint() { return m_checkpoint; }
    // One instruction; false once halted.
    bool step();

    const ToyState& state() const { return m_state; }
    ToyState& state() { return m_state; }
    // Both may be read from a debugger thread while the core runs.
    uint64_t instructionCount() const { return m_count.load(std::memory_order_relaxed); }
    bool halted() const { return m_halted.load(std::memory_order_acquire); }
    // True once anything was written into the core's memory (an image, data,
    // a debugger's write).
    bool programGiven() const { return m_programGiven.load(std::memory_order_acquire); }
    uint32_t exitCode() const { return m_exitCode; }
    // Why the core halted ("HALT instruction", "application not loaded", ...).
    const std::string& haltReason() const { return m_haltReason; }
    // Whether its application failed to load in this run (a restored halt
    // keeps the reason of the run that saved it).
    bool loadFailed() const { return m_loadFailed; }
    uint64_t haltTicks() const { return m_haltTicks; }
    // Wall-clock nanoseconds from the core's first instruction to its halt.
    uint64_t loopNanos() const { return m_loopNanos; }
    bool ranOnSynchronousThread() const { return m_synchronous; }
    // A debugger reads it (the target information) on its own thread while
    // a parameter set changes it on the simulation thread.
    std::string idText() const
    {
        std::lock_guard<std::mutex> lock(m_idTextMutex);
        return m_idText;
    }
    void setIdText(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_idTextMutex);
        m_idText = text;
    }
    bool traceInst() const { return m_traceInst; }
    void setTraceInst(bool on) { m_traceInst = on; }
    uint64_t clockHz() const { return m_clockHz; }
    // The sum of the executed instructions' CPI when a timing plug-in gave
    // the core a profile (as of the last quantum, hold or halt), else one
    // cycle per instruction.
    uint64_t cycleCount() const;
    // The plug-ins that served this core (set up when its thread first runs).
    bool hasCpiProfile() const { return m_hadCpi; }
    bool hasInstPrefetch() const { return m_hadFetch; }
    uint64_t prefetchRequests() const { return m_prefetches; }
    // Offers the components the timing and fetch plug-ins register their
    // factories with ("CPIPluginInterface", "InstPrefetchPluginInterface"),
    // unless another core of the registry did: then this core shares them.
    // Init does it with the simulation's registry.
    void offerPluginServices(vq::ComponentRegistry* registry);
    // Joins the core to the image, step, disassembler and semihosting
    // services of its Tarvo instance: steps counted in "instruction"
    // ("cycle" is refused), the disassembly modes "toy" and "words", images
    // through the object loader, the semihosting traps (TRAP 1 output on
    // descriptor 1, TRAP 2 a line of input from descriptor 0, TRAP 3 a call
    // the clients may answer).
    void attachTarvoServices(tarvo::r0main::TarvoInstanceBuilder& builder);
    // One instruction word as text: mode "toy" gives mnemonic and operands
    // (branch targets as addresses from pc), "words" the word itself.
    static std::string disassemble(uint32_t word, uint64_t pc, const std::string& mode);
    // Takes this core's handlers from the factories registered by then. The
    // core's thread does it before its first instruction; hosts that step
    // the core themselves call it.
    void connectPlugins();

private:
    void onInit();
    void onReset(int level);
    void onTerminate();
    void trap(uint32_t number);
    // kind 0: HALT; 1: an invalid instruction or trap, or a fetch outside memory.
    void halt(uint32_t code, uint32_t kind = 0, const char* reason = "HALT instruction");
    void haltImpDef(const char* reason);

    // The body of the core's scheduler thread.
    void run();
    void releasePlugins();
    void endTarvo();
    // Per executed instruction, for the timing and fetch plug-ins.
    void account(uint64_t pc, uint32_t word);
    // Makes the CPI sum readable from other threads: after each quantum,
    // when the core holds and at the halt.
    void publishCycles();
    // Asked before each instruction the thread executes: true holds the core.
    bool holdAtBoundary();

    class Runner : public vq::v1_scheduler::SchedulerRunnable {
    public:
        explicit Runner(ToyCore& core) : m_core(core) {}
        const char* getName() override { return "toy4 core"; }
        void run() override { m_core.run(); }
        void reserved1() override {}
        int reserved2() override { return 0; }
        void reserved3() override {}
        int reserved4() override { return 0; }
        int reserved5() override { return 0; }

    private:
        ToyCore& m_core;
    };

    // ObjectLoaderInterface
    bool putPacket(uint32_t spaceId, uint64_t address, const uint8_t* data, uint32_t length, uint32_t flags,
                   uint32_t type) override;
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t address) override;
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}

    // InstPrefetchCacheInterface: a small direct-mapped set of line tags.
    bool isPresent(uint64_t address, uint32_t requester) override;
    void prefetch(uint64_t address, uint32_t requester) override;

    std::vector<uint8_t> m_mem;
    ToyState m_state;
    std::atomic<uint64_t> m_count{0};
    // The count at which the running quantum ends; the engine's held-change
    // listener sets it to 0 from another instruction's wait, maybe on
    // another thread.
    std::atomic<uint64_t> m_quantumEnd{0};
    // The engine's id of that listener while run() runs; 0 otherwise.
    uint64_t m_heldListener = 0;
    void dropHeldListener();
    uint64_t m_clockHz;
    bool m_traceInst;
    std::string m_idText;
    mutable std::mutex m_idTextMutex;
    std::string m_application;
    std::atomic<bool> m_halted{false};
    uint32_t m_exitCode = 0;
    uint64_t m_haltTicks = 0;
    // How the core halted, for the exit-code event (kind 0: HALT).
    uint32_t m_haltKind = 0;
    std::string m_haltReason;
    // The simulated time (ticks) of the instruction boundary the core has
    // reached (or, while it waits for the time its instructions took, will
    // reach): where its run goes on, and what a checkpoint keeps.
    uint64_t m_boundaryTicks = 0;
    // Set by a restore: the core executes nothing before this simulated
    // time, and a core restored halted announces its halt at it.
    uint64_t m_resumeTicks = 0;
    bool m_replayHalt = false;
    // The core's thread has returned: a halted core's thread cannot be
    // started again.
    bool m_runEnded = false;
    // Image data refused by putPacket during the load in progress.
    uint64_t m_refusedFirst = 0;
    uint64_t m_refusedEnd = 0;
    uint64_t m_refusedBytes = 0;
    uint64_t m_loopNanos = 0;
    bool m_synchronous = false;
    bool m_loadFailed = false;
    std::atomic<bool> m_programGiven{false};
    Runner m_runner{*this};
    ToyXOBA m_xoba;
    // the trace outlives its sources
    vq::ComponentTrace m_trace{"toy4", "1.0"};
    vq::EventSource<uint64_t, uint32_t, const char*> m_instSource{"INST", "one executed instruction"};
    vq::EventSource<uint32_t, const char*, const char*> m_exitSource{"ArchMsg.Error.exit_code",
                                                                     "the core halted with its exit code"};
    // Architectural messages; their descriptions carry the lines the
    // message trace reads (DISPLAY, PRIMARY KEY, TAGS).
    vq::EventSource<uint64_t, uint64_t> m_unalignedSource{
        "ArchMsg.Warning.UnalignedBranch",
        "A register branch to an address that is not a multiple of 4.\n"
        "DISPLAY Branch at %{PC} to unaligned address %{TARGET}\n"
        "PRIMARY KEY PC\n"
        "TAGS UNPREDICTABLE"};
    vq::EventSource<uint64_t, uint64_t> m_unalignedMoreSource{"ArchMsg.Warning.UnalignedBranch#1",
                                                              "DISPLAY The core continues at %{ALIGNED}\n"
                                                              "TAGS UNPREDICTABLE"};
    vq::EventSource<uint64_t, uint64_t> m_unalignedWhySource{
        "ArchMsg.Why.UnalignedBranch",
        "The toy4 core ignores the low two bits of a branch target.\n"
        "TAGS UNPREDICTABLE"};
    vq::EventSource<uint64_t, uint32_t> m_impDefHaltSource{
        "ArchMsg.Info.ImpDefHalt",
        "DISPLAY The core stopped at %{PC} on word %{WORD} with exit code 255\n"
        "TAGS IMP_DEF"};
    // Plug-in side: the registration components (owned by the first core of
    // a simulation) and this core's handlers.
    std::unique_ptr<ToyPluginServices> m_ownServices;
    ToyPluginServices* m_services = nullptr;
    bool m_pluginsConnected = false;
    tarvo::r0main::TarvoInstanceSemihosting* m_semihosting = nullptr;
    // The core's own Tarvo instance when the simulation has a Tarvo
    // connection: its registers, memory and trace through the adapter, and
    // the services above.
    // "CheckpointInterface0" of the core: R0-R3, PC, N, Z, V0, whether and
    // how it halted, the simulated time it reached, and RAM, in one binary
    // stream "core". A restore that does not fit this core changes nothing.
    // Declared before the adapter that uses it.
    class Checkpoint : public cp::CheckpointInterface {
    public:
        explicit Checkpoint(ToyCore& core) : m_core(core) {}
        mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        bool save(cp::StreamInterface* streams) override;
        bool restore(cp::StreamInterface* streams) override;

    private:
        ToyCore& m_core;
    };
    Checkpoint m_checkpoint{*this};
    std::unique_ptr<tarvo::r0main::TarvoInstance> m_tarvo;
    std::unique_ptr<vq::XOBATarvoAdapter> m_tarvoAdapter;
    std::atomic<bool> m_hadCpi{false};
    std::atomic<bool> m_hadFetch{false};
    std::unique_ptr<CPIPluginInterface> m_cpiPlugin;
    vq::CpiPluginHandlerInterface* m_cpiHandler = nullptr;
    std::unique_ptr<InstPrefetchPluginInterface> m_fetchPlugin;
    InstPrefetchHandlerInterface* m_fetchHandler = nullptr;
    double m_cpiCycles = 0;
    // The built-in handlers behind m_cpiHandler and m_fetchHandler, when they
    // are: called directly per instruction, without the indirect calls.
    const CPIPerClass::CoreProfile* m_cpiProfile = nullptr;
    InstPrefetchHandler* m_fetchBuiltin = nullptr;
    std::atomic<uint64_t> m_cycles{0};
    uint64_t m_lineTags[64] = {};
    uint64_t m_prefetches = 0;
    std::unique_ptr<vq::v1_scheduler::SchedulerThread> m_thread;
    std::function<void()> m_onHalt;
    std::function<bool()> m_boundary;
};

} // namespace toy
