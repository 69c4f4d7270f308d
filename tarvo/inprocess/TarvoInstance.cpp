// Registration over the connection, the built-in instance functions and
// the teardown that unregisters a registered instance.
#include "tarvo/inprocess/TarvoInstance.h"

#include "foundation/os/ProcessExit.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/protocol/TarvoTextBridge.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoInstanceFilters.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <utility>
#include <exception>
#include <typeinfo>
#include <vector>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
// These spellings are what travels in the messages: calls write their arguments under them, and
// the received-request readers look arguments up by them. Changing one here means changing the
// other side of the call too. Note that unregistration takes "aInstId" while received callbacks
// carry "instId", so the two constants are not interchangeable.
constexpr N kInstName = N::make("instName");
constexpr N kChannelId = N::make("channelId");
constexpr N kUniquify = N::make("uniquify");
constexpr N kAInstId = N::make("aInstId");
constexpr N kPayload = N::make("payload");
constexpr N kRecursive = N::make("recursive");
constexpr N kNCalls = N::make("nCalls");
constexpr N kSeqNr = N::make("seqNr");
constexpr N kNumCallsOk = N::make("numCallsOk");
constexpr N kErrors = N::make("errors");
constexpr N kPointer = N::make("pointer");
constexpr N kTypeidName = N::make("typeidName");
constexpr N kTypeidHashCode = N::make("typeidHashCode");
constexpr N kSizeof = N::make("sizeof");
constexpr N kPid = N::make("pid");
constexpr N kEsId = N::make("esId");
constexpr N kFields = N::make("fields");
constexpr N kTime = N::make("time");
constexpr N kSInstId = N::make("sInstId");
constexpr N kSyncEc = N::make("syncEc");
constexpr N kInstIdMember = N::make("instId");
constexpr N kEvBufId = N::make("evBufId");
constexpr N kReason = N::make("reason");
constexpr N kEvents = N::make("events");

// All ones marks an id as absent for channels, streams, event buffers and pending sync steps. Zero
// cannot serve, because 0 is a usable id: instance 0 is the target of the registry calls below.
constexpr uint64_t kNone = ~uint64_t{0};

// The arguments every event callback function is declared with.
const char* const kEventCallbackArgs =
    "',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', "
    "description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the names and "
    "values of event source fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp of the "
    "event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and sent this "
    "event.'},  syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', optional:true},},"
    "retval:{type:'Null'}}";
// A prefix, not a whole function name: the class name is appended to it, giving
// "instance_getCppInterfaceTarvoInstance". init() registers and restricts the functions with it,
// and impl_instance_getCppInterface cuts it off again to find the class.
const char* const kGetCppInterfaceName = "instance_getCppInterface";

const char* const kGetPropertiesInfo =
    R"({"description":"Gets detailed information about an instance. This information is inherent to the instance)"
    R"( and does not change, for example the type of a component or whether certain features are supported or)"
    R"( not.","args":{"instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"}},)"
    R"("errors":["E_unknown_instance_id"],"retval":{"description":"Object containing all properties and their)"
    R"( values. Numeric values can be stored as a number or as a String in this object.","type":"Map[String]Value"}})";

const char* const kPingInfo =
    R"({"description":"Ping instance. This function has no effect on the instance, it is a no-op. It is primarily)"
    R"( used to test and benchmark the Tarvo infrastructure. Optionally a payload can be sent to the target)"
    R"( instance, and the target instance returns this payload in the return value.","args":{"instId":)"
    R"({"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"},"payload":)"
    R"({"description":"If present, this value is returned. If not present, Null is returned.","optional":true,)"
    R"("type":"Value"}},"errors":["E_unknown_instance_id"],"retval":{"description":"If 'payload' is present, it)"
    R"( is returned, else Null is returned.","type":"Value"}})";

// Inside these raw literals \n stays a backslash and an n, which is the escape the JSON text
// needs. In an ordinary literal, as in the two texts below, the same escape has to be written \\n.
// Adjacent pieces are joined without a separator, so the blank at the start of a piece belongs to
// the sentence.
const char* const kPing2Info =
    R"({"description":"Ping instance. This function differs from instance_ping() in the following ways:\n - It)"
    R"( returns a PingResult object which contains the payload and information about success or errors in any)"
    R"( recursive ping calls.\n - It supports reverse pings (the callee pings the caller), also recursively. In)"
    R"( addition, the number of pings for the innermost recursion level can be specified so that 'reverse ping')"
    R"( benchmarks can be run.\nE_io_error is returned when for any recursive ping the returned payload did not)"
    R"( match the passed payload.\nExample: Simple ping like instance_ping(): instance_ping2().\nReverse ping,)"
    R"( calling back the caller 1000 times: instance_ping2(recursive = 1, nCalls = 1000, seqNr = 0). Passing)"
    R"( seqNr = 0 is optional and enables setting the seqNr fields in the inner PingResults which is useful when)"
    R"( debugging but which costs some performance in contrast to not passing/returning it.\nTesting whether at)"
    R"( least 10 recursion levels are supported when calling Tarvo functions: instance_ping2(recursive = 10).",)"
    R"("args":{"instId":{"description":"Opaque number uniquely identifying the target instance.","type":)"
    R"("NumberU64"},"payload":{"description":"If present, this value is returned in PingResult.payload.",)"
    R"("optional":true,"type":"Value"},"recursive":{"description":"If present and > 0 then the callee will call)"
    R"( back the caller with instance_ping2(recursive = recursive -1, ...). This allows the caller to issue a)"
    R"( reverse ping (recursive = 1 and nCalls = number of reverse ping calls to make), or to cause deeply nested)"
    R"( callbacks from within callbacks (recursive > 1).","optional":true,"type":"NumberU64"},"nCalls":)"
    R"({"description":"This only has an effect if recursive is >= 1. If present and > 0, issue nCalls ping calls)"
    R"( on the innermost recursion level. A total number of 'nCalls + recursive - 1' ping calls are called. If)"
    R"( recursive is >= 1 and nCalls is missing then nCalls = 1 is assumed.","optional":true,"type":"NumberU64"},)"
    R"("seqNr":{"description":"If present, this value is returned in the PingResult return value to allow easy)"
    R"( association of calls and return values (requests and responses). If this is not specified in the initial)"
    R"( ping call it is also not returned by any inner PingResult. This value is otherwise ignored.","optional":)"
    R"(true,"type":"NumberU64"}},"errors":["E_unknown_instance_id","E_io_error"],"retval":{"description":)"
    R"("Payload (if specified) and potentially information about the success and errors of inner ping calls. In)"
    R"( addition, recursive and seqNr are returned (unmodified) when they were specified. This allows an observer)"
    R"( of the Tarvo communication (e.g. through an Tarvo communication log) to match Tarvo messages for)"
    R"( recursive calls and their corresponding return values.","type":"PingResult"}})";

const char* const kGetCppInterfaceDescription =
    "Get a host pointer to the C++ tarvo::TarvoInstance implementing an instance. This is an exotic function "
    "which should generally not be used.\\nThis function is only supported by instances that use the C++ "
    "TarvoSupportLib class tarvo::TarvoInstance.\\nNote: - Instances do not have to be implemented using "
    "tarvo::TarvoInstance, thus not all instances will support this function.\\n - This function must only be "
    "used by instances that are tightly coupled because the use of this function creates a binary dependency "
    "between the instances.\\n - Using this function is very exotic and must be avoided if possible.\\n - Normal "
    "Tarvo function calls should always be preferred over direct C++ communication between instances.";

