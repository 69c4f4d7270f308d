// Diagnostic dumps of the DWARF tree and of the .debug_loc copy.
#include "loader/dwarf/DWARFDump.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/dwarf/DWARFNames.h"
#include "loader/dwarf/DWARFReads.h"

#include <cstdarg>
#include <cstdio>
#include <string>

using namespace DebugInfoDB;

namespace {

// Prints the DWARF tree and the location section to stdout as text. Dump writes a node's common
// attributes, lets the node's class add its own through DumpAttributes, and then descends into the
// children. Location attributes go through LocationText, which has ExpressionToText decode the
// operations; DumpDebugLoc uses the same decoder but walks the raw section without the tree.
// Absent attributes are left out, recognised by a presence bit, a null pointer or a reserved
// value, depending on the field.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // Longer results are cut to 127 characters, so this serves short pieces such as one operand;
    // names and whole expressions go to printf directly or are appended to a string.
    char buf[128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// A node without an owner is read in unswapped order.
bool swapOf(const DWARFInfoTreeNode* node) { return node->owner && node->owner->byteSwap; }

bool validAddressSize(uint32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Size 8 is a case of its own because shifting a 64-bit value by 64 is undefined. A size of 4
// gives 0xFFFFFFFF.
uint64_t allOnes(uint32_t size) { return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

// Each byte is followed by a space, the last one too, and has no leading zero: 03 a0 becomes "3 a0
// ". With n of 0 the pointer is not read and may be null.
std::string byteGroups(const uint8_t* p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += format("%x ", p[i]);
    return out;
}

// Presence is passed apart from the value, so an attribute that is there with the value 0 still
// gets its line.
void flag(const char* indent, const char* label, bool present, int value)
{
    if (present)
        std::printf("%s%s: %d\n", indent, label, value);
}

void reference(const DWARFInfoTreeNode* node, const char* indent, const char* label, const NodePtr& target,
               bool present)
{
    // A link that is still null, for instance because its offset could not be resolved, prints
    // nothing even when the attribute was read.
    if (present && target)
        std::printf("%s%s: %s\n", indent, label, ReferenceText(node, target.get()).c_str());
}

void linkageNames(const DWARFInfoTreeNode* node, const char* indent, const char* linkageName)
{
    if (!node->HasAttribute(95))
        return;
    std::printf("%sDW_AT_linkage_name: %s\n", indent, linkageName);
    std::printf("%sDW_AT_MIPS_linkage_name: %s\n", indent, linkageName);
}

} // namespace

namespace DebugInfoDB {

std::string ReferenceText(const DWARFInfoTreeNode* printer, const DWARFInfoTreeNode* referenced)
{
    // A null node prints as offset 0. The form of the text depends on the printing node's flags,
    // not on those of the node referred to.
    const uint32_t offset = referenced ? referenced->offset : 0;
    return format((printer->flags & kFlagRefAddr) ? "<#%x>" : "<%x>", offset);
}

void LocationText(const char* indent, const char* attributeName, const LocationList& list,
                  const DWARFInfoTreeNode* node)
{
    // One entry spanning the whole address range stands for a plain expression that holds
    // everywhere, as opposed to a list with real bounds.
    if (list.size() == 1 && list[0].begin == 0 && list[0].end == ~uint64_t{0}) {
        const LocationEntry& e = list[0];
        // Without expression bytes the length is forced to 0, so byteGroups does not touch the
        // null pointer.
        const uint32_t length = e.expression ? e.expressionLength : 0;
        std::printf("%sDW_AT_%-12s: %d byte block: %s\t(%s)\n", indent, attributeName, static_cast<int>(length),
                    byteGroups(e.expression, length).c_str(),
                    ExpressionToText(e.expression, length, swapOf(node), node->addressSize).c_str());
    } else if (!list.empty() || node->locationListOffset != 0) {
        std::printf("%sDW_AT_%-12s: %d\t(location list)\n", indent, attributeName,
                    static_cast<int>(node->locationListOffset));
    }
}

std::string ExpressionToText(const uint8_t* expression, uint32_t length, bool byteSwap, uint32_t addressSize)
{
    std::string out;
    if (!expression)
        return out;
    // An operand cut by the end ends the text after the operation's name;
    // LEB128 operands keep what was read.
    pyx::BoundedReader r(expression, expression + length, byteSwap);
    // Every round consumes at least the operation byte, so the loop ends for any input.
    while (!r.atEnd()) {
        const uint8_t op = r.u8();
        out += vq::dwarfOpName(op);
        switch (op) {
        case 0x03: {
            // Without a usable address size the operand's length is unknown, and the bytes after
            // it could not be told apart from operations; the text stops after the name.
            if (!validAddressSize(addressSize))
                return out;
            const uint64_t address = r.unsignedOfSize(addressSize);
            if (!r.ok())
                return out;
            out += format(": %lx", static_cast<unsigned long>(address));
            break;
        }
        case 0x08:
        case 0x09:
        case 0x15:
        case 0x94:
        case 0x95: {
            // Operations with signed and unsigned operands share this case, and the byte is
            // printed as plain hex: -2 shows as fe.
            const uint8_t operand = r.u8();
            if (!r.ok())
                return out;
            out += format(": %x", operand);
            break;
        }
        case 0x0a:
        case 0x0b:
        case 0x28:
        case 0x2f: {
            // Signed operands, branch distances among them, show their raw 16 bits, so -3 prints
            // as fffd.
            const uint16_t operand = r.u16();
            if (!r.ok())
                return out;
            out += format(": %x", operand);
            break;
        }
        case 0x0c:
        case 0x0d: {
            const uint32_t operand = r.u32();
            if (!r.ok())
                return out;
            out += format(": %x", operand);
            break;
        }
        case 0x0e:
        case 0x0f: {
            const uint64_t operand = r.u64();
            if (!r.ok())
                return out;
            out += format(": %lx", static_cast<unsigned long>(operand));
            break;
        }
        case 0x10:
        case 0x23:
        case 0x90:
        case 0x93:
            // Unsigned LEB128 has seven bits per byte, low group first: 90 01 gives 0x10 + (1 <<
            // 7) = 144.
            out += format(": %ld", static_cast<long>(UlebToEnd(r)));
            break;
        case 0x92: {
            // The two operands are read in separate statements because the order in which call
            // arguments are evaluated is unspecified; read inside the format call, they could be
            // swapped.
            const uint64_t reg = UlebToEnd(r);
            const int64_t offset = SlebToEnd(r);
            out += format(": %ld %ld", static_cast<long>(reg), static_cast<long>(offset));
            break;
        }
        default:
            // The 32 operations from 0x70 to 0x8f differ only in the register they name, so a
            // range test replaces 32 case labels. Their operand is signed LEB128: the byte 7c has
            // its sign bit 0x40 set and gives 0x7c - 0x80 = -4.
            if (op == 0x11 || op == 0x91 || (op >= 0x70 && op <= 0x8f))
                out += format(": %ld", static_cast<long>(SlebToEnd(r)));
            break;
        }
    }
    return out;
}

// ---- per-class attribute lines --------------------------------------------------

void DWARFInfoTreeNode::DumpAttributes(uint32_t, const char*) {}

void TreeNode_DW_TAG_compile_unit::DumpAttributes(uint32_t, const char* indent)
{
    if (compDir && *compDir)
        std::printf("%sDW_AT_comp_dir    : %s\n", indent, compDir);
    if (producer && *producer)
        std::printf("%sDW_AT_producer    : %s\n", indent, producer);
    if (language != 0)
        std::printf("%sDW_AT_language    : %d\t(%s)\n", indent, static_cast<int>(language),
                    vq::dwarfLanguageText(language).c_str());
    // Offset 0 is a valid place in a section, so a negative value marks these two as absent, while
    // language uses 0 for that.
    if (macroInfo >= 0)
        std::printf("%sDW_AT_macro_info  : %d\n", indent, macroInfo);
    if (stmtList >= 0)
        std::printf("%sDW_AT_stmt_list   : %d\n", indent, stmtList);
}

void TreeNode_DW_TAG_base_type::DumpAttributes(uint32_t, const char* indent)
{
    // A bit offset of 0 is meaningful and is printed; a bit size of 0 counts as absent.
    if (bitOffset >= 0)
        std::printf("%sDW_AT_bit_offset  : %d\n", indent, bitOffset);
    if (bitSize != 0)
        std::printf("%sDW_AT_bit_size    : %d\n", indent, static_cast<int>(bitSize));
    if (encoding != 0)
        std::printf("%sDW_AT_encoding    : %d\t(%s)\n", indent, static_cast<int>(encoding),
                    vq::dwarfEncodingText(encoding).c_str());
}

void TreeNode_DW_TAG_enumerator::DumpAttributes(uint32_t, const char* indent)
{
    flag(indent, "DW_AT_const_value ", HasAttribute(DW::AT_const_value), static_cast<int>(constValue));
}

void TreeNode_DW_TAG_array_type::DumpAttributes(uint32_t, const char* indent)
{
    flag(indent, "DW_AT_stride_size ", HasAttribute(DW::AT_stride_size), static_cast<int>(strideSize));
}

void TreeNode_DW_TAG_subrange_type::DumpAttributes(uint32_t, const char* indent)
{
    // The value is narrowed to int for printing, so a bound of 0xFFFFFFFF appears as -1.
    flag(indent, "DW_AT_upper_bound ", HasAttribute(DW::AT_upper_bound), static_cast<int>(upperBound));
}

void TreeNode_DW_TAG_subroutine_type::DumpAttributes(uint32_t, const char* indent)
{
    flag(indent, "DW_AT_prototyped  ", HasAttribute(DW::AT_prototyped), prototyped != 0);
}

void TreeNode_DW_TAG_structure_type::DumpAttributes(uint32_t, const char* indent)
{
    // Passing true leaves the link itself as the only condition, unlike in a subprogram, where the
    // attribute must be marked present as well.
    reference(this, indent, "DW_AT_containing_type", containingType, true);
    reference(this, indent, "DW_AT_specification", specification, true);
}

void TreeNode_DW_TAG_union_type::DumpAttributes(uint32_t, const char* indent)
{
    reference(this, indent, "DW_AT_specification", specification, true);
    reference(this, indent, "DW_AT_containing_type", containingType, true);
}

void TreeNode_DW_TAG_member::DumpAttributes(uint32_t, const char* indent)
{
    LocationText(indent, "data_member_location", dataMemberLocation, this);
    flag(indent, "DW_AT_bit_offset  ", HasAttribute(DW::AT_bit_offset), static_cast<int>(bitOffset));
    flag(indent, "DW_AT_bit_size    ", HasAttribute(DW::AT_bit_size), static_cast<int>(bitSize));
    flag(indent, "DW_AT_artificial  ", HasAttribute(DW::AT_artificial), artificial != 0);
}

void TreeNode_DW_TAG_inheritance::DumpAttributes(uint32_t, const char* indent)
{
    LocationText(indent, "data_member_location", dataMemberLocation, this);
    if (HasAttribute(DW::AT_virtuality))
        std::printf("%sDW_AT_virtuality  : %d\t(%s)\n", indent, static_cast<int>(virtuality),
                    vq::dwarfVirtualityText(virtuality).c_str());
}

void TreeNode_DW_TAG_variable::DumpAttributes(uint32_t, const char* indent)
{
    if (HasAttribute(DW::AT_const_value))
        std::printf("%sDW_AT_const_value : %ld\n", indent, static_cast<long>(constValue));
    linkageNames(this, indent, linkageName);
    LocationText(indent, "location", location, this);
    LocationText(indent, "segment", segment, this);
    // Two attributes share one field: bit 0 is external and bit 1 artificial. The presence test
    // tells an attribute written as false, which prints 0, from one that was never written.
    flag(indent, "DW_AT_external    ", HasAttribute(DW::AT_external), variableFlags & 1);
    flag(indent, "DW_AT_artificial  ", HasAttribute(DW::AT_artificial), (variableFlags >> 1) & 1);
}

void TreeNode_DW_TAG_formal_parameter::DumpAttributes(uint32_t, const char* indent)
{
    LocationText(indent, "location", location, this);
    LocationText(indent, "segment", segment, this);
    flag(indent, "DW_AT_artificial  ", HasAttribute(DW::AT_artificial), artificial != 0);
}

void TreeNode_DW_TAG_subprogram::DumpAttributes(uint32_t, const char* indent)
{
    reference(this, indent, "DW_AT_specification", specification, HasAttribute(DW::AT_specification));
    reference(this, indent, "DW_AT_containing_type", containingType, HasAttribute(DW::AT_containing_type));
    linkageNames(this, indent, linkageName);
    LocationText(indent, "frame_base", frameBase, this);
    LocationText(indent, "vtable_elem_location", vtableElemLocation, this);
    // Bit 0 is external, bit 1 prototyped and bit 2 artificial. A field value of 5 prints 1, 0 and
    // 1 for them, provided all three attributes are present.
    flag(indent, "DW_AT_external    ", HasAttribute(DW::AT_external), subprogramFlags & 1);
    if (HasAttribute(DW::AT_inline))
        std::printf("%sDW_AT_inline      : %d\t(%s)\n", indent, static_cast<int>(inlineValue),
                    vq::dwarfInlineText(inlineValue).c_str());
    flag(indent, "DW_AT_prototyped  ", HasAttribute(DW::AT_prototyped), (subprogramFlags >> 1) & 1);
    flag(indent, "DW_AT_artificial  ", HasAttribute(DW::AT_artificial), (subprogramFlags >> 2) & 1);
    if (HasAttribute(DW::AT_virtuality))
        std::printf("%sDW_AT_virtuality  : %d\t(%s)\n", indent, static_cast<int>(virtuality),
                    vq::dwarfVirtualityText(virtuality).c_str());
}

} // namespace DebugInfoDB

// ---- the database's dumps -------------------------------------------------------

void DWARFInfoDB::Dump(DWARFInfoTreeNode* node, uint32_t format, int depth, bool recurse)
{
    if (!node)
        node = &root;
    // A negative depth skips this node's own lines but not its children: called with -1 and
    // recurse set, the direct children print at depth 0.
    if (depth >= 0) {
        const std::string tagName = vq::dwarfTagName(static_cast<int32_t>(node->tag));
        std::string indent;
        // Bit 0 of format selects the flat layout, where the depth is a number and attributes have
        // a fixed indent. Otherwise depth shows as four spaces a level: at depth 2 the tag has 8
        // spaces and its attributes 9.
        if (format & 1) {
            indent = "     ";
            std::printf(" <%d><%x>: Abbrev Number: %d (%s)\n", depth, node->offset, static_cast<int>(node->abbrevCode),
                        tagName.c_str());
        } else {
            indent.assign(4 * static_cast<size_t>(depth), ' ');
            std::printf("%s%s:\n", indent.c_str(), tagName.c_str());
            indent += ' ';
        }
        // Taken only after the last change to indent, since changing the string could move its
        // buffer and leave this pointer dangling.
        const char* in = indent.c_str();
        // All ones means absent here, so that line or file 0 can still be shown; the column field
        // uses 0xFFFF for the same purpose.
        if (node->declFile != 0xFFFFFFFF)
            std::printf("%sDW_AT_decl_file   : %d\n", in, static_cast<int>(node->declFile));
        if (node->declLine != 0xFFFFFFFF)
            std::printf("%sDW_AT_decl_line   : %d\n", in, static_cast<int>(node->declLine));
        if (node->declColumn != 0xFFFF)
            std::printf("%sDW_AT_decl_column : %d\n", in, node->declColumn);
        if (node->name && *node->name)
            std::printf("%sDW_AT_name        : %s\n", in, node->name);
        if (node->visibility != 0)
            std::printf("%sDW_AT_visibility  : %d\n", in, static_cast<int>(node->visibility));
        if (node->accessibility != 0)
            std::printf("%sDW_AT_accessibility: %d\t(%s)\n", in, static_cast<int>(node->accessibility),
                        vq::dwarfAccessText(node->accessibility).c_str());
        if (node->declaration)
            std::printf("%sDW_AT_declaration : %d\n", in, 1);
        if (node->startScope != 0xFFFFFFFF)
            std::printf("%sDW_AT_start_scope : %d\n", in, static_cast<int>(node->startScope));
        if (node->type)
            std::printf("%sDW_AT_type        : %s\n", in, ReferenceText(node, node->type.get()).c_str());
        if (node->abstractOrigin)
            std::printf("%sDW_AT_abstract_origin: %s\n", in, ReferenceText(node, node->abstractOrigin.get()).c_str());
        if (node->byteSize != 0)
            std::printf("%sDW_AT_byte_size   : %d\n", in, static_cast<int>(node->byteSize));
        // An offset or several ranges mean the node came with a range list, so only the offset is
        // printed. A single range without an offset is shown as its low and high address.
        if (node->ranges.size() > 1 || node->rangesOffset != 0) {
            std::printf("%sDW_AT_ranges      : %d\n", in, static_cast<int>(node->rangesOffset));
        } else if (node->ranges.size() == 1) {
            const RangeEntry& r = node->ranges[0];
            std::printf("%sDW_AT_low_pc      : %#lx %ld\n", in, static_cast<unsigned long>(r.begin),
                        static_cast<long>(r.begin));
            // The range's end is printed only if the attribute was read, since a low address alone
            // also yields an entry.
            if (node->HasAttribute(DW::AT_high_pc))
                std::printf("%sDW_AT_high_pc     : %#lxx %ld\n", in, static_cast<unsigned long>(r.end),
                            static_cast<long>(r.end));
        }
        // The class's own lines come after the common ones and share their indent.
        node->DumpAttributes(format, in);
    }
    if (recurse) {
        const auto& children = node->GetChildren();
        for (size_t i = 0; i < children.size(); ++i) {
            // The copied pointer holds a reference, so the child stays alive throughout its own
            // dump. The depth cap applied when nodes are attached to the tree also bounds this
            // recursion.
            const NodePtr child = children[i];
            Dump(child.get(), format, depth + 1, true);
        }
    }
}

void DWARFInfoDB::DumpChildren(DWARFInfoTreeNode* node, uint32_t format)
{
    if (!node)
        node = &root;
    const auto& children = node->GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        const NodePtr child = children[i];
        // Each child starts again at depth 0, so its subtree prints as if it were a top-level one;
        // the node itself gets no line.
        Dump(child.get(), format, 0, true);
    }
}

void DWARFInfoDB::DumpDebugLoc()
{
    // The walk ends at the copy's end: locSize is the size the caller gave,
    // which is larger for a cut copy and non-zero without data.
    if (loc.size() == 0) {
        std::printf("no .debug_loc section present\n");
        return;
    }
    std::printf("=== Dump of .debug_loc section === (len = 0x%04X (%d))\n", locSize, static_cast<int>(locSize));
    // Must come before the loop, which reads every address and computes the base address marker
    // with this size.
    if (!validAddressSize(addressSize)) {
        std::printf("error: address size %u not supported\n", addressSize);
        return;
    }
    pyx::BoundedReader r(loc.begin(), loc.end(), byteSwap);
    uint64_t base = 0;
    bool listStart = true;
    for (;;) {
        // Remembered before the reads, so that the error below can show the bytes of the
        // incomplete entry.
        const size_t at = r.offset();
        if (listStart) {
            const long offset = static_cast<long>(at);
            std::printf("Offset 0x%04lX (%ld):\n", offset, offset);
            listStart = false;
        }
        const uint64_t begin = r.unsignedOfSize(addressSize);
        const uint64_t finish = r.unsignedOfSize(addressSize);
        // This test has to come before the one for zeros: a failed reader returns 0, and a cut
        // pair would pass for the end of a list. With 4-byte addresses and 5 bytes left, the
        // message lists those 5 bytes.
        if (!r.ok()) {
            const size_t rest = loc.size() - at;
            std::printf(
                "error: early end of .debug_loc section when reading start/end! only %ld bytes remaining (%s)\n",
                static_cast<long>(rest), byteGroups(loc.begin() + at, rest).c_str());
            return;
        }
        if (begin == 0 && finish == 0) {
            std::printf("    %08X %08X (end of list)\n\n", 0u, 0u);
            // The next round prints a new offset heading, unless the section ends here.
            listStart = true;
        } else if (begin == allOnes(addressSize)) {
            // A begin of all ones is no address but marks the entry's second value as the new base
            // for the entries after it; no length or expression follows it.
            std::printf("    %08X %08X (set new base address to %08X)\n", static_cast<uint32_t>(begin),
                        static_cast<uint32_t>(finish), static_cast<uint32_t>(finish));
            base = finish;
        } else {
            const uint16_t length = r.u16();
            if (!r.ok()) {
                std::printf("error: early end of .debug_loc section when reading len!\n");
                return;
            }
            // ExpressionToText gets a bare pointer and reads up to this length, so the length must
            // fit into what is left before the call.
            if (length > r.left()) {
                std::printf("error: early end of .debug_loc section when reading location!\n");
                return;
            }
            // Entries hold offsets from the base: with base 0x1000, a begin of 0x10 prints as
            // 00001010. Only the low 32 bits are shown, also for 8-byte addresses.
            std::printf("    %08X %08X len=%2d expr='%s'\n", static_cast<uint32_t>(base + begin),
                        static_cast<uint32_t>(base + finish), length,
                        ExpressionToText(r.cursor(), length, byteSwap, addressSize).c_str());
            // ExpressionToText works with a reader of its own, so this one still stands at the
            // expression's first byte and has to step over it.
            r.skip(length);
        }
        if (r.atEnd()) {
            std::printf("correct end of .debug_loc section reached\n");
            return;
        }
        // The reader never passes its end; the check stays for the stop it names.
        if (r.offset() > loc.size()) {
            std::printf("internal error: loc > debug_loc_end\n");
            return;
        }
    }
}
