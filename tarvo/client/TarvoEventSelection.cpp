// The event-selection language, its resolution against the catalogue of all event
// sources, and the streams and callback functions made for a selection.
#include "tarvo/client/TarvoEventSelection.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/text/TarvoMessageText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

namespace tarvo::r0main {

namespace {

// Turns a selection text into event streams whose events call back into one instance. The text is
// parsed into requests, each request is resolved against one catalogue source and its fields, and
// enabling then registers a uniquely named callback function and creates a stream that targets it.
// An arriving event is routed by that function name, which is the key both in the function
// decoder's map and in the map of records, so both entries are made and removed together. A record
// goes in before its stream is created and gets its stream id afterwards.
const char* const kEcFunctionInfo =
    "{description:'Callback used for all events which are enabled through enableEvent().',args:{  "
    "instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', description:'Event "
    "stream id.'},  fields:{type:'Object', description:'Object which contains the names and values of event source "
    "fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp of the event.'},  "
    "sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and sent this event.'},  "
    "syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', optional:true},},retval:{type:'Null'}}";

const char* const kHelpHead =
    "Syntax to select events:\n"
    "  - INST                       (Trace INST on the selected core.)\n"
    "  - *.INST:*.CORE_STORES       (Trace INST and CORE_STORES on all cores.)\n"
    "  - *.INST(PC+DISASS)          (Only trace PC and disassembly of INST.)\n"
    "  - *.INST(~DISASS)            (Trace all fields except disassembly of INST.)\n"
    "  - *:~*SEMIHOSTING*:~*UTLB*   (Enable all trace sources in the whole system except semihosting and UTLB "
    "related traces.)\n"
    "  - *.TRACE_DATA_KVT_V1_1(+bufferSize=1048576)    (Enable trace stream in KVT V1.1 format with buffer size 1MB "
    "and all fields.)\n"
    "\n"
    "List of event sources and their fields (in () separated by +) and options (default value with =):\n";

// Exactly 2^64, which a double can hold, whereas 2^64 - 1 would round up to it. Converting a
// double this large to uint64_t is undefined, hence the comparisons with >=.
constexpr double kTwo64 = 18446744073709551616.0;

bool glob(const std::string& pattern, const std::string& text) { return tarvo_string_globMatch(pattern, text); }

// An empty instance name leaves a leading dot, as in ".INST"; parseEventSpec builds the text it
// matches patterns against in the same way.
std::string qualifiedName(const EventStreamRequest& r)
{
    return r.source.sourceInstanceInfo.instName + "." + r.source.name;
}

// Half up, 0 outside [0, 2^64).
uint64_t roundToU64(double d)
{
    // The negated test also catches NaN, for which d < 0 would be false and the cast below
    // undefined.
    if (!(d >= 0) || d >= kTwo64)
        return 0;
    // 2.5 becomes 3 and 2.49 becomes 2.
    const double r = std::floor(d + 0.5);
    return r >= kTwo64 ? 0 : static_cast<uint64_t>(r);
}

// Lenient conversion of the start value option: text that is not a plain non-negative number, and
// types without a numeric reading, give 0 instead of an error.
uint64_t toStartVal(const TarvoValue& v)
{
    switch (v.type) {
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
        return v.number;
    case U64JSON_NUMBER_DOUBLE:
        return roundToU64(v.toDouble());
    case U64JSON_STRING: {
        const char* text = v.data.c_str();
        while (*text == ' ' || *text == '\t')
            ++text;
        // Signs are refused before strtoull sees them, because it accepts "-1" and would return
        // 2^64 - 1.
        if (*text == '-' || *text == '+' || *text == 0)
            return 0;
        char* end = nullptr;
        // Base 0 lets the prefix decide: "0x10" gives 16, "010" gives 8 and "10" gives 10.
        uint64_t result = std::strtoull(text, &end, 0);
        if (end == text)
            return 0;
        // The integer parse stopped at a fraction or an exponent, so the whole text is read again
        // as floating point: "1e3" first yields 1 with end at 'e', then 1000; "2.5" becomes 3. In
        // "0x1e3" the 'e' is a hex digit and was already consumed, so this step is skipped.
        if (*end == '.' || *end == 'e' || *end == 'E' || *end == 'p' || *end == 'P') {
            result = roundToU64(std::strtod(text, &end));
            if (end == text)
                return 0;
        }
        // Only trailing white space may follow the number: "12 " gives 12, "12x" gives 0.
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\v' || *end == '\f')
            ++end;
        return *end == 0 ? result : 0;
    }
    case U64JSON_BYTE_ARRAY: {
        if (v.data.empty() || v.data.size() > 8)
            return 0;
        uint64_t result = 0;
        // The last byte is taken first, so the array reads as little-endian: the bytes 01 02 give
        // 0x0201, which is 513. The size check above keeps the shifts from pushing bytes out of
        // the 64 bits.
        for (size_t i = v.data.size(); i-- > 0;)
            result = (result << 8) | static_cast<unsigned char>(v.data[i]);
        return result;
    }
    default:
        return 0;
    }
}

// Renders an option's default for the help text. Integers are shown in hex, so 1048576 appears as
// 0x100000.
std::string defaultText(const TarvoValue& v)
{
    char buf[64];
    switch (v.type) {
    case U64JSON_NULL:
        return "null";
    case U64JSON_BOOLEAN:
        return v.number ? "true" : "false";
    case U64JSON_NUMBER_U64:
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.number));
        return buf;
    case U64JSON_NUMBER_S64: {
        const int64_t s = v.toS64();
        // The magnitude is formed in unsigned arithmetic, since negating the smallest int64_t
        // would overflow. -16 prints as "-0x10".
        if (s < 0)
            std::snprintf(buf, sizeof buf, "-0x%llx", static_cast<unsigned long long>(0 - static_cast<uint64_t>(s)));
        else
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(s));
        return buf;
    }
    case U64JSON_NUMBER_DOUBLE:
        std::snprintf(buf, sizeof buf, "%g", v.toDouble());
        return buf;
    case U64JSON_STRING:
        return v.data;
    default:
        return v.valueToText();
    }
}

