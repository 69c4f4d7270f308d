// Registry, routing, channels and plug-ins of the global instance.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <vector>

namespace tarvo::r0main {

namespace {

std::mutex& registrarMutex()
{
    static std::mutex m;
    return m;
}

std::vector<TarvoGlobalFunctionRegistrar>& registrarList()
{
    static std::vector<TarvoGlobalFunctionRegistrar> list;
    return list;
}

// A copy, so a registrar may itself add one without deadlock.
std::vector<TarvoGlobalFunctionRegistrar> globalFunctionRegistrars()
{
    std::lock_guard<std::mutex> lock(registrarMutex());
    return registrarList();
}

using N = U64JsonMemberName;
constexpr N kInstName = N::make("instName");
constexpr N kChannelId = N::make("channelId");
constexpr N kUniquify = N::make("uniquify");
constexpr N kAInstId = N::make("aInstId");
constexpr N kPrefix = N::make("prefix");
constexpr N kGetProperties = N::make("getProperties");
constexpr N kEnable = N::make("enable");
constexpr N kInstanceSet = N::make("instanceSet");
constexpr N kEnabledSet = N::make("enabledSet");
constexpr N kDisabledSet = N::make("disabledSet");
constexpr N kPath = N::make("path");
constexpr N kMessage = N::make("message");
constexpr N kSeverityLevel = N::make("severityLevel");
constexpr N kTicks = N::make("ticks");
constexpr N kTargetInstId = N::make("targetInstId");
constexpr N kEventField = N::make("EVENT");
constexpr N kInstIdField = N::make("INST_ID");
constexpr N kInstNameField = N::make("INST_NAME");
constexpr N kMessageField = N::make("MESSAGE");
constexpr N kSeverityLevelField = N::make("SEVERITY_LEVEL");

constexpr uint64_t kNone = ~uint64_t{0};
constexpr double kOwnCallTimeoutSeconds = 60;
const char* const kGlobalName = "framework.GlobalInstance";
const char* const kEngineName = "framework.SimulationEngine";

// Live plug-in contexts, so that a stale or made-up pointer is refused.
// Never destroyed: global instances in static storage outlive any order.
std::mutex& contextMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::set<const void*>& liveContexts()
{
    static auto* s = new std::set<const void*>;
    return *s;
}
bool isLiveContext(const void* context)
{
    std::lock_guard<std::mutex> lock(contextMutex());
    return liveContexts().count(context) != 0;
}

std::string info(const char* description, const char* args, const char* errors, const char* retvalType)
{
    return std::string("{\"description\":\"") + description + "\",\"args\":{" + args + "},\"errors\":[" + errors +
        "],\"retval\":{\"description\":\"See description.\",\"type\":\"" + retvalType + "\"}}";
}

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the global instance (0).","type":"NumberU64"})";

template <class F>
void withArgument(const N& name, F&& f)
{
    tarvo_with_argument_rule(name, std::forward<F>(f));
}

void readOptionalString(TarvoReceivedRequest& request, const N& name, std::string& out)
{
    if (tarvo_find_argument(request, name))
        withArgument(name, [&] { request.reader.readString(out); });
}

// Whole name elements only.
bool matchesPrefix(const std::string& name, const std::string& prefix)
{
    if (prefix.empty() || name == prefix)
        return true;
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '.';
}

} // namespace

// ---- plug-in records

TarvoPluginRecord::TarvoPluginRecord(std::string pluginPath, TarvoGlobalInstance* globalInstance)
    : path(std::move(pluginPath)), owner(globalInstance)
{
    functions.zero = 0;
    functions.context = this;
    functions.registerChannel = &tarvo_c_registerChannel;
    functions.unregisterChannel = &tarvo_c_unregisterChannel;
    functions.handleMessage = &tarvo_c_handleMessage;
    functions.processAsyncMessages = &tarvo_c_processAsyncMessages;
    std::lock_guard<std::mutex> lock(contextMutex());
    liveContexts().insert(this);
}

TarvoPluginRecord::~TarvoPluginRecord()
{
    {
        std::lock_guard<std::mutex> lock(contextMutex());
        liveContexts().erase(this);
    }
    if (dso)
        tarvo_dso_close(dso);
}

// ---- default proxy

void TarvoGlobalInstance::DefaultTarvoProxyInterface::deliverMessage(TarvoInterface* channelInterface, uint64_t,
                                                                     const uint64_t* message)
{
    channelInterface->tarvoHandleMessage(message);
}

TarvoErrorCode TarvoGlobalInstance::DefaultTarvoProxyInterface::processAsyncMessages(bool)
{
    return E_current_thread_does_not_have_a_message_queue;
}

// ---- construction

void addGlobalFunctionRegistrar(TarvoGlobalFunctionRegistrar registrar)
{
    if (!registrar)
        return;
    std::lock_guard<std::mutex> lock(registrarMutex());
    auto& list = registrarList();
    if (std::find(list.begin(), list.end(), registrar) == list.end())
        list.push_back(registrar);
}

TarvoGlobalInstance::TarvoGlobalInstance() : instance(nullptr, "", TarvoInstance::THROW_ON_ERROR)
{
    instance.instanceInfo.instName = kGlobalName;
    instance.instanceInfo.instId = 0;
    instance.properties["instName"] = TarvoValue::makeString(kGlobalName);
    instance.properties["instId"] = TarvoValue::makeU64(0);
    instance.logger.name = kGlobalName;
    tarvo_logger_init(logger, "TarvoGI");
    logFlags = static_cast<uint32_t>(tarvo_getenvU64("TARVO_GLOBAL_INSTANCE_LOG_MESSAGES", 0));
    logFlags = tarvo_log_set_flags(logger, logFlags.load());
    logger.instanceNameFunction = [this](uint64_t id) { return getInstanceName(id); };
    instance.setConnectionInterface(this);
    globalChannelId = registerChannel(&instance.functionDecoder, "local");
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        registerInstance(kGlobalName, globalChannelId, &instance.functionDecoder);
    }
    instance.callContext.requestIdBase = 0;
    // The global instance's own calls (properties, execution state, proxy
    // sources, buffer streams, synchronous events) end when a peer never answers.
    instance.callContext.defaultTimeoutSeconds = kOwnCallTimeoutSeconds;
    registry.reserveSlots(2);
    instance.properties["version"] = TarvoValue::makeString("11.24.1");
    instance.properties["componentName"] = TarvoValue::makeString("TarvoGlobalInstance");
    setUpEventSources();
    registerGlobalFunctions();
}

