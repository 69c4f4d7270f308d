// The state behind pyx_xoba_target: the model the host described, its host
// interfaces and the XOBA object that debuggers call.
#pragma once

#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "Framework/pyx/PyxDebugInterfaces.h"
#include "component/protocols/Runnable.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <array>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pyx {

// Keeps the model a host describes step by step (groups, registers, memory spaces, blocks,
// parameters) and offers the debugger operations that list it, read and write through the host's
// interfaces, and set breakpoints. Run control is asked of a replaceable engine object, whose run
// and stop notices the target can receive as a simulation callback. Numbers handed to callers are
// mostly positions in vectors, so the order of the add calls fixes them. Model, breakpoints,
// callbacks, load requests and error text each have a mutex of their own, because host and
// debugger threads may call at the same time.
class XOBADisassembler;
class PyxXOBAImpl;

// What a host-written target asks of the engine's run control. The default
// goes to the engine's debug-target controller; tests install their own.
class HostTargetEngine {
public:
    virtual ~HostTargetEngine() = default;
    virtual void registerControlTarget(pyx_debug_control_if* control, const std::string& instanceName) = 0;
    // Takes only the control pointer, so that pointer, not the instance name, identifies the
    // target.
    virtual void unregisterControlTarget(pyx_debug_control_if* control) = 0;
    // Returns nothing, so unlike broadcastStep it can't tell the caller whether a target really
    // started.
    virtual void broadcastRun() = 0;
    // False when no target started running or stepping.
    virtual bool broadcastStep(pyx_debug_control_if* control, uint32_t count) = 0;
    virtual void requestStop(pyx_debug_control_if* control) = 0;
    virtual void controlTargetHalted(pyx_debug_control_if* control, bool atDebugPoint) = 0;
    virtual bool simulationRunning() = 0;
    virtual mdlapi::XOBAReturn_t reset(uint32_t level) = 0;
    // Whether a debugger call on the calling thread has to be run on the
    // simulation thread; the base lets every call run at once.
    virtual bool mustDefer() { return false; }
    // Runs the runnable on the simulation thread and waits for it; a status
    // other than OK means it did not run.
    virtual mdlapi::XOBAReturn_t runRunnable(vq::Runnable& runnable)
    {
        // Runs on the calling thread and is finished on return, which fits the base mustDefer. An
        // engine that answers true there has to override this too, or the deferred call still runs
        // on the debugger's thread.
        runnable.run();
        return mdlapi::XOBA_STATUS_OK;
    }
    // The host's simulation callbacks (run and stop notices).
    virtual void addSimCallback(pyx_simcallback_if*) {}
    // Empty like addSimCallback, so an engine that overrides neither drops the callback and sends
    // it no notices.
    virtual void removeSimCallback(pyx_simcallback_if*) {}
};

// Null restores the engine's own.
void setHostTargetEngine(HostTargetEngine* engine);
// Gives the engine in place at the time of the call. A reference kept across setHostTargetEngine
// may still name the earlier one, so fetch it anew for each use.
HostTargetEngine& hostTargetEngine();

class PyxXOBATargetImpl : public pyx_simcallback_if {
public:
    PyxXOBATargetImpl(const char* targetName, const char* instanceName, const char* componentType, const char* version);
    // Defined out of line because PyxXOBAImpl and XOBADisassembler are only forward-declared here,
    // and unique_ptr needs the complete types where it destroys them.
    ~PyxXOBATargetImpl() override;

    // A copy could not work: m_currGroup points into this object's own m_groups, and the mutexes
    // and unique_ptr members can't be copied.
    PyxXOBATargetImpl(const PyxXOBATargetImpl&) = delete;
    PyxXOBATargetImpl& operator=(const PyxXOBATargetImpl&) = delete;

    // pyx_simcallback_if
    void notify_running() override;
    void notify_stopped() override;
    void processDebug() override {}
    void notify_idle() override {}

    // Exported operations.
    const char* targetName() const { return m_features.targetName; }
    const char* instanceName() const { return m_info.instanceName; }
    const char* componentType() const { return m_info.componentType; }
    const char* targetVersion() const { return m_features.targetVersion; }
    mdlapi::XOBA* xoba();
    void registerInterface(const char* name, uint32_t revision, mdlapi::CAInterface* interface);

