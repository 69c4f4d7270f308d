// Server side of one exported XOBA target (or of the simulation's broker):
// decodes the debuggers' calls, calls the target and answers, and carries the
// target's callbacks to the debuggers that registered for them.
#pragma once

#include "debug/xoba/XOBACallTable.h"
#include "debug/xoba/remote/FrameAssembler.h"
#include "debug/xoba/remote/MarshallingContext.h"
#include "debug/xoba/remote/XOBACallTransport.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBABroker.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBADisassembler.h"
#include "interfaces/xoba/XOBAProfiling.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mdlapi {

class XOBAWrapperHostInterface;

// Callback ids the server sends beside those of XOBACallbackObj.
enum : uint32_t {
    XOBA_CALLBACK_PROFILE_RESOURCE_ACCESS = xobaCallId(XOBACall::ProfileResourceAccessCallback),
    XOBA_CALLBACK_PROFILE_REGISTER_HAZARD = xobaCallId(XOBACall::ProfileRegisterHazardCallback),
    XOBA_CALLBACK_ERROR = xobaCallId(XOBACall::ErrorCallback),
    XOBA_CALLBACK_SIM_MESSAGE = xobaCallId(XOBACall::SimMessageCallback),
    XOBA_CALLBACK_SIM_SHUTDOWN = xobaCallId(XOBACall::SimShutdownCallback),
    XOBA_CALLBACK_SIM_KILLED = xobaCallId(XOBACall::SimKilledCallback),
};

// The commands of the bypass call that the server serves itself.
constexpr uint32_t XOBA_BYPASS_COMMAND_LIMIT = 100000;
// Callback objects one channel may register (of each kind). Past this one
// is refused, so that
// a debugger that registers in a loop cannot make the host grow (and every
// callback go out as often) without end.
constexpr size_t XOBA_CALLBACK_OBJECTS_PER_CHANNEL = 16;
// Calls of one channel waiting for their turn, and their bytes (the largest
// frame and 1 MiB more); one more of either closes the channel. Stops and
// ends are not counted there: they have a limit of their own.
constexpr size_t XOBA_REQUEST_QUEUE_LIMIT = 64;
constexpr size_t XOBA_REQUEST_QUEUE_BYTES = XOBA_MAX_FRAME_PAYLOAD + (1u << 20);
constexpr size_t XOBA_CONTROL_QUEUE_LIMIT = 64;

// What every remote callback object shares: the channel it sends on. Once
// the channel closes the object is dead and sends nothing more; a send that
// is under way finishes first (the channel outlives it).
class RemoteCallbackLink {
public:
    RemoteCallbackLink(IChannel* channel, ICallSender* sender, uint64_t handle);
    IChannel* channel() const { return linkChannel; }
    uint64_t handle() const { return linkHandle; }
    void kill();
    // Sends (waiting for the answer when answer is given). The payload
    // starts 8 bytes into buffer. False when dead or nothing came back.
    bool transmit(std::vector<uint8_t>& buffer, std::vector<uint8_t>* answer);
    // Closes the channel unless the object is dead already.
    void disconnectChannel();
    // The channel's version (0 counts as the first one); once the object is
    // dead, the last one read, without touching the channel, which may be gone.
    uint32_t version();

private:
    IChannel* linkChannel;
    ICallSender* sender;
    uint64_t linkHandle;
    // Guards dead and lastVersion; held through every use of linkChannel.
    std::mutex sendMutex;
    bool dead = false;
    uint32_t lastVersion = XOBA_PROTOCOL_2_0;
};

class XOBAServerCallback : public XOBACallbackObj, public XOBAProfilingCallbacks, public RemoteCallbackLink {
public:
    XOBAServerCallback(IChannel* channel, ICallSender* sender, const uint8_t* enables, size_t enableCount);
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;
    void profileResourceAccess(const char* resource, uint32_t access) override;
    void profileRegisterHazard(const XOBAProfileRegisterHazard_t* hazard) override;

    // Guarded by the server's lock.
    void setEnables(const uint8_t* enables, size_t count);
    // The enables change on a thread that runs a call while the model's callbacks
    // read them on the simulation thread.
    bool enabled(uint32_t id) const { return id < enable.size() && enable[id].load(std::memory_order_relaxed) != 0; }
    bool takesInput = false;
    std::string inputName;

private:
    std::array<std::atomic<uint8_t>, XOBA_CB_EnableCount> enable{};
};

class XOBAServerErrorCallback : public XOBAErrorCallback, public RemoteCallbackLink {
public:
    XOBAServerErrorCallback(IChannel* channel, ICallSender* sender, uint64_t handle)
        : RemoteCallbackLink(channel, sender, handle)
    {}
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) override;
};

class XOBAServerSimulationCallback : public XOBASimulationCallback, public RemoteCallbackLink {
public:
    XOBAServerSimulationCallback(IChannel* channel, ICallSender* sender, uint64_t handle, const uint8_t* enables);
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void simMessage(const char* text) override;
    void simShutdown() override;
    void simKilled() override;

private:
    std::array<uint8_t, XOBA_SIMCB_COUNT> enable{};
};

