// JSON text to vq::JSONValue. The grammar runs on five character operations
// that a concrete reader supplies; bad input never raises, it returns false
// and leaves its reports with the reader.
#pragma once

#include "foundation/json/JSONValue.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace vq {

class PYX_EXPORT JSONReader {
public:
    // Objects and arrays nested deeper than this are refused, so a hostile
    // document cannot exhaust the stack.
    static constexpr unsigned kMaxDepth = 512;

    virtual int peek() = 0; // next character, not consumed; only the low 8 bits count
    virtual void advance() = 0; // consume one character
    virtual int get(); // peek, then advance
    virtual bool eof() = 0;
    virtual void error(const char* message) = 0;
    virtual bool parsePair(std::string& key, JSONValue& value);
    virtual bool parseString(std::string& text);

    // One document: a value with optional whitespace around it. Text after the
    // value is reported unless allowTrailing, and the parse still succeeds.
    // On failure out is null and the reports name what broke. The log holds
    // the reports of alternatives tried too, so it tells something only
    // after a failure (or of trailing text).
    bool parseDocument(JSONValue& out, bool allowTrailing);
    bool parseValue(JSONValue& out);
    bool parseObject(JSONValue& out);
    bool parseArray(JSONValue& out);
    bool parseNumber(JSONValue& out);

protected:
    JSONReader() = default;
    ~JSONReader() = default;
    unsigned& depthRef() { return m_depth; }

private:
    unsigned m_depth = 0; // open objects and arrays of the parse in progress
};

// Reads from an input stream (referenced, not owned), counting lines and
// columns, and keeps a log of error reports that only grows.
class PYX_EXPORT JSONStreamReader : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& in);
    virtual ~JSONStreamReader();

    int peek() override;
    void advance() override;
    int get() override;
    bool eof() override;
    void error(const char* message) override;

    // Same result as JSONReader::parseDocument; runs without a virtual call per
    // character when this object is a plain JSONStreamReader.
    bool parseDocument(JSONValue& out, bool allowTrailing);

    std::string errors() const;
    uint32_t line() const { return m_line; }
    uint32_t column() const { return m_column; }

private:
    friend class JSONStreamSource;
    std::istream& m_in;
    uint32_t m_line = 0;
    uint32_t m_column = 0;
    // Reports of the one-pass reader, kept as the positions of the values they
    // come before until the log is read or another report follows them.
    struct PendingRun {
        uint32_t line; // where the document began
        uint32_t column;
        std::vector<uint64_t> marks; // value starts: offset << 1 | container
        std::vector<uint64_t> newlines; // offsets of the newlines consumed
    };
    void flushPending() const;
    mutable std::vector<PendingRun> m_pending;
    mutable std::ostringstream m_log;
};

} // namespace vq
