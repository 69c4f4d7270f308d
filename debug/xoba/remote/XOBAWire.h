// Items of the remote XOBA payload: packed little-endian words, texts and
// blocks, in the forms the peer's protocol version selects.
#pragma once

#include "debug/xoba/remote/MarshallingContext.h"
#include "debug/xoba/remote/XOBAProtocolVersion.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mdlapi {

// Writes items at a cursor inside [begin, end). An item that does not fit
// is not written and marks the writer failed; later items are dropped.
class WireWriter {
public:
    WireWriter(const MarshallingContext& ctx, uint8_t* begin, uint8_t* end)
        : m_ctx(ctx), m_begin(begin), m_cur(begin), m_end(end)
    {}

    const MarshallingContext& context() const { return m_ctx; }
    uint32_t version() const { return m_ctx.peerVersion(); }
    bool ok() const { return !m_failed; }
    uint8_t* cursor() const { return m_cur; }
    size_t size() const { return static_cast<size_t>(m_cur - m_begin); }

    void u8(uint8_t v) { put(&v, 1); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    // 4 bytes (the low half) for a peer of exactly XOBA_PROTOCOL_2_0, else 8.
    void longItem(uint64_t v);
    // Bytes up to and including the NUL; null is a lone NUL.
    void cText(const char* text);
    // At most n - 1 bytes of text, then a NUL (n <= 1: a lone NUL).
    void boundedText(const char* text, uint32_t n);
    // The text's bytes up to and including its NUL, but at most n bytes:
    // a text of n or more characters goes without a NUL.
    void textUpTo(const char* text, uint32_t n);
    // u32 length + 1, the bytes, the NUL.
    void countedText(const std::string& text);
    // u32 count, then each text as C text.
    void textList(const std::vector<std::string>& texts);
    void block(const void* data, size_t n) { put(data, n); }
    void u32From60000(uint32_t v)
    {
        if (version() >= XOBA_PROTOCOL_6_0)
            u32(v);
    }
    void u32From70000(uint32_t v)
    {
        if (version() >= XOBA_PROTOCOL_7_0)
            u32(v);
    }

private:
    void put(const void* data, size_t n);

    const MarshallingContext& m_ctx;
    uint8_t* m_begin;
    uint8_t* m_cur;
    uint8_t* m_end;
    bool m_failed = false;
};

// Reads items from [begin, end). Every read checks the bytes left; the first
// short read marks the reader failed, and from then on reads give zeros and
// empty texts without moving. Counts that size allocations are checked
// against the bytes left before anything is allocated.
class WireReader {
public:
    WireReader(const MarshallingContext& ctx, const uint8_t* begin, const uint8_t* end)
        : m_ctx(ctx), m_begin(begin), m_cur(begin), m_end(end)
    {}

    const MarshallingContext& context() const { return m_ctx; }
    uint32_t version() const { return m_ctx.peerVersion(); }
    bool ok() const { return !m_failed; }
    // Offset of the item that did not fit, once failed.
    size_t failedAt() const { return m_failedAt; }
    const uint8_t* cursor() const { return m_cur; }
    size_t offset() const { return static_cast<size_t>(m_cur - m_begin); }
    size_t left() const { return static_cast<size_t>(m_end - m_cur); }

    uint8_t u8();
    bool boolean() { return u8() != 0; }
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    uint64_t longItem();
    // Up to and including a NUL, at most n bytes; the text goes into dest
    // (destSize bytes, always terminated). Without a NUL within n the text
    // is cut and reading goes on after n + 1 bytes (n bytes with
    // exactBound, the form of the bypass texts); n < 1 consumes one byte.
    void boundedText(char* dest, size_t destSize, uint32_t n, bool exactBound = false);
    std::string boundedText(uint32_t n, bool exactBound = false);
    // Bytes up to and including a NUL, at most n; all of them are kept
    // (as far as destSize allows), so a text of exactly n characters
    // without a NUL comes back whole.
    void textUpTo(char* dest, size_t destSize, uint32_t n);
    // Bytes up to and including the NUL, which must come before the end.
    std::string cText();
    // u32 size, then size bytes; the text up to its first NUL.
    std::string countedText();
    // u32 count, then count C texts.
    std::vector<std::string> textList();
    void block(void* dest, size_t n);
    uint32_t u32From60000(uint32_t keep) { return version() >= XOBA_PROTOCOL_6_0 ? u32() : keep; }
    uint32_t u32From70000(uint32_t keep) { return version() >= XOBA_PROTOCOL_7_0 ? u32() : keep; }
    // Up to and including a NUL, at most 1000 bytes; at most 999 characters kept.
    std::string heapText();

    // Marks the reader failed at the cursor (for callers' own checks).
    void fail();

private:
    bool need(size_t n);

    const MarshallingContext& m_ctx;
    const uint8_t* m_begin;
    const uint8_t* m_cur;
    const uint8_t* m_end;
    bool m_failed = false;
    size_t m_failedAt = 0;
};

} // namespace mdlapi
