// The endianness texts, announced widths and size checks of component memory spaces seen through Tarvo.
#include "debug/tarvo/TarvoMemorySpaceRules.h"

#include "debug/xoba/XOBAMauSize.h"
#include "interfaces/xoba/XOBAReturn.h"

namespace vq {

using namespace tarvo::r0main;

const char* memoryEndiannessText(uint32_t endianness)
{
    switch (endianness) {
    case 0:
        return "variable";
    case 1:
        return "little";
    case 2:
        return "big";
    default:
        return "none";
    }
}

uint64_t memoryWidthsMask(const mdlapi::XOBAMemBlockInfo_t* firstBlock, uint32_t bitsPerMau)
{
    if (firstBlock == nullptr)
        return 0;
    // The unit size the XOBA memory calls check against; a space without a
    // unit size is taken as bytes.
    const uint64_t mauBytes = bitsPerMau == 0 ? 1 : xobaMauBytes(bitsPerMau);
    uint64_t mask = 0;
    for (uint32_t multiple : firstBlock->supportedMultiplesOfMAU) {
        if (multiple == 0)
            break;
        const uint64_t width = uint64_t{multiple} * mauBytes;
        // A width is one bit of a 64-bit mask: only powers of two below 2^63.
        if ((width & (width - 1)) == 0 && width < (uint64_t{1} << 63))
            mask |= width;
    }
    return mask;
}

TarvoErrorCode checkMemoryTransfer(uint64_t count, uint64_t width, uint64_t limit, const uint64_t* dataBytes)
{
    if (width == 0 || count > 0xFFFFFFFFull || count > limit / width)
        return E_data_size_error;
    if (dataBytes != nullptr && *dataBytes < count * width)
        return E_data_size_error;
    return E_ok;
}

TarvoErrorCode memoryStatusCode(uint32_t xobaStatus)
{
    switch (xobaStatus) {
    case mdlapi::XOBA_STATUS_OK:
        return E_ok;
    case mdlapi::XOBA_STATUS_GeneralError:
    case mdlapi::XOBA_STATUS_ArgNotSupported:
    case mdlapi::XOBA_STATUS_PermissionDenied:
        return E_error_memory_abort;
    default:
        return E_internal_error;
    }
}

} // namespace vq
