// The engine's checkpoint commands: the restore and save directories given
// before the run, every target's checkpoint and then the engine's own
// checkpoint object, each in a stream named after it.
#pragma once

#include "tarvo/core/TarvoErrorCode.h"

#include <memory>
#include <string>

namespace pyx {

class PYXSimulationEngineCP;
class SimulationEngine;

class EngineCheckpoint {
public:
    explicit EngineCheckpoint(SimulationEngine& engine);
    EngineCheckpoint(const EngineCheckpoint&) = delete;
    EngineCheckpoint& operator=(const EngineCheckpoint&) = delete;
    ~EngineCheckpoint();

    // The engine's own checkpoint object, registered as "CheckpointInterface0"
    // when the simulation interface can be found; released before the
    // engine's parts go.
    void createEngineCheckpoint();
    void releaseEngineCheckpoint();
    bool hasEngineCheckpoint() const { return m_checkpoint != nullptr; }

    // Empty: none.
    void setRestoreCheckpointPath(const std::string& directory) { restoreDirectory = directory; }
    void setSaveCheckpointPath(const std::string& directory) { saveDirectory = directory; }
    bool restoreRequested() const { return !restoreDirectory.empty(); }
    bool saveRequested() const { return !saveDirectory.empty(); }
    void restoreCheckpoints();
    void saveCheckpoints();
    tarvo::r0main::TarvoErrorCode saveEngineCheckpoint(const std::string& directory);
    tarvo::r0main::TarvoErrorCode restoreEngineCheckpoint(const std::string& directory);

private:
    SimulationEngine& engine;
    std::string restoreDirectory;
    std::string saveDirectory;
    std::unique_ptr<PYXSimulationEngineCP> m_checkpoint;
};

} // namespace pyx
