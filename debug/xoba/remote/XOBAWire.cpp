// The wire items: bounded writes and reads of words, texts and blocks.
#include "debug/xoba/remote/XOBAWire.h"

#include <algorithm>
#include <cstring>

namespace mdlapi {

// ---- WireWriter ----

void WireWriter::put(const void* data, size_t n)
{
    if (m_failed)
        return;
    if (n > static_cast<size_t>(m_end - m_cur)) {
        m_failed = true;
        return;
    }
    if (n > 0)
        std::memcpy(m_cur, data, n);
    m_cur += n;
}

void WireWriter::u16(uint16_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    put(b, 2);
}

void WireWriter::u32(uint32_t v)
{
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    put(b, 4);
}

void WireWriter::u64(uint64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    put(b, 8);
}

void WireWriter::longItem(uint64_t v)
{
    if (version() == XOBA_PROTOCOL_2_0)
        u32(static_cast<uint32_t>(v));
    else
        u64(v);
}

void WireWriter::cText(const char* text)
{
    if (text == nullptr) {
        u8(0);
        return;
    }
    put(text, std::strlen(text) + 1);
}

void WireWriter::boundedText(const char* text, uint32_t n)
{
    if (n <= 1 || text == nullptr) {
        u8(0);
        return;
    }
    const size_t len = strnlen(text, n - 1);
    if (len + 1 > static_cast<size_t>(m_end - m_cur) || m_failed) {
        m_failed = true;
        return;
    }
    put(text, len);
    u8(0);
}

void WireWriter::textUpTo(const char* text, uint32_t n)
{
    const size_t len = text != nullptr ? strnlen(text, n) : 0;
    if (len < n) {
        put(text != nullptr ? text : "", len + 1);
        return;
    }
    put(text, n);
}

void WireWriter::countedText(const std::string& text)
{
    if (m_failed || text.size() + 5 > static_cast<size_t>(m_end - m_cur)) {
        m_failed = true;
        return;
    }
    u32(static_cast<uint32_t>(text.size() + 1));
    put(text.c_str(), text.size() + 1);
}

void WireWriter::textList(const std::vector<std::string>& texts)
{
    u32(static_cast<uint32_t>(texts.size()));
    for (const std::string& t : texts)
        put(t.c_str(), std::strlen(t.c_str()) + 1);
}

// ---- WireReader ----

void WireReader::fail()
{
    if (!m_failed) {
        m_failed = true;
        m_failedAt = offset();
    }
}

bool WireReader::need(size_t n)
{
    if (m_failed)
        return false;
    if (n > left()) {
        fail();
        return false;
    }
    return true;
}

uint8_t WireReader::u8()
{
    if (!need(1))
        return 0;
    return *m_cur++;
}

uint16_t WireReader::u16()
{
    if (!need(2))
        return 0;
    const auto v = static_cast<uint16_t>(m_cur[0] | m_cur[1] << 8);
    m_cur += 2;
    return v;
}

uint32_t WireReader::u32()
{
    if (!need(4))
        return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | m_cur[i];
    m_cur += 4;
    return v;
}

uint64_t WireReader::u64()
{
    if (!need(8))
        return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | m_cur[i];
    m_cur += 8;
    return v;
}

uint64_t WireReader::longItem() { return version() == XOBA_PROTOCOL_2_0 ? u32() : u64(); }

void WireReader::boundedText(char* dest, size_t destSize, uint32_t n, bool exactBound)
{
    if (dest != nullptr && destSize > 0)
        dest[0] = '\0';
    if (n < 1) {
        u8();
        return;
    }
    if (m_failed)
        return;
    const size_t scan = std::min<size_t>(n, left());
    const void* nul = std::memchr(m_cur, 0, scan);
    size_t textLen;
    size_t consumed;
    if (nul != nullptr) {
        textLen = static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_cur);
        consumed = textLen + 1;
    } else {
        // No NUL within the bound: the text is cut and one more byte is skipped.
        textLen = n - 1;
        consumed = exactBound ? n : static_cast<size_t>(n) + 1;
        if (!need(consumed))
            return;
    }
    if (dest != nullptr && destSize > 0) {
        const size_t keep = std::min(textLen, destSize - 1);
        std::memcpy(dest, m_cur, keep);
        dest[keep] = '\0';
    }
    m_cur += consumed;
}

std::string WireReader::boundedText(uint32_t n, bool exactBound)
{
    std::string out;
    if (n < 1) {
        u8();
        return out;
    }
    std::vector<char> buf(std::min<size_t>(n, left() + 1) + 1);
    boundedText(buf.data(), buf.size(), n, exactBound);
    return m_failed ? std::string() : std::string(buf.data());
}

void WireReader::textUpTo(char* dest, size_t destSize, uint32_t n)
{
    if (dest != nullptr && destSize > 0)
        dest[0] = '\0';
    if (m_failed || n == 0)
        return;
    const size_t scan = std::min<size_t>(n, left());
    const void* nul = std::memchr(m_cur, 0, scan);
    if (nul == nullptr && !need(n))
        return;
    const size_t textLen = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_cur) : n;
    if (dest != nullptr && destSize > 0) {
        const size_t keep = std::min(textLen, destSize - 1);
        std::memcpy(dest, m_cur, keep);
        dest[keep] = '\0';
    }
    m_cur += nul != nullptr ? textLen + 1 : n;
}

std::string WireReader::cText()
{
    if (m_failed)
        return {};
    const void* nul = std::memchr(m_cur, 0, left());
    if (nul == nullptr) {
        fail();
        return {};
    }
    std::string out(reinterpret_cast<const char*>(m_cur));
    m_cur = static_cast<const uint8_t*>(nul) + 1;
    return out;
}

std::string WireReader::countedText()
{
    const uint32_t size = u32();
    if (!need(size))
        return {};
    const void* nul = std::memchr(m_cur, 0, size);
    const size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_cur) : size;
    std::string out(reinterpret_cast<const char*>(m_cur), len);
    m_cur += size;
    return out;
}

std::vector<std::string> WireReader::textList()
{
    const uint32_t count = u32();
    std::vector<std::string> out;
    // Each text takes at least its NUL.
    if (!need(count))
        return out;
    out.reserve(count);
    for (uint32_t i = 0; i < count && !m_failed; ++i)
        out.push_back(cText());
    if (m_failed)
        out.clear();
    return out;
}

void WireReader::block(void* dest, size_t n)
{
    if (!need(n)) {
        if (dest != nullptr && n > 0)
            std::memset(dest, 0, n);
        return;
    }
    if (n > 0)
        std::memcpy(dest, m_cur, n);
    m_cur += n;
}

std::string WireReader::heapText()
{
    if (m_failed)
        return {};
    const size_t scan = std::min<size_t>(1000, left());
    const void* nul = std::memchr(m_cur, 0, scan);
    size_t consumed = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_cur) + 1 : scan;
    if (nul == nullptr && scan < 1000) {
        fail();
        return {};
    }
    std::string out(reinterpret_cast<const char*>(m_cur), std::min<size_t>(consumed - (nul != nullptr ? 1 : 0), 999));
    m_cur += consumed;
    return out;
}

} // namespace mdlapi
