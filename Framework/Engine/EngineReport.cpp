// The reports of the engine's services through the current report handler
// (standard error without one).
#include "Framework/Engine/EngineReport.h"

#include "Framework/Runtime/pyx_report_handler_if.h"
#include "foundation/text/TextHelpers.h"

#include <cstdarg>
#include <cstdio>

namespace pyx {

bool wholeInteger(const std::string& text, uint64_t& value)
{
    const char* end = nullptr;
    const int64_t v = vq::parse_integer(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0')
        return false;
    value = static_cast<uint64_t>(v);
    return true;
}

void engineReport(EngineReportKind kind, const char* id, const char* source, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (pyx_has_report_handler()) {
        pyx_report_handler_if* h = pyx_get_curr_report_handler();
        if (kind == EngineReportKind::Warning)
            h->vreport_warning(id, source, line, fmt, ap);
        else if (kind == EngineReportKind::Error)
            h->vreport_error(id, source, line, fmt, ap);
        else
            h->vreport_fatal(id, source, line, fmt, ap);
    } else {
        std::fprintf(stderr, "%s: %s: ",
                     kind == EngineReportKind::Warning     ? "Warning"
                         : kind == EngineReportKind::Error ? "Error"
                                                           : "Fatal",
                     id);
        std::vfprintf(stderr, fmt, ap);
        std::fputc('\n', stderr);
    }
    va_end(ap);
}

} // namespace pyx
