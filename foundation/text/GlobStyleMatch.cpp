// Glob matching. The pattern is cut into single-byte elements and stars
// first. Between two stars lies a segment of fixed length; the text matches
// when the first segment matches at its start, the last at its end and each
// segment between, in order, at its leftmost place after the one before (a
// later place only leaves less text for the rest). The leftmost place is
// found with a bit-parallel scan, so a match costs about text length times
// segment length / 64 and memory in proportion to the pattern, whatever the
// number of stars: the depth-first search over (star, position) pairs needed
// a bit per pair, 500 MB for 20,000 stars against 200,000 bytes.
#include "foundation/text/GlobStyleMatch.h"

#include <bitset>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

enum class Kind : uint8_t { Star, Any, Byte, Class, RunawayClass, FinalBackslash };

struct Element {
    Kind kind;
    unsigned char byte = 0;
    uint32_t classIndex = 0;
};

struct Compiled {
    std::vector<Element> elements;
    std::vector<std::bitset<256>> classes;
};

// Reads the class whose "[" is at pattern[open]; returns the index after
// its "]", or npos when the pattern ends first.
size_t readClass(const std::string& p, size_t open, std::bitset<256>& set)
{
    set.reset();
    bool negate = false;
    size_t i = open + 1;
    if (i < p.size() && p[i] == '!') {
        negate = true;
        ++i;
    }
    const size_t first = i;
    bool rangeOpen = false;
    for (;; ++i) {
        if (i >= p.size())
            return std::string::npos;
        const auto c = static_cast<unsigned char>(p[i]);
        if (i == first && (c == ']' || c == '-')) {
            set.set(c);
            continue;
        }
        if (c == ']') {
            if (rangeOpen)
                set.set('-');
            break;
        }
        if (rangeOpen) {
            if (c == '-' || c == '!')
                continue; // the range stays open
            const auto lo = static_cast<unsigned char>(p[i - 2]);
            for (unsigned b = lo; b <= c; ++b)
                set.set(b);
            rangeOpen = false;
            continue;
        }
        if (c == '-') {
            rangeOpen = true;
            continue;
        }
        set.set(c);
    }
    if (negate)
        set.flip();
    return i + 1;
}

Compiled compile(const std::string& p)
{
    Compiled out;
    for (size_t i = 0; i < p.size();) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '*') {
            // A run of stars matches what one star matches, in the same order.
            if (out.elements.empty() || out.elements.back().kind != Kind::Star)
                out.elements.push_back({Kind::Star});
            ++i;
        } else if (c == '?') {
            out.elements.push_back({Kind::Any});
            ++i;
        } else if (c == '\\') {
            if (i + 1 == p.size()) {
                out.elements.push_back({Kind::FinalBackslash});
                break;
            }
            out.elements.push_back({Kind::Byte, static_cast<unsigned char>(p[i + 1])});
            i += 2;
        } else if (c == '[') {
            std::bitset<256> set;
            const size_t next = readClass(p, i, set);
            if (next == std::string::npos) {
                out.elements.push_back({Kind::RunawayClass});
                break;
            }
            out.elements.push_back({Kind::Class, 0, static_cast<uint32_t>(out.classes.size())});
            out.classes.push_back(set);
            i = next;
        } else {
            out.elements.push_back({Kind::Byte, c});
            ++i;
        }
    }
    return out;
}

bool accepts(const Compiled& pat, const Element& e, unsigned char c)
{
    switch (e.kind) {
    case Kind::Any:
        return true;
    case Kind::Byte:
        return c == e.byte;
    case Kind::Class:
        return pat.classes[e.classIndex].test(c);
    default:
        return false;
    }
}

// A segment: elements [begin, end) of the pattern, none of them a star.
struct Segment {
    size_t begin;
    size_t end;
    size_t size() const { return end - begin; }
};

