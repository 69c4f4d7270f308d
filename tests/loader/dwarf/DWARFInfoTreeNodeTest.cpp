// Node classes and attribute decoding: value readers on byte literals, the
// own-or-origin getters, array sizes and the factory.
#include "DwarfImage.h"
#include "loader/dwarf/DWARFNames.h"

#include <gtest/gtest.h>

using namespace DebugInfoDB;
using namespace dwarf_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A database that only owns sections (.debug_str, .debug_loc, .debug_ranges).
struct Owner {
    // Declared first in the tests that use it, so the database is destroyed after the nodes that
    // point back to it through owner.
    DWARFInfoDB db;
    explicit Owner(const Image& im = Image{}) { im.Load(db); }
};

// Decodes one attribute of a fresh node from bytes, the way the unit walk does.
struct Decode {
    // The node is created at offset 0x20 with the tag under test. The tag picks the node class,
    // and so which ReadAttribute runs first.
    NodePtr node;
    std::vector<uint8_t> bytes;
    ReadContext ctx;
    const uint8_t* cursor = nullptr;
    // The data is moved into the bytes member, and both cursor and ctx.end point into that buffer.
    // Growing bytes or copying a Decode would leave these pointers aimed at the wrong storage.
    Decode(DWARFInfoDB& db, uint32_t tag, std::vector<uint8_t> data, uint16_t version = 4)
        : node(CreateNode(&db, tag, 0x20)), bytes(std::move(data))
    {
        node->owner = &db;
        // One past the last byte. The tests for short data rely on this limit: with {1, 2, 3} a
        // four-byte form finds only three bytes before the end.
        ctx.end = bytes.data() + bytes.size();
        ctx.version = version;
        cursor = bytes.data();
    }
    // Offers the attribute to the class decoder first and lets the generic decoder take what that
    // one left. An unmoved cursor is the only sign of "not handled", so a form that occupies no
    // bytes also goes through both decoders.
    void Read(uint32_t attribute, uint32_t form)
    {
        const uint8_t* before = cursor;
        node->ReadAttribute(attribute, form, cursor, ctx);
        if (cursor == before)
            node->ReadGenericAttribute(attribute, form, cursor, ctx);
        // Set after decoding whatever the outcome, so an attribute whose value could not be read
        // still counts as present.
        node->SetAttributePresent(attribute);
    }
    // Distance from the start of the buffer, not from the last Read, so several reads on one
    // Decode add up.
    size_t Consumed() const { return static_cast<size_t>(cursor - bytes.data()); }
};

TEST(DWARFInfoTreeNodeTest, FixedFormWithTooFewBytes)
{
    Owner o;
    const std::string tooFew = "DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of attribute "
                               "DW_AT_byte_size of tag DW_TAG_%s for form DW_FORM_data4\n";
    {
        Decode d(o.db, 0x13 /* structure: no byte_size decoder of its own */, {1, 2, 3});
        CaptureStderr();
        d.Read(DW::AT_byte_size, DW::FORM_data4);
        std::string once = tooFew;
        // The 2 is the length of the "%s" placeholder. The tag name is put in by hand because the
        // text is compared as a whole.
        once.replace(once.find("%s"), 2, "structure_type");
        EXPECT_EQ(GetCapturedStderr(), once + once); // class decoder passes on, then the generic decoder again
        EXPECT_EQ(d.node->byteSize, 0u);
        // A failed fixed-size read leaves the cursor where it was instead of taking the three
        // bytes that are there.
        EXPECT_EQ(d.Consumed(), 0u);
    }
    {
        // With no attempt by the class decoder, only the generic decoder reports, so the same
        // input gives one message here and two above.
        Decode d(o.db, DW::TAG_enumeration_type, {1, 2, 3}); // reads nothing itself
        CaptureStderr();
        d.Read(DW::AT_byte_size, DW::FORM_data4);
        std::string once = tooFew;
        once.replace(once.find("%s"), 2, "enumeration_type");
        EXPECT_EQ(GetCapturedStderr(), once);
    }
}

