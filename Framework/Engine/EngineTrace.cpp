// The system trace interface handed to trace plug-ins, and the engine's own
// subscription to every core's exit-code trace source.
#include "Framework/Engine/EngineTrace.h"

#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxTrace.h"
#include "interfaces/yrb/ComponentTraceInterface.h"
#include "interfaces/yrb/EventFieldType.h"
#include "interfaces/yrb/TraceSource.h"
#include "trace/VQTraceManager.h"

#include <cstring>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

#define TRACE_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

// The integer type of the exit-code field is type 1 only.
bool isInteger(uint32_t type) { return type == YRB::v1::TYPE_INT; }

// A string field: a 2-byte length word in front of its data, which is read
// no further than that length and the field's reserved size.
std::string readString(const YRB::v1::EventClass* ec, int32_t k, const YRB::v1::EventRecord* record)
{
    const YRB::v1::EventFieldType* f = ec->getField(static_cast<uint32_t>(k));
    const uint64_t offset = ec->getFieldOffset(k);
    if (!f || offset < 2 || offset > ec->getRecordSize())
        return std::string();
    const auto* base = reinterpret_cast<const char*>(record);
    uint16_t length = 0;
    std::memcpy(&length, base + offset - 2, sizeof length);
    size_t limit = f->getMaxSize() ? f->getMaxSize() : f->getSize();
    if (limit == 0 || limit > ec->getRecordSize() - offset)
        limit = ec->getRecordSize() - offset;
    const size_t n = length < limit ? length : limit;
    return std::string(base + offset, strnlen(base + offset, n));
}

} // namespace

EngineTrace::EngineTrace(SimulationEngine& e) : engine(e) {}

EngineTrace::~EngineTrace() = default;

void EngineTrace::initTrace()
{
    TRACE_TRACE("initTrace()");
    if (!traceManager) {
        traceComponents.clear();
        for (const auto& [name, xoba] : engine.m_xobaMap)
            traceComponents[name] = xoba;
        traceManager = std::make_unique<vq::VQTraceManager>(traceComponents);
        engine.m_yrbInterfaceRegistry.RegisterInterface("SystemTraceInterface1", 0, traceManager.get());
    }
    registerExitCodeTrace();
}

void EngineTrace::registerExitCodeTrace()
{
    if (!traceManager)
        return;
    const uint32_t count = traceManager->getNumTraceComponents();
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        const char* path = traceManager->getComponentTracePath(index);
        const char* component = path ? path : "";
        YRB::v1::ComponentTraceInterface* trace = traceManager->getComponentTrace(index);
        if (!trace) {
            engineReport(EngineReportKind::Error, kId, kSource, __LINE__,
                         "registerExitCodeTrace(): cannot get ComponentTraceInterface of component %s", component);
            continue;
        }
        const uint32_t sources = trace->getNumTraceSources();
        for (uint32_t j = 0; j < sources; ++j) {
            YRB::v1::TraceSource* source = trace->getTraceSource(j);
            if (!source || !source->getName() || std::strcmp(source->getName(), "ArchMsg.Error.exit_code") != 0)
                continue;
            const char* sourceName = source->getName();
            YRB::v1::EventClass* ec = source->createEventClass(0xFFFFFFFFu);
            if (!ec) {
                engineReport(EngineReportKind::Error, kId, kSource, __LINE__,
                             "registerExitCodeTrace(): failed to create event class for trace source %s of component "
                             "%s",
                             sourceName, component);
                continue;
            }
            const int32_t code = ec->getFieldPosition("EXITCODE");
            const int32_t kind = ec->getFieldPosition("KIND");
            const YRB::v1::EventFieldType* codeField = code >= 0 ? ec->getField(static_cast<uint32_t>(code)) : nullptr;
            const YRB::v1::EventFieldType* kindField = kind >= 0 ? ec->getField(static_cast<uint32_t>(kind)) : nullptr;
            if (!codeField) {
                TRACE_TRACE("registerExitCodeTrace(): trace source %s of component %s field EXITCODE not present -> "
                            "skipping\n",
                            sourceName, component);
                continue;
            }
            if (!isInteger(codeField->getType())) {
                TRACE_TRACE("registerExitCodeTrace(): trace source %s of component %s - EXITCODE is not an integer "
                            "type -> skipping\n",
                            sourceName, component);
                continue;
            }
            if (!kindField) {
                TRACE_TRACE("registerExitCodeTrace(): trace source %s of component %s field KIND not present -> "
                            "skipping\n",
                            sourceName, component);
                continue;
            }
            if (kindField->getType() != YRB::v1::TYPE_STRING) {
                TRACE_TRACE("registerExitCodeTrace(): trace source %s of component %s - KIND is not a string type -> "
                            "skipping\n",
                            sourceName, component);
                continue;
            }
            exitCodeContexts.push_back(std::make_unique<ExitCodeContext>(ExitCodeContext{this, index}));
            ExitCodeContext* context = exitCodeContexts.back().get();
            if (ec->registerCallback(&EngineTrace::exitCodeCallback, context) != YRB::v1::E_ok) {
                engineReport(EngineReportKind::Error, kId, kSource, __LINE__,
                             "registerExitCodeTrace(): failed to register event class callback for trace source %s of "
                             "component %s",
                             sourceName, component);
                continue;
            }
            TRACE_TRACE("registerExitCodeTrace(): registering exit code for component %s\n", component);
            exitCodeRegistrations.emplace_back(ec, context);
        }
    }
}

