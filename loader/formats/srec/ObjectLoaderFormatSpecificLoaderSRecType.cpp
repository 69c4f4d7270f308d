// S-Record reading: one record per line, checksummed, split into sections.
#include "loader/formats/srec/ObjectLoaderFormatSpecificLoaderSRecType.h"

#include "loader/core/FileInterface.h"
#include "loader/core/LoaderText.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/core/ObjectLoader.h"

#include <cctype>
#include <cstdio>

namespace {

// One S-Record load. L-records and their warnings are delivered as they are
// read, also before the file is recognized (L-records do not recognize it).
class SRecReader {
public:
    // Serves a single load: line number, record count, section and recognition start afresh with
    // each reader, while options and generated names live in the loader it refers to.
    SRecReader(ObjectLoaderFormatSpecificLoaderSRecType& loader, FileInterface& file, ObjectLoaderRawInterface& raw)
        : loader_(loader), file_(file), raw_(raw), fileName_(file.getFileName())
    {}

    // Sends each line on by its first character. An S line needs at least four characters, because
    // the count field at positions 2 and 3 is read without a further check. Start address records
    // do not end the loop, so records after them are still read.
    void run()
    {
        std::string line;
        while (fileReadLine(file_, line)) {
            loaderTrimWhiteSpace(line);
            if (!line.empty() && line[0] != ';' && line[0] != '#') {
                if (line[0] == 'L')
                    lRecord(line);
                else if (line[0] == 'S' && line.size() > 3)
                    sRecord(line);
                else
                    foreignLine(line);
            }
            ++lineNumber_;
        }
        if (!recognized_)
            throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
    }

private:
    // What parse() returns for each record type. The address field holds the record count for S5,
    // and for S4 the data are the plain characters of the symbol name instead of decoded bytes.
    struct Record {
        uint64_t address = 0;
        std::vector<uint8_t> data;
    };
    // Before the first good record the message is dropped and the file counts as another format;
    // afterwards the message is thrown with the line number.
    [[noreturn]] void fail(const std::string& message)
    {
        if (!recognized_)
            throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
        throw ObjectLoaderError(message, lineNumber_);
    }

    // Reads two characters without a bounds check; the caller makes sure that pos + 1 lies inside
    // the line.
    uint8_t hexByte(const std::string& line, size_t pos)
    {
        char a = line[pos], b = line[pos + 1];
        if (!loaderIsHexDigit(a) || !loaderIsHexDigit(b))
            fail(std::string("illegal char in hex constant '") + a + b + "'");
        return static_cast<uint8_t>(loaderHexDigitValue(a) << 4 | loaderHexDigitValue(b));
    }

    void recognize() { recognized_ = true; }

    // Symbols and references handed to putSymbol and putSourceReference
    // alone would resolve the section with flags 0: a
    // section met first there would be cached as dropped, and its data
    // records after it lost (an S4 record ahead of the data of its section).
    // The section is announced with the data records' flags first.
    void preRegister(const std::string& section) { raw_.putRawData(section.c_str(), 0, 0, nullptr, 7, 1); }

    void sourceReference(const LoaderLRecord& ref, const std::string& section)
    {
        preRegister(section);
        raw_.putSourceReference(ref.address, section.c_str(), ref.fileName.c_str(), ref.lineNumber);
    }