TarvoGlobalInstance::~TarvoGlobalInstance()
{
    const uint64_t time = getSimulationTicks();
    try {
        for (TarvoEventEmitter* emitter : {&shutdownEnterEmitter, &shutdownLeaveEmitter}) {
            PreparedEvents prepared;
            {
                std::lock_guard<std::recursive_mutex> lock(registryMutex);
                prepareEvent(
                    *emitter, time, kNone, [](EventStream&) {}, prepared);
            }
            deliverPrepared(prepared);
        }
    } catch (...) {
        // Destruction goes on.
    }
    // Then the layers above (the TCP server, the service client), while the instance still works.
    attachments.clear();
    try {
        failInFlight(kNone);
    } catch (...) {
        // Destruction goes on; the waiters are gone with their channels.
    }
    callWorker.stop();
    eventService.stopCallWorker();
    logHandler = nullptr;
    plugins.clear();
    channelRegistry.clear();
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    for (TarvoEventEmitter* emitter :
         {&logMessageEmitter, &shutdownLeaveEmitter, &shutdownEnterEmitter, &registryChangedEmitter})
        while (!emitter->enabledStreams.empty())
            if ((*emitter->enabledStreams.begin())->disable() != E_ok)
                emitter->enabledStreams.erase(emitter->enabledStreams.begin());
    // The mutex goes before the event service does.
    eventService.lock = nullptr;
}

void TarvoGlobalInstance::setUpEventSources()
{
    eventService.lock = &registryMutex;
    eventService.attachTo(&instance);
    const auto add = [this](const char* name, const char* description, TarvoEventEmitter& emitter) {
        EventSourceEntry& entry = eventService.addEventSource(name);
        entry.description = description;
        entry.creatorContext = this;
        entry.creator = &TarvoGlobalInstance::createGlobalEventStream;
        emitter.owner = this;
        emitter.eventService = &eventService;
        return entry.evSrcId;
    };
    const uint64_t registry =
        add("TARVO_INSTANCE_REGISTRY_CHANGED", "Generated whenever the list of registered instances changes.",
            registryChangedEmitter);
    add("TARVO_SHUTDOWN_ENTER",
        "The system is about to shut down. This is the last chance for instances to call other instances.",
        shutdownEnterEmitter);
    add("TARVO_SHUTDOWN_LEAVE",
        "Shut-down is complete. From now on no instance should talk to another instance, and instances may consider "
        "themselves unregistered.",
        shutdownLeaveEmitter);
    const uint64_t log =
        add("TARVO_LOG_MESSAGE", "Global log messages from any instance, typically of simulation components.",
            logMessageEmitter);
    EventSourceEntry& r = eventService.sources[registry];
    r.addField("EVENT", "string", 0, "Which change: 'added' or 'removed'.");
    r.addField("INST_ID", "uint", 8, "Id of the instance just added or removed.");
    r.addField("INST_NAME", "string", 1, "Name of the instance just added or removed.");
    EventSourceEntry& l = eventService.sources[log];
    l.addField("MESSAGE", "string", 0, "The log message.");
    l.addField("SEVERITY_LEVEL", "string", 0, "One of DEBUG, INFO, WARNING, ERROR, FATAL_ERROR.");
}

TarvoErrorCode TarvoGlobalInstance::createGlobalEventStream(void* context, std::unique_ptr<EventStream>& out,
                                                            const EventSourceEntry& source,
                                                            const std::vector<std::string>& fields)
{
    auto* self = static_cast<TarvoGlobalInstance*>(context);
    TarvoEventEmitter* emitter = nullptr;
    if (source.name == "TARVO_INSTANCE_REGISTRY_CHANGED")
        emitter = &self->registryChangedEmitter;
    else if (source.name == "TARVO_SHUTDOWN_ENTER")
        emitter = &self->shutdownEnterEmitter;
    else if (source.name == "TARVO_SHUTDOWN_LEAVE")
        emitter = &self->shutdownLeaveEmitter;
    else if (source.name == "TARVO_LOG_MESSAGE")
        emitter = &self->logMessageEmitter;
    if (!emitter)
        return E_unknown_event_source;
    return emitter->createEventStream(out, source.fields, fields);
}

template <class Fill>
void TarvoGlobalInstance::prepareEvent(TarvoEventEmitter& emitter, uint64_t time, uint64_t skipId, Fill&& fill,
                                       PreparedEvents& prepared)
{
    if (emitter.enabledStreams.empty())
        return;
    // A copy: a counter may disable its stream on the way.
    const std::vector<TarvoEventStream*> streams(emitter.enabledStreams.begin(), emitter.enabledStreams.end());
    for (TarvoEventStream* stream : streams) {
        if (stream->ecInstId == skipId)
            continue;
        auto event = std::make_unique<PreparedEvent>();
        event->synchronous = stream->syncEc;
        event->esId = stream->esId;
        stream->beginEventRecord(event->words, time, kNone);
        fill(*stream);
        event->stopDue = stream->finishEventRecord();
        event->passed = stream->lastPassed;
        if (event->passed || event->stopDue)
            prepared.push_back(std::move(event));
    }
}

void TarvoGlobalInstance::deliverPrepared(PreparedEvents& prepared)
{
    for (auto& event : prepared) {
        if (event->stopDue) {
            try {
                stopForCounterOverflow(instance);
            } catch (const TarvoErrorException& e) {
                tarvo_log_error(logger, "Event for stream %llu not sent: %s\n",
                                static_cast<unsigned long long>(event->esId), e.what());
                continue;
            }
        }
        if (event->passed)
            deliverEventRecord(instance, event->words, event->synchronous);
    }
    prepared.clear();
}

