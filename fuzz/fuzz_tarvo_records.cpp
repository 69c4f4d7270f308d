// Fuzzes the decoders of peer answers in tarvo/records over arbitrary words;
// the first byte picks the decoder.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstring>
#include <vector>

using namespace tarvo::r0main;

namespace {
// Copies the bytes after the selector into whole words, bounds a reader by both ends of that
// vector and lets one decoder fill a fresh record. The decode template deduces the record type
// from the decoder's signature, so a case needs to name just the function. A TarvoErrorException
// is an accepted outcome for malformed words, and the decoded records are dropped.
template <class Info>
void decode(void (*read)(TarvoU64JsonReader&, Info&), TarvoU64JsonReader& reader)
{
    Info info;
    read(reader, info);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Nine bytes are the selector plus one full word, so the vector below is never empty.
    if (size < 9)
        return 0;
    // Bytes that don't fill a word are dropped: 20 bytes leave 19 after the selector, which make
    // two words and a remainder of three.
    std::vector<uint64_t> words((size - 1) / 8);
    std::memcpy(words.data(), data + 1, words.size() * 8);
    try {
        TarvoU64JsonReader reader(words.data(), words.data() + words.size());
        // The remainder runs from 0 to 15: 0x1F gives 15 and lands in the default, the one value
        // without a case of its own. A decoder added as case 15 would take that value away from
        // the default.
        switch (data[0] % 16) {
        case 0:
            decode(readMemorySpaceInfo, reader);
            break;
        case 1:
            decode(readTableInfo, reader);
            break;
        case 2:
            decode(readTableColumnInfo, reader);
            break;
        case 3:
            decode(readBreakpointInfo, reader);
            break;
        case 4:
            decode(readBreakpointConditionInfo, reader);
            break;
        case 5:
            decode(readBreakpointAction, reader);
            break;
        case 6:
            decode(readInterceptionParams, reader);
            break;
        case 7:
            decode(readEventSourceInfo, reader);
            break;
        case 8:
            decode(readEventData, reader);
            break;
        case 9:
            decode(readEventStreamInfo, reader);
            break;
        case 10:
            decode(readEventBufferInfo, reader);
            break;
        case 11:
            decode(tarvo_decode_instance_info, reader);
            break;
        case 12:
            decode(tarvo_decode_resource_info, reader);
            break;
        case 13:
            decode(tarvo_decode_parameter_info, reader);
            break;
        case 14:
            decode(tarvo_decode_register_info, reader);
            break;
        // The write result gets its own reader, so it starts at the first word again and not where
        // the read result stopped. It is reached only if the first decoder did not throw.
        default: {
            ResourceReadResult read;
            readResourceReadResult(reader, read);
            TarvoU64JsonReader again(words.data(), words.data() + words.size());
            ResourceWriteResult written;
            readResourceWriteResult(again, written);
        }
        }
    } catch (const TarvoErrorException&) {
    }
    return 0;
}
