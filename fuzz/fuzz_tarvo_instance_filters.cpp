// Fuzzes the text converters of TarvoInstanceFilters: instance filter
// words, and resource values read from and written as text for resources of
// each type.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/records/TarvoInstanceFilters.h"

#include <string>
#include <vector>

using namespace tarvo::r0main;

// Splits the input into a selector byte and a text, then runs four conversions that share only the
// resource built from that byte. Each sits in its own try block, so text that one converter
// refuses with a TarvoErrorException still reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char* const types[] = {"uint", "int", "float", "bool", "string", "enum", "", "void"};
    ResourceInfo resource;
    resource.rscId = 4;
    resource.type = types[data[0] % 8];
    // The low three bits pick the type and the upper five the width, in steps of four bits from 0
    // to 124. Byte 0x83 gives index 3, "bool", and 16 * 4 = 64 bits.
    resource.bitWidth = (data[0] >> 3) * 4;
    resource.enums.resize(1);
    resource.enums[0].symbol = "ZERO";
    resource.enums[0].value = TarvoValue::makeU64(0);
    try {
        // The first entry keeps its defaults, so the filter also meets an instance that was given
        // no name here.
        std::vector<InstanceInfo> instances(3);
        instances[1].instId = 1;
        instances[1].instName = "top.core0";
        instances[2].instId = 2;
        instances[2].instName = "top.bus";
        (void)filterInstances(instances, text);
    } catch (const TarvoErrorException&) {
    }
    try {
        std::vector<uint64_t> words;
        strToNumeric(resource, text, words);
        (void)resourceValueToString(resource, words);
    } catch (const TarvoErrorException&) {
    }
    try {
        InstantiationParameterValue value;
        (void)strToInstantiationParameterValue(value, text, resource);
    } catch (const TarvoErrorException&) {
    }
    try {
        // The words of the text read as a value of the resource.
        std::vector<uint64_t> words(text.size() / 8);
        // Bytes are joined lowest first: "A" followed by seven zero bytes becomes 0x41.
        for (size_t i = 0; i < words.size(); ++i)
            for (int b = 0; b < 8; ++b)
                words[i] |= uint64_t{static_cast<uint8_t>(text[i * 8 + b])} << (8 * b);
        (void)resourceValueToString(resource, words);
        (void)resourceWriteErrorText(words, 4);
    } catch (const TarvoErrorException&) {
    }
    return 0;
}
