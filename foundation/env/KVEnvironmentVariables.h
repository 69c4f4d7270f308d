// Serialised access to the process environment: every read and write holds
// the one process-wide EnvMutex, shared by all copies of the library.
#pragma once

#include "interfaces/Export.h"

#include <exception>
#include <string>

namespace vq {

class PYX_EXPORT EnVarNotPresent : public std::exception {
public:
    const char* what() const noexcept override;
};

} // namespace vq

class PYX_EXPORT KVEnvironmentVariables {
public:
    KVEnvironmentVariables() = delete;

    // The value; throws vq::EnVarNotPresent when the variable is not set.
    static std::string get_env(const char* name);
    // True and value set when the variable exists; otherwise false and value
    // left as the caller preloaded it. lock false reads without EnvMutex (only
    // for the singleton machinery, which is what finds EnvMutex).
    static bool get_env_default(const char* name, std::string& value, bool lock = true);
    // True also for a variable set to the empty text.
    static bool is_env_present(const char* name);
    // As is_env_present; false when the lock cannot be obtained.
    static bool is_env_present_nothrow(const char* name);
    static bool set_env_nonempty(const char* name, const char* value);
    // True also when the variable was not set.
    static bool unset_env(const char* name);
};
