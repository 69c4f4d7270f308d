// COFF module -> one compile unit of the DWARF information tree. Names and
// expressions are copies kept by the database, so the tree does not depend on
// the module or the symbol-table copy.
#include "loader/formats/coff/COFFConversion.h"

#include "loader/dwarf/DWARFInfoDB.h"

#include <vector>

namespace DebugInfoDB {

namespace {

constexpr uint8_t kOpAddr = 0x03;
constexpr uint8_t kOpBreg0 = 0x70;
constexpr uint8_t kOpRegx = 0x90;
constexpr uint8_t kOpFbreg = 0x91;
constexpr uint8_t kOpBregx = 0x92;

void uleb(std::vector<uint8_t>& out, uint64_t v)
{
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        if (v)
            byte |= 0x80;
        out.push_back(byte);
    } while (v);
}

void sleb(std::vector<uint8_t>& out, int64_t v)
{
    for (;;) {
        uint8_t byte = v & 0x7f;
        v >>= 7; // arithmetic shift keeps the sign
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        out.push_back(done ? byte : byte | 0x80);
        if (done)
            return;
    }
}

NodePtr makeNode(DWARFInfoDB* db, uint32_t tag, uint16_t depth)
{
    NodePtr node = CreateNode(db, tag, 0xFFFFFFFF);
    node->addressSize = db->addressSize;
    node->treeDepth = depth;
    return node;
}

LocationEntry keptEntry(DWARFInfoDB* db, uint64_t begin, uint64_t end, const std::vector<uint8_t>& expression)
{
    LocationEntry e;
    e.begin = begin;
    e.end = end;
    e.expression = db->KeepBytes(expression.data(), expression.size());
    e.expressionLength = static_cast<uint32_t>(expression.size());
    return e;
}

// DW_OP_bregN with offset 0, or DW_OP_bregx for registers above 31. The one
// byte 0x70 + register (low 8 bits) with no operand would not do:
// DW_OP_bregN takes a signed LEB128 offset (DWARF 4 2.5.1.2), so that byte is
// no expression a reader can decode (the dump, a debugger read the next byte
// as its operand), and above register 31 it names another operation.
std::vector<uint8_t> frameBaseExpression(uint32_t reg)
{
    std::vector<uint8_t> x;
    if (reg <= 31) {
        x.push_back(static_cast<uint8_t>(kOpBreg0 + reg));
    } else {
        x.push_back(kOpBregx);
        uleb(x, reg);
    }
    sleb(x, 0);
    return x;
}

std::vector<uint8_t> localExpression(const COFFVariableRecord& v)
{
    std::vector<uint8_t> x;
    if (v.isStack) {
        x.push_back(kOpFbreg);
        sleb(x, static_cast<int32_t>(v.value)); // frame offsets are signed
    } else {
        x.push_back(kOpRegx);
        uleb(x, v.value);
    }
    return x;
}

// DW_OP_addr with an operand of the database's address size and byte order,
// as every reader of the expression (the dump, the debuggers) takes it. A
// fixed four bytes, least significant first, would read as another address
// in a big-endian or 8-byte database.
std::vector<uint8_t> addressExpression(const DWARFInfoDB* db, uint64_t address)
{
    std::vector<uint8_t> x{kOpAddr};
    const uint32_t size = db->addressSize == 8 ? 8 : db->addressSize == 2 ? 2 : 4;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t shift = 8 * (db->byteSwap ? size - 1 - i : i);
        x.push_back(static_cast<uint8_t>(address >> shift));
    }
    return x;
}

struct BaseType {
    uint32_t encoding;
    uint32_t byteSize;
};

BaseType baseTypeOf(uint32_t code)
{
    switch (code) {
    case 2:
        return {5, 1};
    case 3:
        return {5, 2};
    case 4:
        return {5, 4};
    case 5:
        return {5, 8};
    case 6:
        return {4, 4};
    case 7:
        return {4, 4};
    case 12:
        return {7, 1};
    case 13:
        return {7, 2};
    case 14:
        return {7, 4};
    case 15:
        return {7, 8};
    default:
        return {0, 0};
    }
}

} // namespace

const char* COFFTypeName(uint32_t code)
{
    static const char* const names[] = {
        "No Type",
        "Function Argument",
        "char",
        "short",
        "int",
        "long",
        "float",
        "double",
        "struct",
        "union",
        "enum",
        "member of enum",
        "unsigned char",
        "unsigned short",
        "unsigned int",
        "unsigned long",
        "complex (non standard)",
        "signed long long",
        "unsigned long long",
        "_frac char",
        "_frac short",
        "_frac int",
        "_frac long",
        "_frac longlong",
        "quad short",
        "quad unsigned short",
        "quad char",
        "quad unsigned char",
    };
    return code < sizeof names / sizeof names[0] ? names[code] : "undefined";
}

