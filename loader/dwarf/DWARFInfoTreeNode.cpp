// DIE node classes, their getters and the attribute value decoders
// (forms of DWARF 4 section 7.5.4).
#include "loader/dwarf/DWARFInfoTreeNode.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/bytes/ByteReaders.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/dwarf/DWARFNames.h"
#include "loader/dwarf/DWARFReads.h"
#include "loader/dwarf/DWARFWarnings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace DebugInfoDB {

namespace {

// Decodes the attribute values of DWARF DIEs into typed tree nodes and answers queries on them.
// CreateNode picks the node class from the tag; attributes then go one at a time through
// ReadAttribute, whose overrides store what their class keeps and hand the rest to
// ReadGenericAttribute, which stores the common ones and skips the others. The readers share one
// cursor, and the next attribute starts where the last value ended, so a skipped value has to be
// stepped over too. References are queued in the ReadContext as offsets, not resolved here.
// Getters may answer from the abstract origin.
const char kStrOutOfRange[] = "(pointer into .debug_str out of range)";
// These two texts stand in for a string that cannot be read, so a name field holds something
// printable instead of null. They are static, and nothing has to free them.
const char kStrInsufficient[] = "(insufficient data in .debug_info for string)";

// What is left of the unit at cursor (nothing once cursor is past its end).
pyx::BoundedReader unitRest(const uint8_t* cursor, const ReadContext& ctx, bool swap = false)
{
    return pyx::BoundedReader(cursor, ctx.end, swap);
}

// The widths read here as plain integers. Block lengths and address sizes come from the input and
// can be anything, such as 3, so the callers test them with this before asking for a fixed-size
// value.
bool isFixedSize(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Block forms differ only in how the length field is written, and exprloc counts as one of them,
// so ReadLocationValue takes a location expression in any of these forms by the same path.
bool isBlockForm(uint32_t form)
{
    return form == DW::FORM_block2 || form == DW::FORM_block4 || form == DW::FORM_block || form == DW::FORM_block1 ||
        form == DW::FORM_exprloc;
}

// Forms that ReadLocationValue reads as an offset into the location section rather than as an
// expression. addr and flag are in the list, and readMemberLocation takes these two out again
// before it treats a value as a member offset.
bool isConstantForm(uint32_t form)
{
    switch (form) {
    case DW::FORM_addr:
    case DW::FORM_data2:
    case DW::FORM_data4:
    case DW::FORM_data8:
    case DW::FORM_data1:
    case DW::FORM_flag:
    case DW::FORM_sdata:
    case DW::FORM_udata:
        return true;
    default:
        return false;
    }
}

// The largest address of the given size, which marks a base selection in range and location lists:
// size 4 gives 0xFFFFFFFF. Sizes from 8 up are handled apart because shifting a 64-bit value by 64
// is undefined.
uint64_t allOnes(uint32_t size) { return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

// A node made without a database has no handler of its own, so its messages go to the current
// loader handler.
pyx::LoaderWarningHandler& warningsOf(const DWARFInfoTreeNode* node)
{
    return node->owner ? node->owner->warningHandler() : pyx::currentLoaderWarningHandler();
}

// A decoding problem of node's DIE, with the DIE's .debug_info offset.
__attribute__((format(printf, 2, 3))) void report(const DWARFInfoTreeNode* node, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WarnV(warningsOf(node), pyx::LoaderStream::Err, true, node->offset, format, args);
    va_end(args);
}

// The three texts of every decoding message: attribute, tag and form names.
#define PYX_REPORT(format, node, attribute, form)                                                                      \
    report(node, format, vq::dwarfAttributeName(attribute).c_str(),                                                    \
           vq::dwarfTagName(static_cast<int32_t>((node)->tag)).c_str(), vq::dwarfFormName(form).c_str())

// One shared empty list, so that a getter returning a reference has something lasting to return
// for nodes that keep no location.
const LocationList& emptyLocationList()
{
    static const LocationList empty;
    return empty;
}

// A node without a database is read with no byte swapping.
bool swapOf(const DWARFInfoTreeNode* node) { return node->owner && node->owner->byteSwap; }

} // namespace

DWARFInfoTreeNode::~DWARFInfoTreeNode() = default;

// Presence is kept as 96 bits in 32-bit words: attribute 73 is word 2, bit 9. Attributes from 96
// up have no bit and read as absent, apart from the two linkage-name codes, which share slot 95.
bool DWARFInfoTreeNode::HasAttribute(uint32_t attribute) const
{
    // The mapping to 95 has to come before the range test, because both linkage-name codes lie
    // above 95 and would be turned away by it. The GetLinkageName methods pass 95 directly and
    // depend on this slot.
    if (attribute == DW::AT_linkage_name || attribute == DW::AT_MIPS_linkage_name)
        attribute = 95;
    if (attribute >= 96)
        return false;
    return (attributePresent[attribute / 32] >> (attribute % 32)) & 1;
}

// Must map attributes just as HasAttribute does, or a stored value would not be found again. An
// attribute from 96 up that is no linkage name is dropped without a message. SetLowPc and
// SetHighPc also depend on these bits, to tell a decoded range list from a low/high pair.
void DWARFInfoTreeNode::SetAttributePresent(uint32_t attribute)
{
    if (attribute == DW::AT_linkage_name || attribute == DW::AT_MIPS_linkage_name)
        attribute = 95;
    if (attribute < 96)
        attributePresent[attribute / 32] |= 1u << (attribute % 32);
}

// ---- value readers -------------------------------------------------------

uint64_t DWARFInfoTreeNode::ReadIntValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx)
{
    const bool swap = swapOf(this);
    // Reads one value of the given width and moves the cursor only on success. With 3 bytes left
    // in the unit, a data4 is reported, yields 0 and leaves the cursor where it was;
    // readMemberLocation uses the unmoved cursor to tell a failed read from a real 0.
    auto fixed = [&](unsigned size) __attribute__((always_inline))->uint64_t
    {
        pyx::BoundedReader r = unitRest(cursor, ctx, swap);
        const uint64_t value = r.unsignedOfSize(size);
        if (!r.ok()) {
            PYX_REPORT("DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of attribute %s of "
                       "tag %s for form %s\n",
                       this, attribute, form);
            return 0;
        }
        cursor = r.cursor();
        return value;
    };
    switch (form) {
    case DW::FORM_addr:
        // The address size is data from the input. A width with no reader gives 0, takes no bytes
        // and is not reported.
        if (addressSize != 1 && addressSize != 2 && addressSize != 4 && addressSize != 8)
            return 0;
        return fixed(addressSize);
    case DW::FORM_data2:
        return fixed(2);
    case DW::FORM_data4:
    // Section offsets take 4 bytes, the offset size of 32-bit DWARF, which is also the size used
    // for strp and for ref_addr from version 3 on.
    case DW::FORM_sec_offset:
        return fixed(4);
    case DW::FORM_data8:
        return fixed(8);
    case DW::FORM_data1:
        return fixed(1);
    case DW::FORM_flag:
        // Any nonzero flag byte becomes 1, so the result does not depend on how the producer wrote
        // true.
        return fixed(1) != 0;
    case DW::FORM_sdata:
        // The sign is carried in the 64-bit pattern: the byte 0x7f reads as -1 and is returned as
        // 64 one bits. A caller that needs a signed value casts it back, as the variable's
        // constant does.
        return static_cast<uint64_t>(ReadSLEB128(cursor, ctx.end));
    case DW::FORM_udata:
        return ReadULEB128(cursor, ctx.end);
    case DW::FORM_flag_present:
        // This form has no bytes in .debug_info; that the attribute is there is its value, so the
        // cursor stays.
        return 1;
    case DW::FORM_block2:
    case DW::FORM_block4:
    case DW::FORM_block:
    case DW::FORM_block1: {
        const uint8_t* start = cursor;
        uint32_t length = 0;
        const uint8_t* block = ReadBlockValue(attribute, form, cursor, ctx, length);
        // ReadBlockValue leaves the cursor alone only when the length field is cut, so a moved
        // cursor means the block is usable. A block of length 2 is then read like a data2, in the
        // unit's byte order. A block of length 3 is reported and gives 0, but it has been stepped
        // over, so the next attribute is still read from the right place.
        if (cursor != start && isFixedSize(length)) {
            pyx::BoundedReader value(block, block + length, swap);
            return value.unsignedOfSize(length);
        }
        report(this,
               "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s is of from %s but block "
               "length (%d) is not 1,2,4 or 8\n",
               vq::dwarfAttributeName(attribute).c_str(), vq::dwarfTagName(static_cast<int32_t>(tag)).c_str(),
               vq::dwarfFormName(form).c_str(), static_cast<int>(length));
        return 0;
    }
    default:
        PYX_REPORT("DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s must be of form data[1248], "
                   "addr, flag or [su]data, or block/block[124] for blocksizes 1,2,4 or 8, form %s is not possible\n",
                   this, attribute, form);
        return 0;
    }
}

// Returns pointers into the section data, not copies, so name, producer, linkageName and the other
// text fields are valid only as long as that data is. Input that cannot be read gives a fixed text
// or an empty string.
const char* DWARFInfoTreeNode::ReadStringValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                               ReadContext& ctx)
{
    if (form == DW::FORM_string) {
        // Taken before ReadCString moves the cursor on to the next attribute.
        const char* text = reinterpret_cast<const char*>(cursor);
        if (cursor < ctx.end) {
            // Bounded by the unit; a text running past it still ends in the
            // zero bytes behind the section copy.
            ReadCString(cursor, ctx.end);
        }
        return text;
    }
    if (form == DW::FORM_strp) {
        pyx::BoundedReader r = unitRest(cursor, ctx, swapOf(this));
        const uint32_t off = r.u32();
        if (!r.ok()) {
            cursor = r.end(); // the rest of the unit is taken
            return kStrInsufficient;
        }
        // The four offset bytes are consumed before the offset is checked, so a string offset
        // outside the string section spoils this one value and not the attributes after it.
        cursor = r.cursor();
        if (!owner || off >= owner->str.size())
            return kStrOutOfRange;
        return reinterpret_cast<const char*>(owner->str.begin() + off);
    }
    PYX_REPORT("DWARFInfoTreeNode::ReadStringValue: value for attribute %s of tag %s must be of form string or strp, "
               "form %s is not possible\n",
               this, attribute, form);
    return "";
}

