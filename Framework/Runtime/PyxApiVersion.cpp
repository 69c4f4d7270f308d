// The API-version marker's constructor.
#include "Framework/Runtime/PyxApiVersion.h"

pyx::pyx_api_version_11_24_13::pyx_api_version_11_24_13() = default;
