// Glob matching. The pattern is cut into single-byte elements and stars
// first; matching is the plain depth-first search (a star first matches the
// empty run), with the failed (star, text position) pairs remembered so that
// no pair is searched twice.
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

} // namespace

bool GlobStyleMatch(const std::string& pattern, const std::string& text)
{
    const Compiled pat = compile(pattern);
    const std::vector<Element>& el = pat.elements;
    const size_t nText = text.size();

    std::vector<size_t> starSlot(el.size(), 0);
    size_t stars = 0;
    for (size_t k = 0; k < el.size(); ++k)
        if (el[k].kind == Kind::Star)
            starSlot[k] = stars++;
    std::vector<bool> starTried(stars * (nText + 1), false);

    struct State {
        size_t pi;
        size_t ti;
    };
    std::vector<State> pending; // alternatives still to try, most recent last
    size_t pi = 0;
    size_t ti = 0;
    for (;;) {
        bool failed = false;
        if (pi == el.size()) {
            if (ti == nText)
                return true;
            failed = true;
        } else {
            const Element& e = el[pi];
            switch (e.kind) {
            case Kind::Star: {
                const size_t slot = starSlot[pi] * (nText + 1) + ti;
                if (starTried[slot]) {
                    failed = true;
                    break;
                }
                starTried[slot] = true;
                if (ti < nText)
                    pending.push_back({pi, ti + 1});
                ++pi;
                break;
            }
            case Kind::Any:
                if (ti < nText) {
                    ++pi;
                    ++ti;
                } else {
                    failed = true;
                }
                break;
            case Kind::Byte:
                if (ti < nText && static_cast<unsigned char>(text[ti]) == e.byte) {
                    ++pi;
                    ++ti;
                } else {
                    failed = true;
                }
                break;
            case Kind::Class:
                if (ti < nText && pat.classes[e.classIndex].test(static_cast<unsigned char>(text[ti]))) {
                    ++pi;
                    ++ti;
                } else {
                    failed = true;
                }
                break;
            case Kind::RunawayClass:
                if (ti == nText) {
                    failed = true;
                    break;
                }
                throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
            case Kind::FinalBackslash:
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            }
        }
        if (failed) {
            if (pending.empty())
                return false;
            pi = pending.back().pi;
            ti = pending.back().ti;
            pending.pop_back();
        }
    }
}
