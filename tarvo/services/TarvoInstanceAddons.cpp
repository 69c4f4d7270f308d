// Slot getters: a constructor that throws leaves the slot empty.
#include "tarvo/services/TarvoInstanceAddons.h"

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

TarvoInstanceMemory& getMemoryService(TarvoInstanceBuilder& b) { return fill(b.memory, b.instance); }

TarvoInstancePerInstanceExecution& getPerInstanceExecutionService(TarvoInstanceBuilder& b)
{
    return fill(b.perInstanceExecution, b.instance);
}

TarvoInstanceDebuggableState& getDebuggableStateService(TarvoInstanceBuilder& b)
{
    return fill(b.debuggableState, b.instance);
}

TarvoInstanceTable& getTableService(TarvoInstanceBuilder& b) { return fill(b.table, b.instance); }

TarvoInstanceCheckpoint& getCheckpointService(TarvoInstanceBuilder& b) { return fill(b.checkpoint, b.instance); }

} // namespace tarvo::r0main
