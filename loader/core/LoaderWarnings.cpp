// Loader warning handlers: the printing default and the per-thread current one.
#include "loader/core/LoaderWarnings.h"

#include <cstdarg>
#include <cstdio>

namespace pyx {
namespace {

// Formats loader warnings and routes them to a handler. loaderWarn and loaderWarnAt pass their
// variable arguments to send, which builds one LoaderWarning and hands it to the handler given.
// The current handler is a per-thread pointer that ScopedLoaderWarningHandler sets and restores,
// with the printing handler as fallback.
class PrintingHandler final : public LoaderWarningHandler {
public:
    void warning(const LoaderWarning& warning) override
    {
        std::FILE* out = warning.stream == LoaderStream::Out ? stdout : stderr;
        std::fwrite(warning.text.data(), 1, warning.text.size(), out);
    }
};

// Not owned: a handler must outlive the scope that made it current.
thread_local LoaderWarningHandler* current = nullptr;

__attribute__((format(printf, 5, 0))) void send(LoaderWarningHandler& handler, LoaderStream stream, bool hasOffset,
                                                uint64_t offset, const char* format, va_list args)
{
    LoaderWarning warning;
    warning.stream = stream;
    warning.hasOffset = hasOffset;
    warning.offset = offset;
    va_list copy;
    va_copy(copy, args);
    // Measures first, then formats. A va_list can be walked just once, so this pass uses the copy
    // and leaves args for the second.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size > 0) {
        // One extra byte for the terminator that vsnprintf writes, cut off again below.
        warning.text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(warning.text.data(), warning.text.size(), format, args);
        warning.text.resize(static_cast<size_t>(size));
    }
    handler.warning(warning);
}

} // namespace

LoaderWarningHandler& defaultLoaderWarningHandler()
{
    static PrintingHandler handler;
    return handler;
}

LoaderWarningHandler& currentLoaderWarningHandler() { return current ? *current : defaultLoaderWarningHandler(); }

// A null handler changes nothing, and the destructor then restores the same pointer.
ScopedLoaderWarningHandler::ScopedLoaderWarningHandler(LoaderWarningHandler* handler) : previous(current)
{
    if (handler)
        current = handler;
}

ScopedLoaderWarningHandler::~ScopedLoaderWarningHandler() { current = previous; }

void loaderWarn(LoaderWarningHandler& handler, LoaderStream stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    send(handler, stream, false, 0, format, args);
    va_end(args);
}

void loaderWarnAt(LoaderWarningHandler& handler, LoaderStream stream, uint64_t offset, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    send(handler, stream, true, offset, format, args);
    va_end(args);
}

} // namespace pyx
