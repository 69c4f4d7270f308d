// Fuzz target: the COFF symbol walk and its conversion into the tree.
// Layout: flags byte (bit 0 big-endian), string-table length as a 16-bit
// little-endian value, the string table, then the symbol table.
#include "loader/formats/coff/SymbolList.h"
#include "loader/dwarf/DWARFInfoDB.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    size_t strings = data[1] | (data[2] << 8);
    if (strings > size - 3)
        strings = size - 3;
    DebugInfoDB::SymbolList list;
    DebugInfoDB::SymbolList::init(&list);
    DebugInfoDB::setSectionData(&list, data + 3, static_cast<uint32_t>(strings));
    DebugInfoDB::setCOFFImage(&list, data + 3 + strings, static_cast<uint32_t>(size - 3 - strings), nullptr);
    list.frameRegister = data[0] >> 1;
    DWARFInfoDB db;
    std::string fileName;
    DebugInfoDB::LoadCOFFDebugSymbols(&list, data[0] & 1, fileName, &db);
    db.FindEnclosingFunction(0x100);
    DebugInfoDB::SymbolList::release(&list);
    return 0;
}
