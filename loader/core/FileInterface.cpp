// Files for the object loader: a stream-backed implementation and helpers.
#include "loader/core/FileInterface.h"

#include "loader/core/LoaderWarnings.h"
#include "loader/core/ObjectLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // Opened with fopen "rb" whatever it is, a directory would fail each
    // read as "fread error", and a FIFO or a device would block the loading
    // thread or stream without end (/dev/zero); only regular files are taken.
    // O_NONBLOCK so that opening a FIFO without a writer does not hang; the
    // type check below refuses it.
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

// A load runs on its caller's thread, yet a read of 16 MiB or more from a
// plain file is split into pieces of whole 2 MiB units that up to four
// short-lived threads read at once with pread: one thread copying from the
// page cache reaches only part of the memory bandwidth. The threads end
// before the call returns, touch only the caller's buffer, and the stream is
// left where a plain read would leave it; without a thread the pieces are
// read on the caller's thread.
size_t RawFileInterface::readLarge(void* buffer, size_t count)
{
    constexpr size_t kPerThread = size_t(8) << 20;
    constexpr unsigned kMaxThreads = 4;
    // Small reads (every header field of some formats) go straight on,
    // without asking for the processor count and the position.
    if (count < 2 * kPerThread)
        return read(buffer, count);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = static_cast<unsigned>(std::min<size_t>({count / kPerThread, kMaxThreads, cores}));
    const off_t start = ::ftello(stream_);
    if (threads < 2 || start < 0)
        return read(buffer, count);
    // Pieces of whole 2 MiB units, so each thread fills whole huge pages.
    constexpr size_t kUnit = size_t(2) << 20;
    const size_t piece = (count / threads + kUnit - 1) / kUnit * kUnit;
    const int fd = ::fileno(stream_);
    std::vector<size_t> got(threads, 0);
    auto readPiece = [&](unsigned k) {
        const size_t begin = std::min(count, k * piece), end = std::min(count, begin + piece);
        size_t done = 0;
        while (begin + done < end) {
            const ssize_t n = ::pread(fd, static_cast<uint8_t*>(buffer) + begin + done, end - begin - done,
                                      start + static_cast<off_t>(begin + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        got[k] = done;
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned k = 1; k < threads; ++k)
            helpers.emplace_back(readPiece, k);
    } catch (const std::system_error&) {
        // no thread to be had: the pieces not started are read here
    }
    readPiece(0);
    for (auto& t : helpers)
        t.join();
    for (unsigned k = static_cast<unsigned>(helpers.size()) + 1; k < threads; ++k)
        readPiece(k);
    // Only the bytes before the first short piece count as read; the rest
    // goes through the stream, which then tells the end of the file from an
    // error as a plain read does.
    size_t total = 0;
    for (unsigned k = 0; k < threads; ++k) {
        total += got[k];
        if (total < std::min(count, (k + 1) * piece))
            break;
    }
    if (::fseeko(stream_, start + static_cast<off_t>(total), SEEK_SET) != 0)
        return 0;
    return total == count ? total : total + read(static_cast<uint8_t*>(buffer) + total, count - total);
}

int fileSeek(FileInterface& file, int64_t offset, int whence) { return file.seek(offset, whence); }
int64_t fileTell(FileInterface& file) { return file.tell(); }
int fileEof(FileInterface& file) { return file.eof(); }
void fileRewind(FileInterface& file) { file.rewind(); }

size_t fileReadLarge(void* buffer, size_t count, FileInterface& file)
{
    if (auto* raw = dynamic_cast<RawFileInterface*>(&file))
        return raw->readLarge(buffer, count);
    return fileRead(buffer, 1, count, file);
}

void fileReadExact(uint8_t* buffer, uint64_t count, FileInterface& file)
{
    const int64_t position = fileTell(file);
    const size_t got = fileReadLarge(buffer, count, file);
    if (got == count)
        return;
    if (!fileEof(file))
        ObjectLoader::throwOpenError("fread error");
    // The part that was not read is delivered as zeros, never as whatever
    // the buffer held.
    std::memset(buffer + got, 0, count - got);
    fileWarnShortRead(file, position, count, got);
}

void fileWarnShortRead(FileInterface& file, int64_t position, uint64_t count, uint64_t got)
{
    const int64_t here = fileTell(file);
    fileSeek(file, 0, SEEK_END);
    const int64_t size = fileTell(file);
    fileSeek(file, here, SEEK_SET);
    pyx::loaderWarnAt(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out, static_cast<uint64_t>(position),
                      "Warning: tried to read 0x%llx bytes from file '%s' at offset 0x%08llx while file is only "
                      "0x%08llx bytes long (bytes successfully read: 0x%llx)!\n",
                      static_cast<unsigned long long>(count), file.getFileName(),
                      static_cast<unsigned long long>(position), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(got));
    // This warning has always reached the terminal at once.
    std::fflush(stdout);
}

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
