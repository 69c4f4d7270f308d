// Readers and writers of the profiling and debugger-side records.
#include "debug/xoba/remote/XOBAProfileRecords.h"

#include <cstring>

namespace mdlapi {

namespace {
bool from60000(uint32_t version) { return version >= XOBA_PROTOCOL_6_0; }
} // namespace

void writeRecord(WireWriter& w, const XOBAProfileSetup_t& v)
{
    w.u32(v.what);
    w.u32(v.unit);
    w.u32(v.flags);
    w.longItem(v.start);
    w.longItem(v.end);
}

void readRecord(WireReader& r, XOBAProfileSetup_t& v)
{
    v.what = r.u32();
    v.unit = r.u32();
    v.flags = r.u32();
    v.start = r.longItem();
    v.end = r.longItem();
}

void writeRecord(WireWriter& w, const XOBAProfileTraceEntry_t& v)
{
    w.u32(v.kind);
    if (v.kind == 0) {
        w.u32(v.word);
        w.longItem(v.value);
    } else if (v.kind == 1) {
        w.u32(v.word);
    }
}

void readRecord(WireReader& r, XOBAProfileTraceEntry_t& v)
{
    v = {};
    v.kind = r.u32();
    if (v.kind == 0) {
        v.word = r.u32();
        v.value = r.longItem();
    } else if (v.kind == 1) {
        v.word = r.u32();
    }
}

void writeRecord(WireWriter& w, const XOBAProfileRegAccess_t& v)
{
    if (!from60000(w.version()))
        return;
    w.u32(v.regNumber);
    w.longItem(v.reads);
    w.longItem(v.writes);
}

void readRecord(WireReader& r, XOBAProfileRegAccess_t& v)
{
    if (!from60000(r.version()))
        return;
    v.regNumber = r.u32();
    v.reads = r.longItem();
    v.writes = r.longItem();
}

void writeRecord(WireWriter& w, const XOBAProfileMemAccess_t& v)
{
    if (!from60000(w.version()))
        return;
    w.block(v.location, sizeof v.location);
    w.longItem(v.reads);
    w.longItem(v.writes);
}

void readRecord(WireReader& r, XOBAProfileMemAccess_t& v)
{
    if (!from60000(r.version()))
        return;
    r.block(v.location, sizeof v.location);
    v.reads = r.longItem();
    v.writes = r.longItem();
}

void writeRecord(WireWriter& w, const XOBAProfileInstructionResult_t& v)
{
    if (!from60000(w.version()))
        return;
    w.u32(v.number);
    w.boundedText(v.name, 1024);
    w.boundedText(v.text, 1024);
    w.longItem(v.frequency);
}

void readRecord(WireReader& r, XOBAProfileInstructionResult_t& v)
{
    if (!from60000(r.version()))
        return;
    v.number = r.u32();
    r.boundedText(v.name, sizeof v.name, 1024);
    r.boundedText(v.text, sizeof v.text, 1024);
    v.frequency = r.longItem();
}

void writeRecord(WireWriter& w, const XOBANamedWord_t& v)
{
    if (!from60000(w.version()))
        return;
    w.u32(v.id);
    w.boundedText(v.name, w.context().stringLimit());
    w.u32(v.value);
}

void readRecord(WireReader& r, XOBANamedWord_t& v)
{
    if (!from60000(r.version()))
        return;
    v.id = r.u32();
    r.boundedText(v.name, sizeof v.name, r.context().stringLimit());
    v.value = r.u32();
}

void writeRecord(WireWriter& w, const XOBANamedFlags_t& v)
{
    if (!from60000(w.version()))
        return;
    w.u32(v.id);
    w.boundedText(v.name, w.context().stringLimit());
    w.boolean(v.first);
    w.boolean(v.second);
}

void readRecord(WireReader& r, XOBANamedFlags_t& v)
{
    if (!from60000(r.version()))
        return;
    v.id = r.u32();
    r.boundedText(v.name, sizeof v.name, r.context().stringLimit());
    v.first = r.boolean();
    v.second = r.boolean();
}

void writeRecord(WireWriter& w, const XOBACounters_t& v)
{
    if (!from60000(w.version()))
        return;
    w.u32(v.id);
    w.longItem(v.count);
    w.u32(v.first);
    w.u32(v.second);
    w.u32From70000(v.third);
}

void readRecord(WireReader& r, XOBACounters_t& v)
{
    if (!from60000(r.version()))
        return;
    v.id = r.u32();
    v.count = r.longItem();
    v.first = r.u32();
    v.second = r.u32();
    v.third = r.u32From70000(v.third);
}

void writeRecord(WireWriter& w, const XOBABoundedName_t& v)
{
    if (from60000(w.version()))
        w.boundedText(v.text, w.context().stringLimit());
}

void readRecord(WireReader& r, XOBABoundedName_t& v)
{
    if (from60000(r.version()))
        r.boundedText(v.text, sizeof v.text, r.context().stringLimit());
}

void writeRecord(WireWriter& w, const XOBADescribedName_t& v)
{
    if (w.version() < XOBA_PROTOCOL_7_0)
        return;
    w.u32(v.id);
    w.boundedText(v.name, w.context().stringLimit());
    w.boundedText(v.description, 1024);
}

void readRecord(WireReader& r, XOBADescribedName_t& v)
{
    if (r.version() < XOBA_PROTOCOL_7_0)
        return;
    v.id = r.u32();
    r.boundedText(v.name, sizeof v.name, r.context().stringLimit());
    r.boundedText(v.description, sizeof v.description, 1024);
}

void writeRecord(WireWriter& w, const XOBAWireTextList_t& v)
{
    if (w.version() > XOBA_PROTOCOL_2_0)
        w.textList(v.texts);
}

void readRecord(WireReader& r, XOBAWireTextList_t& v)
{
    if (r.version() > XOBA_PROTOCOL_2_0)
        v.texts = r.textList();
}

void writeRecord(WireWriter& w, const XOBAHeapText_t& v)
{
    const std::string cut = v.text.substr(0, 999);
    w.cText(cut.c_str());
}

void readRecord(WireReader& r, XOBAHeapText_t& v) { v.text = r.heapText(); }

} // namespace mdlapi
