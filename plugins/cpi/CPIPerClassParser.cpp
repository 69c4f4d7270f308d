// CPI file reader.
#include "plugins/cpi/CPIPerClassParser.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "plugins/cpi/CPIPerClassUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

using namespace CPIPerClass;

namespace {

// Reads CPI definitions line by line into db_, one keyword per line, and stops at the first line
// that fails. ParseFile and ParseLines feed parseLine, which offers the line to one Parse method
// after another; these count attributes with Tokenize, fetch them by name and pass a record to
// db_. Tokenize keeps no tokens: its count serves to show up unknown or repeated attributes. An
// Include is read by a child parser with its own db_, merged on success. Once the lines are read,
// finish expands the mix-ins into new classes and groups and then sorts db_.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

size_t skipBlanks(const std::string& s, size_t i)
{
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return i;
}

bool validName(const std::string& s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Keyword test: the first occurrence of keyword has only blanks before it.
bool keywordAt(const std::string& line, const char* keyword, size_t& after)
{
    const size_t k = line.find(keyword);
    if (k == std::string::npos)
        return false;
    for (size_t i = 0; i < k; ++i)
        if (!isBlank(line[i]))
            return false;
    after = k + std::char_traits<char>::length(keyword);
    return true;
}

// Finds the value of attribute name at or after from; sets the value start.
bool findAttribute(const std::string& text, const std::string& name, size_t from, size_t& valueStart)
{
    size_t pos = from;
    // A name counts only at the start or after a blank, and only with '=' next. In "
    // ProhibitedMask=1 Mask=2" a search for Mask meets position 11, sees the 'd' before it and
    // moves on to the real one. In the same way ISet does not match ISets, as an 's' stands where
    // '=' is needed.
    while (pos <= text.size()) {
        const size_t idx = text.find(name, pos);
        if (idx == std::string::npos)
            return false;
        if (text.find('=', idx + name.size()) == std::string::npos)
            return false;
        if (idx == 0 || isBlank(text[idx - 1])) {
            const size_t j = skipBlanks(text, idx + name.size());
            if (j < text.size() && text[j] == '=') {
                const size_t v = skipBlanks(text, j + 1);
                // An attribute with nothing after '=' counts as missing, which also guarantees
                // that valueWord gets a start inside the text.
                if (v >= text.size())
                    return false;
                valueStart = v;
                return true;
            }
        }
        pos = idx + 1;
    }
    return false;
}

// One value word from start; false for an unclosed quotation mark.
bool valueWord(const std::string& text, size_t start, std::string& word, size_t& end)
{
    // Blanks and '=' may stand inside quotation marks. The marks stay part of the word, so the
    // callers see them.
    if (text[start] == '"') {
        const size_t close = text.find('"', start + 1);
        if (close == std::string::npos)
            return false;
        word = text.substr(start, close + 1 - start);
        end = close + 1;
        return true;
    }
    size_t i = start;
    while (i < text.size() && !isBlank(text[i]) && text[i] != '=')
        ++i;
    word = text.substr(start, i - start);
    end = i;
    return true;
}

bool textAttribute(const std::string& text, const std::string& name, std::string& out)
{
    size_t v = 0, end = 0;
    return findAttribute(text, name, 0, v) && valueWord(text, v, out, end);
}

// Unsigned number with automatic base, the low 32 bits; a zero must be
// written as one.
bool parseNumber(const std::string& w, uint32_t& out)
{
    // A leading 0x with a hex digit after it selects base 16, any other leading 0 base 8, the rest
    // base 10: 0x1F gives 31, 010 gives 8. A minus wraps, so -1 gives 0xFFFFFFFF. Reading stops at
    // the first character that is no digit of the base and ignores what follows, so 12ab gives 12.
    size_t i = 0;
    bool negative = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
        negative = w[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < w.size() && w[i] == '0') {
        if (i + 2 < w.size() && (w[i + 1] == 'x' || w[i + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(w[i + 2]))) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    uint64_t v = 0;
    bool overflow = false;
    for (; i < w.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(w[i]);
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base)
            break;
        // Tests before multiplying, as the product itself would wrap. After an overflow the result
        // is UINT64_MAX, whatever the sign, so out becomes 0xFFFFFFFF.
        if (v > (UINT64_MAX - d) / base)
            overflow = true;
        else
            v = v * base + d;
    }
    if (overflow)
        v = UINT64_MAX;
    else if (negative)
        v = uint64_t(0) - v;
    const uint32_t low = static_cast<uint32_t>(v);
    // A zero can also mean that nothing was read or that higher bits were cut off, so the text
    // itself is checked for other characters. 08 stops at the 8, 0x100000000 has a low half of
    // zero, and abc has no decimal digit: all three are refused.
    if (low == 0) {
        size_t j = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
        for (size_t t = j; t < w.size(); ++t) {
            if (w[t] == '0')
                continue;
            if (w[t] == 'x' && t == j + 1)
                continue;
            return false;
        }
    }
    out = low;
    return true;
}

// On success end is just past the value word, where the search for the next attribute of the same
// name can start. The outputs count only when true is returned.
bool numberAttribute(const std::string& text, const std::string& name, size_t from, uint32_t& out, size_t& end)
{
    size_t v = 0;
    std::string word;
    return findAttribute(text, name, from, v) && valueWord(text, v, word, end) && parseNumber(word, out);
}

// Decimal floating point, locale-independent; no inf, nan or hex forms.
// Text that does not start with a number reads as zero.
double parseCpi(const std::string& w)
{
    size_t i = 0;
    bool negative = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
        negative = w[i] == '-';
        ++i;
    }
    // Turns away inf and nan, which from_chars would accept, and a second sign. The first sign is
    // read by hand because from_chars takes no plus.
    if (i >= w.size() || !(std::isdigit(static_cast<unsigned char>(w[i])) || w[i] == '.'))
        return 0.0;
    double v = 0.0;
    const auto r = std::from_chars(w.data() + i, w.data() + w.size(), v, std::chars_format::general);
    // An out-of-range number also gives 0.0, which cpiAttributes then refuses.
    if (r.ec != std::errc())
        return 0.0;
    return negative ? -v : v;
}

// The first candidate that is a regular file and opens for reading is taken.
// A directory opens and then reads nothing, and a FIFO blocks the
// simulation's start; only regular files count.
bool isReadableFile(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path);
    return static_cast<bool>(in);
}

// Gives one spelling per file, with links and ".." resolved, so that includeStack_ entries can be
// compared as strings. realpath allocates the result, which is freed here; on failure the path is
// returned as it came.
std::string resolvedPath(const std::string& path)
{
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return path;
    std::string out(r);
    std::free(r);
    return out;
}

} // namespace

