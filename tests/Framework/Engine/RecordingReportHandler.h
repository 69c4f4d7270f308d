// A report handler that keeps every report as one line "KIND|id|text".
#pragma once

#include "Framework/Runtime/pyx_report_handler_if.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pyxtest {

// Reports may come in on several threads, so add(), snapshot(), sources() and clear() hold the
// mutex, and the readers hand out copies instead of references into the lists.
class RecordingReportHandler : public pyx::pyx_report_handler_if {
public:
    explicit RecordingReportHandler(int verbosity = 500) : verbosity(verbosity) {}

    int get_verbosity() override { return verbosity; }
    void vreport_info(const char* id, const char* file, int line, const char* fmt, va_list ap) override
    {
        add("INFO", id, file, line, fmt, ap);
    }
    void vreport_info_verb(int v, const char* id, const char* file, int line, const char* fmt, va_list ap) override
    {
        // Level 500 gives "TRACE"; another level is appended to the kind, so 300 gives
        // "INFO300|id|text".
        add(v == 500 ? "TRACE" : "INFO" + std::to_string(v), id, file, line, fmt, ap);
    }
    void vreport_warning(const char* id, const char* file, int line, const char* fmt, va_list ap) override
    {
        add("WARNING", id, file, line, fmt, ap);
    }
    void vreport_error(const char* id, const char* file, int line, const char* fmt, va_list ap) override
    {
        add("ERROR", id, file, line, fmt, ap);
    }
    void vreport_fatal(const char* id, const char* file, int line, const char* fmt, va_list ap) override
    {
        add("FATAL", id, file, line, fmt, ap);
    }

    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> l(mutex);
        return lines;
    }
    // How many lines start with prefix.
    size_t count(const std::string& prefix)
    {
        size_t n = 0;
        // The loop walks a copy with the lock already released; rfind at position 0 tests the
        // start of the line alone, and each hit adds 1.
        for (const std::string& s : snapshot())
            n += s.rfind(prefix, 0) == 0;
        return n;
    }
    // Matches by prefix: "ERROR|sim|bad" is also found in a line that goes on after "bad".
    bool has(const std::string& line) { return count(line) > 0; }
    // The source names of every report so far.
    std::set<std::string> sources()
    {
        std::lock_guard<std::mutex> l(mutex);
        return files;
    }
    // Empties the lines but keeps the source names, so sources() still covers earlier reports.
    void clear()
    {
        std::lock_guard<std::mutex> l(mutex);
        lines.clear();
    }

    int verbosity;

private:
    void add(const std::string& kind, const char* id, const char* file, int, const char* fmt, va_list ap)
    {
        char buf[8192];
        // Formats before taking the lock; text beyond 8191 characters is cut, and the buffer stays
        // terminated.
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        std::lock_guard<std::mutex> l(mutex);
        lines.push_back(kind + "|" + (id ? id : "(null)") + "|" + buf);
        files.insert(file ? file : "(null)");
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<std::string> files;
};

} // namespace pyxtest
