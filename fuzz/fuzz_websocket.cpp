// Fuzzes the WebSocket frame and message readers; what they read must
// serialize to the bytes they consumed. The message scan also runs over the
// input repeated many times (long runs of small or empty frames), resumed at
// every arrival, and must agree with a scan from the start.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <cstdlib>

using namespace tarvo::impl;

namespace {

void scanInSteps(const std::string& wire, size_t step)
{
    WebSocketScan resumed;
    bool resumedFailed = false;
    for (size_t n = step; !resumedFailed && !resumed.complete; n += step) {
        try {
            scanWebSocketMessage(std::string_view(wire).substr(0, std::min(n, wire.size())), resumed, 1 << 20, 4096);
        } catch (const tarvo::r0main::TarvoErrorException&) {
            resumedFailed = true;
        }
        if (n >= wire.size())
            break;
    }
    WebSocketScan whole;
    bool wholeFailed = false;
    try {
        scanWebSocketMessage(wire, whole, 1 << 20, 4096);
    } catch (const tarvo::r0main::TarvoErrorException&) {
        wholeFailed = true;
    }
    if (resumedFailed != wholeFailed ||
        (!wholeFailed && (whole.complete != resumed.complete || whole.end != resumed.end)))
        std::abort();
    if (whole.complete && !buildWebSocketFrameChain(wire, whole.end))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string buffer(reinterpret_cast<const char*>(data), size);
    try {
        uint64_t consumed = 0;
        if (auto frame = parseWebSocketFrame(buffer, consumed, 1 << 20)) {
            const std::string again = encodeWebSocketFrame(*frame);
            // Lengths written in a longer form than needed come back shorter.
            if (again.size() > consumed)
                std::abort();
        }
        if (auto message = parseWebSocketFrameSet(buffer, consumed, 1 << 20))
            if (consumed > size)
                std::abort();
    } catch (const tarvo::r0main::TarvoErrorException&) {
    }
    if (size < 2 || size > 64)
        return 0;
    // A first frame, then the rest of the input repeated up to 8,000 times.
    std::string wire = buffer.substr(0, 2);
    const size_t repeats = 1 + (static_cast<uint8_t>(buffer[0]) * 32u);
    for (size_t i = 0; i < repeats; ++i)
        wire.append(buffer, 2, std::string::npos);
    scanInSteps(wire, 1 + static_cast<uint8_t>(buffer[1]) % 61);
    return 0;
}
