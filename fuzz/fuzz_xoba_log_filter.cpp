// The call logger's filter-file reader over arbitrary text.
#include "debug/xoba/logger/XOBALoggerFilter.h"

#include <cstdint>
#include <sstream>
#include <string>

// Reads the whole input as an in-memory filter file into a fresh filter, so no rules carry over,
// and drops the reader's output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    XOBA2Logger::XOBALoggerFilter filter;
    XOBA2Logger::readFilterLines(in, filter, out);
    return 0;
}
