// TarvoInstanceBase: the part of an instance that the services talk to (its
// identity, function decoder, call context and connection), so that they sit
// below the in-process instance that derives from it.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tarvo::r0main {

class TarvoInstanceEvent;

class PYX_EXPORT TarvoInstanceBase {
public:
    // Event callback members: (esId, fields, time, sInstId, syncEc, errorMessage).
    using EventFields = std::map<std::string, TarvoValue>;
    using EventCallback =
        std::function<TarvoErrorCode(uint64_t, const EventFields&, uint64_t, uint64_t, bool, std::string&)>;

    explicit TarvoInstanceBase(const std::string& loggerName);
    TarvoInstanceBase(const TarvoInstanceBase&) = delete;
    TarvoInstanceBase& operator=(const TarvoInstanceBase&) = delete;
    virtual ~TarvoInstanceBase() = default;

    uint64_t getInstId() const { return instanceInfo.instId; }
    const std::string& getInstName() const { return instanceInfo.instName; }
    // Sends a message through the instance's channel; false when unconnected.
    bool sendMessage(const uint64_t* message);

    // Appends the callback, then makes sure the registry-changed stream on
    // instance 0 exists (raises the call's error when it cannot be created).
    virtual void addInstanceRegistryCallback(EventCallback callback) = 0;
    virtual void clearSyncStep(uint64_t evBufId) = 0;

    // Constructed first and destroyed last of the instance's members.
    TarvoFunctionDecoder functionDecoder;
    TarvoCallContext callContext;
    TarvoCallHandle throwingCallHandle;
    TarvoCallHandle nonThrowingCallHandle;
    TarvoCallHandle* callHandle;
    TarvoConnectionInterface* connectionInterface = nullptr;
    TarvoInterface* sendInterface = nullptr;
    InstanceInfo instanceInfo;
    bool registered = false;
    uint64_t channelId = ~uint64_t{0};
    TarvoLogger logger;
    // Not owned: the service container's event service (or an owner's own).
    TarvoInstanceEvent* eventService = nullptr;
};

} // namespace tarvo::r0main
