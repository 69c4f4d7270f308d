// TarvoEventBufferService: the event buffers of one event service, the
// routes from streams to buffers, the buffer functions and the delivery of
// a buffer's contents.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoRequest.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarvo::r0main {

class EventBuffer;
class TarvoInstanceEvent;

// Where the events of one stream (of instance sInstId) go in a buffer.
struct PYX_EXPORT EventBufferRoute {
    EventBuffer* buffer = nullptr;
    uint64_t esInfoId = 0;
};

// An owned part of TarvoInstanceEvent. It works under the service's table
// lock, since a buffer's streams and routes change together with the
// service's streams; it has no lock of its own and sends nothing under that
// lock.
class PYX_EXPORT TarvoEventBufferService {
public:
    explicit TarvoEventBufferService(TarvoInstanceEvent& owner) : service(owner) {}
    TarvoEventBufferService(const TarvoEventBufferService&) = delete;
    TarvoEventBufferService& operator=(const TarvoEventBufferService&) = delete;

    // Plain lookups: null or false for an id out of range or an empty entry.
    EventBuffer* get(uint64_t evBufId);
    const EventBufferRoute* findRoute(uint64_t sourceInstId, uint64_t streamId) const;
    bool has(uint64_t evBufId) const;
    void clear(uint64_t evBufId);
    // A finished response in the buffer's words, valid until the buffer changes;
    // null when there is no such buffer or its words are out for a delivery.
    const uint64_t* response(uint64_t evBufId, uint64_t requestId);
    void send(EventBuffer& buffer, bool isFlush);
    // Destroys the buffer's streams on their instances, then its routes.
    void destroy(uint64_t evBufId);
    // The same for that buffer, whether or not it still holds its id. Without
    // waitForTargets the instances of its streams are told and not waited for.
    void destroy(const std::shared_ptr<EventBuffer>& buffer, bool waitForTargets = true);
    // Destroys every buffer whose callback instance is instId (which left:
    // the instances of their streams are not waited for).
    void destroyCallingBack(uint64_t instId);
    // For the service's destruction: every route and buffer goes, no stream
    // is destroyed elsewhere (the registry's removal events do that).
    void dropAll();

    // The Tarvo functions.
    void eventBuffer_create(TarvoReceivedRequest& request);
    void eventBuffer_flush(TarvoReceivedRequest& request);
    void eventBuffer_destroy(TarvoReceivedRequest& request);
    void ec_eventBuffer(TarvoReceivedRequest& request);

    // For tests and fuzz targets: the free ids, in the order they are reused
    // last first, and whether any route is left.
    const std::vector<uint64_t>& freeIds() const { return freeEvBufIds; }
    bool hasRoutes() const { return !routes.empty(); }
    // Places a buffer at its evBufId with routes for its bufferStreams.
    void adopt(std::shared_ptr<EventBuffer> buffer);

private:
    TarvoInstanceEvent& service;
    std::vector<std::shared_ptr<EventBuffer>> buffers;
    std::vector<uint64_t> freeEvBufIds;
    // Keyed by (sInstId, esId) in one map: two nested tables indexed by
    // them would be sized by a peer's ids.
    std::map<std::pair<uint64_t, uint64_t>, EventBufferRoute> routes;
    // While a buffer's streams are being made: their first events may come
    // before the route, and are dropped without a warning.
    std::atomic<bool> quietStrayEvents{false};
};

} // namespace tarvo::r0main
