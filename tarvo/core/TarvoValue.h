// TarvoValue: one value of any U64JSON type, with fixed implicit conversions.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/U64JsonTypes.h"
#include "tarvo/core/RenderFormat.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoU64JsonReader;

// Array, Object and Message values keep their complete encoding words in
// `data`; the other types are held as `number` or as bytes in `data`.
// Refused conversions throw TarvoErrorTypeMismatch (E_type_mismatch).
class PYX_EXPORT TarvoValue {
public:
    TarvoValue() = default;
    // Reads the next value and leaves the reader after it.
    explicit TarvoValue(TarvoU64JsonReader& reader);
    // Reads the first value of the words [start, end).
    TarvoValue(const uint64_t* start, const uint64_t* end);

    static TarvoValue makeBool(bool b);
    static TarvoValue makeU64(uint64_t v);
    static TarvoValue makeS64(int64_t v);
    static TarvoValue makeDouble(double d);
    static TarvoValue makeString(const std::string& s);
    static TarvoValue makeByteArray(const std::vector<uint8_t>& bytes);
    static TarvoValue makeU64Array(const std::vector<uint64_t>& words);

    bool toBool() const;
    uint64_t toU64() const;
    int64_t toS64() const;
    double toDouble() const;
    std::string toString() const;
    std::vector<uint8_t> toByteArray(size_t limit = std::numeric_limits<size_t>::max()) const;
    std::vector<uint64_t> toU64Array() const;
    // Truth of a value standing for a condition; never refuses.
    bool isTrue() const;
    std::vector<uint64_t> toRawWords() const;

    // The two text forms are defined with the text layer (tarvo/text).
    // Becomes the value of the JSON text (Null first); parse errors
    // (TarvoErrorJsonParseError and the message-form errors) pass through.
    void fromJsonText(const std::string& text);
    // The value rendered in one of the text forms.
    std::string valueToText(RenderFormat format = annotatedText) const;

    // The stored words of an Array, Object or Message; they live as long as
    // the value is not changed.
    const uint64_t* getU64JsonDataForObjectOrArray(uint64_t& numWords) const;
    // Takes the words of one encoded Object, Array or Message; the first word
    // decides the type.
    void setU64JsonDataForObjectOrArray(const uint64_t* words, uint64_t numWords);

    uint32_t type = U64JSON_NULL;
    uint64_t number = 0;
    std::string data;
};

// The annotated one-line text of the value.
PYX_EXPORT std::ostream& operator<<(std::ostream& stream, const TarvoValue& value);

} // namespace tarvo::r0main
