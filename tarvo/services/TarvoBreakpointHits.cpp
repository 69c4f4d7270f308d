// Breakpoint hits: the TARVO_BREAKPOINT_HIT source and its streams, the
// actions run at a hit, the hit events and the stop.
#include "tarvo/services/TarvoInstanceBreakpoint.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"

#include <vector>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kPC = N::make("PC");
constexpr N kBptIdField = N::make("BPT_ID");
constexpr N kTypeField = N::make("TYPE");
constexpr N kPcSpaceId = N::make("PC_SPACE_ID");
constexpr N kDontStopField = N::make("DONTSTOP");
constexpr N kAccessAddr = N::make("ACCESS_ADDR");
constexpr N kAccessSize = N::make("ACCESS_SIZE");
constexpr N kAccessRw = N::make("ACCESS_RW");
constexpr N kAccessData = N::make("ACCESS_DATA");
constexpr N kResourceId = N::make("RESOURCE_ID");
constexpr N kEsId = N::make("esId");
constexpr N kAction = N::make("action");

struct HitField {
    const char* name;
    const char* type;
    uint64_t size;
    const char* description;
};

const HitField kHitFields[] = {
    {"BPT_ID", "uint", 8, "Breakpoint id of the breakpoint which was hit."},
    {"PC", "uint", 8, "PC value when the breakpoint was hit."},
    {"PC_SPACE_ID", "uint", 8, "Memory space id of the PC value when the breakpoint was hit."},
    {"ACCESS_ADDR", "uint", 8, "Address of the access which hit a data breakpoint."},
    {"ACCESS_SIZE", "uint", 8, "Size in bytes of the access which hit a data breakpoint."},
    {"ACCESS_RW", "string", 0, "Either \"r\" or \"w\": rwMode of the access which hit a data or register breakpoints."},
    {"ACCESS_DATA", "uint", 8,
     "Array of NumberU64. Transferred read-data or write-data of the access which hit a data breakpoint."},
    {"TYPE", "string", 0, "Breakpoint type. Is one of: code, data, register or opcode."},
    {"DONTSTOP", "bool", 1, "If true: The simulation time did not stop because of this breakpoint hit."},
    {"RESOURCE_ID", "uint", 8, "Resource ID of the register for which register breakpoint was hit."},
};

} // namespace

TarvoInstanceBreakpoint::~TarvoInstanceBreakpoint()
{
    if (!hitEmitter)
        return;
    // Disabling takes a stream out of the set, so work on a copy.
    const std::vector<TarvoEventStream*> enabled(hitEmitter->enabledStreams.begin(), hitEmitter->enabledStreams.end());
    for (TarvoEventStream* stream : enabled)
        stream->disable();
}

void TarvoInstanceBreakpoint::addBreakpointHitEventSource(TarvoInstanceEvent& eventService)
{
    if (hitEmitter)
        throw TarvoInternalError("Breakpoint event handler is already set");
    auto emitter = std::make_unique<TarvoEventEmitter>();
    EventSourceEntry& entry = eventService.addEventSource("TARVO_BREAKPOINT_HIT", false);
    entry.description = "This event is generated whenever a breakpoint is hit.";
    for (const HitField& f : kHitFields)
        entry.addField(f.name, f.type, f.size, f.description);
    entry.creatorContext = this;
    entry.creator = &TarvoInstanceBreakpoint::createBreakpointHitStream;
    emitter->owner = this;
    emitter->eventService = &eventService;
    hitEmitter = std::move(emitter);
}

TarvoErrorCode TarvoInstanceBreakpoint::createBreakpointHitStream(void* context, std::unique_ptr<EventStream>& out,
                                                                  const EventSourceEntry&,
                                                                  const std::vector<std::string>&)
{
    auto* self = static_cast<TarvoInstanceBreakpoint*>(context);
    out = std::make_unique<TarvoEventStream>(self->hitEmitter.get());
    return E_ok;
}

