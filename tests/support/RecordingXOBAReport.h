// A report handler for the debugger-access objects that keeps every line;
// installed for its lifetime.
#pragma once

#include "Framework/pyx/XOBAReport.h"

#include <mutex>
#include <string>
#include <vector>

namespace pyxtest {

class RecordingXOBAReport : public pyx::XOBAReportHandler {
public:
    struct Line {
        std::string kind; // "verbose", "warning" or "error"
        std::string id; // component id of a trace, message id otherwise
        std::string source;
        std::string text;
    };

    explicit RecordingXOBAReport(int verbosity = 500);
    ~RecordingXOBAReport() override;

    int verbosityLimit() override { return m_verbosity; }
    void verbose(int level, const char* componentId, const char* source, int line, const char* text) override;
    void warning(const char* messageId, const char* source, int line, const char* text) override;
    void error(const char* messageId, const char* source, int line, const char* text) override;

    std::vector<Line> lines() const;
    // Texts of the trace lines of one component id, in order.
    std::vector<std::string> traces(const std::string& componentId) const;
    void clear();

private:
    int m_verbosity;
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};

} // namespace pyxtest
