// vq::JSONValue to JSON text: the stream writer (compact or pretty, optional
// hexadecimal unsigned integers) and the checkpoint writer, which puts the
// "component" and "version" members of every object first.
#pragma once

#include "foundation/json/JSONValue.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace vq {

class PYX_EXPORT JSONStreamWriter {
public:
    JSONStreamWriter(bool hexIntegers, bool pretty);
    // Writes one value; nested values go through this virtual too, so an
    // override applies at every level. Stream failures show only in the
    // stream's state. Doubles are written in their shortest form that reads
    // back bit-exact; non-finite doubles, which JSON cannot hold, as null.
    // The stream is flushed when the outermost value is complete.
    virtual void write(std::ostream& os, const JSONValue& value);
    virtual ~JSONStreamWriter();

protected:
    // One outermost write: picks how nested values are dispatched, and hands
    // the buffered text to the stream at its end.
    class Session {
    public:
        Session(JSONStreamWriter& w, std::ostream& os);
        ~Session();

    private:
        JSONStreamWriter& m_w;
        std::ostream& m_os;
    };

    void writeBase(std::ostream& os, const JSONValue& value);
    void writeCheckpointObject(std::ostream& os, const JSONValue& value);

    bool m_pretty;
    uint32_t m_depth = 0;
    bool m_hexIntegers;
    std::string m_separator;

private:
    enum class Dispatch { Virtual, Plain, Checkpoint };

    void writeNested(std::ostream& os, const JSONValue& value);
    void writeString(std::ostream& os, const std::string& s);
    void writeNewlineIndent(std::ostream& os);
    void writeMemberName(std::ostream& os, const std::string& name, const char* colon, size_t colonSize);
    void put(std::ostream& os, const char* data, size_t size)
    {
        if (m_dispatch == Dispatch::Virtual)
            putDirect(os, data, size);
        else if (m_pending.append(data, size).size() >= kDrainAt)
            drain(os);
    }
    void put(std::ostream& os, char c)
    {
        if (m_dispatch == Dispatch::Virtual)
            putDirect(os, &c, 1);
        else
            m_pending.push_back(c);
    }
    static void putDirect(std::ostream& os, const char* data, size_t size);
    void drain(std::ostream& os);

    static constexpr size_t kDrainAt = 64 * 1024;

    unsigned m_nesting = 0;
    Dispatch m_dispatch = Dispatch::Virtual;
    std::string m_pending; // text not yet handed to the stream (built-in dispatch only)
};

class PYX_EXPORT JSONCheckpointWriter : public JSONStreamWriter {
public:
    JSONCheckpointWriter(bool hexIntegers, bool pretty) : JSONStreamWriter(hexIntegers, pretty) {}
    void write(std::ostream& os, const JSONValue& value) override;
};

} // namespace vq
