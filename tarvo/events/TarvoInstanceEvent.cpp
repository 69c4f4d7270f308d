// Event sources and streams of one instance and the event service functions.
#include "tarvo/events/TarvoInstanceEvent.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/events/TarvoEventBuffer.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoInstanceBase.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
// N::make runs at compile time for these keys, so looking up an argument builds no name at run
// time. kEsId serves in both directions: it finds the argument in incoming requests and names the
// parameter of the note that tellToDestroy() sends.
constexpr N kName = N::make("name");
constexpr N kEvSrcId = N::make("evSrcId");
constexpr N kEcInstId = N::make("ecInstId");
constexpr N kFields = N::make("fields");
constexpr N kEcFunc = N::make("ecFunc");
constexpr N kSyncEc = N::make("syncEc");
constexpr N kCounter = N::make("counter");
constexpr N kDisable = N::make("disable");
constexpr N kOptions = N::make("options");
constexpr N kIsProxy = N::make("isProxy");
constexpr N kStartVal = N::make("startVal");
constexpr N kCounterMode = N::make("counterMode");
constexpr N kMinEsId = N::make("minEsId");
constexpr N kEsId = N::make("esId");
constexpr N kRanges = N::make("ranges");
constexpr N kAspect = N::make("aspect");
constexpr N kAction = N::make("action");

// Stands in wherever no stream creator is set, so the default creator can be called without a null
// test. A source that keeps it can be listed and looked up, but creating a stream on it fails with
// E_not_implemented.
TarvoErrorCode notImplementedCreator(void*, std::unique_ptr<EventStream>&, const EventSourceEntry&,
                                     const std::vector<std::string>&)
{
    return E_not_implemented;
}

// Gives one member of an args object: arg("esId", "NumberU64", "Event stream id.") becomes
// "esId":{"type":"NumberU64","description":"Event stream id."}. The texts are pasted in unescaped,
// so they must hold no double quote or backslash; the descriptions below use single quotes for
// that reason.
std::string arg(const char* name, const char* type, const char* description, bool optional = false)
{
    return std::string("\"") + name + "\":{\"type\":\"" + type + "\",\"description\":\"" + description + "\"" +
        (optional ? ",\"optional\":true" : "") + "}";
}

// Joins the pieces into one JSON text, with a comma before each element but the first. info("d",
// {}, {}, "Null") gives {"description":"d","args":{},"errors":[],"retval":{"type":"Null"}}, so
// empty lists still make valid JSON. Like arg(), it escapes nothing.
std::string info(const std::string& description, const std::vector<std::string>& args,
                 const std::vector<const char*>& errors, const char* retval)
{
    std::string text = "{\"description\":\"" + description + "\",\"args\":{";
    for (size_t i = 0; i < args.size(); ++i)
        text += (i ? "," : "") + args[i];
    text += "},\"errors\":[";
    for (size_t i = 0; i < errors.size(); ++i)
        text += std::string(i ? "," : "") + "\"" + errors[i] + "\"";
    return text + "],\"retval\":{\"type\":\"" + retval + "\"}}";
}

// The second half of a callback function's description. It starts with the quote that closes the
// description text, so whoever uses it must put {description:' and the text in front. It is
// written with single quotes and bare keys, unlike what info() builds.
const char* const kEcArgs =
    "',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', "
    "description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the names and "
    "values of event source fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp of the "
    "event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and sent this "
    "event.'},  syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', optional:true},},"
    "retval:{type:'Null'}}";

uint64_t callerOf(const TarvoReceivedRequest& request) { return request.callerInstId(); }

// Reads from wherever request.reader stands, so the argument must have been found first;
// eventStream_create does that with tarvo_find_argument(). The name is passed only to the rule
// wrapper around the read.
void readStringArrayArgument(TarvoReceivedRequest& request, const N& name, std::vector<std::string>& out)
{
    tarvo_with_argument_rule(name, [&] { readStringArray(request.reader, out); });
}

// The reader must already stand at the options value, as above. Creation gets there with
// tarvo_find_argument(), since options may be missing; eventStream_setOptions uses
// tarvo_seek_argument().
void readOptionsArgument(TarvoReceivedRequest& request, TarvoValueMap& options)
{
    tarvo_with_argument_rule(kOptions, [&] { request.reader.readObjectIntoMap(options); });
}

// Leaves by exception and never returns, so code after a call can rely on the tested condition.
// Service functions call it with the lock held: unwinding destroys their unique_lock and so
// releases it.
[[noreturn]] void fail(TarvoErrorCode code, const std::string& message)
{
    throw TarvoErrorExceptionString(code, message, {});
}

} // namespace

// ---- EventSourceEntry

EventSourceFieldInfo& EventSourceEntry::addField(const std::string& fieldName, const std::string& fieldType,
                                                 uint64_t sizeInBytes, const std::string& fieldDescription)
{
    EventSourceFieldInfo field;
    field.name = fieldName;
    field.type = fieldType;
    field.size = sizeInBytes;
    field.description = fieldDescription;
    fields.push_back(std::move(field));
    // The reference lets the caller fill in further members of the new field. Use it before the
    // next addField(), because a later push_back may move the stored elements.
    return fields.back();
}

// Copies the part of the entry that is reported to clients; hidden becomes isHidden. The creator,
// its context and the proxy bookkeeping are left out, so a new member of the entry stays
// unreported until it is added here.
EventSourceInfo EventSourceEntry::toInfo() const
{
    EventSourceInfo info;
    info.name = name;
    info.description = description;
    info.format = format;
    info.fields = fields;
    info.counter = counter;
    info.hasSideEffects = hasSideEffects;
    info.evSrcId = evSrcId;
    info.isHidden = hidden;
    info.options = options;
    return info;
}

// ---- construction

TarvoInstanceEvent::TarvoInstanceEvent(TarvoInstanceBase* owningInstance)
    : defaultCreator(&notImplementedCreator), log("unattached TarvoInstanceEvent"),
      alive(std::make_shared<TarvoInstanceEvent*>(this))
{
    // A service made with a null instance has registered no functions and answers 0 as its
    // instance id until attachTo() is called. attachTo() works once only, so a service attached
    // here cannot be attached again.
    if (owningInstance)
        attachTo(owningInstance);
}

// The order matters. The worker stops before anything it may use is taken down, then the shared
// token is nulled so that a late registry callback finds no service, and only then do the streams
// and buffers go.
TarvoInstanceEvent::~TarvoInstanceEvent()
{
    callWorker.stop();
    *alive = nullptr;
    for (uint64_t id = 0; id < streams.size(); ++id)
        destroyEventStream(id);
    eventBuffers.dropAll();
    // Another service may have been first on this instance, in which case attachTo() left that
    // pointer alone. It is cleared only when it names this object.
    if (instance && instance->eventService == this)
        instance->eventService = nullptr;
}

