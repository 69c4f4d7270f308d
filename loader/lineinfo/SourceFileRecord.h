// One entry of a DWARF line program's file-name table (DWARF 4 6.2.4, items
// 11-12) and the normalised path that the line tables store for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SourceFileRecord {
    std::string name = "<invalid source file>";
    uint64_t directory = ~uint64_t{0}; // index into the program's include directories
    uint64_t modificationTime = 0;
    uint64_t length = 0;

    // Reads a NUL-terminated name and three ULEB128 numbers, never at or past end.
    static SourceFileRecord Read(const uint8_t*& cursor, const uint8_t* end);
};

// The record's name joined to its include directory, with '\' read as '/',
// empty and "." components dropped and ".." folded into the path before it.
// Index 0 of includeDirectories stands for the compilation directory.
std::string MakeSourceFilePath(const SourceFileRecord& record, const std::vector<std::string>& includeDirectories);
