// Copying output stream.
#include "foundation/streams/TeeOStream.h"

namespace vq {

teestreambuf::teestreambuf(size_t bufferSize, std::ostream* first) : m_buffer(bufferSize, '\0')
{
    if (first)
        streams.push_back(first);
    if (m_buffer.empty())
        setp(nullptr, nullptr);
    else
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

teestreambuf::~teestreambuf() = default;

int teestreambuf::overflow(int c)
{
    const std::streamsize n = pptr() - pbase();
    for (std::ostream* os : streams) {
        if (n > 0)
            os->write(pbase(), n);
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            os->put(traits_type::to_char_type(c));
    }
    if (!m_buffer.empty())
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return c;
}

int teestreambuf::sync()
{
    const std::streamsize n = pptr() - pbase();
    for (std::ostream* os : streams) {
        if (n > 0)
            os->write(pbase(), n);
        os->flush();
    }
    if (!m_buffer.empty())
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return 0;
}

teeostream::teeostream(size_t bufferSize, std::ostream* first)
    : teestreambuf(bufferSize, first), std::ostream(static_cast<teestreambuf*>(this))
{}

teeostream::~teeostream() = default;

} // namespace vq