void TarvoGlobalInstance::prepareRegistryEvent(const char* what, uint64_t instId, const std::string& name,
                                               uint64_t time, uint64_t skipId, PreparedEvents& prepared)
{
    prepareEvent(
        registryChangedEmitter, time, skipId,
        [&](EventStream& stream) {
            stream.addField(kEventField, what);
            stream.addField(kInstIdField, instId);
            stream.addField(kInstNameField, name);
        },
        prepared);
}

void TarvoGlobalInstance::logMessage(const std::string& message, const std::string& severityLevel)
{
    PreparedEvents prepared;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        prepareEvent(
            logMessageEmitter, 0, kNone,
            [&](EventStream& stream) {
                stream.addField(kMessageField, message);
                stream.addField(kSeverityLevelField, severityLevel);
            },
            prepared);
    }
    deliverPrepared(prepared);
}

bool TarvoGlobalInstance::mayAddressCallback(uint64_t callerInstId, uint64_t callbackInstId)
{
    if (callerInstId == callbackInstId)
        return true;
    InstanceRecord caller;
    if (!readRecord(callerInstId, caller))
        return false;
    if (caller.connectionInfo == "local")
        return true;
    InstanceRecord callback;
    return readRecord(callbackInstId, callback) && callback.channelId == caller.channelId;
}

void TarvoGlobalInstance::registerGlobalFunctions()
{
    const std::string cls = "std::remove_pointer<decltype(this)>::type";
    auto& d = instance.functionDecoder;
    const std::string idArg = kInstIdArg;
    d.registerFunction(
        this, "instanceRegistry_registerInstance", &TarvoGlobalInstance::instanceRegistry_registerInstance,
        info("Registers a new instance and assigns its instance id. Names are dot-separated hierarchies whose first "
             "level is component, client or framework.",
             (idArg +
              R"(,"instName":{"description":"Name of the instance.","type":"String"},"channelId":)"
              R"({"description":"Channel of the caller.","optional":true,"type":"NumberU64"},"uniquify":)"
              R"({"description":"Append a suffix when the name exists.","optional":true,"defval":false,)"
              R"("type":"Boolean"})")
                 .c_str(),
             R"("E_invalid_instName","E_instance_already_registered")", "InstanceInfo"),
        cls);
    d.registerFunction(
        this, "instanceRegistry_unregisterInstance", &TarvoGlobalInstance::instanceRegistry_unregisterInstance,
        info("Unregisters an instance.",
             (idArg + R"(,"aInstId":{"description":"Instance to unregister.","type":"NumberU64"})").c_str(),
             R"("E_unknown_instance_id")", "Null"),
        cls);
    d.registerFunction(this, "instanceRegistry_getList", &TarvoGlobalInstance::instanceRegistry_getList,
                       info("Lists the instances whose name is the prefix or lies below it.",
                            (idArg +
                             R"(,"prefix":{"description":"Name prefix.","optional":true,"type":"String"},)"
                             R"("getProperties":{"description":"Also return the properties.","optional":true,)"
                             R"("type":"Boolean"})")
                                .c_str(),
                            "", "InstanceInfo[]"),
                       cls);
    d.registerFunction(this, "instanceRegistry_getInstanceInfoByInstId",
                       &TarvoGlobalInstance::instanceRegistry_getInstanceInfoByInstId,
                       info("Name for an instance id.",
                            (idArg + R"(,"aInstId":{"description":"Instance id.","type":"NumberU64"})").c_str(),
                            R"("E_unknown_instance_id")", "InstanceInfo"),
                       cls);
    d.registerFunction(this, "instanceRegistry_getInstanceInfoByName",
                       &TarvoGlobalInstance::instanceRegistry_getInstanceInfoByName,
                       info("Instance id for a name.",
                            (idArg + R"(,"instName":{"description":"Instance name.","type":"String"})").c_str(),
                            R"("E_unknown_instance_name")", "InstanceInfo"),
                       cls);
    d.registerFunction(
        this, "perInstanceExecution_setStateAll", &TarvoGlobalInstance::perInstanceExecution_setStateAll,
        info("Enables or disables execution of the instances in the set and sets all other instances that support "
             "per-instance execution to the opposite state.",
             (idArg +
              R"(,"enable":{"description":"New state of the set.","type":"Boolean"},"instanceSet":)"
              R"({"description":"Instance ids.","type":"NumberU64[]"})")
                 .c_str(),
             R"("E_unknown_instance_id")", "Null"),
        cls);
    d.registerFunction(
        this, "perInstanceExecution_getStateAll", &TarvoGlobalInstance::perInstanceExecution_getStateAll,
        info("Execution state of all instances that support per-instance execution.", idArg.c_str(), "", "Object"),
        cls);
    d.registerFunction(this, "plugin_load", &TarvoGlobalInstance::plugin_load,
                       info("Loads a plugin library and returns the instances it registered.",
                            (idArg + R"(,"path":{"description":"Path of the library.","type":"String"})").c_str(),
                            R"("E_error_loading_plugin")", "InstanceInfo[]"),
                       cls, TarvoFunctionReach::hostOnly);
    d.registerFunction(this, "logger_logMessage", &TarvoGlobalInstance::logger_logMessage,
                       info("Emits a log message with a severity level, one of DEBUG, INFO, WARNING, ERROR, "
                            "FATAL_ERROR.",
                            (idArg +
                             R"(,"message":{"description":"Text.","type":"String"},"severityLevel":)"
                             R"({"description":"Severity.","type":"String"})")
                                .c_str(),
                            R"("E_unsupported_argument_value","E_internal_error")", "Null"),
                       cls);
    for (auto registrar : globalFunctionRegistrars())
        registrar(*this);
}

// ---- small accessors

bool TarvoGlobalInstance::readRecord(uint64_t instId, InstanceRecord& out) { return registry.read(instId, out); }

std::string TarvoGlobalInstance::getInstanceName(uint64_t instId) { return registry.name(instId); }

std::vector<uint64_t> TarvoGlobalInstance::getInstanceIds() { return registry.ids(); }

uint64_t TarvoGlobalInstance::findInstanceId(const std::string& name) { return registry.idOf(name); }

uint64_t TarvoGlobalInstance::getInstanceChannelId(uint64_t instId)
{
    InstanceRecord record;
    return readRecord(instId, record) ? record.channelId : kNone;
}

