// Shared helpers of the loader tests: a client that records every call, a
// scratch directory, environment overrides and shell helpers.
#pragma once

#include "loader/core/LoaderWarnings.h"
#include "loader/core/ObjectLoader.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace loadertest {

struct Packet {
    uint32_t space;
    uint64_t address;
    std::vector<uint8_t> bytes;
    uint32_t flags;
    uint32_t type;
};
struct Symbol {
    uint32_t space;
    std::string name;
    uint64_t address;
    uint64_t size;
    uint32_t binding;
    uint32_t type;
};
struct SourceRef {
    uint32_t space;
    uint64_t address;
    std::string file;
    uint32_t line;
};
struct Info {
    uint32_t space;
    std::string key;
    std::string str;
    uint64_t num;
    const void* any;
};

class RecordingClient : public ObjectLoaderInterface {
public:
    bool putPacket(uint32_t spaceId, uint64_t address, const uint8_t* data, uint32_t length, uint32_t flags,
                   uint32_t type) override
    {
        // Huge packets (the chunking test) are recorded by length only.
        Packet p{spaceId, address, {}, flags, type};
        if (length <= (1u << 20))
            p.bytes.assign(data, data + length);
        packets.push_back(std::move(p));
        lengths.push_back(length);
        events.push_back("packet " + hexText(address));
        return true;
    }
    void putSymbol(uint32_t spaceId, const char* symbolName, uint64_t address, uint64_t size, uint32_t binding,
                   uint32_t type) override
    {
        symbols.push_back(Symbol{spaceId, symbolName, address, size, binding, type});
        events.push_back("symbol " + std::string(symbolName) + " " + hexText(address));
    }
    void putProgramExecutionStartAddress(uint64_t address) override
    {
        starts.push_back(address);
        events.push_back("start " + hexText(address));
    }
    void putSourceReference(uint32_t spaceId, uint64_t address, const char* fileName, uint32_t lineNumber) override
    {
        refs.push_back(SourceRef{spaceId, address, fileName, lineNumber});
        events.push_back("ref " + hexText(address) + " " + fileName + ":" + std::to_string(lineNumber));
    }
    void putSpecificObjectInfo(uint32_t spaceId, const char* key, const char* strValue, uint64_t numValue,
                               const void* anyValue) override
    {
        infos.push_back(Info{spaceId, key ? key : "", strValue ? strValue : "", numValue, anyValue});
    }

    // Every delivered byte by address; a byte delivered twice must agree.
    std::map<uint64_t, uint8_t> image() const
    {
        std::map<uint64_t, uint8_t> m;
        for (const Packet& p : packets)
            for (size_t i = 0; i < p.bytes.size(); ++i) {
                auto [it, fresh] = m.emplace(p.address + i, p.bytes[i]);
                EXPECT_TRUE(fresh || it->second == p.bytes[i]) << "conflicting byte at " << p.address + i;
            }
        return m;
    }
    bool empty() const { return packets.empty() && symbols.empty() && starts.empty() && refs.empty() && infos.empty(); }

    std::vector<Packet> packets;
    std::vector<uint32_t> lengths;
    std::vector<Symbol> symbols;
    std::vector<uint64_t> starts;
    std::vector<SourceRef> refs;
    std::vector<Info> infos;
    // Every delivery in order ("packet 0x10", "ref 0x1000 main.c:42", ...),
    // and the warnings of an EventWarnings handler among them.
    std::vector<std::string> events;

    static std::string hexText(uint64_t v)
    {
        char b[24];
        std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
        return b;
    }
};

// A raw client that keeps nothing but the count of data bytes delivered to it,
// for loads whose data is too large (or too often read) to hold.
struct CountingRaw : ObjectLoaderRawInterface {
    uint64_t delivered = 0;
    void putRawData(const char*, uint64_t, uint64_t size, const uint8_t* d, uint32_t, uint32_t) override
    {
        if (d)
            delivered += size;
    }
    void putSymbol(const char*, uint64_t, uint64_t, const char*, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint64_t, const char*, const char*, uint32_t) override {}
    void putSpecificObjectInfo(const char*, const char*, const char*, uint64_t, const void*) override {}
    uint32_t getRawInterfaceVersion() const override { return 4; }
};

