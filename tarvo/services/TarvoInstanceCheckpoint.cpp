// The checkpoint service: the directory is passed on unchanged; the owner's
// delegate decides where and how the state is kept.
#include "tarvo/services/TarvoInstanceCheckpoint.h"

#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

namespace tarvo::r0main {

namespace {

constexpr U64JsonMemberName kCheckpointDir = U64JsonMemberName::make("checkpointDir");

std::string info(const char* description, const char* dirDescription, const char* error)
{
    return std::string(R"({"description":")") + description +
        R"(","args":{"instId":{"description":"Opaque number uniquely identifying the instance.","type":)"
        R"("NumberU64"},"checkpointDir":{"description":")" +
        dirDescription + R"(","type":"String"}},"errors":[")" + error +
        R"("],"retval":{"description":"Nothing.","type":"Null"}})";
}

} // namespace

TarvoInstanceCheckpoint::TarvoInstanceCheckpoint(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

void TarvoInstanceCheckpoint::attachTo(TarvoInstance* inst)
{
    if (instance)
        throw TarvoInternalError("Checkpoint add-on already attached to an Tarvo instance");
    instance = inst;
    const char* const typeName = "TarvoInstanceCheckpoint";
    inst->functionDecoder.registerFunction(
        this, "checkpoint_save", &TarvoInstanceCheckpoint::impl_checkpoint_save,
        info("Save the state behind this instance into a checkpoint directory on the machine that runs the instance.",
             "Directory to which the checkpoint is saved.", "E_error_saving_checkpoint"),
        typeName);
    inst->functionDecoder.registerFunction(
        this, "checkpoint_restore", &TarvoInstanceCheckpoint::impl_checkpoint_restore,
        info("Restore the state behind this instance from a checkpoint directory on the machine that runs the "
             "instance.",
             "Directory from which the checkpoint is restored.", "E_error_restoring_checkpoint"),
        typeName);
}

void TarvoInstanceCheckpoint::impl_checkpoint_save(TarvoReceivedRequest& request)
{
    std::string dir;
    tarvo::impl::readMandatoryStringArgument(request, kCheckpointDir, dir);
    services::check(saveCheckpoint(dir), "Failed to save checkpoint");
    services::sendNull(*instance, request);
}

void TarvoInstanceCheckpoint::impl_checkpoint_restore(TarvoReceivedRequest& request)
{
    std::string dir;
    tarvo::impl::readMandatoryStringArgument(request, kCheckpointDir, dir);
    services::check(restoreCheckpoint(dir), "Failed to restore checkpoint");
    services::sendNull(*instance, request);
}

} // namespace tarvo::r0main
