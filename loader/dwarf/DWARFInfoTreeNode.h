// Nodes of the DWARF information tree: one class per interpreted DIE tag.
//
// Nodes are reference counted (RCPtr). Texts and expressions point into the
// section copies of the owning DWARFInfoDB and are valid until its Clear.
#pragma once

#include "loader/dwarf/CompactList.h"
#include "loader/dwarf/RCObject.h"

#include <cstdint>
#include <vector>

class DWARFInfoDB;

namespace DebugInfoDB {

class DWARFInfoTreeNode;
using NodePtr = RCPtr<DWARFInfoTreeNode>;
using NodeList = CompactList<NodePtr>;

// end is exclusive; base is the base address in effect when the entry was
// read. The address tests (DWARFInfoDB::ContainsAddress and its kin) take the
// based form, begin + base to end + base; see inRange for why.
struct RangeEntry {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t base = 0;
    uint8_t hasBase = 0;
};
using RangeList = CompactList<RangeEntry>;

struct LocationEntry {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t base = 0;
    uint8_t hasBase = 0;
    const uint8_t* expression = nullptr; // inside a section copy, not owned
    uint32_t expressionLength = 0;
};
using LocationList = CompactList<LocationEntry>;

// A reference attribute waiting for its target node (resolved after the unit walk).
struct PendingReference {
    NodePtr holder; // keeps the node that owns field alive
    NodePtr* field;
    uint32_t target; // absolute .debug_info offset
};

// State of one unit walk, handed to every attribute decoder.
struct ReadContext {
    std::vector<PendingReference> references;
    const uint8_t* end = nullptr; // end of the unit's DIEs
    uint32_t unitOffset = 0;
    uint64_t baseAddress = 0;
    uint16_t version = 2;
};

namespace DW {
enum : uint32_t {
    TAG_array_type = 0x01,
    TAG_class_type = 0x02,
    TAG_enumeration_type = 0x04,
    TAG_formal_parameter = 0x05,
    TAG_label = 0x0a,
    TAG_lexical_block = 0x0b,
    TAG_member = 0x0d,
    TAG_pointer_type = 0x0f,
    TAG_reference_type = 0x10,
    TAG_compile_unit = 0x11,
    TAG_structure_type = 0x13,
    TAG_subroutine_type = 0x15,
    TAG_typedef = 0x16,
    TAG_union_type = 0x17,
    TAG_unspecified_parameters = 0x18,
    TAG_inheritance = 0x1c,
    TAG_inlined_subroutine = 0x1d,
    TAG_ptr_to_member_type = 0x1f,
    TAG_subrange_type = 0x21,
    TAG_base_type = 0x24,
    TAG_const_type = 0x26,
    TAG_enumerator = 0x28,
    TAG_subprogram = 0x2e,
    TAG_template_type_param = 0x2f,
    TAG_variable = 0x34,
    TAG_volatile_type = 0x35,
    TAG_namespace = 0x39,
    TAG_partial_unit = 0x3c,
};
enum : uint32_t {
    AT_location = 0x02,
    AT_name = 0x03,
    AT_byte_size = 0x0b,
    AT_bit_offset = 0x0c,
    AT_bit_size = 0x0d,
    AT_stmt_list = 0x10,
    AT_low_pc = 0x11,
    AT_high_pc = 0x12,
    AT_language = 0x13,
    AT_visibility = 0x17,
    AT_comp_dir = 0x1b,
    AT_const_value = 0x1c,
    AT_containing_type = 0x1d,
    AT_inline = 0x20,
    AT_producer = 0x25,
    AT_prototyped = 0x27,
    AT_start_scope = 0x2c,
    AT_stride_size = 0x2e,
    AT_upper_bound = 0x2f,
    AT_abstract_origin = 0x31,
    AT_accessibility = 0x32,
    AT_artificial = 0x34,
    AT_count = 0x37,
    AT_data_member_location = 0x38,
    AT_decl_column = 0x39,
    AT_decl_file = 0x3a,
    AT_decl_line = 0x3b,
    AT_declaration = 0x3c,
    AT_encoding = 0x3e,
    AT_external = 0x3f,
    AT_frame_base = 0x40,
    AT_macro_info = 0x43,
    AT_segment = 0x46,
    AT_specification = 0x47,
    AT_type = 0x49,
    AT_virtuality = 0x4c,
    AT_vtable_elem_location = 0x4d,
    AT_ranges = 0x55,
    AT_linkage_name = 0x6e,
    AT_MIPS_linkage_name = 0x2007,
};
enum : uint32_t {
    FORM_addr = 0x01,
    FORM_block2 = 0x03,
    FORM_block4 = 0x04,
    FORM_data2 = 0x05,
    FORM_data4 = 0x06,
    FORM_data8 = 0x07,
    FORM_string = 0x08,
    FORM_block = 0x09,
    FORM_block1 = 0x0a,
    FORM_data1 = 0x0b,
    FORM_flag = 0x0c,
    FORM_sdata = 0x0d,
    FORM_strp = 0x0e,
    FORM_udata = 0x0f,
    FORM_ref_addr = 0x10,
    FORM_ref1 = 0x11,
    FORM_ref2 = 0x12,
    FORM_ref4 = 0x13,
    FORM_ref8 = 0x14,
    FORM_ref_udata = 0x15,
    FORM_indirect = 0x16,
    FORM_sec_offset = 0x17,
    FORM_exprloc = 0x18,
    FORM_flag_present = 0x19,
    FORM_ref_sig8 = 0x20,
};
} // namespace DW

// flags bits
constexpr uint32_t kFlagRefAddr = 1u << 0; // a reference used DW_FORM_ref_addr
constexpr uint32_t kFlagNotLoaded = 1u << 1; // unit whose children have not been read

class DWARFInfoTreeNode : public RCObject {
public:
    DWARFInfoTreeNode() : declaration(0) {}
    ~DWARFInfoTreeNode() override;

