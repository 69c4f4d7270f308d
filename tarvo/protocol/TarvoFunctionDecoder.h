// TarvoFunctionDecoder: dispatches the messages of one instance to the
// member functions registered under their method names.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/protocol/TarvoCountedLines.h"
#include "tarvo/protocol/TarvoFunctionReach.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoKeptTexts.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoOwnerRecord.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoEventRecords.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::r0main {

class TarvoInstanceBase;

// The typed form of a FunctionInfo: what a proxy takes over from its target.
struct PYX_EXPORT FunctionInfo {
    std::string description;
    std::map<std::string, AttributeInfo> args;
    AttributeInfo retval;
};

// Fills out from the Map[String]FunctionInfo Object at reader (cleared first;
// a later member of a name wins). A missing description, args or retval is
// TarvoErrorUnknownMember; type errors carry the member's name.
PYX_EXPORT void readFunctionInfoMap(TarvoU64JsonReader& reader, std::map<std::string, FunctionInfo>& out);
// Appends {description, args (by name), retval}; nothing else is written.
PYX_EXPORT void writeFunctionInfo(TarvoU64JsonWriter& writer, const FunctionInfo& info);

class PYX_EXPORT TarvoFunctionDecoder : public TarvoInterface {
public:
    class PYX_EXPORT FunctionMapEntry {
    public:
        virtual ~FunctionMapEntry() = default;
        virtual void call(TarvoReceivedRequest& request) = 0;

        TarvoValue functionInfo;
    };

    template <class T>
    class FunctionMapEntryFunctionoid : public FunctionMapEntry {
    public:
        using Function = void (T::*)(TarvoReceivedRequest&);
        FunctionMapEntryFunctionoid(T* o, Function f) : object(o), function(f) {}
        void call(TarvoReceivedRequest& request) override { (object->*function)(request); }

        T* object;
        Function function;
    };

    // logger: the owner's, for error lines; both pointers are not owned.
    TarvoFunctionDecoder(TarvoLogger* logger, TarvoInstanceBase* owner);
    TarvoFunctionDecoder(const TarvoFunctionDecoder&) = delete;
    TarvoFunctionDecoder& operator=(const TarvoFunctionDecoder&) = delete;
    ~TarvoFunctionDecoder() override;

    // Requests and notifications go to tarvoHandleRequest, every other
    // message to tarvoHandleResponse. A response without a response handler
    // raises TarvoInternalError to the deliverer; nothing else leaves: a
    // request whose header cannot be read, or whose handler throws anything
    // but a Tarvo error, is answered with an error when its id is readable,
    // else logged and dropped (were both exceptions let leave to the
    // deliverer with nothing sent, the peer would wait for ever and the
    // transport's reader or the simulation thread would meet the exception).
    void tarvoHandleMessage(const uint64_t* message) override;
    void tarvoHandleRequest(const uint64_t* message);
    // TarvoInternalError when forwardResponsesTo() was not called.
    void tarvoHandleResponse(const uint64_t* message);

    // From holdUntilOpen() to open() the owner is setting itself up: a
    // request or notification that another thread delivers meanwhile waits,
    // and open() serves it on the owner's thread once the set-up is done.
    // The owner's own thread is served at once; responses never wait.
    void holdUntilOpen();
    // Without serve, what waits is answered E_not_connected instead (a set-up
    // that failed).
    void open(bool serve = true);

    void forwardResponsesTo(TarvoInterface* handler) { responseHandler = handler; }
    void setSendInterface(TarvoInterface* send) { sendInterface = send; }

    // TarvoInternalError when name is registered already; the map is unchanged then.
    // reach other than anyChannel records the name for the channel checks,
    // which refuse it to the callers it leaves out (TarvoFunctionReach.h).
    template <class T>
    void registerFunction(T* object, const std::string& name, void (T::*function)(TarvoReceivedRequest&),
                          const std::string& functionInfoJson, const std::string& implementingClassName,
                          TarvoFunctionReach reach = TarvoFunctionReach::anyChannel)
    {
        if (functionMap.count(name))
            throwAlreadyRegistered(name);
        if (reach != TarvoFunctionReach::anyChannel)
            TarvoFunctionReachTable::restrict(name, reach);
        insertEntry(name, std::make_unique<FunctionMapEntryFunctionoid<T>>(object, function), functionInfoJson,
                    implementingClassName);
    }

    // Checks the params' argument names against the FunctionInfo's "args".
    static void checkArguments(const uint64_t* message, const TarvoValue& functionInfo);

    // Hands a response to the send interface, for a notification too (its
    // response carries request id 0); nothing without a send interface.
    void sendResponse(const TarvoReceivedRequest& request, const uint64_t* response);

    void impl_instance_checkFunctionSupport(TarvoReceivedRequest& request);
    void impl_instance_getFunctionInfo(TarvoReceivedRequest& request);
    void impl_instance_registerProxyFunction(TarvoReceivedRequest& request);
    void impl_instance_unregisterProxyFunction(TarvoReceivedRequest& request);
    // Forwards a proxy function's call to its target with the caller's request id.
    void callProxiedFunction(TarvoReceivedRequest& request);
    // Removes the proxy functions whose target or registrant is instId (an
    // instance that left); their names are free again. The number removed.
    size_t removeProxyFunctionsOf(uint64_t instId);

    std::map<std::string, std::unique_ptr<FunctionMapEntry>> functionMap;
    std::map<std::string, uint64_t> proxyFunctionTargets;
    // The caller that registered each proxy function (0 for a notification);
    // only it may remove it.
    std::map<std::string, uint64_t> proxyFunctionOwners;
    // What each proxy function keeps of its registration (its name, three
    // times, and its target's FunctionInfo), in the bound of all clients' texts.
    std::map<std::string, TarvoKeptText> proxyFunctionTexts;
    // Proxy function registrations that are asking their target, by
    // registrant and target.
    TarvoOwnerRecord waitingMakings;
    // The error lines of notifications that failed, by kind and sender.
    TarvoCountedLines unansweredLines;
    TarvoInterface* responseHandler = nullptr;
    TarvoInterface* sendInterface = nullptr;
    TarvoLogger* logger = nullptr;
    bool checkUnsupportedArguments = false;
    TarvoInstanceBase* owner = nullptr;

private:
    // True when the message was kept to be served by open().
    bool holdWhileSettingUp(const uint64_t* message);
    // Lock order: a leaf; nothing is delivered while heldMutex is held.
    std::atomic<bool> opened{true};
    std::mutex heldMutex;
    std::thread::id settingUpThread;
    std::vector<std::vector<uint64_t>> held;
    // Once a proxy function exists, instances that leave take theirs along.
    void subscribeToInstanceRemoval();
    bool removalSubscribed = false;
    [[noreturn]] static void throwAlreadyRegistered(const std::string& name);
    void insertEntry(const std::string& name, std::unique_ptr<FunctionMapEntry> entry,
                     const std::string& functionInfoJson, const std::string& implementingClassName);
    void logError(const std::string& text);
    void logUnanswered(const TarvoReceivedRequest& request, const TarvoErrorException& e);
    void answerUnserved(const uint64_t* message, int32_t code, const std::string& text);
};

} // namespace tarvo::r0main
