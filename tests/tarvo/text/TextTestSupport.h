// Helpers shared by the JSON text and rendering tests.
#pragma once

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

#include "support/RunCommand.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace texttest {

using Words = std::vector<uint64_t>;

inline Words parse(const std::string& text)
{
    tarvo::r0main::TarvoU64JsonWriter w;
    tarvo_json_parse(text, w);
    return Words(w.begin, w.end);
}

// "Class: message" of the Tarvo error that f raises, or "no error".
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
    return "no error";
}

// "Class: message" of the Tarvo error that parsing raises, or "no error".
inline std::string parseError(const std::string& text)
{
    try {
        parse(text);
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
    return "no error";
}

// The words rendered as one value that fills them all.
inline std::string render(const Words& words, tarvo::r0main::RenderFormat format)
{
    std::ostringstream os;
    (void)tarvo::r0main::renderU64Json(format, words.data(), words.size(), os);
    return os.str();
}

// Runs a command and returns what it printed (stderr included).
inline std::string run(const std::string& command, int& status)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
    status = r.status;
    return r.output;
}

// The peer script (the first word of scriptAndArguments) and the rest as given.
inline std::string peer(const std::string& scriptAndArguments)
{
    const size_t space = scriptAndArguments.find(' ');
    return pyxtest::pythonPeer(scriptAndArguments.substr(0, space)) +
        (space == std::string::npos ? "" : scriptAndArguments.substr(space));
}

inline std::string hexWords(const Words& words)
{
    std::string s;
    char buf[24];
    for (uint64_t w : words) {
        std::snprintf(buf, sizeof buf, "%s%llx", s.empty() ? "" : " ", static_cast<unsigned long long>(w));
        s += buf;
    }
    return s;
}

} // namespace texttest
