// Frame headers are scanned first, without copying, so an incomplete message
// costs no payload copies; the payloads are copied and unmasked once.
#include "tarvo/websocket/WebSocketFrame.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"

#include <cstring>

namespace tarvo::impl {

using tarvo::r0main::E_data_size_error;
using tarvo::r0main::TarvoErrorExceptionString;

namespace {

// Reads and writes WebSocket frames over byte buffers that the caller owns. The readers share one
// header scan, which fills a FrameHeader from a frame's first bytes and reports whether the whole
// frame is present; a payload is copied or viewed after that. A message is found by stepping from
// header to header, in one call or resumed through a WebSocketScan, and its frames are then linked
// through `next`. Masking is one XOR routine that serves both reading and encoding.
struct FrameHeader {
    uint64_t headerBytes; // up to and including the masking key
    uint64_t length; // payload bytes
    uint8_t byte0;
    bool masked;
};

[[noreturn]] void tooLarge(uint64_t length, uint64_t limit)
{
    throw TarvoErrorExceptionString(E_data_size_error,
                                    tarvo_format_number("WebSocket payload of %llu bytes", length) +
                                        tarvo_format_number(" exceeds the limit of %llu bytes", limit),
                                    "");
}

// RFC 6455 5.2. False while the buffer does not hold the whole frame. Every
// length is compared with what is left, never added to a position first.
bool scanFrame(const uint8_t* p, uint64_t available, uint64_t maxPayload, FrameHeader& h)
{
    if (available < 2)
        return false;
    h.byte0 = p[0];
    h.masked = (p[1] & 0x80) != 0;
    const unsigned code = p[1] & 0x7F;
    uint64_t used = 2;
    if (code == 126) {
        if (available < 4)
            return false;
        h.length = (uint64_t(p[2]) << 8) | p[3];
        used = 4;
    } else if (code == 127) {
        if (available < 10)
            return false;
        h.length = 0;
        for (int i = 2; i < 10; ++i)
            h.length = (h.length << 8) | p[i];
        used = 10;
    } else {
        h.length = code;
    }
    // A length over the limit throws even when the payload has not arrived: a frame declaring 300
    // bytes against a limit of 200 is refused from its first four bytes.
    if (h.length > maxPayload)
        tooLarge(h.length, maxPayload);
    if (h.masked)
        used += 4;
    // headerBytes is not set on this path, so a caller that passed a zeroed header can tell an
    // unfinished header from an unfinished payload.
    if (used > available)
        return false;
    h.headerBytes = used;
    // The subtraction cannot wrap, because used <= available holds here. A masked 5-byte payload
    // has used = 6, so the frame is whole once 11 bytes are available.
    return h.length <= available - used;
}

// XORs n bytes with the key, eight at a time; the key repeats every four
// bytes, so the same eight-byte pattern serves every word.
void applyMask(char* data, uint64_t n, const uint8_t key[4])
{
    uint8_t pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = key[i & 3];
    uint64_t k;
    // memcpy allows any alignment, and as key and data are loaded the same way, the host's byte
    // order does not affect the result.
    std::memcpy(&k, pattern, 8);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        w ^= k;
        std::memcpy(data + i, &w, 8);
    }
    // i is a multiple of 8 here, so i & 3 starts again at key byte 0 and the tail stays in phase.
    for (; i < n; ++i)
        data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

// Needs a header that scanFrame reported as whole, since the payload is copied without checking
// the buffer's size again.
std::unique_ptr<WebSocketFrame> makeFrame(const uint8_t* p, const FrameHeader& h)
{
    auto frame = std::make_unique<WebSocketFrame>();
    frame->fin = (h.byte0 >> 7) & 1;
    frame->rsv1 = (h.byte0 >> 6) & 1;
    frame->rsv2 = (h.byte0 >> 5) & 1;
    frame->rsv3 = (h.byte0 >> 4) & 1;
    frame->opcode = h.byte0 & 0x0F;
    frame->masked = h.masked;
    frame->payload.assign(reinterpret_cast<const char*>(p + h.headerBytes), h.length);
    if (h.masked) {
        // The key is the last four bytes of the header, whichever length form precedes it. It
        // stays in the frame, so encoding can mask with it again.
        std::memcpy(frame->maskKey, p + h.headerBytes - 4, 4);
        applyMask(frame->payload.data(), h.length, frame->maskKey);
    }
    return frame;
}

// Tests the top bit of the four-bit opcode: 0x89 (ping) gives true, 0x81 (text) and 0x80
// (continuation) give false.
bool isControl(uint8_t byte0) { return (byte0 & 0x08) != 0; }

} // namespace

void WebSocketFrame::init(const std::string& data, uint32_t code)
{
    clear();
    payload = data;
    opcode = code;
}

void WebSocketFrame::clear()
{
    destroy();
    fin = 1;
    rsv1 = rsv2 = rsv3 = 0;
    opcode = 15;
    masked = false;
    std::memset(maskKey, 0, sizeof maskKey);
}

void WebSocketFrame::destroy()
{
    std::unique_ptr<WebSocketFrame> f = std::move(next);
    // Each assignment takes next out of a frame before that frame is deleted, so its destructor
    // finds no chain to descend into.
    while (f)
        f = std::move(f->next);
    payload.clear();
    payload.shrink_to_fit();
}

void initWebSocketFrame(WebSocketFrame& frame, const std::string& payload, uint32_t opcode)
{
    frame.init(payload, opcode);
}

// On null, consumed keeps the caller's value; bytes behind a parsed frame are ignored.
std::unique_ptr<WebSocketFrame> parseWebSocketFrame(std::string_view buffer, uint64_t& consumed, uint64_t maxPayload)
{
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
    FrameHeader h{};
    if (!scanFrame(p, buffer.size(), maxPayload, h))
        return nullptr;
    consumed = h.headerBytes + h.length;
    return makeFrame(p, h);
}

std::unique_ptr<WebSocketFrame> parseWebSocketFrameSet(std::string_view buffer, uint64_t& consumed, uint64_t maxPayload)
{
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
    const uint64_t size = buffer.size();
    // First pass: find where the message ends, reading headers only.
    uint64_t offset = 0;
    uint64_t total = 0;
    // Each whole frame moves offset on by at least two bytes and running out of bytes returns
    // null, so the loop ends. For a text frame without FIN, a ping and a final continuation (0x01,
    // 0x89, 0x80), the third one ends the message.
    for (bool first = true;; first = false) {
        FrameHeader h{};
        if (!scanFrame(p + offset, size - offset, maxPayload, h))
            return nullptr;
        total += h.length;
        if (total > maxPayload)
            tooLarge(total, maxPayload);
        offset += h.headerBytes + h.length;
        const bool control = isControl(h.byte0);
        if (first && (control || (h.byte0 & 0x80)))
            break;
        if (!first && !control && (h.byte0 & 0x80))
            break;
    }
    // Second pass: build the chain.
    std::unique_ptr<WebSocketFrame> head;
    WebSocketFrame* last = nullptr;
    for (uint64_t at = 0; at < offset;) {
        FrameHeader h{};
        // The result can be ignored: the first pass accepted the same bytes under the same limit.
        scanFrame(p + at, size - at, maxPayload, h);
        auto frame = makeFrame(p + at, h);
        at += h.headerBytes + h.length;
        WebSocketFrame* raw = frame.get();
        if (!head)
            head = std::move(frame);
        else
            last->next = std::move(frame);
        last = raw;
    }
    consumed = offset;
    return head;
}

void scanWebSocketMessage(std::string_view buffer, WebSocketScan& scan, uint64_t maxBytes, uint64_t maxFrames)
{
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
    const uint64_t size = buffer.size();
    while (!scan.complete && scan.end < size) {
        FrameHeader h{};
        // A frame alone may not exceed what is left of the message's bytes.
        const bool whole = scanFrame(p + scan.end, size - scan.end, maxBytes, h);
        // Refused as soon as the header is known (headerBytes is set then).
        if (h.headerBytes != 0 && h.headerBytes + h.length > maxBytes - scan.bytes)
            tooLarge(scan.bytes + h.headerBytes + h.length, maxBytes);
        // scan is still unchanged for this frame, so the next call reads its header again from the
        // same position.
        if (!whole)
            return;
        if (scan.frames == maxFrames)
            throw TarvoErrorExceptionString(
                E_data_size_error, tarvo_format_number("WebSocket message of more than %llu frames", maxFrames), "");
        // Taken from the stored count before it is raised, so a resumed scan does not mistake a
        // later fragment for the opening frame.
        const bool first = scan.frames == 0;
        scan.end += h.headerBytes + h.length;
        // A masked frame with 5 payload bytes adds 11 here but 5 to dataBytes. The check above
        // keeps this sum within maxBytes, so maxBytes - scan.bytes does not wrap while the limit
        // stays the same.
        scan.bytes += h.headerBytes + h.length;
        ++scan.frames;
        const bool control = isControl(h.byte0);
        if (!control)
            scan.dataBytes += h.length;
        const bool fin = (h.byte0 & 0x80) != 0;
        scan.complete = first ? (control || fin) : (!control && fin);
    }
}

std::unique_ptr<WebSocketFrame> buildWebSocketFrameChain(std::string_view buffer, uint64_t end)
{
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
    std::unique_ptr<WebSocketFrame> head;
    WebSocketFrame* last = nullptr;
    for (uint64_t at = 0; at < end && at < buffer.size();) {
        FrameHeader h{};
        // No payload limit applies here; it is the earlier scan that enforces limits. A frame that
        // is not whole ends the loop, and the chain built so far is returned.
        if (!scanFrame(p + at, buffer.size() - at, UINT64_MAX, h))
            break;
        auto frame = makeFrame(p + at, h);
        at += h.headerBytes + h.length;
        WebSocketFrame* raw = frame.get();
        if (!head)
            head = std::move(frame);
        else
            last->next = std::move(frame);
        last = raw;
    }
    return head;
}

bool readWebSocketFrameView(std::string_view buffer, WebSocketFrameView& frame, uint64_t& consumed, uint64_t maxPayload)
{
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
    FrameHeader h{};
    if (!scanFrame(p, buffer.size(), maxPayload, h))
        return false;
    frame.fin = (h.byte0 >> 7) & 1;
    frame.opcode = h.byte0 & 0x0F;
    frame.masked = h.masked;
    if (h.masked)
        std::memcpy(frame.maskKey, p + h.headerBytes - 4, 4);
    // The view borrows the buffer's bytes, so it is valid only while they stay in place.
    frame.payload = buffer.substr(h.headerBytes, h.length);
    consumed = h.headerBytes + h.length;
    return true;
}

void appendWebSocketPayload(std::string& out, const WebSocketFrameView& frame)
{
    // An offset and not a pointer, since append may move the string's storage. Bytes already in
    // out are not masked.
    const size_t start = out.size();
    out.append(frame.payload);
    if (frame.masked)
        applyMask(out.data() + start, frame.payload.size(), frame.maskKey);
}

std::string encodeWebSocketFrame(const WebSocketFrame& frame)
{
    const uint64_t n = frame.payload.size();
    std::string out;
    out.reserve(n + 14);
    out += static_cast<char>((frame.fin ? 0x80 : 0) | (frame.rsv1 ? 0x40 : 0) | (frame.rsv2 ? 0x20 : 0) |
                             (frame.rsv3 ? 0x10 : 0) | (frame.opcode & 0x0F));
    const char maskBit = frame.masked ? char(0x80) : char(0);
    // The shortest length form is chosen: up to 125 fits the second byte, up to 65535 takes two
    // more bytes, anything larger eight. 300 is written as 126, 0x01, 0x2C.
    if (n <= 125) {
        out += static_cast<char>(maskBit | static_cast<char>(n));
    } else if (n < 65536) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xFF);
    }
    if (frame.masked)
        out.append(reinterpret_cast<const char*>(frame.maskKey), 4);
    const size_t start = out.size();
    out += frame.payload;
    // Masks the copy in out; frame.payload stays unmasked.
    if (frame.masked)
        applyMask(out.data() + start, n, frame.maskKey);
    return out;
}

} // namespace tarvo::impl