void CPIPerClassParser::lineMessage(unsigned lineNo, const std::string& msg) const
{
    std::cerr << "ERROR [" << fileName_ << ", Line:" << lineNo << "] " << msg << std::endl;
}

void CPIPerClassParser::quoteMessage(unsigned lineNo, const std::string& line, const std::string& msg) const
{
    std::cerr << "ERROR [" << fileName_ << ", Line:" << lineNo << "] \"" << line << "\" " << msg << std::endl;
}

void CPIPerClassParser::fileMessage(const std::string& msg) const
{
    std::cerr << "ERROR [" << fileName_ << "] " << msg << std::endl;
}

// Returns 0 on success and -1 on the first failure, after a message. parent is the database of the
// including file, where mix-ins may find classes and groups; it may be null.
int CPIPerClassParser::ParseFile(const std::string& path, const InstClassDB* parent)
{
    // Set before anything can fail, because the messages and the search for included files use it.
    fileName_ = path;
    if (!isReadableFile(path)) {
        fileMessage("File could not be opened");
        return -1;
    }
    std::ifstream in(path);
    if (!in) {
        fileMessage("File could not be opened");
        return -1;
    }
    // Pushed before the lines are read, so that a file which includes itself is found out.
    includeStack_.push_back(resolvedPath(path));
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!parseLine(line, lineNo)) {
            quoteMessage(lineNo, line, "Line Contains Errors");
            return -1;
        }
    }
    return finish(parent);
}

// Reads lines already in memory. A fileName_ set beforehand still names the source in messages and
// gives the include stack its first entry; without one the stack stays as it is.
int CPIPerClassParser::ParseLines(const std::vector<std::string>& lines, const InstClassDB* parent)
{
    if (!fileName_.empty() && includeStack_.empty())
        includeStack_.push_back(resolvedPath(fileName_));
    unsigned lineNo = 0;
    for (const std::string& line : lines) {
        ++lineNo;
        if (!parseLine(line, lineNo)) {
            quoteMessage(lineNo, line, "Line Contains Errors");
            return -1;
        }
    }
    return finish(parent);
}