// Works out the .debug_info offset of the target and queues it; the field itself is not written
// here, since the target may lie further on in the unit or in another unit and have no node yet.
// Unit-relative forms add the unit's offset: ref4 0x2d in a unit at 0x100 gives 0x12d, while
// ref_addr already counts from the start of the section.
void DWARFInfoTreeNode::ReadReferenceValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx,
                                           NodePtr& field)
{
    unsigned size = 0;
    switch (form) {
    case DW::FORM_ref_addr:
        // DWARF 3 and later: the offset size (4 here), not the address size
        // (DWARF 3 7.5.4). Read with the address size in every version,
        // in a unit with 8-byte addresses every attribute after
        // such a reference would be read 4 bytes off.
        size = ctx.version <= 2 ? addressSize : 4;
        // Marks the node as holding a reference that counts from the start of the section and so
        // can lead out of its own unit.
        flags |= kFlagRefAddr;
        break;
    case DW::FORM_ref1:
        size = 1;
        break;
    case DW::FORM_ref2:
        size = 2;
        break;
    case DW::FORM_ref4:
        size = 4;
        break;
    case DW::FORM_ref8:
        size = 8;
        break;
    case DW::FORM_ref_udata:
        break;
    default:
        PYX_REPORT("DWARFInfoTreeNode::ReadReferenceValue: value for attribute %s of tag %s must be of form ref[1248], "
                   "ref_addr or ref_udata, form %s is not possible\n",
                   this, attribute, form);
        // With an unknown form nothing is queued, and the field keeps what it had.
        return;
    }
    // Stays 0 when a fixed-size value is cut by the end of the unit. The cursor does not move
    // then, and the reference is still queued.
    uint32_t target = 0;
    if (form == DW::FORM_ref_udata) {
        target = static_cast<uint32_t>(ctx.unitOffset + ReadULEB128(cursor, ctx.end));
    } else {
        pyx::BoundedReader r = unitRest(cursor, ctx, swapOf(this));
        if (isFixedSize(size)) {
            const uint32_t value = static_cast<uint32_t>(r.unsignedOfSize(size));
            if (r.ok()) {
                cursor = r.cursor();
                target = form == DW::FORM_ref_addr ? value : ctx.unitOffset + value;
            }
        } else if (size <= r.left()) {
            // A DWARF 2 ref_addr of a unit whose address size has no reader
            // reads as 0 and takes no bytes.
            target = form == DW::FORM_ref_addr ? 0 : ctx.unitOffset;
        }
    }
    // The queue holds the address of a field inside this node. The NodePtr stored beside it keeps
    // the node, and with it that address, valid until the reference is resolved.
    ctx.references.push_back(PendingReference{NodePtr(this), &field, target});
}

// Returns the first byte of the block inside the section data and its length, with the cursor
// moved past the block. A block that claims more than the unit has left is shortened: block1 with
// length 10 and 4 bytes left gives length 4 and a cursor at the unit's end. An empty block still
// moves the cursor over its length field, so an unmoved cursor means that no block was read.
const uint8_t* DWARFInfoTreeNode::ReadBlockValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                                 ReadContext& ctx, uint32_t& length)
{
    pyx::BoundedReader r = unitRest(cursor, ctx, swapOf(this));
    uint64_t len = 0;
    switch (form) {
    case DW::FORM_block2:
        len = r.u16();
        break;
    case DW::FORM_block4:
        len = r.u32();
        break;
    case DW::FORM_block1:
        len = r.u8();
        break;
    // exprloc is laid out like block: a ULEB128 length and then the bytes.
    case DW::FORM_block:
    case DW::FORM_exprloc:
        len = UlebToEnd(r);
        break;
    default:
        PYX_REPORT("DWARFInfoTreeNode::ReadBlockValue: value for attribute %s of tag %s must be of form block or "
                   "block[124], form %s is not possible\n",
                   this, attribute, form);
        length = 0;
        return cursor;
    }
    if (!r.ok()) { // the length field is cut: no block, the cursor stays
        length = 0;
        return cursor;
    }
    // The clamp has to come before the narrowing to 32 bits. A ULEB128 length of 0x100000002 would
    // otherwise be cut to 2 and pass as a short block.
    if (len > r.left())
        len = r.left();
    length = static_cast<uint32_t>(len);
    const uint8_t* block = r.cursor();
    r.skip(static_cast<size_t>(len));
    cursor = r.cursor();
    return block;
}

