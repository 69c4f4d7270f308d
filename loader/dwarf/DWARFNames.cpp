// Names of DWARF constants (DWARF 4 spellings, section 7) for messages and dumps.
#include "loader/dwarf/DWARFNames.h"

#include <cstdio>
#include <iterator>

namespace {

struct Enumeration {
    const char* prefix;
    const char* const* names; // indexed by value - first; null for unnamed values
    uint32_t first;
    uint32_t count;
    uint32_t vendorLo; // vendor range [vendorLo, vendorHi]; vendorHi < vendorLo for none
    uint32_t vendorHi;
};

std::string formatted(const char* prefix, const char* middle, uint32_t value)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s%s%04X%s", prefix, middle, value, middle[1] == '?' ? ")" : "");
    return buf;
}

std::string nameOf(const Enumeration& e, uint32_t value)
{
    if (value >= e.first && value - e.first < e.count && e.names[value - e.first])
        return std::string(e.prefix) + e.names[value - e.first];
    if (e.vendorLo <= e.vendorHi && value >= e.vendorLo && value <= e.vendorHi)
        return formatted(e.prefix, "lo_user + 0x", value - e.vendorLo);
    return formatted(e.prefix, "??? (0x", value);
}

#define ENUMERATION(prefix, table, first, lo, hi)                                                                      \
    Enumeration { prefix, table, first, static_cast<uint32_t>(std::size(table)), lo, hi }

const char* const kTags[] = {
    "array_type",
    "class_type",
    "entry_point",
    "enumeration_type",
    "formal_parameter",
    nullptr,
    nullptr,
    "imported_declaration",
    nullptr,
    "label",
    "lexical_block",
    nullptr,
    "member",
    nullptr,
    "pointer_type",
    "reference_type",
    "compile_unit",
    "string_type",
    "structure_type",
    nullptr,
    "subroutine_type",
    "typedef",
    "union_type",
    "unspecified_parameters",
    "variant",
    "common_block",
    "common_inclusion",
    "inheritance",
    "inlined_subroutine",
    "module",
    "ptr_to_member_type",
    "set_type",
    "subrange_type",
    "with_stmt",
    "access_declaration",
    "base_type",
    "catch_block",
    "const_type",
    "constant",
    "enumerator",
    "file_type",
    "friend",
    "namelist",
    "namelist_item",
    "packed_type",
    "subprogram",
    "template_type_param",
    "template_value_param",
    "thrown_type",
    "try_block",
    "variant_part",
    "variable",
    "volatile_type",
    "dwarf_procedure",
    "restrict_type",
    "interface_type",
    "namespace",
    "imported_module",
    "unspecified_type",
    "partial_unit",
    "imported_unit",
    "mutable_type",
    "condition",
    "shared_type",
    "type_unit",
    "rvalue_reference_type",
    "template_alias",
};

const char* const kAttributes[] = {
    "sibling",
    "location",
    "name",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "ordering",
    nullptr,
    "byte_size",
    "bit_offset",
    "bit_size",
    nullptr,
    nullptr,
    "stmt_list",
    "low_pc",
    "high_pc",
    "language",
    nullptr,
    "discr",
    "discr_value",
    "visibility",
    "import",
    "string_length",
    "common_reference",
    "comp_dir",
    "const_value",
    "containing_type",
    "default_value",
    nullptr,
    "inline",
    "is_optional",
    "lower_bound",
    nullptr,
    nullptr,
    "producer",
    nullptr,
    "prototyped",
    nullptr,
    nullptr,
    "return_addr",
    nullptr,
    "start_scope",
    nullptr,
    "stride_size",
    "upper_bound",
    nullptr,
    "abstract_origin",
    "accessibility",
    "address_class",
    "artificial",
    "base_types",
    "calling_convention",
    "count",
    "data_member_location",
    "decl_column",
    "decl_file",
    "decl_line",
    "declaration",
    "discr_list",
    "encoding",
    "external",
    "frame_base",
    "friend",
    "identifier_case",
    "macro_info",
    "namelist_item",
    "priority",
    "segment",
    "specification",
    "static_link",
    "type",
    "use_location",
    "variable_parameter",
    "virtuality",
    "vtable_elem_location",
    "allocated",
    "associated",
    "data_location",
    "stride",
    "entry_pc",
    "use_UTF8",
    "extension",
    "ranges",
    "trampoline",
    "call_column",
    "call_file",
    "call_line",
    "description",
    "binary_scale",
    "decimal_scale",
    "small",
    "decimal_sign",
    "digit_count",
    "picture_string",
    "mutable",
    "threads_scaled",
    "explicit",
    "object_pointer",
    "endianity",
    "elemental",
    "pure",
    "recursive",
    "signature",
    "main_subprogram",
    "dat_bit_offset",
    "const_expr",
    "enum_class",
    "linkage_name",
};