// Takes the eventStream_create options out of the map into the request.
void takeStreamOptions(EventStreamRequest& r)
{
    // Erasing what was taken matters: whatever stays in the map is passed to the source as its own
    // options by enableEvent.
    auto take = [&](const char* name, auto&& apply) {
        const auto it = r.options.find(name);
        if (it == r.options.end())
            return false;
        apply(it->second);
        r.options.erase(it);
        return true;
    };
    take("eventStream_create_syncEc", [&](const TarvoValue& v) { r.syncEc = v.isTrue(); });
    take("eventStream_create_disable", [&](const TarvoValue& v) { r.disable = v.isTrue(); });
    take("eventStream_create_stop", [&](const TarvoValue& v) { r.stop = v.isTrue(); });
    take("eventStream_create_counter", [&](const TarvoValue& v) { r.counter = v.isTrue(); });
    take("eventStream_create_startVal", [&](const TarvoValue& v) { r.startVal = toStartVal(v); });
    const std::pair<const char*, bool EventCounterMode::*> modes[] = {
        {"eventStream_create_counterMode_overflowReload", &EventCounterMode::overflowReload},
        {"eventStream_create_counterMode_overflowDisableTrace", &EventCounterMode::overflowDisableTrace},
        {"eventStream_create_counterMode_overflowStopSim", &EventCounterMode::overflowStopSim},
        {"eventStream_create_counterMode_overflowTrace", &EventCounterMode::overflowTrace},
        {"eventStream_create_counterMode_nonOverflowTrace", &EventCounterMode::nonOverflowTrace},
    };
    // Naming a mode marks the counter mode as given even when its value is false, so enableEvent
    // then passes the whole structure, with the unnamed modes at their defaults, instead of null.
    for (const auto& mode : modes)
        if (take(mode.first, [&](const TarvoValue& v) { r.counterMode.*(mode.second) = v.isTrue(); }))
            r.counterModeGiven = true;
}

