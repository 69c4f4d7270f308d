// A small owner of an instance's services for tests: two byte-array memory
// spaces (one little-endian with a Boolean attribute "secure", one
// big-endian), one translation, a table of 16 rows (16..31), both flag
// services and a checkpoint of its memory bytes.
#pragma once

#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceAddons.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pyxtest {

using namespace tarvo::r0main;

class TarvoServiceOwner {
public:
    // Space 0 "ram": 0x1000..0x1FFF, little-endian; bytes 0x1100..0x1107
    // fail with E_error_memory_abort. Space 1 "flash": 0..0xFF, big-endian.
    static constexpr uint64_t kRamBase = 0x1000;
    static constexpr uint64_t kRamSize = 0x1000;
    static constexpr uint64_t kBadFirst = 0x1100;
    static constexpr uint64_t kBadLast = 0x1107;
    static constexpr uint64_t kFlashSize = 0x100;

    explicit TarvoServiceOwner(TarvoInstance& instance);

    TarvoErrorCode read(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                        const TarvoValueMap& attrib, MemoryReadResult& result);
    TarvoErrorCode write(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                         const TarvoValueMap& attrib, const uint64_t* data, MemoryWriteResult& result);
    TarvoErrorCode translate(uint64_t spaceId, uint64_t address, uint64_t outSpaceId,
                             MemoryAddressTranslationResult& result);
    TarvoErrorCode sideband(const MemorySpaceInfo& space, uint64_t address, const TarvoValueMap& attrib,
                            const std::vector<std::string>& wanted, TarvoValueMap& result);
    TarvoErrorCode readRows(const TableInfo& table, uint64_t index, uint64_t count, TableReadResult& result);
    TarvoErrorCode writeRows(const TableInfo& table, const std::vector<TableRecord>& records,
                             std::vector<TableCellError>& errors);
    TarvoErrorCode setExecution(bool enable);
    TarvoErrorCode getExecution(bool& enable);
    TarvoErrorCode setDebugRequest(bool request);
    TarvoErrorCode getDebugAcknowledge(bool& acknowledge);
    TarvoErrorCode save(const std::string& dir);
    TarvoErrorCode restore(const std::string& dir);

    TarvoInstance& instance;
    std::vector<uint8_t> ram;
    std::vector<uint8_t> flash;
    std::map<uint64_t, uint64_t> rows; // index -> "value"
    bool executionEnabled = true;
    bool debugRequest = false;
    std::vector<std::string> calls;

private:
    std::vector<uint8_t>* bytesOf(const MemorySpaceInfo& space, uint64_t& base);
};

} // namespace pyxtest
