// Format loader for Delvar 'in' files (hexadecimal data bytes, "@" address
// lines, "#start"/"#symbol" directives) and ".sym" symbol files.
#pragma once

#include "loader/core/ObjectLoaderFormatSpecificLoader.h"

#include <cstdint>
#include <string>

namespace ObjectLoaderIn {
// Before recognition: ObjectLoaderErrorFormatNotRecognized "not an In file";
// afterwards ObjectLoaderError "fileName:line: message".
[[noreturn]] void throwFormatError(const std::string& message, const std::string& fileName, unsigned line,
                                   bool formatRecognized);
// ObjectLoaderError "fgets: <strerror(errno)>".
[[noreturn]] void throwReadError();
} // namespace ObjectLoaderIn

class ObjectLoaderFormatSpecificLoaderInType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override;
    std::string getName() const override { return "Delvar 'in'-file"; }
    bool isHiddenFormat() const override { return true; }

    // Reads "address name" lines; every symbol carries sectionName.
    static void loadSymbolFile(FileInterface& file, const std::string& sectionName, const std::string& fileName,
                               ObjectLoaderRawInterface& raw, bool verbose);
    // False for a blank text; true when a symbol was defined. Malformed text
    // throws ObjectLoaderError "fileName:line: message".
    static bool parseSymbolLine(const char* text, const std::string& sectionName, const std::string& fileName,
                                ObjectLoaderRawInterface& raw, bool verbose, unsigned lineNumber);
    // From the last "." of the whole name; "<none>" without one.
    static std::string sectionNameFor(const std::string& fileName);
};
