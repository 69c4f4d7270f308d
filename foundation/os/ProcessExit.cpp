// The library's single exit path.
#include "foundation/os/ProcessExit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vq {

namespace {
std::atomic<ExitHook> exitHook{nullptr};
}

ExitHook set_exit_hook(ExitHook hook) { return exitHook.exchange(hook); }

void exit_process(int status, ExitKind kind)
{
    if (ExitHook hook = exitHook.load())
        hook(status, kind);
    std::fflush(nullptr);
    if (kind == ExitKind::Abort)
        std::abort();
    std::exit(status);
}

} // namespace vq
