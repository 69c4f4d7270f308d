// 'in'-file and symbol-file reading.
#include "loader/formats/in/ObjectLoaderFormatSpecificLoaderInType.h"

#include "loader/core/FileInterface.h"
#include "loader/core/LoaderText.h"
#include "loader/core/ObjectLoader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads hex text into byte blocks and hands them, with symbols and a start address, to an
// ObjectLoaderRawInterface. load() sends files whose section name is ".sym" to loadSymbolFile();
// for the others it gathers bytes in a block until the next "@" line or the end of the file.
// parseSymbolLine() serves both symbol files and "#symbol" lines. Whether something valid has been
// read before decides how an error is reported: as a file of another format, or as a fault at a
// given line.
constexpr int kLineBuffer = 1344;
constexpr int kSymbolLineBuffer = 16384;
constexpr size_t kMaxLineBytes = 128;

const char* skipWhiteSpace(const char* p)
{
    while (*p && loaderIsWhiteSpace(*p))
        ++p;
    return p;
}

} // namespace

void ObjectLoaderIn::throwFormatError(const std::string& message, const std::string& fileName, unsigned line,
                                      bool formatRecognized)
{
    // The detailed message is dropped here, since a file that is not of this format has no
    // meaningful fault at a line.
    if (!formatRecognized)
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    throw ObjectLoaderError(fileName + ":" + std::to_string(line) + ": " + message);
}

void ObjectLoaderIn::throwReadError() { throw ObjectLoaderError(std::string("fgets") + ": " + std::strerror(errno)); }

std::string ObjectLoaderFormatSpecificLoaderInType::sectionNameFor(const std::string& fileName)
{
    size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string("<none>") : fileName.substr(dot);
}

bool ObjectLoaderFormatSpecificLoaderInType::parseSymbolLine(const char* text, const std::string& sectionName,
                                                             const std::string& fileName, ObjectLoaderRawInterface& raw,
                                                             bool verbose, unsigned lineNumber)
{
    if (!*skipWhiteSpace(text))
        return false;
    char* end = nullptr;
    // strtoull skips leading white space and takes an optional 0x prefix, so "  0x10 main" yields
    // address 16 and leaves end at the space before the name.
    uint64_t address = std::strtoull(text, &end, 16);
    // Reading the address as strtoull does and only testing the character
    // after it, " main" (no digits) would define main at
    // address 0. A line without address digits is malformed instead.
    if (end == text || !loaderIsWhiteSpace(*end))
        ObjectLoaderIn::throwFormatError("parse error in hex constant or malformatted line", fileName, lineNumber,
                                         true);
    // The name is everything from here to the end of the text, inner spaces included.
    const char* name = skipWhiteSpace(end);
    if (!*name)
        ObjectLoaderIn::throwFormatError("missing symbol name", fileName, lineNumber, true);
    if (verbose)
        std::printf("defining symbol '%s': 0x%08lX (section=%s)\n", name, static_cast<unsigned long>(address),
                    sectionName.c_str());
    raw.putSymbol(name, address, 0, sectionName.c_str(), 0, 0);
    return true;
}

void ObjectLoaderFormatSpecificLoaderInType::loadSymbolFile(FileInterface& file, const std::string& sectionName,
                                                            const std::string& fileName, ObjectLoaderRawInterface& raw,
                                                            bool verbose)
{
    if (verbose)
        std::printf("Loading symbol file '%s' ... \n", fileName.c_str());
    std::vector<char> buffer(kSymbolLineBuffer);
    unsigned lineNumber = 1;
    // Set by the first symbol. Until then a malformed line means that the file is of another kind;
    // afterwards the error with its line number is passed on unchanged.
    bool defined = false;
    while (fileGets(buffer.data(), kSymbolLineBuffer, file)) {
        std::string line(buffer.data());
        // parseSymbolLine takes the rest of the text as the name, so the line end has to be
        // removed first.
        loaderTrimTrailingWhiteSpace(line);
        try {
            // A blank line returns false and leaves defined as it was, so it does not count
            // towards recognizing the file.
            if (parseSymbolLine(line.c_str(), sectionName, fileName, raw, verbose, lineNumber))
                defined = true;
        } catch (const ObjectLoaderError&) {
            if (!defined)
                throw ObjectLoaderErrorFormatNotRecognized("not a 'sym' file");
            throw;
        }
        ++lineNumber;
    }
    // fileGets ends the loop both at the end of the file and on a failure; only the end-of-file
    // state tells them apart.
    if (!fileEof(file))
        ObjectLoaderIn::throwReadError();
}

