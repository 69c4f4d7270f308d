// Fuzzes both sides of the opening handshake and, once a server accepted,
// the framing of what follows.
#include "tarvo/tcp/TarvoFramingParser.h"

#include <cstdlib>
#include <string_view>

using namespace tarvo::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)parseTarvoHandshake(bytes, false);
    const TarvoHandshake h = parseTarvoHandshake(bytes, true);
    if (h.consume > bytes.size())
        std::abort();
    if (h.status != TarvoHandshake::accepted)
        return 0;
    bytes.remove_prefix(h.consume);
    TarvoFramingParser parser(h.format, true);
    for (TarvoCut cut = parser.next(bytes);
         cut.consume != 0 && cut.kind != TarvoCut::refuse && cut.kind != TarvoCut::webSocketClose;
         cut = parser.next(bytes))
        bytes.remove_prefix(cut.consume);
    return 0;
}
