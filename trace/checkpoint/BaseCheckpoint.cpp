// The checkpoint base: document headers written and checked, streams finished, errors reported.
#include "trace/checkpoint/BaseCheckpoint.h"

#include "foundation/checkpoint/JSONSerialization.h"
#include "foundation/checkpoint/StreamFiles.h"
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/yrb/EventFieldType.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <cstring>
#include <memory>
#include <sstream>

namespace cp {

namespace {

using Exception = vq::JSONValue::SerializationException;

// The header every document starts with; the same walk writes it and checks it.
void walkHeader(SerializationInterface* s, std::string name, BaseCheckpoint& cp, const char* streamName)
{
    s->field("component", &name);
    s->start_array("version", nullptr);
    for (uint32_t v : BaseCheckpoint::kVersion)
        s->field(nullptr, &v);
    s->end_array("version");
    s->start_object("preconditions");
    cp.preconditions(streamName, s);
    s->end_object("preconditions");
}

} // namespace

BaseCheckpoint::BaseCheckpoint(mdlapi::CAInterface* owner)
    : m_owner(owner), m_saveStart(new vq::EventSource<>("CHECKPOINT_SAVE_START", "Checkpoint save about to start")),
      m_saveEnd(new vq::EventSource<>("CHECKPOINT_SAVE_END", "Checkpoint save completed")),
      m_restoreStart(new vq::EventSource<>("CHECKPOINT_RESTORE_START", "Checkpoint restore about to start")),
      m_restoreEnd(new vq::EventSource<>("CHECKPOINT_RESTORE_END", "Checkpoint restore completed")),
      m_message(new vq::EventSource<const char*>("CHECKPOINT_MESSAGE",
                                                 "Report error messages from the checkpointing process"))
{
    m_message->addField("message", "Message contents.", YRB::v1::TYPE_STRING, 0, 1024);
    mdlapi::CAInterface* trace =
        m_owner != nullptr ? m_owner->ObtainInterface(vq::ComponentTrace::IFNAME(), 0, nullptr) : nullptr;
    if (auto* ct = static_cast<vq::ComponentTrace*>(trace)) {
        ct->addEventSource(m_saveStart);
        ct->addEventSource(m_saveEnd);
        ct->addEventSource(m_restoreStart);
        ct->addEventSource(m_restoreEnd);
        ct->addEventSource(m_message);
    }
}

BaseCheckpoint::~BaseCheckpoint()
{
    releaseOpen();
    // Each source leaves the component trace as it goes.
    delete m_saveStart;
    delete m_saveEnd;
    delete m_restoreStart;
    delete m_restoreEnd;
    delete m_message;
}

void BaseCheckpoint::releaseOpen()
{
    for (auto& entry : m_open)
        delete entry.second;
    m_open.clear();
}

mdlapi::CAInterface* BaseCheckpoint::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return m_owner != nullptr ? m_owner->ObtainInterface(ifName, minRev, actualRev) : nullptr;
}

bool BaseCheckpoint::save(StreamInterface* streams)
{
    m_saveStart->fire();
    bool ok = run(streams, SAVE);
    m_saveEnd->fire();
    return ok;
}

bool BaseCheckpoint::restore(StreamInterface* streams)
{
    m_restoreStart->fire();
    bool ok = run(streams, RESTORE);
    m_restoreEnd->fire();
    return ok;
}

void BaseCheckpoint::preconditions(const char*, SerializationInterface*) {}

std::string BaseCheckpoint::component_name()
{
    mdlapi::CAInterface* i =
        m_owner != nullptr ? m_owner->ObtainInterface(mdlapi::XOBA::IFNAME(), 0, nullptr) : nullptr;
    if (i == nullptr)
        return std::string();
    mdlapi::XOBATargetInfo_t info;
    std::memset(&info, 0, sizeof info);
    if (static_cast<mdlapi::XOBA*>(i)->XOBAGetTargetInfo(&info) != mdlapi::XOBA_STATUS_OK)
        return std::string();
    return std::string(info.targetName, strnlen(info.targetName, sizeof info.targetName));
}

void BaseCheckpoint::report_message(const char* text) { m_message->fire(text); }

namespace {

// Whatever leaves serialize(), the run ends with no serializer and no stream kept.
struct RunGuard {
    std::map<std::string, SerializationInterface*>& open;
    StreamInterface*& streams;
    ~RunGuard()
    {
        for (auto& entry : open)
            delete entry.second;
        open.clear();
        streams = nullptr;
    }
};

} // namespace

bool BaseCheckpoint::run(StreamInterface* streams, Operation mode)
{
    m_streams = streams;
    m_mode = mode;
    RunGuard guard{m_open, m_streams};
    bool ok = true;
    try {
        serialize();
    } catch (const Exception& e) {
        report_message((std::string("Error: ") + e.what()).c_str());
        ok = false;
    }
    // Also after a failure: a save that stopped half-way keeps what it wrote.
    for (auto& entry : m_open) {
        if (mode != SAVE)
            continue;
        auto* saver = dynamic_cast<JSONSerialization<SAVE>*>(entry.second);
        if (saver == nullptr)
            continue;
        std::ostringstream text;
        vq::JSONCheckpointWriter writer(false, true);
        writer.write(text, saver->root());
        if (!writeStreamFile(m_streams, entry.first.c_str(), text))
            ok = false;
    }
    return ok;
}

SerializationInterface* BaseCheckpoint::open_stream(const char* name)
{
    if (name == nullptr)
        throw Exception("open_stream(): the stream name may not be null");
    if (m_streams == nullptr)
        throw Exception("open_stream(): no checkpoint run in progress");
    if (m_open.count(name) != 0)
        throw Exception(std::string("Stream \"") + name + "\" is already open");
    std::string component = component_name();
    std::unique_ptr<SerializationInterface> s;
    if (m_mode == SAVE) {
        s = std::make_unique<JSONSerialization<SAVE>>(this);
        walkHeader(s.get(), component, *this, name);
    } else {
        std::istringstream in;
        if (!readStreamFile(m_streams, name, in))
            throw Exception("Failed to read stream");
        vq::JSONValue document;
        {
            vq::JSONStreamReader reader(in);
            if (!reader.parseDocument(document, false))
                throw Exception("Error parsing JSON");
        }
        {
            JSONSerialization<CHECK> checker(this, document);
            walkHeader(&checker, component, *this, name);
            if (!checker.consistent())
                throw Exception("Checkpointing preconditions do not hold true");
        }
        s = std::make_unique<JSONSerialization<RESTORE>>(this, document);
    }
    SerializationInterface* result = s.get();
    m_open.emplace(name, s.release());
    return result;
}

} // namespace cp