// Runs after the last line because a group may name a mix-in or a member defined further down.
// Expansion goes before the sort, so the classes it creates are sorted and checked as well.
int CPIPerClassParser::finish(const InstClassDB* parent)
{
    if (!ExpandMixIns(parent))
        return -1;
    if (!db_.sortAndCheckAmbiguity()) {
        std::cerr << "Failed to sort or deal with ambiguity" << std::endl;
        return -1;
    }
    return 0;
}

bool CPIPerClassParser::parseLine(const std::string& rawLine, unsigned lineNo)
{
    std::string line = rawLine;
    // Files with CRLF line ends leave a '\r' after getline; left in place it would become part of
    // the last value.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const size_t first = skipBlanks(line, 0);
    if (first == line.size() || line[first] == '#')
        return true;
    // The Parse methods return false both for another keyword and for an error, so after an error
    // the rest are still tried. They then fail on their keyword without a message, since no
    // keyword here is the start of another; a new one has to keep to that. A line that none
    // accepts is an error.
    return ParseDefineCpi(line, lineNo) || ParseDefineClass(line, lineNo) || ParseDefineGroup(line, lineNo) ||
        ParseMapCpu(line, lineNo) || ParseDefineCpuType(line, lineNo) || ParseDefaults(line, lineNo) ||
        ParseInclude(line, lineNo) || ParseDefineMixIn(line, lineNo);
}

// Checks the form of the attribute text and counts its items, or returns -1 after a message. "
// Mask=1 Value=2" gives 2, and "Classes=a, b Mix=c" also gives 2, since a value goes on after a
// comma. Blank text gives 0.
int CPIPerClassParser::Tokenize(const std::string& text, unsigned lineNo)
{
    const size_t size = text.size();
    size_t i = skipBlanks(text, 0);
    int count = 0;
    if (i == size)
        return 0;
    while (true) {
        // Start of an item.
        if (text[i] == '=') {
            lineMessage(lineNo, "Syntax Error: '=' missing Left Hand Side");
            return -1;
        }
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string::npos) {
                lineMessage(lineNo, "Contains un-matched '\"'");
                return -1;
            }
            i = close + 1;
        } else {
            while (i < size && !isBlank(text[i]) && text[i] != '=')
                ++i;
            // A bare name at the end still counts as an item, although findAttribute will not find
            // it without '='.
            if (i == size)
                return count + 1;
        }
        ++count;
        if (i == size)
            return count;
        i = skipBlanks(text, i);
        if (i == size)
            return count;
        if (text[i] != '=') {
            lineMessage(lineNo, "Syntax Error: Unexpected token");
            return -1;
        }
        ++i;
        bool endedAtEquals = false;
        while (true) {
            // A value word, continued across commas.
            i = skipBlanks(text, i);
            // An empty value or a trailing comma ends the text without an error here;
            // findAttribute refuses the first and GetStringListAttribute the second.
            if (i == size)
                return count;
            std::string word;
            endedAtEquals = false;
            if (text[i] == '"') {
                const size_t close = text.find('"', i + 1);
                if (close == std::string::npos) {
                    lineMessage(lineNo, "Contians un-matched '\"'");
                    return -1;
                }
                word = text.substr(i, close + 1 - i);
                i = close + 1;
            } else {
                const size_t start = i;
                while (i < size && !isBlank(text[i]) && text[i] != '=')
                    ++i;
                word = text.substr(start, i - start);
                endedAtEquals = i < size && text[i] == '=';
            }
            // A comma at the end of the word, or one standing after blanks as tested below, means
            // the list goes on, so "a, b" and "a , b" each stay one value.
            if (!word.empty() && word.back() == ',')
                continue;
            if (i == size)
                return count;
            const size_t j = skipBlanks(text, i);
            if (j < size && text[j] == ',') {
                i = j;
                continue;
            }
            if (!endedAtEquals)
                i = j;
            break;
        }
        if (i == size)
            return count;
    }
}

