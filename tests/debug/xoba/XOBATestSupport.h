// Shared helpers of the XOBA tests: running tools, a scratch directory and an
// include tree that holds only the public XOBA headers.
#pragma once

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace xobatest {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1; // exit status, -1 when the command did not exit normally
    std::string output; // standard output and standard error
};

inline CommandResult runCommand(const std::string& command)
{
    CommandResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline bool haveTool(const std::string& name) { return runCommand("command -v " + name + " >/dev/null").status == 0; }

// A fresh directory below the build tree, removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag)
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/xoba-" + tag + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// What a plug-in or a remote client compiles against.
inline const std::vector<std::string>& publicHeaders()
{
    static const std::vector<std::string> headers = {
        "interfaces/Export.h",
        "interfaces/mdlapi/CAInterface.h",
        "interfaces/xoba/XOBAReturn.h",
        "interfaces/xoba/XOBARecords.h",
        "interfaces/xoba/XOBA.h",
        "interfaces/xoba/XOBAAllUnsupported.h",
        "interfaces/xoba/XOBACallbackObj.h",
        "interfaces/xoba/XOBADisassembler.h",
    };
    return headers;
}

// Copies the public headers, and nothing else of the source tree, below dir.
inline bool makePublicIncludeTree(const fs::path& dir)
{
    std::error_code ec;
    for (const std::string& h : publicHeaders()) {
        const fs::path to = dir / h;
        fs::create_directories(to.parent_path(), ec);
        if (ec || !fs::copy_file(fs::path(PYX_TEST_SOURCE_DIR) / h, to, fs::copy_options::overwrite_existing, ec))
            return false;
    }
    return true;
}

// The C++ compilers to build plug-ins with; g++ always, clang++ when installed.
inline std::vector<std::string> pluginCompilers()
{
    std::vector<std::string> list = {"g++"};
    if (haveTool("clang++"))
        list.push_back("clang++");
    return list;
}

// Strict C++17, as a SystemC host compiles.
constexpr const char* kStrictCpp17 = "-std=c++17 -Wall -Wextra -Wpedantic -Werror";

} // namespace xobatest
