// The one way the library ends the process on its own decision, so that
// tests (and hosts) can observe such exits.
#pragma once

#include "interfaces/Export.h"

namespace vq {

enum class ExitKind {
    Exit, // std::exit(status): static destructors and atexit handlers run
    Abort, // std::abort(): a fatal inconsistency
};

// Called before the process ends. A hook may throw to unwind instead (tests);
// if it returns, the process ends as requested.
using ExitHook = void (*)(int status, ExitKind kind);

// Installs a hook for this copy of the library; returns the previous one.
PYX_EXPORT ExitHook set_exit_hook(ExitHook hook);

[[noreturn]] PYX_EXPORT void exit_process(int status, ExitKind kind = ExitKind::Exit);

} // namespace vq
