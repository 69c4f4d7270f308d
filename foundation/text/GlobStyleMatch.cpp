// Glob matching. The pattern is cut into single-byte elements and stars
// first. Between two stars lies a segment of fixed length; the text matches
// when the first segment matches at its start, the last at its end and each
// segment between, in order, at its leftmost place after the one before (a
// later place only leaves less text for the rest). The leftmost place of a
// segment of single bytes is found in one pass over the text
// (Knuth-Morris-Pratt); another tries the places of its longest run of
// single bytes or of its rarest element, or joins the places of its pieces
// (runs of bytes and classes), or scans bit-parallel, whichever costs less.
// Memory is in proportion to the pattern, whatever the number of
// stars: the depth-first search over (star, position) pairs needed a bit per
// pair, 500 MB for 20,000 stars against 200,000 bytes.
#include "foundation/text/GlobStyleMatch.h"

#include <algorithm>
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

// Entry j: the longest proper border of bytes[0..j], for Knuth-Morris-Pratt.
std::vector<size_t> bordersOf(const std::string& bytes)
{
    std::vector<size_t> border(bytes.size(), 0);
    for (size_t j = 1, k = 0; j < bytes.size(); ++j) {
        while (k > 0 && bytes[j] != bytes[k])
            k = border[k - 1];
        if (bytes[j] == bytes[k])
            ++k;
        border[j] = k;
    }
    return border;
}

// A piece of a segment: a run of single bytes or a class, at its offset in
// the segment, with where its search in the text stands.
struct Piece {
    size_t offset = 0;
    size_t length = 1;
    const std::bitset<256>* set = nullptr; // a class; else bytes
    std::string bytes;
    std::vector<size_t> border; // bordersOf(bytes)
    size_t read = 0; // the text before this is read
    size_t matched = 0; // text[read - matched, read) is bytes' beginning
    size_t found = std::string::npos; // the last place found
};

// The leftmost place >= q of the piece that ends by limit, or npos. The
// places asked for never go back, so each text byte is read once for the
// piece (Knuth-Morris-Pratt for bytes).
size_t nextPlace(Piece& p, const std::string& text, size_t q, size_t limit)
{
    if (p.found != std::string::npos && p.found >= q)
        return p.found;
    p.found = std::string::npos;
    if (p.read < q) {
        p.read = q;
        p.matched = 0;
    }
    if (p.set) {
        while (p.read < limit && !p.set->test(static_cast<unsigned char>(text[p.read])))
            ++p.read;
        if (p.read < limit)
            p.found = p.read;
        return p.found;
    }
    // a beginning that started before q is no use
    while (p.matched > 0 && p.read - p.matched < q)
        p.matched = p.border[p.matched - 1];
    const size_t m = p.bytes.size();
    while (p.read < limit) {
        const char c = text[p.read++];
        while (p.matched > 0 && c != p.bytes[p.matched])
            p.matched = p.border[p.matched - 1];
        if (c == p.bytes[p.matched])
            ++p.matched;
        if (p.matched == m) {
            p.found = p.read - m;
            p.matched = p.border[m - 1];
            return p.found;
        }
    }
    return std::string::npos;
}

// Calls found(at) for each place at >= from with at + bytes.size() <= limit
// where bytes lie in the text, leftmost first, until found returns true;
// true then. Knuth-Morris-Pratt (nextPlace): each text byte is read once
// however the bytes repeat, so "aaaa...ab" against a long run of "a" costs
// the two lengths, not their product.
template <typename Found>
bool forEachPlace(const std::string& bytes, const std::string& text, size_t from, size_t limit, Found found)
{
    if (bytes.empty() || limit < from || limit - from < bytes.size())
        return false;
    Piece p;
    p.length = bytes.size();
    p.bytes = bytes;
    p.border = bordersOf(bytes);
    for (size_t q = from, at; (at = nextPlace(p, text, q, limit)) != std::string::npos; q = at + 1)
        if (found(at))
            return true;
    return false;
}

// The segment's bytes when all its elements are single bytes.
bool literalBytes(const std::vector<Element>& el, Segment seg, std::string& bytes)
{
    bytes.clear();
    for (size_t k = seg.begin; k < seg.end; ++k) {
        if (el[k].kind != Kind::Byte)
            return false;
        bytes.push_back(static_cast<char>(el[k].byte));
    }
    return true;
}

