// TarvoInstanceStep: the step_* functions of an instance that executes
// instructions: the remaining-steps counter, the step counter and the
// synchronous step that answers once simulation time has stopped again.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main {

class TarvoInstance;

class PYX_EXPORT TarvoInstanceStep {
public:
    using SetRemainingStepsDelegate = TarvoDelegate<uint64_t, const std::string&>;
    using GetStepsDelegate = TarvoDelegate<uint64_t&, const std::string&>;

    explicit TarvoInstanceStep(TarvoInstance* instance = nullptr);
    TarvoInstanceStep(const TarvoInstanceStep&) = delete;
    TarvoInstanceStep& operator=(const TarvoInstanceStep&) = delete;

    void attachTo(TarvoInstance* instance);
    void setSetRemainingStepsDelegate(void* object, SetRemainingStepsDelegate::Function function)
    {
        setRemainingSteps.set(object, function);
    }
    void setGetRemainingStepsDelegate(void* object, GetStepsDelegate::Function function)
    {
        getRemainingSteps.set(object, function);
    }
    void setGetStepCounterValueDelegate(void* object, GetStepsDelegate::Function function)
    {
        getStepCounterValue.set(object, function);
    }

    void impl_step_setup(TarvoReceivedRequest& request);
    void impl_step_getRemainingSteps(TarvoReceivedRequest& request);
    void impl_step_getStepCounterValue(TarvoReceivedRequest& request);
    void impl_step_syncStep(TarvoReceivedRequest& request);
    void impl_step_syncStepSetup(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    SetRemainingStepsDelegate setRemainingSteps;
    GetStepsDelegate getRemainingSteps;
    GetStepsDelegate getStepCounterValue;
    TarvoLogger logger;

private:
    void answerCount(TarvoReceivedRequest& request, const GetStepsDelegate& delegate, const char* failureText);
};

} // namespace tarvo::r0main
