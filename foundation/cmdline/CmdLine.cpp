// The caching getopt-style parser.
#include "foundation/cmdline/CmdLine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vq {
namespace CmdLine {

const char* optionArgument = nullptr;
int32_t optionIndex = 0;

namespace {

// The results of one scan, handed out by the calls of one loop. They go
// only to the vector they were scanned from: the same address and count,
// and the elements as they were. After a failed scan, when the caller has
// stopped and another vector may come to the same address, the next call
// compares every element; in a loop each call compares the elements its
// result came from (of a cluster's element, which gives a result per
// letter, only its address after the first: comparing it whole at each of
// a million letters cost its square), and the last call the non-options,
// so that a loop reads its vector once more in all. A vector that differs
// is parsed as a new one: taken by address alone, the results of a failed
// scan went to the next vector there, and five non-options were copied
// into a vector of four, before its start. Non-options are kept as
// positions and read from the vector of the last call: the parser writes
// argv[0..argc-1] only.
struct ParserState {
    char** lastArgv = nullptr;
    int lastArgc = 0;
    bool filled = false;
    bool afterError = false; // the scan failed: nothing compared since
    int32_t next = 0;
    std::vector<int32_t> codes;
    std::vector<std::string> arguments;
    std::vector<int32_t> positions;
    std::vector<int32_t> lastElements; // the element that held the argument, else the option's own
    std::vector<int64_t> longIndexes;
    std::vector<int32_t> nonOptions; // positions in argv
    // Each element as scanned: its address and its text (in one buffer).
    std::vector<const char*> elements;
    std::vector<size_t> textStarts; // argc + 1 entries
    std::string texts;
    std::string program;
};

ParserState& state()
{
    static ParserState s;
    return s;
}

// The characters of a short-option list and whether each takes an argument.
struct Letters {
    bool known[256] = {};
    bool takesArg[256] = {};
};

// ":" is no option character: taking c's first occurrence in the list,
// "-:" would find the ":" that marks another option's argument and come
// back as an option code that no caller offers (58). ":" only marks
// arguments here; "-:" gets the invalid-option message.
Letters readLetters(const std::string& list)
{
    Letters l;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto c = static_cast<unsigned char>(list[i]);
        if (c == ':')
            continue;
        const bool arg = i + 1 < list.size() && list[i + 1] == ':';
        if (!l.known[c]) {
            l.known[c] = true;
            l.takesArg[c] = arg;
        }
    }
    return l;
}

std::string lettersFromOptions(const Option* options)
{
    std::string list;
    for (const Option* o = options; o && o->name; ++o) {
        if (o->value >= 33 && o->value <= 126) {
            list.push_back(static_cast<char>(o->value));
            if (o->hasArg)
                list.push_back(':');
        }
    }
    return list;
}

__attribute__((format(printf, 1, 2))) void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void append(ParserState& s, int32_t code, std::string argument, int32_t position, int32_t lastElement, int64_t row)
{
    s.codes.push_back(code);
    s.arguments.push_back(std::move(argument));
    s.positions.push_back(position);
    s.lastElements.push_back(lastElement);
    s.longIndexes.push_back(row);
}

// Remembers every element of the vector as it is now.
void snapshot(ParserState& s, int argc, char** argv)
{
    s.elements.clear();
    s.textStarts.clear();
    s.texts.clear();
    for (int i = 0; i < argc && argv; ++i) {
        s.elements.push_back(argv[i]);
        s.textStarts.push_back(s.texts.size());
        if (argv[i])
            s.texts.append(argv[i]);
    }
    s.textStarts.push_back(s.texts.size());
}

// Elements first..last of argv are those that were scanned; of element
// addressOnly (when in the range) only the address is compared.
bool unchanged(const ParserState& s, char** argv, int32_t first, int32_t last, int32_t addressOnly = -1)
{
    for (int32_t i = first; i <= last; ++i) {
        const auto k = static_cast<size_t>(i);
        if (argv[i] != s.elements[k])
            return false;
        if (!argv[i] || i == addressOnly)
            continue;
        const size_t length = s.textStarts[k + 1] - s.textStarts[k];
        if (std::strncmp(argv[i], s.texts.data() + s.textStarts[k], length) != 0 || argv[i][length] != '\0')
            return false;
    }
    return true;
}

// Scans argv[1..argc-1]; false after printing an error.
bool scan(ParserState& s, int argc, char** argv, const Letters& letters, const Option* options)
{
    bool optionsAllowed = true;
    for (int i = 1; i < argc; ++i) {
        char* element = argv[i];
        if (!element)
            continue;
        if (!optionsAllowed || element[0] != '-') {
            s.nonOptions.push_back(i);
            continue;
        }
        if (std::strcmp(element, "--") == 0) {
            optionsAllowed = false;
            continue;
        }
        if (element[1] == '\0')
            continue; // a lone "-" is dropped
        const int32_t position = i;
        if (element[1] != '-') {
            for (const char* p = element + 1; *p; ++p) {
                const auto c = static_cast<unsigned char>(*p);
                if (!letters.known[c]) {
                    fail("%s: invalid option -- %c\n", s.program.c_str(), *p);
                    return false;
                }
                if (!letters.takesArg[c]) {
                    append(s, c, std::string(), position, position, 0);
                    continue;
                }
                if (p[1] != '\0') {
                    append(s, c, std::string(p + 1), position, position, 0);
                } else if (i + 1 < argc && argv[i + 1]) {
                    ++i;
                    append(s, c, std::string(argv[i]), position, i, 0);
                } else {
                    fail("%s: option requires an argument -- %c\n", s.program.c_str(), *p);
                    return false;
                }
                break; // an argument ends the cluster
            }
            continue;
        }
        if (!options || !options->name) {
            fail("%s: unrecognized option `%s'\n", s.program.c_str(), element);
            return false;
        }
        const char* body = element + 2;
        const char* equals = std::strchr(body, '=');
        const std::string name = equals ? std::string(body, static_cast<size_t>(equals - body)) : std::string(body);
        int64_t found = -1;
        for (int64_t r = 0; options[r].name; ++r) {
            if (name == options[r].name) {
                found = r;
                break;
            }
        }
        if (found < 0) {
            int candidates = 0;
            for (int64_t r = 0; options[r].name; ++r) {
                if (std::strncmp(options[r].name, name.c_str(), name.size()) == 0) {
                    if (candidates++ == 0)
                        found = r;
                }
            }
            if (candidates > 1) {
                fail("%s: option `%s' is ambiguous\n", s.program.c_str(), element);
                return false;
            }
            if (candidates == 0) {
                fail("%s: unrecognized option `%s'\n", s.program.c_str(), element);
                return false;
            }
        }
        const Option& row = options[found];
        std::string argument;
        if (!row.hasArg) {
            if (equals) {
                fail("%s: option `%s' doesn't allow an argument\n", s.program.c_str(), element);
                return false;
            }
        } else if (equals) {
            argument = equals + 1;
        } else if (i + 1 < argc && argv[i + 1]) {
            argument = argv[++i];
        } else {
            fail("%s: option `%s' requires an argument\n", s.program.c_str(), element);
            return false;
        }
        append(s, row.value, std::move(argument), position, i, found);
    }
    return true;
}

} // namespace

