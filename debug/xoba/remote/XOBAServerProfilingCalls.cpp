// The remote server's handlers of the profiling calls.
#include "debug/xoba/remote/XOBAProfileRecords.h"
#include "debug/xoba/remote/XOBAServerCalls.h"

namespace mdlapi {

using namespace xobaserve;

namespace {

// Handlers whose reply has more than a status start with this value and replace it only when there
// is a profiling interface. Without one the debugger gets a reply of the usual layout, with no
// records in it.
constexpr uint32_t kUnsupported = XOBA_STATUS_CmdNotSupported;

// Bytes of a long item in this call's version.
size_t longBytes(const XOBAServer::Call& c) { return c.version == XOBA_PROTOCOL_2_0 ? 4 : 8; }

// Records the request claims must have arrived before anything is sized by them.
uint32_t claims(XOBAServer::Call& c, uint32_t count, size_t wireBytes)
{
    // With 0 the records take no room on the wire in this version, so the bytes that arrived say
    // nothing about the count and a fixed limit has to do.
    if (wireBytes == 0)
        return std::min(count, kListLimit);
    // Multiplied in 64 bits, because in 32 bits 0x40000000 records of 12 bytes would come out as 0
    // and pass the test.
    if (static_cast<uint64_t>(count) * wireBytes > c.r.left()) {
        // The failed reader makes the argsOk check of the caller stop the call; the 0 keeps it
        // from allocating anything before it gets there.
        c.r.fail();
        return 0u;
    }
    return count;
}

// A result word and the status (the set calls).
void resultReply(XOBAServer::Reply& reply, uint32_t result, uint32_t st)
{
    reply.send([&](WireWriter& w) {
        w.u32(result);
        w.u32(st);
    });
}

// A count, that many records, the status.
template <typename T>
void recordsReply(XOBAServer::Reply& reply, const std::vector<T>& items, uint32_t actual, uint32_t st, size_t per)
{
    // Caps the count to the records there are. A target that claims 9 with 4 places given sends 4,
    // and an empty list, as without a profiling interface, sends 0.
    actual = std::min<uint32_t>(actual, static_cast<uint32_t>(items.size()));
    reply.send(
        [&](WireWriter& w) {
            w.u32(actual);
            for (uint32_t i = 0; i < actual; ++i)
                writeRecord(w, items[i]);
            w.u32(st);
        },
        static_cast<size_t>(actual) * per);
}

// The values are long items, so their width follows the version of the channel: 4 bytes in 2.0 and
// 8 otherwise. The size passed to send counts 8 for each, which is enough for both.
void longsReply(XOBAServer::Reply& reply, const std::vector<uint64_t>& values, uint32_t actual, uint32_t st)
{
    actual = std::min<uint32_t>(actual, static_cast<uint32_t>(values.size()));
    reply.send(
        [&](WireWriter& w) {
            w.u32(actual);
            for (uint32_t i = 0; i < actual; ++i)
                w.longItem(values[i]);
            w.u32(st);
        },
        static_cast<size_t>(actual) * 8);
}

// The execution and memory profiles: info, a count, that many u64, the status.
template <typename F>
bool profileValues(XOBAServer::Call& c, XOBAProfiling* p, F&& call)
{
    const uint32_t start = c.r.u32();
    const uint32_t desired = capDesired<uint64_t>(c.r.u32());
    if (!c.argsOk())
        return true;
    // Without a profiling interface nothing is allocated, and the cap below then brings the count
    // to 0.
    std::vector<uint64_t> values(p != nullptr ? desired : 0);
    uint32_t info = 0, actual = 0, st = kUnsupported;
    // The only place where the callable is used, so the lambdas of getExecution and getMemory may
    // go through p without testing it.
    if (p != nullptr)
        st = call(&info, start, desired, &actual, values.data());
    actual = std::min<uint32_t>(actual, static_cast<uint32_t>(values.size()));
    c.reply.send(
        [&](WireWriter& w) {
            w.u32(info);
            w.u32(actual);
            // Written with u64 and not as long items, unlike the values in longsReply.
            for (uint32_t i = 0; i < actual; ++i)
                w.u64(values[i]);
            w.u32(st);
        },
        static_cast<size_t>(actual) * 8);
    return true;
}

// The register accesses: a word, a count and (for the set, and from 6.0 on
// the wire) the records.
bool regAccesses(XOBAServer::Call& c, XOBAProfiling* p, bool get)
{
    const uint32_t word = c.r.u32();
    // From 6.0 on a record is one word and two long items, 4 + 2 * 8 = 20 bytes, so 10 records
    // need 200 bytes still unread. Before 6.0 the size is 0 and claims only limits the count.
    const uint32_t count = claims(c, c.r.u32(), c.version >= XOBA_PROTOCOL_6_0 ? 4 + 2 * longBytes(c) : 0);
    std::vector<XOBAProfileRegAccess_t> records(c.r.ok() ? count : 0);
    // Read for the get as well: the records are input there too, and the target fills in the rest
    // of them before they go back.
    for (auto& rec : records)
        readRecord(c.r, rec);
    if (!c.argsOk())
        return true;
    uint32_t out = 0, st = kUnsupported;
    if (get) {
        if (p != nullptr)
            st = p->XOBAProfileGetRegAccesses(word, count, records.data(), &out);
        else
            records.clear();
        // Without a profiling interface the list was cleared, so the debugger's own records are
        // not sent back to it as results.
        recordsReply(c.reply, records, out, st, sizeof(XOBAProfileRegAccess_t) + 8);
    } else {
        if (p != nullptr)
            st = p->XOBAProfileSetRegAccesses(word, count, records.data(), &out);
        resultReply(c.reply, out, st);
    }
    return true;
}

bool memAccesses(XOBAServer::Call& c, XOBAProfiling* p, bool get)
{
    XOBAAddrComplete_t address{};
    readRecord(c.r, address);
    uint32_t count = c.r.u32();
    // A get sends only the number of records it wants, so that is capped by the budget. A set
    // brings its records along, 8 + 2 * 8 = 24 bytes each from 6.0 on, and its count is held
    // against the bytes that arrived.
    if (get)
        count = capDesired<XOBAProfileMemAccess_t>(count);
    else
        count = claims(c, count, c.version >= XOBA_PROTOCOL_6_0 ? 8 + 2 * longBytes(c) : 0);
    // A set sizes its list even without a profiling interface, because its records still have to
    // be read to tell a cut-off request from an unsupported one.
    std::vector<XOBAProfileMemAccess_t> records(c.r.ok() && (p != nullptr || !get) ? count : 0);
    if (!get)
        for (auto& rec : records)
            readRecord(c.r, rec);
    if (!c.argsOk())
        return true;
    uint32_t out = 0, st = kUnsupported;
    if (get) {
        if (p != nullptr)
            st = p->XOBAProfileGetMemAccesses(address, count, records.data(), &out);
        recordsReply(c.reply, records, out, st, sizeof(XOBAProfileMemAccess_t) + 8);
    } else {
        if (p != nullptr)
            st = p->XOBAProfileSetMemAccesses(address, count, records.data(), &out);
        resultReply(c.reply, out, st);
    }
    return true;
}

bool addrFrequency(XOBAServer::Call& c, XOBAProfiling* p, bool get)
{
    const uint64_t address = c.r.longItem();
    uint32_t count = c.r.u32();
    // Each value of a set is one long item: 100 values need 400 unread bytes in version 2.0 and
    // 800 in the others.
    count = get ? capDesired<uint64_t>(count) : claims(c, count, longBytes(c));
    std::vector<uint64_t> values(c.r.ok() && (p != nullptr || !get) ? count : 0);
    if (!get)
        for (auto& v : values)
            v = c.r.longItem();
    if (!c.argsOk())
        return true;
    uint32_t out = 0, st = kUnsupported;
    if (get) {
        if (p != nullptr)
            st = p->XOBAProfileGetAddrExecutionFrequency(address, count, values.data(), &out);
        longsReply(c.reply, values, out, st);
    } else {
        if (p != nullptr)
            st = p->XOBAProfileSetAddrExecutionFrequency(address, count, values.data(), &out);
        resultReply(c.reply, out, st);
    }
    return true;
}

// The instruction results: a count, then per record its number (after 6.0)
// and, for the set, its frequency.
bool instructionFrequency(XOBAServer::Call& c, XOBAProfiling* p, bool get)
{
    const bool numbered = c.version > XOBA_PROTOCOL_6_0;
    // Above 6.0 a get brings 4 bytes for each record and a set 12. Up to 6.0 there are no numbers:
    // a get brings nothing but its count, and a set 8 bytes each, or 4 in version 2.0.
    const size_t per = (numbered ? 4 : 0) + (get ? 0 : longBytes(c));
    uint32_t count = c.r.u32();
    // Only the get without numbers comes here. No bytes back up its count, so the budget caps it.
    if (per == 0) {
        count = capDesired<XOBAProfileInstructionResult_t>(count);
    } else {
        count = claims(c, count, per);
        // A record takes 2 KiB here and a few bytes on the wire: more of
        // them than the budget holds are refused, not read.
        if (c.r.ok() && !recordsFit<XOBAProfileInstructionResult_t>(count, per, c.r.left())) {
            // The refusal keeps the layout of the reply that was asked for, so the debugger finds
            // the status where it expects it.
            if (get)
                longsReply(c.reply, {}, 0, XOBA_STATUS_InsufficientResources);
            else
                resultReply(c.reply, 0, XOBA_STATUS_InsufficientResources);
            return true;
        }
    }
    std::vector<XOBAProfileInstructionResult_t> records(c.r.ok() ? count : 0);
    for (auto& rec : records) {
        rec = XOBAProfileInstructionResult_t{};
        if (numbered)
            rec.number = c.r.u32();
        if (!get)
            rec.frequency = c.r.longItem();
    }
    if (!c.argsOk())
        return true;
    uint32_t out = 0, st = kUnsupported;
    if (get) {
        if (p != nullptr)
            st = p->XOBAProfileGetInstructionExecutionFrequency(count, records.data(), &out);
        else
            records.clear();
        // Only the frequencies go back, in the order of the request, so the debugger matches them
        // by position.
        std::vector<uint64_t> frequencies;
        for (const auto& rec : records)
            frequencies.push_back(rec.frequency);
        longsReply(c.reply, frequencies, out, st);
    } else {
        if (p != nullptr)
            st = p->XOBAProfileSetInstructionExecutionFrequency(count, records.data(), &out);
        resultReply(c.reply, out, st);
    }
    return true;
}

bool resourceAccess(XOBAServer::Call& c, XOBAProfiling* p, bool add)
{
    const std::string resource = c.r.countedText();
    // Only registering has an access word. Unregistering works by the name alone and does not use
    // the 0.
    const uint32_t access = add ? c.r.u32From60000(0) : 0;
    if (!c.argsOk())
        return true;
    uint32_t st = kUnsupported;
    if (p != nullptr)
        st = add ? p->XOBARegisterProfileResourceAccess(resource.c_str(), access)
                 : p->XOBAUnregisterProfileResourceAccess(resource.c_str());
    c.reply.status(st);
    return true;
}

} // namespace

bool XOBAServer::ProfilingCalls::setup(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    const uint32_t mode = c.r.u32();
    // A record is 12 bytes and two long items: 20 bytes in version 2.0 and 28 in the others.
    const uint32_t count = claims(c, c.r.u32(), 12 + 2 * longBytes(c));
    std::vector<XOBAProfileSetup_t> setup(c.r.ok() ? count : 0);
    for (auto& s : setup)
        readRecord(c.r, s);
    if (!c.argsOk())
        return true;
    // The list may be empty, so with a count of 0 the pointer may be null.
    c.reply.status(p != nullptr ? p->XOBAProfileSetup(mode, count, setup.data()) : kUnsupported);
    return true;
}

bool XOBAServer::ProfilingCalls::control(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    const uint32_t control = c.r.u32();
    if (!c.argsOk())
        return true;
    c.reply.status(p != nullptr ? p->XOBAProfileControl(control) : kUnsupported);
    return true;
}

bool XOBAServer::ProfilingCalls::traceControl(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    const uint32_t a = c.r.u32();
    const uint32_t b = c.r.u32();
    const uint32_t d = c.r.u32();
    if (!c.argsOk())
        return true;
    c.reply.status(p != nullptr ? p->XOBAProfileTraceControl(a, b, d) : kUnsupported);
    return true;
}

bool XOBAServer::ProfilingCalls::getExecution(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    return profileValues(c, p, [&](uint32_t* info, uint32_t s, uint32_t d, uint32_t* a, uint64_t* v) {
        return p->XOBAProfileGetExecution(info, s, d, a, v);
    });
}

bool XOBAServer::ProfilingCalls::getMemory(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    return profileValues(c, p, [&](uint32_t* info, uint32_t s, uint32_t d, uint32_t* a, uint64_t* v) {
        return p->XOBAProfileGetMemory(info, s, d, a, v);
    });
}

bool XOBAServer::ProfilingCalls::getTrace(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    const uint32_t start = c.r.u32();
    const uint32_t desired = capDesired<XOBAProfileTraceEntry_t>(c.r.u32());
    if (!c.argsOk())
        return true;
    // The list is as long as the number the target is given, so the entries it may write all have
    // a place. Without a profiling interface it stays empty and an empty trace is sent.
    std::vector<XOBAProfileTraceEntry_t> entries(p != nullptr ? desired : 0);
    uint32_t actual = 0, st = kUnsupported;
    if (p != nullptr)
        st = p->XOBAProfileGetTrace(start, desired, &actual, entries.data());
    recordsReply(c.reply, entries, actual, st, sizeof(XOBAProfileTraceEntry_t));
    return true;
}

bool XOBAServer::ProfilingCalls::getRegAccesses(Call& c) { return regAccesses(c, c.server.profiling, true); }
bool XOBAServer::ProfilingCalls::setRegAccesses(Call& c) { return regAccesses(c, c.server.profiling, false); }
bool XOBAServer::ProfilingCalls::getMemAccesses(Call& c) { return memAccesses(c, c.server.profiling, true); }
bool XOBAServer::ProfilingCalls::setMemAccesses(Call& c) { return memAccesses(c, c.server.profiling, false); }
bool XOBAServer::ProfilingCalls::getAddrFrequency(Call& c) { return addrFrequency(c, c.server.profiling, true); }
bool XOBAServer::ProfilingCalls::setAddrFrequency(Call& c) { return addrFrequency(c, c.server.profiling, false); }

bool XOBAServer::ProfilingCalls::numberOfInstructions(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    // The call has no arguments, so there is nothing to check; without a profiling interface the
    // count is 0.
    uint32_t count = 0, st = kUnsupported;
    if (p != nullptr)
        st = p->XOBAGetNumberOfInstructions(&count);
    c.reply.send([&](WireWriter& w) {
        w.u32(count);
        w.u32From70000(st);
    });
    return true;
}

bool XOBAServer::ProfilingCalls::initInstructionResults(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    // The debugger sends just a number, and every record takes 2 KiB here, so the number is capped
    // before the list is made.
    const uint32_t count = capDesired<XOBAProfileInstructionResult_t>(c.r.u32());
    if (!c.argsOk())
        return true;
    std::vector<XOBAProfileInstructionResult_t> records(p != nullptr ? count : 0);
    uint32_t actual = 0, st = kUnsupported;
    if (p != nullptr)
        st = p->XOBAProfileInitInstructionResultArray(count, records.data(), &actual);
    // Here the records go back whole, whereas getInstructionFrequency sends only their
    // frequencies.
    recordsReply(c.reply, records, actual, st, sizeof(XOBAProfileInstructionResult_t));
    return true;
}

bool XOBAServer::ProfilingCalls::getInstructionFrequency(Call& c)
{
    return instructionFrequency(c, c.server.profiling, true);
}

bool XOBAServer::ProfilingCalls::setInstructionFrequency(Call& c)
{
    return instructionFrequency(c, c.server.profiling, false);
}

bool XOBAServer::ProfilingCalls::registerResourceAccess(Call& c) { return resourceAccess(c, c.server.profiling, true); }

bool XOBAServer::ProfilingCalls::unregisterResourceAccess(Call& c)
{
    return resourceAccess(c, c.server.profiling, false);
}

bool XOBAServer::ProfilingCalls::registerCallBack(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    // The server registers itself, not an object of the calling debugger, so the target has one
    // receiver whichever channel the call came from.
    c.reply.status(p != nullptr ? p->XOBAProfileRegisterCallBack(static_cast<XOBAProfilingCallbacks*>(&c.server))
                                : kUnsupported);
    return true;
}

bool XOBAServer::ProfilingCalls::unregisterCallBack(Call& c)
{
    XOBAProfiling* p = c.server.profiling;
    // The same cast as in registerCallBack, so the target is given the very pointer it was
    // registered with; the address of the server under another base could differ.
    c.reply.status(p != nullptr ? p->XOBAProfileUnregisterCallBack(static_cast<XOBAProfilingCallbacks*>(&c.server))
                                : kUnsupported);
    return true;
}

} // namespace mdlapi
