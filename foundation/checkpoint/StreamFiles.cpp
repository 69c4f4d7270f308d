// Whole-stream transfers over cp::StreamInterface.
#include "foundation/checkpoint/StreamFiles.h"

#include <string>
#include <string_view>

namespace cp {

namespace {

// The file streams refuse every block above 0x7FFFFFFE, so with blocks of
// up to 0x7FFFFFFF bytes per call every stream of
// 2 GiB or more would fail to save or restore. The transfers use the largest
// block the file streams take. A stream that moves no bytes ends the
// transfer (false) instead of being called forever.
constexpr uint64_t kBlock = 0x7FFFFFFEu;

template <typename Buffer, typename Call>
bool transferExact(Buffer buffer, uint64_t count, Call call)
{
    while (count > 0) {
        const uint32_t chunk = static_cast<uint32_t>(count < kBlock ? count : kBlock);
        const uint32_t n = call(buffer, chunk);
        if (n == STREAM_ERROR || n == 0 || n > chunk)
            return false; // a stream that stops moving bytes must not be called forever
        buffer += n;
        count -= n;
    }
    return true;
}

} // namespace

bool readAll(StreamInterface* streams, uint32_t id, std::istringstream& out)
{
    std::string content;
    char block[1024];
    for (;;) {
        const uint32_t n = streams->read(id, block, sizeof block);
        if (static_cast<int32_t>(n) < 1) {
            if (n == STREAM_ERROR)
                return false;
            break;
        }
        content.append(block, n > sizeof block ? sizeof block : n);
    }
    out.str(std::move(content));
    out.clear();
    out.seekg(0);
    return true;
}

bool writeAll(StreamInterface* streams, uint32_t id, std::ostringstream& in)
{
    const std::string_view content = in.view();
    if (content.empty())
        return true;
    return transferExact(content.data(), content.size(),
                         [&](const char* p, uint32_t n) { return streams->write(id, p, n); });
}

bool readExact(StreamInterface* streams, uint32_t id, char* buffer, uint32_t count)
{
    return transferExact(buffer, count, [&](char* p, uint32_t n) { return streams->read(id, p, n); });
}

bool writeExact(StreamInterface* streams, uint32_t id, const char* buffer, uint32_t count)
{
    return transferExact(buffer, count, [&](const char* p, uint32_t n) { return streams->write(id, p, n); });
}

bool readStreamFile(StreamInterface* streams, const char* name, std::istringstream& out)
{
    const uint32_t id = streams->open(name, STREAM_READ);
    if (id == STREAM_ERROR)
        return false;
    const bool ok = readAll(streams, id, out);
    streams->close(id);
    return ok;
}

bool writeStreamFile(StreamInterface* streams, const char* name, std::ostringstream& in)
{
    const uint32_t id = streams->open(name, STREAM_WRITE);
    if (id == STREAM_ERROR)
        return false;
    const bool ok = writeAll(streams, id, in);
    streams->close(id);
    return ok;
}

} // namespace cp