// Shift-and from from: bit j of the state says the last j + 1 bytes match
// the segment's first j + 1 elements. Only the words up to the highest set
// bit are shifted. The leftmost start, or npos.
size_t scanBitParallel(const Compiled& pat, const std::vector<Element>& el, Segment seg, const std::string& text,
                       size_t from, size_t limit)
{
    const size_t m = seg.size();
    const size_t words = (m + 63) / 64;
    std::vector<uint64_t> masks(256 * words, 0);
    std::vector<uint64_t> any(words, 0);
    for (size_t j = 0; j < m; ++j) {
        const uint64_t bit = uint64_t(1) << (j % 64);
        const Element& e = el[seg.begin + j];
        if (e.kind == Kind::Byte) {
            masks[e.byte * words + j / 64] |= bit;
        } else if (e.kind == Kind::Class) {
            const std::bitset<256>& set = pat.classes[e.classIndex];
            for (size_t c = set._Find_first(); c < 256; c = set._Find_next(c))
                masks[c * words + j / 64] |= bit;
        } else {
            any[j / 64] |= bit;
        }
    }
    for (size_t c = 0; c < 256; ++c)
        for (size_t w = 0; w < words; ++w)
            masks[c * words + w] |= any[w];
    const uint64_t last = uint64_t(1) << ((m - 1) % 64);
    std::vector<uint64_t> state(words, 0);
    size_t live = 0; // words [live, words) are zero
    for (size_t i = from; i < limit; ++i) {
        const uint64_t* mask = &masks[static_cast<unsigned char>(text[i]) * words];
        const size_t upto = std::min(live + 1, words);
        uint64_t carry = 1;
        live = 0;
        for (size_t w = 0; w < upto; ++w) {
            const uint64_t next = state[w] >> 63;
            state[w] = ((state[w] << 1) | carry) & mask[w];
            carry = next;
            if (state[w])
                live = w + 1;
        }
        if (state[words - 1] & last)
            return i + 1 - m;
    }
    return std::string::npos;
}

// How often each byte, and the bytes of each class, occur in the text:
// counted once per match, when a segment other than single bytes is searched.
struct TextCounts {
    const std::string& text;
    const Compiled& pat;
    bool counted = false;
    uint64_t of[256] = {};
    std::vector<uint64_t> classes; // ~0: not counted yet
    uint64_t byte(unsigned char b)
    {
        count();
        return of[b];
    }
    uint64_t ofClass(uint32_t index)
    {
        count();
        uint64_t& c = classes[index];
        if (c == ~uint64_t(0)) {
            c = 0;
            const std::bitset<256>& set = pat.classes[index];
            for (size_t b = set._Find_first(); b < 256; b = set._Find_next(b))
                c += of[b];
        }
        return c;
    }

private:
    void count()
    {
        if (counted)
            return;
        for (const char c : text)
            ++of[static_cast<unsigned char>(c)];
        classes.assign(pat.classes.size(), ~uint64_t(0));
        counted = true;
    }
};

// Whether the segment matches at start; the elements compared are added to
// work.
bool checkAt(const Compiled& pat, const std::vector<Element>& el, Segment seg, const std::string& text, size_t start,
             uint64_t& work)
{
    for (size_t k = 0; k < seg.size(); ++k) {
        ++work;
        if (!accepts(pat, el[seg.begin + k], static_cast<unsigned char>(text[start + k])))
            return false;
    }
    return true;
}

// The segment's runs of single bytes and its classes ("?" takes any byte).
std::vector<Piece> piecesOf(const Compiled& pat, const std::vector<Element>& el, Segment seg)
{
    std::vector<Piece> pieces;
    for (size_t j = 0; j < seg.size(); ++j) {
        const Element& e = el[seg.begin + j];
        if (e.kind == Kind::Class) {
            Piece c;
            c.offset = j;
            c.set = &pat.classes[e.classIndex];
            pieces.push_back(std::move(c));
        } else if (e.kind == Kind::Byte) {
            if (pieces.empty() || pieces.back().set || pieces.back().offset + pieces.back().length != j) {
                Piece b;
                b.offset = j;
                b.length = 0;
                pieces.push_back(std::move(b));
            }
            pieces.back().bytes.push_back(static_cast<char>(e.byte));
            ++pieces.back().length;
        }
    }
    for (Piece& b : pieces)
        if (!b.set)
            b.border = bordersOf(b.bytes);
    return pieces;
}

// The number of pieces: joinPieces reads the text about once for each.
size_t pieceCount(const std::vector<Element>& el, Segment seg)
{
    size_t n = 0;
    for (size_t j = 0; j < seg.size(); ++j) {
        const Kind kind = el[seg.begin + j].kind;
        n += kind == Kind::Class || (kind == Kind::Byte && (j == 0 || el[seg.begin + j - 1].kind != Kind::Byte));
    }
    return n;
}

// The leftmost start s >= from with s <= lastStart where every piece lies
// at s plus its offset, or npos: each piece in turn is found at or after
// the start so far, and a later place moves the start, until all agree.
// About the text's length for each piece, whatever the text repeats: a
// segment of a million bytes and one "?" checked at each place where its
// bytes begin cost the two lengths' product.
size_t joinPieces(const Compiled& pat, const std::vector<Element>& el, Segment seg, const std::string& text,
                  size_t from, size_t lastStart)
{
    std::vector<Piece> pieces = piecesOf(pat, el, seg);
    if (pieces.empty())
        return from;
    size_t start = from;
    size_t agree = 0;
    for (size_t j = 0;; j = (j + 1) % pieces.size()) {
        Piece& p = pieces[j];
        const size_t at = nextPlace(p, text, start + p.offset, lastStart + p.offset + p.length);
        if (at == std::string::npos)
            return std::string::npos;
        if (at - p.offset > start) {
            start = at - p.offset;
            agree = 1;
        } else {
            ++agree;
        }
        if (agree == pieces.size())
            return start;
    }
}