// Splits one entry into its source pattern and the list in parentheses. List items with "=" become
// options, the others field patterns; nothing is checked against the catalogue yet.
EventStreamRequest parseEntry(const std::string& entry)
{
    EventStreamRequest r;
    const size_t open = entry.find('(');
    if (open == std::string::npos) {
        r.pattern = entry;
        return r;
    }
    // The list must end the entry: "INST(PC" and "INST(PC)x" both raise the error, while "INST()"
    // passes with an empty body.
    if (entry.back() != ')' || entry.size() < open + 2)
        throw TarvoErrorExceptionString(E_syntax_error,
                                        "Syntax error in event spec '" + entry + "' (missing closing parenthesis)", {});
    r.pattern = entry.substr(0, open);
    r.fieldsGiven = true;
    std::vector<std::string> items;
    tarvo_string_split(items, entry.substr(open + 1, entry.size() - open - 2), '+', 0, false, false);
    for (const std::string& item : items) {
        // Only the first "=" separates name from value, so the JSON value may contain more of
        // them. A repeated option name keeps its last value.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            r.fieldPatterns.push_back(item);
            continue;
        }
        TarvoValue value;
        value.fromJsonText(item.substr(eq + 1));
        r.options[item.substr(0, eq)] = std::move(value);
    }
    // A single empty field item means no field choice. "(+bufferSize=1048576)" splits into an
    // empty item and an option, and thus keeps all fields. Without the leading "+" there is no
    // field item at all: fieldsGiven stays true and the stream is requested with an empty field
    // list.
    if (r.fieldPatterns.size() == 1 && r.fieldPatterns.front().empty()) {
        r.fieldPatterns.clear();
        r.fieldsGiven = false;
    }
    takeStreamOptions(r);
    return r;
}

// Replaces the field patterns by the names they select in r.source, which therefore has to be set
// first. Names follow the order of the patterns, then that of the catalogue.
void selectFields(EventStreamRequest& r)
{
    if (!r.fieldsGiven)
        return;
    std::vector<std::string> patterns = r.fieldPatterns;
    // A list that starts with an exclusion starts from all fields: "~DISASS" is handled as "*"
    // followed by "~DISASS".
    if (!patterns.empty() && tarvo_string_startsWith(patterns.front(), "~"))
        patterns.insert(patterns.begin(), "*");
    std::vector<std::string> selected;
    for (const std::string& p : patterns) {
        if (tarvo_string_startsWith(p, "~")) {
            const std::string rest = p.substr(1);
            // Removes only what earlier patterns selected, so a later pattern can bring a field
            // back. Unlike an inclusion, an exclusion that matches nothing raises no error.
            std::erase_if(selected, [&](const std::string& f) { return glob(rest, f); });
            continue;
        }
        bool any = false;
        for (const EventFieldInfo& field : r.source.fields) {
            if (!glob(p, field.name))
                continue;
            any = true;
            // Overlapping patterns such as "PC+*" must not list a field twice.
            if (std::find(selected.begin(), selected.end(), field.name) == selected.end())
                selected.push_back(field.name);
        }
        if (!any)
            throw TarvoErrorExceptionString(E_unknown_event_field, "Pattern '" + p + "' did not match any event field.",
                                            {});
    }
    r.fieldPatterns = std::move(selected);
}

} // namespace

TarvoEventSelection::TarvoEventSelection(TarvoInstance& owner) : instance(owner) {}

// ---- the instance's own members, served by its selection

TarvoEventSelection& TarvoInstance::getEventSelection()
{
    // Made on first use. The deleter is a plain function created here, where the class is
    // complete, so the code that destroys the holder does not need its definition.
    if (!eventSelection)
        eventSelection = std::unique_ptr<TarvoEventSelection, void (*)(TarvoEventSelection*)>(
            new TarvoEventSelection(*this), [](TarvoEventSelection* s) { delete s; });
    return *eventSelection;
}

