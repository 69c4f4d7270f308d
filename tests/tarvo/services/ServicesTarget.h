// A test instance built only through the instance builder: a few registers
// (one wider than 64 bits, one with undefined bits, one read-only, one
// string), breakpoint delegates, and a function through which a client asks
// the harness to report a hit of a breakpoint (and to stop on it).
#pragma once

#include "ServicesModel.h"

#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <map>
#include <string>
#include <vector>

namespace servicetest {

// Supplies the instance under test with registers, breakpoints and a hit trigger, and keeps the
// register contents itself. The constructor hands the builder delegates that carry this object as
// context, so the object must stay at its address and outlive the calls made to the instance.
// Reads and writes then arrive at the static functions, which find the contents in values by
// resource id, or in text for the string register. A hit request goes through the builder's
// breakpoint service, which reports the event and then stops.
class ServicesTarget {
public:
    explicit ServicesTarget(TarvoInstance& inst) : instance(inst)
    {
        TarvoInstanceBuilder& b = instance.getBuilder();
        b.defaultResourceRead = {this, &ServicesTarget::read};
        b.defaultResourceWrite = {this, &ServicesTarget::write};
        breakpoints.install(b);
        b.beginResourceGroup("Core", "core registers", kTarvoUnset, "");
        // R0, WIDE and FLAGS are added between this call and its end, so they belong to
        // REG_UPDATE; ID and NAME stay outside.
        b.addRegisterUpdateEvent("REG_UPDATE", updates);
        // Resource ids follow the order of these calls, and values and read() rely on them, so a
        // register inserted here shifts the ids after it.
        b.addRegister("R0", 32, "general purpose", kTarvoUnset, 0); // 0
        b.addRegister("WIDE", 65, "wider than a word", kTarvoUnset, kTarvoUnset); // 1
        b.addRegister("FLAGS", 12, "some bits undefined", kTarvoUnset, kTarvoUnset); // 2
        b.endRegisterUpdateEvent();
        b.addRegister("ID", 32, "read-only", kTarvoUnset, kTarvoUnset).entry->rwMode = "r"; // 3
        b.addStringRegister("NAME", "a string"); // 4
        b.finalizeRegisterUpdateEvents();
        // Words run from the least significant up: the second word of WIDE holds only its bit 64.
        values = {{0, {0x11223344}}, {1, {0xFFFFFFFFFFFFFFFFull, 1}}, {2, {0x0A5}}, {3, {0xC0FFEE}}};
        text = "core0";
        instance.functionDecoder.registerFunction(this, "test_hitBreakpoint", &ServicesTarget::hit,
                                                  R"({"description":"Test harness: report a hit.","args":{}})",
                                                  "ServicesTarget");
    }

    static TarvoErrorCode read(void* context, const ResourceInfo& info, ResourceReadResult& result)
    {
        auto& t = *static_cast<ServicesTarget*>(context);
        if (info.type == "string") {
            result.strings.push_back(t.text);
            return E_ok;
        }
        for (uint64_t w : t.values[info.rscId])
            result.data.push_back(w);
        // Marks bits 8 to 11 of FLAGS as undefined. The other registers add no mask of their own.
        if (info.rscId == 2)
            result.undefinedBits.push_back(0xF00);
        return E_ok;
    }

    static TarvoErrorCode write(void* context, const ResourceInfo& info, const ResourceWriteValue& value)
    {
        auto& t = *static_cast<ServicesTarget*>(context);
        // Checked before anything is stored, so a refused write leaves the old value.
        if (info.rwMode == "r")
            return E_error_writing_read_only_resource;
        if (value.str) {
            t.text = *value.str;
            return E_ok;
        }
        std::vector<uint64_t> words(value.data, value.data + resourceWordCount(info.bitWidth));
        // Clears the bits above the register's width in the top word: 65 bits leave a mask of 1,
        // 32 bits a mask of 0xFFFFFFFF. A width that is a multiple of 64 has no partial word to
        // mask.
        if (info.bitWidth % 64 != 0)
            words.back() &= (uint64_t{1} << (info.bitWidth % 64)) - 1;
        t.values[info.rscId] = words;
        return E_ok;
    }

    // test_hitBreakpoint {bptId, pc}: reports a code hit and stops on it.
    void hit(TarvoReceivedRequest& request)
    {
        constexpr U64JsonMemberName kBptId = U64JsonMemberName::make("bptId");
        constexpr U64JsonMemberName kPc = U64JsonMemberName::make("pc");
        uint64_t bptId = kTarvoUnset;
        uint64_t pc = 0;
        tarvo::impl::readMandatoryU64Argument(request, kBptId, bptId);
        tarvo_read_optional_argument(request, kPc, pc);
        TarvoInstanceBreakpoint& service = instance.getBuilder().getBreakpointService();
        service.notifyCodeBreakpointHit(bptId, 0, pc, 0);
        // An id without a breakpoint gives null here, and then nothing stops.
        if (const BreakpointInfo* b = service.lookupBreakpoint(bptId))
            service.stopOnHit({b, 0, pc, 0});
        // Answered last, so the event and the stop have been issued before the caller's call
        // returns.
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }

    TarvoInstance& instance;
    RegisterEventEmitter updates;
    BreakpointModel breakpoints;
    std::map<uint64_t, std::vector<uint64_t>> values;
    std::string text;
};

} // namespace servicetest
