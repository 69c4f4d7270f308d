// Two small services that carry one flag each between a client and the
// owner of an instance: per-instance execution on/off, and the request and
// acknowledge flags of the debuggable-state handshake.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/services/TarvoServiceFrame.h"

namespace tarvo::r0main {

class TarvoInstance;

class PYX_EXPORT TarvoInstancePerInstanceExecution {
public:
    using SetStateDelegate = TarvoDelegate<bool>;
    using GetStateDelegate = TarvoDelegate<bool&>;

    explicit TarvoInstancePerInstanceExecution(TarvoInstance* instance = nullptr);
    TarvoInstancePerInstanceExecution(const TarvoInstancePerInstanceExecution&) = delete;
    TarvoInstancePerInstanceExecution& operator=(const TarvoInstancePerInstanceExecution&) = delete;

    // No attachment check: a second attachment fails at the first function.
    void attachTo(TarvoInstance* instance);
    void setSetStateDelegate(void* object, SetStateDelegate::Function f) { setState.set(object, f); }
    void setGetStateDelegate(void* object, GetStateDelegate::Function f) { getState.set(object, f); }

    void impl_perInstanceExecution_setState(TarvoReceivedRequest& request);
    void impl_perInstanceExecution_getState(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    SetStateDelegate setState;
    GetStateDelegate getState;
};

class PYX_EXPORT TarvoInstanceDebuggableState {
public:
    using SetRequestDelegate = TarvoDelegate<bool>;
    using GetAcknowledgeDelegate = TarvoDelegate<bool&>;

    explicit TarvoInstanceDebuggableState(TarvoInstance* instance = nullptr);
    TarvoInstanceDebuggableState(const TarvoInstanceDebuggableState&) = delete;
    TarvoInstanceDebuggableState& operator=(const TarvoInstanceDebuggableState&) = delete;

    // TarvoInternalError for a second attachment, before anything is registered.
    void attachTo(TarvoInstance* instance);
    void setSetRequestDelegate(void* object, SetRequestDelegate::Function f) { setRequest.set(object, f); }
    void setGetAcknowledgeDelegate(void* object, GetAcknowledgeDelegate::Function f) { getAcknowledge.set(object, f); }

    void impl_debuggableState_setRequest(TarvoReceivedRequest& request);
    void impl_debuggableState_getAcknowledge(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    SetRequestDelegate setRequest;
    GetAcknowledgeDelegate getAcknowledge;
};

} // namespace tarvo::r0main
