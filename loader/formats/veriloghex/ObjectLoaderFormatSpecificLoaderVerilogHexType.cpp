// Verilog memory-image reading; words stored least significant byte first.
#include "loader/formats/veriloghex/ObjectLoaderFormatSpecificLoaderVerilogHexType.h"

#include "loader/core/FileInterface.h"
#include "loader/core/LoaderText.h"
#include "loader/core/ObjectLoader.h"

#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// The value of digits of base, which isValidNumber has passed; a value that
// does not fit gives the largest one (as strtoull does).
uint64_t numberValue(std::string_view digits, unsigned base)
{
    uint64_t value = 0;
    for (char c : digits) {
        const unsigned digit = loaderHexDigitValue(c);
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / base)
            return std::numeric_limits<uint64_t>::max();
        value = value * base + digit;
    }
    return value;
}

// The line without its comments ("//" to the end; "/*" to the next "*/",
// on this line or a later one: inComment carries it over), in one pass.
// The text before a removed comment joins the text after it, so a comment
// may start where they meet ("/" + "/*x*/" + "/" is "//"). Each comment
// erased from the line and the line searched again from its start, one
// line of 4 MB of "/**/" took 64 s.
std::string withoutComments(std::string_view line, bool& inComment)
{
    std::string out;
    size_t i = 0;
    if (inComment) {
        const size_t close = line.find("*/");
        if (close == std::string_view::npos)
            return out;
        i = close + 2;
        inComment = false;
    }
    out.reserve(line.size() - i);
    while (i < line.size()) {
        size_t start = std::string_view::npos; // where a comment starts, in out's terms
        if (!out.empty() && out.back() == '/' && (line[i] == '/' || line[i] == '*')) {
            out.pop_back();
            start = i - 1;
        } else if (line[i] == '/' && i + 1 < line.size() && (line[i + 1] == '/' || line[i + 1] == '*')) {
            start = i;
            ++i;
        }
        if (start == std::string_view::npos) {
            out += line[i++];
            continue;
        }
        if (line[i] == '/')
            return out; // the rest of the line is a comment
        // The search for its end starts two characters after the "/*".
        const size_t close = line.find("*/", i + 1);
        if (close == std::string_view::npos) {
            inComment = true;
            return out;
        }
        i = close + 2;
    }
    return out;
}

} // namespace

bool ObjectLoaderFormatSpecificLoaderVerilogType::isValidNumber(std::string_view text, unsigned base)
{
    if (text.empty())
        return true;
    if (base != 2 && base != 16)
        throw ObjectLoaderError("internal error; invalid number base.");
    for (char c : text) {
        bool ok = base == 2 ? (c == '0' || c == '1') : loaderIsHexDigit(c);
        if (!ok)
            return false;
    }
    return true;
}

std::string ObjectLoaderFormatSpecificLoaderVerilogType::sectionNameFor(const std::string& fileName)
{
    size_t slash = fileName.rfind('/');
    size_t partStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && dot > partStart)
        return fileName.substr(dot);
    return ".hex";
}

void ObjectLoaderFormatSpecificLoaderVerilogType::load(FileInterface& file, ObjectLoaderRawInterface& raw, bool)
{
    const std::string name = getName();
    const std::string fileName = file.getFileName();
    // Symbol files belong to the 'in'-file loader; their "address name" lines
    // can look like data words. Read here as well, a symbol file's first
    // address would land in memory as a data word; a file
    // whose names are hex words
    // ("1000 cafe") would load as data and never as symbols, and any other
    // would leave its first address in memory before the 'in'-file loader
    // took it.
    size_t lastDot = fileName.rfind('.');
    if (lastDot != std::string::npos && fileName.compare(lastDot, std::string::npos, ".sym") == 0)
        throw ObjectLoaderErrorFormatNotRecognized("not a " + name + " file");

    const std::string section = sectionNameFor(fileName);
    const unsigned base = getNumberBase();
    fileRewind(file);

    uint64_t address = 0;
    uint32_t wordSize = 0;
    uint64_t pendingWordAddress = 0;
    bool inComment = false;

    // Collected words: runs of consecutive words over one byte buffer,
    // delivered once the whole file has been read. Delivering as it parses
    // would leave the words before an error in memory, and the loaders tried
    // next ('in'-file files fail here on their mixed token sizes) then load
    // the same file at other addresses beside them.
    struct Run {
        uint64_t address;
        size_t offset;
        size_t words;
    };
    std::vector<Run> runs;
    std::vector<uint8_t> bytes;

    std::string line;
    while (fileReadLine(file, line)) {
        if (line.find('\0') != std::string::npos)
            throw ObjectLoaderErrorFormatNotRecognized("not a " + name + " file");
        line = withoutComments(line, inComment);
        std::erase(line, '_');
        if (line.empty())
            continue;

        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && loaderIsWhiteSpace(line[i]))
                ++i;
            const size_t start = i;
            while (i < line.size() && !loaderIsWhiteSpace(line[i]))
                ++i;
            if (i == start)
                continue;
            const std::string_view w(line.data() + start, i - start);
            if (w[0] == '@') {
                const std::string_view digits = w.substr(1);
                if (!isValidNumber(digits, 16))
                    throw ObjectLoaderErrorFormatNotRecognized(name + " addresses must be valid base-16 numbers.");
                const uint64_t value = numberValue(digits, 16);
                if (wordSize)
                    address = value * wordSize;
                else
                    pendingWordAddress = value;
                continue;
            }
            if (!isValidNumber(w, base))
                throw ObjectLoaderErrorFormatNotRecognized(name + " records must be valid base-" +
                                                           std::to_string(base) + " numbers.");
            const uint32_t n = static_cast<uint32_t>((w.size() + 1) / 2);
            if (wordSize == 0) {
                if (n > 8)
                    throw ObjectLoaderErrorFormatNotRecognized("Not an " + name + "file: word size too large");
                wordSize = n;
                address = pendingWordAddress * n;
            } else if (n != wordSize) {
                throw ObjectLoaderErrorFormatNotRecognized(name + ": word length changed; cannot continue.");
            }
            const uint64_t value = numberValue(w, base);
            if (runs.empty() || runs.back().address + runs.back().words * wordSize != address)
                runs.push_back(Run{address, bytes.size(), 0});
            for (uint32_t b = 0; b < n; ++b)
                bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
            ++runs.back().words;
            address += n;
        }
    }
    if (wordSize == 0)
        throw ObjectLoaderErrorFormatNotRecognized("Not an " + name + "file");

    for (const Run& r : runs)
        for (size_t k = 0; k < r.words; ++k)
            raw.putRawData(section.c_str(), r.address + k * wordSize, wordSize, bytes.data() + r.offset + k * wordSize,
                           7, 1);
}
