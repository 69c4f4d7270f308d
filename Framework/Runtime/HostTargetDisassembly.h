// The disassembly modes of a host-written target and the disassembler
// forwarder made on a debugger's first request.
#pragma once

#include "Framework/pyx/PyxDebugInterfaces.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pyx {

class XOBADisassembler;
class HostTargetModel;
struct HostTargetInterfaces;

class HostTargetDisassembly {
public:
    HostTargetDisassembly(HostTargetModel& model, const HostTargetInterfaces& host);
    ~HostTargetDisassembly();

    HostTargetDisassembly(const HostTargetDisassembly&) = delete;
    HostTargetDisassembly& operator=(const HostTargetDisassembly&) = delete;

    void addMode(uint32_t mode, const char* name);
    // Made once, when the host gave a disassembly interface, and registered
    // as "mdlapi.XOBADisassembler2".
    mdlapi::XOBADisassembler* getDisassembler();
    void reset();

private:
    HostTargetModel& model;
    const HostTargetInterfaces& host;

    // Taken before the model's lock (the forwarder is registered under it).
    std::mutex disassemblyLock;
    std::vector<std::pair<uint32_t, std::string>> disassModes;
    std::unique_ptr<XOBADisassembler> disassembler;
};

} // namespace pyx