TEST(DWARFInfoTreeNodeTest, IntegerValuesByForm)
{
    Owner o;
    // Each row holds the encoded bytes, the value widened to 64 bits and the number of bytes the
    // form must take from the cursor.
    struct Case {
        uint32_t form;
        std::vector<uint8_t> bytes;
        uint64_t value;
        size_t consumed;
    };
    // Fixed sizes are little-endian: 0x34, 0x12 gives 0x1234. The udata row adds seven bits per
    // byte: 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485. The one-byte sdata
    // 0x7f has its sign bit set and extends to -1, all ones in 64 bits. Any non-zero flag becomes
    // 1, and a block counts its length byte, so a two-byte block1 consumes 3.
    const Case cases[] = {
        {DW::FORM_data1, {0x81}, 0x81, 1},
        {DW::FORM_data2, {0x34, 0x12}, 0x1234, 2},
        {DW::FORM_data4, {0x78, 0x56, 0x34, 0x12}, 0x12345678, 4},
        {DW::FORM_data8, {1, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000001, 8},
        {DW::FORM_udata, {0xe5, 0x8e, 0x26}, 624485, 3},
        {DW::FORM_sdata, {0x7f}, ~uint64_t{0}, 1},
        {DW::FORM_flag, {7}, 1, 1},
        {DW::FORM_flag_present, {}, 1, 0},
        {DW::FORM_addr, {0x00, 0x10, 0, 0}, 0x1000, 4},
        {DW::FORM_sec_offset, {4, 0, 0, 0}, 4, 4},
        {DW::FORM_block1, {2, 0x10, 0x00}, 16, 3},
        {DW::FORM_block, {4, 1, 2, 3, 4}, 0x04030201, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vq::dwarfFormName(c.form));
        Decode d(o.db, DW::TAG_structure_type, c.bytes);
        CaptureStderr();
        // Called directly and not through Read, because the return value is wanted and a second
        // decoder must not run for flag_present, which leaves the cursor unmoved.
        const uint64_t v = d.node->ReadIntValue(DW::AT_byte_size, c.form, d.cursor, d.ctx);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(d.Consumed(), c.consumed);
    }
}

TEST(DWARFInfoTreeNodeTest, IntegerReaderMessages)
{
    Owner o;
    {
        // A block of three bytes has no matching integer size, so the value is 0. The block is
        // still skipped whole, one length byte plus three, which keeps the cursor at the start of
        // the next attribute.
        Decode d(o.db, DW::TAG_structure_type, {3, 1, 2, 3});
        CaptureStderr();
        EXPECT_EQ(d.node->ReadIntValue(DW::AT_byte_size, DW::FORM_block1, d.cursor, d.ctx), 0u);
        EXPECT_EQ(GetCapturedStderr(),
                  "DWARFInfoTreeNode::ReadIntValue: value for attribute DW_AT_byte_size of tag "
                  "DW_TAG_structure_type is of from DW_FORM_block1 but block length (3) is not "
                  "1,2,4 or 8\n");
        EXPECT_EQ(d.Consumed(), 4u);
    }
    {
        // A form that is not an integer form at all is refused without moving the cursor. In Read,
        // that is what lets the generic decoder skip the value afterwards.
        Decode d(o.db, DW::TAG_structure_type, {1, 2});
        CaptureStderr();
        EXPECT_EQ(d.node->ReadIntValue(DW::AT_byte_size, DW::FORM_string, d.cursor, d.ctx), 0u);
        EXPECT_EQ(GetCapturedStderr(),
                  "DWARFInfoTreeNode::ReadIntValue: value for attribute DW_AT_byte_size of tag DW_TAG_structure_type "
                  "must be of form data[1248], addr, flag or [su]data, or block/block[124] for blocksizes 1,2,4 or "
                  "8, form DW_FORM_string is not possible\n");
        EXPECT_EQ(d.Consumed(), 0u);
    }
}

TEST(DWARFInfoTreeNodeTest, StringValues)
{
    Image im;
    // Each string ends in a zero byte, so "alpha" fills offsets 0 to 5, "beta" starts at 6 and the
    // section is 11 bytes long.
    im.str.str("alpha").str("beta");
    Owner o(im);
    {
        Decode d(o.db, DW::TAG_base_type, {6, 0, 0, 0});
        d.Read(DW::AT_name, DW::FORM_strp);
        EXPECT_STREQ(d.node->GetName(), "beta");
    }
    {
        // Offset 11 is the section size, one past the last valid offset, so this checks the exact
        // boundary. The result is a placeholder text and not null, so callers can print it.
        Decode d(o.db, DW::TAG_base_type, {11, 0, 0, 0});
        d.Read(DW::AT_name, DW::FORM_strp);
        EXPECT_STREQ(d.node->GetName(), "(pointer into .debug_str out of range)");
    }
    {
        // Two bytes cannot hold the four-byte offset. Unlike a short integer, which leaves the
        // cursor alone, this read moves it to the end of the data.
        Decode d(o.db, DW::TAG_base_type, {1, 0});
        d.Read(DW::AT_name, DW::FORM_strp);
        EXPECT_STREQ(d.node->GetName(), "(insufficient data in .debug_info for string)");
        EXPECT_EQ(d.Consumed(), 2u);
    }
    {
        // An inline string consumes its terminator too: 'h', 'i' and the zero make 3, and the 'x'
        // stays for the next attribute.
        Decode d(o.db, DW::TAG_base_type, {'h', 'i', 0, 'x'});
        d.Read(DW::AT_name, DW::FORM_string);
        EXPECT_STREQ(d.node->GetName(), "hi");
        EXPECT_EQ(d.Consumed(), 3u);
    }
    {
        Decode d(o.db, DW::TAG_base_type, {1, 2, 3, 4});
        CaptureStderr();
        // A wrong form yields an empty string and not a null pointer; EXPECT_STREQ tells the two
        // apart.
        EXPECT_STREQ(d.node->ReadStringValue(DW::AT_name, DW::FORM_data4, d.cursor, d.ctx), "");
        EXPECT_EQ(GetCapturedStderr(),
                  "DWARFInfoTreeNode::ReadStringValue: value for attribute DW_AT_name of tag "
                  "DW_TAG_base_type must be of form string or strp, form DW_FORM_data4 is not "
                  "possible\n");
    }
}

TEST(DWARFInfoTreeNodeTest, ReferenceTargets)
{
    Owner o;
    // A read only records where the reference points and which field is waiting for it, so the
    // rows check the recorded target and not a linked node.
    struct Case {
        uint32_t form;
        std::vector<uint8_t> bytes;
        uint16_t version;
        uint32_t target;
        size_t consumed;
        bool refAddr;
    };
    // Forms relative to the unit add its offset: 0x30 + 0x100 = 0x130. ref_addr counts from the
    // start of the section, so its target stays 0x30. The 0xff bytes in the version 4 row would
    // spoil the target if eight bytes were read instead of four. The last row is too short, yet it
    // still records a reference, with target 0.
    const Case cases[] = {
        {DW::FORM_ref4, {0x30, 0, 0, 0}, 4, 0x130, 4, false},
        {DW::FORM_ref1, {0x30}, 4, 0x130, 1, false},
        {DW::FORM_ref2, {0x30, 0}, 4, 0x130, 2, false},
        {DW::FORM_ref8, {0x30, 0, 0, 0, 0, 0, 0, 0}, 4, 0x130, 8, false},
        {DW::FORM_ref_udata, {0x30}, 4, 0x130, 1, false},
        {DW::FORM_ref_addr, {0x30, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, 4, 0x30, 4, true}, // offset size
        {DW::FORM_ref_addr, {0x30, 0, 0, 0, 0, 0, 0, 0}, 2, 0x30, 8, true}, // address size
        {DW::FORM_ref4, {0x30, 0}, 4, 0, 0, false}, // too few bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vq::dwarfFormName(c.form) + " v" + std::to_string(c.version));
        Decode d(o.db, DW::TAG_variable, c.bytes, c.version);
        // Must differ from the four-byte offset size. With the default address size of 4, the
        // version 2 and version 4 rows for ref_addr would consume the same amount and prove
        // nothing.
        d.node->addressSize = 8;
        d.ctx.unitOffset = 0x100;
        d.node->ReadReferenceValue(DW::AT_type, c.form, d.cursor, d.ctx, d.node->type);
        ASSERT_EQ(d.ctx.references.size(), 1u);
        EXPECT_EQ(d.ctx.references[0].target, c.target);
        // The record holds the address of the node's own field, so the node has to stay alive
        // until its references are resolved.
        EXPECT_EQ(d.ctx.references[0].field, &d.node->type);
        EXPECT_EQ(d.Consumed(), c.consumed);
        EXPECT_EQ((d.node->flags & kFlagRefAddr) != 0, c.refAddr);
    }
    // Unlike short data, a form that is no reference form leaves no record at all.
    Decode d(o.db, DW::TAG_variable, {1});
    CaptureStderr();
    d.node->ReadReferenceValue(DW::AT_type, DW::FORM_data1, d.cursor, d.ctx, d.node->type);
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoTreeNode::ReadReferenceValue: value for attribute DW_AT_type of tag "
              "DW_TAG_variable must be of form ref[1248], ref_addr or ref_udata, form "
              "DW_FORM_data1 is not possible\n");
    EXPECT_TRUE(d.ctx.references.empty());
}

TEST(DWARFInfoTreeNodeTest, AddressRanges)
{
    Owner o;
    {
        // A constant high_pc is a length added to low_pc: 0x1000 + 0x20 = 0x1020. The low address
        // is read first so that the sum has its start, and the two attributes together make a
        // single range.
        Decode d(o.db, DW::TAG_subprogram, {0, 0x10, 0, 0, 0x20, 0, 0, 0});
        d.Read(DW::AT_low_pc, DW::FORM_addr);
        d.Read(DW::AT_high_pc, DW::FORM_data4);
        ASSERT_EQ(d.node->ranges.size(), 1u);
        EXPECT_EQ(d.node->ranges[0].begin, 0x1000u);
        EXPECT_EQ(d.node->ranges[0].end, 0x1020u);
    }
    {
        // With an address form, high_pc is the end itself, so 0x1020 is stored as it stands and
        // low_pc is not added.
        Decode d(o.db, DW::TAG_subprogram, {0, 0x10, 0, 0, 0x20, 0x10, 0, 0});
        d.Read(DW::AT_low_pc, DW::FORM_addr);
        d.Read(DW::AT_high_pc, DW::FORM_addr);
        ASSERT_EQ(d.node->ranges.size(), 1u);
        EXPECT_EQ(d.node->ranges[0].end, 0x1020u);
    }
}

TEST(DWARFInfoTreeNodeTest, RangeListKeepsItsEntriesAfterLowPc)
{
    // .debug_ranges: (0x10, 0x20), base selection 0x4000, (0, 8), end
    Image im;
    // All values are four bytes wide. A first word of all ones marks a base selection, whose
    // second word applies to the pairs after it, and the pair (0, 0) ends the list.
    im.ranges.u32(0x10).u32(0x20).u32(0xffffffff).u32(0x4000).u32(0).u32(8).u32(0).u32(0);
    Owner o(im);
    // The first four bytes are the offset of the list, 0. The next four are a low_pc of 0x3000.
    Decode d(o.db, DW::TAG_lexical_block, {0, 0, 0, 0, 0x00, 0x30, 0, 0});
    // Stands for the unit's base address and applies to entries that come before any base
    // selection in the list.
    d.ctx.baseAddress = 0x1000;
    d.Read(DW::AT_ranges, DW::FORM_sec_offset);
    // Read after the list on purpose: the low address must neither replace the entries nor add a
    // third one.
    d.Read(DW::AT_low_pc, DW::FORM_addr);
    const auto& r = d.node->ranges;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].begin, 0x10u);
    // begin stays as written in the section and the base is kept beside it. hasBase is 0 because
    // this base came from the context; it is 1 once a base selection in the list has set it.
    EXPECT_EQ(r[0].base, 0x1000u);
    EXPECT_EQ(r[0].hasBase, 0);
    EXPECT_EQ(r[1].begin, 0u);
    EXPECT_EQ(r[1].end, 8u);
    EXPECT_EQ(r[1].base, 0x4000u);
    EXPECT_EQ(r[1].hasBase, 1);
    // 0x1015 minus the base 0x1000 is 0x15, inside 0x10 to 0x20. 0x4007 is the last address of the
    // second entry, 0x4000 + 7. A plain 0x15 matches nothing, since ranges are compared only with
    // their base added.
    EXPECT_TRUE(DWARFInfoDB::ContainsAddress(d.node.get(), 0x1015));
    EXPECT_TRUE(DWARFInfoDB::ContainsAddress(d.node.get(), 0x4007));
    EXPECT_FALSE(DWARFInfoDB::ContainsAddress(d.node.get(), 0x15));
    // The smaller of 0x1000 + 0x10 and 0x4000 + 0, so the bases take part here as well.
    EXPECT_EQ(DWARFInfoDB::LowestAddress(d.node.get()), 0x1010u);

    // The offset 0x100 lies beyond the 32 bytes of the section, so no entry is read.
    Decode past(o.db, DW::TAG_lexical_block, {0x00, 0x01, 0, 0});
    past.Read(DW::AT_ranges, DW::FORM_sec_offset);
    EXPECT_TRUE(past.node->ranges.empty());
}

