// Slot getters: a constructor that throws leaves the slot empty.
#include "tarvo/services/TarvoExecutionServiceGetters.h"

#include <memory>

namespace tarvo::r0main {

namespace {

template <class T>
void destroy(T* service)
{
    delete service;
}

template <class T>
T& fill(TarvoServiceSlot<T>& slot, TarvoInstance* instance)
{
    if (!slot) {
        auto created = std::make_unique<T>(instance);
        slot = TarvoServiceSlot<T>(created.release(), &destroy<T>);
    }
    return *slot;
}

} // namespace

TarvoInstanceImage& getImageService(TarvoInstanceBuilder& b) { return fill(b.image, b.instance); }

TarvoInstanceImage_Callback& getImageCallbackService(TarvoInstanceBuilder& b)
{
    return fill(b.imageCallback, b.instance);
}

TarvoInstanceStep& getStepService(TarvoInstanceBuilder& b) { return fill(b.step, b.instance); }

TarvoInstanceDisassembler& getDisassemblerService(TarvoInstanceBuilder& b) { return fill(b.disassembler, b.instance); }

TarvoInstanceSemihosting& getSemihostingService(TarvoInstanceBuilder& b)
{
    if (!b.semihosting) {
        auto created = std::make_unique<TarvoInstanceSemihosting>(b.instance, &b.getEventService());
        b.semihosting =
            TarvoServiceSlot<TarvoInstanceSemihosting>(created.release(), &destroy<TarvoInstanceSemihosting>);
    }
    return *b.semihosting;
}

} // namespace tarvo::r0main
