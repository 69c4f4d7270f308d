// Fuzzes the U64JSON reader and setValueAtPath over arbitrary words.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <cstring>
#include <vector>

using namespace tarvo::r0main;

// Cuts the input into a path and a run of words, then makes four passes over the same words:
// single values, a map, a member look-up and a write at the path. Each pass starts a fresh reader
// in its own try block, so a refusal in one doesn't stop the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // First byte: path length; then the path; the rest are the words.
    const size_t pathLength = size ? std::min<size_t>(data[0], size - 1) : 0;
    const std::string path(reinterpret_cast<const char*>(data) + (size ? 1 : 0), pathLength);
    // With 20 bytes and a first byte of 3, the path is bytes 1 to 3, the offset is 4 and two words
    // remain. A first byte of 200 is cut to 19, which leaves no words.
    const size_t offset = size ? 1 + pathLength : 0;
    std::vector<uint64_t> words((size - offset) / 8);
    if (!words.empty())
        std::memcpy(words.data(), data + offset, words.size() * 8);
    const uint64_t* b = words.data();
    const uint64_t* e = b + words.size();
    try {
        TarvoU64JsonReader r(b, e);
        // The loop ends only because building a TarvoValue moves the reader on or throws.
        while (!r.atEnd()) {
            TarvoValue v(r);
            (void)v.isTrue();
        }
    } catch (const TarvoErrorException&) {
    }
    try {
        TarvoU64JsonReader r(b, e);
        std::map<std::string, TarvoValue> m;
        r.readObjectIntoMap(m);
    } catch (const TarvoErrorException&) {
    }
    try {
        TarvoU64JsonReader r(b, e);
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        if (r.seekMember(o, U64JsonMemberName::make("instId"))) {
            std::vector<uint8_t> bytes;
            r.readByteArray(bytes);
        }
    } catch (const TarvoErrorException&) {
    }
    try {
        TarvoU64JsonReader r(b, e);
        TarvoU64JsonWriter w;
        const uint64_t value = 5;
        // The new value is passed as a half-open range of one word.
        w.setValueAtPath(path, r, &value, &value + 1);
        TarvoU64JsonReader check(w.begin, w.end);
        check.skipValue();
    } catch (const TarvoErrorException&) {
    }
    return 0;
}
