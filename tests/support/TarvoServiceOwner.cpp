// The test owner's delegates: elements are taken from the byte arrays in
// each space's byte order and packed into words lowest address first.
#include "support/TarvoServiceOwner.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pyxtest {

TarvoServiceOwner::TarvoServiceOwner(TarvoInstance& inst) : instance(inst), ram(kRamSize), flash(kFlashSize)
{
    for (size_t i = 0; i < ram.size(); ++i)
        ram[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<uint8_t>(0xFF - i);
    for (uint64_t i = 16; i <= 31; ++i)
        rows[i] = i * 2;

    TarvoInstanceBuilder& b = instance.getBuilder();
    TarvoInstanceMemory& memory = getMemoryService(b);
    memory.defaultReadDelegate.set(this, &TarvoMemberStub<&TarvoServiceOwner::read>::call);
    memory.defaultWriteDelegate.set(this, &TarvoMemberStub<&TarvoServiceOwner::write>::call);
    memory.defaultTranslateDelegate.set(this, &TarvoMemberStub<&TarvoServiceOwner::translate>::call);
    {
        MemorySpaceEntry& s = memory.addMemorySpace("ram");
        s.description = "Working memory.";
        s.minAddr = kRamBase;
        s.maxAddr = kRamBase + kRamSize - 1;
        s.endianness = "little";
        AttributeInfo secure;
        secure.type = "Boolean";
        secure.description = "Secure access.";
        s.attrib["secure"] = secure;
        s.attribDefaults["secure"] = TarvoValue::makeBool(false);
        s.sidebandInfoDelegate.set(this, &TarvoMemberStub<&TarvoServiceOwner::sideband>::call);
    }
    {
        MemorySpaceEntry& s = memory.addMemorySpace("flash");
        s.maxAddr = kFlashSize - 1;
        s.endianness = "big";
    }
    memory.addAddressTranslation(0, 1, "ram to flash");

    TarvoInstanceTable& tables = getTableService(b);
    tables.setReadTableDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::readRows>::call);
    tables.setWriteTableDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::writeRows>::call);
    TableEntry& t = tables.addTable("slots");
    t.description = "Sixteen numbered slots.";
    t.minIndex = 16;
    t.maxIndex = 31;
    TableColumnInfo column;
    column.name = "value";
    column.description = "The slot's value.";
    column.type = "NumberU64";
    column.bitWidth = 64;
    column.rwMode = "rw";
    t.columns.push_back(column);
    // Left at the defaults: the full index range and no delegates.
    tables.tables.push_back(TableEntry{});
    tables.tables.back().name = "open";
    tables.tables.back().tableId = 1;
    tables.tables.back().maxIndex = kTarvoUnset;

    TarvoInstancePerInstanceExecution& execution = getPerInstanceExecutionService(b);
    execution.setSetStateDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::setExecution>::call);
    execution.setGetStateDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::getExecution>::call);
    TarvoInstanceDebuggableState& debuggable = getDebuggableStateService(b);
    debuggable.setSetRequestDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::setDebugRequest>::call);
    debuggable.setGetAcknowledgeDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::getDebugAcknowledge>::call);
    TarvoInstanceCheckpoint& checkpoint = getCheckpointService(b);
    checkpoint.setSaveCheckpointDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::save>::call);
    checkpoint.setRestoreCheckpointDelegate(this, &TarvoMemberStub<&TarvoServiceOwner::restore>::call);
}

std::vector<uint8_t>* TarvoServiceOwner::bytesOf(const MemorySpaceInfo& space, uint64_t& base)
{
    base = space.spaceId == 0 ? kRamBase : 0;
    return space.spaceId == 0 ? &ram : &flash;
}

