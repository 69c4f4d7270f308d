// Flush-at-once output streams.
#include "foundation/streams/QsOStream.h"

#include <climits>
#include <cstring>

namespace {

// Overwrites line feeds and NULs at the end of text[0, length) with NUL.
void stripTrailing(char* text, size_t length)
{
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\0'))
        text[--length] = '\0';
}

} // namespace

namespace vq {

qsstreambuf::qsstreambuf(size_t bufferSize)
    : m_bufferSize(bufferSize), m_buffer(new char[bufferSize ? bufferSize : 1]), m_stripTrailingNewlines(false)
{
    setp(m_buffer, m_buffer + bufferSize);
}

qsstreambuf::~qsstreambuf() { delete[] m_buffer; }

void qsstreambuf::moveBufferedToPending(size_t extra)
{
    const size_t n = static_cast<size_t>(pptr() - pbase());
    m_pending.reserve(m_pending.size() + n + extra);
    m_pending.insert(m_pending.end(), pbase(), pptr());
    setp(m_buffer, m_buffer + m_bufferSize);
}

int qsstreambuf::overflow(int c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return c;
    moveBufferedToPending(2);
    m_pending.push_back(traits_type::to_char_type(c));
    return c;
}

int qsstreambuf::sync()
{
    const size_t n = static_cast<size_t>(pptr() - pbase());
    if (m_pending.empty() && n < m_bufferSize) {
        m_buffer[n] = '\0';
        setp(m_buffer, m_buffer + m_bufferSize);
        if (m_stripTrailingNewlines)
            stripTrailing(m_buffer, n);
        writeText(m_buffer);
        return 0;
    }
    moveBufferedToPending(1);
    const size_t length = m_pending.size();
    m_pending.push_back('\0');
    if (m_stripTrailingNewlines)
        stripTrailing(m_pending.data(), length);
    try {
        writeText(m_pending.data());
    } catch (...) {
        m_pending.clear();
        throw;
    }
    m_pending.clear();
    return 0;
}

void qsstreambuf::emitText(char* text, unsigned length)
{
    if (m_stripTrailingNewlines)
        stripTrailing(text, length);
    writeText(text);
}

void qsstreambuf::appendText(const char* data, unsigned length)
{
    moveBufferedToPending(length);
    m_pending.insert(m_pending.end(), data, data + length);
}

void qsstreambuf::appendPending(const char* first, const char* last) { m_pending.insert(m_pending.end(), first, last); }

qsostream::qsostream(size_t bufferSize) : qsstreambuf(bufferSize), std::ostream(static_cast<qsstreambuf*>(this)) {}

qsostream::~qsostream() = default;

chunked_fostream::chunked_fostream(unsigned chunkSize, size_t bufferSize) : qsostream(bufferSize)
{
    setChunkSize(chunkSize);
    setStripTrailingNewlines(true);
}

chunked_fostream::~chunked_fostream() = default;

void chunked_fostream::setChunkSize(unsigned n)
{
    if (n == UINT_MAX)
        m_chunk.clear(); // no chunking
    else
        m_chunk.resize(static_cast<size_t>(n) + 1, '\0');
}

unsigned chunked_fostream::chunkSize() const { return m_chunk.empty() ? 0 : static_cast<unsigned>(m_chunk.size() - 1); }

int chunked_fostream::writeText(const char* text)
{
    if (m_chunk.size() < 2)
        return writeChunk(text);
    if (*text == '\0') {
        m_chunk[0] = '\0';
        return writeChunk(m_chunk.data());
    }
    // Line mode is trailing-newline stripping: every line feed ends a chunk.
    const bool lineMode = stripsTrailingNewlines();
    const size_t size = m_chunk.size() - 1;
    char* chunk = m_chunk.data();
    size_t i = 0;
    const char* p = text;
    while (*p) {
        if (lineMode && *p == '\n') {
            chunk[i] = '\0';
            writeChunk(chunk);
            i = 0;
            ++p;
            continue;
        }
        if (i == size) {
            chunk[i] = '\0';
            writeChunk(chunk);
            i = 0;
            continue;
        }
        chunk[i++] = *p;
        if (p[1] == '\n') {
            chunk[i] = '\0';
            writeChunk(chunk);
            i = 0;
        }
        ++p;
    }
    chunk[i] = '\0';
    return writeChunk(chunk);
}

} // namespace vq
