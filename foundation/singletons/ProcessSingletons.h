// Locks that exist once per process, whatever the number of library copies.
// Their type names ("7GLMutex", "8EnvMutex") are their keys in the
// singleton registry.
#pragma once

#include "foundation/env/Mutex.h"
#include "interfaces/Export.h"

// Guards access to the engine module.
class PYX_EXPORT GLMutex : public vq::Mutex {
public:
    // The process's instance, found in or added to the singleton registry.
    static GLMutex* instance();
};

// Serialises every environment access (KVEnvironmentVariables).
class PYX_EXPORT EnvMutex : public vq::Mutex {
public:
    static EnvMutex* instance();
};