void BuildBaseTypes(COFFModule&, COFFTypeMap& typeMap, DWARFInfoDB* db, DWARFInfoTreeNode* unit)
{
    for (uint32_t code = 0; code <= 18; ++code) {
        NodePtr node = makeNode(db, DW::TAG_base_type, static_cast<uint16_t>(unit->treeDepth + 1));
        unit->AddChild(node);
        typeMap[code] = node;
        node->name = COFFTypeName(code);
        auto* base = static_cast<TreeNode_DW_TAG_base_type*>(node.get());
        base->bitOffset = 0;
        const BaseType t = baseTypeOf(code);
        base->encoding = t.encoding;
        base->byteSize = t.byteSize;
    }
}

void BuildLocalVariable(DWARFInfoDB* db, const COFFVariableRecord& variable, DWARFInfoTreeNode* subprogram,
                        uint64_t begin, uint64_t end, COFFTypeMap& typeMap)
{
    NodePtr node = makeNode(db, DW::TAG_variable, static_cast<uint16_t>(subprogram->treeDepth + 1));
    node->type = typeMap[variable.type];
    node->name = db->KeepText(variable.name);
    RangeList ranges = node->GetRangesForUpdate();
    ranges.push_back(RangeEntry{begin, end, 0, 0});
    node->SetRanges(ranges);
    node->SetAttributePresent(DW::AT_high_pc);
    LocationList location = node->GetLocationForUpdate();
    location.push_back(keptEntry(db, begin, end, localExpression(variable)));
    node->SetLocation(location);
    node->SetAttributePresent(DW::AT_location);
    subprogram->AddChild(node);
}

void BuildSubprograms(COFFModule& module, DWARFInfoDB* db, DWARFInfoTreeNode* unit, COFFTypeMap& typeMap)
{
    const std::vector<uint8_t> frameBase = frameBaseExpression(module.frameRegister);
    for (module.functionCursor = 0; module.functionCursor < module.completedFunctions.size(); ++module.functionCursor) {
        const COFFFunctionRecord& f = module.completedFunctions[module.functionCursor];
        NodePtr s = makeNode(db, DW::TAG_subprogram, static_cast<uint16_t>(unit->treeDepth + 1));
        s->parent = NodePtr(unit);
        s->name = db->KeepText(f.name);
        RangeList ranges = s->GetRangesForUpdate();
        ranges.push_back(RangeEntry{f.start, f.end, 0, 0});
        s->SetRanges(ranges);
        s->SetAttributePresent(DW::AT_high_pc);
        s->GetFrameBaseForUpdate().push_back(keptEntry(db, f.start, f.end, frameBase));
        for (const COFFBlockRecord& b : f.blocks)
            for (const COFFVariableRecord& v : b.variables)
                BuildLocalVariable(db, v, s.get(), b.start, b.end, typeMap);
        for (const COFFVariableRecord& v : f.variables)
            BuildLocalVariable(db, v, s.get(), f.start, f.end, typeMap);
        unit->AddChild(s);
    }
}

void BuildGlobalVariables(COFFModule& module, DWARFInfoDB* db, DWARFInfoTreeNode* unit, COFFTypeMap& typeMap)
{
    for (const COFFVariableRecord& g : module.fileVariables) {
        NodePtr node = makeNode(db, DW::TAG_variable, static_cast<uint16_t>(unit->treeDepth + 1));
        node->type = typeMap[g.type];
        node->name = db->KeepText(g.name);
        node->SetAttributePresent(DW::AT_location);
        LocationList location = node->GetLocationForUpdate();
        location.push_back(keptEntry(db, 0, 0xFFFFFFFF, addressExpression(db, g.value)));
        node->SetLocation(location);
        unit->AddChild(node);
    }
}

void ConvertCOFFModule(COFFModule& module, DWARFInfoDB* db)
{
    if (!db)
        return;
    NodePtr unit = makeNode(db, DW::TAG_compile_unit, 1);
    unit->parent = NodePtr(&db->root);
    unit->builtFromSymbols = 1;
    COFFTypeMap typeMap;
    BuildBaseTypes(module, typeMap, db, unit.get());
    BuildSubprograms(module, db, unit.get(), typeMap);
    BuildGlobalVariables(module, db, unit.get(), typeMap);
    db->root.AddChild(unit);
}

} // namespace DebugInfoDB
