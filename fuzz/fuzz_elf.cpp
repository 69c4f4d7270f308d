// Fuzzes the ELF loader with arbitrary file contents.
#include "fuzz/fuzz_loader_memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzLoaderRun("ELF", "fuzz.elf", data, size);
    return 0;
}