TarvoErrorCode TarvoServiceOwner::read(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                                       uint64_t count, const TarvoValueMap&, MemoryReadResult& result)
{
    calls.push_back("read " + std::to_string(address));
    uint64_t base = 0;
    const std::vector<uint8_t>& bytes = *bytesOf(space, base);
    const bool big = space.endianness == "big";
    std::vector<uint8_t> packed(static_cast<size_t>(memoryDataWords(byteWidth, count) * 8), 0);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = address + i * byteWidth;
        const bool bad = space.spaceId == 0 && at <= kBadLast && at + byteWidth - 1 >= kBadFirst;
        if (at - base + byteWidth > bytes.size() || bad) {
            result.error.push_back(at);
            result.error.push_back(E_error_memory_abort);
            continue;
        }
        for (uint64_t k = 0; k < byteWidth; ++k) {
            const uint64_t from = big ? byteWidth - 1 - k : k;
            packed[i * byteWidth + k] = bytes[at - base + from];
        }
    }
    result.data.resize(packed.size() / 8);
    std::memcpy(result.data.data(), packed.data(), packed.size());
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::write(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                                        uint64_t count, const TarvoValueMap&, const uint64_t* data,
                                        MemoryWriteResult& result)
{
    calls.push_back("write " + std::to_string(address));
    uint64_t base = 0;
    std::vector<uint8_t>& bytes = *bytesOf(space, base);
    const bool big = space.endianness == "big";
    std::vector<uint8_t> packed(static_cast<size_t>(memoryDataWords(byteWidth, count) * 8));
    std::memcpy(packed.data(), data, packed.size());
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = address + i * byteWidth;
        const bool bad = space.spaceId == 0 && at <= kBadLast && at + byteWidth - 1 >= kBadFirst;
        if (at - base + byteWidth > bytes.size() || bad) {
            result.error.push_back(at);
            result.error.push_back(E_error_memory_abort);
            continue;
        }
        for (uint64_t k = 0; k < byteWidth; ++k) {
            const uint64_t to = big ? byteWidth - 1 - k : k;
            bytes[at - base + to] = packed[i * byteWidth + k];
        }
    }
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::translate(uint64_t, uint64_t address, uint64_t, MemoryAddressTranslationResult& r)
{
    if (address - kRamBase >= kFlashSize)
        return E_address_out_of_range;
    r.address.push_back(address - kRamBase);
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::sideband(const MemorySpaceInfo&, uint64_t address, const TarvoValueMap&,
                                           const std::vector<std::string>& wanted, TarvoValueMap& result)
{
    const auto want = [&](const char* n) { return wanted.empty() || std::ranges::count(wanted, n) != 0; };
    if (want("region"))
        result["region"] = TarvoValue::makeString(address >= kBadFirst && address <= kBadLast ? "hole" : "plain");
    if (want("offset"))
        result["offset"] = TarvoValue::makeU64(address - kRamBase);
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::readRows(const TableInfo&, uint64_t index, uint64_t count, TableReadResult& result)
{
    calls.push_back("readRows " + std::to_string(index) + " " + std::to_string(count));
    for (uint64_t i = index; i < index + count; ++i) {
        TableRecord record;
        record.index = i;
        record.row["value"] = TarvoValue::makeU64(rows[i]);
        result.data.push_back(record);
    }
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::writeRows(const TableInfo& table, const std::vector<TableRecord>& records,
                                            std::vector<TableCellError>& errors)
{
    for (const TableRecord& record : records) {
        for (const auto& [name, value] : record.row) {
            if (name != "value" || record.index < table.minIndex || record.index > table.maxIndex ||
                value.type != U64JSON_NUMBER_U64) {
                errors.push_back({record.index, name, E_index_out_of_range});
                continue;
            }
            rows[record.index] = value.number;
        }
    }
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::setExecution(bool enable)
{
    calls.push_back(std::string("setExecution ") + (enable ? "1" : "0"));
    executionEnabled = enable;
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::getExecution(bool& enable)
{
    enable = executionEnabled;
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::setDebugRequest(bool request)
{
    calls.push_back(std::string("setDebugRequest ") + (request ? "1" : "0"));
    debugRequest = request;
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::getDebugAcknowledge(bool& acknowledge)
{
    acknowledge = debugRequest;
    return E_ok;
}

TarvoErrorCode TarvoServiceOwner::save(const std::string& dir)
{
    std::ofstream out(dir + "/owner.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(ram.data()), static_cast<std::streamsize>(ram.size()));
    return out ? E_ok : E_error_saving_checkpoint;
}

TarvoErrorCode TarvoServiceOwner::restore(const std::string& dir)
{
    std::ifstream in(dir + "/owner.bin", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in)
        return E_error_restoring_checkpoint;
    if (bytes.size() != ram.size())
        return E_error_restoring_checkpoint;
    ram = bytes;
    return E_ok;
}

} // namespace pyxtest
