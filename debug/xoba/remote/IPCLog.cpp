// The IPC layer's process-wide verbosity, log lock and error lines.
#include "debug/xoba/remote/IPCLog.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

namespace mdlapi {

namespace {

std::atomic<int> g_verbosity{0};
std::mutex g_logMutex;
const char* const g_role = "server";
const char* const g_component = "XOBAComm";

__attribute__((format(printf, 2, 0))) void vprintLine(FILE* out, const char* format, va_list ap)
{
    std::fprintf(out, "%s:%s: ", g_role, g_component);
    std::vfprintf(out, format, ap);
}

} // namespace

void setIpcVerbosity(int level) { g_verbosity.store(level); }
int ipcVerbosity() { return g_verbosity.load(std::memory_order_relaxed); }

void ipcLogLock() { g_logMutex.lock(); }
void ipcLogUnlock() { g_logMutex.unlock(); }

void ipcInfo(const char* format, ...)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    va_list ap;
    va_start(ap, format);
    vprintLine(stdout, format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::cout.flush();
    std::fflush(stdout);
}

void ipcError(const char* format, ...)
{
    const int err = errno;
    std::lock_guard<std::mutex> lock(g_logMutex);
    va_list ap;
    va_start(ap, format);
    vprintLine(stderr, format, ap);
    va_end(ap);
    std::fprintf(stderr, ", errno = %d\n", err);
    errno = err;
    std::perror("");
}

void ipcWarn(const char* format, ...)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    va_list ap;
    va_start(ap, format);
    vprintLine(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

std::string makeUniqueName(const std::string& prefix)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const auto micros = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(micros));
    return prefix + std::to_string(low) + "_" + std::to_string(getpid());
}

bool getEnvString(const std::string& prefix, const std::string& name, std::string& value, const std::string& def)
{
    value = def;
    const std::string var = prefix + "_" + name;
    std::string text;
    if (!KVEnvironmentVariables::get_env_default(var.c_str(), text))
        return false;
    value = text;
    return true;
}

} // namespace mdlapi
