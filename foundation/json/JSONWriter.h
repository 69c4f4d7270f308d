// vq::JSONValue to JSON text: the stream writer (compact or pretty, optional
// hexadecimal unsigned integers) and the checkpoint writer, which puts the
// "component" and "version" members of every object first.
#pragma once

#include "foundation/json/JSONValue.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vq {

class PYX_EXPORT JSONStreamWriter {
public:
    JSONStreamWriter(bool hexIntegers, bool pretty);
    // Writes one value; nested values go through this virtual too, so an
    // override applies at every level. Stream failures show only in the
    // stream's state. Doubles are written in their shortest form that reads
    // back bit-exact; non-finite doubles, which JSON cannot hold, as null.
    // The stream is flushed when the outermost value is complete.
    // Not flushed after every nested value: the text is the same either
    // way, and one flush per outermost value keeps a message stream
    // (one text per flush) from receiving a value in pieces and a file from
    // taking one write per value.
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
        else if (size <= m_pending.size() - m_used) {
            std::memcpy(m_pending.data() + m_used, data, size);
            m_used += size;
        } else
            putFull(os, data, size);
    }
    void put(std::ostream& os, char c)
    {
        if (m_dispatch == Dispatch::Virtual)
            putDirect(os, &c, 1);
        else if (m_used < m_pending.size())
            m_pending[m_used++] = c;
        else
            putFull(os, &c, 1);
    }
    // Where n bytes can be written straight into the buffer (commit them with
    // m_used), or null when the text must go through put.
    char* room(std::ostream& os, size_t n)
    {
        if (m_dispatch == Dispatch::Virtual)
            return nullptr;
        if (n > m_pending.size() - m_used && !makeRoom(os, n))
            return nullptr;
        return m_pending.data() + m_used;
    }
    static void putDirect(std::ostream& os, const char* data, size_t size);
    // The buffer cannot take size more bytes: grows it, or hands it on first.
    void putFull(std::ostream& os, const char* data, size_t size);
    bool makeRoom(std::ostream& os, size_t n);
    void drain(std::ostream& os);

    static constexpr size_t kBufferSize = 64 * 1024;

    unsigned m_nesting = 0;
    Dispatch m_dispatch = Dispatch::Virtual;
    // Text not yet handed to the stream (built-in dispatch only): the first
    // m_used bytes of a buffer that grows up to kBufferSize.
    std::vector<char> m_pending;
    size_t m_used = 0;
};

class PYX_EXPORT JSONCheckpointWriter : public JSONStreamWriter {
public:
    JSONCheckpointWriter(bool hexIntegers, bool pretty) : JSONStreamWriter(hexIntegers, pretty) {}
    void write(std::ostream& os, const JSONValue& value) override;
};

} // namespace vq