std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry>
TarvoGlobalInstance::findInstanceChannel(uint64_t instId)
{
    InstanceRecord record;
    if (!readRecord(instId, record))
        return nullptr;
    return channelRegistry.tryFind(record.channelId);
}

size_t TarvoGlobalInstance::numInFlightRequests() { return inFlight.size(); }

void TarvoGlobalInstance::setLogLevel(uint32_t flags) { logFlags = tarvo_log_set_flags(logger, flags); }

void TarvoGlobalInstance::setLogHandler(LogHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    logHandler = std::move(handler);
}

void TarvoGlobalInstance::setTarvoProxyInterface(TarvoProxyInterface* proxy)
{
    if (logFlags.load())
        tarvo_log_info(logger, "setTarvoProxyInterface(tarvoProxyInterface=%p)\n", static_cast<void*>(proxy));
    currentProxy.store(proxy ? proxy : &defaultProxy);
}

TarvoErrorCode TarvoGlobalInstance::processAsyncMessages(bool waitForMessage)
{
    TarvoProxyInterface* proxy = currentProxy.load();
    if (proxy == &defaultProxy)
        return E_current_thread_does_not_have_a_message_queue;
    return proxy->processAsyncMessages(waitForMessage);
}

// ---- in-flight requests

void TarvoGlobalInstance::noteRequest(uint64_t requestId, uint64_t channelId) { inFlight.note(requestId, channelId); }

bool TarvoGlobalInstance::ownedBy(uint64_t channelId, const TarvoPluginRecord* sender)
{
    const auto entry = channelRegistry.tryFind(channelId);
    return entry && entry->owner == sender;
}

bool TarvoGlobalInstance::instanceOwnedBy(uint64_t instId, const TarvoPluginRecord* sender)
{
    InstanceRecord record;
    return readRecord(instId, record) && ownedBy(record.channelId, sender);
}

bool TarvoGlobalInstance::takeInFlight(uint64_t requestId, const TarvoPluginRecord* owner)
{
    if (!owner)
        return inFlight.takeAny(requestId);
    // The channel registry is asked without the in-flight lock held.
    for (uint64_t channel : inFlight.channelsOf(requestId))
        if (ownedBy(channel, owner) && inFlight.takeOn(requestId, channel))
            return true;
    return false;
}

void TarvoGlobalInstance::failInFlight(uint64_t channelId)
{
    for (uint64_t id : inFlight.takeAllOn(channelId))
        sendErrorResponse(id, E_not_connected, "The channel of the called instance went away");
}

void TarvoGlobalInstance::sendErrorResponse(uint64_t requestId, TarvoErrorCode code, const std::string& text)
{
    TarvoU64JsonWriter w;
    tarvo::impl::writeErrorResponse(w, requestId, code, text);
    route(w.begin);
}

void TarvoGlobalInstance::routeResponse(const uint64_t* response)
{
    if (logFlags.load())
        tarvo_log_write(logger, response);
    route(response);
}

// ---- routing

void TarvoGlobalInstance::tarvoHandleMessage(const uint64_t* message) { route(message); }

void TarvoGlobalInstance::route(const uint64_t* message)
{
    if (logFlags.load())
        tarvo_log_write(logger, message);
    if (u64json::msb4(message[0]) != u64json::kMessageMsb4)
        throw TarvoErrorException(E_u64json_encoding_error);
    // Every message has its id and instance words.
    if ((message[0] & u64json::kLow48) < 3)
        throw TarvoErrorException(E_u64json_encoding_error);
    const unsigned kind = u64json::msb8(message[0]);
    const uint64_t target = message[2];
    InstanceRecord record;
    if (!readRecord(target, record)) {
        tarvo_log_error(logger, "tarvoHandleMessage(): unknown instance id %llu\n",
                        static_cast<unsigned long long>(target));
        if (kind == u64json::kRequestKind)
            sendErrorResponse(message[1], E_unknown_instance_id,
                              "unknown instance id in tarvoHandleMessage(), instance id not registered in instance "
                              "registry");
        return;
    }
    const std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> entry =
        channelRegistry.find(record.channelId);
    TarvoInterface* receiver = entry->getInterface();
    if (kind == u64json::kRequestKind)
        noteRequest(message[1], record.channelId);
    else if (kind == u64json::kResponseKind)
        takeInFlight(message[1], nullptr);
    TarvoProxyInterface* proxy = currentProxy.load();
    if (proxy == &defaultProxy) {
        receiver->tarvoHandleMessage(message);
    } else {
        tarvo::impl::TarvoDeliveryEntryScope scope(entry);
        proxy->deliverMessage(receiver, target, message);
    }
}

// ---- messages from plug-in contexts