// The leftmost start s >= from with s + size <= limit where the segment
// matches, or npos. A segment of single bytes is found by forEachPlace.
// Another is anchored on what the text holds least of: its longest run of
// single bytes (found by forEachPlace) or its rarest element; none in the
// text, no match, in one pass. Each place of the anchor is checked element
// by element while those checks cost less than the cheaper of two searches
// would have for the text passed so far: the join of the segment's pieces
// (a text byte read for each piece) and the bit-parallel scan (a word for
// each 64 elements). Past that, that search goes on from there, so a search
// never costs much more than the text's length times the fewer of the two,
// and usually the text's length.
size_t findLeftmost(const Compiled& pat, const std::vector<Element>& el, Segment seg, const std::string& text,
                    size_t from, size_t limit, TextCounts& counts)
{
    const size_t m = seg.size();
    if (m == 0)
        return from <= limit ? from : std::string::npos;
    if (limit < from || limit - from < m)
        return std::string::npos;
    std::string bytes;
    if (literalBytes(el, seg, bytes)) {
        size_t at = std::string::npos;
        forEachPlace(bytes, text, from, limit, [&](size_t place) {
            at = place;
            return true;
        });
        return at;
    }
    // the rarest element, and the longest run of single bytes (as rare as its rarest byte)
    size_t rareOffset = 0;
    uint64_t rareCount = ~uint64_t(0);
    size_t runOffset = 0;
    size_t runLength = 0;
    uint64_t runCount = ~uint64_t(0);
    for (size_t j = 0, runStart = 0; j < m; ++j) {
        const Element& e = el[seg.begin + j];
        uint64_t count = text.size();
        if (e.kind == Kind::Byte)
            count = counts.byte(e.byte);
        else if (e.kind == Kind::Class)
            count = counts.ofClass(e.classIndex);
        if (count < rareCount) {
            rareCount = count;
            rareOffset = j;
        }
        if (e.kind != Kind::Byte) {
            runStart = j + 1;
        } else if (j + 1 - runStart > runLength) {
            runOffset = runStart;
            runLength = j + 1 - runStart;
        }
    }
    if (rareCount == 0)
        return std::string::npos;
    if (runLength >= 2) {
        runCount = ~uint64_t(0);
        for (size_t k = runOffset; k < runOffset + runLength; ++k)
            runCount = std::min<uint64_t>(runCount, counts.byte(el[seg.begin + k].byte));
    }
    const size_t lastStart = limit - m;
    // what the cheaper search after the checks costs a text byte: the
    // bit-parallel scan its words, the join of pieces its pieces
    const uint64_t words = (m + 63) / 64;
    const uint64_t pieces = pieceCount(el, seg);
    const uint64_t perByte = std::min(words, pieces + 1);
    uint64_t work = 0;
    // the checks may cost what that search would have for the text passed,
    // and one segment's length
    auto overBudget = [&](size_t start) { return work > (start - from + 1) * perByte + m; };
    size_t found = std::string::npos;
    size_t resume = std::string::npos; // where the scan takes over
    if (runLength >= 2 && runCount <= rareCount) {
        bytes.clear();
        for (size_t k = runOffset; k < runOffset + runLength; ++k)
            bytes.push_back(static_cast<char>(el[seg.begin + k].byte));
        forEachPlace(bytes, text, from + runOffset, lastStart + runOffset + runLength, [&](size_t place) {
            const size_t start = place - runOffset;
            if (overBudget(start)) {
                resume = start;
                return true;
            }
            if (!checkAt(pat, el, seg, text, start, work))
                return false;
            found = start;
            return true;
        });
    } else {
        const Element& rare = el[seg.begin + rareOffset];
        for (size_t start = from; start <= lastStart; ++start) {
            if (!accepts(pat, rare, static_cast<unsigned char>(text[start + rareOffset])))
                continue;
            if (overBudget(start)) {
                resume = start;
                break;
            }
            if (checkAt(pat, el, seg, text, start, work)) {
                found = start;
                break;
            }
        }
    }
    if (resume == std::string::npos)
        return found;
    if (pieces + 1 <= words)
        return joinPieces(pat, el, seg, text, resume, lastStart);
    return scanBitParallel(pat, el, seg, text, resume, limit);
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
    TextCounts counts{text, pat};
    for (size_t k = 1; k + 1 < segs.size(); ++k) {
        const size_t found = findLeftmost(pat, el, segs[k], text, at, tailAt, counts);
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
