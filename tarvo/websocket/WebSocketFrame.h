// WebSocket frames (RFC 6455 5.2): reading one frame or one possibly
// fragmented message from the start of a byte buffer, and writing a frame.
//
// What a peer may rely on, and why:
// - A payload, and a message's payloads together, are held to a limit:
//   otherwise a peer's length code alone would decide what the reader
//   waits for and allocates.
// - A message is read without recursion: reading the fragments behind a
//   frame by calling itself, one stack frame per fragment, a peer's long
//   run of fragments would overflow the stack.
// - A control frame between fragments does not end the message (RFC 6455
//   5.4), though it has FIN set.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::impl {

// Largest payload, and largest sum of the payloads of one message, that the
// readers accept from a peer.
inline constexpr uint64_t kWebSocketMaxPayload = uint64_t{256} << 20;

// Frame opcodes (RFC 6455 5.2); 8 and above are control frames.
struct WebSocketOpcode {
    static constexpr uint32_t continuation = 0;
    static constexpr uint32_t text = 1;
    static constexpr uint32_t binary = 2;
    static constexpr uint32_t close = 8;
    static constexpr uint32_t ping = 9;
    static constexpr uint32_t pong = 10;
};

// One frame; `next` owns the following frame of the same message. Destroying
// a frame frees the chain behind it without recursion.
struct PYX_EXPORT WebSocketFrame {
    WebSocketFrame() = default;
    WebSocketFrame(const WebSocketFrame&) = delete;
    WebSocketFrame& operator=(const WebSocketFrame&) = delete;
    ~WebSocketFrame() { destroy(); }

    // A single final, unmasked frame.
    void init(const std::string& data, uint32_t code);
    // fin 1, reserved bits 0, opcode 15 (not filled from data), unmasked, empty.
    void clear();
    // Frees the frames behind this one (without recursion) and the payload.
    void destroy();

    uint8_t fin = 1;
    uint8_t rsv1 = 0;
    uint8_t rsv2 = 0;
    uint8_t rsv3 = 0;
    uint32_t opcode = 15;
    bool masked = false;
    uint8_t maskKey[4] = {0, 0, 0, 0};
    std::string payload; // unmasked
    std::unique_ptr<WebSocketFrame> next;
};

// One frame from the start of buffer, or null while the buffer does not hold
// all of it; consumed is then the frame's byte count. A payload above
// maxPayload raises TarvoErrorExceptionString (E_data_size_error) as soon as
// its length is known, so a peer cannot make the caller wait or allocate.
// The buffer is read in place: a view into a larger receive buffer is parsed
// without copying it.
PYX_EXPORT std::unique_ptr<WebSocketFrame> parseWebSocketFrame(std::string_view buffer, uint64_t& consumed,
                                                               uint64_t maxPayload = kWebSocketMaxPayload);

// One complete message: the chain of its frames in arrival order, or null
// while incomplete. The chain ends with the first final data frame; control
// frames (opcode 8 and above) between fragments are kept in the chain and do
// not end it (RFC 6455 5.4). A control frame or a final frame at the start
// is a message of its own. The payloads of one message together are held to
// maxPayload. Frames are otherwise not validated.
PYX_EXPORT std::unique_ptr<WebSocketFrame> parseWebSocketFrameSet(std::string_view buffer, uint64_t& consumed,
                                                                  uint64_t maxPayload = kWebSocketMaxPayload);

// Where a scan of one message's frame headers stopped; a later scan of the
// same buffer, grown at its end, resumes there instead of reading every
// header again.
struct WebSocketScan {
    uint64_t end = 0; // bytes of the whole frames scanned so far
    uint64_t frames = 0;
    uint64_t bytes = 0; // their header and payload bytes
    uint64_t dataBytes = 0; // the payload bytes of their data frames (opcodes below 8)
    bool complete = false; // the message ends at `end`
};

// Scans the frame headers of one message (delimited as by
// parseWebSocketFrameSet) from scan.end on, reading no payload. Raises
// TarvoErrorExceptionString (E_data_size_error) as soon as the frames with
// their headers exceed maxBytes or number more than maxFrames.
PYX_EXPORT void scanWebSocketMessage(std::string_view buffer, WebSocketScan& scan, uint64_t maxBytes,
                                     uint64_t maxFrames);
// The chain of the frames in buffer[0, end), which a scan found complete.
PYX_EXPORT std::unique_ptr<WebSocketFrame> buildWebSocketFrameChain(std::string_view buffer, uint64_t end);

// One frame read in place, without a copy: its payload is a view of the
// buffer, still masked when the frame is.
struct WebSocketFrameView {
    uint8_t fin = 0;
    uint32_t opcode = 0;
    bool masked = false;
    uint8_t maskKey[4] = {0, 0, 0, 0};
    std::string_view payload;
};

// The frame at the start of buffer, as parseWebSocketFrame reads it but
// without allocating; false while the buffer does not hold all of it.
PYX_EXPORT bool readWebSocketFrameView(std::string_view buffer, WebSocketFrameView& frame, uint64_t& consumed,
                                       uint64_t maxPayload = kWebSocketMaxPayload);
// Appends the frame's payload, unmasked, to out.
PYX_EXPORT void appendWebSocketPayload(std::string& out, const WebSocketFrameView& frame);

// Fills frame as a single final, unmasked frame with clear reserved bits.
PYX_EXPORT void initWebSocketFrame(WebSocketFrame& frame, const std::string& payload, uint32_t opcode);

// The wire bytes of this one frame; `next` is not followed.
PYX_EXPORT std::string encodeWebSocketFrame(const WebSocketFrame& frame);

// The codec's other names for the same two operations.
inline std::unique_ptr<WebSocketFrame> parseWebSocketMessage(std::string_view buffer, uint64_t& consumed,
                                                             uint64_t maxPayload = kWebSocketMaxPayload)
{
    return parseWebSocketFrameSet(buffer, consumed, maxPayload);
}
inline std::string serializeWebSocketFrame(const WebSocketFrame& frame) { return encodeWebSocketFrame(frame); }

} // namespace tarvo::impl
