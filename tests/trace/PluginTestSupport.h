// Helpers of the plug-in manager tests: plug-in libraries built at test time
// from the public plug-in headers, in-process fake factories and instances
// that record what the host calls, and stream capture.
#pragma once

#include "TraceTestSupport.h"

#include "foundation/singletons/GlobalData.h"
#include "support/RunCommand.h"
#include "trace/LoadedPlugin.h"
#include "interfaces/yrb/ParameterInterface.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace plugintest {

namespace fs = std::filesystem;

// What a plug-in compiles against, and nothing else of the tree.
inline const std::vector<std::string>& publicPluginHeaders()
{
    static const std::vector<std::string> headers = {
        "interfaces/Export.h",          "interfaces/mdlapi/CAInterface.h", "interfaces/xoba/XOBARecords.h",
        "interfaces/xoba/XOBAReturn.h", "interfaces/yrb/PluginFactory.h",  "interfaces/yrb/PluginInstance.h",
    };
    return headers;
}

struct Variant {
    const char* name;
    int factoryRev;
    int entryKind;
};

// The libraries of hosts/test_plugin.cpp; built once per process.
inline const std::vector<Variant>& variants()
{
    static const std::vector<Variant> list = {
        {"rev0", 0, 0}, {"rev1", 1, 0}, {"both", 1, 1}, {"tarvo", 1, 2}, {"null", 1, 3}, {"nofactory", 1, 4},
    };
    return list;
}

// Built once and shared by the test processes: each library is compiled to a
// private name and renamed into place, and rebuilt when its sources are newer.
class PluginLibraries {
public:
    static PluginLibraries& get()
    {
        static PluginLibraries libs;
        return libs;
    }
    // Path of the variant's library, or empty when it failed to build (error() says why).
    std::string path(const std::string& variant) const
    {
        auto it = m_paths.find(variant);
        return it == m_paths.end() ? std::string() : it->second;
    }
    // The rev1 variant built as "qlet.so", alone in its directory.
    std::string qletDir() const { return (m_dir / "qletdir").string(); }
    const std::string& error() const { return m_error; }
    const fs::path& dir() const { return m_dir; }

private:
    PluginLibraries() : m_dir(fs::path(PYX_TEST_BINARY_DIR) / "trace-plugin-libs"), m_scratch("plugin-build")
    {
        const fs::path include = m_scratch.path() / "include";
        const fs::path src = fs::path(PYX_TEST_SOURCE_DIR);
        std::error_code ec;
        fs::create_directories(m_dir / "qletdir", ec);
        m_newest = fs::last_write_time(src / "tests/trace/hosts/test_plugin.cpp", ec);
        for (const std::string& h : publicPluginHeaders()) {
            fs::create_directories((include / h).parent_path(), ec);
            if (!fs::copy_file(src / h, include / h, fs::copy_options::overwrite_existing, ec)) {
                m_error += "cannot copy " + h + "\n";
                return;
            }
            m_newest = std::max(m_newest, fs::last_write_time(src / h, ec));
        }
        for (const Variant& v : variants())
            build(v, m_dir / (std::string("libtest_") + v.name + ".so"), v.name);
        build({"qlet", 1, 0}, m_dir / "qletdir" / "qlet.so", "qlet");
    }

    void build(const Variant& v, const fs::path& out, const std::string& key)
    {
        std::error_code ec;
        if (fs::exists(out, ec) && fs::last_write_time(out, ec) > m_newest) {
            m_paths[key] = out.string();
            return;
        }
        const fs::path tmp = m_scratch.path() / out.filename();
        const std::string cmd = "g++ -std=c++17 -Wall -Wextra -Werror -O1 -shared -fPIC -fvisibility=hidden -I" +
            pyxtest::shellQuote((m_scratch.path() / "include").string()) +
            " -DFACTORY_REV=" + std::to_string(v.factoryRev) + " -DENTRY_KIND=" + std::to_string(v.entryKind) +
            " -DPLUGIN_TAG='\"" + v.name + "\"' -o " + pyxtest::shellQuote(tmp.string()) + " " +
            pyxtest::shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/tests/trace/hosts/test_plugin.cpp");
        const pyxtest::CommandResult r = pyxtest::runCommand(cmd, true);
        if (r.status != 0) {
            m_error += cmd + "\n" + r.output;
            return;
        }
        // rename() replaces atomically: a process that races us sees one whole library.
        if (std::rename(tmp.c_str(), out.c_str()) != 0) {
            m_error += "cannot move " + tmp.string() + " to " + out.string() + "\n";
            return;
        }
        m_paths[key] = out.string();
    }