void TarvoInstance::enableEvent(const std::string& spec, EnabledEventCallback callback, bool syncEc)
{
    getEventSelection().enableEvent(spec, std::move(callback), syncEc);
}

void TarvoInstance::enableEvent(const std::string& spec, std::function<void()> callback, bool syncEc)
{
    getEventSelection().enableEvent(spec, std::move(callback), syncEc);
}

void TarvoInstance::disableEvent(const std::string& spec) { getEventSelection().disableEvent(spec); }

void TarvoInstance::dispatchEnabledEvent(TarvoReceivedRequest& request)
{
    getEventSelection().dispatchEnabledEventCallback(request);
}

std::map<std::string, EnabledEventRecord>& TarvoInstance::enabledEventCallbacks()
{
    return getEventSelection().enabledEventCallbacks;
}

TarvoEventSelection::~TarvoEventSelection()
{
    // Restarts from the first entry each time, because removeCallback erases it; that erase is
    // also what ends the loop, so it has to run even when destroying the stream failed.
    while (!enabledEventCallbacks.empty()) {
        const auto it = enabledEventCallbacks.begin();
        try {
            if (it->second.request.esId != kTarvoUnset)
                TarvoCallHandle{&instance.callContext, false}.eventStream_destroy(
                    it->second.request.source.sourceInstanceInfo.instId, it->second.request.esId);
        } catch (const std::exception&) {
            // The source may be gone; the callback goes all the same.
        }
        removeCallback(it->first);
    }
}

std::string TarvoEventSelection::helpText()
{
    std::string text = kHelpHead;
    for (const InstanceEventSource& source : getAllEventSources(instance)) {
        const std::string& inst = source.sourceInstanceInfo.instName;
        std::vector<std::string> items;
        for (const EventFieldInfo& field : source.fields)
            items.push_back(field.name);
        for (const auto& option : source.options)
            items.push_back(option.first + "=" + defaultText(option.second.defval));
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i)
            joined += (i ? "+" : "") + items[i];
        text += (inst.empty() ? std::string() : inst + ".") + source.name + "(" + joined + "): " + source.description +
            "\n";
    }
    return text;
}

// Handles the entries from left to right, so an exclusion affects only sources picked before it:
// "*:~*UTLB*" drops the UTLB sources, the reverse order keeps them. A source matched by two
// entries appears twice in the result. The result may be empty when exclusions remove everything.
std::vector<EventStreamRequest> TarvoEventSelection::parseEventSpec(const std::string& spec, uint64_t defaultInstId)
{
    std::vector<std::string> entries;
    tarvo_string_split(entries, spec, ':', 0, false, false);
    std::vector<EventStreamRequest> parsed;
    for (const std::string& entry : entries)
        parsed.push_back(parseEntry(entry));
    // The help entry counts only when it stands alone. It is tested after all entries were parsed
    // and before any pattern is matched, and the text travels as an exception message.
    if (parsed.size() == 1 && parsed.front().pattern == "help")
        throw TarvoErrorExceptionString(E_help_message, helpText(), {});
    std::vector<EventStreamRequest> result;
    for (const EventStreamRequest& entry : parsed) {
        if (tarvo_string_startsWith(entry.pattern, "~")) {
            const std::string rest = entry.pattern.substr(1);
            // Compares the name with its instance only; the short form without an instance,
            // accepted below for inclusions, does not apply here.
            std::erase_if(result, [&](const EventStreamRequest& r) { return glob(rest, qualifiedName(r)); });
            continue;
        }
        bool any = false;
        for (const InstanceEventSource& source : getAllEventSources(instance)) {
            const InstanceInfo& inst = source.sourceInstanceInfo;
            // A bare source name is accepted only for the default instance. Other instances need a
            // pattern that covers the instance too, such as "*.INST".
            const bool match = glob(entry.pattern, inst.instName + "." + source.name) ||
                (inst.instId == defaultInstId && glob(entry.pattern, source.name));
            if (!match)
                continue;
            any = true;
            EventStreamRequest r = entry;
            r.instId = inst.instId;
            r.evSrcId = source.evSrcId;
            r.source = source;
            // Runs per source, since each has its own fields: a field pattern has to match in
            // every source the entry selects, or the whole selection is refused.
            selectFields(r);
            result.push_back(std::move(r));
        }
        if (!any)
            throw TarvoErrorExceptionString(E_unknown_event_source,
                                            "The pattern '" + entry.pattern +
                                                "' did not match any instance and/or event source in any instance. "
                                                "Use the special pattern 'help' to get a list of all event sources.",
                                            {});
    }
    return result;
}

