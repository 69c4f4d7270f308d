// Sends a printf-style text that a reader's own variadic helper formatted to
// a loader warning handler, with or without the offset of what was wrong.
#pragma once

#include "loader/core/LoaderWarnings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace DebugInfoDB {

__attribute__((format(printf, 5, 0))) inline void WarnV(pyx::LoaderWarningHandler& handler, pyx::LoaderStream stream,
                                                        bool hasOffset, uint64_t offset, const char* format,
                                                        va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    if (hasOffset)
        pyx::loaderWarnAt(handler, stream, offset, "%s", text.c_str());
    else
        pyx::loaderWarn(handler, stream, "%s", text.c_str());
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
