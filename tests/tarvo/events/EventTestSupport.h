// A message-capturing connection for one instance with an event service, and
// helpers that send it requests and read what it sent back.
#pragma once

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/events/TarvoEventBuffer.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace eventtest {

using namespace tarvo::r0main;
using N = U64JsonMemberName;

// Runs an instance and its event service with no transport behind them. EventWorld::call hands a
// request straight to the function decoder, then looks for the answer among the messages that
// CapturingConnection recorded, so the answer must be sent before the decoder returns. Requests
// the instance itself sends are answered by the hook or with an error, fed directly into its
// pending requests. decodeCall, objectOf and arrayOf turn recorded words back into values. This
// constant is also what create returns on failure.
inline constexpr uint64_t kAll = ~uint64_t{0};

// Records every message the instance sends; requests can be answered by a hook.
struct CapturingConnection : TarvoConnectionInterface, TarvoInterface {
    TarvoInterface* getTarvoInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t* m) override
    {
        const uint64_t n = TarvoU64JsonReader::valueSize(m);
        // Copied before the hook runs, so the request stays ahead of whatever the hook causes to
        // be sent. The hook gets the sender's pointer, not the copy, which could move when
        // messages grows.
        messages.emplace_back(m, m + n);
        // Other kinds, such as notifications and answers, are recorded without a reply. A hook,
        // once set, has to answer requests itself.
        if (u64json::msb8(m[0]) == 0xE0) {
            if (onRequest)
                onRequest(m);
            else
                answerError(m, E_unknown_instance_id, "no such instance here");
        }
    }
    void answerNull(const uint64_t* request)
    {
        // Five words: header with the size, the request's id, the id's high half, code 0 and the
        // result. For id 0x0000000500000001 the third word is 5, the instance that asked.
        const uint64_t r[5] = {0xE220000000000000ull | 5, request[1], request[1] >> 32, 0, u64json::kNull};
        instance->callContext.pendingRequests.tarvoHandleMessage(r);
    }
    void answerError(const uint64_t* request, TarvoErrorCode code, const std::string& text)
    {
        TarvoU64JsonWriter w;
        w.putWord(0xE220000000000000ull);
        w.putWord(request[1]);
        w.putWord(request[1] >> 32);
        w.putWord(static_cast<uint64_t>(static_cast<int64_t>(code)));
        w.putString(text);
        // The low bits were left zero until the text was written, since its length decides the
        // size. begin is read after the last put because growth can replace the storage.
        w.begin[0] |= w.size();
        instance->callContext.pendingRequests.tarvoHandleMessage(w.begin);
    }

    std::vector<std::vector<uint64_t>> messages;
    std::function<void(const uint64_t*)> onRequest;
    TarvoInstance* instance = nullptr;
};

// One answer: code 0 with a result, or an error code and message.
struct Answer {
    // Starts nonzero so that a call without an answer cannot pass for success.
    int32_t code = 0x7fffffff;
    std::string message;
    TarvoValue result;
    bool answered = false;
};

// A received call (event callback or buffer callback).
struct Call {
    std::string method;
    bool isRequest = false;
    uint64_t target = 0;
    // Names as they came, repeats included; params keeps just the last value of a repeated name.
    std::vector<std::string> memberOrder;
    TarvoValueMap params;
};

inline Call decodeCall(const std::vector<uint64_t>& m)
{
    Call c;
    c.isRequest = u64json::msb8(m[0]) == 0xE0;
    c.target = m[2];
    // The first three words are header, id and target; the method name and the parameter object
    // follow. An answer has its code at this position, so it must not be passed here.
    TarvoU64JsonReader reader(m.data() + 3, m.data() + m.size());
    reader.readString(c.method);
    TarvoU64JsonReader::ObjectReader params;
    reader.openObject(params);
    std::string name;
    while (reader.pos < params.objectEnd) {
        reader.readString(name, true);
        c.memberOrder.push_back(name);
        TarvoValue value(reader);
        c.params[name] = value;
    }
    return c;
}

inline TarvoValueMap objectOf(const TarvoValue& v)
{
    TarvoValueMap map;
    TarvoU64JsonReader reader;
    reader.init(v);
    reader.readObjectIntoMap(map);
    return map;
}

