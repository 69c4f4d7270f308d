// The start-up banner: product, framework version, build date and the
// maker's notice.
#pragma once

#include "interfaces/Export.h"

#include <iosfwd>
#include <string>

namespace pyx {

// Three lines, each ending in a line feed; prints nothing.
PYX_EXPORT std::string bannerText();

// The banner as printed when the first exported virtual subsystem registers
// (the caller decides that it is the first): nothing when
// KV_PYX_DISABLE_BANNER is present (any value), else the validation-platform
// block when KV_PYX_PRINT_VALIDATION_PLATFORM_BANNER is present, else a line
// feed, bannerText() and a line feed, flushed. Returns whether it printed.
PYX_EXPORT bool printBanner(std::ostream& out);
PYX_EXPORT bool printBanner();

} // namespace pyx
