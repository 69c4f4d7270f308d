// Builds small ELF images in memory for the loader tests: any class and byte
// order, program headers with their own data, sections and symbol tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elftest {

// The defaults describe a loadable segment (type 1) that is readable and executable (flags 5).
struct Seg {
    uint32_t type = 1;
    uint32_t flags = 5;
    uint64_t vaddr = 0;
    uint64_t paddr = 0;
    std::string data; // placed in the file; p_filesz is its size
    // ~0ull is the marker for "not set". A value above the data size gives the segment a tail that
    // has no bytes in the file.
    uint64_t memsz = ~0ull; // default: data size
    uint64_t offset = 0; // filled by build()
};

// The defaults describe a section with file data (type 1). An explicit size goes into the header
// as it is, even if data is shorter or longer.
struct Sec {
    std::string name;
    uint32_t type = 1;
    uint64_t flags = 0;
    uint64_t addr = 0;
    std::string data;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t entsize = 0;
    uint64_t size = ~0ull; // default: data size
    uint64_t offset = 0; // filled by build()
};

// The defaults describe a global function symbol (bind 1, type 2) in section 1, which is the first
// element of secs.
struct Sym {
    std::string name;
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t bind = 1;
    uint8_t type = 2;
    uint16_t shndx = 1;
};

// Fill in segs and secs, call build(), then use phoff, shoff and shdr() with put() to patch single
// fields of the returned bytes.
struct Image {
    bool is64 = true;
    bool big = false;
    uint16_t type = 2;
    uint16_t machine = 62;
    uint32_t flags = 0;
    uint64_t entry = 0;
    std::vector<Seg> segs;
    std::vector<Sec> secs; // section 0 (null) and .shstrtab are added by build()
    uint64_t shoff = 0; // filled by build()
    uint64_t phoff = 0;

