// Text fetch from a fixed-capacity source.
#include "foundation/streams/FetchText.h"

#include <cstdlib>
#include <cstring>

namespace vq {

unsigned fetch_text(const TextFill& fill, std::string& out)
{
    constexpr uint32_t kStep = 255;
    uint32_t capacity = 0;
    char* buffer = nullptr;
    uint32_t length = 0;
    for (;;) {
        if (capacity > UINT32_MAX - kStep - 1) {
            std::free(buffer);
            return 6;
        }
        capacity += kStep;
        // One byte more than the source may fill, for the terminator.
        char* grown = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(capacity) + 1));
        if (!grown) {
            std::free(buffer);
            return 6;
        }
        buffer = grown;
        std::memset(buffer, 0, static_cast<size_t>(capacity) + 1);
        length = 0;
        const uint32_t status = fill(capacity, &length, buffer);
        if (status != 0) {
            std::free(buffer);
            return status;
        }
        if (length != capacity)
            break;
    }
    if (length > capacity)
        length = capacity;
    buffer[length] = '\0';
    out.assign(buffer, std::strlen(buffer));
    std::free(buffer);
    return 0;
}

} // namespace vq
