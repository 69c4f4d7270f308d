// Frame reassembly of the remote XOBA stream, fed in chunks whose sizes come
// from the input, so every split point gets tried.
#include "debug/xoba/remote/FrameAssembler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 16;
    mdlapi::FrameAssembler a;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    while (left > 0) {
        size_t n = left < chunk ? left : chunk;
        left -= n;
        while (n > 0) {
            const auto st = a.feed(p, n);
            if (st == mdlapi::FrameAssembler::Status::BadLength)
                return 0;
            if (st == mdlapi::FrameAssembler::Status::NeedMore)
                break;
            volatile uint8_t sink = a.frameSize() > 0 ? a.frameData()[a.frameSize() - 1] : 0;
            (void)sink;
        }
    }
    return 0;
}
