// A printf formatter that appends to a growable buffer of its own and hands
// out the whole text so far.
#pragma once

#include "interfaces/Export.h"

#include <cstdarg>
#include <cstdint>
#include <string>

namespace qs {

class PYX_EXPORT QsPrintfHelper {
public:
    // Capacity 256, empty text.
    QsPrintfHelper();
    virtual ~QsPrintfHelper();
    QsPrintfHelper(const QsPrintfHelper&) = delete;
    QsPrintfHelper& operator=(const QsPrintfHelper&) = delete;

    // Empties the text; the buffer keeps its capacity.
    void reset();
    // Appends the formatted piece and returns the whole text. The pointer
    // stays valid until a later call grows the buffer. A piece that cannot
    // be formatted (a format error) leaves the text as it was.
    const char* vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    const char* printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // When more than n bytes are free returns the free count; otherwise grows
    // the capacity by 2 * n and returns the new free count.
    unsigned reserve(unsigned n);
    // Replaces the buffer by one of capacity 2 and empties the text.
    void shrink();

    unsigned capacity() const { return m_capacity; }

private:
    // New capacity; keeps the text and the cursor offset. False when the
    // size cannot be represented.
    bool grow(uint64_t newCapacity);

    char* m_cursor;
    uint32_t m_free;
    char* m_buffer;
    uint32_t m_capacity;
};

} // namespace qs
