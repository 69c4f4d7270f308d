// The text forms of TarvoValue: they need the JSON text reader and the
// renderers, which sit above the value types.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

namespace tarvo::r0main {

void TarvoValue::fromJsonText(const std::string& text)
{
    *this = TarvoValue();
    TarvoU64JsonWriter words;
    tarvo_json_parse(text, words);
    TarvoU64JsonReader reader(words.begin, words.end);
    reader.readValueInto(*this);
}

std::string TarvoValue::valueToText(RenderFormat format) const
{
    TarvoU64JsonWriter words;
    words.putValue(*this);
    return messageToString(words.begin, words.size(), format);
}

std::ostream& operator<<(std::ostream& stream, const TarvoValue& value)
{
    return stream << value.valueToText(annotatedText);
}

} // namespace tarvo::r0main