// A block form becomes a list with one entry that spans the address range from 0 and adds no base,
// so callers handle a single expression and a location list alike. A constant form is an offset
// into the location section, and the list found there is decoded. False means only that the form
// was not usable; an offset outside the section or a list refused by the budget gives true with an
// empty list.
bool DWARFInfoTreeNode::ReadLocationValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx,
                                          LocationList& list)
{
    if (isBlockForm(form)) {
        LocationEntry e;
        e.begin = 0;
        e.end = ~uint64_t{0};
        e.expression = ReadBlockValue(attribute, form, cursor, ctx, e.expressionLength);
        list.assign(1, e);
        return true;
    }
    if (!isConstantForm(form)) {
        PYX_REPORT("DWARFInfoTreeNode::ReadLocationValue: value for attribute %s of tag %s must be a block form or a "
                   "constant form, form %s is not possible\n",
                   this, attribute, form);
        list.clear();
        return false;
    }
    const uint64_t value = ReadIntValue(attribute, form, cursor, ctx);
    // The node has one such field for its location attributes, so after several of them it holds
    // the offset of the one decoded last.
    locationListOffset = static_cast<uint32_t>(value);
    list = LocationList{};
    if (!owner || value >= owner->loc.size())
        return true;
    // DWARF 4 section 2.6.2: (begin, end, length, expression) entries, base
    // selections, a zero pair at the end.
    // Read twice, counting first, so that the list takes no spare room.
    const bool swap = swapOf(this);
    // Decodes the list once and hands each entry to emit, which returns false to stop. Base and
    // hasBase start afresh on each call, so both passes see the same entries. Begin and end are
    // passed on as stored, next to the base in force, and the base is added only when an address
    // is looked up: the pair 0x10, 0x20 under base 0x401000 covers 0x401010 up to but not
    // including 0x401020.
    auto walk = [&](auto&& emit) {
        pyx::BoundedReader r(owner->loc.begin(), owner->loc.end(), swap);
        r.skip(static_cast<size_t>(value));
        uint64_t base = ctx.baseAddress;
        uint8_t hasBase = 0;
        // A pair or a length cut by the end ends the list, as does an
        // address size with no reader.
        for (;;) {
            const uint64_t b = r.unsignedOfSize(addressSize);
            const uint64_t e = r.unsignedOfSize(addressSize);
            if (!r.ok() || (b == 0 && e == 0))
                break;
            // A begin of all ones selects a new base: with 4-byte addresses the pair 0xFFFFFFFF,
            // 0x401000 makes 0x401000 the base of the entries after it. Such a pair has no length
            // and no expression behind it, so the loop must go on before the length is read.
            if (b == allOnes(addressSize)) {
                base = e;
                hasBase = 1;
                continue;
            }
            const uint16_t length = r.u16();
            if (!r.ok() || length > r.left())
                break;
            // The entry points at its expression inside the section data, so emit has to run
            // before the skip moves the reader past those bytes.
            if (!emit(LocationEntry{b, e, base, hasBase, r.cursor(), length}))
                break;
            r.skip(length);
        }
    };
    // Counting stops past what the database's budget still holds (see
    // DWARFInfoDB::TakeBudget), so a refused list costs no more walk.
    const uint64_t limit = owner->ListEntriesLeft(sizeof(LocationEntry));
    // The count may run one past the limit, and this is how too long a list shows: with room for 3
    // entries and a list of 10, the walk stops at the fourth with count 4, which is then the
    // number asked of the budget.
    uint64_t count = 0;
    walk([&](const LocationEntry&) { return ++count <= limit; });
    if (!owner->TakeListEntries(count, sizeof(LocationEntry), offset))
        return true;
    // The second pass reads the same bytes by the same rules as the first, so it yields exactly
    // the counted entries and the list does not grow beyond this reservation.
    list.reserve(static_cast<size_t>(count));
    walk([&](const LocationEntry& entry) {
        list.push_back(entry);
        return true;
    });
    return true;
}

// Decodes the list at rangesOffset, which has to be set first, with base in force until the list
// selects another. The old ranges go before anything is checked, so a range set earlier from
// low_pc is replaced, and an offset outside the section or a refused budget leaves the node with
// no ranges. Nothing else is needed from the attribute, so the list can be decoded again with
// another base.
void DWARFInfoTreeNode::ReadRangeList(uint64_t base)
{
    ranges = RangeList{};
    if (!owner || rangesOffset >= owner->rangesSection.size())
        return;
    // DWARF 4 section 2.17.3: address pairs, base selections, a zero pair at the end.
    const bool swap = swapOf(this);
    // Works like the walk over location lists, but an entry here is just the address pair, with no
    // length or expression to step over. A pair with equal, nonzero addresses does not end the
    // list; it is kept as an entry that holds no address.
    auto walk = [&](auto&& emit) {
        pyx::BoundedReader r(owner->rangesSection.begin(), owner->rangesSection.end(), swap);
        r.skip(rangesOffset);
        uint64_t entryBase = base;
        uint8_t hasBase = 0;
        // A pair cut by the end ends the list, as does an address size with no reader.
        for (;;) {
            const uint64_t b = r.unsignedOfSize(addressSize);
            const uint64_t e = r.unsignedOfSize(addressSize);
            if (!r.ok() || (b == 0 && e == 0))
                break;
            if (b == allOnes(addressSize)) {
                entryBase = e;
                hasBase = 1;
                continue;
            }
            if (!emit(RangeEntry{b, e, entryBase, hasBase}))
                break;
        }
    };
    const uint64_t limit = owner->ListEntriesLeft(sizeof(RangeEntry));
    uint64_t count = 0;
    walk([&](const RangeEntry&) { return ++count <= limit; });
    if (!owner->TakeListEntries(count, sizeof(RangeEntry), offset))
        return;
    ranges.reserve(static_cast<size_t>(count));
    walk([&](const RangeEntry& entry) {
        ranges.push_back(entry);
        return true;
    });
}

// ---- generic decoder -----------------------------------------------------

void DWARFInfoTreeNode::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx)
{
    ReadGenericAttribute(attribute, form, cursor, ctx);
}