// list has to be empty on entry and is empty again on each false return. False stands for a
// missing attribute as well as a broken list, so callers that need to tell them apart rely on the
// item count.
bool CPIPerClassParser::GetStringListAttribute(const std::string& text, const std::string& name,
                                               std::vector<std::string>& list)
{
    if (!list.empty())
        fileMessage("Internal Error: CPIPerClassParser::GetStringListAttribute");
    size_t p = 0;
    // Searching from 1 relies on readName, which leaves a blank at the front of the attribute
    // text.
    if (!findAttribute(text, name, 1, p)) {
        list.clear();
        return false;
    }
    bool ill = false;
    while (true) {
        p = skipBlanks(text, p);
        // Reached after a trailing comma, as in "a,", where one more entry is due.
        if (p == text.size()) {
            ill = true;
            break;
        }
        if (text[p] == '"') {
            const size_t close = text.find('"', p + 1);
            if (close == std::string::npos) {
                ill = true;
                break;
            }
            list.push_back(text.substr(p, close + 1 - p));
            p = close + 1;
        } else {
            const size_t start = p++;
            while (p < text.size() && !isBlank(text[p]) && text[p] != ',')
                ++p;
            list.push_back(text.substr(start, p - start));
        }
        p = skipBlanks(text, p);
        if (p < text.size() && text[p] == ',') {
            ++p;
            continue;
        }
        break;
    }
    if (ill) {
        fileMessage("Ill Formed Comma-separated list");
        list.clear();
        return false;
    }
    return !list.empty();
}

// Splits the line into name and attribute text. The name ends at a blank, so a line that stops
// right after the name is refused; attrs keeps that blank as its first character.
bool CPIPerClassParser::readName(const std::string& line, const char* keyword, std::string& name,
                                 std::string& attrs) const
{
    size_t after = 0;
    if (!keywordAt(line, keyword, after))
        return false;
    const size_t start = skipBlanks(line, after);
    size_t end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    if (start == line.size() || end == line.size())
        return false;
    name = line.substr(start, end - start);
    attrs = line.substr(end);
    return true;
}

bool CPIPerClassParser::ParseDefineCpuType(const std::string& line, unsigned lineNo)
{
    // keywordAt comes first so that a line with another keyword is turned down without a message;
    // the failures after it are reported here or come from db_. The other Parse methods follow the
    // same pattern.
    size_t after = 0;
    if (!keywordAt(line, "DefineCpuType", after))
        return false;
    std::string name, attrs;
    if (!readName(line, "DefineCpuType", name, attrs)) {
        lineMessage(lineNo, "Missing CPU Type Name property");
        return false;
    }
    if (Tokenize(attrs, lineNo) != 1) {
        quoteMessage(lineNo, line, "Should have attribute ISets");
        return false;
    }
    std::vector<std::string> isets;
    if (!GetStringListAttribute(attrs, "ISets", isets)) {
        lineMessage(lineNo, "Missing ISets attribute");
        return false;
    }
    return db_.defineCpuType(name, isets);
}

