// TarvoLogger: a named log channel on standard output with the message trace.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace tarvo::r0main {

// All channels share one process-wide log mutex, taken once per line.
struct PYX_EXPORT TarvoLogger {
    TarvoLogger() = default;
    explicit TarvoLogger(const std::string& channelName);

    std::string name;
    std::function<std::string(uint64_t)> instanceNameFunction;
    uint32_t flags = 0;
    double lastLineTime = 0;
};

namespace tarvolog {
inline constexpr uint32_t kModeMask = 0x7;
inline constexpr uint32_t kDump = 0x8;
inline constexpr uint32_t kAbsoluteTime = 0x10;
inline constexpr uint32_t kDeltaTime = 0x20;
inline constexpr uint32_t kThread = 0x40;
inline constexpr uint32_t kReplace = 0x10000;
} // namespace tarvolog

} // namespace tarvo::r0main

PYX_EXPORT void tarvo_logger_init(tarvo::r0main::TarvoLogger& logger, const std::string& name);
// Merges (or with 0x10000 replaces) the flags; returns the new flags.
PYX_EXPORT uint32_t tarvo_log_set_flags(tarvo::r0main::TarvoLogger& logger, uint32_t value);
PYX_EXPORT void tarvo_log_error(tarvo::r0main::TarvoLogger& logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
PYX_EXPORT void tarvo_log_warning(tarvo::r0main::TarvoLogger& logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
PYX_EXPORT void tarvo_log_info(tarvo::r0main::TarvoLogger& logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
PYX_EXPORT void tarvo_log_error(tarvo::r0main::TarvoLogger& logger, const std::string& text);
PYX_EXPORT void tarvo_log_warning(tarvo::r0main::TarvoLogger& logger, const std::string& text);
PYX_EXPORT void tarvo_log_info(tarvo::r0main::TarvoLogger& logger, const std::string& text);
// One severity line: name, ":", the columns, tag and text; no line end is added.
PYX_EXPORT void tarvo_log_text(tarvo::r0main::TarvoLogger& logger, const char* tag, const char* text);
// The message entry on standard output under the log mutex. Instance names
// are computed before the mutex is taken.
PYX_EXPORT void tarvo_log_write(tarvo::r0main::TarvoLogger& logger, const uint64_t* words);
// The message entry on a stream; takes no lock.
PYX_EXPORT void tarvo_log_message(tarvo::r0main::TarvoLogger& logger, std::ostream& stream, const uint64_t* words);
PYX_EXPORT std::string tarvo_log_trace_line(const tarvo::r0main::TarvoLogger& logger, const uint64_t* words);
PYX_EXPORT std::string tarvo_log_line_prefix(tarvo::r0main::TarvoLogger& logger);
PYX_EXPORT std::string tarvo_log_instance_name(const tarvo::r0main::TarvoLogger& logger, uint64_t instId);
PYX_EXPORT std::string tarvo_log_instance_name(const std::function<std::string(uint64_t)>& nameFunction,
                                               uint64_t instId);
PYX_EXPORT std::string tarvo_log_format_time(bool wrap, double seconds);
