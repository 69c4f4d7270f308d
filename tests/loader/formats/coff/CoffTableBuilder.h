// Test-side builder of COFF debug symbol tables: 20-byte symbol entries
// (names inline as groups of four reversed characters, or as string-table
// offsets), 40-byte auxiliary entries, in either byte order.
#pragma once

#include "loader/dwarf/DwarfTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace coff_test {

struct CoffTable {
    explicit CoffTable(bool bigEndian)
    {
        syms.big = bigEndian;
        strs.push_back(0);
    }

    dwarf_test::Bytes syms;
    std::vector<uint8_t> strs;

    static void PutReversed(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t count)
    {
        for (size_t i = 0; i < count && i < text.size(); ++i)
            out[at + i / 4 * 4 + 3 - i % 4] = static_cast<uint8_t>(text[i]);
    }

    // Offset of text in the string table (appended).
    uint32_t String(const std::string& text)
    {
        const auto at = static_cast<uint32_t>(strs.size());
        strs.insert(strs.end(), text.begin(), text.end());
        strs.push_back(0);
        return at;
    }

    CoffTable& Raw8(const std::vector<uint8_t>& name, uint32_t value, uint32_t type, int storageClass,
                    uint8_t numaux = 0, uint16_t section = 1)
    {
        syms.raw(name).u32(value).u32(type).u8(numaux).u8(static_cast<uint8_t>(storageClass)).u16(section);
        return *this;
    }

    CoffTable& Sym(const std::string& name, uint32_t value, uint32_t type, int storageClass, uint8_t numaux = 0,
                   uint16_t section = 1)
    {
        std::vector<uint8_t> n(8, 0);
        if (name.size() > 8) {
            dwarf_test::Bytes off;
            off.big = syms.big;
            off.u32(0).u32(String(name));
            n = off.b;
        } else {
            PutReversed(n, 0, name, 8);
        }
        return Raw8(n, value, type, storageClass, numaux, section);
    }

    CoffTable& Aux(const std::vector<uint8_t>& bytes = {})
    {
        std::vector<uint8_t> a(40, 0);
        for (size_t i = 0; i < bytes.size() && i < 40; ++i)
            a[i] = bytes[i];
        syms.raw(a);
        return *this;
    }

    CoffTable& File(const std::string& name)
    {
        std::vector<uint8_t> a(40, 0);
        PutReversed(a, 0, name, 14);
        Sym(".file", 0, 0, 103, 1, 0xFFFE);
        return Aux(a);
    }

    // Function and block brackets with their one auxiliary entry.
    CoffTable& Bracket(const char* name, uint32_t value, int storageClass)
    {
        Sym(name, value, 0, storageClass, 1);
        return Aux();
    }
};

} // namespace coff_test
