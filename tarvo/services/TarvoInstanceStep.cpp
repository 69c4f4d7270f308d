// The step service. The counters live in the component, reached through the
// delegates; the pending synchronous step lives in the instance, which answers
// it when simulation time stops after the step's own run.
#include "tarvo/services/TarvoInstanceStep.h"

#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kSteps = N::make("steps");
constexpr N kUnit = N::make("unit");
constexpr N kEvBufId = N::make("evBufId");
constexpr N kInstId = N::make("instId");
constexpr uint64_t kNone = ~uint64_t{0};

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"})";
const char* const kStepsArg =
    R"("steps":{"description":"Number of steps.","type":"NumberU64","optional":true,"defval":1})";
const char* const kUnitArg =
    R"("unit":{"description":"Unit of the steps: \"instruction\" or \"cycle\".","type":"String",)"
    R"("optional":true,"defval":"instruction"})";

std::string info(const char* description, const std::string& args, const char* errors, const char* retvalType)
{
    return std::string(R"({"description":")") + description + R"(","args":{)" + kInstIdArg + args + R"(},"errors":[)" +
        errors + R"(],"retval":{"description":"See description.","type":")" + retvalType + R"("}})";
}

std::string readUnit(TarvoReceivedRequest& request)
{
    std::string unit = "instruction";
    readOptionalStringArgument(request, kUnit, unit);
    if (unit != "instruction" && unit != "cycle")
        services::fail(E_unit_not_supported, "The unit must be one of \"instruction\" or \"cycle\"");
    return unit;
}

uint64_t readSteps(TarvoReceivedRequest& request)
{
    uint64_t steps = 1;
    tarvo_read_optional_argument(request, kSteps, steps);
    return steps;
}

} // namespace

TarvoInstanceStep::TarvoInstanceStep(TarvoInstance* inst)
{
    tarvo_logger_init(logger, "");
    if (inst)
        attachTo(inst);
}

void TarvoInstanceStep::attachTo(TarvoInstance* inst)
{
    instance = inst;
    logger.name = inst->instanceInfo.instName;
    const char* const typeName = "TarvoInstanceStep";
    const std::string unitOnly = std::string(",") + kUnitArg;
    const std::string stepsAndUnit = std::string(",") + kStepsArg + "," + kUnitArg;
    auto& d = inst->functionDecoder;
    d.registerFunction(this, "step_setup", &TarvoInstanceStep::impl_step_setup,
                       info("Stops simulation time after the given number of steps the next time simulation time "
                            "runs; overwrites the previous count; 0 cancels stepping. Does not start simulation time.",
                            stepsAndUnit, R"("E_unknown_instance_id","E_unit_not_supported")", "Null"),
                       typeName);
    d.registerFunction(this, "step_getRemainingSteps", &TarvoInstanceStep::impl_step_getRemainingSteps,
                       info("Returns the remaining-steps count; 0 means the instance runs freely in that unit.",
                            unitOnly, R"("E_unknown_instance_id","E_unit_not_supported")", "NumberU64"),
                       typeName);
    d.registerFunction(this, "step_getStepCounterValue", &TarvoInstanceStep::impl_step_getStepCounterValue,
                       info("Returns the step counter: it only increases, wraps silently and has an unknown offset, "
                            "so only differences mean anything.",
                            unitOnly, R"("E_unknown_instance_id","E_unit_not_supported")", "NumberU64"),
                       typeName);
    d.registerFunction(this, "step_syncStep", &TarvoInstanceStep::impl_step_syncStep,
                       info("Executes the steps and returns when they are done, with the events recorded meanwhile. "
                            "Simulation time must be stopped; not to be called from the simulation thread.",
                            stepsAndUnit, R"("E_unknown_instance_id","E_unit_not_supported","E_stepping_blocked")",
                            "SyncStepResult"),
                       typeName);
    d.registerFunction(this, "step_syncStepSetup", &TarvoInstanceStep::impl_step_syncStepSetup,
                       info("Sets the event buffer whose contents every later step_syncStep returns; may be called "
                            "at any time between steps.",
                            R"(,"evBufId":{"description":"Event buffer id, all ones for none.","type":"NumberU64",)"
                            R"("optional":true,"defval":18446744073709551615})",
                            R"("E_unknown_instance_id","E_unknown_event_buffer_id")", "SyncStepSetupResult"),
                       typeName);
}

void TarvoInstanceStep::impl_step_setup(TarvoReceivedRequest& request)
{
    const uint64_t steps = readSteps(request);
    const std::string unit = readUnit(request);
    services::check(setRemainingSteps(steps, unit), "Failed to set the remaining step count");
    services::sendNull(*instance, request);
}

void TarvoInstanceStep::answerCount(TarvoReceivedRequest& request, const GetStepsDelegate& delegate,
                                    const char* failureText)
{
    const std::string unit = readUnit(request);
    uint64_t value = 0;
    services::check(delegate(value, unit), failureText);
    request.beginResponse().putU64(value);
    services::sendResult(*instance, request);
}

void TarvoInstanceStep::impl_step_getRemainingSteps(TarvoReceivedRequest& request)
{
    answerCount(request, getRemainingSteps, "Failed to get the remaining step count");
}

void TarvoInstanceStep::impl_step_getStepCounterValue(TarvoReceivedRequest& request)
{
    answerCount(request, getStepCounterValue, "Failed to get the step count");
}

void TarvoInstanceStep::impl_step_syncStepSetup(TarvoReceivedRequest& request)
{
    uint64_t evBufId = kNone;
    tarvo_read_optional_argument(request, kEvBufId, evBufId);
    if (!instance->setSyncStepEventBuffer(evBufId))
        services::fail(E_unknown_event_buffer_id, "Unknown event buffer id (in step_syncStepSetup())");
    {
        auto result = request.beginResponse().beginObject();
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceStep::impl_step_syncStep(TarvoReceivedRequest& request)
{
    const uint64_t steps = readSteps(request);
    const std::string unit = readUnit(request);
    // Checked before anything changes, so a refused step leaves the counter
    // alone. Setting the counter first would leave a
    // step refused while time runs armed: the running core would stop after
    // that many steps though nobody stepped it.
    if (instance->isSimulationRunning())
        services::fail(E_stepping_blocked, "Cannot synchronously single step when simulation time is running.");
    const uint64_t requestId = request.requestId();
    // One answer per step: a second pending step would leave the first unanswered.
    if (!instance->beginSyncStep(requestId))
        services::fail(E_stepping_blocked, "A synchronous step is already pending.");
    const TarvoErrorCode code = setRemainingSteps(steps, unit);
    if (code != E_ok) {
        instance->cancelSyncStep(requestId);
        services::fail(code, "Failed to set the remaining step count");
    }
    try {
        TarvoCallRequest run;
        run.beginRequest("simulationTime_run", 1);
        run.params().member(kInstId, uint64_t{1});
        instance->callContext.callFunction(run, true);
    } catch (const TarvoErrorException&) {
        instance->cancelSyncStep(requestId);
        throw;
    }
    // Answered by the instance once simulation time has stopped.
}

} // namespace tarvo::r0main
