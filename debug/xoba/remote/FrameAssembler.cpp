// Frame assembly: the length word, its checks and the payload pieces.
#include "debug/xoba/remote/FrameAssembler.h"

#include <algorithm>
#include <cstring>

namespace mdlapi {

namespace {
// The buffer grows with the bytes that came, not with the length a peer claims.
constexpr size_t kGrowStep = 64 * 1024;
} // namespace

void FrameAssembler::startIfDone()
{
    if (!m_complete)
        return;
    m_complete = false;
    m_inPayload = false;
    m_headerGot = 0;
    m_got = 0;
    m_length = 0;
}

uint8_t* FrameAssembler::next()
{
    startIfDone();
    if (!m_inPayload)
        return m_header + m_headerGot;
    const size_t target = std::min<size_t>(m_length, std::max(m_got + kGrowStep, 2 * m_got));
    if (m_buf.size() < target)
        m_buf.resize(target);
    return m_buf.data() + m_got;
}

size_t FrameAssembler::wanted()
{
    startIfDone();
    if (!m_inPayload)
        return 4 - m_headerGot;
    const size_t target = std::min<size_t>(m_length, std::max(m_got + kGrowStep, 2 * m_got));
    return target - m_got;
}

FrameAssembler::Status FrameAssembler::advance(size_t n)
{
    if (!m_inPayload) {
        m_headerGot += n;
        if (m_headerGot < 4)
            return Status::NeedMore;
        int32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = static_cast<int32_t>((static_cast<uint32_t>(length) << 8) | m_header[i]);
        m_length = static_cast<uint32_t>(length);
        if (length < 0 || m_length > XOBA_MAX_FRAME_PAYLOAD) {
            m_headerGot = 0;
            return Status::BadLength;
        }
        m_inPayload = true;
        m_got = 0;
    } else {
        m_got += n;
    }
    if (m_got < m_length)
        return Status::NeedMore;
    m_complete = true;
    return Status::Frame;
}

FrameAssembler::Status FrameAssembler::feed(const uint8_t*& data, size_t& size)
{
    while (size > 0) {
        const size_t n = std::min(size, wanted());
        std::memcpy(next(), data, n);
        data += n;
        size -= n;
        const Status st = advance(n);
        if (st != Status::NeedMore)
            return st;
    }
    return Status::NeedMore;
}

} // namespace mdlapi
