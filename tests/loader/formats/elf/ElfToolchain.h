// ELF executables built at test time by the host gcc (64 and 32 bit) and by
// clang/lld for big-endian PowerPC64, with what readelf says about them.
#pragma once

#include "loader/core/LoaderTestSupport.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace elftest {

struct ReadelfSegment {
    uint64_t offset, vaddr, paddr, filesz, memsz;
    std::string flags; // "R E", "RW", ...
};
struct ReadelfSection {
    std::string name, type, flags;
    uint64_t addr, offset, size;
};
// ndx stays text because readelf prints words such as UND and ABS there as well as section
// numbers.
struct ReadelfSymbol {
    std::string name, type, bind, ndx;
    uint64_t value, size;
};

struct ToolchainElf {
    std::string name;
    std::string path; // empty when the toolchain could not build it
    std::string buildError;
    std::string content; // the file's bytes
    std::vector<ReadelfSegment> loads;
    std::vector<ReadelfSection> sections; // without the null section 0
    // One inner list per table that readelf prints, in its order, so a symbol's position in the
    // list is its index in that table.
    std::vector<std::vector<ReadelfSymbol>> symbolTables;
    std::map<std::string, std::string> header; // "Class", "Data", "Type", "Machine", "Flags"

    // The bytes of a section as objcopy dumps them.
    std::string sectionDump(const std::string& section) const
    {
        std::string out = path + "." + section + ".bin";
        // The second file name takes objcopy's rewritten copy; without it objcopy would rewrite
        // the fixture itself in place.
        std::string cmd = "objcopy --dump-section '" + section + "=" + out + "' '" + path + "' '" + out + ".o' 2>&1";
        if (loadertest::shell(cmd) != 0)
            return "(objcopy failed)";
        return loadertest::readFile(out);
    }
    // Returns the first section of that name, or null if there is none. The pointer goes into the
    // sections vector, so it holds only while that vector is left unchanged.
    const ReadelfSection* section(const std::string& n) const
    {
        for (const ReadelfSection& s : sections)
            if (s.name == n)
                return &s;
        return nullptr;
    }
};

// Splits on runs of whitespace, so column padding yields no empty tokens and a blank line gives an
// empty list.
inline std::vector<std::string> tokens(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string s; in >> s;)
        t.push_back(s);
    return t;
}

// Needs e.path set and the lists still empty, since it appends to them. The parsing relies on
// readelf's column order, and -W keeps each entry on one line. A non-numeric column makes
// std::stoull throw.
inline void readReadelf(ToolchainElf& e)
{
    using loadertest::shell;
    std::string out;
    shell("readelf -lW '" + e.path + "'", &out);
    std::istringstream l(out);
    for (std::string line; std::getline(l, line);) {
        std::vector<std::string> t = tokens(line);
        if (t.size() < 8 || t[0] != "LOAD")
            continue;
        ReadelfSegment s{std::stoull(t[1], nullptr, 16), std::stoull(t[2], nullptr, 16), std::stoull(t[3], nullptr, 16),
                         std::stoull(t[4], nullptr, 16), std::stoull(t[5], nullptr, 16), ""};
        // Flags may span several tokens, and the last token is the alignment. "LOAD off vaddr
        // paddr filesz memsz R E 0x1000" has nine tokens, so 6 and 7 are joined to "R E" and 8 is
        // left out.
        for (size_t i = 6; i + 1 < t.size(); ++i)
            s.flags += (s.flags.empty() ? "" : " ") + t[i];
        e.loads.push_back(s);
    }
    shell("readelf -SW '" + e.path + "'", &out);
    std::istringstream sl(out);
    for (std::string line; std::getline(sl, line);) {
        size_t open = line.find('['), close = line.find(']');
        // The heading row has brackets too, and its column titles would make std::stoull throw.
        if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos)
            continue;
        // Cutting after the bracket avoids the padding in "[ 1]", which would otherwise shift the
        // token positions.
        std::vector<std::string> t = tokens(line.substr(close + 1));
        // The null section has no name and no flags, which leaves eight tokens, so it is dropped
        // here.
        if (t.size() < 9)
            continue;
        // An empty flags column vanishes in the split: ten tokens mean t[6] holds the flags, nine
        // mean there are none and t[6] is already the link column.
        e.sections.push_back(ReadelfSection{t[0], t[1], t.size() == 10 ? t[6] : "", std::stoull(t[2], nullptr, 16),
                                            std::stoull(t[3], nullptr, 16), std::stoull(t[4], nullptr, 16)});
    }
    shell("readelf -sW '" + e.path + "'", &out);
    std::istringstream yl(out);
    for (std::string line; std::getline(yl, line);) {
        if (line.rfind("Symbol table '", 0) == 0) {
            e.symbolTables.emplace_back();
            continue;
        }
        std::vector<std::string> t = tokens(line);
        // The size test must come before t[0] is read, as blank lines have no tokens. Entry rows
        // start with a number and a colon, such as "12:", and so does "Num:" in form, hence its
        // own test.
        if (e.symbolTables.empty() || t.size() < 7 || t[0].back() != ':' || t[0] == "Num:")
            continue;
        // Unnamed symbols, including entry 0, have seven tokens and are kept with an empty name.
        // The value is bare hex, while base 0 for the size accepts both decimal and 0x-prefixed
        // numbers.
        ReadelfSymbol s{t.size() >= 8 ? t[7] : "",    t[3], t[4], t[6], std::stoull(t[1], nullptr, 16),
                        std::stoull(t[2], nullptr, 0)};
        e.symbolTables.back().push_back(s);
    }
    shell("readelf -h '" + e.path + "'", &out);
    std::istringstream hl(out);
    for (std::string line; std::getline(hl, line);) {
        // Only the first colon splits the line, so later ones stay in the value. Lines without a
        // value, such as "ELF Header:", get an empty string.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        e.header.emplace(key, value);
    }
    e.content = loadertest::readFile(e.path);
}