TEST(DWARFInfoTreeNodeTest, LocationLists)
{
    // .debug_loc: (0x10, 0x20, 2-byte expression), base 0x4000, (0, 8, 1 byte), end
    Image im;
    // An entry is begin, end, a two-byte length and then that many expression bytes. The second
    // entry has another length than the first, so a wrong step between entries would show.
    im.loc.u32(0x10).u32(0x20).u16(2).u8(0x50).u8(0x93);
    im.loc.u32(0xffffffff).u32(0x4000);
    im.loc.u32(0).u32(8).u16(1).u8(0x51);
    im.loc.u32(0).u32(0);
    Owner o(im);
    // The same zero bytes name offset 0 in both forms: data4 takes all four of them, udata only
    // the first.
    for (uint32_t form : {DW::FORM_data4, DW::FORM_udata}) {
        Decode d(o.db, DW::TAG_variable, {0, 0, 0, 0});
        CaptureStderr();
        d.Read(DW::AT_location, form);
        EXPECT_EQ(GetCapturedStderr(), "");
        const auto& list = d.node->GetLocation();
        // The base selection is not an entry of its own. It shows only as base and hasBase on the
        // entry that follows it.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].begin, 0x10u);
        EXPECT_EQ(list[0].expressionLength, 2u);
        EXPECT_EQ(list[0].expression[0], 0x50);
        EXPECT_EQ(list[1].hasBase, 1);
        EXPECT_EQ(list[1].base, 0x4000u);
        EXPECT_EQ(list[1].begin, 0u);
        EXPECT_EQ(list[1].end, 8u);
        // 0x4004 minus 0x4000 is 4, inside 0 to 8. The returned pointer refers to an element of
        // the list itself, so it is valid only as long as the list is unchanged.
        EXPECT_EQ(DWARFInfoDB::FindLocationEntry(list, 0x4004), &list[1]);
        EXPECT_EQ(DWARFInfoDB::FindLocationEntry(list, 0x18), &list[0]);
        EXPECT_EQ(DWARFInfoDB::FindLocationEntry(list, 0x4), &list[1]); // second pass: without the base
        EXPECT_EQ(DWARFInfoDB::FindLocationEntry(list, 0x9000), nullptr);
    }
    {
        // An expression given in place becomes one entry that spans every address, from 0 to all
        // ones, so lookups by address need no special case for it. Consumed are the length byte
        // and two expression bytes.
        Decode d(o.db, DW::TAG_variable, {2, 0x91, 0x7c});
        d.Read(DW::AT_location, DW::FORM_exprloc);
        const auto& list = d.node->GetLocation();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].begin, 0u);
        EXPECT_EQ(list[0].end, ~uint64_t{0});
        EXPECT_EQ(list[0].expressionLength, 2u);
        EXPECT_EQ(d.Consumed(), 3u);
    }
    {
        Decode d(o.db, DW::TAG_variable, {'x', 0});
        CaptureStderr();
        d.Read(DW::AT_location, DW::FORM_string);
        EXPECT_EQ(GetCapturedStderr(),
                  "DWARFInfoTreeNode::ReadLocationValue: value for attribute DW_AT_location of "
                  "tag DW_TAG_variable must be a block form or a constant form, form "
                  "DW_FORM_string is not possible\n");
        EXPECT_TRUE(d.node->GetLocation().empty());
        EXPECT_EQ(d.Consumed(), 2u); // skipped by the generic decoder
    }
    {
        // A location list named by DW_FORM_sec_offset is not read: the
        // message, an empty location, and the generic decoder skips 4 bytes.
        Decode d(o.db, DW::TAG_variable, {0x00, 0x00, 0, 0, 0x55});
        CaptureStderr();
        d.Read(DW::AT_location, DW::FORM_sec_offset);
        EXPECT_EQ(GetCapturedStderr(),
                  "DWARFInfoTreeNode::ReadLocationValue: value for attribute DW_AT_location of "
                  "tag DW_TAG_variable must be a block form or a constant form, form "
                  "DW_FORM_sec_offset is not possible\n");
        EXPECT_TRUE(d.node->GetLocation().empty());
        EXPECT_EQ(d.node->locationListOffset, 0u);
        EXPECT_EQ(d.Consumed(), 4u);
    }
}

