// Settings shared by every copy of the library in the process, and the log of
// component parameter values.
#pragma once

#include "foundation/singletons/ProcessSingleton.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

class PYX_EXPORT ParamsLogger {
public:
    using ParameterValues = std::map<std::string, std::string>;

    // The logger inside the process-wide vq::GlobalData.
    static ParamsLogger& instance();

    // ORRERY_LOGPARAMS set, and neither empty nor "0".
    static bool isEnabled();

    void logParameter(const std::string& component, const std::string& parameter, const std::string& value);
    void logParameters(const std::string& component, const ParameterValues& values);
    void dump(std::ostream& os) const;
    void dumpIfEnabled(std::ostream& os) const;
    void writeToFile(const std::string& path) const;
    // To ORRERY_LOGPARAMS_FILE, or standard output.
    void write() const;

    // component -> parameter -> values joined by " -> "
    std::map<std::string, ParameterValues> log;
};

namespace vq {

struct PYX_EXPORT GlobalData {
    uint8_t optimizationLevelSet = 0;
    uint8_t optimizationOptionSeen = 0;
    uint32_t optimizationLevel = 7;
    ParamsLogger paramsLogger;

    static GlobalData* instance();
};

} // namespace vq

template <>
struct ProcessSingleton::Traits<vq::GlobalData> {
    static constexpr const char* name = "GlobalData";
    static constexpr size_t size = 56;
};