bool CPIPerClassParser::ParseDefineClass(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "DefineClass", after))
        return false;
    std::string name, attrs;
    if (!readName(line, "DefineClass", name, attrs)) {
        lineMessage(lineNo, "Missing Instruction Class Name property");
        return false;
    }
    if (!validName(name)) {
        lineMessage(lineNo, "Invalid Instruction class name. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    // An error result of -1 needs no test of its own: it can never equal expected, which is at
    // least 3.
    const int count = Tokenize(attrs, lineNo);
    uint32_t mask = 0, value = 0;
    size_t end = 0;
    if (!numberAttribute(attrs, "Mask", 0, mask, end)) {
        lineMessage(lineNo, "Missing Mask attribute");
        return false;
    }
    if (!numberAttribute(attrs, "Value", 0, value, end)) {
        lineMessage(lineNo, "Missing Value attribute");
        return false;
    }
    std::string iset;
    if (!textAttribute(attrs, "ISet", iset)) {
        lineMessage(lineNo, "Missing ISet attribute");
        return false;
    }
    // Mask, Value and ISet make 3, CpuType adds 1 and each prohibited pair adds 2. An unknown or
    // repeated attribute pushes the count above that: "Mask=1 Mask=2 Value=0 ISet=A" counts 4
    // against 3.
    int expected = 3;
    std::string cpuType;
    if (textAttribute(attrs, "CpuType", cpuType))
        ++expected;
    else
        cpuType = "*";
    const char* const pairsMessage =
        "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are present.";
    PairList pairs;
    size_t maskPos = 0, valuePos = 0;
    // Masks and values are searched from their own positions, so the first mask goes with the
    // first value and the second with the second, wherever they stand in the line. Masks 0xF0,
    // 0x0F and values 0x10, 0x01 give the pairs 0xF0/0x10 and 0x0F/0x01.
    while (true) {
        ProhibitedPair p;
        // A mask that is there but cannot be read also ends the loop; the line then fails on a
        // left-over value or on the count.
        if (!numberAttribute(attrs, "ProhibitedMask", maskPos, p.mask, end))
            break;
        ++expected;
        maskPos = end;
        if (!numberAttribute(attrs, "ProhibitedValue", valuePos, p.value, end)) {
            quoteMessage(lineNo, line, pairsMessage);
            return false;
        }
        ++expected;
        valuePos = end;
        pairs.push_back(p);
    }
    uint32_t extra = 0;
    if (numberAttribute(attrs, "ProhibitedValue", valuePos, extra, end)) {
        quoteMessage(lineNo, line, pairsMessage);
        return false;
    }
    if (expected != count) {
        quoteMessage(lineNo, line,
                     "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, ProhibitedMask and "
                     "ProhibitedValue");
        return false;
    }
    const uint32_t size = Utils::GetInstructionSize(mask, value, pairs, iset);
    return db_.addClassEncoding(name, mask, value, pairs, iset, cpuType, size);
}

bool CPIPerClassParser::ParseDefineMixIn(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "DefineMixIn", after))
        return false;
    std::string name, attrs;
    if (!readName(line, "DefineMixIn", name, attrs)) {
        lineMessage(lineNo, "Missing Mix In Class Name property");
        return false;
    }
    if (!validName(name)) {
        lineMessage(lineNo, "Invalid Mix-In name. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    if (Tokenize(attrs, lineNo) != 3) {
        quoteMessage(lineNo, line, "Should have attributes Mask, Value and Suffix");
        return false;
    }
    std::string suffix;
    if (!textAttribute(attrs, "Suffix", suffix)) {
        lineMessage(lineNo, "Missing Suffix attribute");
        return false;
    }
    // The suffix becomes part of class and group names, so it has to meet the same rule as they
    // do.
    if (!validName(suffix)) {
        lineMessage(lineNo, "Invalid Mix-In Suffix. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    uint32_t mask = 0, value = 0;
    size_t end = 0;
    if (!numberAttribute(attrs, "Mask", 0, mask, end)) {
        lineMessage(lineNo, "Missing Mask attribute");
        return false;
    }
    if (!numberAttribute(attrs, "Value", 0, value, end)) {
        lineMessage(lineNo, "Missing Value attribute");
        return false;
    }
    return db_.addMixIn(name, mask, value, suffix);
}

bool CPIPerClassParser::ParseDefineGroup(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "DefineGroup", after))
        return false;
    std::string name, attrs;
    if (!readName(line, "DefineGroup", name, attrs)) {
        lineMessage(lineNo, "Missing Instruction Class Group property");
        return false;
    }
    if (!validName(name)) {
        lineMessage(lineNo, "Invalid Instruction group name. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    const int count = Tokenize(attrs, lineNo);
    if (count < 2 || count > 4) {
        quoteMessage(lineNo, line, "Should have attributes ISet and Classes with optional attributes CpuType and Mix");
        return false;
    }
    std::string iset;
    if (!textAttribute(attrs, "ISet", iset)) {
        lineMessage(lineNo, "Missing ISet attribute");
        return false;
    }
    // An entry may name a class or another group; applyMixIn tells them apart.
    std::vector<std::string> classes;
    if (!GetStringListAttribute(attrs, "Classes", classes)) {
        lineMessage(lineNo, "Missing Classes attribute");
        return false;
    }
    int expected = 2;
    std::string cpuType;
    if (textAttribute(attrs, "CpuType", cpuType))
        ++expected;
    else
        cpuType = "*";
    std::vector<std::string> mix;
    // A broken Mix list adds nothing to expected, so the line is refused by the count below rather
    // than read without its mix-ins.
    if (GetStringListAttribute(attrs, "Mix", mix))
        ++expected;
    if (expected != count) {
        quoteMessage(lineNo, line,
                     "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.");
        return false;
    }
    return db_.addGroupByName(name, classes, iset, cpuType, mix);
}

bool CPIPerClassParser::cpiAttributes(const std::string& text, const std::string& line, unsigned lineNo,
                                      std::string& iset, std::string& cpuType, double& cpi)
{
    const int count = Tokenize(text, lineNo);
    if (count != 2 && count != 3) {
        quoteMessage(lineNo, line, "Should have attributes ISet and Cpi with optional attribute CpuType.");
        return false;
    }
    if (!textAttribute(text, "ISet", iset)) {
        lineMessage(lineNo, "Missing ISet attribute");
        return false;
    }
    std::string word;
    if (!textAttribute(text, "Cpi", word)) {
        lineMessage(lineNo, "Missing Cpi attribute");
        return false;
    }
    cpi = parseCpi(word);
    // Text that is no number arrives here as 0.0 and is refused along with zero and negative
    // values.
    if (!(cpi > 0.0)) {
        quoteMessage(lineNo, line, "Cpi needs to be a positive non-zero number");
        return false;
    }
    if (!textAttribute(text, "CpuType", cpuType)) {
        // With three items and no CpuType found, one of them is unknown, repeated or empty. With
        // two, CpuType was left out and "*" stands in for it.
        if (count == 3) {
            quoteMessage(lineNo, line, "Unknown attribute present. Accepts ISet, Cpi and CpuType");
            return false;
        }
        cpuType = "*";
    }
    return true;
}

bool CPIPerClassParser::ParseDefineCpi(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "DefineCpi", after))
        return false;
    std::string name, attrs;
    if (!readName(line, "DefineCpi", name, attrs)) {
        lineMessage(lineNo, "Missing Instruction Class Name property");
        return false;
    }
    std::string iset, cpuType;
    double cpi = 0.0;
    if (!cpiAttributes(attrs, line, lineNo, iset, cpuType, cpi))
        return false;
    return db_.addCpi(name, iset, cpuType, cpi);
}

