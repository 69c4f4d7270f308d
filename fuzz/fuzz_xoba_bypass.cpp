// A debugger's bypass command and register/memory requests against a small
// debug base: the first byte picks the response size, the rest is the
// command (with its length as given, so it need not be terminated).
#include "debug/xoba/XOBABase.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint32_t word = 0x12345678;
    static vq::XOBABase* x = [] {
        auto* b = new vq::XOBABase("fuzz.core", nullptr);
        vq::RegisterDescription d;
        d.name = "R";
        d.groups = "g";
        d.registerId = 3;
        d.bitsWide = 32;
        d.storage = &word;
        b->AddRegister(d, vq::RegisterAccess{});
        b->AddRegisterField("F", 3, 16, 0, "", 20, 0, nullptr, 0, nullptr);
        return b;
    }();
    if (size == 0)
        return 0;
    std::vector<char> response(data[0]);
    std::vector<char> command(data + 1, data + size);
    x->XOBAXfaceBypass(static_cast<uint32_t>(command.size()), command.data(), static_cast<uint32_t>(response.size()),
                       response.data());
    // The same bytes as register requests: any number and slice.
    std::vector<mdlapi::XOBAReg_t> regs(size / sizeof(mdlapi::XOBAReg_t));
    if (!regs.empty()) {
        std::memcpy(regs.data(), data, regs.size() * sizeof(mdlapi::XOBAReg_t));
        uint32_t n = 0;
        x->XOBARegRead(static_cast<uint32_t>(regs.size()), regs.data(), &n, 0);
    }
    return 0;
}
