// Format loader for Intel Hex text files (record types 00-05, L-records).
#pragma once

#include "loader/core/ObjectLoaderFormatSpecificLoader.h"

#include <string>

class ObjectLoaderFormatSpecificLoaderHexType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override;
    std::string getName() const override { return "Intel-Hex"; }

    // The extension of the file name with its dot (after the last "/"), or ".hex".
    static std::string sectionNameFor(const std::string& fileName);
};
