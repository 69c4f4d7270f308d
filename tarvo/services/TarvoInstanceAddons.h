// The getters that fill the builder's slots of the services in this folder:
// each creates its service with the instance on first use.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/services/TarvoInstanceBuilder.h"
#include "tarvo/services/TarvoInstanceCheckpoint.h"
#include "tarvo/services/TarvoInstanceExecutionFlags.h"
#include "tarvo/services/TarvoInstanceMemory.h"
#include "tarvo/services/TarvoInstanceTable.h"

namespace tarvo::r0main {

PYX_EXPORT TarvoInstanceMemory& getMemoryService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstancePerInstanceExecution& getPerInstanceExecutionService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstanceDebuggableState& getDebuggableStateService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstanceTable& getTableService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstanceCheckpoint& getCheckpointService(TarvoInstanceBuilder& builder);

} // namespace tarvo::r0main