TarvoErrorCode TarvoGlobalInstance::checkPluginMessage(TarvoPluginRecord* sender, const uint64_t* message)
{
    const uint64_t size = message[0] & u64json::kLow48;
    if (size < 3)
        return E_malformatted_request;
    const unsigned kind = u64json::msb8(message[0]);
    if (kind == u64json::kResponseKind) {
        if (!takeInFlight(message[1], sender)) {
            tarvo_log_warning(logger,
                              "Refused a response with request id 0x%016llx that is not in flight on the "
                              "sender's channels\n",
                              static_cast<unsigned long long>(message[1]));
            return E_malformatted_response;
        }
        return E_ok;
    }
    if (kind != u64json::kRequestKind && kind != u64json::kNotificationKind)
        return E_malformatted_request;
    if (TarvoU64JsonReader::valueSize(message) != size)
        return E_malformatted_request;
    TarvoReceivedRequest request(message);
    const uint64_t caller = message[1] >> 32;
    const uint64_t target = message[2];
    const std::string& method = request.method;
    if (TarvoFunctionReachTable::reachOf(method) == TarvoFunctionReach::hostOnly) {
        tarvo_log_warning(logger, "Refused '%s' from a plugin channel\n", method.c_str());
        return E_function_not_supported_by_instance;
    }
    // A registration is checked the same whether or not a registered instance
    // of the party sends it; a sender other than none must be the party's own.
    if (target == 0 && method == "instanceRegistry_registerInstance" &&
        (caller != 0 || kind == u64json::kRequestKind)) {
        if (caller != 0 && !instanceOwnedBy(caller, sender)) {
            tarvo_log_warning(logger,
                              "Refused a request whose caller id %llu is not registered on the sender's channels\n",
                              static_cast<unsigned long long>(caller));
            return E_unknown_instance_id;
        }
        std::string name;
        uint64_t channelId = kNone;
        tarvo::impl::readMandatoryStringArgument(request, kInstName, name);
        tarvo::impl::readMandatoryU64Argument(request, kChannelId, channelId);
        if (!ownedBy(channelId, sender)) {
            tarvo_log_warning(logger, "Refused a registration over a channel of another party\n");
            return E_invalid_context;
        }
        if (tarvo::impl::isReservedInstanceName(name)) {
            tarvo_log_warning(logger, "Refused the reserved name '%s' from a plugin channel\n", name.c_str());
            return E_invalid_instName;
        }
        return E_ok;
    }
    if (!instanceOwnedBy(caller, sender)) {
        tarvo_log_warning(logger, "Refused a request whose caller id %llu is not registered on the sender's channels\n",
                          static_cast<unsigned long long>(caller));
        return E_unknown_instance_id;
    }
    if (method == "instance_registerProxyFunction") {
        uint64_t proxyTarget = caller;
        if (tarvo_read_optional_argument(request, kTargetInstId, proxyTarget) && proxyTarget != caller) {
            tarvo_log_warning(logger, "Refused a proxy function for another instance from a plugin channel\n");
            return E_unsupported_argument_value;
        }
    }
    if (target == 0 && method == "instanceRegistry_unregisterInstance") {
        uint64_t aInstId = kNone;
        tarvo::impl::readMandatoryU64Argument(request, kAInstId, aInstId);
        if (!instanceOwnedBy(aInstId, sender))
            return E_unknown_instance_id;
    }
    return E_ok;
}

TarvoErrorCode TarvoGlobalInstance::handleMessageFromPlugin(TarvoPluginRecord* sender, const uint64_t* message)
{
    if (u64json::msb4(message[0]) != u64json::kMessageMsb4)
        return E_malformatted_request;
    const TarvoErrorCode refused = checkPluginMessage(sender, message);
    if (refused != E_ok)
        return refused;
    if (u64json::msb8(message[0]) == u64json::kResponseKind) {
        // Already taken out of the in-flight set by the check.
        InstanceRecord record;
        if (!readRecord(message[2], record)) {
            tarvo_log_error(logger, "tarvoHandleMessage(): unknown instance id %llu\n",
                            static_cast<unsigned long long>(message[2]));
            return E_ok;
        }
        const auto entry = channelRegistry.find(record.channelId);
        TarvoProxyInterface* proxy = currentProxy.load();
        if (logFlags.load())
            tarvo_log_write(logger, message);
        if (proxy == &defaultProxy) {
            entry->getInterface()->tarvoHandleMessage(message);
        } else {
            tarvo::impl::TarvoDeliveryEntryScope scope(entry);
            proxy->deliverMessage(entry->getInterface(), message[2], message);
        }
        return E_ok;
    }
    route(message);
    return E_ok;
}

TarvoErrorCode TarvoGlobalInstance::registerPluginChannel(TarvoPluginRecord* sender, const TarvoCChannelRecord* record,
                                                          uint64_t* channelId)
{
    auto entry = std::make_shared<tarvo::impl::TarvoChannelRegistry::TarvoCChannel>(record->handler, record->context,
                                                                                    "plugin:" + sender->path, sender);
    const uint64_t id = channelRegistry.add(std::move(entry));
    if (channelId)
        *channelId = id;
    return E_ok;
}

void TarvoGlobalInstance::unregisterPluginChannel(TarvoPluginRecord* sender, uint64_t channelId)
{
    if (!ownedBy(channelId, sender))
        throw TarvoErrorException(E_index_out_of_range);
    unregisterChannel(channelId);
}

// ---- channels

uint64_t TarvoGlobalInstance::registerChannel(TarvoInterface* receiver, const std::string& connectionInfo)
{
    return channelRegistry.add(
        std::make_shared<tarvo::impl::TarvoChannelRegistry::TarvoInterfaceChannel>(receiver, connectionInfo));
}

void TarvoGlobalInstance::unregisterChannel(uint64_t channelId)
{
    std::vector<std::pair<uint64_t, InstanceRecord>> onChannel;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        onChannel = registry.select([channelId](const InstanceRecord& r) { return r.channelId == channelId; });
    }
    for (const auto& [id, record] : onChannel) {
        TarvoCallRequest note;
        note.beginRequest("instanceRegistry_unregisterInstance", 0);
        note.params().member(kAInstId, id);
        note.expectsResponse = false;
        instance.callContext.callFunction(note, false);
    }
    channelRegistry.remove(channelId);
    failInFlight(channelId);
}

// ---- registry

uint64_t TarvoGlobalInstance::registerInstance(const std::string& name, uint64_t channelId,
                                               TarvoInterface* instanceInterface)
{
    const auto entry = channelRegistry.find(channelId);
    InstanceRecord record;
    record.instName = name;
    record.channelId = channelId;
    record.interface = instanceInterface;
    record.connectionInfo = entry->connectionInfo;
    const uint64_t id = registry.add(record, name == kEngineName ? 1 : TarvoInstanceRegistry::kNone);
    if (logFlags.load())
        tarvo_log_info(logger, "registered new instance '%s' with instId=%llu\n", name.c_str(),
                       static_cast<unsigned long long>(id));
    return id;
}

uint64_t TarvoGlobalInstance::registerInstanceAndGenerateEvent(std::string& name, uint64_t channelId, bool uniquify,
                                                               TarvoInterface* instanceInterface)
{
    // Fetched before the registry is locked: instance 1 is not waited for under it.
    const uint64_t time = getSimulationTicks();
    PreparedEvents prepared;
    const uint64_t id = registerAndPrepare(name, channelId, uniquify, instanceInterface, time, prepared);
    deliverPrepared(prepared);
    return id;
}

