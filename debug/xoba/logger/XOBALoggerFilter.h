// The call logger's filter file: a call-number window and the identifiers of
// methods whose details are not logged. The reader takes outside text: it
// never fails, it reports what it cannot use and goes on.
#pragma once

#include "debug/xoba/XOBACallTable.h"

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace XOBA2Logger {

struct XOBALoggerFilter {
    uint32_t fromCallNo = 0;
    uint32_t toCallNo = 0;
    std::vector<int> methodsOff; // indices into the XOBA method table
    std::vector<int> disassemblerOff; // indices into the disassembler table
    std::vector<int> callbacksOff; // indices into the callback table
};

constexpr int kMethodCount = mdlapi::XOBA_LOG_METHOD_COUNT;
constexpr int kCallbackCount = 13;
constexpr int kDisassemblerCount = 12;

// The identifier tables, in index order; the methods' from the call table.
extern const std::array<const char*, kMethodCount> kMethodIdentifiers;
extern const char* const kCallbackIdentifiers[kCallbackCount];
extern const char* const kDisassemblerIdentifiers[kDisassemblerCount];

// Reads the lines of a filter file into filter; an unknown identifier is
// reported on out and skipped.
void readFilterLines(std::istream& in, XOBALoggerFilter& filter, std::ostream& out);

} // namespace XOBA2Logger
