// Fuzzes the MessageBuffer readers over a buffer of arbitrary bytes; the
// first byte is a script of which reader comes next.
#include "debug/xoba/remote/MessageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace mdlapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    for (bool external : {true, false}) {
        MessageBuffer buffer;
        buffer.init(data + 1, static_cast<int32_t>(size - 1), external);
        uint8_t script = data[0];
        for (int step = 0; step < 64 && buffer.remaining() > 0; ++step, script = static_cast<uint8_t>(script * 5 + 1)) {
            std::string text;
            switch (script % 3) {
            case 0:
                (void)buffer.getU32();
                break;
            case 1:
                (void)buffer.getU64();
                break;
            default:
                buffer.getCString(text);
                break;
            }
        }
        buffer.rewind();
        std::string text;
        buffer.getCString(text);
    }
    return 0;
}
