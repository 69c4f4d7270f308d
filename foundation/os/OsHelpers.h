// Thin, stateless wrappers over the POSIX calls the library needs. Failures
// come back as errno values, empty strings, null handles or false; nothing
// throws and, except dl_open, nothing prints.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <ios>
#include <ostream>
#include <string>
#include <sys/types.h>

struct tm;

namespace vq {

struct CpuTimes {
    uint64_t userMicros;
    uint64_t systemMicros;
};

// Clocks: 0, or the errno of the failed call (the output is then untouched).
PYX_EXPORT int get_wall_time_us(uint64_t* micros);
PYX_EXPORT int get_cpu_time_us(CpuTimes* times);
PYX_EXPORT bool local_time(const time_t* t, struct tm* out);
PYX_EXPORT bool utc_time(const time_t* t, struct tm* out);

PYX_EXPORT pid_t process_id();
PYX_EXPORT int sleep_us(unsigned micros);
PYX_EXPORT bool is_terminal(FILE* f);
// Only streams writing through std::cout's or std::cerr's buffer can be one.
PYX_EXPORT bool is_terminal(const std::ios& s);

// Dynamic loading; every open uses RTLD_NOW.
PYX_EXPORT std::string dl_error_string();
PYX_EXPORT void* dl_open_path(const std::string& path, bool useDlmopen);
// The plug-in loader's open: no handle for an empty name; otherwise the
// default namespace, or the base link-map namespace with separateNamespace.
PYX_EXPORT void* dl_load(const std::string& name, bool separateNamespace);
// Tries next to the object holding anchor, next to the executable, then the
// loader's own search; on failure writes the three errors to err.
PYX_EXPORT void* dl_open(const void* anchor, const std::string& name, std::ostream& err, bool useDlmopen);
PYX_EXPORT bool dl_close(void* handle);
PYX_EXPORT void* dl_symbol(void* handle, const std::string& name);
PYX_EXPORT void* dl_symbol_default(const std::string& name);
PYX_EXPORT bool symbol_name_at(const void* address, std::string& name, uintptr_t* offset);
PYX_EXPORT int get_module_dir(const void* address, std::string& dir);
PYX_EXPORT int get_executable_dir(std::string& dir);

// Files and paths.
PYX_EXPORT bool make_dir(const std::string& path);
PYX_EXPORT std::string current_dir();
PYX_EXPORT bool is_directory(const std::string& path);
PYX_EXPORT bool is_regular_file(const std::string& path);
PYX_EXPORT bool path_exists(const char* path);
PYX_EXPORT bool is_absolute_path(const std::string& path);
PYX_EXPORT std::string real_path(const std::string& path);
PYX_EXPORT std::string real_file_path(const std::string& path);
PYX_EXPORT std::string find_file_in_dir(const std::string& dir, const std::string& name);
// Creates the missing directories of an absolute path; the path with a
// trailing "/" when the last one had to be created, else empty.
PYX_EXPORT std::string create_path(const std::string& path, bool (*create)(const std::string&));
PYX_EXPORT std::string make_dirs(const std::string& path);
PYX_EXPORT bool create_empty_file(const std::string& path);
PYX_EXPORT const char* base_name(const char* path);
PYX_EXPORT void to_forward_slashes(std::string& path);

} // namespace vq
