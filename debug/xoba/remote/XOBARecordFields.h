// The two directions of a record's field list: Out writes each field named
// in the list, In reads it back. A record's writer and reader both run its
// one list; the adapters inline to the same item calls as hand-written code.
#pragma once

#include "debug/xoba/remote/XOBAWire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mdlapi {
namespace recordfields {

template <size_t N>
void text(WireReader& r, char (&dest)[N], uint32_t bound)
{
    r.boundedText(dest, N, bound);
}

// A C-text field read back with a bound.
template <size_t N>
void cText(WireReader& r, char (&dest)[N], uint32_t bound)
{
    r.boundedText(dest, N, bound);
}

template <size_t N>
void writeText(WireWriter& w, const char (&src)[N], uint32_t bound)
{
    w.boundedText(src, bound < N ? bound : static_cast<uint32_t>(N));
}

template <size_t N>
void writeCText(WireWriter& w, const char (&src)[N])
{
    // The field holds a NUL within its N bytes; a field without one is cut.
    char copy[N];
    std::memcpy(copy, src, N);
    copy[N - 1] = '\0';
    w.cText(copy);
}

struct Out {
    WireWriter& w;
    uint32_t version() const { return w.version(); }
    uint32_t limit() const { return w.context().stringLimit(); }
    template <class T>
    void u8(const T& f)
    {
        w.u8(static_cast<uint8_t>(f));
    }
    template <class T>
    void u16(const T& f)
    {
        w.u16(static_cast<uint16_t>(f));
    }
    template <class T>
    void u32(const T& f)
    {
        w.u32(static_cast<uint32_t>(f));
    }
    template <class T>
    void u64(const T& f)
    {
        w.u64(static_cast<uint64_t>(f));
    }
    template <class T>
    void longItem(const T& f)
    {
        w.longItem(static_cast<uint64_t>(f));
    }
    template <class T>
    void boolean(const T& f)
    {
        w.boolean(static_cast<bool>(f));
    }
    void block(const void* data, size_t n) { w.block(data, n); }
    // A bounded text (at most bound bytes with its NUL).
    template <size_t N>
    void text(const char (&f)[N], uint32_t bound)
    {
        writeText(w, f, bound);
    }
    // A C text; the reader takes at most bound bytes of it.
    template <size_t N>
    void cText(const char (&f)[N], uint32_t)
    {
        writeCText(w, f);
    }
    // The u32 array as its little-endian bytes, one block.
    template <size_t N>
    void u32Array(const uint32_t (&f)[N])
    {
        uint8_t bytes[4 * N];
        for (size_t i = 0; i < N; ++i)
            for (size_t b = 0; b < 4; ++b)
                bytes[4 * i + b] = static_cast<uint8_t>(f[i] >> (8 * b));
        w.block(bytes, sizeof bytes);
    }
    // Bounded text without the field's own size as a cap.
    void boundedText(const char* f, uint32_t bound) { w.boundedText(f, bound); }
    void u32From70000(uint32_t f) { w.u32From70000(f); }
    void textList(const std::vector<std::string>& f) { w.textList(f); }
    template <class R>
    void record(const R& f)
    {
        writeRecord(w, f);
    }
};

struct In {
    WireReader& r;
    uint32_t version() const { return r.version(); }
    uint32_t limit() const { return r.context().stringLimit(); }
    template <class T>
    void u8(T& f)
    {
        f = static_cast<T>(r.u8());
    }
    template <class T>
    void u16(T& f)
    {
        f = static_cast<T>(r.u16());
    }
    template <class T>
    void u32(T& f)
    {
        f = static_cast<T>(r.u32());
    }
    template <class T>
    void u64(T& f)
    {
        f = static_cast<T>(r.u64());
    }
    template <class T>
    void longItem(T& f)
    {
        f = static_cast<T>(r.longItem());
    }
    template <class T>
    void boolean(T& f)
    {
        f = r.boolean();
    }
    void block(void* data, size_t n) { r.block(data, n); }
    template <size_t N>
    void text(char (&f)[N], uint32_t bound)
    {
        recordfields::text(r, f, bound);
    }
    template <size_t N>
    void cText(char (&f)[N], uint32_t bound)
    {
        recordfields::cText(r, f, bound);
    }
    template <size_t N>
    void u32Array(uint32_t (&f)[N])
    {
        for (uint32_t& m : f)
            m = r.u32();
    }
    template <size_t N>
    void boundedText(char (&f)[N], uint32_t bound)
    {
        r.boundedText(f, N, bound);
    }
    // An absent word leaves the field as it was.
    void u32From70000(uint32_t& f) { f = r.u32From70000(f); }
    void textList(std::vector<std::string>& f) { f = r.textList(); }
    template <class R>
    void record(R& f)
    {
        readRecord(r, f);
    }
};

} // namespace recordfields
} // namespace mdlapi

// The writer and reader of Record, both from fields(io, record).
#define PYX_XOBA_FIELD_LIST_RECORD(Record, fields)                                                                     \
    void writeRecord(WireWriter& w, const Record& v)                                                                   \
    {                                                                                                                  \
        recordfields::Out io{w};                                                                                       \
        fields(io, v);                                                                                                 \
    }                                                                                                                  \
    void readRecord(WireReader& r, Record& v)                                                                          \
    {                                                                                                                  \
        recordfields::In io{r};                                                                                        \
        fields(io, v);                                                                                                 \
    }