// The common end of the ReadAttribute overrides. An attribute that no class stores still goes to
// SkipValue, because its bytes have to be passed before the next one can be read. Values are
// narrowed to the width of their field, so a larger number loses its upper bits.
void DWARFInfoTreeNode::ReadGenericAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                             ReadContext& ctx)
{
    switch (attribute) {
    case DW::AT_name:
        name = ReadStringValue(attribute, form, cursor, ctx);
        break;
    case DW::AT_byte_size:
        byteSize = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_low_pc:
        SetLowPc(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_high_pc:
        SetHighPc(ReadIntValue(attribute, form, cursor, ctx), form);
        break;
    case DW::AT_visibility:
        visibility = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_start_scope:
        startScope = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_abstract_origin:
        ReadReferenceValue(attribute, form, cursor, ctx, abstractOrigin);
        break;
    case DW::AT_accessibility:
        accessibility = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_decl_column:
        declColumn = static_cast<uint16_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_decl_file:
        declFile = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_decl_line:
        declLine = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_declaration:
        declaration = ReadIntValue(attribute, form, cursor, ctx) != 0;
        break;
    case DW::AT_type:
        ReadReferenceValue(attribute, form, cursor, ctx, type);
        break;
    case DW::AT_ranges:
        // ReadRangeList takes its position from this field, so the offset has to be stored before
        // the call.
        rangesOffset = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        ReadRangeList(ctx.baseAddress);
        break;
    default:
        SkipValue(attribute, form, cursor, ctx);
        break;
    }
}

// The first entry's begin (or end) is set only for ranges from low_pc and
// high_pc. A unit that names DW_AT_ranges before DW_AT_low_pc (gcc writes the
// pair so, with low_pc 0 as the base) would otherwise have the first entry of
// its range list overwritten; a range list stays as read, and low_pc is its base.
void DWARFInfoTreeNode::SetLowPc(uint64_t value)
{
    // Until high_pc is seen the range is empty, begin and end being equal, so a DIE with only a
    // low_pc holds no address. The base is 0 because the value is already a full address, and the
    // address tests add the base to begin and end.
    if (ranges.empty())
        ranges.push_back(RangeEntry{value, value, 0, 0});
    else if (!HasAttribute(DW::AT_ranges)) // a range list stays as read
        ranges[0].begin = value;
}

// The form decides what the value means: an address is the end itself, any other form is a size
// counted from begin. With low_pc 0x401000, a data4 of 0x2a gives the end 0x40102a. The size is
// added to the begin known at this moment, so low_pc has to be decoded before high_pc.
void DWARFInfoTreeNode::SetHighPc(uint64_t value, uint32_t form)
{
    if (ranges.empty())
        ranges.push_back(RangeEntry{value, value, 0, 0});
    else if (!HasAttribute(DW::AT_ranges))
        ranges[0].end = form == DW::FORM_addr ? value : ranges[0].begin + value;
}

// Steps over a value that nobody stores. Forms with a variable length, or with a reader already at
// hand, are decoded and the result dropped; the others move by their fixed size. The form sizes
// must agree with those in the readers, or the attributes after a skipped one would be read from
// the wrong place.
void DWARFInfoTreeNode::SkipValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx)
{
    auto skip = [&](size_t n) { // clamped to the unit's end
        // No byte order is passed because nothing is decoded, only counted.
        pyx::BoundedReader r = unitRest(cursor, ctx);
        r.skip(n < r.left() ? n : r.left());
        cursor = r.cursor();
    };
    switch (form) {
    case DW::FORM_addr:
    case DW::FORM_data2:
    case DW::FORM_data4:
    case DW::FORM_data8:
    case DW::FORM_data1:
    case DW::FORM_flag:
    case DW::FORM_sdata:
    case DW::FORM_udata:
    case DW::FORM_sec_offset:
        ReadIntValue(attribute, form, cursor, ctx);
        break;
    case DW::FORM_ref_udata:
        ReadULEB128(cursor, ctx.end);
        break;
    case DW::FORM_block2:
    case DW::FORM_block4:
    case DW::FORM_block:
    case DW::FORM_block1:
    case DW::FORM_exprloc: {
        uint32_t length = 0;
        ReadBlockValue(attribute, form, cursor, ctx, length);
        break;
    }
    case DW::FORM_string:
        ReadStringValue(attribute, form, cursor, ctx);
        break;
    case DW::FORM_strp:
    case DW::FORM_ref4:
        skip(4);
        break;
    case DW::FORM_ref_addr: // the offset size from DWARF 3 on, as above
        skip(ctx.version <= 2 ? addressSize : 4);
        break;
    case DW::FORM_ref2:
        skip(2);
        break;
    case DW::FORM_ref8:
    case DW::FORM_ref_sig8:
        skip(8);
        break;
    case DW::FORM_indirect:
    case DW::FORM_flag_present:
        break;
    default: // 0, ref1, the unassigned codes and everything above ref_sig8
        skip(1);
        break;
    }
}

// ---- base getters (own value, else the abstract origin's) ------------------

uint32_t DWARFInfoTreeNode::GetVisibility() const { return Source(DW::AT_visibility)->visibility; }
const char* DWARFInfoTreeNode::GetName() const { return Source(DW::AT_name)->name; }
uint16_t DWARFInfoTreeNode::GetDeclColumn() const { return Source(DW::AT_decl_column)->declColumn; }
uint32_t DWARFInfoTreeNode::GetDeclFile() const { return Source(DW::AT_decl_file)->declFile; }
uint32_t DWARFInfoTreeNode::GetDeclLine() const { return Source(DW::AT_decl_line)->declLine; }
uint32_t DWARFInfoTreeNode::GetAccessibility() const { return Source(DW::AT_accessibility)->accessibility; }
bool DWARFInfoTreeNode::IsDeclaration() const { return Source(DW::AT_declaration)->declaration != 0; }

// Returns the node's own link when the DIE named one or when there is none. A link that was set
// without the attribute is not returned itself; the origin's own link is given in its place, one
// step and no further.
NodePtr DWARFInfoTreeNode::GetAbstractOrigin() const
{
    if (HasAttribute(DW::AT_abstract_origin) || !abstractOrigin)
        return abstractOrigin;
    return abstractOrigin->abstractOrigin;
}

NodePtr DWARFInfoTreeNode::GetType() const { return Source(DW::AT_type)->type; }
uint32_t DWARFInfoTreeNode::GetByteSize() { return Source(DW::AT_byte_size)->byteSize; }

// The fallback goes by emptiness and not by the presence bit, so a node whose range list held no
// entries also answers with its origin's ranges. Only one step is taken along the origin chain.
const RangeList& DWARFInfoTreeNode::GetRanges() const
{
    if (ranges.empty() && abstractOrigin)
        return abstractOrigin->ranges;
    return ranges;
}

// The list returned may belong to the abstract origin. A change made through it is then seen by
// the other nodes that take their ranges from that origin; SetRanges changes this node alone.
RangeList& DWARFInfoTreeNode::GetRangesForUpdate()
{
    if (ranges.empty() && abstractOrigin)
        return abstractOrigin->ranges;
    return ranges;
}

