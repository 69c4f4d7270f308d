// Verilog memory-image reading; words stored least significant byte first.
#include "loader/formats/veriloghex/ObjectLoaderFormatSpecificLoaderVerilogHexType.h"

#include "loader/core/FileInterface.h"
#include "loader/core/LoaderText.h"
#include "loader/core/ObjectLoader.h"

#include <cstdlib>
#include <vector>

bool ObjectLoaderFormatSpecificLoaderVerilogType::isValidNumber(const std::string& text, unsigned base)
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
    std::vector<std::string> words;
    while (fileReadLine(file, line)) {
        if (line.find('\0') != std::string::npos)
            throw ObjectLoaderErrorFormatNotRecognized("not a " + name + " file");
        if (inComment) {
            size_t close = line.find("*/");
            if (close == std::string::npos)
                continue;
            line.erase(0, close + 2);
            inComment = false;
        }
        while (true) {
            size_t block = line.find("/*");
            size_t rest = line.find("//");
            if (rest != std::string::npos && (block == std::string::npos || rest < block)) {
                line.erase(rest);
                break;
            }
            if (block == std::string::npos)
                break;
            size_t close = line.find("*/", block + 2);
            if (close == std::string::npos) {
                line.erase(block);
                inComment = true;
                break;
            }
            line.erase(block, close + 2 - block);
        }
        std::erase(line, '_');
        if (line.empty())
            continue;

        words.clear();
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && loaderIsWhiteSpace(line[i]))
                ++i;
            size_t start = i;
            while (i < line.size() && !loaderIsWhiteSpace(line[i]))
                ++i;
            if (i > start)
                words.emplace_back(line, start, i - start);
        }
        for (const std::string& w : words) {
            if (w[0] == '@') {
                std::string digits = w.substr(1);
                if (!isValidNumber(digits, 16))
                    throw ObjectLoaderErrorFormatNotRecognized(name + " addresses must be valid base-16 numbers.");
                uint64_t value = std::strtoull(digits.c_str(), nullptr, 16);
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
            uint64_t value = std::strtoull(w.c_str(), nullptr, static_cast<int>(base));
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
