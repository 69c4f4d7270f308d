// Checkpoint base: a subclass names its streams and walks its state; the
// base writes and checks each document's header ("component", "version",
// "preconditions"), writes the finished documents, reports errors and
// announces save and restore on five trace sources.
#pragma once

#include "foundation/checkpoint/CheckpointInterface.h"
#include "foundation/checkpoint/SerializationInterface.h"
#include "foundation/checkpoint/StreamInterface.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <string>

namespace vq {
template <typename... Args>
class EventSource;
}

namespace cp {

class PYX_EXPORT BaseCheckpoint : public CheckpointInterface, public SerializationInterface::Callback {
public:
    // The framework version written into and expected in every document.
    static constexpr uint32_t kVersion[3] = {11, 24, 13};

    // owner (not owned) answers the interfaces this object forwards; when it
    // offers "vq.ComponentTrace" the five sources are listed there.
    explicit BaseCheckpoint(mdlapi::CAInterface* owner);
    ~BaseCheckpoint() override;

    BaseCheckpoint(const BaseCheckpoint&) = delete;
    BaseCheckpoint& operator=(const BaseCheckpoint&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    bool save(StreamInterface* streams) override;
    bool restore(StreamInterface* streams) override;
    // Opens the streams with open_stream and walks the state through each.
    virtual void serialize() = 0;
    virtual void preconditions(const char* streamName, SerializationInterface* s);
    // The owner's XOBA target name, or the empty text.
    virtual std::string component_name();
    // Fires CHECKPOINT_MESSAGE with the text (cut to 1023 bytes and a NUL).
    void report_message(const char* text) override;

    // The five trace sources, for components that look at them.
    vq::EventSource<>& saveStartSource() { return *m_saveStart; }
    vq::EventSource<>& saveEndSource() { return *m_saveEnd; }
    vq::EventSource<>& restoreStartSource() { return *m_restoreStart; }
    vq::EventSource<>& restoreEndSource() { return *m_restoreEnd; }
    vq::EventSource<const char*>& messageSource() { return *m_message; }

protected:
    // The serializer of one stream, at the top level of its document; owned
    // here until the end of the run. Raises vq::JSONValue::SerializationException.
    SerializationInterface* open_stream(const char* name);

private:
    bool run(StreamInterface* streams, Operation mode);
    void releaseOpen();

    uint32_t m_mode = SAVE;
    StreamInterface* m_streams = nullptr;
    mdlapi::CAInterface* m_owner;
    std::map<std::string, SerializationInterface*> m_open;
    vq::EventSource<>* m_saveStart;
    vq::EventSource<>* m_saveEnd;
    vq::EventSource<>* m_restoreStart;
    vq::EventSource<>* m_restoreEnd;
    vq::EventSource<const char*>* m_message;
};

} // namespace cp