    // Nodes come from the shared node pool; the size is the whole object's.
    static void* operator new(size_t size) { return NodeMemoryPool::AllocateShared(size); }
    static void operator delete(void* block, size_t size) { NodeMemoryPool::FreeShared(block, size); }

    uint32_t tag = 0;
    NodePtr parent;
    uint32_t offset = 0;
    uint32_t locationListOffset = 0;
    uint32_t flags = 0;
    uint32_t rangesOffset = 0;
    DWARFInfoDB* owner = nullptr;
    uint32_t abbrevCode = 0;
    uint32_t startScope = 0xFFFFFFFF; // here rather than last: fills the gap before name
    const char* name = "";
    NodePtr type;
    uint32_t byteSize = 0;
    uint8_t builtFromSymbols = 0;
    uint32_t addressSize = 4;
    uint32_t attributePresent[3] = {0, 0, 0};
    NodeList children;
    uint32_t visibility = 0;
    uint32_t declFile = 0xFFFFFFFF;
    uint32_t declLine = 0xFFFFFFFF;
    uint16_t declColumn = 0xFFFF;
    uint32_t accessibility = 0;
    uint8_t declaration : 1;
    uint16_t treeDepth = 0; // root 0, units 1, ... (bounds the recursive walks)
    NodePtr abstractOrigin;
    RangeList ranges;

    // Attribute bookkeeping: codes 0..95 have a bit; the linkage names use bit 95.
    bool HasAttribute(uint32_t attribute) const;
    void SetAttributePresent(uint32_t attribute);