// Continues a JSON string that is already open: init() writes the opening brace and the
// "description" key, then the description, then this text, which closes the quote and adds args,
// errors and retval. None of the pieces is valid JSON alone.
const char* const kGetCppInterfaceRest =
    "\\nIf this function is present it always returns a non-null pointer.\\nThe caller of this function must make "
    "sure that the caller and callee use the same C++ interface class layout and run in the same process. This "
    "effectively means that they both must be compiled using the same compiler using the same header files. The "
    "returned pointer is only meaningful if caller and callee run in the same process.\\nThe meta-information "
    "provided alongside the returned pointer in CppInterfacePointer can (and should) be used to do minimal "
    "compatibility checking between caller and callee, see 'CppInterfacePointer::isCompatibleWith()' in "
    "'TarvoObjects.h'.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the target "
    "instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":"
    "\"Pointer to the requested C++ interface (and associated meta-information) of this instance. Use "
    "'CppInterfacePointer::isCompatibleWith()' to do a minimal compatibility check before using the "
    "pointer.\",\"type\":\"CppInterfacePointer\"}}";

// Decides whether a ping came back with what was sent. The types must agree first, so an unsigned
// 5 and a signed 5 count as different. Null equals Null without looking at a value, booleans and
// integers share the number field, and the remaining types are compared by their stored data.
bool samePayload(const TarvoValue& a, const TarvoValue& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case U64JSON_NULL:
        return true;
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
        return a.number == b.number;
    case U64JSON_NUMBER_DOUBLE:
        return a.toDouble() == b.toDouble();
    default:
        return a.data == b.data;
    }
}

// Gives kNone for an absent argument. A caller may also send all ones as a real value, so the
// result alone cannot tell the two apart and `present` has to be asked.
uint64_t readOptionalU64(TarvoReceivedRequest& request, const N& name, bool& present)
{
    uint64_t value = kNone;
    present = tarvo_read_optional_argument(request, name, value);
    return present ? value : kNone;
}

} // namespace

TarvoInstance::TarvoInstance(TarvoConnectionInterface* connection, const std::string& name, uint64_t flags)
    : TarvoInstanceBase(name)
{
    init(connection, name, flags);
}

// Joins the two names with a dot: parent "sim" and local name "motor" give "sim.motor". Because of
// the dot the result is not empty even when both parts are, so this constructor registers the
// instance whenever the connection has a send interface.
TarvoInstance::TarvoInstance(const TarvoInstanceParams& params)
    : TarvoInstanceBase(params.parentName + "." + params.localName)
{
    init(params.connectionInterface, params.parentName + "." + params.localName, params.flags);
}

// Wires up logger, call context and decoder, registers the built-in functions, then registers the
// instance and enters its event callbacks. With THROW_ON_ERROR in the flags a refused registration
// leaves the constructor as an exception, and the destructor does not run then; registerInstance()
// therefore gives the channel back itself before it throws.
void TarvoInstance::init(TarvoConnectionInterface* connection, const std::string& name, uint64_t flags)
{
    // The instance can be reached once it registered, before the event
    // callbacks are entered and the registration's answer is stored: with
    // direct delivery a peer's request on another thread would read the maps
    // while they are written. Such a request waits until the set-up is
    // complete and is then served here; the set-up keeps its order.
    functionDecoder.holdUntilOpen();
    // Opens the decoder on the way out when an exception ends the set-up early, so that a request
    // held on another thread does not stay held for an instance that was not completed. The false
    // tells open() that the set-up failed.
    struct Opening {
        TarvoFunctionDecoder& decoder;
        bool done = false;
        ~Opening()
        {
            if (!done)
                decoder.open(false);
        }
    } opening{functionDecoder};
    logger.instanceNameFunction = [this](uint64_t id) { return lookupInstanceName(id); };
    callContext.logger = &logger;
    callContext.pendingRequests.logger = &logger;
    // Has to come before the registration below, which needs both the connection, to get a
    // channel, and the send interface in the call context, to make its call.
    setConnectionInterface(connection);
    // The decoder is the receiver registered for the channel, so answers to this instance's own
    // calls arrive there too. They are passed on to the pending requests, where the calls wait for
    // them.
    functionDecoder.forwardResponsesTo(&callContext.pendingRequests);
    functionDecoder.registerFunction(this, "instance_getProperties", &TarvoInstance::impl_instance_getProperties,
                                     kGetPropertiesInfo, "TarvoInstance");
    functionDecoder.registerFunction(this, "instance_ping", &TarvoInstance::impl_instance_ping, kPingInfo,
                                     "TarvoInstance");
    functionDecoder.registerFunction(this, "instance_ping2", &TarvoInstance::impl_instance_ping2, kPing2Info,
                                     "TarvoInstance");
    // Process pointers: every name of the family, registered or not, is for
    // direct callers only.
    TarvoFunctionReachTable::restrict(kGetCppInterfaceName, TarvoFunctionReach::hostOnly, true);
    functionDecoder.registerFunction(
        this, std::string(kGetCppInterfaceName) + "TarvoInstance", &TarvoInstance::impl_instance_getCppInterface,
        std::string("{    \"description\": \"") + kGetCppInterfaceDescription + kGetCppInterfaceRest, "TarvoInstance",
        TarvoFunctionReach::hostOnly);
    // Describes this object to callers in the same process. The pointer is taken as a
    // TarvoInstance, so the type name, hash and size are those of TarvoInstance even when the
    // object is of a derived class. Type data and pid let the caller check that both sides agree
    // before it uses the pointer.
    CppInterfacePointer self;
    self.pointer = reinterpret_cast<uint64_t>(this);
    self.typeidName = typeid(TarvoInstance).name();
    self.typeidHashCode = typeid(TarvoInstance).hash_code();
    self.sizeof_ = sizeof(TarvoInstance);
    self.pid = static_cast<uint64_t>(tarvo_getpid());
    cppInterfaces["TarvoInstance"] = self;
    properties["pid"] = TarvoValue::makeU64(static_cast<uint64_t>(tarvo_getpid()));
    properties["tarvoU64JsonVersion"] = TarvoValue::makeS64(1);
    // An unnamed instance, or one without a send interface, stays unregistered but has its
    // functions set up all the same. A successful registration already creates the shutdown
    // stream, although its callback is entered further down; an event that comes in between is
    // held until the decoder opens.
    if (sendInterface && !name.empty())
        registerInstance(name, flags);
    // These names must equal the function constants used when the global event streams are created
    // further down, since a stream delivers its events by calling the function of that name. The
    // descriptions below are matched by position, so both arrays and the loop's bound change
    // together.
    const std::pair<const char*, EventMember> events[] = {
        {"ec_TarvoInstance_TARVO_SHUTDOWN_LEAVE", &TarvoInstance::onShutdownLeave},
        {"ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT", &TarvoInstance::onSimulationTimeEvent},
        {"ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED", &TarvoInstance::onInstanceRegistryChanged}};
    const char* const descriptions[] = {
        "Internal function to mark instance as unregistered when the system shuts down.", "Keep track of run state.",
        "calls attached functions when instance registry has changed"};
    for (size_t i = 0; i < 3; ++i) {
        // Entered in the map before the function is registered, because dispatchEventCallback
        // finds the member by the method name and raises an internal error when there is none.
        eventCallbacks[events[i].first] = events[i].second;
        const std::string info = std::string("{description:'") + descriptions[i] + kEventCallbackArgs;
        functionDecoder.registerFunction(this, events[i].first, &TarvoInstance::dispatchEventCallback, info,
                                         "TarvoInstance");
    }
    // Set before open() is called, so that the guard does not open the decoder a second time if
    // open() itself throws.
    opening.done = true;
    functionDecoder.open();
}

