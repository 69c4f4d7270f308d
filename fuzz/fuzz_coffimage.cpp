// Fuzzes the COFF image loader with arbitrary file contents.
#include "fuzz/fuzz_loader_memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzLoaderRun("COFF", "fuzz.coff", data, size);
    return 0;
}
