// A trace plug-in built from the public trace headers only: it finds a source
// through "ComponentTraceInterface1", registers a callback on an event class
// and dumps the layout it is told and every record it receives.
#include "interfaces/yrb/ComponentTraceInterface.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Listener {
    YRB::v1::EventClass* eventClass = nullptr;
    std::FILE* records = nullptr;
    unsigned calls = 0;
};

Listener g_listeners[4];

void onEvent(void* userData, const YRB::v1::EventClass* eventClass, const YRB::v1::EventRecord* record)
{
    Listener* l = static_cast<Listener*>(userData);
    ++l->calls;
    uint64_t size = eventClass->getRecordSize();
    std::fwrite(&size, sizeof size, 1, l->records);
    std::fwrite(record, 1, static_cast<size_t>(size), l->records);
}

} // namespace

// slot: 0..3. Writes the layout to layoutPath; records go to recordsPath as
// (64-bit size, bytes) pairs. 0 on success, a step number on failure.
extern "C" __attribute__((visibility("default"))) int trace_plugin_attach(mdlapi::CAInterface* component, int slot,
                                                                          const char* sourceName, uint32_t mask,
                                                                          const char* layoutPath,
                                                                          const char* recordsPath)
{
    if (slot < 0 || slot > 3 || component == nullptr)
        return 1;
    uint32_t revision = 0;
    mdlapi::CAInterface* i = component->ObtainInterface(YRB::v1::ComponentTraceInterface::IFNAME(), 2, &revision);
    if (i == nullptr || revision != 2)
        return 2;
    auto* trace = static_cast<YRB::v1::ComponentTraceInterface*>(i);
    YRB::v1::TraceSource* source = trace->getTraceSourceByName(sourceName);
    if (source == nullptr)
        return 3;
    YRB::v1::EventClass* c = source->createEventClass(mask);
    if (c == nullptr)
        return 4;
    std::FILE* layout = std::fopen(layoutPath, "w");
    if (layout == nullptr)
        return 5;
    std::fprintf(layout, "class %u %llu %u\n", static_cast<unsigned>(c->getId()),
                 static_cast<unsigned long long>(c->getRecordSize()), static_cast<unsigned>(c->getNumFields()));
    for (uint32_t k = 0; k < c->getNumFields(); ++k) {
        const YRB::v1::EventFieldType* f = c->getField(k);
        if (f == nullptr)
            continue;
        std::fprintf(layout, "field %s %u %u %u %u %llu %d\n", f->getName(), f->getIndex(), f->getType(),
                     static_cast<unsigned>(f->getSize()), static_cast<unsigned>(f->getMaxSize()),
                     static_cast<unsigned long long>(c->getFieldOffset(static_cast<int32_t>(k))),
                     c->getFieldPosition(f->getName()));
    }
    std::fclose(layout);
    Listener& l = g_listeners[slot];
    l.records = std::fopen(recordsPath, "wb");
    if (l.records == nullptr)
        return 6;
    l.eventClass = c;
    if (c->registerCallback(onEvent, &l) != YRB::v1::E_ok)
        return 7;
    return 0;
}

// Unregisters and closes; answers the number of records received.
extern "C" __attribute__((visibility("default"))) int trace_plugin_detach(int slot)
{
    if (slot < 0 || slot > 3)
        return -1;
    Listener& l = g_listeners[slot];
    if (l.eventClass != nullptr && l.eventClass->unregisterCallback(onEvent, &l) != YRB::v1::E_ok)
        return -2;
    if (l.eventClass != nullptr && l.eventClass->unregisterCallback(onEvent, &l) != YRB::v1::E_not_found)
        return -3;
    if (l.records != nullptr)
        std::fclose(l.records);
    int calls = static_cast<int>(l.calls);
    l = Listener();
    return calls;
}
