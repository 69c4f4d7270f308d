// The protocol code's text services, from the JSON text codec.
#include "tarvo/protocol/TarvoTextBridge.h"

#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

namespace tarvo::r0main::textbridge {

void parseJson(const std::string& text, TarvoU64JsonWriter& out) { tarvo_json_parse(text, out); }

std::string annotated(const uint64_t* words, uint64_t count) { return messageToString(words, count, annotatedText); }

void messageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count)
{
    writeMessageBlock(prefix, stream, words, count, false);
}

void dumpLine(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count)
{
    writeU64JsonDump(prefix, stream, words, count);
}

} // namespace tarvo::r0main::textbridge