    // Overwrites bytes in place, or grows out with zeros when the field ends past its end;
    // append() relies on that growth by writing at out.size().
    void put(std::string& out, uint64_t at, uint64_t v, int bytes) const
    {
        if (out.size() < at + bytes)
            out.resize(at + bytes, '\0');
        for (int i = 0; i < bytes; ++i) {
            // With 4 bytes, the first byte written takes shift 24 in big-endian order and shift 0
            // in little-endian order.
            int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
            out[at + i] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    void append(std::string& out, uint64_t v, int bytes) const { put(out, out.size(), v, bytes); }
    void addr(std::string& out, uint64_t v) const { append(out, v, is64 ? 8 : 4); }

    // The symbol table data (with its null entry) and its string table.
    std::pair<std::string, std::string> symbols(const std::vector<Sym>& syms) const
    {
        std::string tab, str(1, '\0');
        // The null entry shifts the rest: syms[0] becomes symbol 1 of the table.
        std::vector<Sym> all{Sym{"", 0, 0, 0, 0, 0}};
        all.insert(all.end(), syms.begin(), syms.end());
        for (const Sym& s : all) {
            uint32_t nameOff = 0;
            if (!s.name.empty()) {
                nameOff = static_cast<uint32_t>(str.size());
                // Each name is written anew, so equal names get separate offsets.
                str += s.name + std::string(1, '\0');
            }
            append(tab, nameOff, 4);
            // Binding is the high nibble and type the low one: bind 1 with type 2 gives 0x12.
            uint8_t info = static_cast<uint8_t>((s.bind << 4) | (s.type & 0xF));
            // The two classes order the fields differently, not just by width: an entry is 24
            // bytes here and 16 below.
            if (is64) {
                append(tab, info, 1);
                append(tab, 0, 1);
                append(tab, s.shndx, 2);
                append(tab, s.value, 8);
                append(tab, s.size, 8);
            } else {
                append(tab, s.value, 4);
                append(tab, s.size, 4);
                append(tab, info, 1);
                append(tab, 0, 1);
                append(tab, s.shndx, 2);
            }
        }
        return {tab, str};
    }
    // Adds .symtab and .strtab; returns the index of .symtab.
    uint32_t addSymbols(const std::vector<Sym>& syms, const std::string& tabName = ".symtab", uint32_t type = 2)
    {
        auto [tab, str] = symbols(syms);
        // build() puts the null section in front, so the element at position n of secs has index n
        // + 1. With one section already there, .symtab gets index 2 and links to .strtab at 3.
        uint32_t symIndex = static_cast<uint32_t>(secs.size() + 1);
        Sec s{tabName, type, 0, 0, tab};
        s.link = symIndex + 1;
        s.entsize = is64 ? 24 : 16;
        secs.push_back(s);
        secs.push_back(Sec{".strtab", 3, 0, 0, str});
        return symIndex;
    }

    std::string build()
    {
        std::string out;
        const int ehsize = is64 ? 64 : 52, phentsize = is64 ? 56 : 32, shentsize = is64 ? 64 : 40;
        out.resize(ehsize, '\0');
        // An image without segments has a program header offset of 0.
        phoff = segs.empty() ? 0 : out.size();
        // Only room for the program headers is reserved here; they are written last, when the
        // segment offsets are known.
        out.resize(out.size() + segs.size() * phentsize, '\0');
        for (Seg& s : segs) {
            s.offset = out.size();
            out += s.data;
        }
        // The null section and .shstrtab go into a copy, so a second build() does not add them
        // twice.
        std::vector<Sec> all;
        all.push_back(Sec{"", 0});
        all.insert(all.end(), secs.begin(), secs.end());
        all.push_back(Sec{".shstrtab", 3});
        std::string names(1, '\0');
        std::vector<uint32_t> nameOff;
        for (Sec& s : all) {
            // Offset 0 is the leading zero byte, the empty name. A first section .text gets offset
            // 1, and the next one 7.
            nameOff.push_back(s.name.empty() ? 0 : static_cast<uint32_t>(names.size()));
            if (!s.name.empty())
                names += s.name + std::string(1, '\0');
        }
        // The table includes its own name, so it is complete only now, and it must be in place
        // before the next loop lays out the data.
        all.back().data = names;
        for (Sec& s : all) {
            s.offset = out.size();
            // Type 8 (SHT_NOBITS) takes no space in the file; its header still gets an offset and
            // a size.
            if (s.type != 8)
                out += s.data;
        }
        // Aligns the section header table to 8 bytes: an end at 77 moves to 80.
        while (out.size() % 8)
            out += '\0';
        shoff = out.size();
        for (size_t i = 0; i < all.size(); ++i) {
            const Sec& s = all[i];
            uint64_t size = s.size != ~0ull ? s.size : s.data.size();
            append(out, nameOff[i], 4);
            append(out, s.type, 4);
            // Field order is the same in both classes; addr() alone makes the header 64 or 40
            // bytes long.
            addr(out, s.flags);
            addr(out, s.addr);
            addr(out, i == 0 ? 0 : s.offset);
            addr(out, size);
            append(out, s.link, 4);
            append(out, s.info, 4);
            addr(out, 1);
            addr(out, s.entsize);
        }
        // ELF header
        out[0] = 0x7F;
        out[1] = 'E';
        out[2] = 'L';
        out[3] = 'F';
        out[4] = is64 ? 2 : 1;
        out[5] = big ? 2 : 1;
        out[6] = 1;
        // Bytes 7 to 15 of the identification stay zero from the first resize.
        uint64_t at = 16;
        auto field = [&](uint64_t v, int bytes) {
            put(out, at, v, bytes);
            at += bytes;
        };
        const int w = is64 ? 8 : 4;
        field(type, 2);
        field(machine, 2);
        field(1, 4);
        field(entry, w);
        field(phoff, w);
        field(shoff, w);
        field(flags, 4);
        field(ehsize, 2);
        field(segs.empty() ? 0 : phentsize, 2);
        field(segs.size(), 2);
        field(shentsize, 2);
        field(all.size(), 2);
        // The index of .shstrtab, which is the last section.
        field(all.size() - 1, 2);
        for (size_t i = 0; i < segs.size(); ++i) {
            const Seg& s = segs[i];
            uint64_t p = phoff + i * phentsize;
            uint64_t memsz = s.memsz != ~0ull ? s.memsz : s.data.size();
            // The flags follow the type in the 64-bit layout, but come after the memory size in
            // the 32-bit one.
            if (is64) {
                put(out, p, s.type, 4);
                put(out, p + 4, s.flags, 4);
                put(out, p + 8, s.offset, 8);
                put(out, p + 16, s.vaddr, 8);
                put(out, p + 24, s.paddr, 8);
                put(out, p + 32, s.data.size(), 8);
                put(out, p + 40, memsz, 8);
                put(out, p + 48, 1, 8);
            } else {
                put(out, p, s.type, 4);
                put(out, p + 4, s.offset, 4);
                put(out, p + 8, s.vaddr, 4);
                put(out, p + 12, s.paddr, 4);
                put(out, p + 16, s.data.size(), 4);
                put(out, p + 20, memsz, 4);
                put(out, p + 24, s.flags, 4);
                put(out, p + 28, 1, 4);
            }
        }
        return out;
    }

    // Offset of a section header field in a built image (64-bit layout when is64).
    uint64_t shdr(uint32_t index) const { return shoff + uint64_t(index) * (is64 ? 64 : 40); }
};

} // namespace elftest
