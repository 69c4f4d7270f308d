// Logged calls of a target's disassembler and of the receivers it delivers to.
#include "debug/xoba/logger/XOBADisassemblerLogger.h"

#include "debug/xoba/logger/XOBALogger.h"

#include <cstdio>

namespace XOBA2Logger {

using namespace mdlapi;

namespace {

// The receiver the wrapped disassembler sees during one call: it logs each
// delivery and hands it to the receiver that this call's caller passed. One
// recorded callback per logger, kept for all calls, would send the
// deliveries of one caller's call to another caller's receiver when two
// debuggers (or two threads) ask at once, or to a receiver already gone.
class CallReceiver : public XOBADisassemblerCB {
public:
    // Lives on the stack of one logged call, so the wrapped disassembler must make its deliveries
    // before that call returns and must not keep the pointer. The receiver in to may be null: the
    // disassembler still gets a valid object, and deliveries are logged and then dropped.
    CallReceiver(XOBADisassemblerLogger* owner, XOBADisassemblerCB* to) : owner_(owner), to_(to) {}
    // Unlogged (the logger logs its own calls, under flag 10): this is the
    // receiver's interface query, which the debugger's object answers.
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        // Without a receiver the answer is null and actualRev is left as it was.
        return to_ ? to_->ObtainInterface(ifName, minRev, actualRev) : nullptr;
    }
    // The three deliveries go through the owner, which writes the entry, and carry to_ along, so
    // the owner need not consult its recorded callback_ to find the receiver.
    void ReceiveModeName(uint32_t mode, const char* modename) override { owner_->receiveModeName(to_, mode, modename); }
    void ReceiveSourceReference(const XOBAAddr_t& addr, const char* sourceFile, uint32_t sourceLine) override
    {
        owner_->receiveSourceReference(to_, addr, sourceFile, sourceLine);
    }
    void ReceiveDisassembly(const XOBAAddr_t& addr, const char* opcodes, const char* disassembly) override
    {
        owner_->receiveDisassembly(to_, addr, opcodes, disassembly);
    }

private:
    XOBADisassemblerLogger* owner_;
    XOBADisassemblerCB* to_;
};

// Builds the text logged for a value that has no name. The cast makes negative values printable: 7
// gives 0x7, and -1 gives 0xffffffff with a 32-bit unsigned.
std::string invalidText(const char* message, int value, bool lineFeed)
{
    // The longest message used here has 41 characters and eight hex digits follow at most, so 96
    // bytes suffice; snprintf would cut a longer text, not overrun the array.
    char text[96];
    std::snprintf(text, sizeof text, "%s%x%s", message, static_cast<unsigned>(value), lineFeed ? "\n" : "");
    return text;
}

// Frame B: nothing at all is logged while the switch or the window says no.
template <class Params, class Fwd, class After>
void gatedCall(XOBALoggerState& s, const std::string& callName, int index, uint64_t address, Params&& params, Fwd&& fwd,
               After&& after)
{
    // The number given to this call is kept, because calls nested in fwd() or made by other
    // threads advance the generator's counter before the second half is written.
    uint32_t n = 0;
    bool opened = false;
    {
        StateLock lock(s);
        XOBA2LoggerXmlGenRun& g = *s.generator;
        // The range is tested against the number this call would get, one above the current. After
        // call 41 the test is for 42. A call turned away here takes no number.
        if (s.disassemblerFlags[index] && s.isCallInRange(g.getCallNumber() + 1)) {
            g.enterCall(callName);
            g.incrementCallNumber();
            g.beginCall(callName, address);
            n = g.getCallNumber();
            opened = true;
            // The enabled switch decides just about the parameter block before the call; the
            // element itself is opened either way.
            if (s.enabled) {
                g.writeTag("in_params", true, true);
                params(false);
                g.writeTag("in_params", false, true);
            }
            g.writeTrailer(false, callName);
        }
    }
    // Steps 10 to 12 are gated again: a switch turned off meanwhile leaves the
    // element open, and the next call closes it as interrupted. So does an
    // exception from fwd(), which passes on without the lock.
    fwd();
    // An element that was never opened gets no second half, even if the switch was turned on while
    // the call was running.
    if (!opened)
        return;
    // The lock was released around fwd() and is taken again here. Deliveries made during the call,
    // on this or another thread, need the same lock for their own entries.
    StateLock lock(s);
    // Tests the saved number n and not the current counter, which may have moved on.
    if (!s.disassemblerFlags[index] || !s.isCallInRange(n))
        return;
    XOBA2LoggerXmlGenRun& g = *s.generator;
    // Picks up the element of call n again and yields the name its end tag must carry, which is
    // why the tag below uses name and not callName.
    const std::string name = g.resumeCall(n, callName);
    params(true);
    after();
    g.writeTag(name, false, true);
    g.writeTrailer(true, "");
}

// Before the call the bare name is logged, after it the name with its direction mark.
std::string nm(bool after, const char* name) { return after ? std::string(name) : plainName(name); }

} // namespace

