// Fuzzes the cutting of received bytes into Tarvo messages in every wire
// form, as a server and as a client; the first byte picks the form.
#include "tarvo/tcp/TarvoFramingParser.h"

#include <cstdlib>
#include <string_view>

using namespace tarvo::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    TarvoFramingParser parser(data[0] % 6, (data[0] & 0x80) == 0);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (;;) {
        const TarvoCut cut = parser.next(rest);
        if (cut.consume > rest.size())
            std::abort();
        if (cut.kind == TarvoCut::needMore || cut.kind == TarvoCut::refuse || cut.kind == TarvoCut::refuseAndClose ||
            cut.kind == TarvoCut::webSocketClose)
            break;
        // Every other cut makes progress.
        if (cut.consume == 0)
            std::abort();
        rest.remove_prefix(cut.consume);
    }
    return 0;
}