TEST(DWARFInfoTreeNodeTest, BaseAttributesAndClassValues)
{
    Owner o;
    {
        // The signed byte 0x7f is -1, which the 32-bit line number holds as 0xFFFFFFFF.
        Decode d(o.db, DW::TAG_variable, {0x7f});
        d.Read(DW::AT_decl_line, DW::FORM_sdata);
        EXPECT_EQ(d.node->GetDeclLine(), 0xFFFFFFFFu);
    }
    {
        // A constant in string form is kept as text and is not parsed, so the numeric getter
        // reports 0 and not 42.
        Decode d(o.db, DW::TAG_variable, {'4', '2', 0});
        d.Read(DW::AT_const_value, DW::FORM_string);
        EXPECT_STREQ(d.node->GetConstValueText(), "42");
        EXPECT_EQ(d.node->GetConstValue(), 0);
    }
    {
        // Both encodings sit in one buffer and are read in turn: the byte 8 as a constant, then a
        // block1 of length 2 whose second byte, 12, becomes the offset.
        Decode d(o.db, DW::TAG_member, {8, 2, 0x23, 12});
        d.Read(DW::AT_data_member_location, DW::FORM_data1);
        uint64_t offset = 0;
        EXPECT_TRUE(d.node->GetDataMemberOffset(offset));
        EXPECT_EQ(offset, 8u);
        // A plain constant fills only the offset. The block below gives the offset and is kept as
        // a location entry as well.
        EXPECT_TRUE(d.node->GetDataMemberLocation().empty());
        d.ctx.version = 2;
        d.Read(DW::AT_data_member_location, DW::FORM_block1);
        EXPECT_TRUE(d.node->GetDataMemberOffset(offset));
        EXPECT_EQ(offset, 12u);
        EXPECT_EQ(d.node->GetDataMemberLocation().size(), 1u);
    }
    {
        Decode d(o.db, DW::TAG_subprogram, {'m', 0, 'l', 0});
        d.Read(DW::AT_MIPS_linkage_name, DW::FORM_string);
        // Both linkage name attributes share one presence slot, numbered 95. Setting either makes
        // a query for the other, or for 95, answer true, so presence alone cannot tell which one
        // the input used.
        EXPECT_TRUE(d.node->HasAttribute(95));
        EXPECT_FALSE(d.node->HasAttribute(DW::AT_linkage_name) && !d.node->HasAttribute(95));
        EXPECT_STREQ(d.node->GetLinkageName(), "m");
        NodePtr other = CreateNode(&o.db, DW::TAG_variable, 0x40);
        other->SetAttributePresent(DW::AT_linkage_name);
        EXPECT_TRUE(other->HasAttribute(95));
        EXPECT_TRUE(other->HasAttribute(DW::AT_MIPS_linkage_name));
    }
    {
        // A count is turned into the highest index: 4 elements give an upper bound of 3.
        Decode d(o.db, DW::TAG_subrange_type, {4});
        d.Read(DW::AT_count, DW::FORM_data1);
        EXPECT_EQ(d.node->GetUpperBound(), 3u);
    }
}

