// Fuzzes the whole chain of format loaders as ObjectLoader tries them.
#include "fuzz/fuzz_loader_memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzLoaderRun(nullptr, "fuzz.img", data, size);
    return 0;
}