// Collects what the target's disassembler hands back during one call.
class XOBAServerDisassemblerCB : public XOBADisassemblerCB {
public:
    struct Line {
        XOBAAddr_t addr;
        std::string opcodes;
        std::string text;
    };
    struct SourceRef {
        XOBAAddr_t addr;
        std::string file;
        uint32_t line;
    };
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* modename) override;
    void ReceiveSourceReference(const XOBAAddr_t& addr, const char* sourceFile, uint32_t sourceLine) override;
    void ReceiveDisassembly(const XOBAAddr_t& addr, const char* opcodes, const char* disassembly) override;

    std::vector<std::pair<uint32_t, std::string>> modes;
    std::vector<SourceRef> sources;
    std::vector<Line> lines;
};

class XOBAServer : public XOBACallbackObj,
                   public XOBAProfilingCallbacks,
                   public XOBAErrorCallback,
                   public XOBASimulationCallback,
                   public IRequestServer {
public:
    // Neither is owned.
    XOBAServer(IResponseReceiver* responses, ICallSender* sender);
    ~XOBAServer() override;
    XOBAServer(const XOBAServer&) = delete;
    XOBAServer& operator=(const XOBAServer&) = delete;

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    // The target's callbacks, fanned out to the debuggers.
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;
    void profileResourceAccess(const char* resource, uint32_t access) override;
    void profileRegisterHazard(const XOBAProfileRegisterHazard_t* hazard) override;
    void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) override;
    void simMessage(const char* text) override;
    void simShutdown() override;
    void simKilled() override;

    // From the connection server, on the receiver thread.
    bool handleRequest(const IPCRequest& request) override;
    // Answers a call with status alone after its id (the form of an unknown
    // call), in the channel's version, without running it.
    static void answerStatus(const IPCRequest& request, uint32_t status);
    // A stop (XOBAExecStop, or XOBAExecSetMode to Stop) or the end of the
    // simulation, of at most XOBAHeldBytes::kControlCall bytes: never
    // refused past the bound or for the calls that wait. A resume (a
    // continue, a step, XOBAExecSetMode to Run) that a stop overtakes is
    // followed by it once more.
    enum class Control { None, Stop, End, Resume };
    static Control controlKind(const IPCRequest& request);
    void connectionClosed(IChannel* channel) override;

    void setTarget(XOBA* newTarget, XOBAWrapperHostInterface* newWrapper);
    void setBroker(XOBABroker* newBroker) { broker = newBroker; }
    void releaseCallbacks();
    // Closes every debugger's channel (the server stops).
    void disconnectClients();
    // Drops every debugger's callback objects; their channels are about to go.
    void forgetClients();
    // The broker's simulation goes away with the server.
    void notifyRelease();
    XOBADisassembler* getTargetDisassembler();
    // The target's profiling interface, or null.
    XOBAProfiling* profilingTarget() const { return profiling; }

    bool registered() const { return registeredWithTarget; }
    uint32_t peerVersion() const { return lastPeerVersion; }
    size_t callbackCount();
    // The console-input name of the channel's callback object; false when it
    // has none or does not take console input.
    bool inputTaker(IChannel* channel, std::string& name);

    struct Reply;
    struct Call;

private:
    // The handler groups of the call table (XOBAServerCalls.h).
    struct InterfaceCalls;
    struct TargetCalls;
    struct CacheParameterCalls;
    struct DisassemblerCalls;
    struct SimulationCalls;
    struct ProfilingCalls;
    friend class XOBAServerHandlers;

    void dispatch(const IPCRequest& request);
    std::shared_ptr<XOBAServerCallback> callbackFor(IChannel* channel);
    // Callback objects of the channel in the list; under the lock.
    template <typename List>
    static size_t objectsOf(const List& list, IChannel* channel)
    {
        size_t n = 0;
        for (const auto& cb : list)
            n += cb->channel() == channel ? 1 : 0;
        return n;
    }
    std::vector<std::shared_ptr<XOBAServerCallback>> snapshot();
    void makeSimulationCallbacks(IChannel* channel, uint64_t errorHandle, uint64_t simHandle, const uint8_t* enables);
    static const MarshallingContext& contextFor(uint32_t version);

    IResponseReceiver* responses;
    ICallSender* sender;
    XOBA* target = nullptr;
    XOBAProfiling* profiling = nullptr;
    XOBAWrapperHostInterface* wrapper = nullptr;
    XOBABroker* broker = nullptr;
    // Calls of several debuggers run at once: the broker's selection is read
    // and set by whichever runs.
    std::atomic<XOBASimulation*> selected{nullptr};
    std::atomic<bool> registeredWithTarget{false};
    std::atomic<uint32_t> lastPeerVersion{XOBA_PROTOCOL_2_0};

    // The server's one lock: the three callback lists, the pending input
    // names and the input-answered flag. Under it a callback object may be
    // killed or its channel closed, which takes that object's send lock
    // (RemoteCallbackLink::sendMutex): server lock first, send lock second,
    // never the other way; callbacks are sent from a snapshot, without it.
    std::mutex mutex;
    std::condition_variable inputCond;
    bool inputAnswered = false;
    std::vector<std::shared_ptr<XOBAServerCallback>> callbacks;
    std::vector<std::shared_ptr<XOBAServerErrorCallback>> errorCallbacks;
    std::vector<std::shared_ptr<XOBAServerSimulationCallback>> simCallbacks;
    std::map<IChannel*, std::string> pendingInputNames;
    CAInterfaceRegistry interfaces{"mdlapi::XOBAServer"};
};

} // namespace mdlapi
