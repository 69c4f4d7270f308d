// The disassembler forwarder of a host-written target.
#include "Framework/Runtime/HostTargetDisassembly.h"

#include "Framework/Runtime/HostTargetEngine.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/pyx/XOBADisassembler.h"

namespace pyx {

HostTargetDisassembly::HostTargetDisassembly(HostTargetModel& model, const HostTargetInterfaces& host)
    : model(model), host(host)
{}

HostTargetDisassembly::~HostTargetDisassembly() = default;

void HostTargetDisassembly::addMode(uint32_t mode, const char* name)
{
    std::lock_guard<std::mutex> guard(disassemblyLock);
    disassModes.emplace_back(mode, name ? name : "");
}

mdlapi::XOBADisassembler* HostTargetDisassembly::getDisassembler()
{
    std::lock_guard<std::mutex> guard(disassemblyLock);
    if (disassembler)
        return disassembler.get();
    if (!host.disass)
        return nullptr;
    // The forwarder answers "(target running)" and mode 0 while the model runs,
    // instead of calling the host's model from the debugger's thread.
    disassembler = std::make_unique<pyx::XOBADisassembler>(disassModes, host.disass,
                                                           [] { return hostTargetEngine().simulationRunning(); });
    model.registerOwn("mdlapi.XOBADisassembler2", disassembler.get());
    return disassembler.get();
}

void HostTargetDisassembly::reset()
{
    std::lock_guard<std::mutex> guard(disassemblyLock);
    disassembler.reset();
}

} // namespace pyx