// Fetches the shared state through logger, which therefore must not be null. The switches are part
// of that state, so they hold for the other disassembler loggers sharing it too.
XOBADisassemblerLogger::XOBADisassemblerLogger(XOBADisassembler* disassembler, XOBALogger* logger)
    : disassembler_(disassembler), logger_(logger), state_(logger->state())
{}

// Indices follow the literals used in the methods below, for example 4 for GetDisassembly and 10
// for ObtainInterface. Any outside the table are ignored.
void XOBADisassemblerLogger::setLogEnabled(int index, bool on)
{
    if (index < 0 || index >= kDisassemblerCount)
        return;
    StateLock lock(*state_);
    state_->disassemblerFlags[index] = on;
}

void XOBADisassemblerLogger::setAllLogEnabled(bool on)
{
    StateLock lock(*state_);
    for (bool& f : state_->disassemblerFlags)
        f = on;
}

// The value is an int so that numbers outside the enum can be logged as well. 0 and 1 share the
// STANDARD name, 2 and 3 have their own, and 4 gives "Invalid disassembler type: 0x4" with a line
// feed.
void XOBADisassemblerLogger::writeDisassemblerType(const std::string& name, int value)
{
    static const char* const names[] = {"XOBA_DISASSEMBLER_TYPE_STANDARD", "XOBA_DISASSEMBLER_TYPE_STANDARD",
                                        "XOBA_DISASSEMBLER_TYPE_SOURCELEVEL", "XOBA_DISASSEMBLER_TYPE_INTERPRETER"};
    state_->generator->writeStringElement(name,
                                          value >= 0 && value <= 3
                                              ? std::string(names[value])
                                              : invalidText("Invalid disassembler type: 0x", value, true));
}

// The range check comes before the table access, so a status outside 0 to 3 becomes a hex text and
// never indexes the table.
void XOBADisassemblerLogger::writeDisassemblerStatus(const std::string& name, int value)
{
    static const char* const names[] = {"XOBA_DISASSEMBLER_STATUS_OK", "XOBA_DISASSEMBLER_STATUS_NO_INSTRUCTION",
                                        "XOBA_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS", "XOBA_DISASSEMBLER_STATUS_ERROR"};
    state_->generator->writeStringElement(name,
                                          value >= 0 && value <= 3
                                              ? std::string(names[value])
                                              : invalidText("Invalid disassembler status value: 0x", value, true));
}

// Two names here, so the bound is 1. Unlike the two writers above, the text for an unknown value
// ends without a line feed.
void XOBADisassemblerLogger::writeInstructionType(const std::string& name, int value)
{
    static const char* const names[] = {"XOBA_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL",
                                        "XOBA_DISASSEMBLER_INSTRUCTION_TYPE_CALL"};
    state_->generator->writeStringElement(name,
                                          value >= 0 && value <= 1
                                              ? std::string(names[value])
                                              : invalidText("Invalid disassembler instruction type: 0x", value, false));
}

// Remembers the receiver for the public Receive methods, which are told of none. The next call
// overwrites it, also with null. The CallReceiver objects do not depend on it.
void XOBADisassemblerLogger::record(XOBADisassemblerCB* callback)
{
    StateLock lock(*state_);
    callback_ = callback;
}

// The names are the same before and after the call, so the lambda ignores its argument. The
// interface found by the wrapped disassembler is returned as it is, without a logger around it.
CAInterface* XOBADisassemblerLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    auto& g = *state_->generator;
    auto params = [&](bool) {
        if (ifName)
            g.writeStringElement("ifName", ifName);
        else
            g.writeNullElement("ifName");
        g.writeIntElement("minRev", minRev);
        g.writeUint32Ptr("actualRev", actualRev);
    };
    return loggedCall(
        *state_, "XOBA.CAInterface.ObtainInterface", state_->disassemblerFlags[10], address(), true, params,
        [&] { return disassembler_->ObtainInterface(ifName, minRev, actualRev); }, [](const auto&) {}, NoReturnHook());
}

XOBADisassemblerType_t XOBADisassemblerLogger::GetType()
{
    return loggedCall(
        *state_, "XOBADisassembler.GetType", state_->disassemblerFlags[0], address(), false, [](bool) {},
        [&] { return disassembler_->GetType(); },
        [&](XOBADisassemblerType_t r) { writeDisassemblerType("return", static_cast<int>(r)); }, NoReturnHook());
}