uint32_t DWARFInfoTreeNode::GetStartScope() const { return Source(DW::AT_start_scope)->startScope; }
const LocationList& DWARFInfoTreeNode::GetLocation() const { return emptyLocationList(); }

// A plain node has no location to change, so the caller gets a scratch list whose contents are
// thrown away. It is emptied on each call, including what a reference from an earlier call still
// points to.
LocationList& DWARFInfoTreeNode::GetLocationForUpdate()
{
    static LocationList none;
    none = LocationList{};
    return none;
}

LocationList& DWARFInfoTreeNode::GetFrameBaseForUpdate()
{
    static LocationList none;
    none = LocationList{};
    return none;
}

// From here on come the answers of node classes that do not store the attribute, so callers can
// ask any node without testing its tag. Missing names and paths are empty strings rather than
// null, which DWARFInfoDB::GetProducer needs, as it looks at the first character untested. A 0
// cannot be told from a stored 0.
const LocationList& DWARFInfoTreeNode::GetSegment() const { return emptyLocationList(); }
int64_t DWARFInfoTreeNode::GetConstValue() const { return 0; }
const char* DWARFInfoTreeNode::GetConstValueText() const { return nullptr; }
bool DWARFInfoTreeNode::IsExternal() const { return false; }
bool DWARFInfoTreeNode::IsArtificial() const { return false; }
const char* DWARFInfoTreeNode::GetLinkageName() const { return ""; }
uint32_t DWARFInfoTreeNode::GetBitOffset() const { return 0; }
uint32_t DWARFInfoTreeNode::GetBitSize() const { return 0; }
int32_t DWARFInfoTreeNode::GetStmtList() const { return 0; }
uint32_t DWARFInfoTreeNode::GetLanguage() const { return 0; }
const char* DWARFInfoTreeNode::GetCompDir() const { return ""; }
NodePtr DWARFInfoTreeNode::GetContainingType() const { return nullptr; }
uint32_t DWARFInfoTreeNode::GetUpperBound() const { return 0; }
uint32_t DWARFInfoTreeNode::GetEncoding() const { return 0; }
const LocationList& DWARFInfoTreeNode::GetDataMemberLocation() const { return emptyLocationList(); }
NodePtr DWARFInfoTreeNode::GetSpecification() const { return nullptr; }
uint32_t DWARFInfoTreeNode::GetInline() const { return 0; }
const char* DWARFInfoTreeNode::GetProducer() const { return ""; }
bool DWARFInfoTreeNode::IsPrototyped() const { return false; }
int32_t DWARFInfoTreeNode::GetMacroInfo() const { return 0; }
const LocationList& DWARFInfoTreeNode::GetFrameBase() const { return emptyLocationList(); }
uint32_t DWARFInfoTreeNode::GetVirtuality() const { return 0; }
uint32_t DWARFInfoTreeNode::GetStrideSize() const { return 0; }
// False means that no offset is known, and the output argument is left untouched.
bool DWARFInfoTreeNode::GetDataMemberOffset(uint64_t&) const { return false; }
void DWARFInfoTreeNode::SetRanges(const RangeList& list) { ranges = list; }
void DWARFInfoTreeNode::SetLocation(const LocationList&) {}

// ---- children --------------------------------------------------------------

const NodeList& DWARFInfoTreeNode::GetChildren() { return GetChildrenForUpdate(); }

// Units are read on first use: the first call on a node marked as not loaded reads its unit, and
// later calls return the list at once. Code that uses the children field directly, as
// FindEnumeratorValue does, sees only what has been read so far.
NodeList& DWARFInfoTreeNode::GetChildrenForUpdate()
{
    if (flags & kFlagNotLoaded) {
        // Cleared before the load, since loading may ask this same node for its children; with the
        // flag still set, that call would start the load again.
        flags &= ~kFlagNotLoaded;
        if (auto* unit = dynamic_cast<TreeNode_DW_TAG_compile_unit*>(this); unit && owner)
            owner->LoadCompileUnit(unit->unitOffset, false);
    }
    return children;
}

// Only adds to the list. Unlike Attach, it leaves the child's parent and depth as they are.
void DWARFInfoTreeNode::AddChild(const NodePtr& child) { children.push_back(child); }

void DWARFInfoTreeNode::ReleaseChildren() { children = NodeList{}; }

// Parent and child now hold each other through NodePtr, a cycle that lasts until ReleaseLinks
// breaks it. Only the child's own depth is set, not that of nodes already below it, so a subtree
// has to be attached from the top down for its depths to be right.
void DWARFInfoTreeNode::Attach(const NodePtr& child)
{
    children.push_back(child);
    child->parent = NodePtr(this);
    child->treeDepth = static_cast<uint16_t>(treeDepth + 1);
}

// Hands the links over to the caller instead of dropping them here, so a deep tree can be taken
// down in a loop rather than by destructors nested one level per node. Parent, type and origin are
// passed on even when null, so whoever empties the vector has to expect null entries.
void DWARFInfoTreeNode::ReleaseLinks(std::vector<NodePtr>& out)
{
    for (auto& c : children)
        out.push_back(std::move(c));
    children = NodeList{}; // the block too: a cleared root holds nothing
    out.push_back(std::move(parent));
    out.push_back(std::move(type));
    out.push_back(std::move(abstractOrigin));
    parent = nullptr;
    type = nullptr;
    abstractOrigin = nullptr;
}

// ---- compile and partial unit ----------------------------------------------

void TreeNode_DW_TAG_compile_unit::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                                 ReadContext& ctx)
{
    switch (attribute) {
    case DW::AT_stmt_list:
        stmtList = static_cast<int32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_language:
        language = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_comp_dir:
        compDir = ReadStringValue(attribute, form, cursor, ctx);
        break;
    case DW::AT_producer:
        producer = ReadStringValue(attribute, form, cursor, ctx);
        break;
    case DW::AT_macro_info:
        macroInfo = static_cast<int32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_low_pc:
        // Kept as the base address of the unit's range and location lists.
        lowPc = ReadIntValue(attribute, form, cursor, ctx);
        // Gives the unit its range as for any node. The base address in the ReadContext is not
        // changed here; lowPc only keeps the value in the unit.
        SetLowPc(lowPc);
        break;
    default:
        ReadGenericAttribute(attribute, form, cursor, ctx);
        break;
    }
}

// ---- base type, enumerator, array, subrange ------------------------------------

void TreeNode_DW_TAG_base_type::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                              ReadContext& ctx)
{
    switch (attribute) {
    case DW::AT_bit_offset:
        bitOffset = static_cast<int32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_bit_size:
        bitSize = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_encoding:
        encoding = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    default:
        ReadGenericAttribute(attribute, form, cursor, ctx);
        break;
    }
}

