// Helpers for the DWARF tests: shell commands, section dumps, byte builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dwarf_test {

// Runs a shell command; returns its standard output, sets status (exit code).
std::string Shell(const std::string& command, int* status = nullptr);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// A fresh scratch directory below the build tree.
std::string ScratchDir(const std::string& name);
bool HaveTool(const std::string& tool);

// "-I <bfd> -O <bfd> " for objcopy, from the file's ELF class and byte order.
std::string ObjcopyFormat(const std::string& elf);

// The five sections the database reads, dumped with objcopy (empty when absent).
struct DwarfSections {
    std::vector<uint8_t> info, abbrev, loc, str, ranges;
};
DwarfSections DumpSections(const std::string& elf, const std::string& dir);

// Little or big-endian byte builder for hand-made sections.
struct Bytes {
    std::vector<uint8_t> b;
    bool big = false;
    Bytes& u8(uint64_t v);
    Bytes& u16(uint64_t v);
    Bytes& u32(uint64_t v);
    Bytes& u64(uint64_t v);
    Bytes& uleb(uint64_t v);
    Bytes& sleb(int64_t v);
    Bytes& str(const std::string& s); // with its NUL
    Bytes& raw(const std::vector<uint8_t>& v);
    size_t size() const { return b.size(); }
};

} // namespace dwarf_test