uint64_t TarvoGlobalInstance::registerAndPrepare(std::string& name, uint64_t channelId, bool uniquify,
                                                 TarvoInterface* instanceInterface, uint64_t time,
                                                 PreparedEvents& prepared)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    if (registry.hasName(name)) {
        if (!uniquify)
            throw TarvoErrorException(E_instance_already_registered);
        for (unsigned long long n = 1;; ++n) {
            const std::string candidate = name + "_" + std::to_string(n);
            if (!registry.hasName(candidate)) {
                name = candidate;
                break;
            }
        }
    }
    const uint64_t id = registerInstance(name, channelId, instanceInterface);
    prepareRegistryEvent("added", id, name, time, kNone, prepared);
    return id;
}

void TarvoGlobalInstance::unregisterInstanceAndGenerateEvent(uint64_t instId, uint64_t time, PreparedEvents& prepared)
{
    if (logFlags.load())
        tarvo_log_info(logger, "unregisterInstanceAndGenerateEvent(aInstId=%llu) enter\n",
                       static_cast<unsigned long long>(instId));
    const std::string name = registry.remove(instId);
    prepareRegistryEvent("removed", instId, name, time, instId, prepared);
    if (logFlags.load())
        tarvo_log_info(logger, "unregisterInstanceAndGenerateEvent() leave\n");
}

uint64_t TarvoGlobalInstance::getSimulationTicks()
{
    InstanceRecord record;
    if (!readRecord(1, record))
        return 0;
    try {
        TarvoCallRequest request;
        request.beginRequest("simulationTime_get", 1);
        if (!instance.callContext.callFunction(request, false))
            return 0;
        TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
        ObjectReader result;
        reader.openObject(result);
        uint64_t ticks = 0;
        tarvo_read_member(result, kTicks, ticks);
        return ticks;
    } catch (const TarvoErrorException&) {
        return 0;
    }
}

// ---- plug-ins

TarvoPluginRecord* TarvoGlobalInstance::createPluginContext(const std::string& name)
{
    return plugins.createContext(name, this);
}

void TarvoGlobalInstance::loadPlugin(const std::string& path) { plugins.load(path, this); }

// ---- global functions

void TarvoGlobalInstance::instanceRegistry_registerInstance(TarvoReceivedRequest& request)
{
    std::string name;
    bool uniquify = false;
    uint64_t channelId = kNone;
    tarvo::impl::readMandatoryStringArgument(request, kInstName, name);
    tarvo::impl::readOptionalBoolArgument(request, kUniquify, uniquify);
    tarvo::impl::readMandatoryU64Argument(request, kChannelId, channelId);
    if (!request.isNotification())
        takeInFlight(request.requestId(), nullptr);
    const auto entry = channelRegistry.tryFind(channelId);
    if (!entry) {
        tarvo_log_error(logger, "instanceRegistry_registerInstance(): channelId is not a valid channel\n");
        return;
    }
    TarvoInterface* channelInterface = entry->getInterface();
    const std::string requested = name;
    try {
        InstanceInfo result;
        result.instId = registerInstanceAndGenerateEvent(name, channelId, uniquify, channelInterface);
        result.instName = name;
        tarvo::impl::writeInstanceInfo(tarvo::impl::beginResultResponse(request), result);
        request.finishResponse();
    } catch (const TarvoErrorException& e) {
        const std::string text = e.errorCode == E_instance_already_registered
            ? "instance \"" + requested + "\" already registered and uniquify=false"
            : std::string("failed to add instance");
        request.errorResponse(e.errorCode, text, {});
    }
    if (request.isNotification())
        return;
    if (logFlags.load())
        tarvo_log_write(logger, request.response.begin);
    channelInterface->tarvoHandleMessage(request.response.begin);
}

void TarvoGlobalInstance::instanceRegistry_unregisterInstance(TarvoReceivedRequest& request)
{
    uint64_t aInstId = kNone;
    tarvo::impl::readMandatoryU64Argument(request, kAInstId, aInstId);
    TarvoInterface* responder = nullptr;
    // Unregistering instance 1 does not ask it for the time.
    const uint64_t time = aInstId == 1 ? 0 : getSimulationTicks();
    PreparedEvents prepared;
    {
        std::unique_lock<std::recursive_mutex> lock(registryMutex);
        InstanceRecord record;
        if (!readRecord(aInstId, record)) {
            lock.unlock();
            if (!request.isNotification())
                routeResponse(request.errorResponse(
                    E_unknown_instance_id, "instance with this id is not registered in the instance registry", {}));
            return;
        }
        if (!request.isNotification() && (request.requestId() >> 32) == aInstId) {
            responder = record.interface;
            // Its response goes straight to the channel, not through routing.
            takeInFlight(request.requestId(), nullptr);
        }
        try {
            unregisterInstanceAndGenerateEvent(aInstId, time, prepared);
        } catch (const TarvoErrorException& e) {
            lock.unlock();
            if (!request.isNotification()) {
                const uint64_t* response = request.errorResponse(e.errorCode, "failed to unregister instance", {});
                if (responder)
                    responder->tarvoHandleMessage(response);
                else
                    routeResponse(response);
            }
            return;
        }
    }
    // The "removed" events go out before the answer.
    const uint64_t* response = nullptr;
    try {
        deliverPrepared(prepared);
        if (!request.isNotification())
            response = tarvo::impl::makeVoidResponse(request);
    } catch (const TarvoErrorException& e) {
        if (!request.isNotification())
            response = request.errorResponse(e.errorCode, "failed to unregister instance", {});
    }
    if (!response)
        return;
    if (responder)
        responder->tarvoHandleMessage(response);
    else
        routeResponse(response);
}

void TarvoGlobalInstance::instanceRegistry_getList(TarvoReceivedRequest& request)
{
    std::string prefix;
    bool getProperties = false;
    readOptionalString(request, kPrefix, prefix);
    tarvo::impl::readOptionalBoolArgument(request, kGetProperties, getProperties);
    if (!getProperties) {
        answerList(request, prefix, false);
        return;
    }
    runOnCallWorker(request, [this, prefix](TarvoReceivedRequest& r) { answerList(r, prefix, true); });
}

