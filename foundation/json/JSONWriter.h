// vq::JSONValue to JSON text: the stream writer (compact or pretty, optional
// hexadecimal unsigned integers) and the checkpoint writer, which puts the
// "component" and "version" members of every object first.
#pragma once

#include "foundation/Export.h"
#include "foundation/json/JSONValue.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace vq {

class PYX_EXPORT JSONStreamWriter {
public:
    JSONStreamWriter(bool hexIntegers, bool pretty);
    // Writes one value; nested values go through this virtual too. Stream
    // failures show only in the stream's state. Doubles are written in their
    // shortest form that reads back bit-exact; non-finite doubles, which JSON
    // cannot hold, are written as null.
    virtual void write(std::ostream& os, const JSONValue& value);
    virtual ~JSONStreamWriter();

protected:
    // Keeps track of nested write calls, so only the outermost one flushes.
    class Nesting {
    public:
        Nesting(JSONStreamWriter& w, std::ostream& os) : m_w(w), m_os(os) { ++m_w.m_nesting; }
        ~Nesting();

    private:
        JSONStreamWriter& m_w;
        std::ostream& m_os;
    };

    void writeString(std::ostream& os, const std::string& s);
    void writeNewlineIndent(std::ostream& os);
    static void put(std::ostream& os, const char* data, size_t size);
    static void put(std::ostream& os, const char* text);

    bool m_pretty;
    uint32_t m_depth = 0;
    bool m_hexIntegers;
    std::string m_separator;

private:
    unsigned m_nesting = 0;
};

class PYX_EXPORT JSONCheckpointWriter : public JSONStreamWriter {
public:
    JSONCheckpointWriter(bool hexIntegers, bool pretty) : JSONStreamWriter(hexIntegers, pretty) {}
    void write(std::ostream& os, const JSONValue& value) override;

private:
    void writeMember(std::ostream& os, const std::string& name, const JSONValue& value);
};

} // namespace vq