TarvoErrorCode TarvoInstanceBreakpoint::runAction(const BreakpointAction& action)
{
    TarvoCallRequest request;
    const uint64_t self = instance->getInstId();
    if (action.action == "eventStream_enable" || action.action == "eventStream_disable") {
        request.beginRequest(action.action, self);
        request.params().member(kEsId, action.esId);
    } else if (action.action.compare(0, 12, "eventStream_") == 0) {
        request.beginRequest("eventStream_action", self);
        auto params = request.params();
        params.member(kEsId, action.esId);
        params.writer->putMemberName(kAction);
        writeBreakpointAction(*params.writer, action);
        params.countMember();
    } else {
        return E_unsupported_argument_combination;
    }
    try {
        instance->nonThrowingCallHandle.call(request);
    } catch (const TarvoErrorException& e) {
        return e.errorCode == E_ok ? E_internal_error : e.errorCode;
    }
    return request.errorCode;
}

bool TarvoInstanceBreakpoint::beginBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId)
{
    if (bptId >= breakpoints.size() || breakpoints[bptId].bptId == kTarvoUnset) {
        tarvo_log_error(log, "TarvoInstanceBreakpoint::beginBreakpointHit(): unknown breakpoint id %llu\n",
                        static_cast<unsigned long long>(bptId));
        return false;
    }
    // A copy: the action may delete the breakpoint, whose record still reports the hit.
    const BreakpointInfo record = breakpoints[bptId];
    const auto found = actions.find(bptId);
    if (found != actions.end()) {
        const BreakpointAction action = found->second;
        const TarvoErrorCode code = runAction(action);
        if (code != E_ok) {
            tarvo_log_warning(log,
                              "TarvoInstanceBreakpoint::beginBreakpointHit(): breakpoint action '%s' failed (%s), "
                              "deleting breakpoint\n",
                              action.action.c_str(), errorCodeName(code));
            const TarvoErrorCode removed = removeBreakpoint(bptId);
            if (removed != E_ok) {
                tarvo_log_warning(log,
                                  "TarvoInstanceBreakpoint::beginBreakpointHit(): deleting breakpoint failed (%s), "
                                  "disabling action\n",
                                  errorCodeName(removed));
                actions.erase(bptId);
            }
        }
    }
    if (record.noCallback || !hitEmitter)
        return false;
    hitEmitter->beginEvent(time, pc);
    hitEmitter->addField(kPC, pc);
    hitEmitter->addField(kBptIdField, bptId);
    hitEmitter->addField(kTypeField, record.type);
    hitEmitter->addField(kPcSpaceId, pcSpaceId);
    if (record.dontStop)
        hitEmitter->addField(kDontStopField, true);
    return true;
}

void TarvoInstanceBreakpoint::notifyCodeBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId)
{
    if (beginBreakpointHit(bptId, time, pc, pcSpaceId))
        hitEmitter->emitEvent();
}

void TarvoInstanceBreakpoint::notifyDataBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                                      uint64_t accessAddr, uint64_t accessSize,
                                                      const std::string& accessRw, const std::vector<uint64_t>& data)
{
    if (!beginBreakpointHit(bptId, time, pc, pcSpaceId))
        return;
    hitEmitter->addField(kAccessAddr, accessAddr);
    hitEmitter->addField(kAccessSize, accessSize);
    hitEmitter->addField(kAccessRw, accessRw);
    hitEmitter->addField(kAccessData, TarvoValue::makeU64Array(data));
    hitEmitter->emitEvent();
}

void TarvoInstanceBreakpoint::notifyRegisterBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc,
                                                          uint64_t pcSpaceId, const std::string& accessRw,
                                                          const std::vector<uint64_t>& data)
{
    // The rscId comes from the record as it stood when the hit began.
    const uint64_t rscId = bptId < breakpoints.size() ? breakpoints[bptId].rscId : kTarvoUnset;
    if (!beginBreakpointHit(bptId, time, pc, pcSpaceId))
        return;
    hitEmitter->addField(kResourceId, rscId);
    hitEmitter->addField(kAccessRw, accessRw);
    hitEmitter->addField(kAccessData, TarvoValue::makeU64Array(data));
    hitEmitter->emitEvent();
}

void TarvoInstanceBreakpoint::stopOnHit(const BreakpointHit& hit)
{
    if (stopDelegate.function != &defaultStopOnHitFunction) {
        stopDelegate.function(stopDelegate.context, hit);
        return;
    }
    if (!hit.breakpoint || hit.breakpoint->dontStop)
        return;
    TarvoCallRequest request;
    request.beginRequest("simulationTime_stop", 1);
    instance->throwingCallHandle.call(request);
}

} // namespace tarvo::r0main
