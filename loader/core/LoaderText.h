// Text helpers shared by the line-oriented format loaders.
#pragma once

#include <cstdint>
#include <string>

// Removes leading and trailing isspace() characters (carriage return included).
void loaderTrimWhiteSpace(std::string& s);
// Removes trailing isspace() characters only.
void loaderTrimTrailingWhiteSpace(std::string& s);
bool loaderIsWhiteSpace(char c);
bool loaderIsHexDigit(char c);
// Value of a hexadecimal digit; the caller has checked it.
unsigned loaderHexDigitValue(char c);

// An L-record: "L", a hexadecimal address, optional blanks, a file name up to
// ":", ":", a decimal line number. wellFormed is false when no decimal digit
// follows the ":".
struct LoaderLRecord {
    bool wellFormed = false;
    uint64_t address = 0;
    std::string fileName;
    uint32_t lineNumber = 0;
};
LoaderLRecord loaderParseLRecord(const std::string& line);
