// JSON text to U64JSON words: strict JSON plus the relaxed dialect of the
// FunctionInfo texts (unquoted member names, single-quoted strings, trailing
// commas), split 64-bit numbers and JSON-RPC 2.0 messages.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

// Reader state for one text. Errors are TarvoErrorJsonParseError (syntax) or
// the reader errors of a message candidate; words already appended stay in
// `out`, with every interrupted object or array closed.
class PYX_EXPORT JsonTextParser {
public:
    // text must be NUL-terminated at textEnd; a NUL before it ends the text.
    JsonTextParser(const char* text, const char* textEnd, TarvoU64JsonWriter& writer)
        : pos(text), out(writer), end(textEnd)
    {}

    // One value with the whitespace around it; returns the position after it.
    const char* parseValue();
    // One string; pos is at its opening quote (double or single).
    std::string parseString();
    // The split form of a 64-bit number at the first member of an object;
    // true leaves pos behind the object, false wants pos restored by the
    // caller (from savedPositions).
    bool tryParseSplitNumber(uint64_t& value, bool& isSigned);
    // What the message form needs to know about one member of an object.
    enum class RpcMember : uint8_t { id, method, params, result, error, jsonrpc };
    struct RpcSlot {
        RpcMember member;
        uint64_t valueIndex; // word index of the member's value in out
        bool braced = false; // the value's text began with '{'
    };
    static constexpr unsigned kMaxRpcSlots = 8;

    // Replaces the object just written at objectStart, whose members are all
    // JSON-RPC 2.0 members (slots), by a Message when it has that form;
    // false leaves the object as it is.
    bool tryParseMessage(uint64_t objectStart, const RpcSlot* slots, unsigned slotCount);

    // The text from at on, escaped, for error texts: at most
    // kMaxErrorExcerptBytes of it, then "... (N more bytes)" when it is cut.
    std::string excerpt(const char* at) const;
    static constexpr size_t kMaxErrorExcerptBytes = 512;

    const char* pos;
    std::vector<const char*> savedPositions;
    TarvoU64JsonWriter& out;

private:
    void parseNumber();
    void parseArray();
    void parseObject();
    bool tryParseU64Array();
    void parseStringInto(std::string& s);
    // A member name, quoted or an identifier, in place where it can be.
    bool scanName(const char*& p, const char*& name, size_t& length);
    [[noreturn]] void fail(const std::string& before, const char* at, const std::string& after) const;
    // isspace in the "C" locale.
    void skipWhitespace()
    {
        while (*pos == ' ' || (*pos >= '\t' && *pos <= '\r'))
            ++pos;
    }

    const char* end;
    uint32_t depth = 0;
    std::string scratch;
    std::vector<uint64_t> numbers;
    TarvoU64JsonWriter rpcWords; // a message being formed from an object
};

} // namespace tarvo::r0main

// Appends the words of the one JSON value of text to out.
PYX_EXPORT void tarvo_json_parse(const std::string& text, tarvo::r0main::TarvoU64JsonWriter& out);
