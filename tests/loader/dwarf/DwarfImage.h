// Hand-made DWARF images for the database tests.
#pragma once

#include "DwarfTestSupport.h"
#include "loader/dwarf/DWARFInfoDB.h"

#include <utility>
#include <vector>

namespace dwarf_test {

// The abbreviations most tests use, all at .debug_abbrev offset 0.
enum Code : uint32_t {
    kUnit = 1, // compile_unit, children: name, producer, low_pc addr, high_pc data4
    kFunction, // subprogram, children: name, low_pc addr, high_pc data4
    kRangedVariable, // variable: name, low_pc addr
    kBaseType, // base_type: name, byte_size data4
    kInlined, // inlined_subroutine: abstract_origin ref4, low_pc addr, high_pc data4
    kDeclaredFunction, // subprogram: name, declaration flag, low_pc addr, high_pc data4
    kSizedEnum, // enumeration_type, children: name, byte_size data1
    kEnumerator, // enumerator: name, const_value data4
    kUnsizedEnum, // enumeration_type, children: name
    kTypedVariable, // variable: name, type ref4
    kBareUnit, // compile_unit, children: name
    kNamedFunction, // subprogram: name
};

struct Abbrevs {
    Bytes b;
    Abbrevs& Declare(uint64_t code, uint64_t tag, bool children,
                     const std::vector<std::pair<uint64_t, uint64_t>>& attributes)
    {
        b.uleb(code).uleb(tag).u8(children ? 1 : 0);
        for (const auto& [attribute, form] : attributes)
            b.uleb(attribute).uleb(form);
        b.u8(0).u8(0);
        return *this;
    }
    Bytes End()
    {
        Bytes out = b;
        out.u8(0);
        return out;
    }
};

inline Bytes StandardAbbrevs()
{
    using namespace DebugInfoDB::DW;
    Abbrevs a;
    a.Declare(kUnit, TAG_compile_unit, true,
              {{AT_name, FORM_string}, {AT_producer, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(kFunction, TAG_subprogram, true,
              {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(kRangedVariable, TAG_variable, false, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}});
    a.Declare(kBaseType, TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data4}});
    a.Declare(kInlined, TAG_inlined_subroutine, false,
              {{AT_abstract_origin, FORM_ref4}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(kDeclaredFunction, TAG_subprogram, false,
              {{AT_name, FORM_string}, {AT_declaration, FORM_flag}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(kSizedEnum, TAG_enumeration_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}});
    a.Declare(kEnumerator, 0x28, false, {{AT_name, FORM_string}, {AT_const_value, FORM_data4}});
    a.Declare(kUnsizedEnum, TAG_enumeration_type, true, {{AT_name, FORM_string}});
    a.Declare(kTypedVariable, TAG_variable, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}});
    a.Declare(kBareUnit, TAG_compile_unit, true, {{AT_name, FORM_string}});
    a.Declare(kNamedFunction, TAG_subprogram, false, {{AT_name, FORM_string}});
    return a.End();
}

// A unit: header (DWARF 4 7.5.1.1) and its DIE bytes.
inline Bytes Unit(const Bytes& dies, uint16_t version = 4, uint32_t abbrevOffset = 0, uint8_t addressSize = 4,
                  bool big = false)
{
    Bytes u;
    u.big = big;
    u.u32(7 + dies.size()).u16(version).u32(abbrevOffset).u8(addressSize).raw(dies.b);
    return u;
}

struct Image {
    Bytes info, abbrev = StandardAbbrevs(), loc, str, ranges;
    void Load(DWARFInfoDB& db, uint32_t addressSize = 4, bool byteSwap = false) const
    {
        db.LoadDWARF(info.b.data(), static_cast<uint32_t>(info.size()), abbrev.b.data(),
                     static_cast<uint32_t>(abbrev.size()), loc.b.data(), static_cast<uint32_t>(loc.size()),
                     str.b.data(), static_cast<uint32_t>(str.size()), ranges.b.data(),
                     static_cast<uint32_t>(ranges.size()), byteSwap, addressSize);
    }
};

} // namespace dwarf_test
