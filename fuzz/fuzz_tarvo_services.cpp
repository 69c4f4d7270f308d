// Fuzzes the resource and breakpoint functions of an instance built through
// its builder: the first byte picks the function, the rest are the words of
// its params.
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceBuilder.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace tarvo::r0main;

namespace {
// One instance is built on the first call and kept for the whole run, with callbacks that accept
// breakpoints and answer reads with zero. Each input becomes a request to one of the listed
// functions, is handed to the instance's function decoder, and the responses end in a sink that
// ignores them. Breakpoints are removed after each message because the instance outlives the
// input.
struct Sink : TarvoInterface {
    void tarvoHandleMessage(const uint64_t*) override {}
};
TarvoErrorCode accept(void*, BreakpointInfo&) { return E_ok; }
TarvoErrorCode forget(void*, const BreakpointInfo&) { return E_ok; }
// Appends a single zero word whatever the resource's width.
TarvoErrorCode readZero(void*, const ResourceInfo&, ResourceReadResult& r)
{
    r.data.push_back(0);
    return E_ok;
}
const char* const kMethods[] = {"resource_getList",
                                "resource_getListOfResourceGroups",
                                "resource_getResourceInfo",
                                "resource_read",
                                "resource_write",
                                "breakpoint_set",
                                "breakpoint_delete",
                                "breakpoint_getList",
                                "breakpoint_getAdditionalConditions"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Declared before the instance, which keeps a pointer to it: statics are destroyed in reverse
    // order, so the sink outlives its user.
    static Sink sink;
    static std::unique_ptr<TarvoInstance> instance = [] {
        auto i = std::make_unique<TarvoInstance>(nullptr, "", 0);
        TarvoInstanceBuilder& b = i->getBuilder();
        b.defaultResourceRead = {nullptr, &readZero};
        b.defaultSetBreakpoint = {nullptr, &accept};
        b.defaultDeleteBreakpoint = {nullptr, &forget};
        b.beginResourceGroup("G", "", kTarvoUnset, "");
        // 65 bits is one more than a 64-bit word holds, so the register's value spans two words.
        b.addRegister("R", 65, "", kTarvoUnset, kTarvoUnset);
        b.addStringRegister("S", "");
        b.getBreakpointService().addBreakpointCondition("c", "NumberU64", "", {"data"});
        i->functionDecoder.setSendInterface(&sink);
        return i;
    }();
    if (size < 1)
        return 0;
    TarvoU64JsonWriter message;
    // Holds the place of the header, which is filled in once the length is known.
    message.putWord(0);
    message.putWord(uint64_t{2} << 32 | 1);
    message.putWord(2);
    // Byte 10 with nine names gives index 1, "resource_getListOfResourceGroups".
    message.putString(kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])]);
    std::vector<uint64_t> words((size - 1) / 8);
    if (!words.empty())
        std::memcpy(words.data(), data + 1, words.size() * 8);
    // The input's words follow the method name unchecked, so the params may be malformed or
    // absent.
    for (uint64_t w : words)
        message.putWord(w);
    // The size counts the header word itself and can be taken only after the last putWord.
    message.begin[0] = 0xE020000000000000ull | message.size();
    instance->functionDecoder.tarvoHandleMessage(message.begin);
    // Free every breakpoint again, so that the table stays small over a run.
    TarvoInstanceBreakpoint& service = instance->getBuilder().getBreakpointService();
    for (uint64_t id = 0; id < service.breakpoints.size(); ++id)
        service.removeBreakpoint(id);
    return 0;
}
