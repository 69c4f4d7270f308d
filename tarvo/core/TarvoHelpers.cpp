// Shared helpers of the Tarvo core and transport.
#include "tarvo/core/TarvoHelpers.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/env/Thread.h"
#include "tarvo/core/TarvoErrorException.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sstream>
#include <unistd.h>

using tarvo::r0main::E_error_loading_dso;
using tarvo::r0main::TarvoErrorExceptionString;
using tarvo::r0main::TarvoInternalError;

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the bytes
// there are not one.
size_t utf8SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned b = p[0];
    if (b < 0x80)
        return 1;
    size_t n;
    uint32_t cp;
    uint32_t min;
    if (b >= 0xC0 && b <= 0xDF) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF7) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

using Sha1Function = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);
std::atomic<Sha1Function> g_sha1{nullptr};
using ThreadStopFunction = void (*)();
std::atomic<ThreadStopFunction> g_sha1ThreadStop{nullptr};
std::mutex g_sha1Mutex;

} // namespace

std::string tarvo_format_number(const char* format, uint64_t value)
{
    char buf[80];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned long long>(value));
#pragma GCC diagnostic pop
    return buf;
}

std::string tarvo_format_uint(uint64_t value, int width, bool prefix, bool lowercase)
{
    std::ostringstream os;
    if (prefix)
        os << "0x";
    os << std::hex;
    if (!lowercase)
        os << std::uppercase;
    if (width > 0)
        os.width(width);
    os << value;
    return os.str();
}

std::string tarvo_format_prefixed(uint32_t decimals, bool base1024, bool integerWithoutPrefix, double value)
{
    static const char kPrefixes[] = "yzafpnum kMGTPEZY";
    const double base = base1024 ? 1024.0 : 1000.0;
    int index = 8;
    if (value >= base) {
        for (int i = 0; i < 8 && value >= base; ++i) {
            value /= base;
            ++index;
        }
    } else if (value < 0.999999 && !base1024) {
        for (int i = 0; i < 8 && value < 0.999999; ++i) {
            value *= 1000.0;
            --index;
        }
    }
    int width;
    int prec = static_cast<int>(decimals);
    if (index == 8 && integerWithoutPrefix) {
        width = 4;
        prec = 0;
    } else {
        width = prec + 4;
    }
    const char prefix[2] = {index == 8 ? '\0' : kPrefixes[index], '\0'};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%*.*f %.1s", width, prec, value, prefix);
    return buf;
}

bool tarvo_string_startsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool tarvo_string_startsWithNoCase(const std::string& s, const std::string& prefix)
{
    if (prefix.size() > s.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != lower(prefix[i]))
            return false;
    return true;
}

bool tarvo_string_contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool tarvo_string_equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && tarvo_string_startsWithNoCase(a, b);
}

std::string tarvo_string_trim(const std::string& s)
{
    size_t first = 0;
    while (first < s.size() && isTrimmed(s[first]))
        ++first;
    if (first == s.size())
        return {};
    size_t last = s.size();
    while (isTrimmed(s[last - 1]))
        --last;
    return s.substr(first, last - first);
}

std::string tarvo_string_toLower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(lower(c));
    return s;
}

bool tarvo_string_toBool(const std::string& s, bool& error)
{
    error = false;
    const std::string t = tarvo_string_toLower(tarvo_string_trim(s));
    for (const char* w : {"true", "t", "yes", "y", "enable", "enabled"})
        if (t == w)
            return true;
    for (const char* w : {"false", "f", "no", "n", "disable", "disabled"})
        if (t == w)
            return false;
    if (!t.empty()) {
        const char* begin = t.c_str();
        char* stop = nullptr;
        const long n = std::strtol(begin, &stop, 0);
        if (stop != begin && *stop == '\0')
            return n != 0;
        const double d = std::strtod(begin, &stop);
        if (stop != begin && *stop == '\0')
            return d < 0 || d > 0;
    }
    error = true;
    return false;
}

uint64_t tarvo_string_toSize(const std::string& s, bool& error)
{
    error = false;
    const char* begin = s.c_str();
    char* stop = nullptr;
    errno = 0;
    uint64_t value = std::strtoull(begin, &stop, 0);
    const bool outOfRange = errno == ERANGE;
    const char* p = stop;
    unsigned shift = 0;
    switch (*p) {
    case 'k':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    case 'T':
        shift = 40;
        break;
    case 'P':
        shift = 50;
        break;
    case 'E':
        shift = 60;
        break;
    default:
        break;
    }
    if (shift)
        ++p;
    // Shifted without a check, a suffixed number too large for 64 bits would
    // wrap to a small size; it is bad input instead.
    const bool overflow = shift && (value >> (64 - shift)) != 0;
    if (p == begin || p != begin + s.size() || outOfRange || overflow) {
        error = true;
        return 0;
    }
    return value << shift;
}