bool matchesAt(const Compiled& pat, const std::vector<Element>& el, Segment seg, const std::string& text, size_t at)
{
    for (size_t k = 0; k < seg.size(); ++k)
        if (!accepts(pat, el[seg.begin + k], static_cast<unsigned char>(text[at + k])))
            return false;
    return true;
}

// The leftmost start s >= from with s + size <= limit where the segment
// matches, or npos. Shift-and: bit j of the state says the last j + 1 bytes
// match the segment's first j + 1 elements.
size_t findLeftmost(const Compiled& pat, const std::vector<Element>& el, Segment seg, const std::string& text,
                    size_t from, size_t limit)
{
    const size_t m = seg.size();
    if (m == 0)
        return from <= limit ? from : std::string::npos;
    if (limit < from || limit - from < m)
        return std::string::npos;
    const size_t words = (m + 63) / 64;
    std::vector<uint64_t> masks(256 * words, 0);
    for (size_t j = 0; j < m; ++j) {
        const uint64_t bit = uint64_t(1) << (j % 64);
        for (unsigned c = 0; c < 256; ++c)
            if (accepts(pat, el[seg.begin + j], static_cast<unsigned char>(c)))
                masks[c * words + j / 64] |= bit;
    }
    const uint64_t last = uint64_t(1) << ((m - 1) % 64);
    std::vector<uint64_t> state(words, 0);
    for (size_t i = from; i < limit; ++i) {
        const uint64_t* mask = &masks[static_cast<unsigned char>(text[i]) * words];
        uint64_t carry = 1;
        for (size_t w = 0; w < words; ++w) {
            const uint64_t next = state[w] >> 63;
            state[w] = ((state[w] << 1) | carry) & mask[w];
            carry = next;
        }
        if (state[words - 1] & last)
            return i + 1 - m;
    }
    return std::string::npos;
}

// Whole-text match of elements that are stars and single-byte elements.
bool matchElements(const Compiled& pat, const std::vector<Element>& el, const std::string& text)
{
    std::vector<Segment> segs;
    size_t start = 0;
    for (size_t k = 0; k <= el.size(); ++k)
        if (k == el.size() || el[k].kind == Kind::Star) {
            segs.push_back({start, k});
            start = k + 1;
        }
    const size_t n = text.size();
    if (segs.size() == 1)
        return segs[0].size() == n && matchesAt(pat, el, segs[0], text, 0);
    const Segment first = segs.front();
    const Segment tail = segs.back();
    if (first.size() + tail.size() > n || !matchesAt(pat, el, first, text, 0))
        return false;
    const size_t tailAt = n - tail.size();
    size_t at = first.size();
    for (size_t k = 1; k + 1 < segs.size(); ++k) {
        const size_t found = findLeftmost(pat, el, segs[k], text, at, tailAt);
        if (found == std::string::npos)
            return false;
        at = found + segs[k].size();
    }
    return matchesAt(pat, el, tail, text, tailAt);
}

} // namespace

bool GlobStyleMatch(const std::string& pattern, const std::string& text)
{
    Compiled pat = compile(pattern);
    if (pat.elements.empty() ||
        (pat.elements.back().kind != Kind::RunawayClass && pat.elements.back().kind != Kind::FinalBackslash))
        return matchElements(pat, pat.elements, text);
    // A broken class or a final backslash ends the pattern, so nothing
    // matches; the fault is reported when matching can reach it: when what
    // comes before it matches a beginning of the text (for the class, one
    // that leaves a byte).
    const Kind fault = pat.elements.back().kind;
    std::vector<Element> reach(pat.elements.begin(), pat.elements.end() - 1);
    if (fault == Kind::RunawayClass)
        reach.push_back({Kind::Any});
    if (reach.empty() || reach.back().kind != Kind::Star)
        reach.push_back({Kind::Star});
    if (!matchElements(pat, reach, text))
        return false;
    if (fault == Kind::RunawayClass)
        throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
    throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
}
