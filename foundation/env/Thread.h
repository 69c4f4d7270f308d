// Thread naming.
#pragma once

#include "interfaces/Export.h"

#include <pthread.h>
#include <string>

namespace vq {

// Names the thread (null: the calling thread) with at most the first 15
// characters of name, the system's limit.
PYX_EXPORT void setThreadName(pthread_t* thread, const std::string& name);

} // namespace vq
