// Intel Hex reading: ":" LL AAAA TT data CC records, one per line.
#include "loader/formats/hex/ObjectLoaderFormatSpecificLoaderHexType.h"

#include "loader/core/FileInterface.h"
#include "loader/core/LoaderText.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/core/ObjectLoader.h"

#include <cstdio>
#include <vector>

// Turns the lines of an Intel Hex file into calls on an ObjectLoaderRawInterface: data bytes,
// program start addresses and source references, with the data in one section named after the
// file's extension. load() walks the file once, and its lambdas share the line number, the section
// name and the recognized flag. Until a record of a known type has set that flag, a line of a
// foreign kind rejects the file as another format; later it only draws a warning. An end record
// stops the reading.
std::string ObjectLoaderFormatSpecificLoaderHexType::sectionNameFor(const std::string& fileName)
{
    size_t slash = fileName.rfind('/');
    size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a directory: "out.d/image" gives ".hex", while
    // "out.d/image.mcs" gives ".mcs".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ".hex";
    return fileName.substr(dot);
}

void ObjectLoaderFormatSpecificLoaderHexType::load(FileInterface& file, ObjectLoaderRawInterface& raw, bool)
{
    const std::string fileName = file.getFileName();
    const std::string section = sectionNameFor(fileName);
    // Added to the 16-bit address of each data record. It stays in force until the next type 02 or
    // 04 record replaces it, whichever of the two set it before.
    uint32_t base = 0;
    int lineNumber = 1;
    bool recognized = false;

    // L-records and warnings are delivered as they are read, before the file
    // is recognized too (an attempt that fails later keeps what it delivered).
    //
    // A reference handed to putSourceReference alone would resolve the
    // section with flags 0: an allocated section met first there
    // would be cached as dropped, and the data records after it lost. The
    // section is announced with the data records' flags first.
    auto sourceReference = [&](const LoaderLRecord& ref) {
        raw.putRawData(section.c_str(), 0, 0, nullptr, 7, 1);
        raw.putSourceReference(ref.address, section.c_str(), ref.fileName.c_str(), ref.lineNumber);
    };
    auto warnAt = [&](const char* text) {
        pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out, "%s:%d: warning: %s\n",
                        fileName.c_str(), lineNumber, text);
    };
    auto recognize = [&] { recognized = true; };

    std::string line;
    std::vector<uint8_t> bytes;
    while (fileReadLine(file, line)) {
        if (line.find('\0') != std::string::npos)
            throw ObjectLoaderErrorFormatNotRecognized("not an Intel Hex file");
        loaderTrimWhiteSpace(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            // The continue skips the increment at the end of the loop, so blank and comment lines
            // are counted here; otherwise later warnings would name the wrong line.
            ++lineNumber;
            continue;
        }
        // L-records leave recognized alone, so a file that holds nothing else still ends in the
        // not-recognized error.
        if (line[0] == 'L') {
            LoaderLRecord ref = loaderParseLRecord(line);
            if (!ref.wellFormed)
                warnAt("malformatted L-Record in Intel-Hex formated file");
            else
                sourceReference(ref);
        } else if (line[0] == ':' && line.size() > 9) {
            // The pair loop below converts without checking and reads line[i + 1], so the digit
            // test and the even count must both come first. Together with the size test above they
            // leave at least 11 characters, hence at least five bytes: length, two address bytes,
            // type and checksum.
            for (size_t i = 1; i < line.size(); ++i)
                if (!loaderIsHexDigit(line[i]))
                    throw ObjectLoaderError("All characters in an Intel-Hex record must be hex digits.");
            if ((line.size() - 1) % 2 != 0)
                throw ObjectLoaderErrorFormatNotRecognized("Intel-Hex records must have an even number of hex digits.");
            bytes.clear();
            unsigned sum = 0;
            for (size_t i = 1; i < line.size(); i += 2) {
                uint8_t b = static_cast<uint8_t>(loaderHexDigitValue(line[i]) << 4 | loaderHexDigitValue(line[i + 1]));
                bytes.push_back(b);
                sum += b;
            }
            // The checksum byte is part of the sum and brings it to a multiple of 256. For
            // ":00000001FF" the bytes add up to 0x100, which leaves 0. A mismatch is only
            // reported; the record is still used.
            sum &= 0xFF;
            if (sum != 0) {
                char text[96];
                std::snprintf(text, sizeof text, "checksum error in Intel-Hex file, should be zero instead of 0x%02x.",
                              sum);
                warnAt(text);
            }
            const size_t length = bytes[0];
            // The 11 characters are the colon and the digits of length, address, type and
            // checksum. ":0100000041BE" has 13 characters, so one content byte is available.
            const size_t available = (line.size() - 11) / 2;
            // A length field that is too small only warns here, and the surplus bytes are left
            // out. One that is too large is stopped by checkFits before the content is read.
            if (length != available)
                warnAt("line length and length field of Intel-Hex record differ.");
            const uint32_t address = uint32_t(bytes[1]) << 8 | bytes[2];
            const unsigned type = bytes[3];
            const uint8_t* content = bytes.data() + 4;
            // A length beyond the line must not read past the record. A
            // standard out-of-range error there
            // would pass the object loader unwrapped (without the file
            // name) and need not be caught by its client; it is an
            // ObjectLoaderError like every other fault of the record.
            auto checkFits = [&] {
                if (length > available)
                    throw ObjectLoaderError("Length field of Intel-Hex record is longer than its content.");
            };
            // Joins the content bytes, most significant first. The callers have fixed the length
            // at 2 or 4, so the result fits 32 bits, and they call checkFits first.
            auto value = [&] {
                uint32_t v = 0;
                for (size_t i = 0; i < length; ++i)
                    v = v << 8 | content[i];
                return v;
            };
            switch (type) {
            case 0x00:
                recognize();
                checkFits();
                // The sum cannot wrap: the largest base is 0xFFFF0000 and the largest address
                // 0xFFFF.
                raw.putRawData(section.c_str(), uint32_t(base + address), length, content, 7, 1);
                break;
            case 0x01:
                if (length != 0)
                    throw ObjectLoaderError("EOF record with non empty content field in Intel-Hex file.");
                recognize();
                // Lines after the end record are never read.
                return;
            case 0x02:
                recognize();
                if (length != 2)
                    throw ObjectLoaderError(
                        "Length of content in a Intel-Hex extended segment address record must be 2 bytes.");
                // The test above looks only at the length field; the line itself may still hold
                // fewer bytes.
                checkFits();
                base = value() * 16;
                break;
            case 0x03: {
                recognize();
                if (length != 4)
                    throw ObjectLoaderError(
                        "Length of content in a Intel-Hex start segment address record must be 4 bytes.");
                checkFits();
                uint32_t v = value();
                // The upper half is a segment and the lower half an offset: 0x12340005 gives
                // 0x1234 * 16 + 5 = 0x12345.
                raw.putProgramExecutionStartAddress(uint64_t(v >> 16) * 16 + (v & 0xFFFF));
                break;
            }
            case 0x04:
                recognize();
                if (length != 2)
                    throw ObjectLoaderError(
                        "Length of content in a Intel-Hex extended linear address record must be 2 bytes.");
                checkFits();
                // Content 0800 gives base 0x08000000, so a data record at 0x1234 lands at
                // 0x08001234.
                base = value() << 16;
                break;
            case 0x05:
                recognize();
                if (length != 4)
                    throw ObjectLoaderError(
                        "Length of content in a Intel-Hex start linear address record must be 4 bytes.");
                checkFits();
                raw.putProgramExecutionStartAddress(value());
                break;
            default: {
                char text[96];
                std::snprintf(text, sizeof text, "ignoring Intel-Hex record of unknown type '%02x'.", type);
                warnAt(text);
                break;
            }
            }
        } else {
            // Also reached by ":" lines of nine characters or fewer, which are too short for a
            // record.
            if (!recognized)
                throw ObjectLoaderErrorFormatNotRecognized("not an Intel-Hex file");
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                            "%s:%d: warning: ignoring line in Intel-Hex formated file:\n%s\n", fileName.c_str(),
                            lineNumber, line.c_str());
        }
        ++lineNumber;
    }
    if (!recognized)
        throw ObjectLoaderErrorFormatNotRecognized("Not an Intel-Hex file");
}
