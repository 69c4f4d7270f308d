// Files for the object loader: a stream-backed implementation and helpers.
#include "loader/core/FileInterface.h"

#include "loader/core/ObjectLoader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileInterface::FileInterface(const char* fileName)
{
    const char* name = fileName ? fileName : "";
    size_t n = std::strlen(name);
    fileName_ = std::make_unique<char[]>(n + 1);
    std::memcpy(fileName_.get(), name, n + 1);
}

FileInterface::~FileInterface() = default;

RawFileInterface::RawFileInterface(const char* fileName) : FileInterface(fileName)
{
    // O_NONBLOCK so that opening a FIFO without a writer does not hang; the
    // type check below refuses it anyway.
    int fd = ::open(getFileName(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("unable to open file");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw std::runtime_error("unable to open file");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw NotRegularFile();
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    stream_ = ::fdopen(fd, "rb");
    if (!stream_) {
        ::close(fd);
        throw std::runtime_error("unable to open file");
    }
}

RawFileInterface::~RawFileInterface()
{
    if (stream_)
        std::fclose(stream_);
}

int RawFileInterface::seek(int64_t offset, int whence) { return ::fseeko(stream_, static_cast<off_t>(offset), whence); }

int64_t RawFileInterface::tell() { return static_cast<int64_t>(::ftello(stream_)); }

int RawFileInterface::eof() { return std::feof(stream_); }

size_t RawFileInterface::read(void* buffer, size_t count)
{
    if (count == 0)
        return 0;
    return std::fread(buffer, 1, count, stream_);
}

void RawFileInterface::rewind() { std::rewind(stream_); }

int fileSeek(FileInterface& file, int64_t offset, int whence) { return file.seek(offset, whence); }
int64_t fileTell(FileInterface& file) { return file.tell(); }
int fileEof(FileInterface& file) { return file.eof(); }
void fileRewind(FileInterface& file) { file.rewind(); }

size_t fileRead(void* buffer, size_t size, size_t count, FileInterface& file)
{
    if (size != 0 && count > SIZE_MAX / size)
        return 0;
    return file.read(buffer, size * count);
}

char* fileGets(char* buffer, int n, FileInterface& file)
{
    if (n < 2)
        return buffer;
    int stored = 0;
    bool any = false;
    char c;
    while (stored < n - 1 && file.read(&c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        buffer[stored++] = c;
    }
    buffer[stored] = '\0';
    return any ? buffer : nullptr;
}

FileInterface& fileGetline(FileInterface& file, std::string& text)
{
    char c;
    while (file.read(&c, 1) == 1) {
        if (c == '\n')
            break;
        text.push_back(c);
    }
    return file;
}

bool fileReadLine(FileInterface& file, std::string& text)
{
    text.clear();
    if (file.eof())
        return false;
    char c;
    bool any = false;
    while (file.read(&c, 1) == 1) {
        any = true;
        if (c == '\n')
            return true;
        text.push_back(c);
    }
    if (!file.eof())
        ObjectLoader::throwOpenError("read");
    return any;
}