// Without a mutex the result is a lock that owns nothing, so callers are written the same way in
// both cases. The mutex is recursive because functions that hold it call others that take it
// again, such as deleteEventSource() calling destroyEventStream().
std::unique_lock<std::recursive_mutex> TarvoInstanceEvent::guard()
{
    return lock ? std::unique_lock<std::recursive_mutex>(*lock) : std::unique_lock<std::recursive_mutex>();
}

// 0 means not attached to an instance.
uint64_t TarvoInstanceEvent::ownInstId() const { return instance ? instance->getInstId() : 0; }

TarvoTextPayer TarvoInstanceEvent::textPayerOf(uint64_t caller) const
{
    // The qualified name is needed: inside the class the member function of the same name hides
    // the free function, and an unqualified call would not find it.
    return tarvo::r0main::textPayerOf(instance ? instance->connectionInterface : nullptr, caller);
}

// A stream keeps its ranges until they are set again: each set would
// otherwise keep as much as a message holds, on as many streams as a client
// makes.
TarvoKeptText TarvoInstanceEvent::keepRanges(const TarvoReceivedRequest& request, const std::vector<uint64_t>& ranges,
                                            const std::string& aspect) const
{
    // Charged at 8 bytes for each number plus the length of the aspect. Two triples with the
    // aspect ":pc" cost 8 * 6 + 3 = 51 bytes. The caller holds the returned charge until the
    // stream has accepted the ranges.
    return TarvoKeptText(textPayerOf(callerOf(request)), 8 * ranges.size() + aspect.size(), E_unsupported_argument_value,
                         "eventStream_setTraceRanges");
}

void TarvoInstanceEvent::attachTo(TarvoInstanceBase* owningInstance)
{
    // A second attach would leave the first instance's decoder with functions bound to this object
    // while instance points elsewhere, so it is an internal error.
    if (instance)
        throw TarvoInternalError("TarvoInstanceEvent::attachTo(): already attached");
    // Must be set before registerFunctions(), which reaches the decoder through it.
    instance = owningInstance;
    log.name = owningInstance->getInstName();
    // The first service attached to an instance stays its eventService. A later one does not
    // replace it but still goes on to register its functions.
    if (!owningInstance->eventService)
        owningInstance->eventService = this;
    registerFunctions();
}

