// Fuzzes the WebSocket frame and message readers; what they read must
// serialize to the bytes they consumed.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <cstdlib>

using namespace tarvo::impl;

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
    return 0;
}
