// The report operations of the debugger-access objects.
#include "Framework/pyx/XOBAReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace pyx {

namespace {

std::atomic<XOBAReportHandler*> g_handler{nullptr};

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

} // namespace

void setXOBAReportHandler(XOBAReportHandler* handler) { g_handler.store(handler); }

XOBAReportHandler* getXOBAReportHandler() { return g_handler.load(); }

void xobaTrace(const char* componentId, const char* source, int line, const char* format, ...)
{
    XOBAReportHandler* h = g_handler.load();
    if (!h || h->verbosityLimit() <= 499)
        return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    h->verbose(500, componentId, source, line, text.c_str());
}

void xobaWarning(const char* messageId, const char* source, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    if (XOBAReportHandler* h = g_handler.load())
        h->warning(messageId, source, line, text.c_str());
    else
        std::fprintf(stderr, "Warning: %s: %s\n", messageId, text.c_str());
}

void xobaError(const char* messageId, const char* source, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    if (XOBAReportHandler* h = g_handler.load())
        h->error(messageId, source, line, text.c_str());
    else
        std::fprintf(stderr, "Error: %s: %s\n", messageId, text.c_str());
}

} // namespace pyx
