// Output streams that collect what is written between two flushes and hand
// the whole text, NUL-terminated, to one virtual sink; chunked_fostream cuts
// that text into chunks of a fixed size (and lines) for its own sink.
// Not locked: one thread at a time.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace vq {

class PYX_EXPORT qsstreambuf : public std::streambuf {
public:
    // The put area is a fixed buffer of bufferSize bytes (0: every byte goes
    // through overflow).
    explicit qsstreambuf(size_t bufferSize);
    // Drops what is not yet flushed; the sink is not called.
    ~qsstreambuf() override;
    qsstreambuf(const qsstreambuf&) = delete;
    qsstreambuf& operator=(const qsstreambuf&) = delete;

    // When on, line feeds and NULs at the end of each text are dropped.
    void setStripTrailingNewlines(bool on) { m_stripTrailingNewlines = on; }
    bool stripsTrailingNewlines() const { return m_stripTrailingNewlines; }

    // Receives each flushed text (the empty text too); the result is ignored.
    virtual int writeText(const char* text) = 0;

    // Strips (when on) the end of text[0, length) and passes it to writeText.
    void emitText(char* text, unsigned length);
    // Moves the buffered bytes to the pending text, then appends data.
    void appendText(const char* data, unsigned length);
    // Appends [first, last) to the pending text.
    void appendPending(const char* first, const char* last);

protected:
    // Hands on exactly one text per call; an exception of writeText passes
    // after the pending text has been emptied.
    int sync() override;
    int overflow(int c) override;

private:
    void moveBufferedToPending(size_t extra);

    size_t m_bufferSize;
    char* m_buffer;
    bool m_stripTrailingNewlines;
    std::vector<char> m_pending;
};

// An ostream writing into its own qsstreambuf part; the sink stays abstract.
class PYX_EXPORT qsostream : public qsstreambuf, public std::ostream {
public:
    explicit qsostream(size_t bufferSize);
    ~qsostream() override;
};

// Hands each flushed text on in chunks of at most chunkSize bytes; with
// trailing-newline stripping on (the default here) every line feed also
// ends a chunk and is dropped.
class PYX_EXPORT chunked_fostream : public qsostream {
public:
    // chunkSize 4294967295: no chunking, each text is one chunk.
    chunked_fostream(unsigned chunkSize, size_t bufferSize);
    ~chunked_fostream() override;

    void setChunkSize(unsigned n);
    unsigned chunkSize() const;

    int writeText(const char* text) override;
    // Receives each NUL-terminated chunk; the last chunk's result is returned
    // from writeText.
    virtual int writeChunk(const char* chunk) = 0;

private:
    std::vector<char> m_chunk;
};

} // namespace vq
