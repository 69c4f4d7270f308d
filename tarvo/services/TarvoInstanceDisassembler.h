// TarvoInstanceDisassembler: the disassembler_* functions. The service keeps
// the list of modes; the bytes to disassemble come from the instance's own
// memory_read, the text from the component's delegates.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;

struct PYX_EXPORT DisassemblyMode {
    std::string name;
    std::string description;
    // The longest opcode of the mode in bytes: a line costs at most this much memory.
    uint64_t maxOpcodeBytes = 8;
};

struct PYX_EXPORT DisassemblyLine {
    uint64_t addr = 0;
    std::string opcode;
    std::string disass;
};

class PYX_EXPORT TarvoInstanceDisassembler {
public:
    using CurrentModeDelegate = TarvoDelegate<std::string&>;
    using DisassemblyDelegate = TarvoDelegate<uint64_t, const std::string&, const std::vector<uint64_t>&, uint64_t,
                                              uint64_t, std::vector<DisassemblyLine>&>;
    using OpcodeDisassemblyDelegate = TarvoDelegate<const std::vector<uint64_t>&, uint64_t, const std::string&,
                                                    const TarvoValueMap&, DisassemblyLine&>;

    // Bounds of one disassembler_getDisassembly. The protocol has none; a
    // peer's address range would otherwise decide how much is produced.
    static constexpr uint64_t kMaxLines = 4096;
    static constexpr uint64_t kMaxReadBytes = 64 * 1024;

    explicit TarvoInstanceDisassembler(TarvoInstance* instance = nullptr);
    TarvoInstanceDisassembler(const TarvoInstanceDisassembler&) = delete;
    TarvoInstanceDisassembler& operator=(const TarvoInstanceDisassembler&) = delete;

    void attachTo(TarvoInstance* instance);
    // A name may be added twice; maxOpcodeBytes 0 counts as 1.
    void addMode(const std::string& name, const std::string& description, uint64_t maxOpcodeBytes = 8);
    void setCurrentModeDelegate(void* object, CurrentModeDelegate::Function function)
    {
        getCurrentMode.set(object, function);
    }
    void setDisassemblyDelegate(void* object, DisassemblyDelegate::Function function)
    {
        getDisassembly.set(object, function);
    }
    void setOpcodeDisassemblyDelegate(void* object, OpcodeDisassemblyDelegate::Function function)
    {
        disassembleOpcode.set(object, function);
    }
    // "Current": found set, mode overwritten by the delegate, its code returned.
    // Another name: found when listed; E_ok.
    TarvoErrorCode resolveMode(std::string& mode, bool& found);

    void impl_disassembler_getModes(TarvoReceivedRequest& request);
    void impl_disassembler_getCurrentMode(TarvoReceivedRequest& request);
    void impl_disassembler_getDisassembly(TarvoReceivedRequest& request);
    void impl_disassembler_disassembleOpcode(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    CurrentModeDelegate getCurrentMode;
    DisassemblyDelegate getDisassembly;
    OpcodeDisassemblyDelegate disassembleOpcode;
    std::vector<DisassemblyMode> modes;
    TarvoLogger logger;

private:
    // Resolves or ends the call with E_unknown_disassembly_mode.
    void resolveOrFail(std::string& mode);
    uint64_t bytesPerLine(const std::string& mode) const;
    // The space's maxAddr from the instance's own memory_getMemorySpaces; all ones when unknown.
    uint64_t spaceMaxAddr(uint64_t spaceId);
};

} // namespace tarvo::r0main