// Takes the function away along with its record, so the decoder has no function left whose record
// is missing. An unknown name is ignored.
void TarvoEventSelection::removeCallback(const std::string& name)
{
    auto& map = instance.functionDecoder.functionMap;
    if (const auto it = map.find(name); it != map.end())
        map.erase(it);
    enabledEventCallbacks.erase(name);
}

void TarvoEventSelection::enableEvent(const std::string& spec, Callback callback, bool syncEc)
{
    // Resolved completely before anything is registered, so a bad selection leaves nothing to take
    // back. The default instance is 0, so names without an instance match only sources of instance
    // 0.
    std::vector<EventStreamRequest> requests = parseEventSpec(spec, 0);
    if (requests.empty())
        throw TarvoErrorExceptionString(E_unknown_event_source,
                                        "The event spec '" + spec + "' did not match any event source.", {});
    std::vector<std::string> made;
    // Undoes this call's work only. The entry whose creation just failed still has an unset esId,
    // so it loses its callback but no destroy is sent for it.
    auto rollBack = [&] {
        for (const std::string& name : made) {
            const auto it = enabledEventCallbacks.find(name);
            if (it != enabledEventCallbacks.end() && it->second.request.esId != kTarvoUnset) {
                try {
                    TarvoCallHandle{&instance.callContext, false}.eventStream_destroy(it->second.request.instId,
                                                                                      it->second.request.esId);
                } catch (const std::exception&) {
                    // Nothing more to take back.
                }
            }
            removeCallback(name);
        }
    };
    for (EventStreamRequest& r : requests) {
        // For instance 3 and source INST the name is "ec_i3INST"; if that is taken, "ec_i3INST0",
        // then "ec_i3INST1". The name must be unique because dispatch finds the record by it.
        const std::string base = "ec_i" + std::to_string(r.instId) + r.source.name;
        std::string name = base;
        for (uint64_t n = 0; instance.functionDecoder.functionMap.count(name); ++n)
            name = base + std::to_string(n);
        instance.functionDecoder.registerFunction(this, name, &TarvoEventSelection::dispatchEnabledEventCallback,
                                                  kEcFunctionInfo, "TarvoInstance");
        made.push_back(name);
        r.ecFunc = name;
        r.ecInstId = instance.getInstId();
        // The argument can only switch synchronous behaviour on; false leaves what the selection's
        // own option asked for.
        if (syncEc)
            r.syncEc = true;
        Callback stored = callback;
        // For simulation phase events the instance's caches are cleared before the user's callback
        // runs, so that it does not work with values cached earlier.
        if (tarvo_string_startsWith(r.source.name, "TARVO_SIM_PHASE_")) {
            TarvoInstance* owner = &instance;
            stored = [owner, callback](const EventStreamRequest& record, TarvoReceivedRequest& request) {
                owner->clearInstanceCaches();
                callback(record, request);
            };
        }
        // In place before the stream exists: its first event may come at once.
        enabledEventCallbacks[name] = Record{r, std::move(stored)};
        TarvoCallRequest create;
        uint64_t esId = kTarvoUnset;
        TarvoErrorCode code = E_internal_error;
        std::string message;
        try {
            // Null stands for "not given" here: an absent field list is distinct from an empty
            // one, and an absent counter mode from one with all flags false.
            code = TarvoCallHandle{&instance.callContext, false}.eventStream_create(
                create, r.instId, esId, r.evSrcId, r.ecInstId, r.fieldsGiven ? &r.fieldPatterns : nullptr, r.ecFunc,
                r.counter, r.startVal, r.counterModeGiven ? &r.counterMode : nullptr, r.disable, r.syncEc,
                r.options.empty() ? nullptr : &r.options, 0, false);
            message = create.errorMessage;
        } catch (const TarvoErrorException& e) {
            // An exception that carries E_ok must still count as a failure, or the check below
            // would go on with an unset stream id.
            code = e.errorCode == E_ok ? E_internal_error : e.errorCode;
            message = e.getMessage();
        }
        if (code != E_ok) {
            rollBack();
            throw TarvoErrorExceptionString(
                code, "eventStream_create() failed for event source '" + qualifiedName(r) + "': " + message, {});
        }
        r.esId = esId;
        // The record was stored as a copy of r before the id was known, so it needs the id as
        // well; disableEvent and the destructor read it from there.
        enabledEventCallbacks[name].request.esId = esId;
    }
}