// The value keeps the width it was read with: a data4 of 0xFFFFFFFF is stored without sign
// extension. FindEnumeratorValue turns it into -1 for an enumeration of 4 bytes, by filling the
// upper 32 bits because bit 31 is set.
void TreeNode_DW_TAG_enumerator::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                               ReadContext& ctx)
{
    if (attribute == DW::AT_const_value)
        constValue = ReadIntValue(attribute, form, cursor, ctx);
    else
        ReadGenericAttribute(attribute, form, cursor, ctx);
}

void TreeNode_DW_TAG_array_type::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                               ReadContext& ctx)
{
    if (attribute == DW::AT_stride_size)
        strideSize = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
    else
        ReadGenericAttribute(attribute, form, cursor, ctx);
}

// An explicit byte size on the array itself wins. Otherwise the element size is multiplied by the
// length of each subrange child: int a[3][4] has element size 4 and upper bounds 2 and 3, so 4 * 3
// * 4 = 48. An array without an element type counts elements of one byte, and the product is taken
// in 32 bits.
uint32_t TreeNode_DW_TAG_array_type::GetByteSize()
{
    if (HasAttribute(DW::AT_byte_size))
        return byteSize;
    // Arrays of arrays recurse through their element types; a type cycle in
    // broken input must not recurse for ever.
    static thread_local unsigned depth = 0;
    // The counter is shared by the nested calls on this thread. 33 levels are let in; the next one
    // returns 0, and that 0 carries through the products above it, so the size of the outermost
    // array comes out as 0.
    if (depth > 32)
        return 0;
    ++depth;
    const NodePtr element = GetType();
    uint32_t size = element ? element->GetByteSize() : 1;
    --depth;
    const auto& list = GetChildren();
    for (size_t i = 0; i < list.size(); ++i) {
        const NodePtr child = list[i];
        if (child && child->tag == DW::TAG_subrange_type)
            size *= child->GetUpperBound() + 1;
    }
    return size;
}

// SourceOf rather than Source, because strideSize exists only in this class and the node chosen
// must be one that has it.
uint32_t TreeNode_DW_TAG_array_type::GetStrideSize() const { return SourceOf(this, DW::AT_stride_size)->strideSize; }

void TreeNode_DW_TAG_subrange_type::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                                  ReadContext& ctx)
{
    if (attribute == DW::AT_upper_bound)
        upperBound = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
    else if (attribute == DW::AT_count)
        count = ReadIntValue(attribute, form, cursor, ctx);
    else
        ReadGenericAttribute(attribute, form, cursor, ctx);
}

// Brings the two ways of giving a length down to one: count 10 gives upper bound 9. If both
// attributes are there, the upper bound wins. Count 0 gives 0xFFFFFFFF, and the + 1 in the array's
// GetByteSize wraps that back to 0, the right length for an empty array.
uint32_t TreeNode_DW_TAG_subrange_type::GetUpperBound() const
{
    auto bound = [](const TreeNode_DW_TAG_subrange_type* n) -> uint32_t {
        if (!n->HasAttribute(DW::AT_upper_bound) && n->HasAttribute(DW::AT_count))
            return static_cast<uint32_t>(n->count - 1);
        return n->upperBound;
    };
    if (HasAttribute(DW::AT_upper_bound) || HasAttribute(DW::AT_count))
        return bound(this);
    return bound(SourceOf(this, DW::AT_upper_bound));
}

// ---- structure and union -------------------------------------------------------

void DWARFAggregateTypeNode::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx)
{
    if (attribute == DW::AT_containing_type)
        ReadReferenceValue(attribute, form, cursor, ctx, containingType);
    else if (attribute == DW::AT_specification)
        ReadReferenceValue(attribute, form, cursor, ctx, specification);
    else
        ReadGenericAttribute(attribute, form, cursor, ctx);
}

// Structure and union nodes share this class, so the class alone cannot tell them apart and the
// tags are compared as well.
const DWARFAggregateTypeNode* DWARFAggregateTypeNode::LinkSource(uint32_t attribute) const
{
    const DWARFAggregateTypeNode* source = SourceOf(this, attribute);
    // An origin of the other kind (a union for a structure) does not count.
    return source->tag == tag ? source : this;
}

NodePtr DWARFAggregateTypeNode::GetContainingType() const { return LinkSource(DW::AT_containing_type)->containingType; }

NodePtr DWARFAggregateTypeNode::GetSpecification() const { return LinkSource(DW::AT_specification)->specification; }

// The base method knows only its own links, so the extra ones are handed over here first. A
// NodePtr field added to this class has to be added here too, or it could keep a cycle of nodes
// alive.
void DWARFAggregateTypeNode::ReleaseLinks(std::vector<NodePtr>& out)
{
    out.push_back(std::move(containingType));
    out.push_back(std::move(specification));
    containingType = nullptr;
    specification = nullptr;
    DWARFInfoTreeNode::ReleaseLinks(out);
}

// ---- member and inheritance ------------------------------------------------------

namespace {

// DWARF 3 and 4 give a member's offset as a constant; DWARF 2 as an expression.
bool readMemberLocation(DWARFInfoTreeNode* node, uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                        ReadContext& ctx, LocationList& list, uint8_t& hasConstant, uint64_t& constant)
{
    // A constant is taken as the offset only from version 3 on; in a version 2 unit it goes to
    // ReadLocationValue, which reads it as the offset of a location list. So data1 8 in a version
    // 4 unit and the block 0x23 0x08 in a version 2 unit both end as member offset 8.
    if (ctx.version >= 3 && isConstantForm(form) && form != DW::FORM_addr && form != DW::FORM_flag) {
        const uint8_t* start = cursor;
        constant = node->ReadIntValue(attribute, form, cursor, ctx);
        // A cut value leaves the cursor in place, and the member then has no known offset instead
        // of a false offset 0.
        hasConstant = cursor != start;
        list.clear();
        return true;
    }
    // Reset because memberOffset looks at the constant first, and one left from before would hide
    // the expression.
    hasConstant = 0;
    return node->ReadLocationValue(attribute, form, cursor, ctx, list);
}

// Answers from the constant or from a single expression that begins with the add-constant
// operator, and leaves out untouched otherwise. The bytes 0x23 0x90 0x01 give 0x10 + (1 << 7) =
// 144. At least two bytes are required, the operator and one of its operand. Other expressions,
// such as that of a virtual base, need a live object and give false.
bool memberOffset(const LocationList& list, uint8_t hasConstant, uint64_t constant, uint64_t& out)
{
    if (hasConstant) {
        out = constant;
        return true;
    }
    if (list.size() != 1 || list[0].expressionLength < 2 || list[0].expression[0] != 0x23) // DW_OP_plus_uconst
        return false;
    const uint8_t* p = list[0].expression + 1;
    out = ReadULEB128(p, list[0].expression + list[0].expressionLength);
    return true;
}

} // namespace

