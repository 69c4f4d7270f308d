// Environment access under EnvMutex.
#include "foundation/env/KVEnvironmentVariables.h"

#include "foundation/env/Mutex.h"
#include "foundation/singletons/ProcessSingletons.h"

#include <cstdlib>
#include <stdexcept>

namespace vq {

const char* EnVarNotPresent::what() const noexcept { return "environment variable not present"; }

} // namespace vq

std::string KVEnvironmentVariables::get_env(const char* name)
{
    vq::ScopedLock lock(EnvMutex::instance());
    const char* v = std::getenv(name);
    if (!v)
        throw vq::EnVarNotPresent();
    return std::string(v);
}

bool KVEnvironmentVariables::get_env_default(const char* name, std::string& value, bool lock)
{
    auto read = [&] {
        const char* v = std::getenv(name);
        if (v)
            value = v;
        return v != nullptr;
    };
    if (!lock)
        return read();
    vq::ScopedLock guard(EnvMutex::instance());
    return read();
}

bool KVEnvironmentVariables::is_env_present(const char* name)
{
    vq::ScopedLock lock(EnvMutex::instance());
    return std::getenv(name) != nullptr;
}

bool KVEnvironmentVariables::is_env_present_nothrow(const char* name)
{
    try {
        return is_env_present(name);
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool KVEnvironmentVariables::set_env_nonempty(const char* name, const char* value)
{
    vq::ScopedLock lock(EnvMutex::instance());
    return setenv(name, value, 1) == 0;
}

bool KVEnvironmentVariables::unset_env(const char* name)
{
    vq::ScopedLock lock(EnvMutex::instance());
    return unsetenv(name) == 0;
}
