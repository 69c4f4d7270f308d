// The one walk over U64JSON words that the text renderings share: it decodes
// each value's form, checks that its words lie within the data, and hands the
// value to the renderer's member for that form.
#pragma once

#include "tarvo/core/RenderFormat.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/U64JsonTypes.h"

#include <cstdint>

namespace tarvo::r0main::u64json {

inline uint64_t wordsLeft(const uint64_t* p, const uint64_t* end) { return p < end ? uint64_t(end - p) : 0; }

// The renderer R has, each taking the extra arguments last:
//   fail(pos, end, text): shows text, sets pos to end, returns E_u64json_encoding_error
//   inlineU64(w), highU64(w), inlineS64(w): the one-word numbers as stored
//   longU64(v), longS64(v), dbl(bits): the two-word numbers' second word
//   string(chars, n): a short or long string's n characters
//   u64Array(words, n, depth): the n words of a 0x80 array
//   reserved(opener, closer, w, depth): a reserved form, shown as an empty container
//   container(isObject, pos, valueEnd, count, depth) -> TarvoErrorCode:
//     the count elements (members) from pos, none at or after valueEnd
//   byteArray(w, data, n, words, depth): n bytes in words words at data
//   keyword(text): null, false and true
//   message(pos, end, depth, at) -> TarvoErrorCode: the message at at
// Renders the one value at pos, reading no word at or after end, and moves
// pos behind it; on an encoding error pos is end.
template <class R, class... Extra>
TarvoErrorCode visitWord(R& r, const uint64_t*& pos, const uint64_t* end, uint32_t depth, Extra... extra)
{
    if (pos >= end)
        return r.fail(pos, end, "(encoding error: no JSON data)");
    if (depth > kMaxTextNesting)
        return r.fail(pos, end, "(encoding error: nesting too deep)");
    const uint64_t* const at = pos;
    const uint64_t w = *at;
    const Form form = formOf(w);
    // The words the form's size rule claims must all lie within the data;
    // each case names its form so that the rule folds to its one line.
    uint64_t size = 0;
    auto claims = [&](Form f, const char* text) {
        size = formSize(f, w);
        return size > wordsLeft(at, end) ? text : nullptr;
    };
    pos = at + 1;
    const uint64_t n = w & kLow56;
    switch (form) {
    case Form::inlineU64:
        r.inlineU64(w, extra...);
        return E_ok;
    case Form::highU64:
        r.highU64(w, extra...);
        return E_ok;
    case Form::inlineS64:
        r.inlineS64(w, extra...);
        return E_ok;
    case Form::shortString:
        if (const char* e = claims(Form::shortString, "(encoding error: string too long)"))
            return r.fail(pos, end, e);
        r.string(reinterpret_cast<const char*>(at) + 1, w & 0xFF, extra...);
        pos = at + size;
        return E_ok;
    case Form::u64Array:
    case Form::reservedU64Array:
        if (const char* e = claims(Form::u64Array, "(encoding error: array/0x8x-encoding too long)"))
            return r.fail(pos, end, e);
        if (form == Form::u64Array)
            r.u64Array(pos, n, depth, extra...);
        else
            r.reserved('[', ']', w, depth, extra...);
        pos = at + size;
        return E_ok;
    case Form::reserved9:
        if (const char* e = claims(Form::reserved9, "(encoding error: missing data for 0x9x-encoding)"))
            return r.fail(pos, end, e);
        r.reserved('[', ']', w, depth, extra...);
        pos = at + size;
        return E_ok;
    case Form::array:
    case Form::reservedArray:
    case Form::object:
    case Form::reservedObject: {
        const bool isObject = form == Form::object || form == Form::reservedObject;
        const char* const tooLong = isObject ? "(encoding error: object/0xbx-encoding too long)"
                                             : "(encoding error: array/0xax-encoding too long)";
        if (claims(Form::array, tooLong))
            return r.fail(pos, end, tooLong);
        if (form == Form::reservedArray || form == Form::reservedObject) {
            // Stepped over; one that claims no words leaves only its first.
            r.reserved(isObject ? '{' : '[', isObject ? '}' : ']', w, depth, extra...);
            if (n != 0)
                pos = at + n;
            return E_ok;
        }
        // The count word must lie inside the declared size.
        if (n < 2)
            return r.fail(pos, end, tooLong);
        const uint64_t count = *pos++;
        const TarvoErrorCode e = r.container(isObject, pos, at + n, count, depth, extra...);
        // An element that failed left pos at the container's end; the walk
        // ends at the end of the data.
        if (e != E_ok)
            pos = end;
        return e;
    }
    case Form::longU64:
        if (const char* e = claims(Form::longU64, "(encoding error: missing data for U64)"))
            return r.fail(pos, end, e);
        pos = at + 2;
        r.longU64(at[1], extra...);
        return E_ok;
    case Form::longS64:
        if (const char* e = claims(Form::longS64, "(encoding error: missing data for S64)"))
            return r.fail(pos, end, e);
        pos = at + 2;
        r.longS64(at[1], extra...);
        return E_ok;
    case Form::dbl:
        if (const char* e = claims(Form::dbl, "(encoding error: missing data for double)"))
            return r.fail(pos, end, e);
        pos = at + 2;
        r.dbl(at[1], extra...);
        return E_ok;
    case Form::byteArray:
        if (const char* e = claims(Form::byteArray, "(encoding error: missing data for ByteArray)"))
            return r.fail(pos, end, e);
        r.byteArray(w, at + 1, n, size - 1, depth, extra...);
        pos = at + size;
        return E_ok;
    case Form::longString:
        if (const char* e = claims(Form::longString, "(encoding error: missing data for string)"))
            return r.fail(pos, end, e);
        r.string(reinterpret_cast<const char*>(at + 1), n, extra...);
        pos = at + size;
        return E_ok;
    case Form::null:
        r.keyword("null", extra...);
        return E_ok;
    case Form::falseWord:
        r.keyword("false", extra...);
        return E_ok;
    case Form::trueWord:
        r.keyword("true", extra...);
        return E_ok;
    case Form::badMsb8:
        return r.fail(pos, end, tarvo_format_number("(encoding error: unknown MSB8 in uint64_t 0x%llX)", w));
    case Form::badMsb4:
        return r.fail(pos, end, tarvo_format_number("(encoding error: unknown MSB4 in uint64_t 0x%llX)", w));
    case Form::message:
        break;
    }
    return r.message(pos, end, depth, at, extra...);
}

// The renderer M of a message has:
//   fail(pos, end, text) as above
//   messageOpen(depth), messageClose(depth): around the members
//   member(name, first, depth): before a member's value; name unquoted
//   raw(text): text as it is
//   memberSeparator(): what follows a member before a failure text
//   messageId(id): the request id
//   messageValue(pos, valueEnd, depth) -> TarvoErrorCode: result, method, params
//   errorObject(pos, valueEnd, depth, code) -> TarvoErrorCode: the error's members
// Renders the message whose first word is at and leaves pos behind it; the
// words after the header are read only where the declared size holds them.
template <class M>
TarvoErrorCode visitMessage(M& m, const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* at)
{
    const uint64_t w = *at;
    const uint64_t s = w & kLow48;
    const unsigned kind = msb8(w);
    m.messageOpen(depth);
    if (s == 0 || s > wordsLeft(at, end))
        return m.fail(pos, end, "(encoding error: message too long)");
    if (((w >> 48) & 0xFF) != 0x20)
        return m.fail(pos, end, "(encoding error: invalid jsonrpc version)");
    const uint64_t* const msgEnd = at + s;
    // A failure after a member follows that member's separator.
    auto failAfterMember = [&](const char* text) {
        m.memberSeparator();
        return m.fail(pos, end, text);
    };
    // A value that fails ends the walk at the end of the data.
    auto stopped = [&](TarvoErrorCode e) {
        pos = end;
        return e;
    };
    m.member("jsonrpc", true, depth);
    m.raw("\"2.0\"");
    if (kind != kNotificationKind) {
        if (s < 2)
            return failAfterMember("(encoding error: message too long)");
        m.member("id", false, depth);
        m.messageId(at[1]);
    }
    if (kind > kResponseKind)
        return failAfterMember("(encoding error: invalid message type)");
    if (kind == kResponseKind) {
        if (s < 4)
            return failAfterMember("(encoding error: message too long)");
        const auto code = static_cast<int32_t>(static_cast<uint32_t>(at[3]));
        pos = at + 4;
        if (code != 0) {
            m.member("error", false, depth);
            if (const TarvoErrorCode e = m.errorObject(pos, msgEnd, depth, code); e != E_ok)
                return stopped(e);
        } else {
            m.member("result", false, depth);
            if (const TarvoErrorCode e = m.messageValue(pos, msgEnd, depth + 1); e != E_ok)
                return stopped(e);
        }
    } else {
        pos = at + 3;
        if (pos >= msgEnd)
            return failAfterMember("(encoding error: message too long)");
        m.member("method", false, depth);
        if (const TarvoErrorCode e = m.messageValue(pos, msgEnd, depth + 1); e != E_ok)
            return stopped(e);
        m.member("params", false, depth);
        if (const TarvoErrorCode e = m.messageValue(pos, msgEnd, depth + 1); e != E_ok)
            return stopped(e);
    }
    if (pos != msgEnd)
        return m.fail(pos, end, "(encoding error: incorrect message size)");
    m.messageClose(depth);
    return E_ok;
}

} // namespace tarvo::r0main::u64json