TEST(DWARFInfoTreeNodeTest, FactoryAndUnitMap)
{
    DWARFInfoDB db;
    NodePtr a = CreateNode(&db, DW::TAG_compile_unit, 0x10);
    // A count of 1 shows that the database finds units by offset without holding a counted
    // reference. Asking again for offset 0x10 returns the same node and raises the count to 2.
    EXPECT_EQ(a->GetReferenceCount(), 1u);
    NodePtr b = CreateNode(&db, DW::TAG_compile_unit, 0x10);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->GetReferenceCount(), 2u);
    // The offset 0xFFFFFFFF is exempt from sharing, so each request for it makes a separate unit.
    NodePtr c = CreateNode(&db, DW::TAG_compile_unit, 0xFFFFFFFF);
    NodePtr d = CreateNode(&db, DW::TAG_compile_unit, 0xFFFFFFFF);
    EXPECT_NE(c.get(), d.get());
    EXPECT_NE(dynamic_cast<TreeNode_DW_TAG_partial_unit*>(CreateNode(&db, DW::TAG_partial_unit, 0x90).get()), nullptr);
    struct Kind {
        uint32_t tag;
        bool plain;
    };
    // Tags with a class of their own give a derived node; the other values, 0 among them, fall
    // back to the base class instead of failing.
    for (const Kind k : {Kind{DW::TAG_typedef, false}, Kind{DW::TAG_label, false}, Kind{0x06, true}, Kind{0x4109, true},
                         Kind{0, true}}) {
        NodePtr n = CreateNode(&db, k.tag, 0x50);
        EXPECT_EQ(typeid(*n) == typeid(DWARFInfoTreeNode), k.plain) << k.tag;
        // These fields start as all ones in their own width, 16 bits for the column, so an unset
        // value differs from a real 0.
        EXPECT_EQ(n->declFile, 0xFFFFFFFFu);
        EXPECT_EQ(n->declColumn, 0xFFFF);
        EXPECT_EQ(n->startScope, 0xFFFFFFFFu);
        EXPECT_EQ(n->addressSize, 4u);
    }
}