void TreeNode_DW_TAG_member::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx)
{
    switch (attribute) {
    case DW::AT_bit_offset:
        bitOffset = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_bit_size:
        bitSize = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_artificial:
        artificial = ReadIntValue(attribute, form, cursor, ctx) != 0;
        break;
    case DW::AT_data_member_location:
        readMemberLocation(this, attribute, form, cursor, ctx, dataMemberLocation, hasDataMemberConstant,
                           dataMemberConstant);
        break;
    default:
        ReadGenericAttribute(attribute, form, cursor, ctx);
        break;
    }
}

// Looks only at this node's own fields; there is no fallback to the abstract origin as in GetName
// or GetType.
bool TreeNode_DW_TAG_member::GetDataMemberOffset(uint64_t& offsetOut) const
{
    return memberOffset(dataMemberLocation, hasDataMemberConstant, dataMemberConstant, offsetOut);
}

void TreeNode_DW_TAG_inheritance::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                                ReadContext& ctx)
{
    if (attribute == DW::AT_data_member_location)
        readMemberLocation(this, attribute, form, cursor, ctx, dataMemberLocation, hasDataMemberConstant,
                           dataMemberConstant);
    else if (attribute == DW::AT_virtuality)
        virtuality = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
    else
        ReadGenericAttribute(attribute, form, cursor, ctx);
}

bool TreeNode_DW_TAG_inheritance::GetDataMemberOffset(uint64_t& offsetOut) const
{
    return memberOffset(dataMemberLocation, hasDataMemberConstant, dataMemberConstant, offsetOut);
}

// ---- variable and formal parameter ------------------------------------------------

void TreeNode_DW_TAG_variable::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                             ReadContext& ctx)
{
    switch (attribute) {
    case DW::AT_location:
        ReadLocationValue(attribute, form, cursor, ctx, location);
        break;
    case DW::AT_const_value:
        // An inline string is kept as text and constValue is left alone. Numbers in a fixed-size
        // form are not sign-extended, so a data1 of 0xFF gives 255, while sdata keeps its sign.
        if (form == DW::FORM_string)
            constValueText = ReadStringValue(attribute, form, cursor, ctx);
        else
            constValue = static_cast<int64_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_artificial:
        // In variableFlags bit 1 means external and bit 2 artificial. Bits are only set, so an
        // attribute that is present with value 0 leaves its bit clear.
        if (ReadIntValue(attribute, form, cursor, ctx) != 0)
            variableFlags |= 2;
        break;
    case DW::AT_external:
        if (ReadIntValue(attribute, form, cursor, ctx) != 0)
            variableFlags |= 1;
        break;
    case DW::AT_segment:
        ReadLocationValue(attribute, form, cursor, ctx, segment);
        break;
    case DW::AT_linkage_name:
    case DW::AT_MIPS_linkage_name:
        linkageName = ReadStringValue(attribute, form, cursor, ctx);
        break;
    default:
        ReadGenericAttribute(attribute, form, cursor, ctx);
        break;
    }
}

const LocationList& TreeNode_DW_TAG_variable::GetLocation() const { return SourceOf(this, DW::AT_location)->location; }
const LocationList& TreeNode_DW_TAG_variable::GetSegment() const { return SourceOf(this, DW::AT_segment)->segment; }
int64_t TreeNode_DW_TAG_variable::GetConstValue() const { return SourceOf(this, DW::AT_const_value)->constValue; }
bool TreeNode_DW_TAG_variable::IsExternal() const { return SourceOf(this, DW::AT_external)->variableFlags & 1; }
bool TreeNode_DW_TAG_variable::IsArtificial() const
{
    return (SourceOf(this, DW::AT_artificial)->variableFlags & 2) != 0;
}
// 95 is the slot that HasAttribute and SetAttributePresent use for both linkage-name codes, so
// either attribute leads to the same field.
const char* TreeNode_DW_TAG_variable::GetLinkageName() const { return SourceOf(this, 95)->linkageName; }

void TreeNode_DW_TAG_formal_parameter::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                                     ReadContext& ctx)
{
    switch (attribute) {
    case DW::AT_location:
        ReadLocationValue(attribute, form, cursor, ctx, location);
        break;
    case DW::AT_segment:
        ReadLocationValue(attribute, form, cursor, ctx, segment);
        break;
    case DW::AT_artificial:
        artificial = ReadIntValue(attribute, form, cursor, ctx) != 0;
        break;
    default:
        ReadGenericAttribute(attribute, form, cursor, ctx);
        break;
    }
}

const LocationList& TreeNode_DW_TAG_formal_parameter::GetLocation() const
{
    return SourceOf(this, DW::AT_location)->location;
}
const LocationList& TreeNode_DW_TAG_formal_parameter::GetSegment() const
{
    return SourceOf(this, DW::AT_segment)->segment;
}
bool TreeNode_DW_TAG_formal_parameter::IsArtificial() const
{
    return SourceOf(this, DW::AT_artificial)->artificial != 0;
}

// ---- subprogram and subroutine type ------------------------------------------------

void TreeNode_DW_TAG_subprogram::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                               ReadContext& ctx)
{
    // Reads the value in any case, so the cursor moves on, and sets the bit only for a nonzero
    // one. The bits are 1 external, 2 prototyped and 4 artificial; artificial is 2 in a variable's
    // flags, so the masks of the two classes must not be mixed up.
    auto flag = [&](uint8_t bit) {
        if (ReadIntValue(attribute, form, cursor, ctx) != 0)
            subprogramFlags |= bit;
    };
    switch (attribute) {
    case DW::AT_containing_type:
        ReadReferenceValue(attribute, form, cursor, ctx, containingType);
        break;
    case DW::AT_specification:
        ReadReferenceValue(attribute, form, cursor, ctx, specification);
        break;
    case DW::AT_inline:
        inlineValue = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_external:
        flag(1);
        break;
    case DW::AT_prototyped:
        flag(2);
        break;
    case DW::AT_artificial:
        flag(4);
        break;
    case DW::AT_frame_base:
        ReadLocationValue(attribute, form, cursor, ctx, frameBase);
        break;
    case DW::AT_vtable_elem_location:
        ReadLocationValue(attribute, form, cursor, ctx, vtableElemLocation);
        break;
    case DW::AT_virtuality:
        virtuality = static_cast<uint32_t>(ReadIntValue(attribute, form, cursor, ctx));
        break;
    case DW::AT_linkage_name:
    case DW::AT_MIPS_linkage_name:
        linkageName = ReadStringValue(attribute, form, cursor, ctx);
        break;
    default:
        ReadGenericAttribute(attribute, form, cursor, ctx);
        break;
    }
}

