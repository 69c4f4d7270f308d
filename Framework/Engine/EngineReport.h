// Reports of the engine's services through the current report handler;
// without a handler (a test that built the engine directly) the text goes to
// standard error.
#pragma once

#include "interfaces/xoba/XOBARecords.h"

#include <cstdint>
#include <string>

namespace pyx {

// The default of a parameter description as text, by one rule for every
// owner: a string's defaultString; a bool's defaultValue in decimal; an
// int's defaultValue unsigned when maxValue < minValue as signed numbers (a
// range of unsigned values), else signed. hasValue is false for other types.
// Written always signed for a generated (wildcard) parameter, one default of
// 2^63 in an unsigned range would show as 9223372036854775808 for a
// platform's parameter and as -9223372036854775808 for a generated one; one
// rule gives one text.
std::string parameterDefaultText(const mdlapi::XOBAParameterInfo_t& info, bool& hasValue);

// The source names of reports and traces: one per class, whichever of the
// class's files makes them.
inline constexpr const char kEngineSource[] = "PYXSimulationEngine";
inline constexpr const char kSubsystemSource[] = "PYXExportedVirtualSubsystem";

// A text that is wholly an integer as vq::parse_integer reads it with base
// detection ("0x" hexadecimal, "0b" binary, leading "0" octal, else decimal
// with its k..p suffixes; blanks and a sign before it): the engine's and the
// subsystems' rule for addresses and space numbers. A negative number is
// taken modulo 2^64.
bool wholeInteger(const std::string& text, uint64_t& value);

enum class EngineReportKind { Warning, Error, Fatal };

void engineReport(EngineReportKind kind, const char* id, const char* source, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace pyx