// Made current, it records each loader warning into a client's event list
// ("warning " and the text), so the order of warnings and deliveries shows.
class EventWarnings : public pyx::LoaderWarningHandler {
public:
    explicit EventWarnings(RecordingClient& client) : client_(client), scope_(this) {}
    void warning(const pyx::LoaderWarning& w) override { client_.events.push_back("warning " + w.text); }

private:
    RecordingClient& client_;
    pyx::ScopedLoaderWarningHandler scope_;
};

// A fresh directory below the build tree, removed with its files.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/loader-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        if (!made)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = made ? made : "/tmp";
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (ec)
            std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string p = file(name);
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p;
    }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell command; returns its exit status and its standard output.
inline int shell(const std::string& command, std::string* output = nullptr)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(command);
    if (output)
        *output = r.output;
    return r.status >= 128 ? -1 : r.status;
}

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadOld_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Runs f with the standard output (and optionally error) captured.
template <typename F>
std::string captureStdout(F&& f)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
template <typename F>
std::string captureStderr(F&& f)
{
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    f();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// The message of the ObjectLoaderError that f throws ("" when none).
template <typename E = ObjectLoaderError, typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

inline std::vector<uint8_t> bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Loads one file with a fresh loader and default settings, with stdout kept;
// returns the name of the format that took it (from the verbose trace), or
// the error text prefixed with "error: ".
inline std::string loadAndName(const std::string& path, RecordingClient& client, std::string* output = nullptr,
                               uint32_t extraVerbose = 0)
{
    ObjectLoader loader(nullptr, &client);
    loader.setVerbose(OBJECT_LOADER_VERBOSE_GENERAL | extraVerbose);
    std::string error;
    std::string out = captureStdout([&] {
        try {
            loader.loadFile(path);
        } catch (const ObjectLoaderError& e) {
            error = e.what();
        }
    });
    if (output)
        *output = out;
    if (!error.empty())
        return "error: " + error;
    std::string marker = "' of format '";
    size_t at = out.rfind(marker);
    if (at == std::string::npos)
        return "?";
    size_t end = out.find("' successfully loaded", at);
    return out.substr(at + marker.size(), end - at - marker.size());
}

// Result of running one format loader directly on a file.
struct FormatRun {
    std::string error; // what() of the exception, "" when none
    bool notRecognized = false; // the exception was ObjectLoaderErrorFormatNotRecognized
    std::string out; // standard output during the load
};

inline FormatRun runFormat(ObjectLoader& loader, const std::string& format, const std::string& path,
                           bool verbose = false)
{
    FormatRun r;
    ObjectLoaderFormatSpecificLoader* l = loader.findFormatSpecificLoader(format);
    if (!l) {
        ADD_FAILURE() << "no loader " << format;
        return r;
    }
    r.out = captureStdout([&] {
        try {
            RawFileInterface file(path.c_str());
            l->load(file, loader, verbose);
        } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
            r.error = e.what();
            r.notRecognized = true;
        } catch (const ObjectLoaderError& e) {
            r.error = e.what();
        }
    });
    return r;
}

// text with every "FILE" replaced by path.
inline std::string withPath(const std::string& text, const std::string& path)
{
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find("FILE", from)) != std::string::npos; from = at + 4)
        out.append(text, from, at - from).append(path);
    out.append(text, from, std::string::npos);
    return out;
}

// Hex digits of bytes, upper case.
inline std::string hex(const std::vector<uint8_t>& v)
{
    std::string s;
    char b[3];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02X", x);
        s += b;
    }
    return s;
}

} // namespace loadertest