    fs::path m_dir;
    tracetest::ScratchDir m_scratch;
    fs::file_time_type m_newest;
    std::map<std::string, std::string> m_paths;
    std::string m_error;
};

// Lines written by the test plug-ins while it lives; the variable is put back after.
class MarkerFile {
public:
    MarkerFile()
        : m_path(std::string(PYX_TEST_BINARY_DIR) + "/trace-markers-" + std::to_string(getpid()) + "-" +
                 std::to_string(++counter())),
          m_env("PYX_TEST_PLUGIN_MARKERS", m_path.c_str())
    {
        std::remove(m_path.c_str());
    }
    ~MarkerFile() { std::remove(m_path.c_str()); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::ifstream in(m_path);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& l : lines())
            n += l == line;
        return n;
    }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::string m_path;
    tracetest::ScopedEnv m_env;
};

// Both plug-in lists, the verbose switches and the special plug-in flag,
// cleared for a test and put back after it.
class CleanPluginEnvironment {
public:
    CleanPluginEnvironment()
        : m_trace("KV_TRACE_PLUGINS", nullptr), m_plugins("KV_PLUGINS", nullptr),
          m_traceVerbose("KV_TRACE_PLUGINS_VERBOSE", nullptr), m_verbose("KV_PLUGINS_VERBOSE", nullptr)
    {
        m_flag = vq::GlobalData::instance()->optimizationLevelSet;
        vq::GlobalData::instance()->optimizationLevelSet = 0;
    }
    ~CleanPluginEnvironment() { vq::GlobalData::instance()->optimizationLevelSet = m_flag; }

private:
    tracetest::ScopedEnv m_trace, m_plugins, m_traceVerbose, m_verbose;
    uint8_t m_flag;
};

inline mdlapi::XOBAParameterInfo_t paramInfo(uint32_t id, const std::string& name, uint32_t type, int64_t def = 0,
                                             const std::string& defString = "")
{
    mdlapi::XOBAParameterInfo_t p{};
    p.id = id;
    std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
    p.dataType = type;
    p.defaultValue = def;
    std::strncpy(p.defaultString, defString.c_str(), sizeof p.defaultString - 1);
    return p;
}

// Every call the host makes into fake plug-in code, in order.
inline std::vector<std::string>& callLog()
{
    static std::vector<std::string> log;
    return log;
}

inline mdlapi::CAInterface* answer(mdlapi::CAInterface* self, const char* own, int revision, const char* ifName,
                                   uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName)
        return nullptr;
    int rev = 0;
    if (std::strcmp(ifName, own) == 0)
        rev = revision;
    else if (std::strcmp(ifName, "mdlapi.CAInterface") != 0)
        return nullptr;
    if (rev < 0 || minRev > static_cast<uint32_t>(rev))
        return nullptr;
    if (actualRev)
        *actualRev = static_cast<uint32_t>(rev);
    return self;
}

// The parameter interface a fake instance may offer; records the calls.
class FakeParameters : public YRB::v0::ParameterInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return answer(this, IFNAME(), 0, ifName, minRev, actualRev);
    }
    mdlapi::XOBAReturn_t GetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                       mdlapi::XOBAParameterInfo_t*) override
    {
        callLog().push_back("GetParameters " + std::to_string(start) + " " + std::to_string(desired));
        if (actual)
            *actual = 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBAReturn_t GetParameterInfo(const char* name, mdlapi::XOBAParameterInfo_t*) override
    {
        callLog().push_back(std::string("GetParameterInfo ") + name);
        return mdlapi::XOBA_STATUS_ArgNotSupported;
    }
    mdlapi::XOBAReturn_t GetParameterValues(uint32_t count, uint32_t*, mdlapi::XOBAParameterValue_t*) override
    {
        callLog().push_back("GetParameterValues " + std::to_string(count));
        return mdlapi::XOBA_STATUS_BufferSize;
    }
    mdlapi::XOBAReturn_t SetParameters(uint32_t count, mdlapi::XOBAParameterValue_t*,
                                       mdlapi::XOBAFactoryErrorMessage_t*) override
    {
        callLog().push_back("SetParameters " + std::to_string(count));
        return mdlapi::XOBA_STATUS_OK;
    }
};

