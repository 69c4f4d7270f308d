// Reports of the engine's services through the current report handler;
// without a handler (a test that built the engine directly) the text goes to
// standard error.
#pragma once

#include "interfaces/xoba/XOBARecords.h"

#include <string>

namespace pyx {

// The default of a parameter description as text, by one rule for every
// owner: a string's defaultString; a bool's defaultValue in decimal; an
// int's defaultValue unsigned when maxValue < minValue as signed numbers (a
// range of unsigned values), else signed. hasValue is false for other types.
std::string parameterDefaultText(const mdlapi::XOBAParameterInfo_t& info, bool& hasValue);

// The source names of reports and traces: one per class, whichever of the
// class's files makes them.
inline constexpr const char kEngineSource[] = "PYXSimulationEngine";
inline constexpr const char kSubsystemSource[] = "PYXExportedVirtualSubsystem";

enum class EngineReportKind { Warning, Error, Fatal };

void engineReport(EngineReportKind kind, const char* id, const char* source, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace pyx