TEST(DWARFInfoTreeNodeTest, OriginGetters)
{
    DWARFInfoDB db;
    NodePtr origin = CreateNode(&db, DW::TAG_subprogram, 0x100);
    origin->name = "outer";
    // The test writes fields directly, so it also has to set the presence bit that normal decoding
    // would set.
    origin->SetAttributePresent(DW::AT_name);
    origin->ranges.push_back(RangeEntry{0x10, 0x20, 0, 0});
    auto* sp = static_cast<TreeNode_DW_TAG_subprogram*>(origin.get());
    sp->subprogramFlags = 1;
    sp->SetAttributePresent(DW::AT_external);

    NodePtr inlined = CreateNode(&db, DW::TAG_inlined_subroutine, 0x200);
    // The inlined node has no name or ranges of its own, so both getters answer from the abstract
    // origin.
    inlined->abstractOrigin = origin;
    EXPECT_STREQ(inlined->GetName(), "outer");
    EXPECT_EQ(inlined->GetRanges().size(), 1u);
    EXPECT_FALSE(inlined->IsExternal()); // not a subprogram class

    NodePtr concrete = CreateNode(&db, DW::TAG_subprogram, 0x300);
    concrete->abstractOrigin = origin;
    // This node carries no external flag either, but being a subprogram it asks its origin, which
    // the inlined subroutine above does not.
    EXPECT_TRUE(concrete->IsExternal());
    concrete->name = "own";
    concrete->SetAttributePresent(DW::AT_name);
    // Once the node has its own name, that one wins over the origin's "outer".
    EXPECT_STREQ(concrete->GetName(), "own");

    // Neither the node nor its origin has a name; the chain ends in an empty string and not in
    // null.
    NodePtr bare = CreateNode(&db, DW::TAG_inlined_subroutine, 0x400);
    bare->abstractOrigin = CreateNode(&db, DW::TAG_subprogram, 0x500);
    EXPECT_STREQ(bare->GetName(), "");
}