// The order matters: the event streams are destroyed while the instance is still registered and
// connected, because unregisterBody() clears the connection and the request id base, after which
// no such call can be made. The service container goes last.
TarvoInstance::~TarvoInstance()
{
    // A step that fails is reported and the next one still runs: the
    // instance goes all the same, and ending the process here would take the
    // rest of a simulation's teardown with it over a registration or a
    // channel that is already gone.
    const auto step = [](auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Exception in ~TarvoInstance(): %s\n", e.what());
        }
    };
    step([&] { eventSelection.reset(); });
    if (registered) {
        // After the shutdown notice the global instance is going away: nothing is sent then.
        const std::pair<uint64_t*, uint64_t> subscriptions[] = {
            {&simulationTimeStreamId, 1}, {&shutdownLeaveStreamId, 0}, {&registryChangedStreamId, 0}};
        for (const auto& [id, target] : subscriptions) {
            if (*id == kNone)
                continue;
            // The handle is called the non-throwing one, but an exception can still come out of a
            // call. It is caught for each stream separately, so one failure does not keep the
            // other streams from being destroyed.
            try {
                nonThrowingCallHandle.eventStream_destroy(target, *id);
            } catch (const TarvoErrorException&) {
                // Ignored: the instance goes all the same.
            }
            *id = kNone;
        }
    }
    step([&] {
        if (registered) {
            unregisterBody();
        } else if (connectionInterface && channelId != kNone) {
            // The member is cleared before the call, so the instance no longer claims the channel
            // even if the removal throws. This branch serves an instance that holds a channel
            // without being registered.
            const uint64_t id = channelId;
            channelId = kNone;
            connectionInterface->unregisterChannel(id);
        }
    });
    step([&] { serviceContainer.reset(); });
}

// The connection is held in several places (here, in the call context and in the decoder), and
// this keeps them in step. Passing null detaches the instance; the request id base is then set to
// its "no instance" value, so no further request is numbered under the old instance id.
void TarvoInstance::setConnectionInterface(TarvoConnectionInterface* connection)
{
    connectionInterface = connection;
    sendInterface = connection ? connection->getSendInterface() : nullptr;
    callContext.sendInterface = connection ? connection->getSendInterface() : nullptr;
    callContext.connection = connection;
    functionDecoder.setSendInterface(sendInterface);
    if (!callContext.sendInterface.load())
        callContext.requestIdBase = kNoInstanceIdBase;
}

// Takes a channel, asks instance 0 to register the name on it and stores the id and name that come
// back. On failure the channel is given back and the members return to the unregistered state
// before the code is returned or thrown. The name in the answer may differ from the one asked for:
// with UNIQUIFY, a taken "motor" becomes "motor_1".
TarvoErrorCode TarvoInstance::registerInstance(const std::string& name, uint64_t flags)
{
    const bool throwOnError = (flags & THROW_ON_ERROR) != 0;
    // Also chooses the handle that later calls through callHandle use, such as
    // currentSimulationTicks(), so the flag decides their behaviour on errors long after the
    // registration.
    callHandle = throwOnError ? &throwingCallHandle : &nonThrowingCallHandle;
    logger.name = name;
    if (!connectionInterface) {
        if (throwOnError)
            throw TarvoErrorExceptionString(
                E_not_connected, "Failed to register instance '" + name + "' (no connection interface).", {});
        return E_not_connected;
    }
    // The channel comes first because its id is an argument of the registration request, and the
    // registry binds the new instance to it.
    channelId = connectionInterface->registerChannel(&functionDecoder, "local");
    // There is no instance id yet, so the registration goes out with zero in the upper half of its
    // request id. The real base is set once the answer has been read.
    callContext.requestIdBase = 0;
    TarvoCallRequest request;
    request.beginRequest("instanceRegistry_registerInstance", 0);
    {
        auto params = request.params();
        params.member(kInstName, name);
        params.member(kChannelId, channelId);
        if (flags & UNIQUIFY)
            params.member(kUniquify, true);
    }
    TarvoErrorCode code = E_internal_error;
    try {
        if (nonThrowingCallHandle.call(request)) {
            TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
            tarvo_decode_instance_info(reader, instanceInfo);
            // The upper 32 bits of a request id name the calling instance. Instance 5 gets the
            // base 0x500000000, and shifting any of its request ids right by 32 gives 5 again,
            // which is how routing and the reverse ping find the caller.
            callContext.requestIdBase = instanceInfo.instId << 32;
            code = E_ok;
        } else {
            code = request.errorCode;
        }
    } catch (const TarvoErrorException& e) {
        // An exception that carries E_ok must not pass for success: the branch below would then
        // mark an instance as registered that has no valid id.
        code = e.errorCode == E_ok ? E_internal_error : e.errorCode;
    }
    if (code == E_ok) {
        registered = true;
        properties["instName"] = TarvoValue::makeString(instanceInfo.instName);
        properties["instId"] = TarvoValue::makeU64(instanceInfo.instId);
        // A missing shutdown stream does not undo the registration. The instance works without it,
        // and the warning names what may go wrong later.
        try {
            ensureShutdownLeaveEventStream();
        } catch (const TarvoErrorException&) {
            tarvo_log_warning(logger,
                              "Failed to create event stream for global event TARVO_SHUTDOWN_LEAVE. This "
                              "may lead to problems if this instance is still registered when the Tarvo "
                              "system shuts down.");
        }
        return E_ok;
    }
    callContext.requestIdBase = kNoInstanceIdBase;
    registered = false;
    // All ones after the channel is gone; an instance without a channel skips
    // the unregisterChannel call rather than ask for an id it never had.
    connectionInterface->unregisterChannel(channelId);
    channelId = kNone;
    if (throwOnError)
        throw TarvoErrorExceptionString(code, "Failed to register instance '" + name + "'.", {});
    return code;
}

// The registered flag makes a second call, or a call after the shutdown notice, harmless to the
// registry: it returns E_internal_error and sends nothing. The destructor makes the same test
// itself and goes to unregisterBody() directly.
TarvoErrorCode TarvoInstance::unregisterInstance()
{
    if (!registered)
        return E_internal_error;
    return unregisterBody();
}

// Unregisters at the registry, gives the channel back and detaches from the connection, in that
// order. Each step runs even when the one before it failed with a Tarvo error; the code returned
// is that of the registry call, and an error from removing the channel is not reported.
TarvoErrorCode TarvoInstance::unregisterBody()
{
    // Must be first: a callback may unregister its own instance, and the requests this thread is
    // serving can be answered only while the decoder still has its send interface.
    drainRequestsInProgress();
    registered = false;
    TarvoCallRequest request;
    request.beginRequest("instanceRegistry_unregisterInstance", 0);
    request.params().member(kAInstId, instanceInfo.instId);
    TarvoErrorCode code = E_ok;
    try {
        if (!nonThrowingCallHandle.call(request))
            code = request.errorCode;
    } catch (const TarvoErrorException& e) {
        code = e.errorCode;
    }
    if (connectionInterface) {
        // All ones once unregistered: a second unregister, or an instance that
        // never had a channel, skips unregisterChannel, which would otherwise
        // remove the channel that has been given that id since.
        if (channelId != kNone) {
            try {
                connectionInterface->unregisterChannel(channelId);
            } catch (const TarvoErrorException&) {
                // Already removed (its connection went first): the detaching
                // below happens all the same.
            }
            channelId = kNone;
        }
        functionDecoder.setSendInterface(nullptr);
        callContext.requestIdBase = kNoInstanceIdBase;
        connectionInterface = nullptr;
        sendInterface = nullptr;
        callContext.connection = nullptr;
        callContext.sendInterface = nullptr;
    }
    return code;
}