    void setRegistersIf(pyx_debug_registers_if* registers);
    uint32_t addGroup(const char* name, const char* description);
    uint32_t currGroupId();
    // Takes no group, so placement depends on the current group; registerIsInGroup names a group
    // explicitly.
    uint32_t addRegister(const char* name, const char* description, uint32_t bitsWide, pyx_debug_access_type access);
    uint32_t currRegisterNumber();
    void registerIsCompound(uint32_t reg);
    // Unlike addRegister this names its parent, so it doesn't depend on which register is current.
    uint32_t addBitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                         uint32_t bitsWide);
    // The array carries no length of its own, so count must not exceed the number of entries in
    // symbols.
    void registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols);
    void registerIsPc(uint32_t reg);
    void addToExtendedTargetFeatures(uint32_t reg, const char* name);
    void registerIsInGroup(uint32_t reg, uint32_t group);

    void setMemoryIf(pyx_debug_memory_if* memory);
    // The upper address comes before the lower one, the reverse of start and end in addBlock. Both
    // have the same type, so swapped arguments compile without a message.
    uint32_t addSpace(const char* name, const char* description, uint32_t bitsPerMau, uint64_t maxAddress,
                      uint64_t minAddress, bool isProgram, bool isVirtual, uint8_t endianness);
    // No space is passed, so the block belongs to the current space; add the space before its
    // blocks.
    uint32_t addBlock(const char* name, const char* description, uint64_t start, uint64_t end,
                      pyx_debug_access_type access);

    void setParamsIf(pyx_debug_params_if* params);
    uint32_t addParam(const char* name, const char* description, pyx_debug_param_value_type type, bool isRunTime,
                      int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText);

    void setControlIf(pyx_debug_control_if* control);
    void setDisassIf(pyx_debug_disass_if* disass);
    void addMode(uint32_t mode, const char* name);

    // XOBA operations served by the target.
    mdlapi::CAInterface* obtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev);
    mdlapi::XOBAReturn_t getFeatures(mdlapi::XOBATargetFeatures_t* features);
    mdlapi::XOBAReturn_t getError(uint32_t maxLength, uint32_t* actualLength, char* text);
    mdlapi::XOBAReturn_t addCallback(mdlapi::XOBACallbackObj* callback, const char* enable);
    mdlapi::XOBAReturn_t removeCallback(mdlapi::XOBACallbackObj* callback);
    mdlapi::XOBAReturn_t getTargetInfo(mdlapi::XOBATargetInfo_t* info);
    // The list calls share this paging form: start is the first entry wanted, desired the room in
    // out, and actual the number delivered. A caller can fetch a long list in several calls by
    // moving start on.
    mdlapi::XOBAReturn_t getParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                       mdlapi::XOBAParameterInfo_t* out);
    mdlapi::XOBAReturn_t getParameterInfo(const char* name, mdlapi::XOBAParameterInfo_t* out);
    mdlapi::XOBAReturn_t getParameterValues(uint32_t count, uint32_t* actual, mdlapi::XOBAParameterValue_t* values);
    mdlapi::XOBAReturn_t setParameters(uint32_t count, mdlapi::XOBAParameterValue_t* values,
                                       mdlapi::XOBAFactoryErrorMessage_t* error);
    mdlapi::XOBAReturn_t setMode(uint32_t mode);
    mdlapi::XOBAReturn_t getMode(uint32_t* mode);
    mdlapi::XOBAReturn_t singleStep(uint32_t count, int8_t stepCycle, int8_t stepOver);
    mdlapi::XOBAReturn_t execReset(uint32_t level);
    mdlapi::XOBAReturn_t execContinue();
    mdlapi::XOBAReturn_t execStop();
    // The count goes out by reference, not by pointer as in most calls here, so it can't be null.
    mdlapi::XOBAReturn_t instructionCount(uint64_t& count);
    mdlapi::XOBAReturn_t cycleCount(uint64_t& count, bool systemCycles);
    void acknowledge(bool atDebugPoint, int line);
    mdlapi::XOBAReturn_t getModes(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBAExecMode_t* out);
    mdlapi::XOBAReturn_t getResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                        mdlapi::XOBAResetLevel_t* out);
    mdlapi::XOBAReturn_t getGroups(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBARegGroup_t* out);
    mdlapi::XOBAReturn_t getMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                mdlapi::XOBARegInfo_t* out);
    mdlapi::XOBAReturn_t getCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* out);
    // The number of registers done is reported apart from the status, so a caller can tell how far
    // a list got.
    mdlapi::XOBAReturn_t regRead(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* numRead);
    mdlapi::XOBAReturn_t regWrite(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* numWritten);
    // withFlag: the XOBAGetPC form that takes isVirtual (which may be null).
    uint64_t getPC(bool* isVirtual, bool withFlag);
    mdlapi::XOBAReturn_t getSpaces(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBAMemSpaceInfo_t* out);
    mdlapi::XOBAReturn_t getBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                   mdlapi::XOBAMemBlockInfo_t* out);
    mdlapi::XOBAReturn_t memAccess(bool write, mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                   uint8_t* data, uint32_t* actual);
    // Returns the mdlapi interface, a different type from the pyx class of the same name that
    // m_disassembler owns.
    mdlapi::XOBADisassembler* getDisassembler();

    mdlapi::XOBAReturn_t bptSet(mdlapi::XOBABptRequest_t* request, uint32_t* number);
    mdlapi::XOBAReturn_t bptClear(uint32_t number);
    mdlapi::XOBAReturn_t bptRead(uint32_t number, mdlapi::XOBABptRequest_t* out);
    mdlapi::XOBAReturn_t bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                    mdlapi::XOBABptDescription_t* out);
    mdlapi::XOBAReturn_t bptConfigure(uint32_t number, mdlapi::XOBABptConfigure_t configuration);
    // The three checks correspond to the three lookup maps m_regBpts, m_memBpts and m_progBpts. A
    // program address is thus looked up apart from a data access to the same address.
    bool registerBptCheck(uint32_t reg, bool readAccess, bool hitTest);
    bool memoryBptCheck(uint32_t space, uint64_t address, bool readAccess, bool hitTest);
    bool programBptCheck(uint32_t space, uint64_t address, bool hitTest);
    // Most breakpoints one target keeps. The letter sets no limit: a debugger
    // could grow the table without bound, so a set beyond it answers
    // XOBA_STATUS_InsufficientResources.
    static constexpr size_t kMaxBreakpoints = 65536;

    mdlapi::XOBAReturn_t loadApplication(const char* filename, bool loadData, bool verbose, const char* parameters);
    mdlapi::XOBAReturn_t unloadApplication(const char* filename);
    void resetDone();
    // Returns a copy, so the caller can walk it while further loads change m_loaded.
    std::vector<std::string> loadedApplications();

    void notifyRefresh(uint32_t reason);
    void notifyModeChange(uint32_t mode, uint32_t bpt);
    // The implicit this counts as argument 1, so the format string is argument 3 and its values
    // start at 4. Adding a parameter before format means raising both numbers.
    void setError(const char* method, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The number of the ExtendedTargetFeatures text's entries, for tests.
    std::string extendedTargetFeatures();

private:
    struct Group {
        mdlapi::XOBARegGroup_t record;
        std::vector<uint32_t> members;
    };
    struct Space {
        mdlapi::XOBAMemSpaceInfo_t record;
        // Ordering by end lets lower_bound find the first block that ends at or after an address.
        // With ends 0xFF and 0x1FF, address 0x120 leads to the second; its start must still be
        // compared, since there may be a gap. Two blocks of one space can't share an end address.
        std::map<uint64_t, uint32_t> blocksByEnd; // end address -> block id
    };
    struct Callback {
        // A raw pointer doesn't keep the object alive, so it must stay valid until it is removed.
        mdlapi::XOBACallbackObj* object;
        // Holds the flags by value, so the caller's enable string need not outlive addCallback.
        std::array<char, mdlapi::XOBA_CB_EnableCount> enable;
    };
    // What a register access needs to know of a register, read under the model lock.
    struct RegPath {
        // The other fields mean something only when this is true: a top of 0 is also a valid
        // register number.
        bool found = false;
        uint32_t attribute = 0;
        // For a component, the enclosing register; offset and width then place the component's
        // bits inside it.
        uint32_t top = 0;
        uint32_t offset = 0;
        uint32_t width = 0;
        bool component = false;
        uint32_t topAttribute = 0;
    };

    bool loadPendingApplications();

    using Place = std::pair<uint32_t, uint64_t>; // space id, address
    bool processBreakpointHits(const std::vector<uint32_t>& list, bool readAccess);
    bool anyEnabledBreakpoint(const std::vector<uint32_t>& list);
    // The Locked suffix means the caller already holds the lock. m_bptLock is not recursive, so
    // taking it again in here would hang or worse.
    void removeBreakpointLocked(uint32_t number);

    uint32_t addGroupLocked(const char* name, const char* description, bool pseudo);
    uint32_t newRegisterLocked(const char* name, const char* description, uint32_t bitsWide, uint32_t attribute,
                               uint32_t display);
    void joinGroupLocked(uint32_t group, uint32_t reg);
    uint32_t addPseudoRegisterLocked(const char* name, const char* description, uint32_t bitsWide, uint32_t display,
                                     uint32_t attribute);
    void addFeatureLocked(uint32_t reg, const char* name);
    uint32_t addSpaceLocked(const char* name, const char* description, uint32_t bitsPerMau, uint64_t maxAddress,
                            uint64_t minAddress, bool isProgram, bool isVirtual, uint8_t endianness);
    // Returns its findings by value, so the caller can let go of the model lock before it calls
    // the host's register interface.
    RegPath regPath(uint32_t reg);
    // The 16 in the parameter is not checked by the language, as it is just a pointer. Each caller
    // must supply a full 16-byte buffer, even for a narrow register.
    bool hostRead(uint32_t reg, uint8_t value[16]);
    bool hostWrite(uint32_t reg, const uint8_t value[16]);
    bool isPseudo(uint32_t reg, uint32_t& kind);

    std::unique_ptr<PyxXOBAImpl> m_xoba;
    mdlapi::XOBATargetInfo_t m_info{};
    mdlapi::XOBATargetFeatures_t m_features{};
    std::unique_ptr<mdlapi::CAInterfaceRegistry> m_registry;

    std::mutex m_callbackLock;
    std::vector<Callback> m_callbacks;

    std::vector<std::string> m_resetLevels;
    std::vector<mdlapi::XOBAExecMode_t> m_execModes;

    std::mutex m_errorLock;
    std::string m_lastError;

    // These five host interfaces are null until their set calls, so operations that depend on one
    // must test it first. They are raw pointers and the target doesn't own them.
    pyx_debug_registers_if* m_registersIf = nullptr;
    pyx_debug_params_if* m_paramsIf = nullptr;
    pyx_debug_memory_if* m_memoryIf = nullptr;
    pyx_debug_control_if* m_controlIf = nullptr;
    pyx_debug_disass_if* m_disassIf = nullptr;

    uint32_t m_haltCore = 0;
    bool m_programSpaceVirtual = false;
    std::mutex m_registerLock;
    std::mutex m_memoryLock;
    std::mutex m_paramLock;

    // Construction may go on while debugger threads list the model.
    std::recursive_mutex m_modelLock;
    // As the index is the id, removing or reordering entries would change ids the host and
    // debuggers already hold.
    std::vector<Group> m_groups; // index = group id
    // Points into m_groups, so a push_back that reallocates leaves it dangling; set it again after
    // adding a group. The current register and space are kept as numbers and don't have this
    // problem.
    Group* m_currGroup = nullptr;
    std::vector<mdlapi::XOBARegInfo_t> m_registers; // index = register number
    // Needed beside m_currRegister because 0 is a real register number and can't stand for none.
    bool m_haveCurrRegister = false;
    uint32_t m_currRegister = 0;
    std::map<uint32_t, std::vector<uint32_t>> m_components;
    // The reverse of m_components, from a component to its parent. Both maps have to change
    // together, or walking up and walking down give different answers.
    std::map<uint32_t, uint32_t> m_parents;

    // Marks a register number as not assigned, since 0 is the number of the first register.
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    uint32_t m_pseudoGroup = 0;
    uint32_t m_extFeaturesReg = 0;
    uint32_t m_pcMemspaceReg = kNone;
    uint32_t m_haltCoreReg = kNone;
    bool m_asyncRunControl = true;
    std::string m_extFeatures;

    std::vector<Space> m_spaces; // index = space id
    bool m_haveCurrSpace = false;
    uint32_t m_currSpace = 0;
    std::vector<mdlapi::XOBAMemBlockInfo_t> m_blocks; // index = block id

    std::vector<mdlapi::XOBAParameterInfo_t> m_params; // index = id
    // Leads from a name to an index in m_params, so a name can have only one entry.
    std::map<std::string, uint32_t> m_paramByName;

    // Load requests, kept until the host has finished its reset.
    std::mutex m_loadLock;
    std::vector<std::string> m_pendingLoads;
    bool m_pendingLoad = false;
    bool m_resetDone = false;
    std::vector<std::string> m_loaded;

    std::mutex m_bptLock;
    // Breakpoints are kept in a map by number, not by position, so clearing one leaves the numbers
    // of the others as they were.
    uint32_t m_bptCounter = 0;
    // Gives access by position, which a paged listing needs and the map can't offer directly. A
    // number taken out of m_bpts must leave here and the lookup maps as well.
    std::vector<uint32_t> m_bptOrder;
    std::map<uint32_t, mdlapi::XOBABptDescription_t> m_bpts;
    // Holds a list for each key, because several breakpoints may sit on the same register or
    // address.
    std::map<uint32_t, std::vector<uint32_t>> m_regBpts;
    // The key compares space first and address second, so address 0x100 in space 0 and in space 1
    // are separate entries.
    std::map<Place, std::vector<uint32_t>> m_memBpts;
    std::map<Place, std::vector<uint32_t>> m_progBpts;

    std::vector<std::pair<uint32_t, std::string>> m_disassModes;
    std::unique_ptr<XOBADisassembler> m_disassembler;
};

} // namespace pyx
