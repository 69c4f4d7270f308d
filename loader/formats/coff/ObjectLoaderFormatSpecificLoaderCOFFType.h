// Format loader for COFF images of the 'ParthusCeva OAK' processor (magic 25
// in either byte order): entry point and the raw data of loadable sections.
#pragma once

#include "loader/core/ObjectLoaderFormatSpecificLoader.h"

#include <cstdint>
#include <string>

class ObjectLoaderFormatSpecificLoaderCOFFType : public ObjectLoaderFormatSpecificLoader {
public:
    // Flags of sections that are not loaded, and of those whose data the
    // file-size check does not count.
    static constexpr uint32_t kSkipMask = 0xE12;
    static constexpr uint32_t kSizeCheckMask = 0xE13;

    // Throws ObjectLoaderErrorFormatNotRecognized for a file shorter than 20
    // bytes or without the magic number; every later problem is an
    // ObjectLoaderError.
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override;
    std::string getName() const override { return "COFF"; }
    bool isHiddenFormat() const override { return true; }

    // Reads count bytes at the file position. A read that stops at the end of
    // the file prints a warning and zero-fills the rest; any other short read
    // throws "fread error: ...".
    static void readChecked(uint8_t* buffer, uint64_t count, FileInterface& file);
};
