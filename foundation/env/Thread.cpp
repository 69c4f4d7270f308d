// Thread naming.
#include "foundation/env/Thread.h"

namespace vq {

void setThreadName(pthread_t* thread, const std::string& name)
{
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(thread ? *thread : pthread_self(), cut.c_str());
}

} // namespace vq
