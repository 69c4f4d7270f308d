// A frame's byte buffer: ownership, growth and word access at the cursor.
#include "debug/xoba/remote/MessageBuffer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace mdlapi {

// Holds one frame's bytes and moves a cursor through them. Construction, init and assign set the
// storage and put the cursor at its start; the get and put calls check remaining() before touching
// a byte and then advance. Two flags, owned and adopted, decide whether release() frees the bytes;
// with both false they stay the caller's.
MessageBuffer::MessageBuffer(int32_t size)
{
    if (size > 0) {
        m_data = new uint8_t[static_cast<size_t>(size)];
        m_size = size;
        m_owned = true;
    }
    m_cursor = m_data;
}

// The new buffer starts at the first byte, wherever the other's cursor stood. The source is
// emptied so that its destructor frees nothing.
MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept
    : m_data(other.m_data), m_cursor(other.m_data), m_size(other.m_size), m_owned(other.m_owned),
      m_adopted(other.m_adopted)
{
    other.m_data = other.m_cursor = nullptr;
    other.m_size = 0;
    other.m_owned = other.m_adopted = false;
}

MessageBuffer::~MessageBuffer() { release(); }

// Adopted storage is freed like owned storage, so it must come from new[] of bytes. Clearing the
// flags makes a second call harmless.
void MessageBuffer::release()
{
    if (m_owned || m_adopted)
        delete[] m_data;
    m_data = m_cursor = nullptr;
    m_size = 0;
    m_owned = m_adopted = false;
}

void MessageBuffer::init(const void* data, int32_t size, bool external)
{
    // Nothing is freed here: a buffer that already owns storage must go through assign().
    m_owned = m_adopted = false;
    m_data = nullptr;
    m_size = 0;
    if (external) {
        m_data = static_cast<uint8_t*>(const_cast<void*>(data));
        m_size = size > 0 ? size : 0;
    } else if (size > 0) {
        m_data = new uint8_t[static_cast<size_t>(size)];
        // Null data with a positive size gives storage whose bytes are not initialised.
        if (data != nullptr)
            std::memcpy(m_data, data, static_cast<size_t>(size));
        m_size = size;
        m_owned = true;
    }
    m_cursor = m_data;
}

void MessageBuffer::assign(const void* data, int32_t size, bool external, bool adopt)
{
    // The old bytes go before data is read, so data must not point into storage this buffer owns.
    release();
    init(data, size, external);
    m_adopted = adopt && external;
}

void MessageBuffer::resize(int32_t size)
{
    // Shrinking keeps the allocation but forgets its former size, so growing again allocates anew.
    // A cursor at 10 moves to 8 when the size becomes 8.
    if (size <= m_size) {
        m_size = size > 0 ? size : 0;
        if (m_cursor > m_data + m_size)
            m_cursor = m_data + m_size;
        return;
    }
    release();
    m_data = new uint8_t[static_cast<size_t>(size)];
    m_size = size;
    m_owned = true;
    m_cursor = m_data;
}

int32_t MessageBuffer::remaining() const
{
    return m_data == nullptr ? 0 : static_cast<int32_t>(m_size - (m_cursor - m_data));
}

uint32_t MessageBuffer::getU32()
{
    // A short read returns 0 just as a stored zero does; only the unmoved cursor tells them apart.
    if (remaining() < 4)
        return 0;
    uint32_t v = 0;
    // Folding from the highest byte down makes the result independent of the host's byte order: 78
    // 56 34 12 reads as 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | m_cursor[i];
    m_cursor += 4;
    return v;
}

uint64_t MessageBuffer::getU64()
{
    if (remaining() < 8)
        return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | m_cursor[i];
    m_cursor += 8;
    return v;
}

void MessageBuffer::putU32(uint32_t value)
{
    if (remaining() < 4)
        return;
    for (int i = 0; i < 4; ++i)
        m_cursor[i] = static_cast<uint8_t>(value >> (8 * i));
    m_cursor += 4;
}

void MessageBuffer::putU64(uint64_t value)
{
    if (remaining() < 8)
        return;
    for (int i = 0; i < 8; ++i)
        m_cursor[i] = static_cast<uint8_t>(value >> (8 * i));
    m_cursor += 8;
}

void MessageBuffer::getCString(std::string& text)
{
    const int32_t left = remaining();
    const void* nul = left > 0 ? std::memchr(m_cursor, 0, static_cast<size_t>(left)) : nullptr;
    // Without a NUL the text is everything left, and the cursor ends at the end of the buffer.
    const auto len = nul != nullptr ? static_cast<const uint8_t*>(nul) - m_cursor : left;
    text.assign(reinterpret_cast<const char*>(m_cursor), static_cast<size_t>(len));
    m_cursor += len;
}

void MessageBuffer::putCString(const std::string& text)
{
    const int32_t left = remaining();
    // Text that does not fit together with its NUL is dropped whole, never cut.
    if (left < static_cast<int64_t>(text.size()) + 1)
        return;
    std::memcpy(m_cursor, text.c_str(), text.size() + 1);
    // The next write starts on the NUL and replaces it: putting "ab" and then "cd" leaves "abcd".
    m_cursor += text.size();
}

char* MessageBuffer::toString() const
{
    std::string out;
    // Exactly four bytes print as one signed number in host byte order, and fewer print as "NULL".
    // Longer data prints bytewise, so 41 00 within it becomes "A0x00".
    if (m_size > 4) {
        char hex[8];
        for (int32_t i = 0; i < m_size; ++i) {
            const uint8_t c = m_data[i];
            if (std::isprint(c) != 0) {
                out += static_cast<char>(c);
            } else {
                std::snprintf(hex, sizeof hex, "0x%02X", c);
                out += hex;
            }
        }
    } else if (m_size == 4) {
        int32_t v = 0;
        std::memcpy(&v, m_data, 4);
        out = std::to_string(v);
    } else {
        out = "NULL";
    }
    char* text = new char[out.size() + 1];
    std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

} // namespace mdlapi