bool TreeNode_DW_TAG_subprogram::IsExternal() const { return SourceOf(this, DW::AT_external)->subprogramFlags & 1; }
bool TreeNode_DW_TAG_subprogram::IsPrototyped() const
{
    return (SourceOf(this, DW::AT_prototyped)->subprogramFlags & 2) != 0;
}
bool TreeNode_DW_TAG_subprogram::IsArtificial() const
{
    return (SourceOf(this, DW::AT_artificial)->subprogramFlags & 4) != 0;
}
const char* TreeNode_DW_TAG_subprogram::GetLinkageName() const { return SourceOf(this, 95)->linkageName; }
NodePtr TreeNode_DW_TAG_subprogram::GetContainingType() const
{
    return SourceOf(this, DW::AT_containing_type)->containingType;
}
NodePtr TreeNode_DW_TAG_subprogram::GetSpecification() const
{
    return SourceOf(this, DW::AT_specification)->specification;
}
uint32_t TreeNode_DW_TAG_subprogram::GetInline() const { return SourceOf(this, DW::AT_inline)->inlineValue; }
const LocationList& TreeNode_DW_TAG_subprogram::GetFrameBase() const
{
    return SourceOf(this, DW::AT_frame_base)->frameBase;
}
uint32_t TreeNode_DW_TAG_subprogram::GetVirtuality() const { return SourceOf(this, DW::AT_virtuality)->virtuality; }

// Same duty as in the aggregate nodes: links kept by this class go out first, then those of the
// base.
void TreeNode_DW_TAG_subprogram::ReleaseLinks(std::vector<NodePtr>& out)
{
    out.push_back(std::move(containingType));
    out.push_back(std::move(specification));
    containingType = nullptr;
    specification = nullptr;
    DWARFInfoTreeNode::ReleaseLinks(out);
}

void TreeNode_DW_TAG_subroutine_type::ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor,
                                                    ReadContext& ctx)
{
    if (attribute == DW::AT_prototyped)
        prototyped = ReadIntValue(attribute, form, cursor, ctx) != 0;
    else
        ReadGenericAttribute(attribute, form, cursor, ctx);
}

bool TreeNode_DW_TAG_subroutine_type::IsPrototyped() const
{
    return SourceOf(this, DW::AT_prototyped)->prototyped != 0;
}

// ---- factory --------------------------------------------------------------------

namespace {

// A new node of class T; bytes, when given, gets its size.
template <class T>
DWARFInfoTreeNode* made(size_t* bytes)
{
    // Only the object itself is counted, not the children, ranges or location lists it comes to
    // own later.
    if (bytes)
        *bytes = sizeof(T);
    return new T;
}

} // namespace

// Makes the node for a DIE. Units are looked up by offset first, so one offset has one unit node
// however often it is asked for, and links to that unit keep meaning the same object. Without a
// database, or with offset 0xFFFFFFFF, the lookup and the registration are left out and a new unit
// is made each time.
NodePtr CreateNode(DWARFInfoDB* db, uint32_t tag, uint32_t offset, size_t* bytes)
{
    DWARFInfoTreeNode* node = nullptr;
    switch (tag) {
    case DW::TAG_compile_unit:
    case DW::TAG_partial_unit:
        if (db && offset != 0xFFFFFFFF) {
            if (DWARFInfoTreeNode* known = db->FindUnit(offset)) {
                // Nothing was allocated for a known unit, so a caller that adds up sizes must not
                // count it a second time.
                if (bytes)
                    *bytes = 0;
                return NodePtr(known);
            }
        }
        node = tag == DW::TAG_compile_unit ? made<TreeNode_DW_TAG_compile_unit>(bytes) : made<TreeNode_DW_TAG_partial_unit>(bytes);
        // Tag, offset and owner are filled in only after the switch, so at this point the node
        // does not know its own offset and it has to be passed along.
        if (db && offset != 0xFFFFFFFF)
            db->RegisterUnit(offset, node);
        break;
    case DW::TAG_base_type:
        node = made<TreeNode_DW_TAG_base_type>(bytes);
        break;
    case DW::TAG_enumerator:
        node = made<TreeNode_DW_TAG_enumerator>(bytes);
        break;
    case DW::TAG_array_type:
        node = made<TreeNode_DW_TAG_array_type>(bytes);
        break;
    case DW::TAG_subrange_type:
        node = made<TreeNode_DW_TAG_subrange_type>(bytes);
        break;
    case DW::TAG_structure_type:
        node = made<TreeNode_DW_TAG_structure_type>(bytes);
        break;
    case DW::TAG_union_type:
        node = made<TreeNode_DW_TAG_union_type>(bytes);
        break;
    case DW::TAG_member:
        node = made<TreeNode_DW_TAG_member>(bytes);
        break;
    case DW::TAG_inheritance:
        node = made<TreeNode_DW_TAG_inheritance>(bytes);
        break;
    case DW::TAG_variable:
        node = made<TreeNode_DW_TAG_variable>(bytes);
        break;
    case DW::TAG_formal_parameter:
        node = made<TreeNode_DW_TAG_formal_parameter>(bytes);
        break;
    case DW::TAG_subprogram:
        node = made<TreeNode_DW_TAG_subprogram>(bytes);
        break;
    case DW::TAG_subroutine_type:
        node = made<TreeNode_DW_TAG_subroutine_type>(bytes);
        break;
    case DW::TAG_enumeration_type:
        node = made<TreeNode_DW_TAG_enumeration_type>(bytes);
        break;
    case DW::TAG_typedef:
        node = made<TreeNode_DW_TAG_typedef>(bytes);
        break;
    case DW::TAG_pointer_type:
        node = made<TreeNode_DW_TAG_pointer_type>(bytes);
        break;
    case DW::TAG_const_type:
        node = made<TreeNode_DW_TAG_const_type>(bytes);
        break;
    case DW::TAG_volatile_type:
        node = made<TreeNode_DW_TAG_volatile_type>(bytes);
        break;
    case DW::TAG_reference_type:
        node = made<TreeNode_DW_TAG_reference_type>(bytes);
        break;
    case DW::TAG_lexical_block:
        node = made<TreeNode_DW_TAG_lexical_block>(bytes);
        break;
    case DW::TAG_inlined_subroutine:
        node = made<TreeNode_DW_TAG_inlined_subroutine>(bytes);
        break;
    case DW::TAG_namespace:
        node = made<TreeNode_DW_TAG_namespace>(bytes);
        break;
    case DW::TAG_class_type:
        node = made<TreeNode_DW_TAG_class_type>(bytes);
        break;
    case DW::TAG_template_type_param:
        node = made<TreeNode_DW_TAG_template_type_param>(bytes);
        break;
    case DW::TAG_ptr_to_member_type:
        node = made<TreeNode_DW_TAG_ptr_to_member_type>(bytes);
        break;
    case DW::TAG_unspecified_parameters:
        node = made<TreeNode_DW_TAG_unspecified_parameters>(bytes);
        break;
    case DW::TAG_label:
        node = made<TreeNode_DW_TAG_label>(bytes);
        break;
    default:
        // A tag with no class of its own still gets a node, which keeps the common attributes and
        // its children, so the DIEs below it stay in the tree.
        node = made<DWARFInfoTreeNode>(bytes);
        break;
    }
    // Reached only by new nodes; a known unit has returned above with its fields as they were. A
    // null owner is allowed: such a node reads without byte swapping and gets no text from the
    // string section, no location or range lists and no unit loading.
    node->tag = tag;
    node->offset = offset;
    node->owner = db;
    return NodePtr::Adopt(node);
}

} // namespace DebugInfoDB
