// Feeds an arbitrary source description to the description parser, compiles
// the message template over a source with fields of every kind, and renders
// it with record bytes from the same input.
#include "plugins/archmsg/ArchMsgTrace.h"
#include "plugins/archmsg/MessageTemplate.h"
#include "trace/EventSource.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Fixture {
    Fixture() : source("ArchMsg.Warning.Fuzz", "")
    {
        using namespace YRB::v1;
        source.addField("KEY", "", TYPE_UINT, 1, 1);
        source.addField("A", "", TYPE_INT, 2, 2);
        source.addField("B", "", TYPE_UINT, 4, 4);
        source.addField("ADDR", "", TYPE_UINT, 8, 8);
        source.addField("S", "", TYPE_STRING, 0, 16);
        const uint32_t e = source.addField("E", "", TYPE_ENUM, 1, 1);
        source.addEnumElement(e, 1, "ONE");
        source.addField("Y", "", TYPE_BOOL, 1, 1);
        source.addField("F", "", TYPE_FLOAT, 8, 8);
        source.addField("T", "", TYPE_STRING, 3, 3);
        source.addField("V", "", TYPE_UINT, 0, 8);
        source.addField("O", "", TYPE_UINT, 3, 3);
        eventClass = source.createEventClass(0x7FF);
    }
    vq::EventSource<> source;
    YRB::v1::EventClass* eventClass;
    ArchMsgTrace& instance = *new ArchMsgTrace("fuzz", 0, nullptr, true); // lives for the whole run
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    // The description runs up to the first NUL; the bytes after it fill the record.
    // An empty input may come with no buffer at all.
    const uint8_t* nul = size ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
    const size_t textSize = nul ? size_t(nul - data) : size;
    ArchMsgTrace::SourceInfo entry;
    entry.owner = &f.instance;
    entry.sourceName = textSize % 2 ? "ArchMsg.Warning.Fuzz#1" : "ArchMsg.Warning.Fuzz";
    entry.eventName = textSize % 2 ? "Fuzz#1" : "Fuzz";
    entry.eventClass = f.eventClass;
    entry.traceSource = &f.source;
    entry.description = ArchMsgTrace::parseFieldSpec(std::string(reinterpret_cast<const char*>(data), textSize));
    std::vector<uint8_t> record(f.eventClass->getRecordSize(), 0);
    if (nul)
        std::memcpy(record.data(), nul + 1, std::min(record.size(), size - textSize - 1));
    f.instance.renderForTest(entry, record.data());
    return 0;
}