void TarvoEventSelection::enableEvent(const std::string& spec, std::function<void()> callback, bool syncEc)
{
    enableEvent(
        spec, [callback](const EventStreamRequest&, TarvoReceivedRequest&) { callback(); }, syncEc);
}

// Matches records by instance and source, not by the text they were enabled with, so "INST" also
// ends a stream made with "INST(PC)". The selection is resolved anew, with the same errors for
// patterns that match nothing.
void TarvoEventSelection::disableEvent(const std::string& spec)
{
    for (const EventStreamRequest& r : parseEventSpec(spec, 0)) {
        // Names are collected first, because removeCallback erases from the map being searched.
        std::vector<std::string> names;
        for (const auto& entry : enabledEventCallbacks)
            if (entry.second.request.instId == r.instId && entry.second.request.evSrcId == r.evSrcId)
                names.push_back(entry.first);
        for (const std::string& name : names) {
            // The stream goes before its callback. If this call raises an error, the record stays
            // and still holds the stream id.
            TarvoCallHandle{&instance.callContext, false}.eventStream_destroy(r.instId,
                                                                              enabledEventCallbacks[name].request.esId);
            removeCallback(name);
        }
    }
}

// Runs the callback for one event and makes sure that an expected answer is sent once. The
// callback may fill in the response, answer by itself, or do neither, in which case Null is sent.
void TarvoEventSelection::dispatchEnabledEventCallback(TarvoReceivedRequest& request)
{
    const auto it = enabledEventCallbacks.find(request.method);
    if (it == enabledEventCallbacks.end())
        throw TarvoInternalError("no event callback for " + request.method);
    // A copy: the callback may disable its own events.
    const Record record = it->second;
    // On the instance's stack, so that an unregistration inside the callback
    // answers this request.
    instance.pushRequest(request);
    try {
        record.callback(record.request, request);
    } catch (const std::exception& e) {
        std::string call;
        // Rendering the request is only for the log; its own error is put into the text so that it
        // does not replace the callback's exception.
        try {
            call = messageToString(request.header.idWord - 1, TarvoU64JsonReader::valueSize(request.header.idWord - 1),
                                   annotatedText);
        } catch (const TarvoErrorException& renderError) {
            call = renderError.what();
        }
        std::cout << "Exception caught in event callback for " << qualifiedName(record.request) << ": " << e.what()
                  << "\n"
                  << "Call was: " << call << "\n";
        // messageWords still set means the request is unanswered and on the stack, so it is popped
        // and the exception goes on to the caller. Once it is cleared, the request was answered
        // and removed during the callback, and the exception ends here after being logged.
        if (request.messageWords) {
            instance.popRequest();
            throw;
        }
    }
    // Answered and taken off the stack while the callback ran (unregistration).
    if (!request.messageWords)
        return;
    instance.popRequest();
    // Notifications expect no answer, so any response the callback wrote is dropped.
    if (request.isNotification())
        return;
    if (request.response.size() != 0)
        instance.functionDecoder.sendResponse(request, request.response.begin);
    else
        instance.functionDecoder.sendResponse(request, request.nullResponse());
}

} // namespace tarvo::r0main