void TarvoGlobalInstance::answerList(TarvoReceivedRequest& request, const std::string& prefix, bool getProperties)
{
    std::vector<InstanceInfo> infos;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        for (const auto& [id, r] :
             registry.select([&prefix](const InstanceRecord& r) { return matchesPrefix(r.instName, prefix); })) {
            InstanceInfo info;
            info.instId = id;
            info.instName = r.instName;
            info.connectionInfo = r.connectionInfo;
            infos.push_back(std::move(info));
        }
    }
    if (getProperties) {
        std::vector<std::unique_ptr<TarvoCallRequest>> calls;
        for (const InstanceInfo& info : infos) {
            calls.push_back(std::make_unique<TarvoCallRequest>());
            calls.back()->beginRequest("instance_getProperties", info.instId);
        }
        callInstances(calls);
        for (size_t i = 0; i < infos.size(); ++i) {
            InstanceInfo& info = infos[i];
            TarvoCallRequest& call = *calls[i];
            try {
                decodeResponse(call);
                if (call.errorCode == E_ok) {
                    TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
                    reader.readObjectIntoMap(info.properties);
                    continue;
                }
                info.properties.clear();
                info.properties["error"] = TarvoValue::makeString(callErrorText(call));
            } catch (const TarvoErrorException& e) {
                info.properties.clear();
                info.properties["error"] = TarvoValue::makeString(e.what());
            }
        }
    }
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    {
        auto array = w.beginArray();
        for (const InstanceInfo& info : infos) {
            tarvo::impl::writeInstanceInfo(w, info);
            array.element();
        }
    }
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

void TarvoGlobalInstance::instanceRegistry_getInstanceInfoByInstId(TarvoReceivedRequest& request)
{
    uint64_t aInstId = kNone;
    tarvo::impl::readMandatoryU64Argument(request, kAInstId, aInstId);
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    InstanceRecord record;
    if (!readRecord(aInstId, record)) {
        if (!request.isNotification())
            routeResponse(request.errorResponse(
                E_unknown_instance_id, "instance with this id is not registered in the instance registry", {}));
        return;
    }
    InstanceInfo info;
    info.instId = aInstId;
    info.instName = record.instName;
    tarvo::impl::writeInstanceInfo(tarvo::impl::beginResultResponse(request), info);
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

void TarvoGlobalInstance::instanceRegistry_getInstanceInfoByName(TarvoReceivedRequest& request)
{
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kInstName, name);
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    const uint64_t id = registry.idOf(name);
    if (id == kNone) {
        if (!request.isNotification())
            routeResponse(request.errorResponse(
                E_unknown_instance_name, "instance with this name is not registered in the instance registry", {}));
        return;
    }
    InstanceInfo info;
    info.instId = id;
    info.instName = name;
    tarvo::impl::writeInstanceInfo(tarvo::impl::beginResultResponse(request), info);
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

void TarvoGlobalInstance::perInstanceExecution_setStateAll(TarvoReceivedRequest& request)
{
    std::vector<uint64_t> set;
    bool enable = false;
    withArgument(kInstanceSet, [&] { tarvo_seek_argument(request, kInstanceSet).readU64Array(set); });
    withArgument(kEnable, [&] { tarvo_seek_argument(request, kEnable).readBool(enable); });
    // The ids are taken under the lock; the calls are made without it, so
    // that no instance is waited for with the registry locked.
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        ids = getInstanceIds();
    }
    for (uint64_t id : set)
        if (!std::binary_search(ids.begin(), ids.end(), id)) {
            if (!request.isNotification())
                routeResponse(
                    request.errorResponse(E_unknown_instance_id, "Found an unknown instance id in instanceSet", {}));
            return;
        }
    runOnCallWorker(request,
                    [this, ids, set, enable](TarvoReceivedRequest& r) { answerSetStateAll(r, ids, set, enable); });
}

void TarvoGlobalInstance::answerSetStateAll(TarvoReceivedRequest& request, const std::vector<uint64_t>& ids,
                                            const std::vector<uint64_t>& set, bool enable)
{
    std::vector<std::unique_ptr<TarvoCallRequest>> calls;
    for (uint64_t id : ids) {
        const bool inSet = std::find(set.begin(), set.end(), id) != set.end();
        calls.push_back(std::make_unique<TarvoCallRequest>());
        calls.back()->beginRequest("perInstanceExecution_setState", id);
        calls.back()->params().member(kEnable, inSet ? enable : !enable);
    }
    // Instances without per-instance execution, or that do not answer in
    // time, are skipped.
    callInstances(calls);
    if (!request.isNotification())
        routeResponse(tarvo::impl::makeVoidResponse(request));
}

void TarvoGlobalInstance::perInstanceExecution_getStateAll(TarvoReceivedRequest& request)
{
    runOnCallWorker(request, [this](TarvoReceivedRequest& r) { answerGetStateAll(r); });
}

void TarvoGlobalInstance::answerGetStateAll(TarvoReceivedRequest& request)
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        ids = getInstanceIds();
    }
    std::vector<std::unique_ptr<TarvoCallRequest>> calls;
    for (uint64_t id : ids) {
        calls.push_back(std::make_unique<TarvoCallRequest>());
        calls.back()->beginRequest("perInstanceExecution_getState", id);
    }
    callInstances(calls);
    std::vector<uint64_t> enabled;
    std::vector<uint64_t> disabled;
    for (size_t i = 0; i < ids.size(); ++i) {
        TarvoCallRequest& call = *calls[i];
        try {
            decodeResponse(call);
            if (call.errorCode != E_ok)
                continue; // left out of both sets
            TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
            ObjectReader result;
            reader.openObject(result);
            bool on = false;
            bool found = false;
            tarvo_read_optional_member(result, kEnable, on, found, false);
            (on ? enabled : disabled).push_back(ids[i]);
        } catch (const TarvoErrorException&) {
            // Left out of both sets.
        }
    }
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    {
        auto result = w.beginObject();
        for (const auto* set : {&enabled, &disabled}) {
            w.putMemberName(set == &enabled ? kEnabledSet : kDisabledSet);
            auto array = w.beginArray();
            for (uint64_t id : *set) {
                w.putU64(id);
                array.element();
            }
            array.end();
            result.countMember();
        }
    }
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

// ---- calls to several instances

