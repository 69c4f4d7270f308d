// The trace bypass printer: one text line per event of every connected
// source, written to an output stream. With KV_TRACE_BYPASS set to a
// non-zero number every source connects itself at its first event to one
// process-wide printer on standard error.
#pragma once

#include "interfaces/Export.h"
#include "trace/BypassTraceConsumer.h"

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

namespace qs {

class PYX_EXPORT OstreamBypassTraceConsumer : public vq::BypassTraceConsumer {
public:
    // Formats: 0 integers in hexadecimal; 1 also enumeration symbols, and no
    // "<UNKNOWN COMPONENT>." in paths; anything else prints no integers.
    // stream may be null: sources are then connected muted.
    OstreamBypassTraceConsumer(std::ostream* stream, bool detachOnDestroy, uint32_t format);
    ~OstreamBypassTraceConsumer() override;
    OstreamBypassTraceConsumer(const OstreamBypassTraceConsumer&) = delete;
    OstreamBypassTraceConsumer& operator=(const OstreamBypassTraceConsumer&) = delete;

    void writeBool(uint64_t binding, uint32_t field, bool v) override;
    void writeChar(uint64_t binding, uint32_t field, char v) override;
    void writeSignedChar(uint64_t binding, uint32_t field, int8_t v) override;
    void writeUnsignedChar(uint64_t binding, uint32_t field, uint8_t v) override;
    void writeShort(uint64_t binding, uint32_t field, int16_t v) override;
    void writeUnsignedShort(uint64_t binding, uint32_t field, uint16_t v) override;
    void writeInt(uint64_t binding, uint32_t field, int32_t v) override;
    void writeUnsignedInt(uint64_t binding, uint32_t field, uint32_t v) override;
    void writeLong(uint64_t binding, uint32_t field, int64_t v) override;
    void writeUnsignedLong(uint64_t binding, uint32_t field, uint64_t v) override;
    void writeLongLong(uint64_t binding, uint32_t field, int64_t v) override;
    void writeUnsignedLongLong(uint64_t binding, uint32_t field, uint64_t v) override;
    void writeBytes(uint64_t binding, uint32_t field, const uint8_t* data, uint64_t length) override;
    void writeString(uint64_t binding, uint32_t field, const char* text) override;
    void writePointer(uint64_t binding, uint32_t field, const void* p) override;
    void writeUInt64(uint64_t binding, uint32_t field, uint64_t v) override;
    void endEvent(uint64_t binding) override;
    void connectSource(vq::EventSourceBase* source) override;
    void disconnectSource(vq::EventSourceBase* source, uint64_t binding) override;
    void addSource(vq::EventSourceBase* source) override;
    void addHiddenSource(vq::EventSourceBase* source) override;

    size_t connectedCount() const { return sources.size(); }
    uint32_t getFormat() const { return format; }

private:
    struct SourceBinding {
        vq::EventSourceBase* source;
        bool noFields;
        std::string path;
        std::vector<std::string> labels;
        uint64_t enumMask;
    };
    static SourceBinding* of(uint64_t binding) { return reinterpret_cast<SourceBinding*>(binding); }
    void saveState();
    void writeInteger(uint64_t binding, uint32_t field, uint64_t v);
    const std::string& label(SourceBinding* b, uint32_t field);
    void addUnlessListed(vq::EventSourceBase* source);

    std::vector<vq::EventSourceBase*> sources;
    std::ostream* out;
    bool detachOnDestroy;
    bool stateSaved = false;
    std::ios_base::fmtflags savedFlags{};
    std::streamsize savedWidth = 0;
    char savedFill = ' ';
    uint32_t format;
    bool showHidden;
};

// What createTraceValuePrinter reads from its configuration.
struct TraceValuePrinterConfig {
    uint8_t detachOnDestroy = 0;
    uint32_t format = 0;
};

// The process-wide bypass configuration.
struct TraceBypassConfig {
    int state = 0; // vq::TraceBypassState
    bool readFormatFromEnvironment = true;
    uint32_t format = 0;
};

PYX_EXPORT vq::BypassTraceConsumer* createTraceValuePrinter(std::ostream* stream,
                                                            const TraceValuePrinterConfig& config);
// Bypass on for every source, in the given format, whatever the environment says.
PYX_EXPORT void forceTraceBypass(uint32_t format);
// Back to the start values; returns the configuration as it was.
PYX_EXPORT TraceBypassConfig resetTraceBypass();
// "<component>.<source>" as the printer labels it.
PYX_EXPORT std::string describeSource(const vq::EventSourceBase* source);
// The process-wide printer on standard error, made on first use with the
// configured format (or KV_TRACE_BYPASS_FORMAT).
PYX_EXPORT vq::BypassTraceConsumer* processTraceBypassPrinter();

} // namespace qs