uint32_t XOBADisassemblerLogger::GetModeCount()
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBADisassembler.GetModeCount", state_->disassemblerFlags[1], address(), false, [](bool) {},
        [&] { return disassembler_->GetModeCount(); }, [&](uint32_t r) { g.writeIntElement("return", r); },
        NoReturnHook());
}

// The disassembler is handed the local receiver, but the log shows the caller's own callback
// pointer. Each mode name delivered during the call makes an entry of its own, under flag 7, while
// this call's element is still unfinished.
void XOBADisassemblerLogger::GetModeNames(XOBADisassemblerCB* callback)
{
    auto& g = *state_->generator;
    record(callback);
    CallReceiver receiver(this, callback);
    loggedCall(
        *state_, "XOBADisassembler.GetModeNames", state_->disassemblerFlags[2], address(), true,
        [&](bool a) { g.writePointerElement(a ? "callback[out]" : "callback", callback); },
        [&] { disassembler_->GetModeNames(&receiver); }, [](const auto&) {}, NoReturnHook());
}

uint32_t XOBADisassemblerLogger::GetCurrentMode()
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBADisassembler.GetCurrentMode", state_->disassemblerFlags[3], address(), false, [](bool) {},
        [&] { return disassembler_->GetCurrentMode(); }, [&](uint32_t r) { g.writeIntElement("return", r); },
        NoReturnHook());
}

// The address parameter carries a trailing underscore so that it does not hide the address()
// method, which supplies the wrapped object's address for the entry.
XOBADisassemblerStatus_t XOBADisassemblerLogger::GetSourceReferenceForAddress(XOBADisassemblerCB* callback,
                                                                              const XOBAAddr_t& address_)
{
    auto& g = *state_->generator;
    record(callback);
    CallReceiver receiver(this, callback);
    return loggedCall(
        *state_, "XOBADisassembler.GetSourceReferenceForAddress", state_->disassemblerFlags[5], address(), true,
        [&](bool a) {
            g.writePointerElement(nm(a, "callback[in]"), callback);
            g.writeAddr(nm(a, "address[out]"), address_);
        },
        [&] { return disassembler_->GetSourceReferenceForAddress(&receiver, address_); },
        [&](XOBADisassemblerStatus_t r) { writeDisassemblerStatus("return", static_cast<int>(r)); }, NoReturnHook());
}

XOBADisassemblerStatus_t XOBADisassemblerLogger::GetAddressForSourceReference(const char* sourceFile,
                                                                              uint32_t sourceLine, XOBAAddr_t* address_)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBADisassembler.GetAddressForSourceReference", state_->disassemblerFlags[6], address(), true,
        [&](bool a) {
            g.writeCString(nm(a, "sourceFile[in]"), sourceFile);
            g.writeIntElement(nm(a, "sourceLine[in]"), sourceLine);
            // The address is an output that the caller may omit. It is dereferenced after this
            // check, in both halves: first with the caller's value, then with what the
            // disassembler stored.
            if (address_)
                g.writeAddr(nm(a, "address[out]"), *address_);
            else
                g.writeNullElement(nm(a, "address[out]"));
        },
        [&] { return disassembler_->GetAddressForSourceReference(sourceFile, sourceLine, address_); },
        [&](XOBADisassemblerStatus_t r) { writeDisassemblerStatus("return", static_cast<int>(r)); }, NoReturnHook());
}

XOBADisassemblerStatus_t XOBADisassemblerLogger::GetDisassembly(XOBADisassemblerCB* callback,
                                                                const XOBAAddr_t& address_, XOBAAddr_t* nextAddr,
                                                                uint32_t mode, uint32_t desiredCount)
{
    auto& g = *state_->generator;
    record(callback);
    CallReceiver receiver(this, callback);
    // gatedCall returns nothing, so the status travels through r: the forwarding lambda sets it
    // and the closing lambda logs it. It is returned even when logging is off, because gatedCall
    // runs the forwarding step in every case.
    XOBADisassemblerStatus_t r = XOBA_DISASSEMBLER_STATUS_OK;
    gatedCall(
        *state_, "XOBADisassembler.GetDisassembly", 4, address(),
        [&](bool a) {
            g.writePointerElement(nm(a, "callback[in]"), callback);
            g.writeAddr(nm(a, "address[in]"), address_);
            if (nextAddr)
                g.writeAddr(nm(a, "nextAddr[out]"), *nextAddr);
            else
                g.writeNullElement(nm(a, "nextAddr[out]"));
            g.writeIntElement(nm(a, "mode[in]"), mode);
            g.writeIntElement(nm(a, "desiredCount[in]"), desiredCount);
        },
        [&] { r = disassembler_->GetDisassembly(&receiver, address_, nextAddr, mode, desiredCount); },
        [&] { writeDisassemblerStatus("return", static_cast<int>(r)); });
    return r;
}

