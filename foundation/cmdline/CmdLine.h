// The command-line parser in the style of the long-option getopt interface,
// the two built-in option tables and the help printer.
//
// The first call parses the whole vector into a cache; later calls with the
// same vector hand out the cached results one by one. Non-option arguments
// end up in argv[optionIndex..] after -1. Errors print one message on
// standard error and return '?'. After -1 the next call parses again;
// after '?' a further call with the same vector, unchanged, hands out what
// the scan gathered before the error and then ends as with -1.
// Process-wide state, not re-entrant: call from one thread at a time.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vq {
namespace CmdLine {

// One row of an option list; a list ends with an all-zero row.
struct Option {
    const char* name; // long name without dashes; null only in the end row
    int32_t hasArg; // 0: no argument; otherwise an argument is required
    int32_t* flag; // always null; never read or written
    int32_t value; // code returned by parse; 33..126 also gives "-<value>"
    // "[@][%TAG%]text[\001ARGNAME]"; "@" hides the row from ordinary help.
    const char* help;
};

// Both end with the end row; texts point into constant storage.
PYX_EXPORT extern const Option builtinOptions[];
PYX_EXPORT extern const Option extraBuiltinOptions[];

// The argument of the option just returned (empty for none); null after -1.
// Valid until a new vector is parsed.
PYX_EXPORT extern const char* optionArgument;
// argv index of the element holding the option just returned; after -1 the
// index of the first non-option argument (argc when there is none).
PYX_EXPORT extern int32_t optionIndex;

// Returns the option's value (long) or character (0..255, letter), '?' after
// printing an error, -1 when no option is left. letters null: built from the
// rows whose value is 33..126 (":" after those with an argument). options
// may be null. longIndex (may be null) gets the matched row's index, 0 for
// a short option.
PYX_EXPORT int parse(int argc, char** argv, const char* letters, const Option* options, int* longIndex);
// Ends a loop that its caller left before -1 or '?' (an error that ended
// the caller's loop by an exception): the next call parses afresh.
void restart();

// Appends a copy of the builtinOptions row called name, else (searchExtra)
// of the extraBuiltinOptions row. Returns false and leaves list unchanged
// when neither has it.
PYX_EXPORT bool addBuiltinOption(std::vector<Option>& list, const char* name, bool searchExtra);
PYX_EXPORT void addOptionTerminator(std::vector<Option>& list);

// Prints header, one line per shown row and footer on standard output.
// header, footer, tag may be null. showHidden also prints "@" rows, and
// rows without help as "(no help)". Tagged rows print only for their tag.
PYX_EXPORT void printHelp(const char* header, const Option* options, const char* footer, bool showHidden,
                          const char* tag);
// The help string as printed: leading "@" dropped; a "%TAG%" prefix dropped
// when tag equals TAG, otherwise the result is empty.
PYX_EXPORT std::string filterHelpText(const std::string& help, const char* tag);

// The text printHelp writes.
std::string formatHelp(const char* header, const Option* options, const char* footer, bool showHidden, const char* tag);

} // namespace CmdLine
} // namespace vq
