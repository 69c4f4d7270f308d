// Sends a printf-style text from a reader's own variadic helper to a loader
// warning handler, with or without the offset of what was wrong.
#pragma once

#include "loader/core/LoaderWarnings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace DebugInfoDB {

// Formats once, into a stack buffer when the text fits: a damaged or odd
// image can warn once per attribute, so this path is kept short.
__attribute__((format(printf, 5, 0))) inline void WarnV(pyx::LoaderWarningHandler& handler, pyx::LoaderStream stream,
                                                        bool hasOffset, uint64_t offset, const char* format,
                                                        va_list args)
{
    pyx::LoaderWarning warning;
    warning.stream = stream;
    warning.hasOffset = hasOffset;
    warning.offset = hasOffset ? offset : 0;
    char buffer[512];
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (size > 0 && static_cast<size_t>(size) < sizeof buffer) {
        warning.text.assign(buffer, static_cast<size_t>(size));
    } else if (size > 0) {
        warning.text.resize(static_cast<size_t>(size));
        std::vsnprintf(warning.text.data(), warning.text.size() + 1, format, args);
    }
    handler.warning(warning);
}

// The handler a reader uses for a load: the one current on this thread when
// a host made one current for the load, else the one the reader keeps from
// when it was made (a root made before the load keeps the default).
inline pyx::LoaderWarningHandler* HandlerForLoad(pyx::LoaderWarningHandler* kept)
{
    pyx::LoaderWarningHandler& current = pyx::currentLoaderWarningHandler();
    return &current != &pyx::defaultLoaderWarningHandler() ? &current : kept;
}

} // namespace DebugInfoDB
