// Linked into every libFuzzer target: the library's diagnostics, printed for
// many inputs, would fill the log and slow the run, so the target's own
// output is closed unless the command line says otherwise or
// PYX_FUZZ_VERBOSE is set. libFuzzer keeps its own and the sanitizers'
// reports on a copy of the error output, so findings stay visible.
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (std::getenv("PYX_FUZZ_VERBOSE"))
        return 0;
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
            return 0;
    // The flags are read after this returns; the array lives as long as the run.
    static std::vector<char*> args;
    static char quiet[] = "-close_fd_mask=3";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, quiet);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