std::string tarvo_string_toIdentifier(const std::string& s)
{
    std::string out;
    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0])))
        out += '_';
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

void tarvo_string_replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

bool tarvo_string_isFloatLiteral(const std::string& s)
{
    if (s.find_first_of(".pP") != std::string::npos)
        return true;
    if (s.size() < 2)
        return false;
    if (s[1] == 'x' || s[1] == 'X' || (s.size() > 2 && (s[2] == 'x' || s[2] == 'X')))
        return false;
    return s.find_first_of("eE") != std::string::npos;
}

bool tarvo_isSameOrChildName(const std::string& name, const std::string& prefix)
{
    if (prefix.empty())
        return true;
    if (!tarvo_string_startsWith(name, prefix))
        return false;
    return name.size() == prefix.size() || name[prefix.size()] == '.';
}

namespace {

enum class ItemMatch { No, Yes, BadPattern };

// Matches one pattern item (not '*') at p against c; sets next to the item
// after it. c is never the end of the text here.
ItemMatch matchItem(const char* p, unsigned char c, const char*& next)
{
    if (*p == '?') {
        next = p + 1;
        return ItemMatch::Yes;
    }
    if (*p == '\\') {
        if (p[1] == '\0')
            return ItemMatch::BadPattern;
        next = p + 2;
        return static_cast<unsigned char>(p[1]) == c ? ItemMatch::Yes : ItemMatch::No;
    }
    if (*p == '[') {
        const char* q = p + 1;
        bool negate = false;
        if (*q == '!') {
            negate = true;
            ++q;
        }
        bool found = false;
        bool first = true;
        for (;;) {
            if (*q == '\0')
                return ItemMatch::BadPattern;
            if (*q == ']' && !first)
                break;
            first = false;
            const unsigned char lo = static_cast<unsigned char>(*q);
            if (q[1] == '-' && q[2] != ']' && q[2] != '\0') {
                const unsigned char hi = static_cast<unsigned char>(q[2]);
                if (c >= lo && c <= hi)
                    found = true;
                q += 3;
            } else {
                if (c == lo)
                    found = true;
                ++q;
            }
        }
        next = q + 1;
        return found != negate ? ItemMatch::Yes : ItemMatch::No;
    }
    next = p + 1;
    return static_cast<unsigned char>(*p) == c ? ItemMatch::Yes : ItemMatch::No;
}

} // namespace

bool tarvo_globMatch(const char* pattern, const char* text)
{
    // One backtrack point (the latest '*') suffices: a later star can absorb
    // whatever an earlier one would, so this is O(pattern * text).
    const char* p = pattern;
    const char* t = text;
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            starPattern = p;
            starText = t;
            continue;
        }
        if (*t == '\0') {
            if (*p == '\0')
                return true;
        } else if (*p != '\0') {
            const char* next = nullptr;
            const ItemMatch m = matchItem(p, static_cast<unsigned char>(*t), next);
            if (m == ItemMatch::BadPattern)
                return false;
            if (m == ItemMatch::Yes) {
                p = next;
                ++t;
                continue;
            }
        }
        if (!starPattern || *starText == '\0')
            return false;
        p = starPattern;
        t = ++starText;
    }
}

bool tarvo_string_globMatch(const std::string& pattern, const std::string& text)
{
    return tarvo_globMatch(pattern.c_str(), text.c_str());
}

void tarvo_string_split(std::vector<std::string>& out, const std::string& text, char separator, int32_t limit,
                        bool trim, bool skipEmpty)
{
    out.clear();
    if (text.empty())
        return;
    size_t pos = 0;
    int32_t cut = 0;
    for (;;) {
        const size_t sep = text.find(separator, pos);
        const bool last = sep == std::string::npos || (limit >= 1 && cut >= limit);
        std::string part = last ? text.substr(pos) : text.substr(pos, sep - pos);
        if (trim)
            part = tarvo_string_trim(part);
        if (!(skipEmpty && part.empty()))
            out.push_back(std::move(part));
        if (last)
            return;
        ++cut;
        pos = sep + 1;
    }
}

std::string stringvprintf(const char* format, va_list args)
{
    std::vector<char> buf(1024);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int n = std::vsnprintf(buf.data(), buf.size(), format, copy);
#pragma GCC diagnostic pop
        va_end(copy);
        if (n < 0)
            throw TarvoInternalError("stringvprintf() return error code");
        if (static_cast<size_t>(n) < buf.size())
            return buf.data();
        buf.resize(static_cast<size_t>(n) + 1);
    }
}

