// The host's report handler: where every report and trace line of the
// library goes. The host implements it; the library only calls it.
#pragma once

#include "interfaces/Export.h"

#include <cstdarg>

namespace pyx {

class PYX_EXPORT pyx_report_handler_if {
public:
    virtual ~pyx_report_handler_if();

    // Trace lines are made only when this is above 499.
    virtual int get_verbosity() = 0;
    // Each report: a message id (the report's heading), the source file's base
    // name, a line and a printf-style format with its arguments.
    virtual void vreport_info(const char* id, const char* file, int line, const char* fmt, va_list ap) = 0;
    virtual void vreport_info_verb(int verbosity, const char* id, const char* file, int line, const char* fmt,
                                   va_list ap) = 0;
    virtual void vreport_warning(const char* id, const char* file, int line, const char* fmt, va_list ap) = 0;
    // Errors and fatal errors are reports: the handler does not throw and the
    // library goes on after them.
    virtual void vreport_error(const char* id, const char* file, int line, const char* fmt, va_list ap) = 0;
    virtual void vreport_fatal(const char* id, const char* file, int line, const char* fmt, va_list ap) = 0;

    void report_info(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    void report_info_verb(int verbosity, const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)));
    void report_warning(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    void report_error(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    void report_fatal(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
};

// The handler that pyx_initialize stored. Without one: "Fatal: " and the text
// of PYX_ID_INITIALIZE_NOT_CALLED on the standard error stream, exit status 1.
PYX_EXPORT pyx_report_handler_if* pyx_get_curr_report_handler();

// Stored by pyx_initialize; null clears it.
PYX_EXPORT void pyx_set_curr_report_handler(pyx_report_handler_if* handler);

// Whether a handler is stored (no exit when there is none).
PYX_EXPORT bool pyx_has_report_handler();

} // namespace pyx