// The instruction type is read through insn_type in both halves, so the first shows what the
// caller left there and the second the disassembler's answer. The returned status is logged apart
// from it.
XOBADisassemblerStatus_t XOBADisassemblerLogger::GetInstructionType(const XOBAAddr_t& address_, uint32_t* insn_type)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBADisassembler.GetInstructionType", state_->disassemblerFlags[11], address(), true,
        [&](bool a) {
            g.writeAddr(nm(a, "address[in]"), address_);
            if (insn_type)
                writeInstructionType(nm(a, "insn_type[out]"), static_cast<int>(*insn_type));
            else
                g.writeNullElement(nm(a, "insn_type[out]"));
        },
        [&] { return disassembler_->GetInstructionType(address_, insn_type); },
        [&](XOBADisassemblerStatus_t r) { writeDisassemblerStatus("return", static_cast<int>(r)); }, NoReturnHook());
}

// The entry is written even when to is null; the check inside the forwarding lambda then skips
// just the delivery. CallReceiver passes its own receiver, the public ReceiveModeName the one
// recorded last.
void XOBADisassemblerLogger::receiveModeName(XOBADisassemblerCB* to, uint32_t mode, const char* modename)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBADisassemblerCB.ReceiveModeName", state_->disassemblerFlags[7], address(), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "mode[in]"), mode);
            g.writeCString(nm(a, "modename[out]"), modename);
        },
        [&] {
            if (to)
                to->ReceiveModeName(mode, modename);
        },
        [](const auto&) {}, NoReturnHook());
}

void XOBADisassemblerLogger::receiveSourceReference(XOBADisassemblerCB* to, const XOBAAddr_t& addr,
                                                    const char* sourceFile, uint32_t sourceLine)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBADisassemblerCB.ReceiveSourceReference", state_->disassemblerFlags[8], address(), true,
        [&](bool a) {
            g.writeAddr(nm(a, "addr[in]"), addr);
            g.writeCString(nm(a, "sourceFile[out]"), sourceFile);
            g.writeIntElement(nm(a, "sourceLine[in]"), sourceLine);
        },
        [&] {
            if (to)
                to->ReceiveSourceReference(addr, sourceFile, sourceLine);
        },
        [](const auto&) {}, NoReturnHook());
}

// Uses gatedCall like GetDisassembly, so a delivery whose switch is off or whose number lies
// outside the window leaves no trace in the log but still reaches the receiver. There is no
// result, hence the empty closing lambda.
void XOBADisassemblerLogger::receiveDisassembly(XOBADisassemblerCB* to, const XOBAAddr_t& addr, const char* opcodes,
                                                const char* disassembly)
{
    auto& g = *state_->generator;
    gatedCall(
        *state_, "XOBADisassemblerCB.ReceiveDisassembly", 9, address(),
        [&](bool a) {
            g.writeAddr(nm(a, "addr[in]"), addr);
            g.writeCString(nm(a, "opcodes[out]"), opcodes);
            g.writeCString(nm(a, "disassembly[out]"), disassembly);
        },
        [&] {
            if (to)
                to->ReceiveDisassembly(addr, opcodes, disassembly);
        },
        [] {});
}

// Takes the slot by reference so that the pointer is read after the lock is held. Passed by value,
// it would be read by the caller before the lock.
static XOBADisassemblerCB* XOBADisassemblerLoggerCurrent(XOBALoggerState& s, XOBADisassemblerCB* const& slot)
{
    StateLock lock(s);
    return slot;
}

// Serves callers that use this logger itself as the receiver. The lock is released again before
// the delivery, so a call recorded meanwhile does not redirect this one.
void XOBADisassemblerLogger::ReceiveModeName(uint32_t mode, const char* modename)
{
    receiveModeName(XOBADisassemblerLoggerCurrent(*state_, callback_), mode, modename);
}

void XOBADisassemblerLogger::ReceiveSourceReference(const XOBAAddr_t& addr, const char* sourceFile, uint32_t sourceLine)
{
    receiveSourceReference(XOBADisassemblerLoggerCurrent(*state_, callback_), addr, sourceFile, sourceLine);
}

void XOBADisassemblerLogger::ReceiveDisassembly(const XOBAAddr_t& addr, const char* opcodes, const char* disassembly)
{
    receiveDisassembly(XOBADisassemblerLoggerCurrent(*state_, callback_), addr, opcodes, disassembly);
}

} // namespace XOBA2Logger