namespace {

// Runs a received callback with its request on the instance's request stack.
// An exception is printed with the call, and goes on to the caller while the
// request is still unanswered. False: the request was answered (and taken off
// the stack) while the callback ran, by an unregistration.
template <class Callback>
bool runReceivedCallback(TarvoInstance& instance, TarvoReceivedRequest& request, const char* kind, TarvoErrorCode& code,
                         Callback&& callback)
{
    // On the stack, the request can be found by currentRequest() and by drainRequestsInProgress().
    // The latter is how an unregistration inside the callback answers it.
    instance.pushRequest(request);
    try {
        code = callback();
    } catch (const std::exception& e) {
        // The text of the call is rendered for the printout only. A message that cannot be
        // rendered has the rendering error printed in its place, so the first exception is not
        // replaced by the second.
        std::string call;
        try {
            call = textbridge::annotated(request.header.idWord - 1,
                                         TarvoU64JsonReader::valueSize(request.header.idWord - 1));
        } catch (const TarvoErrorException& renderError) {
            call = renderError.what();
        }
        std::cout << "Exception caught in " << kind << " " << request.method << ": " << e.what() << "\n"
                  << "Call was: " << call << "\n";
        // messageWords tells whether an answer is still owed. If so, the request is popped before
        // the exception goes on, or the stack would keep a pointer to a request that has ended. If
        // not, the answer was sent during the callback and the exception ends here.
        if (request.messageWords) {
            instance.popRequest();
            throw;
        }
        code = E_ok;
    }
    // Example: a callback calls unregisterInstance(), the drain sends the answer and sets
    // messageWords to null. Returning false keeps the dispatcher from answering twice, and nothing
    // is popped because the drain has removed this thread's stack.
    if (!request.messageWords)
        return false;
    instance.popRequest();
    return true;
}

} // namespace

// Shared entry point of the event callbacks: the method name of the request selects the member
// function. All arguments are read before the callback starts, so a malformed request is refused
// without the callback having run. syncEc is optional and counts as false when absent.
void TarvoInstance::dispatchEventCallback(TarvoReceivedRequest& request)
{
    const auto it = eventCallbacks.find(request.method);
    if (it == eventCallbacks.end())
        throw TarvoInternalError("no event callback for " + request.method);
    uint64_t esId = 0;
    uint64_t time = 0;
    uint64_t sInstId = 0;
    bool syncEc = false;
    EventFields fields;
    tarvo::impl::readMandatoryU64Argument(request, kEsId, esId);
    tarvo_with_argument_rule(kFields, [&] { tarvo_seek_argument(request, kFields).readObjectIntoMap(fields); });
    tarvo::impl::readMandatoryU64Argument(request, kTime, time);
    tarvo::impl::readMandatoryU64Argument(request, kSInstId, sInstId);
    tarvo::impl::readOptionalBoolArgument(request, kSyncEc, syncEc);
    std::string errorMessage;
    TarvoErrorCode code = E_ok;
    if (!runReceivedCallback(*this, request, "event callback", code,
                             [&] { return (this->*(it->second))(esId, fields, time, sInstId, syncEc, errorMessage); }))
        return;
    // A notification has no one to answer, so a failure is only logged. A request gets either the
    // error with the callback's message or Null.
    if (request.isNotification()) {
        if (code != E_ok)
            tarvo_log_error(logger, "%s returned %s: %s", request.method.c_str(), errorCodeName(code),
                            errorMessage.c_str());
        return;
    }
    if (code != E_ok)
        functionDecoder.sendResponse(request, request.errorResponse(code, errorMessage, {}));
    else
        functionDecoder.sendResponse(request, request.nullResponse());
}

// The first registration of a name wins: for a name already present neither the function nor the
// handler is replaced, since emplace() leaves an existing entry alone. To change the handler,
// unregister the name first. The context pointer is stored as it is, so it must stay valid until
// then.
void TarvoInstance::registerEventBufferCallback(const std::string& name, void* context, EventBufferHandler handler)
{
    if (eventBufferCallbacks.count(name) == 0)
        functionDecoder.registerFunction(
            this, name, &TarvoInstance::dispatchEventBufferCallback,
            "{description:'Receives the contents of an event buffer.',args:{  instId:{type:'NumberU64', "
            "description:'Target instance id.'},  sInstId:{type:'NumberU64', description:'Instance that holds the "
            "event buffer.'},  evBufId:{type:'NumberU64', description:'Event buffer id.'},  reason:{type:'String', "
            "description:'Why the contents are sent.'},  events:{type:'Array', description:'The buffered "
            "events.'},},retval:{type:'Null'}}",
            "TarvoInstance");
    eventBufferCallbacks.emplace(name, EventBufferCallback{context, handler});
}

size_t TarvoInstance::unregisterEventBufferCallback(const std::string& name)
{
    const size_t removed = eventBufferCallbacks.erase(name);
    unregisterFunction(name);
    return removed;
}

void TarvoInstance::dispatchEventBufferCallback(TarvoReceivedRequest& request)
{
    const auto it = eventBufferCallbacks.find(request.method);
    if (it == eventBufferCallbacks.end())
        throw TarvoInternalError("no event buffer callback for " + request.method);
    // Copied out of the map, so the handler and context in use do not depend on the map entry,
    // which a handler may erase by unregistering its own name.
    const EventBufferCallback entry = it->second;
    EventBufferCallbackData data;
    (void)tarvo_read_optional_argument(request, kInstIdMember, data.instId);
    (void)tarvo_read_optional_argument(request, kEvBufId, data.evBufId);
    tarvo::impl::readMandatoryStringArgument(request, kReason, data.reason);
    readEventDataArgument(request, kEvents, data.events);
    TarvoErrorCode code = E_ok;
    // The handler sees the data through a reference to a local object, so it must copy what it
    // wants to keep after it returns.
    if (!runReceivedCallback(*this, request, "event buffer callback", code,
                             [&] { return entry.handler(entry.context, data); }))
        return;
    if (request.isNotification()) {
        if (code != E_ok)
            tarvo_log_error(logger, "%s returned %s", request.method.c_str(), errorCodeName(code));
        return;
    }
    if (code != E_ok)
        functionDecoder.sendResponse(request, request.errorResponse(code, "Event buffer delegate error.", {}));
    else
        functionDecoder.sendResponse(request, request.nullResponse());
}

// The record is preset to all ones so that an answer that fills nothing in is not mistaken for
// tick 0. Whether a failed call throws depends on the handle chosen at registration.
uint64_t TarvoInstance::currentSimulationTicks()
{
    SimulationTimeObject time;
    time.ticks = ~uint64_t{0};
    time.tickHz = ~uint64_t{0};
    time.running = false;
    (void)callHandle->simulationTime_get(1, time);
    return time.ticks;
}

// Gives the innermost request that the calling thread is serving, or null outside a callback.
// Requests served by other threads are not seen, as the stacks are kept by thread id.
TarvoReceivedRequest* TarvoInstance::currentRequest()
{
    std::lock_guard<std::mutex> lock(requestStackMutex);
    const auto it = requestsInProgress.find(std::this_thread::get_id());
    return it == requestsInProgress.end() ? nullptr : it->second;
}

// The stack is a linked list running through the requests themselves, so nothing is allocated per
// request. If a callback for A leads to B being served on the same thread, the top is B and
// B.nextInProgress is A. The requests are not owned, so each must be popped or drained before it
// is destroyed.
void TarvoInstance::pushRequest(TarvoReceivedRequest& request)
{
    std::lock_guard<std::mutex> lock(requestStackMutex);
    // For a thread without a stack the map creates a null entry here, which becomes the end of the
    // list.
    TarvoReceivedRequest*& top = requestsInProgress[std::this_thread::get_id()];
    request.nextInProgress = top;
    top = &request;
}

