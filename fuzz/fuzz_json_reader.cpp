// Fuzzes the JSON reader; what it accepts must survive a write and a re-read.
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vq::JSONStreamReader reader(in);
    vq::JSONValue value;
    if (!reader.parseDocument(value, size > 0 && data[0] == ' '))
        return 0;
    std::ostringstream out;
    vq::JSONStreamWriter(false, false).write(out, value);
    std::istringstream again(out.str());
    vq::JSONStreamReader second(again);
    vq::JSONValue back;
    if (!second.parseDocument(back, false) || !(back == value))
        __builtin_trap();
    return 0;
}
