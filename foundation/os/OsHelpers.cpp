// The POSIX wrappers: each call's failure turned into an errno value, an empty result or false.
#include "foundation/os/OsHelpers.h"

#include "foundation/text/StringHelpers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <libgen.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace vq {

namespace {

uint64_t micros(const timeval& tv)
{
    // Widened to 64 bits before the multiplication, so the product cannot overflow a 32-bit
    // time_t: 2 s and 500 us give 2000500.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

// POSIX dirname/basename work in place: give them a copy.
std::string dir_of(const std::string& path)
{
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    return ::dirname(buf.data());
}

std::string last_component(const std::string& path)
{
    // The copy needs its own terminator, since a vector adds none. The result is turned into a
    // std::string before buf goes away, because basename may return a pointer into it.
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    return ::basename(buf.data());
}

void* open_with(const std::string& path, bool useDlmopen)
{
    // RTLD_NOW resolves undefined functions during the open, so a library with a missing one fails
    // here and not at its first call.
    return useDlmopen ? dlmopen(LM_ID_BASE, path.c_str(), RTLD_NOW) : dlopen(path.c_str(), RTLD_NOW);
}

} // namespace

int get_wall_time_us(uint64_t* out)
{
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return errno;
    *out = micros(tv);
    return 0;
}

int get_cpu_time_us(CpuTimes* times)
{
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return errno;
    times->userMicros = micros(ru.ru_utime);
    times->systemMicros = micros(ru.ru_stime);
    return 0;
}

bool local_time(const time_t* t, struct tm* out) { return localtime_r(t, out) != nullptr; }
bool utc_time(const time_t* t, struct tm* out) { return gmtime_r(t, out) != nullptr; }

pid_t process_id() { return getpid(); }
int sleep_us(unsigned us) { return usleep(us); }
bool is_terminal(FILE* f) { return isatty(fileno(f)) == 1; }

bool is_terminal(const std::ios& s)
{
    // Buffers are compared, not stream objects, so another stream built on std::cout's buffer is
    // recognised too.
    if (s.rdbuf() == std::cout.rdbuf())
        return isatty(STDOUT_FILENO) == 1;
    if (s.rdbuf() == std::cerr.rdbuf())
        return isatty(STDERR_FILENO) == 1;
    return false;
}

std::string dl_error_string()
{
    // dlerror clears the message it returns and gives null when there is none, so this must run
    // right after the failed call; a second call yields "".
    const char* e = dlerror();
    return e ? e : "";
}

void* dl_open_path(const std::string& path, bool useDlmopen)
{
    if (path.empty())
        return nullptr;
    return open_with(path, useDlmopen);
}

void* dl_load(const std::string& name, bool separateNamespace) { return dl_open_path(name, separateNamespace); }

void* dl_open(const void* anchor, const std::string& name, std::ostream& err, bool useDlmopen)
{
    std::string first, second, dir;
    // The dlmopen variant skips this first place, so the first error line then stays blank.
    if (!useDlmopen && get_module_dir(anchor, dir) == 0) {
        if (void* h = dlopen((dir + "/" + name).c_str(), RTLD_NOW))
            return h;
        // Saved now, because the next attempt replaces the loader's message.
        first = dl_error_string();
    }
    if (get_executable_dir(dir) == 0) {
        if (void* h = open_with(dir + "/" + name, useDlmopen))
            return h;
        second = dl_error_string();
    }
    if (void* h = open_with(name, useDlmopen))
        return h;
    err << first << std::endl << second << std::endl << dl_error_string() << std::endl;
    return nullptr;
}

bool dl_close(void* handle) { return handle && dlclose(handle) == 0; }
void* dl_symbol(void* handle, const std::string& name) { return dlsym(handle, name.c_str()); }
void* dl_symbol_default(const std::string& name) { return dlsym(RTLD_DEFAULT, name.c_str()); }

bool symbol_name_at(const void* address, std::string& name, uintptr_t* offset)
{
    Dl_info info;
    // An address can lie inside a loaded object and still match no symbol; dli_sname is then null.
    // Both outputs stay untouched on false.
    if (dladdr(address, &info) == 0 || info.dli_sname == nullptr)
        return false;
    *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                     std::free);
    // Plain C names do not demangle and are returned as they stand.
    name = status == 0 && demangled ? demangled.get() : info.dli_sname;
    return true;
}

