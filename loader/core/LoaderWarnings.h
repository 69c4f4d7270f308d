// Where the object-file and debug-information readers send their warnings.
// A warning keeps the stream it was printed on before handlers existed and
// the file or section offset of what was wrong, so a host can collect them;
// the default handler prints the text exactly as the readers always did.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace pyx {

enum class LoaderStream { Out, Err };

struct LoaderWarning {
    LoaderStream stream = LoaderStream::Err;
    // Offset of what was wrong (in the file, or in the section named by the
    // text), when known.
    bool hasOffset = false;
    uint64_t offset = 0;
    // The whole text as printed, newline included.
    std::string text;
};

class PYX_EXPORT LoaderWarningHandler {
public:
    virtual ~LoaderWarningHandler() = default;
    virtual void warning(const LoaderWarning& warning) = 0;
};

// Writes each text to stdout or stderr as given.
PYX_EXPORT LoaderWarningHandler& defaultLoaderWarningHandler();

// The handler of the load running on this thread (the default outside a
// load). Readers that outlive a load keep the one current when they were made.
PYX_EXPORT LoaderWarningHandler& currentLoaderWarningHandler();

// Makes a handler current on this thread for its lifetime; nests.
class PYX_EXPORT ScopedLoaderWarningHandler {
public:
    explicit ScopedLoaderWarningHandler(LoaderWarningHandler* handler);
    ~ScopedLoaderWarningHandler();
    ScopedLoaderWarningHandler(const ScopedLoaderWarningHandler&) = delete;
    ScopedLoaderWarningHandler& operator=(const ScopedLoaderWarningHandler&) = delete;

private:
    LoaderWarningHandler* previous;
};

// printf-style senders. The offset-less forms are for warnings about a file
// as a whole.
__attribute__((format(printf, 3, 4))) PYX_EXPORT void loaderWarn(LoaderWarningHandler& handler, LoaderStream stream,
                                                                 const char* format, ...);
__attribute__((format(printf, 4, 5))) PYX_EXPORT void loaderWarnAt(LoaderWarningHandler& handler, LoaderStream stream,
                                                                   uint64_t offset, const char* format, ...);

} // namespace pyx
