// Word wrapper in one pass over the input.
#include "foundation/parse/WordWrap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vq {

namespace {

bool isWordByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 128;
}

// Punctuation that stays attached to the word it directly follows.
bool isTrailingPunctuation(unsigned char c) { return c != 0 && std::strchr("!\"%'),-.:;]_}", c) != nullptr; }

class Wrapper {
public:
    Wrapper(const char* begin, const char* end, const WrapSettings& settings, std::string& out)
        : p_(begin), end_(end), out_(out), base_(out.size())
    {
        const uint32_t w = std::max<uint32_t>(settings.width, 2);
        W_ = w;
        L_ = w - 1;
        M_ = w - 2;
        threshold_ = std::min(settings.splitThreshold, M_);
        indent_ = std::min(settings.indent, M_);
        const size_t length = static_cast<size_t>(end_ - p_);
        out_.reserve(base_ + length + length / 2);
    }

    void run()
    {
        while (p_ < end_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == ' ' || c == '\t' || c == '\n') {
                if (!blankRun())
                    break;
            } else {
                other();
            }
        }
        trimEnd();
    }

private:
    void trimEnd()
    {
        while (out_.size() > base_ && (out_.back() == ' ' || out_.back() == '\t'))
            out_.pop_back();
    }

    void newLine()
    {
        trimEnd();
        out_.push_back('\n');
        out_.append(indent_, ' ');
        column_ = indent_;
    }

    // Stars of a bullet starting at q, or 0: "*"s, a space and a non-space,
    // with at least three bytes from the first byte after the stars.
    uint32_t bulletStars(const char* q) const
    {
        const char* s = q;
        while (s < end_ && *s == '*')
            ++s;
        if (s == q || end_ - s < 3 || s[0] != ' ' || s[1] == ' ')
            return 0;
        return static_cast<uint32_t>(std::min<ptrdiff_t>(s - q, UINT32_MAX));
    }

    uint32_t bulletIndent(uint32_t base, uint32_t stars) const
    {
        const uint64_t wanted = uint64_t{base} + stars + 1;
        return static_cast<uint32_t>(std::min<uint64_t>(wanted, M_));
    }

    // Returns false when the input ends after the run.
    bool blankRun()
    {
        const char* runStart = p_;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t'))
            ++p_;
        uint64_t n = static_cast<uint64_t>(p_ - runStart);
        if (atLineStart_) {
            atLineStart_ = false;
            n = std::min<uint64_t>(n, M_);
            indent_ = static_cast<uint32_t>(n);
            if (const uint32_t stars = bulletStars(p_))
                indent_ = bulletIndent(static_cast<uint32_t>(n), stars);
        }
        if (p_ == end_)
            return false;
        if (*p_ == '\n') {
            ++p_;
            indent_ = 0;
            trimEnd();
            out_.push_back('\n');
            column_ = 0;
            atLineStart_ = true;
            return true;
        }
        if (column_ + n <= L_) {
            out_.append(runStart, static_cast<size_t>(n));
            column_ += static_cast<uint32_t>(n);
        } else {
            newLine();
        }
        return true;
    }

    void other()
    {
        if (atLineStart_) {
            if (const uint32_t stars = bulletStars(p_))
                indent_ = bulletIndent(indent_, stars);
            atLineStart_ = false;
        }
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (!isWordByte(c)) {
            if (column_ == L_)
                newLine();
            out_.push_back(static_cast<char>(c));
            ++column_;
            ++p_;
            return;
        }
        const char* word = p_;
        while (p_ < end_ && isWordByte(static_cast<unsigned char>(*p_)))
            ++p_;
        if (p_ < end_ && isTrailingPunctuation(static_cast<unsigned char>(*p_)))
            ++p_;
        uint64_t length = static_cast<uint64_t>(p_ - word);
        while (column_ + length > L_) {
            const uint32_t room = W_ - column_;
            if (room > threshold_ || indent_ + length > L_) {
                const uint32_t part = room - 1; // fills the line up to L
                out_.append(word, part);
                word += part;
                length -= part;
            }
            newLine();
        }
        out_.append(word, static_cast<size_t>(length));
        column_ += static_cast<uint32_t>(length);
    }

    const char* p_;
    const char* end_;
    std::string& out_;
    size_t base_;
    uint32_t W_ = 2, L_ = 1, M_ = 0;
    uint32_t threshold_ = 0;
    uint32_t indent_ = 0;
    uint32_t column_ = 0;
    bool atLineStart_ = true;
};

} // namespace

void wrap_text(const char* begin, const char* end, const WrapSettings& settings, std::string& out)
{
    if (begin == nullptr || end == nullptr || end < begin)
        return;
    Wrapper(begin, end, settings, out).run();
}

std::string wrap_text(const char* begin, const char* end, const WrapSettings& settings)
{
    std::string out;
    wrap_text(begin, end, settings, out);
    return out;
}

} // namespace vq
