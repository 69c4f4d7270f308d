// Typed reading of one parameter of a vq::Params set, so that components and
// plug-ins read numbers and switches the same way. The switch rule is this
// family's own: only "false" and "0" (any case) are false; every other text,
// the empty one included, is true.
#pragma once

#include "foundation/params/Params.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <string>
#include <utility>

namespace vq {

// The value text of key, or a shared empty text (alive to the end of the
// process) when the key is missing.
PYX_EXPORT const std::string& findValue(const Params& params, const std::string& key);

// One key of one set; does not own the set, which must outlive it.
class PYX_EXPORT ParamValueRef {
public:
    ParamValueRef(const Params& params, std::string key) : m_params(&params), m_key(std::move(key)) {}

    const std::string& key() const { return m_key; }
    bool present() const { return m_params->has(m_key); }

    const std::string& valueText() const;
    // Empty when the key is missing.
    std::string getString() const;
    // The try-accessors answer false and leave out untouched when the key is missing.
    bool tryGetString(std::string& out) const;
    // Numbers: "true" (any case) is 1, otherwise strtoull/strtoll with base 0,
    // narrowed to the width of out.
    bool tryGetUnsigned64(uint64_t& out) const;
    bool tryGetUnsigned32(uint32_t& out) const;
    bool tryGetSigned64(int64_t& out) const;
    bool tryGetBool(bool& out) const;
    // False when the key is missing.
    bool getBool() const;
    // 0 when the key is missing.
    uint64_t getUnsigned64() const;
    uint32_t getUnsigned32() const;

private:
    const Params* m_params;
    std::string m_key;
};

} // namespace vq
