// Installation reports. The headers are scanned line by line as text; they
// are never compiled or preprocessed.
#include "foundation/install/InstallationCheck.h"

#include "foundation/env/KVEnvironmentVariables.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

bool readVariable(const char* name, std::string& value)
{
    return KVEnvironmentVariables::get_env_default(name, value, true);
}

bool directoryExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Base-10 conversion in the manner of atoi, without its undefined overflow.
int toInt(const std::string& s)
{
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

// Text between the first and the last double quote (to the end with one).
bool quotedText(const std::string& line, std::string& out)
{
    const size_t first = line.find('"');
    if (first == std::string::npos)
        return false;
    const size_t last = line.rfind('"');
    out = last == first ? line.substr(first + 1) : line.substr(first + 1, last - first - 1);
    return true;
}

bool isOriginatorChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

} // namespace

namespace vq {

std::string check_systemc_installation(int* major, int* minor)
{
    std::string line = "$SYSTEMC_HOME = ";
    std::string home;
    if (!readVariable("SYSTEMC_HOME", home))
        return line + "<not set>";
    line += home;
    if (!directoryExists(home))
        return line + " <directory does not exist>";

    const std::string path = home + "/include/sysc/kernel/sc_ver.h";
    std::string acc[5]; // major, minor, patch, standard, originator
    static const char* const names[5] = {"SC_VERSION_MAJOR", "SC_VERSION_MINOR", "SC_VERSION_PATCH",
                                         "IEEE_1666_SYSTEMC", "SC_VERSION_ORIGINATOR"};
    std::string version;
    std::ifstream in(path);
    if (!in) {
        version = "<file " + path + " not found>";
    } else {
        std::string text;
        while (std::getline(in, text)) {
            for (int k = 0; k < 5; ++k) {
                const size_t at = text.find(names[k]);
                if (at == std::string::npos)
                    continue;
                for (size_t i = at + std::char_traits<char>::length(names[k]); i < text.size(); ++i) {
                    const auto c = static_cast<unsigned char>(text[i]);
                    if (k == 4 ? isOriginatorChar(c) : (c >= '0' && c <= '9'))
                        acc[k].push_back(static_cast<char>(c));
                }
            }
        }
        if (!(acc[3] < "201101")) {
            static const char* const defaults[3] = {"2", "3", "0"};
            for (int k = 0; k < 3; ++k)
                if (acc[k].empty())
                    acc[k] = defaults[k];
        }
        version = acc[0] + "." + acc[1] + "." + acc[2];
        bool complete = false;
        if (acc[0].empty())
            version = "<SC_VERSION_MAJOR not found in " + path + ">";
        else if (acc[1].empty())
            version = "<SC_VERSION_MINOR not found in " + path + ">";
        else if (acc[2].empty())
            version = "<SC_VERSION_PATCH not found in " + path + ">";
        else
            complete = true;
        if (complete) {
            int first = 0;
            int second = 0;
            const int got = std::sscanf(version.c_str(), "%d.%d", &first, &second);
            if (got >= 1 && major)
                *major = first;
            if (got == 2 && minor)
                *minor = second;
            if (!acc[4].empty())
                version += " <" + acc[4] + ">";
        }
    }
    return line + " (Version = " + version + ")";
}

std::string check_wqlib_installation(int* major, int* minor)
{
    std::string line = "$WQLIB_HOME = ";
    std::string home;
    if (!readVariable("WQLIB_HOME", home))
        return line + "<not set>";
    line += home;
    if (!directoryExists(home))
        return line + " (directory does not exist)";

    std::string version;
    std::string build;
    std::ifstream in(home + "/include/wq/WQVersion.h");
    if (in) {
        std::string text;
        std::string quoted;
        while (std::getline(in, text)) {
            if (text.find("QUARN_WQMODELLIB_VER_STR") != std::string::npos) {
                if (quotedText(text, quoted))
                    version = quoted;
            } else if (major && text.find("QUARN_WQMODELLIB_MAJOR_STR") != std::string::npos) {
                if (quotedText(text, quoted))
                    *major = toInt(quoted);
            } else if (minor && text.find("QUARN_WQMODELLIB_MINOR_STR") != std::string::npos) {
                if (quotedText(text, quoted))
                    *minor = toInt(quoted);
            } else if (text.find("QUARN_WQMODELLIB_BUILD_STR") != std::string::npos) {
                if (quotedText(text, quoted))
                    build = quoted;
            }
        }
    }
    line += " (Version = " + version;
    if (!build.empty())
        line += "." + build;
    return line + ")";
}

namespace {

// Tabs to blanks, then outer blanks removed (a value of blanks only stays).
std::string tidyTlmValue(std::string v)
{
    for (char& c : v)
        if (c == '\t')
            c = ' ';
    const size_t b = v.find_first_not_of(' ');
    if (b == std::string::npos)
        return v;
    const size_t e = v.find_last_not_of(' ');
    return v.substr(b, e - b + 1);
}

} // namespace

std::string check_tlm_installation(int* major, int* minor)
{
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> candidates;
    for (const char* name : {"TLM_HOME", "SYSTEMC_HOME"}) {
        std::string value;
        if (!readVariable(name, value)) {
            messages.push_back(std::string(name) + " not set");
        } else if (!directoryExists(value)) {
            messages.push_back("$" + std::string(name) + "=" + value + " does not exist");
        } else {
            candidates.emplace_back(value, value + "/include/tlm/tlm_h/tlm_version.h");
            candidates.emplace_back(value, value + "/include/tlm_core/tlm_2/tlm_version.h");
        }
    }
    static const char* const names[3] = {"TLM_VERSION_MAJOR", "TLM_VERSION_MINOR", "TLM_VERSION_PATCH"};
    for (const auto& [dir, path] : candidates) {
        std::ifstream in(path);
        if (!in) {
            messages.push_back("file " + path + " not found");
            continue;
        }
        std::string values[3];
        int taken = 0;
        std::string text;
        while (taken < 3 && std::getline(in, text)) {
            for (int k = 0; k < 3; ++k) {
                if (text.find(names[k]) == std::string::npos)
                    continue;
                const std::string define = std::string("#define ") + names[k];
                const size_t at = text.find(define);
                const size_t comment = text.find("//");
                if (at != std::string::npos && comment != std::string::npos) {
                    const size_t from = at + define.size();
                    values[k] = comment >= from ? text.substr(from, comment - from) : text.substr(from);
                    ++taken;
                }
                break; // only the first name found in the line counts
            }
        }
        if (values[0].empty()) {
            messages.push_back("TLM_VERSION_MAJOR not found in " + path);
            continue;
        }
        for (std::string& v : values)
            v = tidyTlmValue(v);
        if (major)
            *major = toInt(values[0]);
        if (minor)
            *minor = toInt(values[1]);
        return "$TLM_HOME = " + dir + " (Version = " + values[0] + "." + values[1] + "." + values[2] + ")";
    }
    std::string joined;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i)
            joined += ";";
        joined += messages[i];
    }
    return "$TLM_HOME = <" + joined + ">";
}

} // namespace vq