// Does nothing when this thread has no stack, as after a drain. The map entry is erased with the
// last request, so the map does not collect ids of threads that have ended.
void TarvoInstance::popRequest()
{
    std::lock_guard<std::mutex> lock(requestStackMutex);
    const auto it = requestsInProgress.find(std::this_thread::get_id());
    if (it == requestsInProgress.end() || !it->second)
        return;
    TarvoReceivedRequest* top = it->second;
    it->second = top->nextInProgress;
    top->nextInProgress = nullptr;
    if (!it->second)
        requestsInProgress.erase(it);
}

// Answers what the calling thread is still serving, innermost first, before the connection is cut.
// The whole stack is taken off under the mutex, but the answers are sent without it, because a
// send may deliver directly and lead back to code that takes the same mutex.
void TarvoInstance::drainRequestsInProgress()
{
    TarvoReceivedRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> lock(requestStackMutex);
        const auto it = requestsInProgress.find(std::this_thread::get_id());
        if (it != requestsInProgress.end()) {
            request = it->second;
            requestsInProgress.erase(it);
        }
    }
    while (request) {
        TarvoReceivedRequest* next = request->nextInProgress;
        request->nextInProgress = nullptr;
        if (!request->isNotification() && request->messageWords) {
            // A response counts as built when words were written after its start and no writer is
            // still set for it. Such a response is sent as it stands; otherwise the caller gets
            // Null, so it is not left waiting for its time-out.
            const bool built = request->response.size() > request->responseStart && !request->responseWriter;
            const uint64_t* response =
                built ? request->response.begin + request->responseStart : request->nullResponse();
            functionDecoder.sendResponse(*request, response);
        }
        // Tells runReceivedCallback, further up this thread's call stack, that the request is done
        // and must be neither answered nor popped again.
        request->messageWords = nullptr;
        request = next;
    }
}

// Serves what is queued for this thread without waiting for more. The result is ignored on
// purpose: with direct delivery there is no queue, and the error that says so is no failure here.
void TarvoInstance::processAsyncMessages()
{
    if (connectionInterface)
        (void)connectionInterface->processAsyncMessages(false);
}

TarvoErrorCode TarvoInstance::onShutdownLeave(uint64_t esId, const EventFields& fields, uint64_t time, uint64_t sInstId,
                                              bool syncEc, std::string& errorMessage)
{
    // Cleared before the user's callback runs, so a callback that calls unregisterInstance() gets
    // E_internal_error at once instead of sending a request to the departing global instance. The
    // connection itself is still set while the callback runs and is dropped after it.
    registered = false;
    const TarvoErrorCode code =
        shutdownLeaveCallback ? shutdownLeaveCallback(esId, fields, time, sInstId, syncEc, errorMessage) : E_ok;
    // The global instance is going away: its channel and streams go with it.
    // Marking the instance unregistered alone, the destructor would still
    // close the channel on the global instance, which may be gone
    // by then, and the run-state operations would call through it.
    channelId = kNone;
    shutdownLeaveStreamId = kNone;
    registryChangedStreamId = kNone;
    {
        // This stream id is shared with threads that ensure or stop the simulation-time stream, so
        // unlike the two ids above it is changed under the mutex.
        std::lock_guard<std::mutex> lock(runStateMutex);
        simulationTimeStreamId = kNone;
    }
    setConnectionInterface(nullptr);
    return code;
}

// Runs the callbacks in the order they were added, and a failing one does not stop the rest. The
// first bad code returned is kept, but a thrown Tarvo error replaces it: returning A, then
// throwing B, then returning C gives B. Exceptions of other types end the loop.
TarvoErrorCode TarvoInstance::onInstanceRegistryChanged(uint64_t esId, const EventFields& fields, uint64_t time,
                                                        uint64_t sInstId, bool syncEc, std::string& errorMessage)
{
    TarvoErrorCode result = E_ok;
    for (const EventCallback& callback : registryChangedCallbacks) {
        try {
            const TarvoErrorCode code = callback(esId, fields, time, sInstId, syncEc, errorMessage);
            if (result == E_ok)
                result = code;
        } catch (const TarvoErrorException& e) {
            result = e.errorCode;
        }
    }
    if (result != E_ok)
        tarvo_log_warning(logger,
                          "Bad status from one or more callback functions for TARVO_INSTANCE_REGISTRY_CHANGED "
                          "event");
    return result;
}

// Keeps the run state, wakes the waiting threads, completes a pending sync step and then calls the
// user's callback. The state changes under the mutex, while answering and calling out happen after
// it is released, because both may lead back into methods that take it.
TarvoErrorCode TarvoInstance::onSimulationTimeEvent(uint64_t esId, const EventFields& fields, uint64_t time,
                                                    uint64_t sInstId, bool syncEc, std::string& errorMessage)
{
    uint64_t requestId = kNone;
    {
        std::lock_guard<std::mutex> lock(runStateMutex);
        const auto it = fields.find("RUNNING");
        // An event without a RUNNING field counts as stopped.
        simulationRunning = it != fields.end() && it->second.isTrue();
        (simulationRunning ? runSeen : stopSeen) = true;
        // A step is complete when a run and then a stop were seen, in that order. With step 7
        // pending, a late stop event from before the step changes nothing; RUNNING true sets
        // syncStepRunSeen, and the next RUNNING false takes the id out and answers it. Taking it
        // out under the mutex makes sure the step is answered once.
        if (syncStepRequestId != kNone) {
            if (simulationRunning) {
                syncStepRunSeen = true;
            } else if (syncStepRunSeen) {
                requestId = syncStepRequestId;
                syncStepRequestId = kNone;
                syncStepRunSeen = false;
            }
        }
    }
    runStateCondition.notify_all();
    if (requestId != kNone) {
        // The step's answer carries the events gathered in its buffer. Without an event service or
        // a buffer response, the caller still gets an answer, with an empty list. The buffer is
        // cleared only after the answer has been sent.
        const uint64_t* response =
            eventService ? eventService->getEventBufferResponse(syncStepEventBufferId, requestId) : nullptr;
        if (response)
            sendMessage(response);
        else
            answerSyncStepWithoutEvents(requestId);
        if (eventService)
            eventService->clearEventBuffer(syncStepEventBufferId);
    }
    return simulationTimeCallback ? simulationTimeCallback(esId, fields, time, sInstId, syncEc, errorMessage) : E_ok;
}

// Replaces whatever step is pending without answering it. beginSyncStep() is the variant that
// refuses while another step waits.
void TarvoInstance::setSyncStepRequest(uint64_t requestId)
{
    std::lock_guard<std::mutex> lock(runStateMutex);
    syncStepRequestId = requestId;
    syncStepRunSeen = false;
}

// Test and set happen under one lock, so of two concurrent callers only one gets the step. On
// false the earlier step stays as it was and the new request must be answered by the caller.
bool TarvoInstance::beginSyncStep(uint64_t requestId)
{
    std::lock_guard<std::mutex> lock(runStateMutex);
    if (syncStepRequestId != kNone)
        return false;
    syncStepRequestId = requestId;
    syncStepRunSeen = false;
    return true;
}

// Compares the id first, so a late cancel of a step that has been answered cannot remove the step
// that came after it.
void TarvoInstance::cancelSyncStep(uint64_t requestId)
{
    std::lock_guard<std::mutex> lock(runStateMutex);
    if (syncStepRequestId == requestId) {
        syncStepRequestId = kNone;
        syncStepRunSeen = false;
    }
}

