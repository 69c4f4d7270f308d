// A parameter set: named values kept as text, as the framework hands them to
// components and plug-ins.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vq {

class PYX_EXPORT Params {
public:
    using Map = std::map<std::string, std::string>;

    // One name in one set; assigning stores a text under the name.
    class PYX_EXPORT Ref {
    public:
        Ref(const Params& reader, std::string name, Params& writer)
            : reader_(&reader), name_(std::move(name)), writer_(&writer)
        {}
        Ref& operator=(const std::string& text);
        Ref& operator=(const char* text);
        Ref& operator=(int32_t v);
        Ref& operator=(uint32_t v);
        Ref& operator=(int64_t v);
        Ref& operator=(uint64_t v);
        Ref& operator=(long long v) { return *this = static_cast<int64_t>(v); }
        Ref& operator=(unsigned long long v) { return *this = static_cast<uint64_t>(v); }
        Ref& operator=(bool v);
        // The other entry's text, or the empty text when it has none.
        Ref& operator=(const Ref& other);
        Ref(const Ref&) = default;

        const std::string& name() const { return name_; }

    private:
        const Params* reader_;
        std::string name_;
        Params* writer_;
    };

    struct ExpandError {
        std::string name;
        size_t position; // in the unexpanded text
        bool operator==(const ExpandError& o) const { return name == o.name && position == o.position; }
    };

    Ref operator[](const std::string& name) { return Ref(*this, name, *this); }

    // "name=value", both parts trimmed and non-empty.
    bool setFromText(const std::string& text);
    void add(const Params& other);
    void addWithPrefix(const std::string& prefix, const Params& other);
    // The entries "<prefix>.<rest>" as "<rest>".
    Params childParams(const char* prefix) const;
    Params childParams(const std::string& prefix) const;
    // Replaces $name, ${name} and $$ from this set; every reference that
    // cannot be replaced adds an error and stays in the text.
    std::string expand(const std::string& text, std::vector<ExpandError>& errors, size_t start = 0,
                       size_t end = std::string::npos) const;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The value, or null.
    const std::string* find(const std::string& name) const;

    Map values;
};

} // namespace vq