    // Class decoder; the base is the generic decoder.
    virtual void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx);
    // Stores the base attributes and skips every other value by its form.
    void ReadGenericAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx);

    // Value readers: report a decoding problem on stderr and give a defined value.
    uint64_t ReadIntValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx);
    const char* ReadStringValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx);
    void ReadReferenceValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx,
                            NodePtr& field);
    // Returns the block's first byte and its length (clamped to the unit end).
    const uint8_t* ReadBlockValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx,
                                  uint32_t& length);
    // Returns false (list untouched) when the form is neither a block nor a constant.
    bool ReadLocationValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx,
                           LocationList& list);
    // Reads the .debug_ranges list at rangesOffset with the given base into ranges.
    void ReadRangeList(uint64_t base);

    virtual uint32_t GetVisibility() const;
    virtual const char* GetName() const;
    virtual uint16_t GetDeclColumn() const;
    virtual uint32_t GetDeclFile() const;
    virtual uint32_t GetDeclLine() const;
    virtual uint32_t GetAccessibility() const;
    virtual bool IsDeclaration() const;
    virtual NodePtr GetAbstractOrigin() const;
    virtual NodePtr GetType() const;
    virtual uint32_t GetByteSize();
    virtual const RangeList& GetRanges() const;
    virtual RangeList& GetRangesForUpdate();
    virtual uint32_t GetStartScope() const;
    virtual const LocationList& GetLocation() const;
    virtual LocationList& GetLocationForUpdate();
    virtual LocationList& GetFrameBaseForUpdate();
    virtual const LocationList& GetSegment() const;
    virtual int64_t GetConstValue() const;
    virtual const char* GetConstValueText() const;
    virtual bool IsExternal() const;
    virtual bool IsArtificial() const;
    virtual const char* GetLinkageName() const;
    virtual uint32_t GetBitOffset() const;
    virtual uint32_t GetBitSize() const;
    virtual int32_t GetStmtList() const;
    virtual uint32_t GetLanguage() const;
    virtual const char* GetCompDir() const;
    virtual NodePtr GetContainingType() const;
    virtual uint32_t GetUpperBound() const;
    virtual uint32_t GetEncoding() const;
    virtual const LocationList& GetDataMemberLocation() const;
    virtual NodePtr GetSpecification() const;
    virtual uint32_t GetInline() const;
    virtual const char* GetProducer() const;
    virtual bool IsPrototyped() const;
    virtual int32_t GetMacroInfo() const;
    virtual const LocationList& GetFrameBase() const;
    virtual uint32_t GetVirtuality() const;
    virtual uint32_t GetStrideSize() const;
    // Byte offset of a member or base class: a constant (DWARF 3 and 4) or a
    // DW_OP_plus_uconst expression. False when neither is given.
    virtual bool GetDataMemberOffset(uint64_t& offsetOut) const;
    virtual void SetRanges(const RangeList& list);
    virtual void SetLocation(const LocationList& list);

    // Children in .debug_info order; a unit not read yet is read first.
    const NodeList& GetChildren();
    NodeList& GetChildrenForUpdate();
    void AddChild(const NodePtr& child);
    void ReleaseChildren();
    // Appends child and makes this node its parent.
    void Attach(const NodePtr& child);
    bool IsUnit() const { return tag == DW::TAG_compile_unit || tag == DW::TAG_partial_unit; }

    // Drops every counted link (parent, children, type, origin and the class
    // references) so that a cleared tree is freed although it holds cycles.
    virtual void ReleaseLinks(std::vector<NodePtr>& out);

    // The class's own attribute lines of a tree dump (format bit 0: the
    // dumper-like layout); the base prints nothing.
    virtual void DumpAttributes(uint32_t format, const char* indent);

protected:
    // Own value when the attribute was read, else the origin's (one step).
    const DWARFInfoTreeNode* Source(uint32_t attribute) const
    {
        if (HasAttribute(attribute) || !abstractOrigin)
            return this;
        return abstractOrigin.get();
    }
    template <class C>
    const C* SourceOf(const C* self, uint32_t attribute) const
    {
        if (HasAttribute(attribute) || !abstractOrigin)
            return self;
        if (auto* o = dynamic_cast<const C*>(abstractOrigin.get()))
            return o;
        return self;
    }
    void SetLowPc(uint64_t value);
    void SetHighPc(uint64_t value, uint32_t form);
    void SkipValue(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx);
};

