// Format loader for Verilog memory images ($readmemh text): data words in a
// number base, "@" word addresses, "//" and "/* */" comments, "_" separators.
#pragma once

#include "loader/core/ObjectLoaderFormatSpecificLoader.h"

#include <string>
#include <string_view>

// The reading algorithm; a subclass names the format and the number base.
class ObjectLoaderFormatSpecificLoaderVerilogType : public ObjectLoaderFormatSpecificLoader {
public:
    // Reads the whole file before delivering anything, so a file refused
    // half-way leaves no data behind for the next format loader's client.
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override;
    virtual unsigned getNumberBase() const = 0;

    // Every character a digit of base (2 or 16); empty text is valid. Other
    // bases throw ObjectLoaderError "internal error; invalid number base.".
    static bool isValidNumber(std::string_view text, unsigned base);
    // The file-name extension with its dot when it follows the first
    // character of the last path element; otherwise ".hex".
    static std::string sectionNameFor(const std::string& fileName);
};

class ObjectLoaderFormatSpecificLoaderVerilogHexType : public ObjectLoaderFormatSpecificLoaderVerilogType {
public:
    std::string getName() const override { return "Verilog-Hex"; }
    unsigned getNumberBase() const override { return 16; }
};
