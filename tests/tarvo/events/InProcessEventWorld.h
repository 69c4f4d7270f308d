// In-process parties for the event tests: clients that record the calls they
// receive, and a source instance with an event service and one emitter source.
#pragma once

#include "EventTestSupport.h"

#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include <string>
#include <vector>

namespace eventtest {

struct Client {
    Client(TarvoGlobalInstance& gi, const std::string& name) : instance(&gi, name, TarvoInstance::THROW_ON_ERROR) {}

    // Records every call of fn; requests get a Null result.
    void on(const std::string& fn)
    {
        instance.functionDecoder.registerFunction(this, fn, &Client::record, "{}", "TestClient");
    }
    void record(TarvoReceivedRequest& r)
    {
        const uint64_t* m = r.header.idWord - 1;
        calls.push_back(decodeCall(std::vector<uint64_t>(m, m + TarvoU64JsonReader::valueSize(m))));
        if (!r.isNotification())
            instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    // A throwing call; the result (Null when none).
    TarvoValue call(uint64_t target, const std::string& method, const EventWorld::Fill& fill = {})
    {
        TarvoCallRequest r;
        r.beginRequest(method, target);
        {
            auto p = r.params();
            if (fill)
                fill(p);
        }
        instance.callContext.callFunction(r, true);
        return TarvoValue(r.resultBegin, r.resultEnd);
    }
    // The error code of a call (0 on success).
    int32_t callCode(uint64_t target, const std::string& method, const EventWorld::Fill& fill,
                     std::string* message = nullptr)
    {
        try {
            call(target, method, fill);
        } catch (const TarvoErrorException& e) {
            if (message)
                *message = e.getMessage();
            return e.errorCode;
        }
        return 0;
    }
    uint64_t id() const { return instance.getInstId(); }

    TarvoInstance instance;
    std::vector<Call> calls;
};

// An instance offering "TICK" (field VALUE) through an emitter.
struct Source : Client {
    Source(TarvoGlobalInstance& gi, const std::string& name) : Client(gi, name), service(&instance)
    {
        EventSourceEntry& e = service.addEventSource("TICK", emitter);
        e.addField("VALUE", "uint", 8, "A number.");
    }
    void tick(uint64_t value, uint64_t time = 10)
    {
        emitter.beginEvent(time, ~uint64_t{0});
        emitter.addField(N::make("VALUE"), value);
        emitter.emitEvent();
    }
    TarvoEventEmitter emitter;
    TarvoInstanceEvent service;
};

inline void putStrings(TarvoU64JsonWriter::ObjectWriter& p, const N& name, const std::vector<std::string>& list)
{
    p.writer->putMemberName(name);
    auto a = p.writer->beginArray();
    for (const std::string& s : list) {
        p.writer->putString(s);
        a.element();
    }
    a.end();
    p.countMember();
}

inline uint64_t sourceIdOf(Client& c, uint64_t target, const std::string& name)
{
    const TarvoValue info = c.call(target, "event_getEventSource", [&](auto& p) { p.member(N::make("name"), name); });
    return objectOf(info).at("evSrcId").toU64();
}

} // namespace eventtest
