// API-version marker. Every unit that includes the exported API constructs
// one of these at load, so a host built against another API version fails to
// link or load instead of misbehaving later.
#pragma once

#include "interfaces/Export.h"

namespace pyx {

class pyx_api_version_11_24_13 {
public:
    PYX_EXPORT pyx_api_version_11_24_13();
};

} // namespace pyx

namespace {
[[maybe_unused]] const pyx::pyx_api_version_11_24_13 pyx_api_version_marker;
}
