// Fuzzes the symbol-file loader with arbitrary file contents.
#include "fuzz/fuzz_loader_memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzLoaderRun("Delvar 'in'-file", "fuzz.sym", data, size);
    return 0;
}