// Builds (once per test program) the fixture of the given kind:
// "host64", "host32" or "ppc64be".
inline const ToolchainElf& toolchainElf(const std::string& kind)
{
    // Static because the paths kept in the fixtures point into this directory after the call
    // returns.
    static loadertest::ScratchDir dir;
    // Holds failed builds too, so a missing toolchain is tried once per kind. Entries are never
    // removed, which keeps the returned references valid for later calls.
    static std::map<std::string, std::unique_ptr<ToolchainElf>> built;
    auto found = built.find(kind);
    if (found != built.end())
        return *found->second;
    auto e = std::make_unique<ToolchainElf>();
    e->name = kind;
    // The PowerPC source defines _start and loops forever because -nostdlib links no startup code
    // or C library to call main or return to. In both sources, weak gives weakfn a WEAK binding in
    // the symbol table.
    const std::string src =
        dir.write(kind + ".c",
                  kind == "ppc64be"
                      ? "int counter = 3;\n"
                        "const char message[] = \"big endian\";\n"
                        "static int table[40];\n"
                        "__attribute__((noinline)) static int helper(int a) { return a + counter + table[a & 31]; }\n"
                        "__attribute__((weak)) int weakfn(int x) { return x * 2; }\n"
                        "void _start(void) { counter = helper(message[0]) + weakfn(1); for (;;) {} }\n"
                      : "#include <stdio.h>\n"
                        "int counter = 42;\n"
                        "const char message[] = \"hello\";\n"
                        "static int table[64];\n"
                        "__attribute__((noinline)) static int helper(int x) { return x + table[x & 63]; }\n"
                        "__attribute__((weak)) int weakfn(int x) { return x * 2; }\n"
                        "int main(int argc, char** argv) {\n"
                        "    (void)argv;\n"
                        "    counter += helper(argc) + weakfn(argc);\n"
                        "    printf(\"%s %d\\n\", message, counter);\n"
                        "    return 0;\n"
                        "}\n");
    const std::string out = dir.file(kind + ".elf");
    std::string cmd;
    if (kind == "host64")
        cmd = "gcc -O1 -gdwarf-3 -o '" + out + "' '" + src + "'";
    else if (kind == "host32")
        cmd = "gcc -m32 -O1 -gdwarf-3 -o '" + out + "' '" + src + "'";
    else
        cmd = "clang --target=powerpc64-linux-gnu -fuse-ld=lld -nostdlib -static -O1 -gdwarf-3 -o '" + out + "' '" +
            src + "'";
    std::string log;
    // Merging stderr into stdout puts the compiler's messages in the log, which becomes part of
    // buildError.
    if (loadertest::shell(cmd + " 2>&1", &log) != 0) {
        e->buildError = "the " + kind + " fixture does not build (scripts/install-deps installs its tools): " + log;
    } else {
        // Set only after a successful build, and before readReadelf, which puts the path in its
        // commands.
        e->path = out;
        readReadelf(*e);
    }
    return *built.emplace(kind, std::move(e)).first->second;
}

} // namespace elftest