bool tarvo_string_isValidUtf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        const size_t n = utf8SequenceLength(p + i, s.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

namespace tarvo::r0main {

std::ostream& writeJsonString(std::ostream& os, const char* chars, uint64_t length, bool quote)
{
    static const char kHex[] = "0123456789abcdef";
    if (quote)
        os << '"';
    const auto* p = reinterpret_cast<const unsigned char*>(chars);
    uint64_t run = 0; // start of the bytes not yet written
    uint64_t i = 0;
    while (i < length) {
        const unsigned char b = p[i];
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            ++i;
            continue;
        }
        if (b >= 0x80) {
            const size_t n = utf8SequenceLength(p + i, length - i);
            if (n) {
                i += n;
                continue;
            }
        }
        os.write(chars + run, static_cast<std::streamsize>(i - run));
        char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
        size_t escLen = 2;
        switch (b) {
        case '"':
            esc[1] = '"';
            break;
        case '\\':
            esc[1] = '\\';
            break;
        case 0x08:
            esc[1] = 'b';
            break;
        case 0x09:
            esc[1] = 't';
            break;
        case 0x0A:
            esc[1] = 'n';
            break;
        case 0x0C:
            esc[1] = 'f';
            break;
        case 0x0D:
            esc[1] = 'r';
            break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = kHex[b >> 4];
            esc[5] = kHex[b & 0xF];
            escLen = 6;
            break;
        }
        os.write(esc, static_cast<std::streamsize>(escLen));
        run = ++i;
    }
    os.write(chars + run, static_cast<std::streamsize>(length - run));
    if (quote)
        os << '"';
    os << std::dec;
    return os;
}

} // namespace tarvo::r0main

std::string jsonQuote(const std::string& s, bool quote)
{
    std::ostringstream os;
    tarvo::r0main::writeJsonString(os, s.data(), s.size(), quote);
    return os.str();
}

uint64_t tarvo_getenvU64(const char* name, uint64_t def)
{
    std::string value;
    if (!KVEnvironmentVariables::get_env_default(name, value))
        return def;
    return std::strtoull(value.c_str(), nullptr, 0);
}

int64_t tarvo_getpid() { return static_cast<int64_t>(::getpid()); }

void tarvo_setThreadName(const std::string& name) { vq::setThreadName(nullptr, name); }

std::string tarvo_base64Encode(const std::string& data)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = data.size() - i;
    if (rest) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (rest == 2 ? uint32_t{p[i + 1]} << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool tarvo_loadSha1()
{
    if (g_sha1.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(g_sha1Mutex);
    if (g_sha1.load(std::memory_order_relaxed))
        return true;
    // "libssl.so" is a name only the development package installs: opening
    // it alone, every WebSocket upgrade on a machine with the run-time
    // packages would fail. The versioned names, and libcrypto (where SHA1
    // lives), are tried after it.
    for (const char* lib : {"libssl.so", "libssl.so.3", "libcrypto.so.3", "libcrypto.so"}) {
        void* handle = ::dlopen(lib, RTLD_LAZY);
        if (!handle)
            continue;
        if (void* sym = ::dlsym(handle, "SHA1")) {
            // The library stays loaded: the pointer is kept for the process.
            g_sha1ThreadStop.store(reinterpret_cast<ThreadStopFunction>(::dlsym(handle, "OPENSSL_thread_stop")));
            g_sha1.store(reinterpret_cast<Sha1Function>(sym), std::memory_order_release);
            return true;
        }
        ::dlclose(handle);
    }
    return false;
}

std::string tarvo_sha1(const std::string& data)
{
    if (!tarvo_loadSha1())
        return {};
    unsigned char digest[20];
    g_sha1.load(std::memory_order_acquire)(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // SHA1 leaves state of this thread in libcrypto (its error queue), which
    // the library's own exit clean-up stops freeing once it has run before
    // this thread ends: a handshake at the server's events thread was then
    // leaked at every exit. Freed here; a later call builds it again.
    if (ThreadStopFunction stop = g_sha1ThreadStop.load())
        stop();
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

DsoHandle::~DsoHandle()
{
    if (handle)
        ::dlclose(handle);
}

void tarvo_dso_open(std::unique_ptr<DsoHandle>& out, const std::string& filename)
{
    auto holder = std::make_unique<DsoHandle>();
    holder->handle = ::dlopen(filename.c_str(), RTLD_NOW);
    if (!holder->handle) {
        out.reset();
        throw TarvoErrorExceptionString(E_error_loading_dso, "Failed to open DSO \"" + filename + "\"", {});
    }
    out = std::move(holder);
}

void* tarvo_dso_findSymbol(const std::unique_ptr<DsoHandle>& holder, const std::string& name)
{
    if (!holder || !holder->handle)
        return nullptr;
    ::dlerror();
    void* sym = ::dlsym(holder->handle, name.c_str());
    if (const char* error = ::dlerror())
        throw TarvoInternalError("Failed to find symbol \"" + name + "\": " + error);
    return sym;
}

void tarvo_dso_close(std::unique_ptr<DsoHandle>& holder) { holder.reset(); }