bool CPIPerClassParser::ParseDefaults(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "Defaults", after))
        return false;
    std::string iset, cpuType;
    double cpi = 0.0;
    // There is no name on this line, so the attributes start right after the keyword.
    if (!cpiAttributes(line.substr(after), line, lineNo, iset, cpuType, cpi))
        return false;
    return db_.addDefaultCpi(iset, cpuType, cpi);
}

bool CPIPerClassParser::ParseMapCpu(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "MapCpu", after))
        return false;
    std::string name, attrs;
    if (!readName(line, "MapCpu", name, attrs)) {
        lineMessage(lineNo, "Missing CPU Instance Name property");
        return false;
    }
    if (Tokenize(attrs, lineNo) != 1) {
        quoteMessage(lineNo, line, "Should have attribute ToCpuType");
        return false;
    }
    std::string cpuType;
    if (!textAttribute(attrs, "ToCpuType", cpuType)) {
        lineMessage(lineNo, "Missing ToCpuType attribute");
        return false;
    }
    return db_.mapCpu(name, cpuType);
}

bool CPIPerClassParser::ParseInclude(const std::string& line, unsigned lineNo)
{
    size_t after = 0;
    if (!keywordAt(line, "Include", after))
        return false;
    const std::string attrs = line.substr(after);
    if (Tokenize(attrs, lineNo) != 1) {
        quoteMessage(lineNo, line, "Should have a single attribute FilePath");
        return false;
    }
    std::string path;
    if (!textAttribute(attrs, "FilePath", path)) {
        lineMessage(lineNo, "Missing FilePath attribute");
        return false;
    }

    // The path is tried as given, then next to the including file, then under WQLIB_HOME, and the
    // first readable one wins. For "a.cpi" included in "cfg/top.cpi" that means "a.cpi", then
    // "cfg/a.cpi", then "a.cpi" under WQLIB_HOME. tried keeps the candidates for the error
    // message.
    std::vector<std::string> tried;
    std::string chosen;
    tried.push_back(path);
    if (isReadableFile(path))
        chosen = path;
    if (chosen.empty()) {
        const size_t cut = fileName_.find_last_of("/\\");
        const std::string dir = cut == std::string::npos ? std::string() : fileName_.substr(0, cut);
        tried.push_back(dir + "/" + path);
        if (isReadableFile(tried.back()))
            chosen = tried.back();
    }
    std::string home;
    if (chosen.empty()) {
        KVEnvironmentVariables::get_env_default("WQLIB_HOME", home);
        if (!home.empty()) {
            tried.push_back(home + "/" + path);
            if (isReadableFile(tried.back()))
                chosen = tried.back();
        }
    }
    if (chosen.empty()) {
        std::ostringstream msg;
        msg << "The File " << quoted(path) << " included in " << quoted(fileName_) << " could not be read.\n";
        for (const std::string& t : tried)
            msg << "\tINFO: Tried to read " << quoted(t) << "\n";
        lineMessage(lineNo, msg.str());
        if (home.empty())
            lineMessage(lineNo, "WQLIB_HOME enviroment variable not defined. Is the Include file path relative to it?");
        return false;
    }

    // Different spellings of one path resolve to the same entry, so a cycle is found however the
    // path is written. Including one file twice in a row is no cycle, because the child's entry
    // stays in the child's copy of the stack.
    const std::string resolved = resolvedPath(chosen);
    if (std::find(includeStack_.begin(), includeStack_.end(), resolved) != includeStack_.end()) {
        lineMessage(lineNo,
                    "The File " + quoted(chosen) + " included in " + quoted(fileName_) +
                        " is already being read (circular Include).");
        return false;
    }
    // The stack already holds the current file, so a chain that starts with a file can be
    // kMaxIncludeDepth files long, that one included.
    if (includeStack_.size() >= kMaxIncludeDepth) {
        lineMessage(lineNo,
                    "The File " + quoted(chosen) + " included in " + quoted(fileName_) +
                        " is nested too deeply (more than " + std::to_string(kMaxIncludeDepth) + " files).");
        return false;
    }
    // The child fills a database of its own, and nothing is merged unless the whole file succeeds.
    // It gets db_ as parent, which so far has just the definitions above the Include line, so a
    // mix-in in the child cannot use classes this file defines further down.
    CPIPerClassParser child;
    child.includeStack_ = includeStack_;
    if (child.ParseFile(chosen, &db_) != 0)
        return false;
    return db_.mergeFrom(child.db_);
}