// A plug-in instance of revision 0, 1, or none (-1: answers no "PluginInstance0").
class FakeInstance : public YRB::v1::PluginInstance {
public:
    FakeInstance(std::string name, int revision) : m_name(std::move(name)), revision(revision) {}

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (parameters && ifName && std::strcmp(ifName, YRB::v0::ParameterInterface::IFNAME()) == 0)
            return parameters->ObtainInterface(ifName, minRev, actualRev);
        return answer(this, IFNAME(), revision, ifName, minRev, actualRev);
    }
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* registry) override
    {
        callLog().push_back(m_name + " RegisterSimulation" + (registry ? "" : " null"));
        return status;
    }
    void release() override
    {
        callLog().push_back(m_name + " release");
        released = true;
    }
    const char* getName() override { return nullName ? nullptr : m_name.c_str(); }

    mdlapi::XOBAReturn_t registerPhase(mdlapi::CAInterface* registry, uint32_t phase) override
    {
        if (!recordPhases)
            return YRB::v1::PluginInstance::registerPhase(registry, phase);
        callLog().push_back(m_name + " registerPhase " + std::to_string(phase) + (registry ? "" : " null"));
        return status;
    }
    bool wantsPhase(uint32_t phase) override
    {
        if (!recordPhases)
            return YRB::v1::PluginInstance::wantsPhase(phase);
        callLog().push_back(m_name + " wantsPhase " + std::to_string(phase));
        return wanted.count(phase) != 0;
    }
    mdlapi::XOBAReturn_t setAvailablePhases(const std::set<uint32_t>& phases) override
    {
        if (!recordPhases)
            return YRB::v1::PluginInstance::setAvailablePhases(phases);
        std::string line = m_name + " setAvailablePhases";
        for (uint32_t p : phases)
            line += " " + std::to_string(p);
        callLog().push_back(line);
        return availableStatus;
    }

    std::string m_name;
    int revision;
    bool recordPhases = false; // false: the default bodies of the revision-1 operations
    std::set<uint32_t> wanted;
    mdlapi::XOBAReturn_t status = mdlapi::XOBA_STATUS_OK;
    mdlapi::XOBAReturn_t availableStatus = mdlapi::XOBA_STATUS_OK;
    bool nullName = false;
    bool released = false;
    FakeParameters* parameters = nullptr;
};

// A factory of revision 0 or 1 whose instances are FakeInstance objects.
class FakeFactory : public YRB::v1::PluginFactory {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (throwOnObtain)
            throw std::logic_error("obtain failed");
        return answer(this, "PluginFactory0", revision, ifName, minRev, actualRev);
    }
    uint32_t getNumberOfParameters() override { return static_cast<uint32_t>(params.size()); }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override
    {
        if (!infos)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        for (size_t i = 0; i < params.size(); ++i)
            infos[i] = params[i];
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override
    {
        if (throwOnInstantiate)
            throw std::runtime_error("instantiate failed");
        Call c{name, {}, values == nullptr};
        for (uint32_t i = 0; i < count; ++i)
            c.values.push_back(values[i]);
        calls.push_back(c);
        if (failInstantiate)
            return nullptr;
        instances.push_back(std::make_unique<FakeInstance>(name, instanceRevision));
        return instances.back().get();
    }
    void release() override {}
    const char* getName() override { return typeName.c_str(); }

    struct Call {
        std::string name;
        std::vector<mdlapi::XOBAParameterValue_t> values;
        bool nullArray;
    };

    int revision = 1;
    int instanceRevision = 1;
    std::string typeName = "FAKE";
    std::vector<mdlapi::XOBAParameterInfo_t> params;
    bool throwOnObtain = false;
    bool throwOnInstantiate = false;
    bool failInstantiate = false;
    std::vector<Call> calls;
    std::vector<std::unique_ptr<FakeInstance>> instances;
};

// Built-in entries "<<internal><fakeN>>" (N 0 to 3) that return the factory in slot N.
inline mdlapi::CAInterface*& fakeSlot(int n)
{
    static mdlapi::CAInterface* slots[4] = {};
    return slots[n];
}

template <int N>
mdlapi::CAInterface* fakeEntry()
{
    if (N == 3)
        throw std::runtime_error("entry failed");
    return fakeSlot(N);
}

// Puts a factory into slot n (null: the entry returns null) for the life of the object.
class FakeBuiltin {
public:
    FakeBuiltin(int n, mdlapi::CAInterface* object) : m_n(n)
    {
        static const vq::PluginEntryFunction entries[] = {fakeEntry<0>, fakeEntry<1>, fakeEntry<2>, fakeEntry<3>};
        fakeSlot(n) = object;
        vq::registerBuiltinPlugin("fake" + std::to_string(n), entries[n]);
    }
    ~FakeBuiltin()
    {
        fakeSlot(m_n) = nullptr;
        vq::registerBuiltinPlugin("fake" + std::to_string(m_n), nullptr);
    }
    static std::string path(int n) { return "<<internal><fake" + std::to_string(n) + ">>"; }

private:
    int m_n;
};

inline std::string textOf(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

} // namespace plugintest