const char* const kForms[] = {
    "addr",         nullptr,  "block2", "block4", "data2",     "data4",    "data8",      "string",
    "block",        "block1", "data1",  "flag",   "sdata",     "strp",     "udata",      "ref_addr",
    "ref1",         "ref2",   "ref4",   "ref8",   "ref_udata", "indirect", "sec_offset", "exprloc",
    "flag_present", nullptr,  nullptr,  nullptr,  nullptr,     nullptr,    nullptr,      "ref_sig8",
};

// DW_OP 0x03 to 0x9f; the lit, reg and breg families are filled in at first use.
struct OpTable {
    std::string numbered[96];
    const char* names[0xa0 - 0x03] = {};
    OpTable()
    {
        const char* fixed[][2] = {
            {"\x03", "addr"},
            {"\x06", "deref"},
            {"\x08", "const1u"},
            {"\x09", "const1s"},
            {"\x0a", "const2u"},
            {"\x0b", "const2s"},
            {"\x0c", "const4u"},
            {"\x0d", "const4s"},
            {"\x0e", "const8u"},
            {"\x0f", "const8s"},
            {"\x10", "constu"},
            {"\x11", "consts"},
            {"\x12", "dup"},
            {"\x13", "drop"},
            {"\x14", "over"},
            {"\x15", "pick"},
            {"\x16", "swap"},
            {"\x17", "rot"},
            {"\x18", "xderef"},
            {"\x19", "abs"},
            {"\x1a", "and"},
            {"\x1b", "div"},
            {"\x1c", "minus"},
            {"\x1d", "mod"},
            {"\x1e", "mul"},
            {"\x1f", "neg"},
            {"\x20", "not"},
            {"\x21", "or"},
            {"\x22", "plus"},
            {"\x23", "plus_uconst"},
            {"\x24", "shl"},
            {"\x25", "shr"},
            {"\x26", "shra"},
            {"\x27", "xor"},
            {"\x28", "bra"},
            {"\x29", "eq"},
            {"\x2a", "ge"},
            {"\x2b", "gt"},
            {"\x2c", "le"},
            {"\x2d", "lt"},
            {"\x2e", "ne"},
            {"\x2f", "skip"},
            {"\x90", "regx"},
            {"\x91", "fbreg"},
            {"\x92", "bregx"},
            {"\x93", "piece"},
            {"\x94", "deref_size"},
            {"\x95", "xderef_size"},
            {"\x96", "nop"},
            {"\x97", "push_object_address"},
            {"\x98", "call2"},
            {"\x99", "call4"},
            {"\x9a", "call_ref"},
            {"\x9b", "from_tls_address"},
            {"\x9c", "call_frame_cfa"},
            {"\x9d", "bit_piece"},
            {"\x9e", "implicit_value"},
            {"\x9f", "stack_value"},
        };
        for (auto& f : fixed)
            names[static_cast<uint8_t>(f[0][0]) - 0x03] = f[1];
        const char* families[] = {"lit", "reg", "breg"};
        for (unsigned i = 0; i < 96; ++i) {
            numbered[i] = std::string(families[i / 32]) + std::to_string(i % 32);
            names[0x30 + i - 0x03] = numbered[i].c_str();
        }
    }
};

