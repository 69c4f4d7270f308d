// The trace bypass printer: one text line per event of every connected source.
#include "trace/OstreamBypassTraceConsumer.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSourceBase.h"
#include "trace/InstanceNamed.h"
#include "trace/TraceBypass.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>

namespace qs {

namespace {

const char* const kUnknownComponent = "<UNKNOWN COMPONENT>";

bool showHiddenSources()
{
    std::string value;
    bool present = KVEnvironmentVariables::get_env_default("ORRERY_SHOW_HIDDEN_TRACE_SOURCES", value);
    return present && std::strtoull(value.c_str(), nullptr, 0) != 0;
}

// Simulation thread only, like the sources.
bool g_readFormatFromEnvironment = true;
uint32_t g_format = 0;
vq::BypassTraceConsumer* g_processPrinter = nullptr;

void eraseAll(std::string& s, const std::string& what)
{
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p))
        s.erase(p, what.size());
}

} // namespace

OstreamBypassTraceConsumer::OstreamBypassTraceConsumer(std::ostream* stream, bool detach, uint32_t fmt)
    : out(stream), detachOnDestroy(detach), format(fmt), showHidden(showHiddenSources())
{}

OstreamBypassTraceConsumer::~OstreamBypassTraceConsumer()
{
    if (detachOnDestroy)
        while (!sources.empty()) {
            vq::EventSourceBase* s = sources.back();
            size_t before = sources.size();
            s->setSink(nullptr, 0, false);
            if (sources.size() == before) // the source did not call back
                sources.pop_back();
        }
}

void OstreamBypassTraceConsumer::addUnlessListed(vq::EventSourceBase* source)
{
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(source);
}

void OstreamBypassTraceConsumer::connectSource(vq::EventSourceBase* source)
{
    auto* b = new SourceBinding{source, source->getNumFields() == 0, describeSource(source), {}, 0};
    if (format == 1)
        eraseAll(b->path, std::string(kUnknownComponent) + ".");
    if (b->noFields) {
        b->labels.push_back(b->path + ": ");
    } else {
        for (uint32_t i = 0; i < source->getNumFields(); ++i) {
            const YRB::v1::EventFieldType* f = source->getField(i);
            std::string name = f && f->getName() ? f->getName() : "";
            b->labels.push_back(i == 0 ? b->path + ": " + name + ": " : " " + name + ": ");
            if (format == 1 && i < 64 && f && f->getNumEnumElements() > 0)
                b->enumMask |= uint64_t(1) << i;
        }
    }
    source->setSink(this, reinterpret_cast<uint64_t>(b), out != nullptr);
    addUnlessListed(source);
}

void OstreamBypassTraceConsumer::disconnectSource(vq::EventSourceBase* source, uint64_t binding)
{
    auto it = std::find(sources.begin(), sources.end(), source);
    if (it != sources.end()) {
        *it = sources.back();
        sources.pop_back();
    }
    delete of(binding);
}

void OstreamBypassTraceConsumer::addSource(vq::EventSourceBase* source)
{
    source->setSink(this, 0, false);
    addUnlessListed(source);
}

void OstreamBypassTraceConsumer::addHiddenSource(vq::EventSourceBase* source)
{
    if (showHidden)
        addSource(source);
}

const std::string& OstreamBypassTraceConsumer::label(SourceBinding* b, uint32_t field)
{
    static const std::string none;
    return field < b->labels.size() ? b->labels[field] : none;
}

void OstreamBypassTraceConsumer::saveState()
{
    if (stateSaved || !out)
        return;
    savedFlags = out->flags();
    savedWidth = out->width();
    savedFill = out->fill();
    stateSaved = true;
}

void OstreamBypassTraceConsumer::writeInteger(uint64_t binding, uint32_t field, uint64_t v)
{
    if (!out || binding == 0)
        return;
    saveState();
    if (format != 0 && format != 1)
        return;
    SourceBinding* b = of(binding);
    *out << label(b, field);
    if (format == 1 && field < 64 && (b->enumMask >> field) & 1) {
        const YRB::v1::EventFieldType* f = b->source->getField(field);
        const char* symbol = f ? f->lookupEnumSymbol(static_cast<uint32_t>(v)) : nullptr;
        if (symbol) {
            *out << symbol;
            return;
        }
        *out << '?';
    }
    *out << "0x" << std::hex << std::nouppercase << std::setw(0) << v;
}