int get_module_dir(const void* address, std::string& dir)
{
    Dl_info info;
    // dladdr does not report through errno, so a fixed code stands in.
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr || !*info.dli_fname)
        return EINVAL;
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return errno;
    dir = dir_of(resolved);
    return 0;
}

int get_executable_dir(std::string& dir)
{
    std::string buf;
    ssize_t n = 0;
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold only part of the path. With a 300-byte path the first round returns 256, which is
    // not below 256; the second, with 512, returns 300 and ends the loop.
    for (std::size_t size = 256;; size += 256) {
        try {
            buf.resize(size);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        n = readlink("/proc/self/exe", buf.data(), size);
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) < size)
            break;
    }
    buf.resize(static_cast<std::size_t>(n));
    char resolved[PATH_MAX];
    if (!realpath(buf.c_str(), resolved))
        return errno;
    dir = dir_of(resolved);
    return 0;
}

bool make_dir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

std::string current_dir()
{
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        return buf;
    // Only a path too long for buf is worth a second try; there getcwd allocates the memory
    // itself, which std::free releases.
    if (errno != ERANGE)
        return {};
    std::unique_ptr<char, void (*)(void*)> p(getcwd(nullptr, 0), std::free);
    return p ? std::string(p.get()) : std::string();
}

bool is_directory(const std::string& path)
{
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string real_path(const std::string& path)
{
    if (path.empty())
        return {};
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string real_file_path(const std::string& path)
{
    if (!path_exists(path.c_str()) || is_directory(path))
        return {};
    return real_path(path);
}

std::string find_file_in_dir(const std::string& dir, const std::string& name)
{
    if (dir.empty() || name.empty())
        return {};
    return real_file_path(dir + "/" + name);
}

// Walks the path from its end and resolves "." and ".." by text alone, without looking at links.
// "/a/b/../c" yields c, then ".." raises drop to 1, b uses it up, and a follows: /a and /a/c are
// created where missing.
std::string create_path(const std::string& path, bool (*create)(const std::string&))
{
    if (!is_absolute_path(path))
        return {};
    std::deque<std::string> components;
    unsigned drop = 0;
    std::string rest = path;
    // dirname may keep a leading "//", so both spellings of the root end the walk.
    while (rest != "/" && rest != "//") {
        const std::string part = last_component(rest);
        rest = dir_of(rest);
        if (part == "..")
            ++drop;
        else if (part == ".")
            continue;
        else if (drop > 0)
            --drop;
        else
            components.push_front(part);
    }
    // A leftover drop means the path climbs above the root, as in "/../a"; nothing has been
    // created at this point.
    if (drop > 0 || components.empty())
        return {};
    std::string acc = rest;
    bool createdLast = false;
    for (const std::string& c : components) {
        acc += c;
        // Reset for each component, so the result depends on the last one only. An empty result
        // therefore means either failure or that the directory already existed.
        createdLast = false;
        if (!is_directory(acc)) {
            // Directories made before a failing step are left in place.
            if (!create(acc))
                return {};
            createdLast = true;
        }
        acc += "/";
    }
    return createdLast ? acc : std::string();
}

std::string make_dirs(const std::string& path)
{
    // real_path also removes the trailing "/" that create_path leaves.
    const std::string made = create_path(path, make_dir);
    return made.empty() ? made : real_path(made);
}

bool create_empty_file(const std::string& path)
{
    // O_TRUNC empties a file that already exists. The mode is further reduced by the process
    // umask.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Returns a pointer into path, valid only as long as path is. A backslash counts only when there
// is no '/': "a/b\c" gives "b\c", and "dir/" gives "".
const char* base_name(const char* path)
{
    if (const char* s = std::strrchr(path, '/'))
        return s + 1;
    if (const char* b = std::strrchr(path, '\\'))
        return b + 1;
    return path;
}

void to_forward_slashes(std::string& path) { replaceAll(path, "\\", "/"); }

} // namespace vq
