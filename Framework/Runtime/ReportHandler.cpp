// The host's report handler as the library holds it, and the out-of-line
// destructors of the host interfaces.
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_debug_control_if.h"
#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "foundation/os/ProcessExit.h"

#include <atomic>
#include <cstdio>

namespace pyx {

namespace {
// Holds the one process-wide report handler and carries printf-style messages to it. The variadic
// report calls pack their arguments into a va_list and pass them to the matching vreport method.
// With no handler set, the getter ends the process, while tracing and trace quietly do nothing.
// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// handler as it was before it was set.
std::atomic<pyx_report_handler_if*> currentHandler{nullptr};
}

pyx_report_handler_if::~pyx_report_handler_if() = default;
pyx_simcallback_if::~pyx_simcallback_if() = default;
pyx_simcontrol_if::~pyx_simcontrol_if() = default;
pyx_debug_control_if::~pyx_debug_control_if() = default;
void pyx_simcontrol_if::wake_simulation() {}

// Needs fmt as the last named parameter of the enclosing function. It expands to several
// statements and declares ap, so use it once per scope and never as the body of an unbraced if.
#define PYX_FORWARD_REPORT(call)                                                                                       \
    va_list ap;                                                                                                        \
    va_start(ap, fmt);                                                                                                 \
    call;                                                                                                              \
    va_end(ap)

void pyx_report_handler_if::report_info(const char* id, const char* file, int line, const char* fmt, ...)
{
    PYX_FORWARD_REPORT(vreport_info(id, file, line, fmt, ap));
}

void pyx_report_handler_if::report_info_verb(int verbosity, const char* id, const char* file, int line, const char* fmt,
                                             ...)
{
    PYX_FORWARD_REPORT(vreport_info_verb(verbosity, id, file, line, fmt, ap));
}

void pyx_report_handler_if::report_warning(const char* id, const char* file, int line, const char* fmt, ...)
{
    PYX_FORWARD_REPORT(vreport_warning(id, file, line, fmt, ap));
}

void pyx_report_handler_if::report_error(const char* id, const char* file, int line, const char* fmt, ...)
{
    PYX_FORWARD_REPORT(vreport_error(id, file, line, fmt, ap));
}

void pyx_report_handler_if::report_fatal(const char* id, const char* file, int line, const char* fmt, ...)
{
    PYX_FORWARD_REPORT(vreport_fatal(id, file, line, fmt, ap));
}

pyx_report_handler_if* pyx_get_curr_report_handler()
{
    // Loaded once, so the pointer tested is the pointer returned even if another thread replaces
    // it.
    pyx_report_handler_if* h = currentHandler.load(std::memory_order_acquire);
    if (!h) {
        std::fprintf(stderr, "Fatal: %s\n", PYX_ID_INITIALIZE_NOT_CALLED);
        std::fflush(stderr);
        vq::exit_process(1);
    }
    return h;
}

void pyx_set_curr_report_handler(pyx_report_handler_if* handler)
{
    // The earlier handler is not deleted, and must outlive reports still using it.
    currentHandler.store(handler, std::memory_order_release);
}

bool pyx_has_report_handler() { return currentHandler.load(std::memory_order_acquire) != nullptr; }

bool tracing()
{
    // Reads the pointer directly, since pyx_get_curr_report_handler would end the process when
    // none is set.
    pyx_report_handler_if* h = currentHandler.load(std::memory_order_acquire);
    // Verbosity 499 gives false and 500 true, matching the level trace reports at.
    return h && h->get_verbosity() > 499;
}

void trace(const char* id, const char* file, int line, const char* fmt, ...)
{
    pyx_report_handler_if* h = currentHandler.load(std::memory_order_acquire);
    // Tested again here, so callers need not ask tracing first.
    if (!h || h->get_verbosity() <= 499)
        return;
    PYX_FORWARD_REPORT(h->vreport_info_verb(500, id, file, line, fmt, ap));
}

} // namespace pyx
