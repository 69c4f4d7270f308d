// Helpers for the DWARF tests: shell commands, section dumps, byte builders.
#include "DwarfTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace dwarf_test {

// Status gets -1 when the command can't be started or ends by a signal, so only 0 means success.
// Standard error is not captured unless the command redirects it.
std::string Shell(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // Reading to end of file first lets the command finish writing; pclose then waits for it and
    // yields the wait status decoded below.
    const int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A file that can't be opened reads as an empty string, with no error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ScratchDir(const std::string& name)
{
    // Per process: tests run in parallel processes and may build the same fixture.
    const std::string dir =
        std::string(PYX_TEST_BINARY_DIR) + "/dwarf_fixtures/" + name + "-" + std::to_string(getpid());
    // Process ids recur, so a directory left by an earlier run may bear this name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

bool HaveTool(const std::string& tool)
{
    int status = 0;
    Shell("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string ObjcopyFormat(const std::string& elf)
{
    // Debian's objcopy knows only the host's machines; the generic ELF
    // targets read any other.
    const std::string header = Shell("readelf -h '" + elf + "'");
    // A 32-bit big-endian file gives "elf32-big"; if readelf prints nothing, the result falls back
    // to "elf64-little".
    const std::string bfd = std::string(header.find("ELF32") != std::string::npos ? "elf32-" : "elf64-") +
        (header.find("big endian") != std::string::npos ? "big" : "little");
    return "-I " + bfd + " -O " + bfd + " ";
}

DwarfSections DumpSections(const std::string& elf, const std::string& dir)
{
    DwarfSections s;
    const std::pair<const char*, std::vector<uint8_t>*> wanted[] = {
        {".debug_info", &s.info}, {".debug_abbrev", &s.abbrev}, {".debug_loc", &s.loc},
        {".debug_str", &s.str},   {".debug_ranges", &s.ranges},
    };
    const std::string headers = Shell("readelf -S -W '" + elf + "'");
    for (const auto& [name, out] : wanted) {
        // The spaces on both sides keep .debug_str from matching .debug_str_offsets.
        if (headers.find(std::string(" ") + name + " ") == std::string::npos)
            continue;
        const std::string file = dir + "/" + (name + 1) + ".bin";
        // objcopy also writes a copy of its input; naming objcopy.out keeps the ELF file itself
        // from being rewritten. A failed dump shows only as an empty section, since the status is
        // not read.
        Shell("objcopy " + ObjcopyFormat(elf) + "--dump-section " + std::string(name) + "='" + file + "' '" + elf +
              "' '" + dir + "/objcopy.out' 2>&1");
        const std::string bytes = ReadFile(file);
        out->assign(bytes.begin(), bytes.end());
    }
    return s;
}

Bytes& Bytes::u8(uint64_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    return *this;
}

static void put(std::vector<uint8_t>& b, uint64_t v, unsigned n, bool big)
{
    // For 0x1234 in two bytes, little-endian shifts by 0 then 8 (34 12), big-endian by 8 then 0
    // (12 34). Bits above n bytes are dropped.
    for (unsigned i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
}

Bytes& Bytes::u16(uint64_t v)
{
    put(b, v, 2, big);
    return *this;
}
Bytes& Bytes::u32(uint64_t v)
{
    put(b, v, 4, big);
    return *this;
}
Bytes& Bytes::u64(uint64_t v)
{
    put(b, v, 8, big);
    return *this;
}

Bytes& Bytes::uleb(uint64_t v)
{
    // The test comes last so that zero still yields one byte. 300 becomes 0xAC 0x02.
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        if (v)
            byte |= 0x80;
        b.push_back(byte);
    } while (v);
    return *this;
}

Bytes& Bytes::sleb(int64_t v)
{
    for (;;) {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        // The last byte's bit 6 is the sign a reader extends, so it must agree with what remains:
        // -4 fits in 0x7C, but 64 needs 0xC0 0x00.
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        if (!done)
            byte |= 0x80;
        b.push_back(byte);
        if (done)
            break;
    }
    return *this;
}

Bytes& Bytes::str(const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
}

Bytes& Bytes::raw(const std::vector<uint8_t>& v)
{
    // Bytes go in as they are, whatever the byte order set in big.
    b.insert(b.end(), v.begin(), v.end());
    return *this;
}

} // namespace dwarf_test
