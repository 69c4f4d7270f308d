// The report operations the debugger-access objects use: trace lines at
// verbosity 500 and warnings and errors with a message id. The engine installs
// an adapter over the host's report handler; until one is installed traces
// are dropped and warnings and errors go to standard error.
#pragma once

namespace pyx {

class XOBAReportHandler {
public:
    virtual ~XOBAReportHandler() = default;
    // Trace lines are written only when this is above 499.
    virtual int verbosityLimit() = 0;
    virtual void verbose(int level, const char* componentId, const char* source, int line, const char* text) = 0;
    virtual void warning(const char* messageId, const char* source, int line, const char* text) = 0;
    virtual void error(const char* messageId, const char* source, int line, const char* text) = 0;
};

// Not owned; the handler must outlive its installation. Null uninstalls.
void setXOBAReportHandler(XOBAReportHandler* handler);
XOBAReportHandler* getXOBAReportHandler();

// printf-style; the text is formatted only when it will be written.
void xobaTrace(const char* componentId, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void xobaWarning(const char* messageId, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void xobaError(const char* messageId, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace pyx
