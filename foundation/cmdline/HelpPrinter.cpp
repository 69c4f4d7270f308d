// Help listing of an option list: one line per row, the help texts aligned
// in one column after the widest option form.
#include "foundation/cmdline/CmdLine.h"
#include "foundation/text/StringHelpers.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vq {
namespace CmdLine {

namespace {

// The part of a help string after its byte 0x01, or null.
const char* argumentName(const char* help)
{
    if (!help)
        return nullptr;
    const char* sep = std::strchr(help, '\001');
    return sep ? sep + 1 : nullptr;
}

size_t columnWidth(const Option* options)
{
    size_t width = 0;
    for (const Option* o = options; o->name; ++o) {
        if (!o->help)
            continue;
        size_t w = 2 + std::strlen(o->name);
        if (o->hasArg) {
            const char* arg = argumentName(o->help);
            w += arg ? 1 + std::strlen(arg) : 4;
        }
        if (w > width)
            width = w;
    }
    return width;
}

} // namespace

std::string filterHelpText(const std::string& help, const char* tag)
{
    std::string text = help;
    if (!text.empty() && text[0] == '@')
        text.erase(0, 1);
    if (!text.empty() && text[0] == '%') {
        const size_t close = text.find('%', 1);
        if (close != std::string::npos) {
            if (tag && text.compare(1, close - 1, tag) == 0 && std::strlen(tag) == close - 1)
                return text.substr(close + 1);
            return std::string();
        }
    }
    return text;
}

std::string formatHelp(const char* header, const Option* options, const char* footer, bool showHidden, const char* tag)
{
    std::string out;
    if (header) {
        out += header;
        out += '\n';
    }
    if (options && options->name) {
        const size_t width = columnWidth(options);
        const std::string indent(width + 6, ' ');
        for (const Option* o = options; o->name; ++o) {
            std::string text;
            if (showHidden)
                text = o->help ? filterHelpText(o->help, tag) : std::string("(no help)");
            else if (o->help && o->help[0] != '@')
                text = filterHelpText(o->help, tag);
            const size_t cut = text.find('\001');
            if (cut != std::string::npos)
                text.erase(cut);
            if (text.empty())
                continue;

            std::string shortColumn(4, ' ');
            if (o->value <= 126 && std::isalnum(static_cast<unsigned char>(o->value & 0xff))) {
                shortColumn = "-";
                shortColumn += static_cast<char>(o->value & 0xff);
                shortColumn += ", ";
            }
            std::string longColumn = std::string("--") + o->name;
            if (o->hasArg) {
                const char* arg = argumentName(o->help);
                longColumn += arg ? std::string(" ") + arg : std::string(" ARG");
            }
            if (longColumn.size() < width)
                longColumn.append(width - longColumn.size(), ' ');
            // Continuation lines line up under the text, unless they start
            // with "@", which puts them in the first column.
            replaceAll(text, "\n", "\n" + indent);
            replaceAll(text, "\n" + indent + "@", "\n");
            out += shortColumn + longColumn + "  " + text + "\n";
        }
    }
    if (footer) {
        out += footer;
        out += '\n';
    }
    out += '\n';
    return out;
}

void printHelp(const char* header, const Option* options, const char* footer, bool showHidden, const char* tag)
{
    const std::string text = formatHelp(header, options, footer, showHidden, tag);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace CmdLine
} // namespace vq