void EngineTrace::exitCodeCallback(void* userData, const YRB::v1::EventClass* ec, const YRB::v1::EventRecord* record)
{
    auto* context = static_cast<ExitCodeContext*>(userData);
    if (!context || !ec || !record)
        return;
    EngineTrace& trace = *context->trace;
    pyx_exitcode_info info;
    const int32_t code = ec->getFieldPosition("EXITCODE");
    if (code >= 0) {
        const uint64_t offset = ec->getFieldOffset(code);
        if (offset + sizeof(uint32_t) <= ec->getRecordSize())
            std::memcpy(&info.exitCode, reinterpret_cast<const char*>(record) + offset, sizeof info.exitCode);
    }
    const int32_t kind = ec->getFieldPosition("KIND");
    if (kind >= 0)
        info.kind = readString(ec, kind, record);
    const int32_t reason = ec->getFieldPosition("REASON");
    if (reason >= 0) {
        const YRB::v1::EventFieldType* f = ec->getField(static_cast<uint32_t>(reason));
        if (f && f->getType() == YRB::v1::TYPE_STRING)
            info.reason = readString(ec, reason, record);
    }
    if (trace.traceManager) {
        const char* path = trace.traceManager->getComponentTracePath(context->component);
        info.component = path ? path : "";
    }
    trace.exitcodes.push_back(std::move(info));
}

void EngineTrace::unregisterExitCodeTrace()
{
    TRACE_TRACE("unregisterExitCodeTrace()");
    for (auto it = exitCodeRegistrations.rbegin(); it != exitCodeRegistrations.rend(); ++it)
        it->first->unregisterCallback(&EngineTrace::exitCodeCallback, it->second);
    exitCodeRegistrations.clear();
}

void EngineTrace::endTrace()
{
    TRACE_TRACE("endTrace()");
    engine.tarvoServer.destroyInProcessEventStreams();
    unregisterExitCodeTrace();
    dropTraceManager();
}

// "SystemTraceInterface1" never answers a freed manager.
void EngineTrace::dropTraceManager()
{
    if (!traceManager)
        return;
    for (auto it = exitCodeRegistrations.rbegin(); it != exitCodeRegistrations.rend(); ++it)
        it->first->unregisterCallback(&EngineTrace::exitCodeCallback, it->second);
    exitCodeRegistrations.clear();
    engine.m_yrbInterfaceRegistry.UnregisterInterface("SystemTraceInterface1");
    traceManager.reset();
}

} // namespace pyx