    // Checks the count field against the line length, then collects address and data while summing
    // the bytes for the checksum. addressBytes is the width of the address field; s4 selects the
    // layout with a name in plain text.
    Record parse(const std::string& line, unsigned addressBytes, bool s4)
    {
        const size_t len = line.size();
        const unsigned count = hexByte(line, 2);
        if (s4) {
            // The count covers four address bytes, the name, the comma and the checksum. For the
            // name "main" the line has 19 characters and the count is 4 + 4 + 1 + 1 = 10. For a
            // line shorter than 9 the subtraction wraps to a huge number that no count can equal,
            // so it fails too.
            if (count != len - 9)
                fail("count field does not match length of line for S4 symbol record");
        } else if (2 * size_t(count) != len - 4) {
            fail("count field does not match length of line");
        }
        // An S4 line also needs room for the "," and the checksum after the address.
        if (count < addressBytes + 1 || (s4 && len < 4 + 2 * addressBytes + 3))
            fail("record is too short for number of address bytes and empty data");
        Record r;
        unsigned sum = count;
        size_t pos = 4;
        for (unsigned i = 0; i < addressBytes; ++i, pos += 2) {
            uint8_t b = hexByte(line, pos);
            // Most significant byte first: 12 then 34 gives 0x1234.
            r.address = r.address << 8 | b;
            sum += b;
        }
        size_t checksumPos;
        if (s4) {
            // The last three characters are the comma and two checksum digits, so the name ends
            // before them.
            size_t nameEnd = len - 3;
            for (; pos < nameEnd; ++pos) {
                r.data.push_back(static_cast<uint8_t>(line[pos]));
                sum += static_cast<uint8_t>(line[pos]);
            }
            // 44 is the character code of the comma, which is part of the sum but not of the name.
            if (line[nameEnd] == ',')
                sum += 44;
            checksumPos = len - 2;
        } else {
            for (unsigned i = 0; i < count - addressBytes - 1; ++i, pos += 2) {
                uint8_t b = hexByte(line, pos);
                r.data.push_back(b);
                sum += b;
            }
            checksumPos = pos;
        }
        uint8_t claimed = hexByte(line, checksumPos);
        // The checksum is the complement of the low byte of the sum. For "S104000041BA" the sum is
        // 0x04 + 0x41 = 0x45, and its complement is 0xBA. A mismatch only warns, and the record is
        // used all the same.
        uint8_t actual = static_cast<uint8_t>(~sum & 0xFF);
        if (claimed != actual)
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                            "%s:%d: warning: checksum error in S-Record (file claims 0x%02X while actual checksum is "
                            "0x%02X)\n",
                            fileName_.c_str(), lineNumber_, claimed, actual);
        // Comes last, so a first record that fails any check above still rejects the file as
        // another format.
        recognize();
        return r;
    }

    static std::string text(const Record& r)
    {
        std::string s(r.data.begin(), r.data.end());
        // Cuts the text at the first zero byte; without one, find returns npos and the whole text
        // stays.
        return s.substr(0, s.find('\0'));
    }

    void ignoredData(const Record& r, char type, const std::string& line)
    {
        if (!r.data.empty())
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                            "%s:%d: warning: ignoring %d bytes of data for S%c-Record:\n%s\n", fileName_.c_str(),
                            lineNumber_, static_cast<int>(r.data.size()), type, line.c_str());
    }

    void sRecord(const std::string& line)
    {
        const char type = line[1];
        switch (type) {
        case '0': {
            // Parsed even when no new section is wanted, since this also checks the record and
            // recognizes the file.
            Record r = parse(line, 2, false);
            if (!loader_.newSectionOnS0)
                break;
            if (loader_.sectionNameInS0) {
                static const std::string kPrefix = "Haldor S-Record - MemorySpace ";
                std::string name = text(r);
                // "Haldor S-Record - MemorySpace ram" names the section "ram"; a text without the
                // prefix is used whole.
                if (name.compare(0, kPrefix.size(), kPrefix) == 0)
                    name.erase(0, kPrefix.size());
                section_ = loader_.makeUniqueSectionNameIfTaken(name);
            } else {
                section_ = loader_.makeUniqueSectionName("S0_");
            }
            break;
        }
        case '1':
        case '2':
        case '3': {
            // The type digit gives the address width: S1 has 2 bytes, S2 has 3 and S3 has 4.
            Record r = parse(line, static_cast<unsigned>(type - '0') + 1, false);
            raw_.putRawData(section_.c_str(), r.address, r.data.size(), r.data.data(), 7, 1);
            ++dataRecords_;
            break;
        }
        case '4': {
            Record r = parse(line, 4, true);
            static const std::string kData = "data,.data,DATA,bss,.bss,BSS";
            static const std::string kCode = "code,.code,CODE,text,.text,TEXT,prog,.prog,PROG";
            uint64_t size = 0;
            uint32_t symType = 0;
            // The current section name is searched for inside the lists, data names first. ".bss"
            // gives size 4 and type 1, ".text" gives size 0 and type 2, and the initial "default"
            // matches neither and keeps 0 and 0.
            if (kData.find(section_) != std::string::npos) {
                size = 4;
                symType = 1;
            } else if (kCode.find(section_) != std::string::npos) {
                symType = 2;
            }
            std::string name = text(r);
            preRegister(section_);
            raw_.putSymbol(name.c_str(), r.address, size, section_.c_str(), 1, symType);
            break;
        }
        case '5': {
            Record r = parse(line, 2, false);
            // The address field carries the number of S1 to S3 records since the previous S5
            // record or the start of the file. A difference only warns.
            if (r.address != dataRecords_)
                pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                                "%s:%d: warning: number of data records (S1-3) in  S5 record (%d) does not match "
                                "actual number of data records (%d)\n",
                                fileName_.c_str(), lineNumber_, static_cast<int>(r.address),
                                static_cast<int>(dataRecords_));
            // Reset after the comparison, so that the next S5 record counts its own group.
            dataRecords_ = 0;
            if (loader_.newSectionOnS5)
                section_ = loader_.makeUniqueSectionName("S5_");
            ignoredData(r, type, line);
            break;
        }
        case '7':
        case '8':
        case '9': {
            // The width runs against the digit: S7 has 4 address bytes, S8 has 3 and S9 has 2.
            Record r = parse(line, static_cast<unsigned>('9' - type) + 2, false);
            // The switch affects the records that follow; the start address itself carries no
            // section.
            if (loader_.newSectionOnS789)
                section_ = loader_.makeUniqueSectionName(std::string("S") + type + "_");
            raw_.putProgramExecutionStartAddress(r.address);
            ignoredData(r, type, line);
            break;
        }
        default:
            if (!recognized_)
                throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                            "%s:%d: warning: ignoring unknown S-Record 'S%c':\n%s\n", fileName_.c_str(), lineNumber_,
                            std::isprint(static_cast<unsigned char>(type)) ? type : '?', line.c_str());
            break;
        }
    }

    void lRecord(const std::string& line)
    {
        LoaderLRecord ref = loaderParseLRecord(line);
        if (!ref.wellFormed)
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                            "%s:%d: warning: malformatted L-Record in S-Record file\n", fileName_.c_str(), lineNumber_);
        else
            sourceReference(ref, section_);
    }

    void foreignLine(const std::string& line)
    {
        if (!recognized_)
            throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
        pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                        "%s:%d: warning: ignoring non-S-Record line:\n%s\n", fileName_.c_str(), lineNumber_,
                        line.c_str());
    }

    ObjectLoaderFormatSpecificLoaderSRecType& loader_;
    FileInterface& file_;
    ObjectLoaderRawInterface& raw_;
    const std::string fileName_;
    // Used for everything that comes before the first record that switches sections.
    std::string section_ = "default";
    int lineNumber_ = 1;
    uint64_t dataRecords_ = 0;
    bool recognized_ = false;
};

} // namespace