// Binds each function name to an object and a method, together with a text that describes its
// arguments, errors and result. The texts are not checked against the code: whoever changes what a
// function reads or raises has to change its text here as well.
void TarvoInstanceEvent::registerFunctions()
{
    TarvoFunctionDecoder& d = instance->functionDecoder;
    const char* const cls = "TarvoInstanceEvent";
    // inst and instOpt describe the same argument and differ only in the optional mark, so each
    // function below states whether a caller may leave instId out.
    const std::string inst = arg("instId", "NumberU64", "Target instance id.");
    const std::string instOpt = arg("instId", "NumberU64", "Target instance id.", true);
    const std::string esId = arg("esId", "NumberU64", "Event stream id.");
    d.registerFunction(this, "event_getEventSources", &TarvoInstanceEvent::event_getEventSources,
                       info("Returns all event sources of the instance except hidden ones.", {inst},
                            {"E_unknown_instance_id"}, "EventSourceInfo[]"),
                       cls);
    d.registerFunction(this, "event_getEventSource", &TarvoInstanceEvent::event_getEventSource,
                       info("Returns one event source by name, hidden ones included.",
                            {inst, arg("name", "String", "Event source name.")},
                            {"E_unknown_instance_id", "E_unknown_event_source"}, "EventSourceInfo"),
                       cls);
    d.registerFunction(
        this, "event_registerProxyEventSource", &TarvoInstanceEvent::event_registerProxyEventSource,
        info("Exposes an event source of a target instance on this (proxy) instance. This is an internal "
             "infrastructure function. Clients never need to call it.",
             {inst, arg("name", "String", "Event source name."),
              arg("targetInstId", "NumberU64", "Instance implementing the event source; default the caller.", true)},
             {"E_unknown_instance_id", "E_unknown_event_source", "E_event_source_already_registered"}, "Null"),
        cls);
    d.registerFunction(this, "event_unregisterProxyEventSource", &TarvoInstanceEvent::event_unregisterProxyEventSource,
                       info("Counterpart of event_registerProxyEventSource(). This is an internal infrastructure "
                            "function. Clients never need to call it.",
                            {inst, arg("name", "String", "Event source name.")},
                            {"E_unknown_instance_id", "E_unknown_event_source"}, "Null"),
                       cls);
    d.registerFunction(
        this, "eventStream_create", &TarvoInstanceEvent::eventStream_create,
        info("Creates an event stream and returns its esId. Fields that a stream did not request and that are "
             "expensive to produce are not generated; a stream may receive more fields than it asked for.",
             {instOpt, arg("counter", "Boolean", "Counter stream.", true),
              arg("counterMode", "EventCounterMode", "Behaviour on overflow and on other events.", true),
              arg("disable", "Boolean", "Create the stream disabled.", true),
              arg("ecFunc", "String", "Callback function; default 'ec_' followed by the event source name.", true),
              arg("ecInstId", "NumberU64", "Instance receiving the callbacks."),
              arg("evSrcId", "NumberU64", "Event source id."),
              arg("fields", "String[]", "Requested fields; default all fields.", true),
              arg("startVal", "NumberU64", "Counter start and reload value.", true),
              arg("stop", "Boolean", "Stop the simulation on an event.", true),
              arg("syncEc", "Boolean", "Synchronous callbacks.", true),
              arg("options", "Map[String]Value", "Source-specific options.", true),
              arg("minEsId", "NumberU64", "Lowest esId to use (infrastructure).", true),
              arg("isProxy", "Boolean", "Created through a proxy source (infrastructure).", true)},
             {"E_unknown_instance_id", "E_unknown_event_source_id", "E_unknown_event_field",
              "E_unknown_callback_instance_id", "E_unsupported_option_name", "E_unsupported_option_value",
              "E_unsupported_option_combination", "E_syncEc_mode_not_supported", "E_counter_mode_not_supported",
              "E_error_creating_event_stream", "E_error_enabling_event_stream"},
             "NumberU64"),
        cls);
    d.registerFunction(this, "eventStream_destroy", &TarvoInstanceEvent::eventStream_destroy,
                       info("Stops and destroys an event stream.", {instOpt, esId},
                            {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_error_destroying_event_stream"},
                            "Null"),
                       cls);
    d.registerFunction(
        this, "eventStream_destroyAll", &TarvoInstanceEvent::eventStream_destroyAll,
        info("Disables and destroys all event streams, errors ignored.", {instOpt}, {"E_unknown_instance_id"}, "Null"),
        cls);
    d.registerFunction(this, "eventStream_enable", &TarvoInstanceEvent::eventStream_enable,
                       info("Enables an event stream; ignored when already enabled.", {instOpt, esId},
                            {"E_unknown_instance_id", "E_unknown_event_stream_id"}, "Null"),
                       cls);
    d.registerFunction(this, "eventStream_disable", &TarvoInstanceEvent::eventStream_disable,
                       info("Disables an event stream without destroying it; ignored when already disabled.",
                            {instOpt, esId}, {"E_unknown_instance_id", "E_unknown_event_stream_id"}, "Null"),
                       cls);
    d.registerFunction(this, "eventStream_getCounter", &TarvoInstanceEvent::eventStream_getCounter,
                       info("Returns the current counter value of a counter stream.", {inst, esId},
                            {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_not_a_counter"}, "NumberU64"),
                       cls);
    d.registerFunction(
        this, "eventStream_setTraceRanges", &TarvoInstanceEvent::eventStream_setTraceRanges,
        info("Passes only events whose aspect (':pc' or a field) lies in one of the (start, end, mask) triples.",
             {arg("aspect", "String", "':pc' or a field name."), esId, inst,
              arg("ranges", "NumberU64[]", "Triples of start, end and mask.")},
             {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_not_supported_for_event_source",
              "E_unknown_event_field"},
             "Null"),
        cls);
    d.registerFunction(this, "eventStream_getState", &TarvoInstanceEvent::eventStream_getState,
                       info("Returns the current state of the resource behind the stream.", {instOpt, esId},
                            {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_not_supported_for_event_source"},
                            "EventState"),
                       cls);
    d.registerFunction(
        this, "eventStream_flush", &TarvoInstanceEvent::eventStream_flush,
        info("Emits buffered data now; the resulting callbacks carry a FLUSH_REQUEST_ID field.", {instOpt, esId},
             {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_not_supported_for_event_source"}, "Null"),
        cls);
    d.registerFunction(
        this, "eventStream_setOptions", &TarvoInstanceEvent::eventStream_setOptions,
        info("Changes source-specific options of a stream.",
             {instOpt, esId, arg("options", "Map[String]Value", "Options.")},
             {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_not_supported_for_event_source",
              "E_unsupported_option_name", "E_unsupported_option_value", "E_unsupported_option_combination"},
             "Null"),
        cls);
    d.registerFunction(this, "eventStream_action", &TarvoInstanceEvent::eventStream_action,
                       info("Runs a breakpoint action on the stream (called by breakpoints).",
                            {instOpt, esId, arg("action", "BreakpointAction", "The action.")},
                            {"E_unknown_instance_id", "E_unknown_event_stream_id", "E_not_supported_for_event_source"},
                            "Null"),
                       cls);
    // This and the three registrations after it are bound to eventBuffers and not to this object,
    // so the decoder calls the buffer service directly and none of the stream functions here is
    // involved.
    d.registerFunction(
        &eventBuffers, "eventBuffer_create", &TarvoEventBufferService::eventBuffer_create,
        info("Creates an event buffer and the event streams that fill it, on this or any other instance. The mode "
             "says what happens when the content reaches bufferSize: 'send' calls ebcFunc with the content, "
             "'overwrite' keeps the newest events, 'drop' keeps the oldest ones.",
             {instOpt, arg("eventStreamInfos", "EventStreamInfo[]", "The streams to create."),
              arg("mode", "String", "'send' (default), 'overwrite' or 'drop'.", true),
              arg("bufferSize", "NumberU64", "Size in bytes, default 1 MB; not a hard limit.", true),
              arg("ebcFunc", "String", "Callback function, default 'ebc_default'.", true),
              arg("ebcInstId", "NumberU64", "Instance receiving the callbacks, default the caller.", true),
              arg("syncEbc", "Boolean", "The callback blocks.", true)},
             {"E_unknown_instance_id", "E_unknown_event_source_id", "E_unknown_event_field",
              "E_unknown_callback_instance_id", "E_unsupported_option_name", "E_unsupported_option_value",
              "E_unsupported_option_combination", "E_syncEc_mode_not_supported", "E_unknown_mode",
              "E_error_creating_event_stream", "E_error_enabling_event_stream"},
             "EventBufferInfo"),
        cls);
    d.registerFunction(
        &eventBuffers, "eventBuffer_flush", &TarvoEventBufferService::eventBuffer_flush,
        info("Sends the content to the callback and clears the buffer; the callback is called also "
             "for an empty buffer.",
             {instOpt, arg("evBufId", "NumberU64", "Event buffer id."), arg("mode", "String", "Not used.", true)},
             {"E_unknown_instance_id", "E_unknown_event_buffer_id", "E_unknown_mode"}, "Null"),
        cls);
    d.registerFunction(&eventBuffers, "eventBuffer_destroy", &TarvoEventBufferService::eventBuffer_destroy,
                       info("Destroys the buffer and the streams created for it.",
                            {instOpt, arg("evBufId", "NumberU64", "Event buffer id.")},
                            {"E_unknown_instance_id", "E_unknown_event_buffer_id", "E_unknown_event_stream_id",
                             "E_error_destroying_event_stream"},
                            "Null"),
                       cls);
    // The braces and quotes opened here are closed by kEcArgs. The result starts with
    // {description:'Event buffer ingress port.',args:{ and ends with the retval part.
    d.registerFunction(&eventBuffers, "ec_eventBuffer", &TarvoEventBufferService::ec_eventBuffer,
                       std::string("{description:'") + "Event buffer ingress port." + kEcArgs, cls);
}

// ---- sources

EventSourceEntry& TarvoInstanceEvent::addEventSource(const std::string& name, bool hidden)
{
    EventSourceEntry entry;
    entry.name = name;
    entry.hidden = hidden;
    // The id is the entry's position in sources. Deleting a source only marks its entry invalid,
    // so positions do not shift and the ids that streams hold keep naming the same entry.
    entry.evSrcId = sources.size();
    // The default creator is copied now. A later setDefaultEventStreamCreator() affects sources
    // added after it and leaves this one as it is, so the default has to be set before the sources
    // that rely on it.
    entry.creatorContext = defaultCreatorContext;
    entry.creator = defaultCreator;
    sources.push_back(std::move(entry));
    // The id comes from the stored entry because the local one has been moved from. There is no
    // duplicate test as in addEventSourceEntry(): after a second add under the same name, the name
    // leads to the newer entry.
    sourceIdsByName[name] = sources.back().evSrcId;
    return sources.back();
}

EventSourceEntry& TarvoInstanceEvent::addEventSource(const std::string& name, TarvoEventEmitter& emitter, bool hidden)
{
    EventSourceEntry& entry = addEventSource(name, hidden);
    // Has to follow the plain overload, which has just put the default creator into the entry;
    // attaching makes the emitter the origin of its streams instead.
    emitter.attachTo(entry, this);
    return entry;
}

uint64_t TarvoInstanceEvent::addEventSourceEntry(const EventSourceEntry& entry)
{
    // Only names in use count as duplicates. deleteEventSource() erases the name from this map, so
    // the name of a deleted source can be added again and gets a new id.
    if (sourceIdsByName.count(entry.name))
        throw TarvoInternalError("Duplicate event source added (" + entry.name + ")");
    sources.push_back(entry);
    // Whatever id the given entry carried is overwritten by its position: the fifth entry gets 4.
    // The caller learns the id from the return value.
    sources.back().evSrcId = sources.size() - 1;
    sourceIdsByName[entry.name] = sources.back().evSrcId;
    return sources.back().evSrcId;
}

EventSourceEntry& TarvoInstanceEvent::enhanceEventSource(const std::string& name)
{
    const auto it = sourceIdsByName.find(name);
    if (it == sourceIdsByName.end())
        throw TarvoInternalError("enhanceEventSource(" + name + "): Unknown event source");
    // The entry is handed out for changes in place. Its name and evSrcId must not be changed this
    // way, since the name map and the position in sources would no longer agree with them;
    // renameEventSource() keeps the map in step.
    return sources[it->second];
}

bool TarvoInstanceEvent::hasEventSource(const std::string& name) const { return sourceIdsByName.count(name) != 0; }

void TarvoInstanceEvent::deleteEventSource(const std::string& name)
{
    const auto it = sourceIdsByName.find(name);
    if (it == sourceIdsByName.end())
        throw TarvoInternalError("deleteEventSource(" + name + "): Unknown event source");
    const uint64_t sourceId = it->second;
    auto lk = guard();
    // The streams go first, while the entry still holds its data, so that each stream's disable()
    // runs with its source intact. The lock is held up to the end, through the clearing of the
    // entry.
    for (uint64_t id = 0; id < streams.size(); ++id)
        if (streams[id] && streams[id]->evSrcId == sourceId)
            destroyEventStream(id);
    EventSourceEntry& entry = sources[sourceId];
    if (entry.isProxy) {
        // Entries stay for good: what a client's proxy kept goes with it, or
        // registering and unregistering proxies would pile their texts up.
        entry.description.clear();
        entry.format.clear();
        entry.fields.clear();
        entry.options.clear();
        entry.proxyEsIds.clear();
        entry.keptTexts.reset();
    }
    entry.isProxy = false;
    sourceIdsByName.erase(name);
    // The entry keeps its place, as removing it would shift the ids after it. From here
    // getEventSourceEntry() answers null for the id, while sourceName() can still read the name.
    entry.valid = false;
}

void TarvoInstanceEvent::renameEventSource(const std::string& oldName, const std::string& newName)
{
    const auto it = sourceIdsByName.find(oldName);
    if (it == sourceIdsByName.end())
        throw TarvoInternalError("renameEventSource(" + oldName + ", " + newName + "): Unknown event source");
    // Renaming onto itself would delete the source itself.
    if (oldName == newName)
        return;
    // The id stays the same, so streams of the renamed source go on without notice. If the new
    // name is taken, the source that has it is deleted with its streams: with "a" as 0 and "b" as
    // 1, renaming "a" to "b" deletes 1, and "b" then leads to 0.
    const uint64_t sourceId = it->second;
    if (sourceIdsByName.count(newName))
        deleteEventSource(newName);
    sourceIdsByName.erase(oldName);
    sources[sourceId].name = newName;
    sourceIdsByName[newName] = sourceId;
}

EventSourceEntry* TarvoInstanceEvent::getEventSourceEntry(uint64_t sourceId)
{
    // Covers an id beyond the table, a deleted source and kNoEventId, which is larger than any
    // position. Callers need just the one null test.
    if (sourceId >= sources.size() || !sources[sourceId].valid)
        return nullptr;
    return &sources[sourceId];
}

EventStream* TarvoInstanceEvent::getEventStream(uint64_t streamId)
{
    // Null for an id beyond the table and also for a free slot, because destroyed streams leave an
    // empty pointer behind.
    return streamId < streams.size() ? streams[streamId].get() : nullptr;
}

void TarvoInstanceEvent::setDefaultEventStreamCreator(void* context, EventStreamCreator creator)
{
    defaultCreatorContext = context;
    // A null creator selects the built-in one that answers E_not_implemented, so the default is
    // never null.
    defaultCreator = creator ? creator : &notImplementedCreator;
}

// ---- stream ids

uint64_t TarvoInstanceEvent::allocateEsId(uint64_t minEsId)
{
    // Takes the first free id in list order that is at least minEsId, which need not be the
    // smallest. Freed ids are appended, so of the usable ones the one nearest the front is reused
    // first.
    for (auto it = freeEsIds.begin(); it != freeEsIds.end(); ++it)
        if (*it >= minEsId) {
            const uint64_t id = *it;
            freeEsIds.erase(it);
            return id;
        }
    const uint64_t n = streams.size();
    // No free id fits, so the table grows until minEsId has a slot, and by at least one. With 3
    // slots and minEsId 5, m is max(4, 6) = 6. The caller has to bound minEsId first, since it
    // decides the new size and minEsId + 1 would wrap to 0 for all ones.
    const uint64_t m = std::max(n + 1, minEsId + 1);
    streams.resize(m);
    // The slots skipped by the jump become free ids. In the example 3 and 4 go on the list, and
    // the last slot, 5, is left out because it is the one returned.
    for (uint64_t id = n; id + 1 < m; ++id)
        freeEsIds.push_back(id);
    return m - 1;
}

// Stores a stream under an id chosen beforehand and destroys whatever the slot held. freeEsIds is
// not touched, so the id must not be on that list, or allocateEsId() would hand it out a second
// time.
void TarvoInstanceEvent::placeStream(uint64_t streamId, std::unique_ptr<EventStream> stream)
{
    if (streamId >= streams.size())
        streams.resize(streamId + 1);
    streams[streamId] = std::move(stream);
}

// For a stream whose setup failed. Unlike destroyEventStream() it neither calls disable() nor
// looks at sendDepth, and it expects streamId to lie within the table.
void TarvoInstanceEvent::freeSlot(uint64_t streamId)
{
    streams[streamId].reset();
    freeEsIds.push_back(streamId);
}

// Takes the lock itself, so it can be called with or without it. False means there was no such
// stream, which lets the loops in this class pass every id without testing for empty slots. The
// code that disable() returns is ignored.
bool TarvoInstanceEvent::destroyEventStream(uint64_t streamId)
{
    auto lk = guard();
    if (streamId >= streams.size() || !streams[streamId])
        return false;
    // Moved out of the table before disable() runs. Should that call lead back here, the slot is
    // already empty and a second destroy of the same id just answers false.
    std::unique_ptr<EventStream> stream = std::move(streams[streamId]);
    if (stream->enabled)
        stream->disable();
    if (stream->sendDepth > 0) {
        // Its delivery is still running: the stream deletes itself when it returns.
        stream->cancelMark.store(true);
        stream->deletePending = true;
        // Gives up ownership without freeing: the delivery further up the stack still uses the
        // object, and with deletePending set it is the one to delete it. The reset() below then
        // has nothing to do.
        stream.release();
    }
    stream.reset();
    // Comes after the reset, so a stream freed here is fully gone before its id can be given out.
    // A stream still in delivery has also left the table, and its id may be reused while it
    // finishes.
    freeEsIds.push_back(streamId);
    return true;
}

void TarvoInstanceEvent::destroyAllEventStreams()
{
    auto lk = guard();
    for (uint64_t id = 0; id < streams.size(); ++id)
        destroyEventStream(id);
}

// ---- answering

bool TarvoInstanceEvent::offDeliveringThread(TarvoReceivedRequest& request)
{
    // True means that the request has been passed on to callWorker: the caller must return at once
    // without answering. False means to carry on with the request on the current thread.
    return instance && redispatchOffDeliveringThread(callWorker, instance->functionDecoder, request);
}

// Every answer built in this class leaves through here. The functions that hold the service's lock
// drop it before they call this, so sending does not keep other threads from the streams.
void TarvoInstanceEvent::answer(TarvoReceivedRequest& request, const uint64_t* response)
{
    instance->functionDecoder.sendResponse(request, response);
}

void TarvoInstanceEvent::answerError(TarvoReceivedRequest& request, TarvoErrorCode code, const std::string& message)
{
    answer(request, request.errorResponse(code, message, {}));
}

void TarvoInstanceEvent::answerNull(TarvoReceivedRequest& request)
{
    answer(request, tarvo::impl::makeVoidResponse(request));
}

// Shared start of the stream functions. A returned stream is local, and lk still holds the lock
// for working on it. Null means that the request has been forwarded and lk is empty, so the caller
// returns without answering.
EventStream* TarvoInstanceEvent::localStreamOrForward(TarvoReceivedRequest& request,
                                                      std::unique_lock<std::recursive_mutex>& lk)
{
    uint64_t streamId = kNoEventId;
    EventStream* stream = findStream(request, streamId);
    if (!stream->isProxy)
        return stream;
    // lk is the caller's own lock, passed by reference; assigning an empty one releases the mutex.
    // Forwarding calls another instance, and the lock must not be held during that.
    lk = std::unique_lock<std::recursive_mutex>();
    forwardToProxy(request, *stream, streamId);
    return nullptr;
}

// Never returns null: an unknown id leaves by exception. It also gives the id back through
// streamId, which forwarding needs. Call it with the lock held, as the pointer is good only while
// no other thread can destroy the stream.
EventStream* TarvoInstanceEvent::findStream(TarvoReceivedRequest& request, uint64_t& streamId)
{
    tarvo::impl::readMandatoryU64Argument(request, kEsId, streamId);
    EventStream* stream = getEventStream(streamId);
    if (!stream)
        fail(E_unknown_event_stream_id, "Unknown event stream id");
    return stream;
}

const std::string& TarvoInstanceEvent::sourceName(const EventStream& stream) const
{
    // The function returns a reference, so the fallback needs an object that outlives the call.
    static const std::string unknown;
    return stream.evSrcId < sources.size() ? sources[stream.evSrcId].name : unknown;
}

// ---- functions

void TarvoInstanceEvent::event_getEventSources(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    {
        // The inner block ends the life of array before finishResponse() runs, so the array is
        // closed by then. element() follows each value that was written, and skipped sources write
        // nothing.
        auto array = w.beginArray();
        for (const EventSourceEntry& entry : sources)
            if (entry.valid && !entry.hidden) {
                writeEventSourceInfo(w, entry.toInfo());
                array.element();
            }
    }
    request.finishResponse();
    answer(request, request.response.begin);
}

void TarvoInstanceEvent::event_getEventSource(TarvoReceivedRequest& request)
{
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kName, name);
    // Looked up by name alone, so a hidden source is found here although event_getEventSources
    // leaves it out. A deleted one is not found, since its name has left the map.
    const auto it = sourceIdsByName.find(name);
    if (it == sourceIdsByName.end())
        fail(E_unknown_event_source, "event_getEventSource(" + name + "): Unknown event source");
    writeEventSourceInfo(tarvo::impl::beginResultResponse(request), sources[it->second].toInfo());
    request.finishResponse();
    answer(request, request.response.begin);
}

// Checks that need no lock come first, then the registry subscription, then everything that
// touches the stream table under the lock. Up to allocateEsId() a failure only has to raise an
// error; a failing option or enable after it must also give the slot back.
void TarvoInstanceEvent::eventStream_create(TarvoReceivedRequest& request)
{
    uint64_t sourceId = kNoEventId;
    uint64_t callbackInstId = kNoEventId;
    tarvo::impl::readMandatoryU64Argument(request, kEvSrcId, sourceId);
    tarvo::impl::readMandatoryU64Argument(request, kEcInstId, callbackInstId);
    EventSourceEntry* found = getEventSourceEntry(sourceId);
    if (!found)
        fail(E_unknown_event_source_id, "Unknown event source id");
    // Decided before the lock is taken and before the other arguments are read, because the stream
    // of a proxy source is made by a different path with its own handling of the request.
    if (found->isProxy) {
        if (offDeliveringThread(request))
            return;
        createProxyStream(request, *found, sourceId, callbackInstId);
        return;
    }
    const uint64_t caller = callerOf(request);
    // Not any ecInstId is taken: a peer could have this stream's events
    // sent to an instance of another peer.
    if (instance->connectionInterface && !instance->connectionInterface->mayAddressCallback(caller, callbackInstId))
        fail(E_unknown_callback_instance_id, "The callback instance is not reached through the caller's channel");
    // A missing argument is turned into the full list of the source's field names, and these names
    // count towards the kept text below. A list that is given but empty is passed to the creator
    // as it is.
    std::vector<std::string> fields;
    if (tarvo_find_argument(request, kFields))
        readStringArrayArgument(request, kFields, fields);
    else
        for (const EventSourceFieldInfo& field : found->fields)
            fields.push_back(field.name);
    // Before the lock: subscribing calls the global instance and waits.
    if (!registrySubscribed)
        subscribeToInstanceRemoval();
    auto lk = guard();
    // The subscription may have added sources: look the entry up again.
    EventSourceEntry& entry = sources[sourceId];
    // A copy, so the messages below do not depend on the entry, which the creator and the stream's
    // own calls might change.
    const std::string name = entry.name;
    std::string function;
    if (readOptionalStringArgument(request, kEcFunc, function) && !function.empty()) {
        checkKeptText(function, E_unsupported_argument_value, "ecFunc");
        // compare() looks at no more than the first three characters, and a shorter name such as
        // "ec" simply compares unequal. An empty ecFunc does not get this far: it is treated like
        // a missing one and becomes "ec_" and the source name.
        if (function.compare(0, 3, "ec_") != 0)
            fail(E_unsupported_argument_value,
                 "ecFunc must always start with 'ec_' (event source name=" + name + ", ecFunc=" + function + ")");
    } else {
        function = "ec_" + name;
    }
    bool synchronous = false;
    bool isCounter = false;
    bool disabled = false;
    bool isProxyStream = false;
    tarvo::impl::readOptionalBoolArgument(request, kSyncEc, synchronous);
    tarvo::impl::readOptionalBoolArgument(request, kCounter, isCounter);
    tarvo::impl::readOptionalBoolArgument(request, kDisable, disabled);
    TarvoValueMap options;
    const bool hasOptions = tarvo_find_argument(request, kOptions);
    if (hasOptions)
        readOptionsArgument(request, options);
    tarvo::impl::readOptionalBoolArgument(request, kIsProxy, isProxyStream);
    uint64_t start = 0;
    EventCounterMode mode;
    // startVal and counterMode are read only for a counter stream; without counter they are
    // ignored, whatever they hold. The defaults are a start of 0 and a default-constructed mode.
    if (isCounter) {
        tarvo_read_optional_argument(request, kStartVal, start);
        if (tarvo_find_argument(request, kCounterMode))
            tarvo_with_argument_rule(kCounterMode, [&] { readEventCounterMode(request.reader, mode); });
    }
    // Charged before the stream is made: its texts (the callback function
    // and the field names) are kept as long as it.
    TarvoKeptText kept(textPayerOf(caller), function.size() + keptNameBytes(fields), E_unsupported_argument_value,
                       "eventStream_create");
    std::unique_ptr<EventStream> stream;
    const TarvoErrorCode created =
        entry.creator ? entry.creator(entry.creatorContext, stream, entry, fields) : E_not_implemented;
    // A creator can fail in two ways: by its code, which is passed on, or by answering E_ok
    // without a stream, which is reported as E_error_creating_event_stream. Past this line stream
    // is not null.
    if (created != E_ok || !stream)
        fail(created != E_ok ? created : E_error_creating_event_stream,
             "Failed to create the event stream (event source " + name + ")");
    uint64_t minEsId = 0;
    tarvo_read_optional_argument(request, kMinEsId, minEsId);
    // minEsId is bounded: the stream table grows to it, so a peer's number
    // would decide an allocation.
    if (minEsId > streams.size() + kMaxEsIdJump)
        fail(E_unsupported_argument_value, "minEsId is too far beyond the event stream table");
    const uint64_t streamId = allocateEsId(minEsId);
    EventStream* s = stream.get();
    // The stream is in the table before init(), setOptions() and enable() run, so a lookup of its
    // id from within those calls finds it. s stays usable because the move changes the owner and
    // not the object.
    streams[streamId] = std::move(stream);
    s->init(instance, this, sourceId, callbackInstId, function, streamId, synchronous);
    s->keptTexts = std::move(kept);
    if (isCounter)
        s->setCounter(start, mode);
    if (isProxyStream)
        s->sInstId = caller;
    // A notification leaves creatorInstId at kNoEventId, so for its stream mayDestroy() goes by
    // the callback instance alone.
    if (!request.isNotification())
        s->creatorInstId = caller;
    TarvoErrorCode code = E_ok;
    std::string message;
    if (hasOptions) {
        std::string optionMessage;
        // Options are set before the stream is enabled, so already the first event follows them.
        // True tells the stream that this is its creation, unlike the call in
        // eventStream_setOptions.
        code = s->setOptions(options, true, optionMessage);
        if (code != E_ok)
            message = "Error setting options for event '" + name + "': " + optionMessage;
    }
    // Skipped after an option error, so that the first failure is the one reported. A stream
    // created with disable set stays in the table and waits for eventStream_enable.
    if (code == E_ok && !disabled) {
        code = s->enable();
        if (code != E_ok)
            message = "Failed to enable event stream for event '" + name + "'";
    }
    if (code != E_ok) {
        // The slot is given back before fail() throws, as nothing further up knows the id. This
        // also destroys the stream, so s must not be used afterwards; code and message are
        // separate copies.
        freeSlot(streamId);
        fail(code, message);
    }
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    w.putU64(streamId);
    request.finishResponse();
    // The answer has been written under the lock and is sent without it. Once it is released
    // another thread may destroy the stream, so only the request is touched from here on.
    lk = std::unique_lock<std::recursive_mutex>();
    answer(request, request.response.begin);
}

bool TarvoInstanceEvent::mayDestroy(const TarvoReceivedRequest& request, const EventStream& stream) const
{
    // Without a connection interface there are no clients to tell apart, so every caller may
    // destroy every stream.
    if (!instance || !instance->connectionInterface)
        return true;
    // A notification names its caller as a request does (a transport gives
    // one that names none its connection's instance), so an owner that tears
    // its streams down without waiting for the answers destroys its own.
    const uint64_t caller = callerOf(request);
    // Three callers qualify: the instance that receives the events, the one that created the
    // stream, and one that may address the receiving instance through its channel. With receiver 7
    // and creator 5, callers 7 and 5 pass at once and any other depends on the channel test.
    return caller == stream.ecInstId || caller == stream.creatorInstId ||
        instance->connectionInterface->mayAddressCallback(caller, stream.ecInstId);
}

void TarvoInstanceEvent::eventStream_destroy(TarvoReceivedRequest& request)
{
    uint64_t streamId = kNoEventId;
    auto lk = guard();
    EventStream* stream = findStream(request, streamId);
    // Any client could otherwise end the streams of every other client and
    // of the host (its own subscriptions to the instance registry and to
    // the shutdown, through which departures are cleaned up): a stream
    // that is neither the caller's nor made on its behalf is refused, as
    // one that does not exist.
    if (!mayDestroy(request, *stream))
        fail(E_unknown_event_stream_id, "Unknown event stream id (the stream belongs to another client)");
    if (stream->isProxy) {
        lk = std::unique_lock<std::recursive_mutex>();
        forwardToProxy(request, *stream, streamId);
        return;
    }
    // Disabled here and not left to destroyEventStream(), which ignores the code. If disable()
    // fails, the error is answered and the stream stays in the table under its id.
    if (stream->enabled) {
        // Answered with the stream's own code.
        const TarvoErrorCode code = stream->disable();
        if (code != E_ok)
            fail(code, "Failed to disable event stream (event source " + sourceName(*stream) + ")");
    }
    destroyEventStream(streamId);
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_destroyAll(TarvoReceivedRequest& request)
{
    {
        // As for eventStream_destroy: the streams of others stay.
        auto lk = guard();
        // Streams the caller may not destroy are passed over without an error, and the answer is
        // Null even when nothing was destroyed.
        for (uint64_t id = 0; id < streams.size(); ++id)
            if (streams[id] && mayDestroy(request, *streams[id]))
                destroyEventStream(id);
    }
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_enable(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    // An already enabled stream is answered with Null without a second enable() call.
    if (!stream->enabled) {
        const TarvoErrorCode code = stream->enable();
        if (code != E_ok)
            fail(code, "Failed to enable event stream (event stream " + sourceName(*stream) + ")");
    }
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_disable(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    // The counterpart of the test in eventStream_enable: disabling twice succeeds and calls
    // disable() once.
    if (stream->enabled) {
        const TarvoErrorCode code = stream->disable();
        if (code != E_ok)
            fail(code, "Failed to disable event stream (" + sourceName(*stream) + ")");
    }
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_getCounter(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    // A stream created without counter has no meaningful value, so it is an error and not an
    // answer of 0.
    if (!stream->counter)
        fail(E_not_a_counter, "Not a counter (event source " + sourceName(*stream) + ")");
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    w.putU64(stream->counterValue);
    request.finishResponse();
    lk = std::unique_lock<std::recursive_mutex>();
    answer(request, request.response.begin);
}

void TarvoInstanceEvent::eventStream_setTraceRanges(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    std::vector<uint64_t> newRanges;
    std::string newAspect;
    tarvo_with_argument_rule(kRanges, [&] { tarvo_seek_argument(request, kRanges).readU64Array(newRanges); });
    tarvo::impl::readMandatoryStringArgument(request, kAspect, newAspect);
    // Charged before the stream is changed: if the charge is refused, the old ranges stay in
    // force.
    TarvoKeptText kept = keepRanges(request, newRanges, newAspect);
    // Ranges come as triples of start, end and mask, so 6 numbers are two ranges and 7 are refused
    // before the stream sees them. An empty list passes the test, as 0 % 3 is 0, and is left to
    // the stream.
    const TarvoErrorCode code =
        newRanges.size() % 3 != 0 ? E_not_supported_for_event_source : stream->setTraceRanges(newAspect, newRanges);
    if (code != E_ok)
        fail(code, "Failed to set ranges for the given aspect (event source " + sourceName(*stream) + ")");
    // Moved in only after success, replacing the charge for the previous ranges. If setting fails,
    // the stream keeps the charge it had and the new one ends with this function.
    stream->keptRanges = std::move(kept);
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_getState(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    TarvoValueMap state;
    const TarvoErrorCode code = stream->getState(state);
    if (code != E_ok)
        fail(code, "Failed to get the current state (event source " + sourceName(*stream) + ")");
    // The state is collected into a map first, so a stream that fails to give it leads to an error
    // answer before any result has been started.
    tarvo::impl::beginResultResponse(request).putValueMap(state);
    request.finishResponse();
    lk = std::unique_lock<std::recursive_mutex>();
    answer(request, request.response.begin);
}

void TarvoInstanceEvent::eventStream_flush(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    // The id goes along so that the callbacks caused by this flush can name the request that asked
    // for it. The stream runs its flush with the service's lock held.
    const TarvoErrorCode code = stream->flush(request.requestId());
    if (code != E_ok)
        fail(code, "Failed to flush event stream (event source " + sourceName(*stream) + ")");
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_setOptions(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    TarvoValueMap options;
    tarvo_seek_argument(request, kOptions);
    readOptionsArgument(request, options);
    // Used as it stands if the stream fails without a text of its own, since setOptions() may
    // replace or extend it. At creation the message starts out empty and is appended to a prefix
    // instead.
    std::string message = "Error setting options (event source " + sourceName(*stream) + ")";
    const TarvoErrorCode code = stream->setOptions(options, false, message);
    if (code != E_ok)
        fail(code, message);
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::eventStream_action(TarvoReceivedRequest& request)
{
    auto lk = guard();
    EventStream* stream = localStreamOrForward(request, lk);
    if (!stream)
        return;
    BreakpointAction action;
    // Places the reader at the value that readBreakpointAction() then reads; the argument is
    // mandatory.
    tarvo_seek_argument(request, kAction);
    tarvo_with_argument_rule(kAction, [&] { readBreakpointAction(request.reader, action); });
    const TarvoErrorCode code = stream->action(action);
    if (code != E_ok)
        fail(code, "Error executing action (event source " + sourceName(*stream) + ")");
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

// ---- registry removal

void TarvoInstanceEvent::subscribeToInstanceRemoval()
{
    // Set before the attempt and not after its success. A create that arrives while this one waits
    // does not subscribe again, and a failed subscription is logged once and not tried anew with
    // each stream.
    registrySubscribed = true;
    if (!instance)
        return;
    // The registry may keep the callback longer than this service lives. The lambda therefore
    // holds the shared token and not this: the destructor nulls the pointer inside, and later
    // calls find null and answer E_ok.
    std::shared_ptr<TarvoInstanceEvent*> token = alive;
    try {
        instance->addInstanceRegistryCallback([token](uint64_t streamId, const TarvoValueMap& fields, uint64_t time,
                                                      uint64_t sourceInstId, bool synchronous,
                                                      std::string& errorMessage) {
            TarvoInstanceEvent* service = *token;
            return service
                ? service->onInstanceRegistryChanged(streamId, fields, time, sourceInstId, synchronous, errorMessage)
                : E_ok;
        });
    } catch (const TarvoErrorException& e) {
        tarvo_log_warning(log,
                          "Failed to create TARVO_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned %s. "
                          "This instance will not be able to automatically destroy event streams for instances that "
                          "are unregistered.",
                          e.what());
    }
}

namespace {
// The type in which a field arrives is up to its sender, so an id is accepted as a number, a text
// or raw bytes.
uint64_t fieldAsU64(const TarvoValue& value, bool& ok)
{
    ok = true;
    switch (value.type) {
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
    case U64JSON_BOOLEAN:
        return value.number;
    case U64JSON_STRING: {
        if (value.data.empty() || value.data[0] == '-')
            return 0;
        char* end = nullptr;
        errno = 0;
        // Base 0 lets the prefix choose the base: "31" and "0x1f" both give 31, while "010" is
        // octal and gives 8. Text after the number or a value out of range gives 0. errno is
        // cleared first because strtoull() sets it only on failure.
        const unsigned long long v = std::strtoull(value.data.c_str(), &end, 0);
        return (errno != 0 || *end != '\0') ? 0 : static_cast<uint64_t>(v);
    }
    case U64JSON_BYTE_ARRAY: {
        uint64_t v = 0;
        // Little-endian, at most eight bytes: 0x34 0x12 gives 0x34 | 0x12 << 8 = 0x1234. The cast
        // to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher ones.
        for (size_t i = 0; i < value.data.size() && i < 8; ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
        return v;
    }
    default:
        return 0;
    }
}
} // namespace

TarvoErrorCode TarvoInstanceEvent::onInstanceRegistryChanged(uint64_t, const TarvoValueMap& fields, uint64_t, uint64_t,
                                                             bool, std::string&)
{
    // Only an event whose EVENT is the text "removed" and which carries an INST_ID leads to any
    // work. Everything else is answered with E_ok, so other registry changes pass without effect.
    const auto event = fields.find("EVENT");
    if (event == fields.end() || event->second.type != U64JSON_STRING || event->second.data != "removed")
        return E_ok;
    const auto id = fields.find("INST_ID");
    if (id == fields.end())
        return E_ok;
    bool ok = false;
    const uint64_t removed = fieldAsU64(id->second, ok);
    // Streams that a proxy's target made for the instance that left.
    std::vector<std::pair<uint64_t, uint64_t>> madeByTargets;
    {
        auto lk = guard();
        // What its requests are still waiting to make goes first: each
        // learns it when its wait ends, and undoes it. Held while the rest
        // goes, so that no request puts a making of it in place meanwhile.
        auto settled = owners.settle();
        if (ok)
            owners.depart(removed, settled);
        // Goes by the receiving instance, not the creator: a stream that the departed instance
        // created for another receiver is not ended by this loop.
        for (uint64_t streamId = 0; streamId < streams.size(); ++streamId)
            if (streams[streamId] && streams[streamId]->ecInstId == removed) {
                EventStream& stream = *streams[streamId];
                // The target needs telling only if it is still there. When the target itself is
                // the one that left, its part of the stream went with it and the local stream is
                // simply destroyed.
                if (ok && stream.isProxy && stream.evSrcId < sources.size() && sources[stream.evSrcId].isProxy &&
                    sources[stream.evSrcId].proxyTargetInstId != removed) {
                    EventSourceEntry& entry = sources[stream.evSrcId];
                    // Only noted here and sent after the block, so that no call to another
                    // instance is made with the lock held.
                    madeByTargets.emplace_back(entry.proxyTargetInstId, streamId);
                    // Has to happen before the destroy below, which frees the id for reuse: a list
                    // of 4, 7, 9 becomes 4, 9 when 7 goes. Otherwise the entry would go on listing
                    // an id that may soon belong to an unrelated stream.
                    entry.proxyEsIds.erase(std::remove(entry.proxyEsIds.begin(), entry.proxyEsIds.end(), streamId),
                                           entry.proxyEsIds.end());
                }
                destroyEventStream(streamId);
            }
        // A proxy source is not kept until it is unregistered: one whose
        // target or registrant left would hand the streams of later clients
        // to whoever is given that id next, and keep its name taken. It goes
        // with them, its proxy streams locally (the target is gone).
        std::vector<std::string> departed;
        // The names are copied in a first pass because deleteEventSource() changes the entries
        // this loop reads. A source whose target and registrant are the same instance is listed
        // once.
        for (const EventSourceEntry& entry : sources)
            if (ok && entry.valid && entry.isProxy &&
                (entry.proxyTargetInstId == removed || entry.proxyRegistrantInstId == removed))
                departed.push_back(entry.name);
        for (const std::string& name : departed)
            deleteEventSource(name);
    }
    // The target of a proxy stream is told, or it would go on sending that
    // stream's events to the id, and so to whoever is given it next. It is
    // not waited for: a target that holds its answer would hold this
    // departure, and with it the simulation thread, until its time-out.
    for (const auto& [target, streamId] : madeByTargets)
        tellToDestroy(target, streamId);
    // Called after the lock has been released, with the streams and proxy sources of the departed
    // instance already gone.
    eventBuffers.destroyCallingBack(removed);
    return E_ok;
}

void TarvoInstanceEvent::tellToDestroy(uint64_t target, uint64_t streamId)
{
    if (!instance)
        return;
    // Errors end here as a warning, so a target that cannot be reached does not keep the caller's
    // loop from telling the others, or the departure from being completed.
    try {
        TarvoCallRequest note;
        note.beginRequest("eventStream_destroy", target);
        note.params().member(kEsId, streamId);
        // Makes it a notification, in line with the false passed to callFunction(): the note goes
        // out and no answer is awaited.
        note.expectsResponse = false;
        // The id word names the sender, as a request's does: the target
        // takes a destroy only from the stream's maker.
        note.message.begin[1] = instance->callContext.requestIdBase.load();
        instance->callContext.callFunction(note, false);
    } catch (const std::exception& e) {
        tarvo_log_warning(log, "Telling instance %llu to destroy its event stream %llu failed: %s\n",
                          static_cast<unsigned long long>(target), static_cast<unsigned long long>(streamId),
                          e.what());
    }
}

} // namespace tarvo::r0main