const char* const kEncodings[] = {
    "address",         "boolean",        "complex_float",  "float",
    "signed",          "signed_char",    "unsigned",       "unsigned_char",
    "imaginary_float", "packed_decimal", "numeric_string", "edited",
    "signed_fixed",    "unsigned_fixed", "decimal_float",  "UTF",
};
const char* const kDecimalSigns[] = {"unsigned", "leading_overpunch", "trailing_overpunch", "leading_separate",
                                     "trailing_separate"};
const char* const kAccess[] = {"public", "protected", "private"};
const char* const kVisibility[] = {"local", "exported", "qualified"};
const char* const kVirtuality[] = {"none", "virtual", "pure_virtual"};
const char* const kLanguages[] = {
    "C89",  "C",   "Ada83", "C_plus_plus", "Cobol74", "Cobol85", "Fortran77",      "Fortran90", "Pascal83", "Modula2",
    "Java", "C99", "Ada95", "Fortran95",   "PLI",     "ObjC",    "ObjC_plus_plus", "Upc",       "D",        "Python",
};
const char* const kIdentifierCases[] = {"case_sensitive", "up_case", "down_case", "case_insensitive"};
const char* const kCallingConventions[] = {"normal", "program", "nocall"};
const char* const kInline[] = {"not_inlined", "inlined", "declared_not_inlined", "declared_inlined"};
const char* const kOrdering[] = {"row_major", "col_major"};
const char* const kDiscriminants[] = {"label", "range"};
const char* const kLineStandardOps[] = {
    "copy",
    "advance_pc",
    "advance_line",
    "set_file",
    "set_column",
    "negate_stmt",
    "set_basic_block",
    "const_add_pc",
    "fixed_advance_pc",
    "set_prologue_end",
    "set_epilogue_begin",
    "set_isa",
};
const char* const kLineExtendedOps[] = {"end_sequence", "set_address", "define_file", "set_discriminator"};
const char* const kMacinfo[] = {"define", "undef", "start_file", "end_file"};
const char* const kCallFrameOps[] = {
    "nop",
    "set_loc",
    "advance_loc1",
    "advance_loc2",
    "advance_loc4",
    "offset_extended",
    "restore_extended",
    "undefined",
    "same_value",
    "register",
    "remember_state",
    "restore_state",
    "def_cfa",
    "def_cfa_register",
    "def_cfa_offset",
    "def_cfa_expression",
    "expression",
    "offset_extended_sf",
    "def_cfa_sf",
    "def_cfa_offset_sf",
    "val_offset",
    "val_offset_sf",
    "val_expression",
};
const char* const kRegisterRules[] = {"undefined", "same_value", "offset", "register", "unspecified"};

constexpr uint32_t kNone = 0; // with vendorHi below it: no vendor range

} // namespace

namespace vq {

std::string dwarfTagName(int32_t value)
{
    static const Enumeration e = ENUMERATION("DW_TAG_", kTags, 0x01, 0x4080, 0xffff);
    return nameOf(e, static_cast<uint32_t>(value));
}

std::string dwarfAttributeName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_AT_", kAttributes, 0x01, 0x2000, 0x3fff);
    if (value == 0x2007)
        return "DW_AT_MIPS_linkage_name";
    return nameOf(e, value);
}

std::string dwarfFormName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_FORM_", kForms, 0x01, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfOpName(int32_t value)
{
    static const OpTable ops;
    static const Enumeration e = ENUMERATION("DW_OP_", ops.names, 0x03, 0xe0, 0xff);
    return nameOf(e, static_cast<uint32_t>(value));
}

std::string dwarfEncodingName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_ATE_", kEncodings, 0x01, 0x80, 0xff);
    return nameOf(e, value);
}