void ObjectLoaderFormatSpecificLoaderInType::load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose)
{
    const std::string fileName = file.getFileName();
    const std::string section = sectionNameFor(fileName);
    if (verbose)
        std::printf("file '%s' contains section '%s'\n", fileName.c_str(), section.c_str());
    fileRewind(file);
    if (section == ".sym") {
        loadSymbolFile(file, section, fileName, raw, verbose);
        return;
    }

    // The size is measured by seeking to the end, so the file must be rewound again before the
    // first line is read.
    if (fileSeek(file, 0, SEEK_END) != 0)
        ObjectLoader::throwOpenError("fseek");
    int64_t size = fileTell(file);
    fileRewind(file);
    if (size < 3)
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");

    // Address of the first byte in block, not of the next byte to come. It changes only at an "@"
    // line, after the block has been delivered.
    uint64_t address = 0;
    std::vector<uint8_t> block;
    // Set by the first complete data line, "#start" or "#symbol". An "@" line without data does
    // not set it.
    bool recognized = false;
    unsigned lineNumber = 1;
    char buffer[kLineBuffer];
    auto fail = [&](const char* message) {
        ObjectLoaderIn::throwFormatError(message, fileName, lineNumber, recognized);
    };

    // Data tokens of one line, least significant byte of each token first.
    auto dataLine = [&](const char* p) {
        p = skipWhiteSpace(p);
        if (!*p)
            return;
        // Tests only the first character of the line; a bad character further on is caught in the
        // token loop by the digit count.
        if (!loaderIsHexDigit(*p))
            fail("malformatted line");
        uint8_t lineBytes[kMaxLineBytes];
        size_t count = 0;
        while (*p && count < kMaxLineBytes) {
            // p[2] is looked at only when p[1] is an x, so the test never reads past the
            // terminating zero.
            if (((p[0] == '+' || p[0] == '-') && loaderIsHexDigit(p[1])) ||
                (p[0] && (p[1] == 'x' || p[1] == 'X') && loaderIsHexDigit(p[2])))
                fail("hex data should not have a leading + or - sign or have a 0x or 0X prefix.");
            const char* start = p;
            while (loaderIsHexDigit(*p))
                ++p;
            size_t digits = static_cast<size_t>(p - start);
            // Zero digits means a foreign character: in "12,34" the second pass starts at the
            // comma. Without this test the loop would stay there. More than 8 digits would not fit
            // the 32-bit value.
            if (digits == 0 || digits > 8)
                fail("parse error in hex data");
            // An odd digit count is rounded up to whole bytes: "123" has 3 digits, gives n = 2 and
            // is stored as 0x23, 0x01.
            size_t n = (digits + 1) / 2;
            // Checked before the store below, so that lineBytes cannot overflow.
            if (count + n > kMaxLineBytes)
                fail("Too much hex data in line");
            uint32_t value = 0;
            for (const char* q = start; q < p; ++q)
                value = value << 4 | loaderHexDigitValue(*q);
            for (size_t b = 0; b < n; ++b)
                lineBytes[count++] = static_cast<uint8_t>(value >> (8 * b));
            p = skipWhiteSpace(p);
        }
        // Bytes join the block only after the whole line has been parsed, so a line that fails
        // adds nothing. An error in the first data line also still finds recognized unset.
        block.insert(block.end(), lineBytes, lineBytes + count);
        recognized = true;
    };

    while (fileGets(buffer, kLineBuffer, file)) {
        if (buffer[0] == ';') {
            // comment
        } else if (buffer[0] == '@') {
            char* end = nullptr;
            uint64_t value = std::strtoull(buffer + 1, &end, 16);
            if (end == buffer + 1)
                fail("invalid address after '@'");
            // The gathered bytes belong to the old address and must go out before it is replaced.
            if (!block.empty()) {
                raw.putRawData(section.c_str(), address, block.size(), block.data(), 7, 1);
                block.clear();
            }
            address = value;
            // Data may follow the address on the same line: "@100 12 34" puts 0x12 at 0x100 and
            // 0x34 at 0x101.
            dataLine(end);
        } else if (std::strncmp(buffer, "#start", 6) == 0) {
            raw.putProgramExecutionStartAddress(std::strtoull(buffer + 6, nullptr, 16));
            recognized = true;
        } else if (std::strncmp(buffer, "#line", 5) == 0) {
            // line directives carry nothing for the loader
        } else if (std::strncmp(buffer, "#symbol", 7) == 0) {
            bool defined = false;
            // A symbol handed to putSymbol alone would resolve the section
            // with flags 0: a section met first there is cached as dropped,
            // and the data of the file after it would be lost.
            // The section is announced with the data flags first.
            raw.putRawData(section.c_str(), 0, 0, nullptr, 7, 1);
            // parseSymbolLine reports errors as if the format were recognized, because it does not
            // know the state of the file; that is corrected here.
            try {
                defined = parseSymbolLine(buffer + 7, section, fileName, raw, verbose, lineNumber);
            } catch (const ObjectLoaderError&) {
                if (!recognized)
                    throw ObjectLoaderErrorFormatNotRecognized("not an In file");
                throw;
            }
            if (!defined)
                fail("address and symbol name missing for #symbol line");
            recognized = true;
        } else if (buffer[0] == '#') {
            // Must come after the tests for the known directives, as it catches every other line
            // that starts with "#".
            fail("invalid '#' directive");
        } else {
            dataLine(buffer);
        }
        ++lineNumber;
    }
    if (!fileEof(file))
        ObjectLoaderIn::throwReadError();
    if (!recognized)
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    // No "@" line follows the last block, so it is delivered here. After a failure it never goes
    // out, though blocks before it may have.
    if (!block.empty())
        raw.putRawData(section.c_str(), address, block.size(), block.data(), 7, 1);
}
