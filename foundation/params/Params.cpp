// The parameter set: named text values, look-up, merging, child sets and wildcard expansion.
#include "foundation/params/Params.h"

#include "foundation/text/StringHelpers.h"

namespace vq {

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

} // namespace

Params::Ref& Params::Ref::operator=(const std::string& text)
{
    writer_->values[name_] = text;
    return *this;
}
Params::Ref& Params::Ref::operator=(const char* text) { return *this = std::string(text ? text : ""); }
Params::Ref& Params::Ref::operator=(int32_t v) { return *this = std::to_string(v); }
Params::Ref& Params::Ref::operator=(uint32_t v) { return *this = std::to_string(v); }
Params::Ref& Params::Ref::operator=(int64_t v) { return *this = std::to_string(v); }
Params::Ref& Params::Ref::operator=(uint64_t v) { return *this = std::to_string(v); }
Params::Ref& Params::Ref::operator=(bool v) { return *this = std::string(v ? "1" : "0"); }

Params::Ref& Params::Ref::operator=(const Ref& other)
{
    const std::string* v = other.reader_->find(other.name_);
    const std::string text = v ? *v : std::string();
    return *this = text;
}

const std::string* Params::find(const std::string& name) const
{
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

bool Params::setFromText(const std::string& text)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    trim(name);
    trim(value);
    if (name.empty() || value.empty())
        return false;
    values[name] = value;
    return true;
}

void Params::add(const Params& other)
{
    for (const auto& [k, v] : other.values)
        values[k] = v;
}

void Params::addWithPrefix(const std::string& prefix, const Params& other)
{
    for (const auto& [k, v] : other.values)
        values[prefix + "." + k] = v;
}

Params Params::childParams(const std::string& prefix) const
{
    Params out;
    for (const auto& [k, v] : values) {
        const size_t dot = k.find('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        if (k.compare(0, dot, prefix) == 0 && dot == prefix.size())
            out.values[k.substr(dot + 1)] = v;
    }
    return out;
}

Params Params::childParams(const char* prefix) const { return childParams(std::string(prefix ? prefix : "")); }

std::string Params::expand(const std::string& input, std::vector<ExpandError>& errors, size_t start, size_t end) const
{
    std::string t = input;
    if (start == std::string::npos || start >= t.size())
        return t;
    // D: how much shorter the text has become; input position = position + D.
    long long d = 0;
    auto at = [&d](size_t pos) { return static_cast<size_t>(static_cast<long long>(pos) + d); };
    size_t scan = start;
    for (;;) {
        const size_t limit = end < t.size() ? end : t.size();
        const size_t p = t.find('$', scan);
        if (p == std::string::npos || p >= limit)
            return t;
        if (p + 1 == limit) {
            errors.push_back({"", at(limit)});
            return t;
        }
        size_t refEnd; // one past the reference
        std::string name;
        const char next = t[p + 1];
        if (next == '{') {
            if (p + 2 == limit) {
                errors.push_back({"", at(limit)});
                return t;
            }
            const size_t close = t.find('}', p + 2);
            if (close == std::string::npos) {
                errors.push_back({t.substr(p + 2), at(p + 2)});
                return t;
            }
            name = t.substr(p + 2, close - (p + 2));
            refEnd = close + 1;
            if (name.empty()) {
                errors.push_back({"", at(p + 2)});
                scan = refEnd;
                if (scan >= t.size())
                    return t;
                continue;
            }
        } else if (next == '$') {
            t.replace(p, 2, "$");
            d += 1;
            scan = p + 1;
            if (scan >= t.size())
                return t;
            continue;
        } else {
            size_t q = p + 1;
            if (q < limit && isNameStart(t[q])) {
                ++q;
                while (q < limit && isNameChar(t[q]))
                    ++q;
            }
            if (q == p + 1) {
                errors.push_back({"", at(p + 1)});
                scan = p + 1;
                continue;
            }
            name = t.substr(p + 1, q - (p + 1));
            refEnd = q;
        }
        const size_t nameAt = next == '{' ? p + 2 : p + 1;
        if (const std::string* value = find(name)) {
            const size_t refLen = refEnd - p;
            t.replace(p, refLen, *value);
            d += static_cast<long long>(refLen) - static_cast<long long>(value->size());
            scan = p + value->size();
        } else {
            errors.push_back({name, at(nameAt)});
            scan = refEnd;
        }
        if (scan >= t.size())
            return t;
    }
}

} // namespace vq