std::string dwarfDecimalSignName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_DS_", kDecimalSigns, 1, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfAccessName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_ACCESS_", kAccess, 1, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfVisibilityName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_VIS_", kVisibility, 1, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfVirtualityName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_VIRTUALITY_", kVirtuality, 0, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfLanguageName(int32_t value)
{
    static const Enumeration e = ENUMERATION("DW_LANG_", kLanguages, 0x0001, 0x8000, 0xffff);
    return nameOf(e, static_cast<uint32_t>(value));
}

std::string dwarfIdentifierCaseName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_ID_", kIdentifierCases, 0, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfCallingConventionName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_CC_", kCallingConventions, 1, 0x40, 0xff);
    return nameOf(e, value);
}

std::string dwarfInlineName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_INL_", kInline, 0, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfOrderingName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_ORD_", kOrdering, 0, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfDiscriminantName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_DSC_", kDiscriminants, 0, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfLineStandardOpName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_LNS_", kLineStandardOps, 1, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfLineExtendedOpName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_LNE_", kLineExtendedOps, 1, 0x80, 0xff);
    return nameOf(e, value);
}

std::string dwarfMacinfoName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_MACINFO_", kMacinfo, 1, 1, kNone);
    if (value == 0xff)
        return "DW_MACINFO_vendor_ext";
    return nameOf(e, value);
}

std::string dwarfCallFrameOpName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_CFA_", kCallFrameOps, 0x00, 0x1c, 0x3f);
    switch (value) {
    case 0x40:
        return "DW_CFA_advance_loc";
    case 0x80:
        return "DW_CFA_offset";
    case 0xc0:
        return "DW_CFA_restore";
    default:
        return nameOf(e, value);
    }
}

std::string dwarfRegisterRuleName(uint32_t value)
{
    static const Enumeration e = ENUMERATION("DW_CFA_RR_", kRegisterRules, 0, 1, kNone);
    return nameOf(e, value);
}

std::string dwarfEncodingText(uint32_t value)
{
    static const char* const words[] = {
        "address",        "boolean",  "complex float", "float",           "signed",
        "signed char",    "unsigned", "unsigned char", "imaginary float", "packed decimal",
        "numeric string", "edited",   "singed fixed",  "unsigned fixed",  "decimal float",
    };
    if (value >= 1 && value <= std::size(words))
        return words[value - 1];
    return dwarfEncodingName(value);
}

std::string dwarfAccessText(uint32_t value)
{
    static const char* const words[] = {"public", "protected", "private"};
    if (value >= 1 && value <= std::size(words))
        return words[value - 1];
    return formatted("DW_ACCESS_", "??? (0x", value);
}

std::string dwarfVirtualityText(uint32_t value)
{
    static const char* const words[] = {"none", "virtual", "pure_virtual"};
    if (value < std::size(words))
        return words[value];
    return formatted("DW_VIRTUALITY_", "??? (0x", value);
}

std::string dwarfInlineText(uint32_t value)
{
    static const char* const words[] = {"not inlined", "inlined", "declared as inline but ignored",
                                        "declared as inline and inlined"};
    if (value < std::size(words))
        return words[value];
    return formatted("DW_INL_", "??? (0x", value);
}

std::string dwarfLanguageText(uint32_t value)
{
    static const char* const words[] = {
        "ANSI C", "C",   "Ada83", "C++",       "Cobol74", "Cobol85", "Fortran77", "Fortran90", "Pascal83", "Modula2",
        "Java",   "C99", "Ada95", "Fortran95", "PLI",     "ObjC",    "ObjC++",    "Upc",       "D",        "Python",
    };
    if (value >= 1 && value <= std::size(words))
        return words[value - 1];
    if (value == 0x8001)
        return "MIPS assembler";
    return dwarfLanguageName(static_cast<int32_t>(value));
}

} // namespace vq