TEST(DWARFInfoTreeNodeTest, ArrayByteSize)
{
    DWARFInfoDB db;
    NodePtr element = CreateNode(&db, DW::TAG_base_type, 0x10);
    element->byteSize = 4;
    element->SetAttributePresent(DW::AT_byte_size);
    NodePtr array = CreateNode(&db, DW::TAG_array_type, 0x20);
    array->type = element;
    // Upper bounds are inclusive: 2 and 4 mean 3 and 5 elements, so the array takes 3 * 5 * 4 = 60
    // bytes.
    for (uint32_t bound : {2u, 4u}) {
        NodePtr range = CreateNode(&db, DW::TAG_subrange_type, 0x30 + bound);
        static_cast<TreeNode_DW_TAG_subrange_type*>(range.get())->upperBound = bound;
        range->SetAttributePresent(DW::AT_upper_bound);
        array->Attach(range);
    }
    EXPECT_EQ(array->GetByteSize(), 60u);
    NodePtr empty = CreateNode(&db, DW::TAG_array_type, 0x40);
    // With no element type and no dimensions the size comes out as 1, not 0.
    EXPECT_EQ(empty->GetByteSize(), 1u);
    NodePtr self = CreateNode(&db, DW::TAG_array_type, 0x50);
    self->type = self; // broken input: an array of itself
    // The size calculation must notice the loop and give 0; following type blindly would recurse
    // without end.
    EXPECT_EQ(self->GetByteSize(), 0u);
    std::vector<NodePtr> links;
    // self holds a counted reference to itself, so dropping the local handle would never bring its
    // count to zero. Releasing the links breaks that cycle before the test ends.
    self->ReleaseLinks(links);
    array->ReleaseLinks(links);
}

} // namespace
