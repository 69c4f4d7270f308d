// The table service: table_getList, table_read with its range checks and
// table_write.
#include "tarvo/services/TarvoInstanceTable.h"

#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kTableId = N::make("tableId");
constexpr N kIndex = N::make("index");
constexpr N kCount = N::make("count");
constexpr N kRecords = N::make("records");
constexpr N kData = N::make("data");
constexpr N kError = N::make("error");
constexpr N kName = N::make("name");
constexpr N kErrorCode = N::make("errorCode");

const char* const kClassName = "TarvoInstanceTable";
const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"})";

const std::string kGetListInfo =
    std::string(R"({"description":"Get the static meta information of every table; clients show the tables in)"
                R"( list order.","args":{)") +
    kInstIdArg +
    R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"The tables.","type":)"
    R"("TableInfo[]"}})";
const std::string kReadInfo =
    std::string(R"({"description":"Read count records from row index on (peek: as free of side effects as)"
                R"( possible). index and index + count - 1 lie between minIndex and maxIndex.","args":{)") +
    kInstIdArg +
    R"(,"tableId":{"description":"Table id.","type":"NumberU64"},"index":{"description":"First row.","type":)"
    R"("NumberU64"},"count":{"description":"Number of rows.","type":"NumberU64","optional":true,"defval":1}},)"
    R"("errors":["E_unknown_instance_id","E_unknown_table_id","E_index_out_of_range"],"retval":)"
    R"({"description":"As many records as count, and the cells that could not be read.","type":)"
    R"("TableReadResult"}})";
const std::string kWriteInfo =
    std::string(R"({"description":"Write the given records, possibly only some cells of a record (poke: as free)"
                R"( of side effects as possible while keeping the simulation state consistent).","args":{)") +
    kInstIdArg +
    R"(,"tableId":{"description":"Table id.","type":"NumberU64"},"records":{"description":"Rows with their)"
    R"( index and the cells to write.","type":"TableRecord[]"}},"errors":["E_unknown_instance_id",)"
    R"("E_unknown_table_id","E_index_out_of_range"],"retval":{"description":"The cells that could not be)"
    R"( written.","type":"TableWriteResult"}})";

void writeCellErrors(TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& o,
                     const std::vector<TableCellError>& errors)
{
    if (errors.empty())
        return;
    w.putMemberName(kError);
    {
        auto a = w.beginArray();
        for (const TableCellError& e : errors) {
            auto cell = w.beginObject();
            cell.member(kIndex, e.index);
            cell.member(kName, e.name);
            w.putMemberName(kErrorCode);
            w.putS64(e.errorCode);
            cell.countMember();
            cell.end();
            a.element();
        }
    }
    o.countMember();
}

const TableEntry& findTable(TarvoReceivedRequest& request, const std::vector<TableEntry>& tables)
{
    uint64_t tableId = 0;
    tarvo::impl::readMandatoryU64Argument(request, kTableId, tableId);
    if (tableId >= tables.size())
        services::fail(E_unknown_table_id, "Unknown table id.");
    return tables[tableId];
}

} // namespace

TarvoInstanceTable::TarvoInstanceTable(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

void TarvoInstanceTable::attachTo(TarvoInstance* inst)
{
    instance = inst;
    using S = TarvoInstanceTable;
    TarvoFunctionDecoder& d = inst->functionDecoder;
    d.registerFunction(this, "table_getList", &S::impl_table_getList, kGetListInfo, kClassName);
    d.registerFunction(this, "table_read", &S::impl_table_read, kReadInfo, kClassName);
    d.registerFunction(this, "table_write", &S::impl_table_write, kWriteInfo, kClassName);
}

TableEntry& TarvoInstanceTable::addTable(const std::string& name)
{
    TableEntry entry;
    entry.name = name;
    entry.tableId = tables.size();
    entry.minIndex = 0;
    entry.maxIndex = kTarvoUnset;
    entry.readTable = readTable;
    entry.writeTable = writeTable;
    tables.push_back(std::move(entry));
    return tables.back();
}

void TarvoInstanceTable::impl_table_getList(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto a = w.beginArray();
        for (const TableEntry& t : tables) {
            writeTableInfo(w, t);
            a.element();
        }
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceTable::impl_table_read(TarvoReceivedRequest& request)
{
    const TableEntry& table = findTable(request, tables);
    uint64_t index = 0;
    uint64_t count = 1;
    tarvo::impl::readMandatoryU64Argument(request, kIndex, index);
    tarvo_read_optional_argument(request, kCount, count);
    TableReadResult result;
    if (count != 0) {
        if (index < table.minIndex)
            services::fail(E_index_out_of_range, "Index is smaller than minIndex.");
        if (index > kTarvoUnset - count)
            services::fail(E_index_out_of_range, "Index plus count is overflowed.");
        if (index + count - 1 > table.maxIndex)
            services::fail(E_index_out_of_range, "Index plus count is larger than maxIndex.");
        // The count is bounded before the delegate builds every row in
        // memory: a client could make it allocate without limit.
        if (count > kMaxReadRows)
            services::fail(E_index_out_of_range, "Count is larger than the row limit.");
        services::check(table.readTable(table, index, count, result), "Cannot read table");
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto o = w.beginObject();
        w.putMemberName(kData);
        {
            auto a = w.beginArray();
            for (const TableRecord& record : result.data) {
                writeTableRecord(w, record);
                a.element();
            }
        }
        o.countMember();
        writeCellErrors(w, o, result.error);
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceTable::impl_table_write(TarvoReceivedRequest& request)
{
    const TableEntry& table = findTable(request, tables);
    std::vector<TableRecord> records;
    if (!tarvo_find_argument(request, kRecords))
        tarvo_seek_argument(request, kRecords);
    tarvo_with_argument_rule(kRecords, [&] { readTableRecordList(request.header.params, kRecords, records); });
    std::vector<TableCellError> errors;
    if (!records.empty())
        services::check(table.writeTable(table, records, errors), "Cannot write table");
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto o = w.beginObject();
        writeCellErrors(w, o, errors);
    }
    services::sendResult(*instance, request);
}

} // namespace tarvo::r0main