uint64_t TarvoInstance::pendingSyncStep()
{
    std::lock_guard<std::mutex> lock(runStateMutex);
    return syncStepRequestId;
}

// The flag must be one that is written under runStateMutex, since the predicate reads it with that
// mutex held. A time-out of zero or less means waiting without end; otherwise the result tells
// whether the flag was set by the deadline. The steady clock keeps changes of the system time from
// moving that deadline, and rounding up keeps a tiny positive time-out from becoming zero.
bool TarvoInstance::waitForFlag(bool& flag, double timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(runStateMutex);
    if (timeoutSeconds <= 0) {
        runStateCondition.wait(lock, [&] { return flag; });
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() +
        std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(timeoutSeconds));
    return runStateCondition.wait_until(lock, deadline, [&] { return flag; });
}

bool TarvoInstance::waitForSimulationStop(double timeoutSeconds) { return waitForFlag(stopSeen, timeoutSeconds); }

bool TarvoInstance::waitForSimulationRun(double timeoutSeconds) { return waitForFlag(runSeen, timeoutSeconds); }

void TarvoInstance::clearRunSeen()
{
    std::lock_guard<std::mutex> lock(runStateMutex);
    runSeen = false;
}

// Reports the state last learnt from the stream, not a fresh query. The first call creates the
// stream and fetches the initial state, so it can block and can throw.
bool TarvoInstance::isSimulationRunning()
{
    trackSimulationTime();
    std::lock_guard<std::mutex> lock(runStateMutex);
    return simulationRunning;
}

void TarvoInstance::trackSimulationTime()
{
    // The stream is not ensured with runStateMutex held. Its creation
    // is a call, during which the delivering thread may hand this instance
    // a simulation-time event, whose handler takes that mutex: held, the
    // thread would wait on itself. The stream is made before the mutex.
    ensureSimulationTimeEventStream();
}

// The stream must exist before the request goes out, or the run or stop event would not reach this
// instance. The flags are cleared before the request as well: with direct delivery the event may
// arrive during the call, and clearing them afterwards would erase it and leave the caller
// waiting.
void TarvoInstance::sendRunStateRequest(const char* method)
{
    trackSimulationTime();
    {
        std::lock_guard<std::mutex> lock(runStateMutex);
        runSeen = false;
        stopSeen = false;
    }
    // Its result is not examined: the throwing handle raises a refusal.
    TarvoCallRequest request;
    request.beginRequest(method, 1);
    throwingCallHandle.call(request);
}

// Not a wait for the run or stop event without end: a request that
// took effect without its event reaching this instance (the stream gone with
// its engine, an event lost with its connection) would hold the caller for
// good. The wait ends at its time-out, kRunStateWaitSeconds when none is given.
double TarvoInstance::runStateWait(double timeoutSeconds)
{
    return timeoutSeconds > 0 ? timeoutSeconds : kRunStateWaitSeconds;
}

// True means the simulation runs already or its run event came in time; false means the wait timed
// out. A refused request throws. A time-out of zero or less is replaced by the default wait.
bool TarvoInstance::runSimulation(double timeoutSeconds)
{
    if (isSimulationRunning())
        return true;
    sendRunStateRequest("simulationTime_run");
    return waitForSimulationRun(runStateWait(timeoutSeconds));
}

// False has two meanings: the simulation was not running, in which case nothing was sent, or the
// stop event did not come in time.
bool TarvoInstance::stopSimulation(double timeoutSeconds)
{
    // A stopped simulation is not asked again.
    if (!isSimulationRunning())
        return false;
    sendRunStateRequest("simulationTime_stop");
    return waitForSimulationStop(runStateWait(timeoutSeconds));
}

// Waits for the stop that follows the run, not for the run itself. A stop seen earlier does not
// count, because sendRunStateRequest() clears the flag. The time-out is passed on unchanged, so
// zero or less waits until the simulation stops, unlike in runSimulation().
bool TarvoInstance::runSimulationAndWait(double timeoutSeconds)
{
    sendRunStateRequest("simulationTime_run");
    return waitForSimulationStop(timeoutSeconds);
}

// ---- global-event streams

namespace {
// Each must be spelled as in the table in init(), under which the receiving functions are
// registered.
const char* const kShutdownLeaveFunction = "ec_TarvoInstance_TARVO_SHUTDOWN_LEAVE";
const char* const kRegistryChangedFunction = "ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED";
const char* const kSimulationTimeFunction = "ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT";
} // namespace

// Event sources are addressed by id, so the name is looked up at the source instance first, and
// the stream is then directed at this instance's callback function. Both calls go through the
// throwing handle: on failure no id is returned and the caller's stream id stays kNone, so a later
// ensure call tries again.
uint64_t TarvoInstance::createGlobalEventStream(uint64_t sourceInstId, const char* sourceName, const char* function,
                                                const std::vector<std::string>* fields)
{
    EventSourceInfo source;
    throwingCallHandle.event_getEventSource(sourceInstId, source, sourceName);
    TarvoCallRequest request;
    uint64_t esId = kNone;
    throwingCallHandle.eventStream_create(request, sourceInstId, esId, source.evSrcId, getInstId(), fields, function,
                                          false, 0, nullptr, false, false, nullptr, 0, false);
    return esId;
}

void TarvoInstance::ensureShutdownLeaveEventStream()
{
    if (shutdownLeaveStreamId != kNone)
        return;
    shutdownLeaveStreamId = createGlobalEventStream(0, "TARVO_SHUTDOWN_LEAVE", kShutdownLeaveFunction, nullptr);
}

void TarvoInstance::ensureRegistryChangedEventStream()
{
    if (registryChangedStreamId != kNone)
        return;
    registryChangedStreamId =
        createGlobalEventStream(0, "TARVO_INSTANCE_REGISTRY_CHANGED", kRegistryChangedFunction, nullptr);
}

// One thread makes the stream; one that comes meanwhile waits until it is
// made (or its making failed, and then tries itself), so two first calls
// make one stream. The making thread itself does not wait: a handler that
// runs during the creation and asks again finds the stream on its way. The
// waiter serves its thread's queue, which the making thread's calls may be
// waiting for.
void TarvoInstance::ensureSimulationTimeEventStream()
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(runStateMutex);
        // True when there is nothing to wait for: the stream exists, no thread is making it, or
        // the maker is this very thread. A default-constructed thread id stands for "no maker". It
        // reads shared state, so the mutex must be held.
        const auto settled = [&] {
            return simulationTimeStreamId != kNone || simulationTimeStreamMaker == std::thread::id() ||
                simulationTimeStreamMaker == self;
        };
        // The mutex is released while the queue is served, since a simulation-time event in it
        // takes the same mutex. The wait is cut into pieces of 5 ms because a newly queued message
        // does not signal the condition; each round looks at the queue again.
        while (!settled()) {
            lock.unlock();
            processAsyncMessages();
            lock.lock();
            runStateCondition.wait_for(lock, std::chrono::milliseconds(5), settled);
        }
        if (simulationTimeStreamId != kNone || simulationTimeStreamMaker == self)
            return;
        simulationTimeStreamMaker = self;
    }
    // Gives up the maker role on every way out, also when the creation throws. Without it the
    // other threads would wait for a maker that is gone. The notification lets them look again:
    // they find the stream or make it themselves.
    struct Made {
        TarvoInstance& i;
        ~Made()
        {
            {
                std::lock_guard<std::mutex> lock(i.runStateMutex);
                i.simulationTimeStreamMaker = std::thread::id();
            }
            i.runStateCondition.notify_all();
        }
    } made{*this};
    const std::vector<std::string> fields{"RUNNING"};
    const uint64_t id = createGlobalEventStream(1, "TARVO_SIMULATION_TIME_EVENT", kSimulationTimeFunction, &fields);
    {
        std::lock_guard<std::mutex> lock(runStateMutex);
        simulationTimeStreamId = id;
    }
    SimulationTimeObject now;
    // Events report changes from now on, so the state at this moment has to be fetched once.
    // runSeen and stopSeen are left alone, as they stand for events that arrived.
    if (throwingCallHandle.simulationTime_get(1, now) == E_ok) {
        std::lock_guard<std::mutex> lock(runStateMutex);
        simulationRunning = now.running;
    }
}

