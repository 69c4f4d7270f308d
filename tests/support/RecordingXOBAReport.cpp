// A report handler for the debugger-access objects that keeps every line.
#include "RecordingXOBAReport.h"

namespace pyxtest {

// Makes itself the report handler on construction and stores the reports that arrive as Line
// records until it is destroyed. The destructor sets the handler to null rather than to an earlier
// one, so two recorders must not overlap in time. Every access to m_lines takes m_lock, so reports
// may arrive on one thread while a test reads on another.
RecordingXOBAReport::RecordingXOBAReport(int verbosity) : m_verbosity(verbosity) { pyx::setXOBAReportHandler(this); }

RecordingXOBAReport::~RecordingXOBAReport() { pyx::setXOBAReportHandler(nullptr); }

void RecordingXOBAReport::verbose(int, const char* componentId, const char* source, int, const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back({"verbose", componentId, source, text});
}

void RecordingXOBAReport::warning(const char* messageId, const char* source, int, const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back({"warning", messageId, source, text});
}

void RecordingXOBAReport::error(const char* messageId, const char* source, int, const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back({"error", messageId, source, text});
}

std::vector<RecordingXOBAReport::Line> RecordingXOBAReport::lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The copy is made before guard is released, so the caller can walk it while new reports
    // arrive.
    return m_lines;
}

std::vector<std::string> RecordingXOBAReport::traces(const std::string& componentId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const Line& l : m_lines) {
        if (l.kind == "verbose" && l.id == componentId)
            out.push_back(l.text);
    }
    return out;
}

void RecordingXOBAReport::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

} // namespace pyxtest
