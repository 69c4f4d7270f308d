// The fast-memory configuration, once per process: filled from ORRERY_TACHRAM
// when the first library copy creates it.
#pragma once

#include "foundation/singletons/ProcessSingleton.h"
#include "interfaces/Export.h"

namespace Tachram {

struct PYX_EXPORT TachramConfig {
    char fileName[4097]; // at most 4096 characters and a terminating zero
    bool enabled;

    TachramConfig();
    static TachramConfig* instance();
};

} // namespace Tachram

template <>
struct ProcessSingleton::Traits<Tachram::TachramConfig> {
    static constexpr const char* name = "TachramConfig";
    static constexpr size_t size = 4098;
};
