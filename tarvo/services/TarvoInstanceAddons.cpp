// Slot getters: a constructor that throws leaves the slot empty.
#include "tarvo/services/TarvoInstanceAddons.h"

namespace tarvo::r0main {

TarvoInstanceMemory& getMemoryService(TarvoInstanceBuilder& b) { return fillServiceSlot(b.memory, b.instance); }

TarvoInstancePerInstanceExecution& getPerInstanceExecutionService(TarvoInstanceBuilder& b)
{
    return fillServiceSlot(b.perInstanceExecution, b.instance);
}

TarvoInstanceDebuggableState& getDebuggableStateService(TarvoInstanceBuilder& b)
{
    return fillServiceSlot(b.debuggableState, b.instance);
}

TarvoInstanceTable& getTableService(TarvoInstanceBuilder& b) { return fillServiceSlot(b.table, b.instance); }

TarvoInstanceCheckpoint& getCheckpointService(TarvoInstanceBuilder& b)
{
    return fillServiceSlot(b.checkpoint, b.instance);
}

} // namespace tarvo::r0main