// The callback is stored before the stream is ensured, so an event delivered during the creation
// already finds it. If the creation throws, the callback stays in the list.
void TarvoInstance::addInstanceRegistryCallback(EventCallback callback)
{
    registryChangedCallbacks.push_back(std::move(callback));
    ensureRegistryChangedEventStream();
}

void TarvoInstance::setShutdownLeaveCallback(EventCallback callback)
{
    shutdownLeaveCallback = std::move(callback);
    ensureShutdownLeaveEventStream();
}

void TarvoInstance::setSimulationTimeCallback(EventCallback callback)
{
    simulationTimeCallback = std::move(callback);
    ensureSimulationTimeEventStream();
}

// Swapping the id out under the mutex leaves kNone behind, so of two concurrent calls only one
// destroys the stream, and a later ensure call makes a new one. If the destruction throws, the id
// is gone already and the run state is left as it was.
void TarvoInstance::stopTrackingSimulationTime()
{
    // The stream goes with the mutex released, not under it, for the
    // reason given at trackSimulationTime.
    uint64_t id = kNone;
    {
        std::lock_guard<std::mutex> lock(runStateMutex);
        std::swap(id, simulationTimeStreamId);
    }
    if (id != kNone)
        throwingCallHandle.eventStream_destroy(1, id);
    std::lock_guard<std::mutex> lock(runStateMutex);
    simulationRunning = false;
}

// The decoder's function is removed only if the name was an event callback, so a name that belongs
// to another kind of function is left alone here.
size_t TarvoInstance::unregisterEventCallback(const std::string& name)
{
    if (eventCallbacks.erase(name) == 0)
        return 0;
    unregisterFunction(name);
    return 1;
}

void TarvoInstance::unregisterFunction(const std::string& name)
{
    const auto it = functionDecoder.functionMap.find(name);
    if (it == functionDecoder.functionMap.end())
        return;
    functionDecoder.functionMap.erase(it);
}

// kNone is accepted and means that steps run without a buffer. Any other id must name a buffer the
// event service has; otherwise the former setting stays.
bool TarvoInstance::setSyncStepEventBuffer(uint64_t evBufId)
{
    if (evBufId != kNone && (!eventService || !eventService->hasEventBuffer(evBufId)))
        return false;
    syncStepEventBufferId = evBufId;
    return true;
}

// Without a buffer the step's result still has its (empty) "events", as the
// step's result record has it, rather than Null: clients read "events".
void TarvoInstance::answerSyncStepWithoutEvents(uint64_t requestId)
{
    // The message is written by hand because the request itself is no longer at hand, only its id.
    // Word 1 is the request id and word 2 the instance to deliver to, which is the id's upper
    // half: 0x500000007 goes to instance 5.
    TarvoU64JsonWriter w;
    w.putWord(u64json::kResponseTag);
    w.putWord(requestId);
    w.putWord(requestId >> 32);
    w.putWord(0);
    {
        auto result = w.beginObject();
        w.putMemberName(U64JsonMemberName::make("events"));
        {
            auto events = w.beginArray();
        }
        // Counted after the inner scope has closed the array. The name and the value went directly
        // through the writer, so the object has to be told that it has one member.
        result.countMember();
    }
    // The length is part of the first word but is known only now, so the word written at the start
    // is replaced. The start is read from the writer again instead of being remembered, since a
    // growing buffer may have moved.
    w.begin[0] = u64json::kResponseTag | w.size();
    sendMessage(w.begin);
}

// Called with the id of a buffer that ends; a buffer other than the sync step's changes nothing.
// The answer is sent after the mutex is released.
void TarvoInstance::clearSyncStep(uint64_t evBufId)
{
    uint64_t requestId = kNone;
    {
        std::lock_guard<std::mutex> lock(runStateMutex);
        if (evBufId != syncStepEventBufferId)
            return;
        // The step and its buffer both end here. The pending step is answered
        // now (its events went with the buffer) rather than dropped, which
        // would leave its caller waiting for ever.
        requestId = syncStepRequestId;
        syncStepRequestId = kNone;
        syncStepRunSeen = false;
        syncStepEventBufferId = kNone;
    }
    if (requestId != kNone)
        answerSyncStepWithoutEvents(requestId);
}

bool TarvoInstance::hasEventBuffer(uint64_t evBufId) const
{
    return eventService && eventService->hasEventBuffer(evBufId);
}

void TarvoInstance::disableAllEventStreams()
{
    if (eventService)
        eventService->destroyAllEventStreams();
}

// ---- lookups

const InstanceInfo& TarvoInstance::getInstanceInfo(uint64_t instId)
{
    // The list is fetched once and then served from memory, so an instance registered later is not
    // found until clearInstanceCaches() is called. It is filled into a local first: when the fetch
    // throws, the cached list stays empty and the next lookup tries again.
    if (instanceList.empty()) {
        std::vector<InstanceInfo> list;
        TarvoCallHandle fetch{&callContext, true};
        fetch.instanceRegistry_getList(list, "", true);
        instanceList = std::move(list);
        for (size_t i = 0; i < instanceList.size(); ++i)
            instanceIndex[instanceList[i].instId] = i;
    }
    const auto it = instanceIndex.find(instId);
    if (it == instanceIndex.end() || it->second >= instanceList.size())
        throw TarvoErrorExceptionString(E_unknown_instance_id, "Unknown instance id", {});
    return instanceList[it->second];
}

const std::vector<InstanceInfo>& TarvoInstance::getInstanceList()
{
    // Called for its side effect of loading the list; the record is not used. It throws if the
    // fetch fails or if instance 0 is not in the list.
    getInstanceInfo(0);
    return instanceList;
}

std::vector<InstanceInfo> TarvoInstance::getInstanceList(const std::string& pattern)
{
    return filterInstances(getInstanceList(), pattern);
}

// The pattern must match exactly one instance. None and several both raise E_unknown_instance_name
// and differ only in their text, so a pattern that is too wide fails rather than picking one of
// the matches.
InstanceInfo TarvoInstance::getInstanceInfo(const std::string& pattern)
{
    std::vector<InstanceInfo> found = getInstanceList(pattern);
    if (found.empty())
        throw TarvoErrorExceptionString(E_unknown_instance_name, "No instance matched the pattern '" + pattern + "'",
                                        {});
    if (found.size() > 1)
        throw TarvoErrorExceptionString(E_unknown_instance_name,
                                        "More than one instance matched the pattern '" + pattern + "'", {});
    return found.front();
}

uint64_t TarvoInstance::getInstanceId(const std::string& pattern) { return getInstanceInfo(pattern).instId; }

// Does not fail on a Tarvo error: an unknown id, or a list that could not be fetched, gives a
// made-up name such as "instance.12" for id 12. Such a name is for display and cannot be used to
// look the instance up.
std::string TarvoInstance::getInstanceName(uint64_t instId)
{
    try {
        return getInstanceInfo(instId).instName;
    } catch (const TarvoErrorException&) {
        return instId == 0 ? std::string("framework.GlobalInstance") : "instance." + std::to_string(instId);
    }
}

