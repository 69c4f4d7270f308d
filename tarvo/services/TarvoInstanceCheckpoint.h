// TarvoInstanceCheckpoint: checkpoint_save and checkpoint_restore of the
// state behind one instance, done by the owner's two delegates.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <string>

namespace tarvo::r0main {

class TarvoInstance;

class PYX_EXPORT TarvoInstanceCheckpoint {
public:
    using CheckpointDelegate = TarvoDelegate<const std::string&>;

    explicit TarvoInstanceCheckpoint(TarvoInstance* instance = nullptr);
    TarvoInstanceCheckpoint(const TarvoInstanceCheckpoint&) = delete;
    TarvoInstanceCheckpoint& operator=(const TarvoInstanceCheckpoint&) = delete;

    // TarvoInternalError for a second attachment; nothing changes then.
    void attachTo(TarvoInstance* instance);
    void setSaveCheckpointDelegate(void* object, CheckpointDelegate::Function f) { saveCheckpoint.set(object, f); }
    void setRestoreCheckpointDelegate(void* object, CheckpointDelegate::Function f)
    {
        restoreCheckpoint.set(object, f);
    }

    void impl_checkpoint_save(TarvoReceivedRequest& request);
    void impl_checkpoint_restore(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    CheckpointDelegate saveCheckpoint;
    CheckpointDelegate restoreCheckpoint;
};

} // namespace tarvo::r0main