void restart()
{
    ParserState& s = state();
    s.filled = false;
    s.lastArgv = nullptr;
}

int parse(int argc, char** argv, const char* letters, const Option* options, int* longIndex)
{
    ParserState& s = state();
    const auto k = static_cast<size_t>(s.next);
    const bool more = k < s.codes.size();
    // The element of the result before, when this one comes from it too (a
    // cluster's next letter): the call before compared it.
    const int32_t comparedBefore = more && k > 0 && s.positions[k] == s.lastElements[k - 1] ? s.positions[k] : -1;
    const bool same = s.filled && argv == s.lastArgv && argc == s.lastArgc &&
        (!s.afterError || unchanged(s, argv, 0, argc - 1)) &&
        (more ? unchanged(s, argv, s.positions[k], s.lastElements[k], comparedBefore)
              : std::all_of(s.nonOptions.begin(), s.nonOptions.end(),
                            [&](int32_t i) { return unchanged(s, argv, i, i); }));
    s.afterError = false;
    if (!same) {
        s.filled = false;
        s.codes.clear();
        s.arguments.clear();
        s.positions.clear();
        s.lastElements.clear();
        s.longIndexes.clear();
        s.nonOptions.clear();
        s.lastArgv = argv;
        s.lastArgc = argc;
        snapshot(s, argc, argv);
        s.filled = true;
        s.next = 0;
        const char* program = argc > 0 && argv && argv[0] ? argv[0] : "";
        const char* slash = std::strrchr(program, '/');
        s.program = slash ? slash + 1 : program;
        if (argc >= 2 && argv) {
            const Letters table = readLetters(letters ? std::string(letters) : lettersFromOptions(options));
            if (!scan(s, argc, argv, table, options)) {
                s.afterError = true;
                return '?';
            }
        }
    }
    if (static_cast<size_t>(s.next) < s.codes.size()) {
        const auto r = static_cast<size_t>(s.next++);
        optionArgument = s.arguments[r].c_str();
        optionIndex = s.positions[r];
        if (longIndex)
            *longIndex = static_cast<int>(s.longIndexes[r]);
        return s.codes[r];
    }
    const int count = argc > 0 ? argc : 0;
    const int n = static_cast<int>(s.nonOptions.size());
    // Read before any is written: a non-option may sit where another goes.
    std::vector<char*> moved;
    moved.reserve(s.nonOptions.size());
    for (const int32_t i : s.nonOptions)
        moved.push_back(argv[i]);
    for (int j = 0; j < n; ++j)
        argv[count - n + j] = moved[static_cast<size_t>(j)];
    optionIndex = count - n;
    optionArgument = nullptr;
    s.filled = false;
    return -1;
}

bool addBuiltinOption(std::vector<Option>& list, const char* name, bool searchExtra)
{
    for (const Option* o = builtinOptions; o->name; ++o) {
        if (std::strcmp(o->name, name) == 0) {
            list.push_back(*o);
            return true;
        }
    }
    if (searchExtra) {
        for (const Option* o = extraBuiltinOptions; o->name; ++o) {
            if (std::strcmp(o->name, name) == 0) {
                list.push_back(*o);
                return true;
            }
        }
    }
    return false;
}

void addOptionTerminator(std::vector<Option>& list) { list.push_back(Option{nullptr, 0, nullptr, 0, nullptr}); }

} // namespace CmdLine
} // namespace vq