// Every node without fields of its own reads nothing itself; the generic
// decoder that the unit walk runs next stores its attributes.
#define PYX_DWARF_PLAIN_TAG_CLASS(tagName)                                                                             \
    class TreeNode_DW_TAG_##tagName : public DWARFInfoTreeNode {                                                       \
    public:                                                                                                            \
        void ReadAttribute(uint32_t, uint32_t, const uint8_t*&, ReadContext&) override {}                              \
    }
PYX_DWARF_PLAIN_TAG_CLASS(enumeration_type);
PYX_DWARF_PLAIN_TAG_CLASS(typedef);
PYX_DWARF_PLAIN_TAG_CLASS(pointer_type);
PYX_DWARF_PLAIN_TAG_CLASS(const_type);
PYX_DWARF_PLAIN_TAG_CLASS(volatile_type);
PYX_DWARF_PLAIN_TAG_CLASS(reference_type);
PYX_DWARF_PLAIN_TAG_CLASS(lexical_block);
PYX_DWARF_PLAIN_TAG_CLASS(inlined_subroutine);
PYX_DWARF_PLAIN_TAG_CLASS(namespace);
PYX_DWARF_PLAIN_TAG_CLASS(class_type);
PYX_DWARF_PLAIN_TAG_CLASS(template_type_param);
PYX_DWARF_PLAIN_TAG_CLASS(ptr_to_member_type);
PYX_DWARF_PLAIN_TAG_CLASS(unspecified_parameters);
PYX_DWARF_PLAIN_TAG_CLASS(label);
#undef PYX_DWARF_PLAIN_TAG_CLASS

