// Memory configuration of an ObjectLoader: address spaces and the mapping of
// section names onto them. The loader reads these records, never copies or
// frees them; they must outlive it.
#pragma once

#include <cstdint>

struct ObjectLoaderMemorySpace {
    uint32_t id; // space id handed to the client
    uint32_t mauBytes; // bytes per packet when packets are not chunked
    uint32_t mauAddressIncrement; // address step from one such packet to the next
    uint32_t addressBits; // address width; 64 or more means no masking
    const char* name;
};

struct ObjectLoaderSectionMapping {
    const char* sectionPattern; // glob pattern over section names
    uint32_t memorySpaceIndex; // index into memorySpaces
    uint8_t ignore; // non-zero: matching sections are dropped
};

struct ObjectLoaderMemoryConfig {
    uint32_t numMemorySpaces;
    const ObjectLoaderMemorySpace* memorySpaces;
    uint32_t numSectionMappings;
    const ObjectLoaderSectionMapping* sectionMappings; // in priority order
    uint32_t defaultMemorySpaceIndex;
};
