// Until the JSON text codec is part of the library, its services are
// installed at run time; without them parsing fails and rendering shows a marker.
#include "tarvo/protocol/TarvoTextBridge.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoTextBridgeHooks.h"

namespace tarvo::r0main::textbridge {

namespace {
Hooks& hooks()
{
    static Hooks h;
    return h;
}
} // namespace

void install(const Hooks& h) { hooks() = h; }

void parseJson(const std::string& text, TarvoU64JsonWriter& out)
{
    if (!hooks().parse)
        throw TarvoErrorJsonParseError("no JSON text reader available");
    hooks().parse(text, out);
}

std::string annotated(const uint64_t* words, uint64_t count)
{
    if (!words)
        return "(null)";
    return hooks().render ? hooks().render(words, count) : std::string("(no renderer)");
}

void messageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count)
{
    stream << prefix << "TarvoMessage: " << annotated(words, count) << "\n";
}

void dumpLine(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count)
{
    stream << prefix << "(no dump)\n";
    (void)words;
    (void)count;
}

} // namespace tarvo::r0main::textbridge
