// Number lists, ranges, index sets and their compact printer.
#include "foundation/parse/NumberList.h"

#include "foundation/parse/TokenScanner.h"

#include <algorithm>

namespace vq::parse {

namespace {

size_t limitOf(const std::string& s, size_t end) { return end < s.size() ? end : s.size(); }

// The end for reading the item at pos: the first "," after the item's first
// byte that is not blank, else end. No number reaches past a ",", so the
// token and the number read within it give the same positions as when read
// to end; read to end, each item of a list without blanks scanned the rest
// of the list as its token, the list's size squared.
size_t itemEnd(const std::string& s, size_t pos, size_t end)
{
    const size_t limit = limitOf(s, end);
    size_t first = pos;
    while (first < limit && (s[first] == ' ' || s[first] == '\t' || s[first] == '\n'))
        ++first;
    if (first >= limit)
        return end;
    const size_t comma = s.find(',', first + 1);
    return comma < limit ? comma : end;
}

// One scan for parseRanges and parseRangeItems; add(low, isRange, high).
template <typename Add>
size_t scanRanges(const std::string& s, char separator, size_t begin, size_t end, Add add)
{
    const size_t limit = limitOf(s, end);
    size_t pos = begin;
    for (;;) {
        const size_t item = itemEnd(s, pos, end);
        const TokenSpan token = nextToken(s, pos, item);
        if (token.length == 0)
            return end;
        const NumberScan low = readNumberAt(s, pos, item);
        if (!low.ok)
            return token.start >= limit ? end : token.start;
        size_t p = low.span.next;
        if (p >= limit) {
            add(low.value, false, 0);
            return end;
        }
        if (s[p] == ',') {
            add(low.value, false, 0);
            if (p + 1 >= limit)
                return p;
            pos = p + 1;
            continue;
        }
        if (s[p] != separator) {
            add(low.value, false, 0);
            return p;
        }
        const NumberScan high = readNumberAt(s, p + 1, itemEnd(s, p + 1, end));
        if (!high.ok) {
            add(low.value, false, 0);
            return p;
        }
        add(low.value, true, high.value);
        p = high.span.next;
        if (p >= limit)
            return end;
        if (s[p] != ',')
            return p;
        if (p + 1 >= limit)
            return p;
        pos = p + 1;
    }
}

void writeHeader(std::ostream& err, const std::string& what, const std::string& text)
{
    err << "Failed to parse " << what << ":-\n"
        << "     " << text << "\n";
}

// Every failing range repeats the header with the whole text; for a long
// list of failing ranges that is the text's size squared. The header is
// repeated while the echoed text fits the budget; past it a failing range
// writes only its own line.
class HeaderBudget {
public:
    explicit HeaderBudget(const std::string& text) : left(16 * text.size() + 65536) {}
    void write(std::ostream& err, const std::string& what, const std::string& text)
    {
        const size_t cost = what.size() + text.size() + 24;
        if (cost > left) {
            left = 0;
            return;
        }
        left -= cost;
        writeHeader(err, what, text);
    }

private:
    size_t left;
};

} // namespace

size_t parseRanges(const std::string& s, std::vector<std::pair<uint64_t, uint64_t>>& out, size_t begin, size_t end)
{
    return scanRanges(s, '-', begin, end,
                      [&](uint64_t low, bool isRange, uint64_t high) { out.emplace_back(low, isRange ? high : low); });
}

size_t parseRangeItems(const std::string& s, char separator, std::vector<RangeItem>& out, size_t begin, size_t end)
{
    return scanRanges(s, separator, begin, end, [&](uint64_t low, bool isRange, uint64_t high) {
        out.push_back(RangeItem{low, isRange, isRange ? high : 0});
    });
}

size_t parseNumberList(const std::string& s, std::vector<uint64_t>& out, size_t begin, size_t end)
{
    const size_t limit = limitOf(s, end);
    size_t pos = begin;
    size_t comma = npos; // the "," before the current item
    for (;;) {
        const size_t item = itemEnd(s, pos, end);
        const TokenSpan token = nextToken(s, pos, item);
        if (token.length == 0)
            return comma == npos ? end : comma;
        const NumberScan n = readNumberAt(s, pos, item);
        if (!n.ok)
            return comma == npos ? token.start : comma;
        out.push_back(n.value);
        const size_t p = n.span.next;
        if (p >= limit)
            return end;
        if (s[p] != ',')
            return p;
        comma = p;
        pos = p + 1;
    }
}

bool parseNumberSet(std::vector<bool>& out, std::ostream& err, const std::string& what, const std::string& s,
                    uint32_t maximum, bool rejectAboveMaximum, size_t begin, size_t end)
{
    out.clear();
    const size_t from = std::min(begin, s.size());
    const std::string text = s.substr(from, limitOf(s, end) > from ? limitOf(s, end) - from : 0);

    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const size_t stop = parseRanges(s, ranges, begin, end);
    if (stop != end && stop != npos) {
        writeHeader(err, what, text);
        err << "     " << std::string(stop > from ? stop - from : 0, ' ') << "^\n"
            << "Expecting a list of numbers like:-\n"
            << "     1-10, 15, 22-23\n";
        return false;
    }

    bool failed = false;
    HeaderBudget headers(text);
    for (auto [low, high] : ranges) {
        if (low > high) {
            headers.write(err, what, text);
            err << "The range " << std::to_string(low) << "-" << std::to_string(high)
                << " is not an ascending range.\n";
            failed = true;
            continue;
        }
        if (high > maximum) {
            if (rejectAboveMaximum) {
                headers.write(err, what, text);
                err << "The range " << std::to_string(low);
                if (low != high)
                    err << "-" << std::to_string(high);
                err << " specifies a maximum greater than " << std::to_string(maximum) << ".\n";
                failed = true;
                continue;
            }
            high = maximum;
            low = std::min<uint64_t>(low, maximum);
        }
        if (failed)
            continue;
        if (out.size() < high + 1)
            out.resize(high + 1, false);
        for (uint64_t i = low; i <= high; ++i)
            out[i] = true;
    }
    if (failed) {
        out.clear();
        return false;
    }
    return true;
}

void printNumberList(NumberListPrinter& state, bool bit)
{
    if (state.index == 0 || state.os == nullptr)
        return; // more bits fed than announced
    const uint32_t index = --state.index;
    auto closeRun = [&](uint32_t low) {
        *state.os << state.separator << std::to_string(state.runStart);
        if (state.runStart != low)
            *state.os << "-" << std::to_string(low);
        state.runStart = NumberListPrinter::noRun;
        state.separator = ", ";
    };
    if (bit) {
        if (state.runStart == NumberListPrinter::noRun)
            state.runStart = index;
        if (index == 0)
            closeRun(0);
    } else if (state.runStart != NumberListPrinter::noRun) {
        closeRun(index + 1);
    }
}

std::ostream& printBitRanges(std::ostream& os, uint64_t mask)
{
    NumberListPrinter state;
    state.os = &os;
    state.index = 64;
    for (int i = 63; i >= 0; --i)
        printNumberList(state, ((mask >> i) & 1) != 0);
    return os;
}

} // namespace vq::parse
