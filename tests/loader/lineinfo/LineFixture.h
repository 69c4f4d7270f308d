// Executables built at test time for the line-table tests, their debug
// sections, and the line rows that llvm-dwarfdump reads from them.
#pragma once

#include "loader/dwarf/DwarfTestSupport.h"
#include "loader/lineinfo/LineInfoDB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace linetest {

using dwarf_test::Shell;

// Real executables are compiled into a directory, and their line tables are obtained in two
// independent ways. Build runs the compiler and keeps the raw debug sections in an Image, whose
// Load passes them to a LineInfoDB. DwarfdumpRows has llvm-dwarfdump decode the same ELF file and
// turns its text into the rows to expect. WriteSources must run first on the directory that Build
// is then given, and the command must leave its result there as prog.
struct ExpectedRow {
    uint64_t address;
    uint32_t line;
    uint32_t column;
    std::string path;
    bool endSequence;
};

// Rows of every program in `llvm-dwarfdump --debug-line` order, with the file
// number turned into the program's directory and name.
inline std::vector<ExpectedRow> DwarfdumpRows(const std::string& elf)
{
    std::vector<ExpectedRow> rows;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, uint64_t>> files; // name, dir_index (1-based table)
    std::istringstream in(Shell("llvm-dwarfdump --debug-line '" + elf + "'"));
    const auto quoted = [](const std::string& l) {
        // Takes the outermost quotes, so a quote inside the name survives. A line with fewer than
        // two quotes gives an empty string.
        const size_t a = l.find('"'), b = l.rfind('"');
        return a == std::string::npos || b <= a ? std::string() : l.substr(a + 1, b - a - 1);
    };
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("debug_line[", 0) == 0) {
            // Each line program has its own tables, so both start afresh. The blank first entry
            // makes the 1-based numbers in the dump usable as indexes.
            dirs.assign(1, "");
            files.assign(1, {"", 0});
        } else if (l.find("include_directories[") != std::string::npos) {
            dirs.push_back(quoted(l));
        } else if (l.rfind("file_names[", 0) == 0) {
            // The name and dir_index lines that follow fill in this last entry.
            files.emplace_back("", 0);
        } else if (l.find("           name: ") == 0) {
            files.back().first = quoted(l);
        } else if (l.find("      dir_index: ") == 0) {
            // 17 is the length of the prefix tested above: six spaces, "dir_index:" and one more
            // space.
            files.back().second = std::stoull(l.substr(17));
        } else if (l.rfind("0x", 0) == 0) {
            std::istringstream f(l);
            std::string addr, flag;
            uint32_t line = 0, column = 0, file = 0, isa = 0, disc = 0;
            f >> addr >> line >> column >> file >> isa >> disc;
            bool end = false;
            // The flags come after the numeric columns in varying number, so all are read and
            // end_sequence may stand anywhere among them.
            while (f >> flag)
                end = end || flag == "end_sequence";
            std::string path;
            // A file number outside the table leaves the path empty.
            if (file < files.size()) {
                const auto& [name, dir] = files[file];
                // No directory is put in front when the index is 0 or unknown, or when the name is
                // already absolute.
                const bool bare = dir == 0 || dir >= dirs.size() || (!name.empty() && name[0] == '/');
                const std::filesystem::path joined = bare ? name : dirs[dir] + "/" + name;
                // Folds steps such as sub/../inc/util.h into inc/util.h, so that the header has
                // one spelling however a unit reached it.
                path = joined.lexically_normal().string();
            }
            rows.push_back({std::stoull(addr, nullptr, 16), line, column, path, end});
        }
    }
    return rows;
}

// Owns the section bytes. The defaults describe a little-endian target with 8-byte addresses.
struct Image {
    std::string elf;
    std::vector<uint8_t> line;
    dwarf_test::DwarfSections dwarf;
    bool bigEndian = false;
    uint32_t addressSize = 8;

    // Passes each section as a pointer into this object with its size, so the Image has to stay
    // alive during the call.
    void Load(LineInfoDB& db) const
    {
        db.LoadDWARF(line.data(), static_cast<uint32_t>(line.size()), dwarf.info.data(),
                     static_cast<uint32_t>(dwarf.info.size()), dwarf.abbrev.data(),
                     static_cast<uint32_t>(dwarf.abbrev.size()), dwarf.loc.data(),
                     static_cast<uint32_t>(dwarf.loc.size()), dwarf.str.data(), static_cast<uint32_t>(dwarf.str.size()),
                     dwarf.ranges.data(), static_cast<uint32_t>(dwarf.ranges.size()), bigEndian, addressSize);
    }
};

// Three units: a.c with a header in inc/, b.c, and c.c in sub/ reached via "..".
inline void WriteSources(const std::string& dir)
{
    Shell("mkdir -p '" + dir + "/inc' '" + dir + "/sub'");
    dwarf_test::WriteFile(dir + "/inc/util.h", "static inline int sq(int x)\n{\n    return x * x;\n}\n");
    // _start is defined here so that the program links with -nostdlib. It loops because it has no
    // caller to return to.
    dwarf_test::WriteFile(dir + "/a.c",
                          "#include \"inc/util.h\"\n"
                          "int helper(int a);\nint third(int a);\n"
                          "int main(void)\n{\n    int s = 0;\n"
                          "    for (int i = 0; i < 10; ++i)\n"
                          "        s += sq(i) + helper(i) * third(s);\n"
                          "    return s;\n}\n"
                          "void _start(void) { for (;;) main(); }\n");
    dwarf_test::WriteFile(dir + "/b.c",
                          "int helper(int a)\n{\n    if (a > 3)\n        return a - 1;\n"
                          "    return a + 2;\n}\n");
    dwarf_test::WriteFile(dir + "/sub/c.c",
                          "#include \"../inc/util.h\"\n"
                          "int third(int a)\n{\n    int r = 0;\n"
                          "    while (a > 0) { r += sq(a & 7); a >>= 2; }\n    return r;\n}\n");
}

// Builds with command (run in dir) and reads the sections; empty elf on failure.
inline Image Build(const std::string& dir, const std::string& command, bool bigEndian, uint32_t addressSize)
{
    Image img;
    int status = 0;
    // Error output is merged into the captured text, so a failed build shows the compiler's
    // messages.
    const std::string out = Shell("cd '" + dir + "' && " + command + " 2>&1", &status);
    if (status != 0) {
        // ADD_FAILURE is used because FAIL and ASSERT return without a value, which a function
        // returning an Image cannot do.
        ADD_FAILURE() << command << "\n" << out;
        return img;
    }
    img.elf = dir + "/prog";
    img.bigEndian = bigEndian;
    img.addressSize = addressSize;
    img.dwarf = dwarf_test::DumpSections(img.elf, dir);
    const std::string lineFile = dir + "/debug_line.bin";
    // objcopy would rewrite its input if no output were named, so the copy goes to scratch.o and
    // prog stays as built.
    Shell("objcopy " + dwarf_test::ObjcopyFormat(img.elf) + "--dump-section .debug_line='" + lineFile + "' '" +
          img.elf + "' '" + dir + "/scratch.o' 2>/dev/null");
    const std::string bytes = dwarf_test::ReadFile(lineFile);
    img.line.assign(bytes.begin(), bytes.end());
    return img;
}

} // namespace linetest
