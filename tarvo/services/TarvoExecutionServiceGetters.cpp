// Slot getters: a constructor that throws leaves the slot empty.
#include "tarvo/services/TarvoExecutionServiceGetters.h"

namespace tarvo::r0main {

TarvoInstanceImage& getImageService(TarvoInstanceBuilder& b) { return fillServiceSlot(b.image, b.instance); }

TarvoInstanceImage_Callback& getImageCallbackService(TarvoInstanceBuilder& b)
{
    return fillServiceSlot(b.imageCallback, b.instance);
}

TarvoInstanceStep& getStepService(TarvoInstanceBuilder& b) { return fillServiceSlot(b.step, b.instance); }

TarvoInstanceDisassembler& getDisassemblerService(TarvoInstanceBuilder& b)
{
    return fillServiceSlot(b.disassembler, b.instance);
}

TarvoInstanceSemihosting& getSemihostingService(TarvoInstanceBuilder& b)
{
    return fillServiceSlot(
        b.semihosting, [&b] { return std::make_unique<TarvoInstanceSemihosting>(b.instance, &b.getEventService()); });
}

} // namespace tarvo::r0main
