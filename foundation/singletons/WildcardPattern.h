// The pattern that finds wildcard references ("$<name>") in parameter names,
// compiled once when the library loads.
#pragma once

#include <regex>

namespace vq {

const std::regex& wildcard_reference_pattern();
// Replacement format that reduces each reference to its name.
inline constexpr const char* wildcard_reference_format = "$1";

} // namespace vq
