// Names of DWARF constants (DWARF 4 spellings) for messages and dumps.
//
// Every result is an owned string: named values give their name, vendor-range
// values "<PREFIX>_lo_user + 0x%04X" (offset from the range start), and every
// other value "<PREFIX>_??? (0x%04X)". One shared 80-byte buffer for the
// unnamed values would let one message's name change under another (two in
// one printf, or two threads loading at once).
#pragma once

#include <cstdint>
#include <string>

namespace vq {

std::string dwarfTagName(int32_t value);
std::string dwarfAttributeName(uint32_t value);
std::string dwarfFormName(uint32_t value);
std::string dwarfOpName(int32_t value);
std::string dwarfEncodingName(uint32_t value);
std::string dwarfDecimalSignName(uint32_t value);
std::string dwarfAccessName(uint32_t value);
std::string dwarfVisibilityName(uint32_t value);
std::string dwarfVirtualityName(uint32_t value);
std::string dwarfLanguageName(int32_t value);
std::string dwarfIdentifierCaseName(uint32_t value);
std::string dwarfCallingConventionName(uint32_t value);
std::string dwarfInlineName(uint32_t value);
std::string dwarfOrderingName(uint32_t value);
std::string dwarfDiscriminantName(uint32_t value);
std::string dwarfLineStandardOpName(uint32_t value);
std::string dwarfLineExtendedOpName(uint32_t value);
std::string dwarfMacinfoName(uint32_t value);
std::string dwarfCallFrameOpName(uint32_t value);
// Rule kinds of the call-frame interpreter (not a DWARF enumeration).
std::string dwarfRegisterRuleName(uint32_t value);

// Plain words for dumps; unlisted values fall back to the name operations.
std::string dwarfEncodingText(uint32_t value);
std::string dwarfAccessText(uint32_t value);
std::string dwarfVirtualityText(uint32_t value);
std::string dwarfInlineText(uint32_t value);
std::string dwarfLanguageText(uint32_t value);

} // namespace vq
