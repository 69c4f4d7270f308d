// Function and section address ranges of an image, sorted on first query,
// with nesting (parent links), uncovered ranges ("holes") and lookups.
//
// Records and parent links are valid until the next change. Not thread-safe.
#pragma once

#include "loader/core/SharedText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DebugInfoDB {

struct FunctionInfoRecord {
    SharedText name; // shared by the records of one name
    uint64_t start = 0;
    uint64_t end = 0; // exclusive
    uint8_t flag = 0;
    FunctionInfoRecord* parent = nullptr; // innermost enclosing function; set by finalize

    bool operator<(const FunctionInfoRecord& o) const { return start != o.start ? start < o.start : end < o.end; }
};

class FunctionInfoDB {
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    FunctionInfoDB() { init(); }

    void init();
    // Drops the functions (sections and holes stay) and resets the options.
    void clear();
    void addFunction(const FunctionInfoRecord& record);
    void addSection(const FunctionInfoRecord& record);
    uint32_t functionCount() const { return static_cast<uint32_t>(functions.size()); }
    // Clears the mode bit of odd start addresses (code of machine 40).
    void adjustQuibFunctions();
    void setNestedLookup(bool on) { nestedLookup = on ? 1 : 0; }
    void setHoleSearchDepth(int32_t depth);
    void markDirty();

    // Sorts, rebuilds the holes (unless the depth is -1) and the parent links.
    void finalize();
    const FunctionInfoRecord* functionAt(uint32_t index);
    uint32_t indexOfFunction(const std::string& name);
    std::vector<std::string> functionNames();
    // Function that holds address, or null.
    const FunctionInfoRecord* findFunction(uint64_t address);
    // Gives zero-size functions the room up to what follows them.
    void completeSizes();
    // Prefixes nested functions with their parent's name and '.'.
    void qualifyNames();
    // Keeps only the outermost functions.
    void removeNested();

    std::vector<FunctionInfoRecord> functions;
    std::vector<FunctionInfoRecord> sections;
    uint8_t dirty = 0;
    std::vector<FunctionInfoRecord> holes;
    uint8_t nestedLookup = 0;
    int32_t holeSearchDepth = -1;
    uint8_t unusedFlag = 0;
    const FunctionInfoRecord* lastFound = nullptr; // cache of the last address query
};

} // namespace DebugInfoDB
