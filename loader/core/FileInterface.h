// The file abstraction that format loaders read through, its implementation
// over a standard stream, and the small read helpers the loaders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

// A readable file with a name. The name is copied; format loaders use it in
// their messages.
class FileInterface {
public:
    explicit FileInterface(const char* fileName);
    virtual ~FileInterface();
    FileInterface(const FileInterface&) = delete;
    FileInterface& operator=(const FileInterface&) = delete;

    // 0 on success; whence as for fseek.
    virtual int seek(int64_t offset, int whence) = 0;
    virtual int64_t tell() = 0;
    // Non-zero once a read has hit the end of the file.
    virtual int eof() = 0;
    // Number of bytes read; fewer than count at the end or on an error.
    virtual size_t read(void* buffer, size_t count) = 0;
    virtual void rewind() = 0;

    const char* getFileName() const { return fileName_.get(); }

private:
    std::unique_ptr<char[]> fileName_;
};

// A FileInterface over a stream opened with mode "rb". Only regular files are
// opened: a FIFO, device or directory is refused without blocking on it.
class RawFileInterface : public FileInterface {
public:
    // Thrown when the name exists but is not a regular file.
    class NotRegularFile : public std::runtime_error {
    public:
        NotRegularFile() : std::runtime_error("not a regular file") {}
    };

    // Throws std::runtime_error "unable to open file" when opening fails.
    explicit RawFileInterface(const char* fileName);
    ~RawFileInterface() override;

    int seek(int64_t offset, int whence) override;
    int64_t tell() override;
    int eof() override;
    size_t read(void* buffer, size_t count) override;
    void rewind() override;
    // As read, with large counts read by several threads at once: one thread
    // copying from the page cache into memory that is not in the processor's
    // caches reaches only part of the memory bandwidth.
    size_t readLarge(void* buffer, size_t count);

private:
    std::FILE* stream_ = nullptr;
};

int fileSeek(FileInterface& file, int64_t offset, int whence);
int64_t fileTell(FileInterface& file);
int fileEof(FileInterface& file);
void fileRewind(FileInterface& file);
// Reads size * count bytes; returns the number of bytes (not items) read.
size_t fileRead(void* buffer, size_t size, size_t count, FileInterface& file);
// As fileRead of count single bytes, for large buffers such as whole segments.
size_t fileReadLarge(void* buffer, size_t count, FileInterface& file);
// Reads count bytes at the file's position, as the binary formats read their
// headers and contents: bytes past the end of the file become zeros, with a
// warning (at the read's offset) to the current loader warning handler,
// flushed at once; a read error throws the loader's open error.
void fileReadExact(uint8_t* buffer, uint64_t count, FileInterface& file);
// The warning of a read of count bytes at position that got only got bytes
// because the file ended.
void fileWarnShortRead(FileInterface& file, int64_t position, uint64_t count, uint64_t got);
// Reads up to a line feed (consumed, not stored) or until n-1 bytes are
// stored; always terminates the buffer. Null when the file ends before any
// byte; n below 2 returns the buffer untouched.
char* fileGets(char* buffer, int n, FileInterface& file);
// Appends bytes to text up to a line feed (consumed, not stored) or the end.
FileInterface& fileGetline(FileInterface& file, std::string& text);

// Line reader of the text loaders: replaces text with the next line and
// returns true, or returns false at the end of the file. A read that stops
// short of the end (an I/O error) throws ObjectLoaderError "read: <reason>",
// so a failing file can never make a loader spin.
bool fileReadLine(FileInterface& file, std::string& text);
