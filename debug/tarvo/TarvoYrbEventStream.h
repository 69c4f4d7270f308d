// Tarvo event streams fed by trace event classes: each trace record becomes
// one event whose fields are the record's fields.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/yrb/EventClass.h"
#include "tarvo/events/TarvoEventStream.h"

#include <memory>

namespace vq {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

class PYX_EXPORT TarvoYrbEventStream : public tarvo::r0main::EventStream {
public:
    ~TarvoYrbEventStream() override;
    tarvo::r0main::TarvoErrorCode enable() override;
    tarvo::r0main::TarvoErrorCode disable() override;
    tarvo::r0main::TarvoErrorCode setOptions(const tarvo::r0main::TarvoValueMap& options, bool atCreation,
                                             std::string& message) override;
};

// A disabled stream on eventClass; scheduler may be null (time stamps are then 0).
PYX_EXPORT std::unique_ptr<TarvoYrbEventStream>
makeYrbEventStream(YRB::v1::EventClass* eventClass, v1_scheduler::SchedulerInterfaceForComponents* scheduler);

// Builds and sends the event of one record on a stream made above.
PYX_EXPORT void deliverTraceRecord(TarvoYrbEventStream& stream, const YRB::v1::EventRecord* record);

} // namespace vq
