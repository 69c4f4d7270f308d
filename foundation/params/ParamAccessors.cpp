// Typed reads of one parameter: numbers and switches read the same way everywhere.
#include "foundation/params/ParamAccessors.h"

#include <cctype>
#include <cstdlib>

namespace vq {

namespace {

const std::string& emptyText()
{
    static const std::string* empty = new std::string; // kept to the end of the process
    return *empty;
}

std::string lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

uint64_t unsignedNumber(const std::string& text)
{
    if (lower(text) == "true")
        return 1;
    return std::strtoull(text.c_str(), nullptr, 0);
}

int64_t signedNumber(const std::string& text)
{
    if (lower(text) == "true")
        return 1;
    return std::strtoll(text.c_str(), nullptr, 0);
}

bool switchValue(const std::string& text)
{
    std::string l = lower(text);
    return l != "false" && l != "0";
}

} // namespace

const std::string& findValue(const Params& params, const std::string& key)
{
    const std::string* v = params.find(key);
    return v != nullptr ? *v : emptyText();
}

const std::string& ParamValueRef::valueText() const { return findValue(*m_params, m_key); }

std::string ParamValueRef::getString() const { return valueText(); }

bool ParamValueRef::tryGetString(std::string& out) const
{
    const std::string* v = m_params->find(m_key);
    if (v == nullptr)
        return false;
    out = *v;
    return true;
}

bool ParamValueRef::tryGetUnsigned64(uint64_t& out) const
{
    const std::string* v = m_params->find(m_key);
    if (v == nullptr)
        return false;
    out = unsignedNumber(*v);
    return true;
}

bool ParamValueRef::tryGetUnsigned32(uint32_t& out) const
{
    const std::string* v = m_params->find(m_key);
    if (v == nullptr)
        return false;
    out = static_cast<uint32_t>(unsignedNumber(*v));
    return true;
}

bool ParamValueRef::tryGetSigned64(int64_t& out) const
{
    const std::string* v = m_params->find(m_key);
    if (v == nullptr)
        return false;
    out = signedNumber(*v);
    return true;
}

bool ParamValueRef::tryGetBool(bool& out) const
{
    const std::string* v = m_params->find(m_key);
    if (v == nullptr)
        return false;
    out = switchValue(*v);
    return true;
}

bool ParamValueRef::getBool() const
{
    const std::string* v = m_params->find(m_key);
    return v != nullptr && switchValue(*v);
}

uint64_t ParamValueRef::getUnsigned64() const
{
    const std::string* v = m_params->find(m_key);
    return v != nullptr ? unsignedNumber(*v) : 0;
}

uint32_t ParamValueRef::getUnsigned32() const { return static_cast<uint32_t>(getUnsigned64()); }

} // namespace vq