void ObjectLoaderFormatSpecificLoaderSRecType::load(FileInterface& file, ObjectLoaderRawInterface& raw, bool)
{
    // Passes the loader itself, so the reader sees its options and the names generated for earlier
    // files.
    SRecReader(*this, file, raw).run();
}

void ObjectLoaderFormatSpecificLoaderSRecType::setLoaderParameter(const std::string& name, const std::string& value)
{
    // The value is converted before the name is looked at, as all four parameters are boolean.
    bool v = parseBoolValue(value);
    if (name == "newSectionOnS0")
        newSectionOnS0 = v;
    else if (name == "sectionNameInS0")
        sectionNameInS0 = v;
    else if (name == "newSectionOnS5")
        newSectionOnS5 = v;
    else if (name == "newSectionOnS789")
        newSectionOnS789 = v;
    else
        throw ObjectLoaderError("format specific loader '" + getName() + "': unknown loader parameter '" + name + "'");
}

std::string ObjectLoaderFormatSpecificLoaderSRecType::makeUniqueSectionName(const std::string& base)
{
    // Names are never removed, so every number below the one last handed out
    // for this base is still taken: start there instead of at 0.
    uint64_t& next = nextNumber_[base];
    for (; next < 0xFFFFFFFFull; ++next) {
        std::string candidate = base + std::to_string(next);
        // The insert is still needed although numbers only grow, because two bases can meet: "S5_"
        // with 10 and "S5_1" with 0 both give "S5_10".
        if (generatedNames_.insert(candidate).second) {
            // next refers to the map entry, so this step is remembered and the following call
            // starts behind the number just used.
            ++next;
            return candidate;
        }
    }
    // Reached when the numbers for this base are used up; this name is not unique and is returned
    // again on later calls.
    return "last_section_of_too_many_sections";
}

std::string ObjectLoaderFormatSpecificLoaderSRecType::makeUniqueSectionNameIfTaken(const std::string& name)
{
    // A name returned as it is does not get recorded, so two S0 records with "ram" share one
    // section. If "S5_0" was generated before, an S0 record with that name gets "S5_00".
    return generatedNames_.count(name) ? makeUniqueSectionName(name) : name;
}
