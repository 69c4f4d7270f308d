// Fuzzes the reading of TCP server connection specifications.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <string>

using namespace tarvo::impl;

// Parses the input as one specification, then queries the result through the numeric and boolean
// getters and asks for the unused parameters. A TarvoErrorException at any step skips the
// remaining ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        ConnectionParameters params;
        params.parse(text);
        for (const char* name : {"port", "endport", "verbose", "socketfd"})
            (void)params.getUint(name, 7);
        (void)params.getBool("allowRemote", "false");
        (void)params.unusedParametersMessage("x: ");
    } catch (const tarvo::r0main::TarvoErrorException&) {
    }
    return 0;
}
