// Frame assembly: the length word, its checks and the payload pieces.
#include "debug/xoba/remote/FrameAssembler.h"

#include "debug/xoba/remote/XOBAHeldBytes.h"

#include <algorithm>
#include <cstring>

namespace mdlapi {

namespace {
// The buffer grows with the bytes that came, not with the length a peer claims.
constexpr size_t kGrowStep = 64 * 1024;
} // namespace

FrameAssembler::FrameAssembler(const FrameAssembler& other)
    : m_headerGot(other.m_headerGot), m_inPayload(other.m_inPayload), m_complete(other.m_complete),
      m_length(other.m_length), m_got(other.m_got), m_buf(other.m_buf), m_bounded(other.m_bounded),
      m_refused(other.m_refused)
{
    std::memcpy(m_header, other.m_header, sizeof m_header);
}

FrameAssembler& FrameAssembler::operator=(const FrameAssembler& other)
{
    if (this == &other)
        return *this;
    release();
    std::memcpy(m_header, other.m_header, sizeof m_header);
    m_headerGot = other.m_headerGot;
    m_inPayload = other.m_inPayload;
    m_complete = other.m_complete;
    m_length = other.m_length;
    m_got = other.m_got;
    m_buf = other.m_buf;
    m_bounded = other.m_bounded;
    m_refused = other.m_refused;
    return *this;
}

FrameAssembler::~FrameAssembler() { release(); }

void FrameAssembler::release()
{
    const size_t charged = m_charged.exchange(0, std::memory_order_relaxed);
    if (charged > 0)
        XOBAHeldBytes::instance().give(charged);
}

void FrameAssembler::discard()
{
    release();
    m_complete = true;
    startIfDone();
    LargeBytes().swap(m_buf);
}

void FrameAssembler::refuse()
{
    release();
    m_refused = true;
    // Only the head stays: what came of the frame before it found no room
    // goes, and the rest of it passes through a buffer of one step.
    const size_t head = std::min<size_t>(m_got, refusedHead());
    LargeBytes kept(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(head));
    kept.resize(refusedHead() + kGrowStep);
    m_buf.swap(kept);
}

void FrameAssembler::startIfDone()
{
    if (!m_complete)
        return;
    m_complete = false;
    m_inPayload = false;
    m_refused = false;
    m_headerGot = 0;
    m_got = 0;
    m_length = 0;
}

uint8_t* FrameAssembler::next()
{
    startIfDone();
    if (!m_inPayload)
        return m_header + m_headerGot;
    if (m_refused)
        return m_buf.data() + std::min<size_t>(m_got, refusedHead());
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
    if (m_refused) {
        // The head is kept; the rest goes, a piece at a time, behind it.
        const size_t head = refusedHead();
        return m_got < head ? head - m_got : std::min<size_t>(kGrowStep, m_length - m_got);
    }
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
        // A large frame takes from the bound what has come of it, as it
        // comes: a connection that announces a long frame and then sends it
        // a byte at a time holds what it sent, not what it announced, so a
        // few such connections cannot keep every debugger out. A frame that
        // finds no room on the way makes room as output does (the
        // connection that holds the most goes); only when none can be made
        // is it refused from there on.
        m_got += n;
        if (m_bounded && m_length > XOBAHeldBytes::kSmallCall && !m_refused) {
            bool taken = XOBAHeldBytes::instance().take(n, false);
            while (!taken && m_makeRoom && m_makeRoom())
                taken = XOBAHeldBytes::instance().take(n, false);
            if (taken)
                m_charged.fetch_add(n, std::memory_order_relaxed);
            else
                refuse();
        }
    }
    if (m_got < m_length)
        return Status::NeedMore;
    m_complete = true;
    // Whoever takes the frame over takes its own share of the bound.
    release();
    return m_refused ? Status::Refused : Status::Frame;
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