bool CPIPerClassParser::ExpandMixIns(const InstClassDB* parent)
{
    // A copy, because ApplyMixIn adds groups to db_ during the loop. The added groups are not
    // visited, and they carry no mix-ins of their own.
    const std::vector<GroupRecord> groups = db_.groups();
    for (const GroupRecord& g : groups) {
        for (const std::string& mixName : g.mixIns) {
            const auto& mixIns = db_.mixIns();
            auto it =
                std::find_if(mixIns.begin(), mixIns.end(), [&](const MixInRecord& m) { return m.name == mixName; });
            // The search covers db_ only; parent serves for classes and groups, not for mix-ins.
            if (it == mixIns.end()) {
                std::cerr << "ERROR: Unable to find a definition for the Mix type:" << mixName << std::endl;
                return false;
            }
            const MixInRecord mix = *it;
            if (!ApplyMixIn(g, mix, parent))
                return false;
        }
    }
    return true;
}

bool CPIPerClassParser::ApplyMixIn(const GroupRecord& group, const MixInRecord& mixIn, const InstClassDB* parent)
{
    // Holds the names of the groups being expanded, outermost first, and starts empty for each
    // request.
    std::vector<std::string> chain;
    return applyMixIn(group, mixIn, parent, chain);
}

// Makes a second group whose members have the mix-in's bits added: a group G with class ADD and
// suffix S gives G_S with ADD_S. Nested groups are handled by recursion.
bool CPIPerClassParser::applyMixIn(const GroupRecord& group, const MixInRecord& mixIn, const InstClassDB* parent,
                                   std::vector<std::string>& chain)
{
    const std::string& suffix = mixIn.suffix;
    const std::string derivedGroup = group.name + "_" + suffix;
    GroupRecord existing;
    // Work already done is not repeated, so later requests for the same group and suffix end here.
    // The derived group is stored last, so a group still in progress is not found, and the chain
    // test below catches the cycle.
    if (db_.findGroup(derivedGroup, group.iset, group.cpuType, existing))
        return true;
    if (std::find(chain.begin(), chain.end(), group.name) != chain.end()) {
        std::cerr << "Unable to Mix " << quoted(mixIn.name) << " with the Group " << quoted(group.name)
                  << " as the group contains itself." << std::endl;
        return false;
    }
    if (chain.size() >= kMaxMixInDepth) {
        std::cerr << "Unable to Mix " << quoted(mixIn.name) << " with the Group " << quoted(group.name)
                  << " as its groups are nested more than " << kMaxMixInDepth << " deep." << std::endl;
        return false;
    }
    chain.push_back(group.name);

    std::vector<std::string> members;
    for (const std::string& n : group.classes) {
        ClassRecord c;
        // Classes are tried before groups, and db_ before parent, so a class hides a group of the
        // same name.
        if (db_.findClass(n, group.iset, group.cpuType, c) ||
            (parent && parent->findClass(n, group.iset, group.cpuType, c))) {
            // The mix-in may only fix bits the class leaves open. Class mask 0xFF00, value 0x1200
            // with mix-in mask 0x00F0, value 0x0030 gives mask 0xFFF0, value 0x1230; a mix-in mask
            // of 0x0F00 would be refused.
            if (c.mask & mixIn.mask) {
                std::cerr << "Unable to Mix " << quoted(mixIn.name) << " with the Class " << quoted(c.name)
                          << " as their Mask|Value conflicit." << std::endl;
                return false;
            }
            ClassRecord d = c;
            d.name = c.name + "_" + suffix;
            d.mask = c.mask | mixIn.mask;
            d.value = c.value | mixIn.value;
            // Bits covered by the mix-in's mask leave the pair's mask and value: with mix-in mask
            // 0x00F0 a pair 0x00FF/0x0031 becomes 0x000F/0x0001.
            for (ProhibitedPair& p : d.prohibited) {
                if (p.mask & mixIn.mask) {
                    p.mask &= ~mixIn.mask;
                    p.value &= ~mixIn.mask;
                }
            }
            ClassRecord found;
            // The same class can be reached through more than one group, so an equal entry is
            // reused and only a differing one is an error.
            if (db_.findClass(d.name, c.iset, c.cpuType, found)) {
                if (!(found.mask == d.mask && found.value == d.value &&
                      equalPairSets(found.prohibited, d.prohibited))) {
                    std::cerr << "There already exists an Instruction Class " << quoted(d.name)
                              << " which conflicts with the Mixed Class formed from Instruction Class "
                              << quoted(c.name) << " and MixInType " << quoted(mixIn.name) << std::endl;
                    return false;
                }
            } else if (!db_.addClass(d)) {
                std::cerr << "Unable to Mix " << quoted(mixIn.name) << " with the Class " << quoted(c.name)
                          << " (See above in the error log)" << std::endl;
                return false;
            }
            members.push_back(d.name);
            continue;
        }
        GroupRecord inner;
        if (!db_.findGroup(n, group.iset, group.cpuType, inner) &&
            !(parent && parent->findGroup(n, group.iset, group.cpuType, inner))) {
            std::cerr << "No definition for the group named:" << quoted(n) << std::endl;
            return false;
        }
        // The inner derived group is stored before this one, so the names in members are defined
        // by the time addGroup gets them.
        if (!applyMixIn(inner, mixIn, parent, chain))
            return false;
        members.push_back(inner.name + "_" + suffix);
    }
    // chain lists only the path being expanded, so the name goes once its members are done; the
    // depth test counts on that. The failing returns above skip this, as they end the whole
    // expansion.
    chain.pop_back();

    // The empty mix-in list keeps the result from being mixed again. It is stored under the iset
    // and cpuType that the lookup at the top of this method uses.
    GroupRecord derived{derivedGroup, members, {}, group.iset, group.cpuType};
    if (!db_.addGroup(derived)) {
        std::cerr << "Unable to Mix " << quoted(mixIn.name) << " with the Group " << quoted(group.name)
                  << " (See above in the error log)" << std::endl;
        return false;
    }
    return true;
}
