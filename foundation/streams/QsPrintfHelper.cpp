// printf formatter with a growable buffer.
#include "foundation/streams/QsPrintfHelper.h"

#include <cstdio>
#include <cstring>

namespace {
// Size of the allocation beyond the usable capacity.
constexpr uint64_t kSlack = 4;
constexpr uint64_t kMaxCapacity = UINT32_MAX - kSlack;
} // namespace

namespace qs {

QsPrintfHelper::QsPrintfHelper() : m_cursor(nullptr), m_free(256), m_buffer(new char[256 + kSlack]), m_capacity(256)
{
    m_cursor = m_buffer;
    m_buffer[0] = '\0';
}

QsPrintfHelper::~QsPrintfHelper() { delete[] m_buffer; }

void QsPrintfHelper::reset()
{
    m_cursor = m_buffer;
    m_free = m_capacity;
    m_buffer[0] = '\0';
}

bool QsPrintfHelper::grow(uint64_t newCapacity)
{
    if (newCapacity > kMaxCapacity)
        return false;
    const size_t offset = static_cast<size_t>(m_cursor - m_buffer);
    const size_t textLength = offset + std::strlen(m_cursor);
    char* fresh = new char[newCapacity + kSlack];
    std::memcpy(fresh, m_buffer, textLength + 1);
    delete[] m_buffer;
    m_buffer = fresh;
    m_capacity = static_cast<uint32_t>(newCapacity);
    m_cursor = m_buffer + offset;
    m_free = static_cast<uint32_t>(newCapacity - offset);
    return true;
}

const char* QsPrintfHelper::vprintf(const char* format, va_list args)
{
    // Step over the piece of the previous call.
    const size_t previous = std::strlen(m_cursor);
    m_cursor += previous;
    m_free -= static_cast<uint32_t>(previous);

    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(m_cursor, m_free, format, copy);
    va_end(copy);
    if (n < 0) {
        *m_cursor = '\0';
        return m_buffer;
    }
    const auto needed = static_cast<uint64_t>(n);
    if (needed + 1 < m_free)
        return m_buffer;

    // Grow by four times the piece, and at least enough for it and one
    // spare byte, then format once more. The only limit is the 32-bit
    // capacity (kMaxCapacity): a piece that would take the text past it is
    // dropped whole, and the text before it is kept.
    const uint64_t offset = static_cast<uint64_t>(m_cursor - m_buffer);
    uint64_t wanted = static_cast<uint64_t>(m_capacity) + 4 * needed;
    if (wanted < offset + needed + 2)
        wanted = offset + needed + 2;
    if (wanted > kMaxCapacity)
        wanted = offset + needed + 2;
    *m_cursor = '\0';
    if (!grow(wanted))
        return m_buffer;
    va_copy(copy, args);
    const int again = std::vsnprintf(m_cursor, m_free, format, copy);
    va_end(copy);
    if (again < 0)
        *m_cursor = '\0';
    return m_buffer;
}

const char* QsPrintfHelper::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = vprintf(format, args);
    va_end(args);
    return text;
}

std::string QsPrintfHelper::format(const char* format, ...)
{
    QsPrintfHelper helper;
    va_list args;
    va_start(args, format);
    std::string text = helper.vprintf(format, args);
    va_end(args);
    return text;
}

unsigned QsPrintfHelper::reserve(unsigned n)
{
    if (m_free > n)
        return m_free;
    grow(static_cast<uint64_t>(m_capacity) + 2 * static_cast<uint64_t>(n));
    return m_free;
}

void QsPrintfHelper::shrink()
{
    delete[] m_buffer;
    m_buffer = new char[2 + kSlack];
    m_capacity = 2;
    reset();
}

} // namespace qs