void OstreamBypassTraceConsumer::writeBool(uint64_t binding, uint32_t field, bool v)
{
    if (out && binding)
        *out << label(of(binding), field) << (v ? "Y" : "N");
}
void OstreamBypassTraceConsumer::writeChar(uint64_t b, uint32_t f, char v)
{
    writeInteger(b, f, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
void OstreamBypassTraceConsumer::writeSignedChar(uint64_t b, uint32_t f, int8_t v)
{
    writeInteger(b, f, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
void OstreamBypassTraceConsumer::writeUnsignedChar(uint64_t b, uint32_t f, uint8_t v) { writeInteger(b, f, v); }
void OstreamBypassTraceConsumer::writeShort(uint64_t b, uint32_t f, int16_t v)
{
    writeInteger(b, f, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
void OstreamBypassTraceConsumer::writeUnsignedShort(uint64_t b, uint32_t f, uint16_t v) { writeInteger(b, f, v); }
void OstreamBypassTraceConsumer::writeInt(uint64_t b, uint32_t f, int32_t v)
{
    writeInteger(b, f, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
void OstreamBypassTraceConsumer::writeUnsignedInt(uint64_t b, uint32_t f, uint32_t v) { writeInteger(b, f, v); }
void OstreamBypassTraceConsumer::writeLong(uint64_t b, uint32_t f, int64_t v)
{
    writeInteger(b, f, static_cast<uint64_t>(v));
}
void OstreamBypassTraceConsumer::writeUnsignedLong(uint64_t b, uint32_t f, uint64_t v) { writeInteger(b, f, v); }
void OstreamBypassTraceConsumer::writeLongLong(uint64_t b, uint32_t f, int64_t v)
{
    writeInteger(b, f, static_cast<uint64_t>(v));
}
void OstreamBypassTraceConsumer::writeUnsignedLongLong(uint64_t b, uint32_t f, uint64_t v) { writeInteger(b, f, v); }
void OstreamBypassTraceConsumer::writeUInt64(uint64_t b, uint32_t f, uint64_t v) { writeInteger(b, f, v); }

void OstreamBypassTraceConsumer::writeBytes(uint64_t binding, uint32_t field, const uint8_t* data, uint64_t length)
{
    if (!out || binding == 0)
        return;
    SourceBinding* b = of(binding);
    std::ios_base::fmtflags flags = out->flags();
    std::streamsize width = out->width();
    char fill = out->fill();
    if (field == 0)
        *out << b->path << ":";
    const YRB::v1::EventFieldType* f = b->source->getField(field);
    *out << " " << (f && f->getName() ? f->getName() : "") << "[" << std::dec << length << "]: ";
    for (uint64_t i = 0; data && i < length; ++i) {
        if (i)
            *out << ":";
        *out << std::hex << std::setfill('0') << std::setw(2) << static_cast<unsigned>(data[i]);
    }
    out->fill(fill);
    out->width(width);
    out->flags(flags);
}

void OstreamBypassTraceConsumer::writeString(uint64_t binding, uint32_t field, const char* text)
{
    if (!out || binding == 0)
        return;
    *out << label(of(binding), field);
    // A null text prints the label alone, and the stream is not marked bad
    // (as inserting a null text does): on standard error that would
    // silence every later trace line and error message of the process.
    if (text)
        *out << text;
}

void OstreamBypassTraceConsumer::writePointer(uint64_t binding, uint32_t field, const void* p)
{
    if (out && binding)
        *out << label(of(binding), field) << p;
}

void OstreamBypassTraceConsumer::endEvent(uint64_t binding)
{
    if (!out || binding == 0)
        return;
    SourceBinding* b = of(binding);
    if (b->noFields)
        *out << label(b, 0);
    if (stateSaved) {
        out->flags(savedFlags);
        out->width(savedWidth);
        out->fill(savedFill);
        stateSaved = false;
    }
    *out << '\n';
    out->flush();
}

vq::BypassTraceConsumer* createTraceValuePrinter(std::ostream* stream, const TraceValuePrinterConfig& config)
{
    return new OstreamBypassTraceConsumer(stream, config.detachOnDestroy != 0, config.format);
}

void forceTraceBypass(uint32_t format)
{
    vq::setTraceBypassState(vq::TraceBypassState::On);
    g_readFormatFromEnvironment = false;
    g_format = format;
}

TraceBypassConfig resetTraceBypass()
{
    TraceBypassConfig was{static_cast<int>(vq::traceBypassState()), g_readFormatFromEnvironment, g_format};
    vq::resetTraceBypassState();
    g_readFormatFromEnvironment = true;
    g_format = 0;
    return was;
}

std::string describeSource(const vq::EventSourceBase* source)
{
    std::string component = kUnknownComponent;
    if (vq::ComponentTrace* owner = source->getOwner()) {
        auto* named = dynamic_cast<vq::InstanceNamed*>(owner->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
        if (named && named->getInstanceName()[0] != '\0') {
            component = named->getInstanceName();
        } else {
            const char* type = owner->getComponentTypeName();
            component = type ? std::string("<UNKNOWN ") + type + ">" : kUnknownComponent;
        }
    }
    const char* name = source->getName();
    return component + "." + (name && *name ? name : "<UNNAMED TRACE>");
}

vq::BypassTraceConsumer* processTraceBypassPrinter()
{
    if (!g_processPrinter) {
        uint32_t format = g_format;
        std::string value;
        if (g_readFormatFromEnvironment && KVEnvironmentVariables::get_env_default("KV_TRACE_BYPASS_FORMAT", value))
            format = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        // Lives to the end of the process: sources may fire until then.
        g_processPrinter = new OstreamBypassTraceConsumer(&std::cerr, false, format);
    }
    return g_processPrinter;
}

} // namespace qs