inline std::vector<TarvoValue> arrayOf(const TarvoValue& v)
{
    std::vector<TarvoValue> out;
    TarvoU64JsonReader reader;
    reader.init(v);
    TarvoU64JsonReader::ArrayReader array;
    reader.openArray(array);
    // Each constructed value moves the reader past itself; an empty array gives an empty vector.
    while (reader.pos < array.arrayEnd)
        out.emplace_back(reader);
    return out;
}

// An instance (id 5) with an event service, connected to a capturing connection.
struct EventWorld {
    EventWorld()
    {
        // Must be set before the instance sends a request, as the answer helpers reach its pending
        // requests through this pointer.
        connection.instance = &instance;
        instance.instanceInfo.instId = 5;
        instance.instanceInfo.instName = "component.source";
        // Puts 5 in the high half of the instance's own request ids, where the answer helpers look
        // for the receiver.
        instance.callContext.requestIdBase = uint64_t{5} << 32;
        service.attachTo(&instance);
        service.registrySubscribed = true;
    }

    using Fill = std::function<void(TarvoU64JsonWriter::ObjectWriter&)>;

    Answer call(const std::string& method, const Fill& fill = {}, uint64_t caller = 9)
    {
        TarvoRequest r;
        r.beginRequest(method, 5);
        {
            auto p = r.params();
            if (fill)
                fill(p);
        }
        // The caller goes in the high half and a running number in the low half: the first call
        // from 9 has id 0x0000000900000001. The number never restarts, so answers to different
        // calls stay apart.
        const uint64_t id = (caller << 32) | ++sequence;
        r.message.begin[1] = id;
        r.open.isNotification = false;
        finishRequest(r.open);
        // Handling the request may also send event calls, so everything from here on is searched
        // for the answer with this id.
        const size_t before = connection.messages.size();
        instance.functionDecoder.tarvoHandleMessage(r.message.begin);
        Answer a;
        for (size_t i = before; i < connection.messages.size(); ++i) {
            const auto& m = connection.messages[i];
            if (u64json::msb8(m[0]) != 0xE2 || m[1] != id)
                continue;
            a.answered = true;
            // The code travels as a sign-extended 64-bit word; its low 32 bits restore a negative
            // value.
            a.code = static_cast<int32_t>(static_cast<uint32_t>(m[3]));
            TarvoU64JsonReader reader(m.data() + 4, m.data() + m.size());
            if (a.code != 0)
                reader.readString(a.message);
            else
                a.result = TarvoValue(reader);
        }
        return a;
    }

    // Creates a stream; the esId, or all ones on failure.
    uint64_t create(uint64_t evSrcId, const Fill& more = {}, uint64_t ecInstId = 7)
    {
        // By default events go to instance 7 while the request comes from 9, so the two roles do
        // not coincide.
        const Answer a = call("eventStream_create", [&](auto& p) {
            p.member(N::make("evSrcId"), evSrcId);
            p.member(N::make("ecInstId"), ecInstId);
            if (more)
                more(p);
        });
        return a.code == 0 ? a.result.toU64() : kAll;
    }

    Answer onStream(const std::string& method, uint64_t esId)
    {
        return call(method, [&](auto& p) { p.member(N::make("esId"), esId); });
    }

    // Event calls sent since the last take.
    std::vector<Call> takeCalls()
    {
        std::vector<Call> out;
        for (size_t i = taken; i < connection.messages.size(); ++i) {
            const auto& m = connection.messages[i];
            const unsigned kind = u64json::msb8(m[0]);
            if (kind == 0xE0 || kind == 0xE1) {
                Call c = decodeCall(m);
                if (c.method.compare(0, 3, "ec_") == 0)
                    out.push_back(std::move(c));
            }
        }
        // Moves past answers and calls without the "ec_" prefix too, so a later take does not
        // return them.
        taken = connection.messages.size();
        return out;
    }

    // Declaration order matters: the instance takes the connection's address when built, and the
    // service, declared after both, is destroyed before them.
    CapturingConnection connection;
    TarvoInstance instance{&connection, "", 0};
    TarvoInstanceEvent service;
    uint64_t sequence = 0;
    size_t taken = 0;
};

} // namespace eventtest