class TreeNode_DW_TAG_compile_unit : public DWARFInfoTreeNode {
public:
    const char* compDir = "";
    const char* producer = "";
    uint32_t language = 0;
    int32_t macroInfo = -1;
    int32_t stmtList = -1;
    uint32_t unitOffset = 0;
    uint32_t unitEnd = 0;
    uint64_t lowPc = 0; // DW_AT_low_pc as read: the base of the unit's lists

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    int32_t GetStmtList() const override { return stmtList; }
    uint32_t GetLanguage() const override { return language; }
    const char* GetCompDir() const override { return compDir; }
    const char* GetProducer() const override { return producer; }
    int32_t GetMacroInfo() const override { return macroInfo; }
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_partial_unit : public TreeNode_DW_TAG_compile_unit {};

class TreeNode_DW_TAG_base_type : public DWARFInfoTreeNode {
public:
    uint32_t bitSize = 0;
    int32_t bitOffset = -1;
    uint32_t encoding = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    uint32_t GetBitOffset() const override { return static_cast<uint32_t>(bitOffset); }
    uint32_t GetBitSize() const override { return bitSize; }
    uint32_t GetEncoding() const override { return encoding; }
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_enumerator : public DWARFInfoTreeNode {
public:
    uint64_t constValue = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    int64_t GetConstValue() const override { return static_cast<int64_t>(constValue); }
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_array_type : public DWARFInfoTreeNode {
public:
    uint32_t strideSize = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    uint32_t GetByteSize() override;
    uint32_t GetStrideSize() const override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_subrange_type : public DWARFInfoTreeNode {
public:
    uint32_t upperBound = 0;
    uint64_t count = 0; // DW_AT_count, used when there is no upper bound

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    uint32_t GetUpperBound() const override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

// What structures and unions share: the containing type and the specification links.
class DWARFAggregateTypeNode : public DWARFInfoTreeNode {
public:
    NodePtr containingType;
    NodePtr specification;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    NodePtr GetContainingType() const override;
    NodePtr GetSpecification() const override;
    void ReleaseLinks(std::vector<NodePtr>& out) override;

private:
    const DWARFAggregateTypeNode* LinkSource(uint32_t attribute) const;
};

class TreeNode_DW_TAG_structure_type : public DWARFAggregateTypeNode {
public:
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_union_type : public DWARFAggregateTypeNode {
public:
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_member : public DWARFInfoTreeNode {
public:
    LocationList dataMemberLocation;
    uint32_t bitOffset = 0;
    uint32_t bitSize = 0;
    uint8_t artificial = 0;
    uint8_t hasDataMemberConstant = 0;
    uint64_t dataMemberConstant = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    bool IsArtificial() const override { return artificial != 0; }
    uint32_t GetBitOffset() const override { return bitOffset; }
    uint32_t GetBitSize() const override { return bitSize; }
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    bool GetDataMemberOffset(uint64_t& offsetOut) const override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_inheritance : public DWARFInfoTreeNode {
public:
    LocationList dataMemberLocation;
    uint32_t virtuality = 0;
    uint8_t hasDataMemberConstant = 0;
    uint64_t dataMemberConstant = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    uint32_t GetVirtuality() const override { return virtuality; }
    bool GetDataMemberOffset(uint64_t& offsetOut) const override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_variable : public DWARFInfoTreeNode {
public:
    LocationList location;
    LocationList segment;
    const char* linkageName = "";
    int64_t constValue = 0;
    const char* constValueText = nullptr;
    uint8_t variableFlags = 0; // bit 0 external, bit 1 artificial

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    const LocationList& GetLocation() const override;
    LocationList& GetLocationForUpdate() override { return location; }
    const LocationList& GetSegment() const override;
    int64_t GetConstValue() const override;
    const char* GetConstValueText() const override { return constValueText; }
    bool IsExternal() const override;
    bool IsArtificial() const override;
    const char* GetLinkageName() const override;
    void SetLocation(const LocationList& list) override { location = list; }
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_formal_parameter : public DWARFInfoTreeNode {
public:
    LocationList location;
    LocationList segment;
    uint8_t artificial = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    const LocationList& GetLocation() const override;
    const LocationList& GetSegment() const override;
    bool IsArtificial() const override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_subprogram : public DWARFInfoTreeNode {
public:
    LocationList frameBase;
    const char* linkageName = "";
    uint32_t inlineValue = 0; // DW_AT_inline
    uint8_t subprogramFlags = 0; // bit 0 external, bit 1 prototyped, bit 2 artificial
    uint32_t virtuality = 0;
    LocationList vtableElemLocation;
    NodePtr containingType;
    NodePtr specification;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    LocationList& GetFrameBaseForUpdate() override { return frameBase; }
    bool IsExternal() const override;
    bool IsArtificial() const override;
    const char* GetLinkageName() const override;
    NodePtr GetContainingType() const override;
    NodePtr GetSpecification() const override;
    uint32_t GetInline() const override;
    bool IsPrototyped() const override;
    const LocationList& GetFrameBase() const override;
    uint32_t GetVirtuality() const override;
    void ReleaseLinks(std::vector<NodePtr>& out) override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

class TreeNode_DW_TAG_subroutine_type : public DWARFInfoTreeNode {
public:
    uint8_t prototyped = 0;

    void ReadAttribute(uint32_t attribute, uint32_t form, const uint8_t*& cursor, ReadContext& ctx) override;
    bool IsPrototyped() const override;
    void DumpAttributes(uint32_t format, const char* indent) override;
};

// A new node of the class for tag (count 1, defaults set). Unit tags reuse the
// database's node registered at offset; offset 0xFFFFFFFF is never registered.
// bytes, when given, gets the size of the object made (0 for a unit reused).
NodePtr CreateNode(DWARFInfoDB* db, uint32_t tag, uint32_t offset, size_t* bytes = nullptr);

} // namespace DebugInfoDB
