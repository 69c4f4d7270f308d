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

TarvoInstanceStep& getStepService(TarvoInstanceBuilder& b) { return fill(b.step, b.instance); }

TarvoInstanceDisassembler& getDisassemblerService(TarvoInstanceBuilder& b) { return fill(b.disassembler, b.instance); }

} // namespace tarvo::r0main
