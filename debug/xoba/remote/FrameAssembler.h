// Incremental reader of the stream's frames: a signed 32-bit little-endian
// payload length, then the payload. Knows nothing of sockets: the caller puts
// received bytes where next() points, so a frame can arrive in any pieces.
#pragma once

#include "debug/xoba/remote/LargeBlocks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mdlapi {

// First word of the frame that greets a new connection; plus 1 refuses it.
constexpr uint32_t XOBA_GREETING_WORD = 0x58424931u;
constexpr uint32_t XOBA_REFUSAL_WORD = XOBA_GREETING_WORD + 1;
// Largest payload a receiver accepts; a longer or negative length closes the channel.
constexpr uint32_t XOBA_MAX_FRAME_PAYLOAD = 64u * 1024u * 1024u;

class FrameAssembler {
public:
    // Refused: a frame that the bound of XOBAHeldBytes left no room for was
    // read to its end, but only its first kRefusedHead bytes were kept.
    enum class Status { NeedMore, Frame, BadLength, Refused };
    static constexpr size_t kRefusedHead = 64;

    FrameAssembler() = default;
    // A copy holds no share of the bound: it takes its own as it grows.
    FrameAssembler(const FrameAssembler& other);
    FrameAssembler& operator=(const FrameAssembler& other);
    ~FrameAssembler();

    // The server's receivers: from here on the payload of a frame above
    // XOBAHeldBytes::kSmallCall takes from the bound each piece as it
    // arrives, and gives it all back when the frame ends.
    void setHeldBound(bool on) { m_bounded = on; }
    // Asked, on the thread that feeds the frame, when the bound has no room
    // for its next bytes: true when it made some (the bytes are tried again),
    // false to refuse the frame. A copy does not take it over.
    void setRoomMaker(std::function<bool()> maker) { m_makeRoom = std::move(maker); }
    // The connection is closed: what its frame holds of the bound goes back
    // at once; on the feeding thread.
    void abandon() { release(); }
    // The connection left the receiver: its share goes back, and its buffer
    // to the system; nothing feeds it any more.
    void discard();
    // What the current frame holds of the bound; read from any thread.
    size_t heldBytes() const { return m_charged.load(std::memory_order_relaxed); }

    // Where the next bytes go, and how many of them still belong to the
    // current length word or payload (never 0).
    uint8_t* next();
    size_t wanted();
    // Records n bytes written at next() (n <= wanted()).
    Status advance(size_t n);
    // Copying form for callers that hold the bytes already: consumes from
    // data/size up to the end of one frame, or everything when none ends.
    Status feed(const uint8_t*& data, size_t& size);

    // The complete frame (after Refused: its kept head); valid until the
    // next call of next(), wanted() or feed().
    const uint8_t* frameData() const { return m_buf.data(); }
    uint32_t frameSize() const { return m_refused ? refusedHead() : m_length; }
    // The length word of the frame, refused or not.
    uint32_t announcedSize() const { return m_length; }
    // The refused length word after BadLength.
    int32_t badLength() const { return static_cast<int32_t>(m_length); }
    // True between the first byte of a frame and its end.
    bool midFrame() const { return !m_complete && (m_headerGot > 0 || m_inPayload); }

    // The receive buffer: grows to the largest frame, never shrinks.
    LargeBytes& buffer() { return m_buf; }

private:
    void startIfDone();
    void release();
    void refuse();
    uint32_t refusedHead() const { return m_length < kRefusedHead ? m_length : static_cast<uint32_t>(kRefusedHead); }

    uint8_t m_header[4] = {};
    size_t m_headerGot = 0;
    bool m_inPayload = false;
    bool m_complete = false;
    uint32_t m_length = 0;
    size_t m_got = 0;
    LargeBytes m_buf;
    bool m_bounded = false;
    bool m_refused = false;
    std::atomic<size_t> m_charged{0}; // taken from the bound for the current frame
    std::function<bool()> m_makeRoom;
};

} // namespace mdlapi