// Looks only at what is already in memory and makes no call, unlike getInstanceName(). The logger
// uses it to name instances, and a call made from there would itself be logged and ask for names
// again. An unknown id gives an empty string.
std::string TarvoInstance::lookupInstanceName(uint64_t instId) const
{
    const auto it = instanceIndex.find(instId);
    if (it != instanceIndex.end() && it->second < instanceList.size())
        return instanceList[it->second].instName;
    if (registered && instId == instanceInfo.instId)
        return instanceInfo.instName;
    return {};
}

InstanceCache& TarvoInstance::getInstanceMetaCache(uint64_t instId) { return instanceMetaCache[instId]; }

// List and index are cleared together, because the index holds positions in the list. References
// obtained earlier from getInstanceInfo(), getInstanceList() or getInstanceMetaCache() must not be
// used after this.
void TarvoInstance::clearInstanceCaches()
{
    instanceList.clear();
    instanceIndex.clear();
    instanceMetaCache.clear();
    eventSourceCache.clear();
}

void TarvoInstance::impl_instance_getProperties(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    w.putValueMap(properties);
    request.finishResponse();
    functionDecoder.sendResponse(request, request.response.begin);
}

void TarvoInstance::impl_instance_ping(TarvoReceivedRequest& request)
{
    TarvoValue payload;
    if (tarvo_find_argument(request, kPayload))
        tarvo_with_argument_rule(kPayload, [&] { request.reader.readValueInto(payload); });
    TarvoU64JsonWriter& w = request.beginResponse();
    w.putValue(payload);
    request.finishResponse();
    functionDecoder.sendResponse(request, request.response.begin);
}

// Calls the caller back numCalls times, one call after the other, and reports how many calls
// succeeded over all levels. Both limits are checked before the first call goes out, so a request
// that is too large causes no traffic.
void TarvoInstance::impl_instance_ping2(TarvoReceivedRequest& request)
{
    TarvoValue payload;
    const bool hasPayload = tarvo_find_argument(request, kPayload);
    if (hasPayload)
        tarvo_with_argument_rule(kPayload, [&] { request.reader.readValueInto(payload); });
    bool hasRecursive = false;
    bool hasNCalls = false;
    bool hasSeqNr = false;
    const uint64_t recursive = readOptionalU64(request, kRecursive, hasRecursive);
    const uint64_t nCalls = readOptionalU64(request, kNCalls, hasNCalls);
    const uint64_t seqNr = readOptionalU64(request, kSeqNr, hasSeqNr);
    if (hasRecursive && recursive > kMaxPingRecursion)
        throw TarvoErrorExceptionString(E_unsupported_argument_value,
                                        "recursive must not exceed " + std::to_string(kMaxPingRecursion), {});
    uint64_t numCalls = 0;
    // nCalls applies to the innermost level alone; the levels above make one call each and pass it
    // on. recursive = 1 without nCalls makes one call, and with nCalls = 0 it makes none.
    if (hasRecursive && recursive > 0)
        numCalls = (recursive == 1 && hasNCalls) ? nCalls : 1;
    if (numCalls > kMaxPingCalls)
        throw TarvoErrorExceptionString(E_unsupported_argument_value,
                                        "nCalls must not exceed " + std::to_string(kMaxPingCalls), {});
    // The instance to call back is the upper half of the request id: 0x300000001 came from
    // instance 3. A notification has no request id to take it from, so 0 is used.
    const uint64_t caller = request.isNotification() ? 0 : request.requestId() >> 32;
    uint64_t numCallsOk = 0;
    std::vector<uint64_t> errors;
    for (uint64_t i = 0; i < numCalls; ++i) {
        TarvoCallRequest call;
        call.beginRequest("instance_ping2", caller);
        {
            auto params = call.params();
            if (hasPayload) {
                params.writer->putMemberName(kPayload);
                params.writer->putValue(payload);
                params.countMember();
            }
            // The last level gets neither member, which ends the recursion. With recursive = 2 and
            // nCalls = 3, the peer is sent recursive = 1 and nCalls = 3, and the three pings it
            // makes in turn carry neither.
            if (recursive >= 2) {
                params.member(kRecursive, recursive - 1);
                if (hasNCalls)
                    params.member(kNCalls, nCalls);
            }
            // The inner calls are numbered by their own index from 0, not with the number
            // received; that one is returned in this call's own result.
            if (hasSeqNr)
                params.member(kSeqNr, i);
        }
        TarvoValue returned;
        TarvoErrorCode code = E_ok;
        try {
            if (nonThrowingCallHandle.call(call)) {
                TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
                ObjectReader result;
                reader.openObject(result);
                bool found = false;
                tarvo_read_optional_member(result, kPayload, returned, found, TarvoValue());
                uint64_t inner = 0;
                tarvo_read_optional_member(result, kNumCallsOk, inner, found, 0);
                // Adds what the levels below counted; the call itself is counted further down. For
                // recursive = 2 and nCalls = 3, the peer reports 3, and with this one call the
                // total is 4, which is nCalls + recursive - 1.
                numCallsOk += inner;
            } else {
                code = call.errorCode;
            }
        } catch (const TarvoErrorException& e) {
            code = e.errorCode;
        }
        // The payload is compared before the code is looked at. A call that failed returns Null,
        // so it is entered as E_io_error if a payload other than Null was sent, and under its own
        // code otherwise. Each call adds at most one entry, and the loop goes on after an error.
        if (!samePayload(returned, payload))
            errors.push_back(E_io_error);
        else if (code != E_ok)
            errors.push_back(static_cast<uint64_t>(static_cast<int64_t>(code)));
        else
            ++numCallsOk;
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto result = w.beginObject();
        // A Null payload was given, so it is kept.
        if (hasPayload) {
            w.putMemberName(kPayload);
            w.putValue(payload);
            result.countMember();
        }
        if (hasSeqNr)
            result.member(kSeqNr, seqNr);
        if (hasRecursive)
            result.member(kRecursive, recursive);
        if (hasRecursive && recursive >= 1)
            result.member(kNumCallsOk, numCallsOk);
        // The member is left out when no call failed, so its absence means success. Having been
        // written through the writer, it must be counted by hand.
        if (!errors.empty()) {
            w.putMemberName(kErrors);
            w.putU64Array(errors.data(), errors.size());
            result.countMember();
        }
    }
    request.finishResponse();
    functionDecoder.sendResponse(request, request.response.begin);
}

// One handler serves all names of the family: what follows the prefix is the class to look up, so
// "instance_getCppInterfaceTarvoInstance" gives "TarvoInstance". The bare prefix gives an empty
// class name. A class that is not in the map is answered with an error instead of a null pointer.
void TarvoInstance::impl_instance_getCppInterface(TarvoReceivedRequest& request)
{
    const std::string prefix = kGetCppInterfaceName;
    const std::string className = request.method.size() > prefix.size() ? request.method.substr(prefix.size()) : "";
    const auto it = cppInterfaces.find(className);
    if (it == cppInterfaces.end()) {
        functionDecoder.sendResponse(
            request,
            request.errorResponse(E_function_not_supported_by_instance, "instance does not support this function", {}));
        return;
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto result = w.beginObject();
        result.member(kPointer, it->second.pointer);
        result.member(kTypeidName, it->second.typeidName);
        result.member(kTypeidHashCode, it->second.typeidHashCode);
        result.member(kSizeof, it->second.sizeof_);
        result.member(kPid, it->second.pid);
    }
    request.finishResponse();
    functionDecoder.sendResponse(request, request.response.begin);
}

} // namespace tarvo::r0main
