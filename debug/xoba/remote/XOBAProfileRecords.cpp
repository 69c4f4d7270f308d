// Readers and writers of the profiling and debugger-side records, most from one field list each.
#include "debug/xoba/remote/XOBAProfileRecords.h"

#include "debug/xoba/remote/XOBARecordFields.h"

#include <cstring>

namespace mdlapi {

namespace {
bool from60000(uint32_t version) { return version >= XOBA_PROTOCOL_6_0; }

template <class IO, class V>
void setupFields(IO& io, V& v)
{
    io.u32(v.what);
    io.u32(v.unit);
    io.u32(v.flags);
    io.longItem(v.start);
    io.longItem(v.end);
}

template <class IO, class V>
void regAccessFields(IO& io, V& v)
{
    if (!from60000(io.version()))
        return;
    io.u32(v.regNumber);
    io.longItem(v.reads);
    io.longItem(v.writes);
}

template <class IO, class V>
void memAccessFields(IO& io, V& v)
{
    if (!from60000(io.version()))
        return;
    io.block(v.location, sizeof v.location);
    io.longItem(v.reads);
    io.longItem(v.writes);
}

template <class IO, class V>
void instructionResultFields(IO& io, V& v)
{
    if (!from60000(io.version()))
        return;
    io.u32(v.number);
    io.boundedText(v.name, 1024);
    io.boundedText(v.text, 1024);
    io.longItem(v.frequency);
}

template <class IO, class V>
void namedWordFields(IO& io, V& v)
{
    if (!from60000(io.version()))
        return;
    io.u32(v.id);
    io.boundedText(v.name, io.limit());
    io.u32(v.value);
}

template <class IO, class V>
void namedFlagsFields(IO& io, V& v)
{
    if (!from60000(io.version()))
        return;
    io.u32(v.id);
    io.boundedText(v.name, io.limit());
    io.boolean(v.first);
    io.boolean(v.second);
}

template <class IO, class V>
void countersFields(IO& io, V& v)
{
    if (!from60000(io.version()))
        return;
    io.u32(v.id);
    io.longItem(v.count);
    io.u32(v.first);
    io.u32(v.second);
    io.u32From70000(v.third);
}

template <class IO, class V>
void boundedNameFields(IO& io, V& v)
{
    if (from60000(io.version()))
        io.boundedText(v.text, io.limit());
}

template <class IO, class V>
void describedNameFields(IO& io, V& v)
{
    if (io.version() < XOBA_PROTOCOL_7_0)
        return;
    io.u32(v.id);
    io.boundedText(v.name, io.limit());
    io.boundedText(v.description, 1024);
}

template <class IO, class V>
void textListFields(IO& io, V& v)
{
    if (io.version() > XOBA_PROTOCOL_2_0)
        io.textList(v.texts);
}

} // namespace

// The records with one field list; the trace entry (cleared before it is
// read) and the heap text (cut before it is written) are written out below.
PYX_XOBA_FIELD_LIST_RECORD(XOBAProfileSetup_t, setupFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAProfileRegAccess_t, regAccessFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAProfileMemAccess_t, memAccessFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAProfileInstructionResult_t, instructionResultFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBANamedWord_t, namedWordFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBANamedFlags_t, namedFlagsFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBACounters_t, countersFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBABoundedName_t, boundedNameFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBADescribedName_t, describedNameFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAWireTextList_t, textListFields)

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

void writeRecord(WireWriter& w, const XOBAHeapText_t& v)
{
    const std::string cut = v.text.substr(0, 999);
    w.cText(cut.c_str());
}

void readRecord(WireReader& r, XOBAHeapText_t& v) { v.text = r.heapText(); }

} // namespace mdlapi
