// In-memory FileInterface and the shared body of the loader fuzz targets.
#pragma once

#include "loader/core/ObjectLoader.h"

#include <cstdint>
#include <cstring>

// Reads a byte buffer with stream semantics: eof is set by a read that hits the end.
class FuzzMemoryFile : public FileInterface {
public:
    FuzzMemoryFile(const char* name, const uint8_t* data, size_t size) : FileInterface(name), data_(data), size_(size)
    {}
    int seek(int64_t offset, int whence) override
    {
        int64_t base = whence == SEEK_SET ? 0
            : whence == SEEK_CUR          ? static_cast<int64_t>(pos_)
                                          : static_cast<int64_t>(size_);
        if (offset < -base)
            return -1;
        pos_ = static_cast<size_t>(base + offset);
        eof_ = false;
        return 0;
    }
    int64_t tell() override { return static_cast<int64_t>(pos_); }
    int eof() override { return eof_; }
    size_t read(void* buffer, size_t count) override
    {
        size_t left = pos_ < size_ ? size_ - pos_ : 0;
        size_t n = count < left ? count : left;
        if (n)
            std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        if (n < count)
            eof_ = true;
        return n;
    }
    void rewind() override
    {
        pos_ = 0;
        eof_ = false;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool eof_ = false;
};

// Runs one format loader (or, with a null format, every loader in turn) over
// the bytes as a file of the given name; loader errors are expected.
inline void fuzzLoaderRun(const char* format, const char* fileName, const uint8_t* data, size_t size)
{
    ObjectLoader loader(nullptr, nullptr);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    FuzzMemoryFile file(fileName, data, size);
    try {
        if (format)
            loader.findFormatSpecificLoader(format)->load(file, loader, false);
        else
            loader.loadWithFormatLoaders(file);
    } catch (const ObjectLoaderError&) {
    }
}