void TarvoGlobalInstance::runOnCallWorker(TarvoReceivedRequest& request,
                                          std::function<void(TarvoReceivedRequest&)> body)
{
    if (callWorker.onWorkerThread()) {
        body(request);
        return;
    }
    const uint64_t words = TarvoU64JsonReader::valueSize(request.messageWords);
    auto copy = std::make_shared<std::vector<uint64_t>>(request.messageWords, request.messageWords + words);
    // The waiting job counts against the channel that sent it, as a queued message would.
    auto charge = std::make_shared<TarvoQueuedCharge>(words * sizeof(uint64_t));
    const bool posted = callWorker.post([this, copy, charge, body = std::move(body)] {
        TarvoReceivedRequest again(copy->data());
        try {
            body(again);
        } catch (const TarvoErrorException& e) {
            if (!again.isNotification())
                routeResponse(again.errorResponse(e.errorCode, e.getMessage(), e.getData()));
            else
                tarvo_log_error(logger, "%s failed: %s\n", again.method.c_str(), e.what());
        } catch (const std::exception& e) {
            if (!again.isNotification())
                routeResponse(again.errorResponse(E_internal_error, std::string("Internal error: ") + e.what(), {}));
        }
    });
    if (!posted)
        throw TarvoErrorExceptionString(E_not_connected, "The global instance is shutting down", {});
}

void TarvoGlobalInstance::callInstances(const std::vector<std::unique_ptr<TarvoCallRequest>>& calls)
{
    callEach(instance.callContext, calls, instance.callContext.defaultTimeoutSeconds,
             // A late answer finds nothing in flight and is dropped with a log line.
             [this](uint64_t requestId) { takeInFlight(requestId, nullptr); });
}

std::string TarvoGlobalInstance::callErrorText(const TarvoCallRequest& call)
{
    const uint64_t* m = call.message.begin;
    const uint64_t target = call.message.size() >= 3 ? m[2] : 0;
    const TarvoLogger& log = instance.logger;
    return TarvoErrorExceptionRequest(call, log.name, tarvo_log_instance_name(log, target)).what();
}

void TarvoGlobalInstance::plugin_load(TarvoReceivedRequest& request)
{
    const uint64_t* response = nullptr;
    try {
        std::string path;
        tarvo::impl::readMandatoryStringArgument(request, kPath, path);
        loadPlugin(path);
        const std::string connection = "plugin:" + path;
        std::vector<InstanceInfo> infos;
        {
            std::lock_guard<std::recursive_mutex> lock(registryMutex);
            for (const auto& [id, r] :
                 registry.select([&connection](const InstanceRecord& r) { return r.connectionInfo == connection; })) {
                InstanceInfo info;
                info.instId = id;
                info.instName = r.instName;
                info.connectionInfo = connection;
                infos.push_back(std::move(info));
            }
        }
        TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
        {
            auto array = w.beginArray();
            for (const InstanceInfo& info : infos) {
                tarvo::impl::writeInstanceInfo(w, info);
                array.element();
            }
        }
        request.finishResponse();
        response = request.response.begin;
    } catch (const TarvoErrorException& e) {
        response = request.errorResponse(e.errorCode, e.getMessage(), {});
    } catch (const std::exception&) {
        response = request.errorResponse(E_internal_error, "Error loading plugin", {});
    }
    if (!request.isNotification())
        routeResponse(response);
}

void TarvoGlobalInstance::logger_logMessage(TarvoReceivedRequest& request)
{
    std::string message;
    std::string severity;
    tarvo::impl::readMandatoryStringArgument(request, kMessage, message);
    tarvo::impl::readMandatoryStringArgument(request, kSeverityLevel, severity);
    static const char* const kLevels[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL_ERROR"};
    const bool known =
        std::any_of(std::begin(kLevels), std::end(kLevels), [&](const char* level) { return severity == level; });
    const uint64_t* response = nullptr;
    if (!known) {
        response = request.errorResponse(E_unsupported_argument_value,
                                         "Unsupported severity level value. Must be one of \"DEBUG\", \"INFO\", "
                                         "\"WARNING\", \"ERROR\", \"FATAL_ERROR\".",
                                         {});
    } else {
        LogHandler handler;
        {
            std::lock_guard<std::recursive_mutex> lock(registryMutex);
            handler = logHandler;
        }
        if (!handler) {
            response = request.errorResponse(E_internal_error, "Failed to log message", {});
        } else {
            const TarvoErrorCode code = handler(message, severity);
            response = code != E_ok ? request.errorResponse(code, "Failed to log message", {})
                                    : tarvo::impl::makeVoidResponse(request);
        }
    }
    if (!request.isNotification())
        routeResponse(response);
}

} // namespace tarvo::r0main

// ---- C functions for plug-ins: no exception crosses them

using tarvo::r0main::TarvoErrorException;
using tarvo::r0main::TarvoPluginRecord;

namespace {
template <class F>
int32_t guarded(F&& f)
{
    try {
        return static_cast<int32_t>(f());
    } catch (const TarvoErrorException& e) {
        return static_cast<int32_t>(e.errorCode);
    } catch (...) {
        return static_cast<int32_t>(tarvo::r0main::E_internal_error);
    }
}
} // namespace

int32_t tarvo_c_registerChannel(void* context, const tarvo::r0main::TarvoCChannelRecord* record, uint64_t* channelId)
{
    if (!record || !record->handler)
        return tarvo::r0main::E_unsupported_argument_value;
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        return sender->owner->registerPluginChannel(sender, record, channelId);
    });
}

int32_t tarvo_c_unregisterChannel(void* context, uint64_t channelId)
{
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        sender->owner->unregisterPluginChannel(sender, channelId);
        return tarvo::r0main::E_ok;
    });
}

int32_t tarvo_c_handleMessage(void* context, const uint64_t* message)
{
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    if (!message || tarvo::r0main::u64json::msb4(message[0]) != tarvo::r0main::u64json::kMessageMsb4)
        return tarvo::r0main::E_malformatted_request;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        return sender->owner->handleMessageFromPlugin(sender, message);
    });
}

int32_t tarvo_c_processAsyncMessages(void* context, int32_t waitForMessage)
{
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        return sender->owner->processAsyncMessages(waitForMessage != 0);
    });
}
