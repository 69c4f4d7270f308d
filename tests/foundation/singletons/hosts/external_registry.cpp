// A stand-in for the external singleton-registry library: one zeroed table
// per process, laid out as an ObjectRegistry.
#include <cstdint>

namespace {
alignas(64) uint8_t table[32704];
}

extern "C" __attribute__((visibility("default"))) void* haldor_getSingletonRegistry() { return table; }
