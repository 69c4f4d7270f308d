// Builds a small host-gcc executable at test time and reads what binutils
// says about it: allocated PROGBITS section bytes, entry point, symbols.
#pragma once

#include "loader/core/LoaderTestSupport.h"

#include <map>
#include <sstream>
#include <string>

namespace loadertest {

struct ToolchainImage {
    std::string elf;
    std::map<uint64_t, uint8_t> progbits; // address -> byte of every allocated PROGBITS section
    uint64_t entry = 0;
};

// Links the program at base. aligned pads every section to 8 bytes (so that
// every Verilog word width divides it); otherwise .rodata ends on an odd size.
inline ToolchainImage buildImage(const ScratchDir& dir, const std::string& name, uint64_t base, bool aligned)
{
    dir.write(name + ".c",
              "const char message[] = \"hello, loader\";\n"
              "int counter = 42;\n"
              "long table[5] = {1, 2, 3, 0x1122334455667788L, -1};\n"
              "void _start(void) { for (int i = 0; i < 5; ++i) counter += message[i] + (int)table[i];\n"
              "                    for (;;) {} }\n");
    const char* pad = aligned ? " . = ALIGN(8);" : "";
    std::ostringstream ld;
    ld << "ENTRY(_start)\nSECTIONS {\n  . = 0x" << std::hex << base << ";\n"
       << "  .text : { *(.text*)" << pad << " }\n"
       << "  .rodata : { *(.rodata*)" << pad << " }\n"
       << "  .data : { *(.data*)" << pad << " }\n"
       << "  .bss : { *(.bss*) }\n"
       << "  /DISCARD/ : { *(.note*) *(.eh_frame*) *(.comment) }\n}\n";
    dir.write(name + ".ld", ld.str());
    ToolchainImage img;
    img.elf = dir.file(name + ".elf");
    std::string cmd = "cd '" + dir.path() + "' && gcc -O1 -fno-asynchronous-unwind-tables -fno-pie -no-pie " +
        "-nostdlib -static -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T " + name + ".ld -o " + name + ".elf " +
        name + ".c 2>&1";
    std::string out;
    if (shell(cmd, &out) != 0) {
        ADD_FAILURE() << cmd << "\n" << out;
        return img;
    }
    std::string sections;
    shell("readelf -SW '" + img.elf + "'", &sections);
    std::string content = readFile(img.elf);
    std::istringstream lines(sections);
    int found = 0;
    for (std::string l; std::getline(lines, l);) {
        // [Nr] Name Type Address Off Size ES [Flg] Lk Inf Al
        size_t close = l.find(']');
        if (l.find('[') == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(l.substr(close + 1));
        std::vector<std::string> t;
        for (std::string f; fields >> f;)
            t.push_back(f);
        if (t.size() < 9 || t[1] != "PROGBITS")
            continue;
        std::string flags = t.size() == 10 ? t[6] : "";
        if (flags.find('A') == std::string::npos)
            continue;
        uint64_t addr = std::stoull(t[2], nullptr, 16);
        uint64_t off = std::stoull(t[3], nullptr, 16);
        uint64_t size = std::stoull(t[4], nullptr, 16);
        for (uint64_t i = 0; i < size && off + i < content.size(); ++i)
            img.progbits[addr + i] = static_cast<uint8_t>(content[off + i]);
        ++found;
    }
    EXPECT_GE(found, 3) << sections;
    std::string header;
    shell("readelf -h '" + img.elf + "'", &header);
    const std::string key = "Entry point address:";
    size_t at = header.find(key);
    if (at != std::string::npos)
        img.entry = std::stoull(header.substr(at + key.size()), nullptr, 16);
    else
        ADD_FAILURE() << header;
    return img;
}

// Records of the given kind at the start of a line, e.g. ":02000004" or "S2".
inline int countLinesStartingWith(const std::string& text, const std::string& prefix)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

} // namespace loadertest
