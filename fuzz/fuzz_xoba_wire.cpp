// The item readers of the remote XOBA payload: a peer version, then a script
// of item kinds read from the rest until the reader fails or the input ends.
#include "debug/xoba/remote/XOBAWire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t kVersions[] = {0x20000, 0x30000, 0x50000, 0x60000, 0x6ffff, 0x70000, 0x70001};
    mdlapi::MarshallingContext ctx;
    ctx.setPeerVersion(kVersions[data[0] % 7]);
    mdlapi::WireReader r(ctx, data + 1, data + size);
    char text[1024];
    uint8_t block[256];
    while (r.ok() && r.left() > 0) {
        switch (r.u8() % 10) {
        case 0:
            r.u16();
            break;
        case 1:
            r.u32();
            break;
        case 2:
            r.longItem();
            break;
        case 3:
            r.boundedText(text, sizeof text, r.u16());
            break;
        case 4:
            r.cText();
            break;
        case 5:
            r.countedText();
            break;
        case 6:
            r.textList();
            break;
        case 7:
            r.block(block, r.u8());
            break;
        case 8:
            r.heapText();
            break;
        default:
            r.u32From70000(0);
            break;
        }
    }
    return 0;
}
