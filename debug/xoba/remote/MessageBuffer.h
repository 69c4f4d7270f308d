// Byte buffer of one frame with a cursor for little-endian word access.
#pragma once

#include <cstdint>
#include <string>

namespace mdlapi {

// Either owns its bytes (allocated here, or adopted from the caller) or refers
// to bytes that stay the caller's. Reads and writes past the end do nothing:
// reads give 0 and leave the cursor where it is.
class MessageBuffer {
public:
    MessageBuffer() = default;
    explicit MessageBuffer(int32_t size);
    MessageBuffer(MessageBuffer&& other) noexcept;
    MessageBuffer& operator=(MessageBuffer&&) = delete;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    ~MessageBuffer();

    // external: use data in place; otherwise copy size bytes into own storage.
    void init(const void* data, int32_t size, bool external);
    // As init after freeing owned storage; adopt makes the buffer free data.
    void assign(const void* data, int32_t size, bool external, bool adopt);
    void release();
    // Keeps the bytes when big enough; otherwise new storage, contents lost.
    void resize(int32_t size);

    uint32_t getU32();
    uint64_t getU64();
    void putU32(uint32_t value);
    void putU64(uint64_t value);
    // Copies the NUL-terminated text (bounded by the buffer) and stops on its NUL.
    void getCString(std::string& text);
    // Writes the text and its NUL; the cursor stays on the NUL.
    void putCString(const std::string& text);

    // New NUL-terminated text for logs; the caller frees it with delete[].
    char* toString() const;

    uint8_t* data() const { return m_data; }
    uint8_t* cursor() const { return m_cursor; }
    int32_t size() const { return m_size; }
    void rewind() { m_cursor = m_data; }
    // Bytes between the cursor and the end.
    int32_t remaining() const;

private:
    uint8_t* m_data = nullptr;
    uint8_t* m_cursor = nullptr;
    int32_t m_size = 0;
    bool m_owned = false;
    bool m_adopted = false;
};

} // namespace mdlapi
