// Selecting events of other instances by a short text, the selection:
// "SOURCE", "*.SOURCE(FIELD+~FIELD+option=json)", entries joined with ":",
// "~PATTERN" entries to leave sources out, and "help".
#pragma once

#include "interfaces/Export.h"
#include "tarvo/client/TarvoClientLookup.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

// One entry of a selection, as parsed and then as resolved against one source.
struct PYX_EXPORT EventStreamRequest {
    uint64_t instId = 0;
    uint64_t evSrcId = kTarvoUnset;
    std::string pattern;
    std::vector<std::string> fieldPatterns; // after resolution: the selected field names
    bool fieldsGiven = false;
    std::map<std::string, TarvoValue> options; // sent as the stream's source options
    uint64_t esId = kTarvoUnset;
    bool disable = false;
    bool counter = false;
    EventCounterMode counterMode;
    bool counterModeGiven = false;
    std::string ecFunc;
    uint64_t ecInstId = kTarvoUnset;
    uint64_t startVal = 0;
    bool stop = false; // parsed, not sent
    bool syncEc = false;
    InstanceEventSource source; // with the source instance in sourceInstanceInfo
};

// A stream made by enableEvent and the callback its events go to.
struct PYX_EXPORT EnabledEventRecord {
    EventStreamRequest request;
    std::function<void(const EventStreamRequest&, TarvoReceivedRequest&)> callback;
};

// The events of the selected sources reach the callbacks of the owner of one
// instance. Not thread-safe: used on the thread that uses the instance as a
// client; events arrive on the thread that dispatches its requests. Must be
// destroyed before the instance; destruction removes its callback functions
// and destroys the streams it created.
class PYX_EXPORT TarvoEventSelection {
public:
    // Receives the stream's record and the event request; it may answer the
    // request itself, else a Null result is sent when one is expected.
    using Callback = std::function<void(const EventStreamRequest&, TarvoReceivedRequest&)>;

    explicit TarvoEventSelection(TarvoInstance& instance);
    TarvoEventSelection(const TarvoEventSelection&) = delete;
    TarvoEventSelection& operator=(const TarvoEventSelection&) = delete;
    ~TarvoEventSelection();

    // Parses and resolves; raises E_syntax_error, E_unknown_event_source,
    // E_unknown_event_field, or E_help_message with the help text.
    std::vector<EventStreamRequest> parseEventSpec(const std::string& spec, uint64_t defaultInstId);
    // One stream per selected source. When a stream cannot be created, the
    // streams and callbacks made by this call are taken back and the error
    // is raised with the code the source answered.
    void enableEvent(const std::string& spec, Callback callback, bool syncEc);
    void enableEvent(const std::string& spec, std::function<void()> callback, bool syncEc);
    // Destroys the streams that enableEvent made for the selected sources.
    void disableEvent(const std::string& spec);

    // The handler of every callback function made by enableEvent.
    void dispatchEnabledEventCallback(TarvoReceivedRequest& request);

    // What the event selection "help" prints: the catalogue of all event sources.
    std::string helpText();

    using Record = EnabledEventRecord;

    TarvoInstance& instance;
    std::map<std::string, Record> enabledEventCallbacks;

private:
    void removeCallback(const std::string& name);
};

} // namespace tarvo::r0main
