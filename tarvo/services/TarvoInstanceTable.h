// TarvoInstanceTable: tables of records that a client lists, reads and
// writes cell by cell through delegates that each table carries.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;

struct PYX_EXPORT TableCellError {
    uint64_t index = 0;
    std::string name;
    int64_t errorCode = 0;
};

struct PYX_EXPORT TableReadResult {
    std::vector<TableRecord> data;
    std::vector<TableCellError> error;
};

using TableReadDelegate = TarvoDelegate<const TableInfo&, uint64_t, uint64_t, TableReadResult&>;
using TableWriteDelegate =
    TarvoDelegate<const TableInfo&, const std::vector<TableRecord>&, std::vector<TableCellError>&>;

struct PYX_EXPORT TableEntry : TableInfo {
    TableReadDelegate readTable;
    TableWriteDelegate writeTable;
};

class PYX_EXPORT TarvoInstanceTable {
public:
    // table_read refuses counts above this many rows. The protocol has no
    // cap; a peer's row count would otherwise size the answer.
    static constexpr uint64_t kMaxReadRows = 65536;

    explicit TarvoInstanceTable(TarvoInstance* instance = nullptr);
    TarvoInstanceTable(const TarvoInstanceTable&) = delete;
    TarvoInstanceTable& operator=(const TarvoInstanceTable&) = delete;

    // No attachment check: a second attachment fails at the first function.
    void attachTo(TarvoInstance* instance);
    // Copies the current default delegates; valid until the next table.
    TableEntry& addTable(const std::string& name);
    // Reach only tables added afterwards.
    void setReadTableDelegate(void* object, TableReadDelegate::Function f) { readTable.set(object, f); }
    void setWriteTableDelegate(void* object, TableWriteDelegate::Function f) { writeTable.set(object, f); }

    void impl_table_getList(TarvoReceivedRequest& request);
    void impl_table_read(TarvoReceivedRequest& request);
    void impl_table_write(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    std::vector<TableEntry> tables;
    TableReadDelegate readTable;
    TableWriteDelegate writeTable;
};

} // namespace tarvo::r0main
