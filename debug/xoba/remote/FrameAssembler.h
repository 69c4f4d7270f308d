// Incremental reader of the stream's frames: a signed 32-bit little-endian
// payload length, then the payload. Knows nothing of sockets: the caller puts
// received bytes where next() points, so a frame can arrive in any pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mdlapi {

// First word of the frame that greets a new connection; plus 1 refuses it.
constexpr uint32_t XOBA_GREETING_WORD = 0x58424931u;
constexpr uint32_t XOBA_REFUSAL_WORD = XOBA_GREETING_WORD + 1;
// Largest payload a receiver accepts; a longer or negative length closes the channel.
constexpr uint32_t XOBA_MAX_FRAME_PAYLOAD = 64u * 1024u * 1024u;

class FrameAssembler {
public:
    enum class Status { NeedMore, Frame, BadLength };

    // Where the next bytes go, and how many of them still belong to the
    // current length word or payload (never 0).
    uint8_t* next();
    size_t wanted();
    // Records n bytes written at next() (n <= wanted()).
    Status advance(size_t n);
    // Copying form for callers that hold the bytes already: consumes from
    // data/size up to the end of one frame, or everything when none ends.
    Status feed(const uint8_t*& data, size_t& size);

    // The complete frame; valid until the next call of next(), wanted() or feed().
    const uint8_t* frameData() const { return m_buf.data(); }
    uint32_t frameSize() const { return m_length; }
    // The refused length word after BadLength.
    int32_t badLength() const { return static_cast<int32_t>(m_length); }
    // True between the first byte of a frame and its end.
    bool midFrame() const { return !m_complete && (m_headerGot > 0 || m_inPayload); }

    // The receive buffer: grows to the largest frame, never shrinks.
    std::vector<uint8_t>& buffer() { return m_buf; }

private:
    void startIfDone();

    uint8_t m_header[4] = {};
    size_t m_headerGot = 0;
    bool m_inPayload = false;
    bool m_complete = false;
    uint32_t m_length = 0;
    size_t m_got = 0;
    std::vector<uint8_t> m_buf;
};

} // namespace mdlapi
