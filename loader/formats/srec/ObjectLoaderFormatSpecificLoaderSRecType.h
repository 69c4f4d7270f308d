// Format loader for Motorola S-Record text files (S0-S9, plus S4 symbol
// records and L source-reference records).
#pragma once

#include "loader/core/ObjectLoaderFormatSpecificLoader.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class ObjectLoaderFormatSpecificLoaderSRecType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override;
    std::string getName() const override { return "S-Record"; }
    // newSectionOnS0, sectionNameInS0, newSectionOnS5, newSectionOnS789 (boolean words).
    void setLoaderParameter(const std::string& name, const std::string& value) override;

    // base + the first decimal number not yet generated; remembered for the
    // lifetime of the loader so names stay unique over files.
    std::string makeUniqueSectionName(const std::string& base);
    // name itself, or makeUniqueSectionName(name) when name was generated before.
    std::string makeUniqueSectionNameIfTaken(const std::string& name);

    bool newSectionOnS0 = true;
    bool sectionNameInS0 = true;
    bool newSectionOnS5 = false;
    bool newSectionOnS789 = false;

private:
    std::set<std::string> generatedNames_;
    std::map<std::string, uint64_t> nextNumber_;
};
