// The global instance's construction and destruction, its four global
// event sources and the events it sends on them.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/inprocess/TarvoGlobalInstanceNames.h"

#include <mutex>
#include <vector>

namespace tarvo::r0main {

namespace {

constexpr N kEventField = N::make("EVENT");
constexpr N kInstIdField = N::make("INST_ID");
constexpr N kInstNameField = N::make("INST_NAME");
constexpr N kMessageField = N::make("MESSAGE");
constexpr N kSeverityLevelField = N::make("SEVERITY_LEVEL");

constexpr double kOwnCallTimeoutSeconds = 60;
const char* const kGlobalName = "framework.GlobalInstance";

} // namespace

// ---- construction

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
    // Then the TCP server and the service client, while the instance still
    // works, and whatever else the layers above attached.
    deleteTcpServer();
    deleteServiceClient();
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
    // Work still queued behind messages finds the global instance gone.
    std::lock_guard<std::mutex> lifeLock(life->mutex);
    life->alive = false;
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
        event->ecInstId = stream->ecInstId;
        event->callbackWasRegistered = registrationOf(stream->ecInstId, event->callbackChannel);
        stream->beginEventRecord(event->words, time, kNone);
        fill(*stream);
        event->stopDue = stream->finishEventRecord();
        event->passed = stream->lastPassed;
        if (event->passed || event->stopDue)
            prepared.push_back(std::move(event));
    }
}

// The events go out one after the other, and a synchronous stream among
// them waits for its client's answer while the queue is served: a callback
// instance may unregister meanwhile and a newcomer be given its id. Its
// event is not delivered then: it would reach the newcomer.
void TarvoGlobalInstance::deliverPrepared(PreparedEvents& prepared)
{
    for (auto& event : prepared) {
        if (leftSince(event->ecInstId, event->callbackWasRegistered, event->callbackChannel)) {
            if (logFlags.load())
                tarvo_log_info(logger, "Event for stream %llu not sent: its callback instance %llu has left\n",
                               static_cast<unsigned long long>(event->esId),
                               static_cast<unsigned long long>(event->ecInstId));
            continue;
        }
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

void TarvoGlobalInstance::setLogLevel(uint32_t flags) { logFlags = tarvo_log_set_flags(logger, flags); }

void TarvoGlobalInstance::setLogHandler(LogHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    logHandler = std::move(handler);
}

} // namespace tarvo::r0main
