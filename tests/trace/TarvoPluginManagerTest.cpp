// Tarvo plug-ins in the manager, against a stand-in for the Tarvo requests:
// which factory instances count, how descriptions become parameter records,
// which values each instance receives, and the failures.
#include "PluginTestSupport.h"

#include "trace/TarvoPluginClient.h"
#include "trace/TracePluginManager.h"

#include <gtest/gtest.h>

namespace {

using namespace plugintest;
using vq::TarvoPluginParameter;
using vq::TracePluginManagerImpl;

std::vector<mdlapi::XOBAParameterValue_t> defaults(TracePluginManagerImpl& m)
{
    std::vector<mdlapi::XOBAParameterValue_t> values;
    for (const mdlapi::XOBAParameterInfo_t& d : m.getParameterInfos()) {
        mdlapi::XOBAParameterValue_t v{};
        v.parameterID = d.id;
        v.dataType = d.dataType;
        v.intValue = d.defaultValue;
        std::memcpy(v.stringValue, d.defaultString, sizeof v.stringValue);
        values.push_back(v);
    }
    return values;
}

struct Factory {
    bool supports = true;
    std::vector<TarvoPluginParameter> parameters;
    bool success = true;
    std::vector<vq::TarvoPluginError> errors;
};

// Records every request; instance ids are 10 + the factory's index.
struct Log {
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::vector<vq::TarvoPluginValue>>> instantiations;
};

class FakeClient : public vq::TarvoPluginClient {
public:
    FakeClient(std::vector<Factory> f, Log& l, bool loads = true) : factories(std::move(f)), log(l), loads(loads) {}
    bool load(const std::string&, std::vector<uint64_t>& ids, std::string& error) override
    {
        log.calls.push_back("load");
        if (!loads) {
            error = "E_error_loading_plugin";
            return false;
        }
        for (size_t i = 0; i < factories.size(); ++i)
            ids.push_back(10 + i);
        return true;
    }
    bool supportsInstantiate(uint64_t id) override
    {
        log.calls.push_back("check " + std::to_string(id));
        return factories.at(id - 10).supports;
    }
    bool getParameterInfo(uint64_t id, std::vector<TarvoPluginParameter>& out) override
    {
        log.calls.push_back("info " + std::to_string(id));
        out = factories.at(id - 10).parameters;
        return true;
    }
    bool instantiate(uint64_t id, const std::string& name, const std::vector<vq::TarvoPluginValue>& values,
                     bool& success, std::vector<vq::TarvoPluginError>& errors, std::string&) override
    {
        log.calls.push_back("instantiate " + std::to_string(id) + " " + name);
        log.instantiations.emplace_back(name, values);
        success = factories.at(id - 10).success;
        errors = factories.at(id - 10).errors;
        return true;
    }
    std::vector<Factory> factories;
    Log& log;
    bool loads;
};

TarvoPluginParameter param(uint64_t rscId, const std::string& name, const std::string& type, uint64_t bitWidth)
{
    TarvoPluginParameter p;
    p.rscId = rscId;
    p.name = name;
    p.description = name + " text";
    p.type = type;
    p.bitWidth = bitWidth;
    return p;
}

class TarvoPlugins : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PluginLibraries::get().error(), ""); }
    std::string lib() { return PluginLibraries::get().path("tarvo"); }

    // Loads list from KV_PLUGINS with the stand-in, then instantiates every
    // instance at its defaults; standard error goes to err.
    void run(const std::string& list, std::vector<Factory> factories, bool loads = true)
    {
        tracetest::ScopedEnv plugins("KV_PLUGINS", list.c_str());
        manager = TracePluginManagerImpl::create();
        manager->setTarvoPluginClient(std::make_unique<FakeClient>(std::move(factories), log, loads));
        testing::internal::CaptureStderr();
        manager->loadPlugins();
        manager->instantiatePlugins(defaults(*manager));
        err = testing::internal::GetCapturedStderr();
    }

    CleanPluginEnvironment env;
    std::unique_ptr<TracePluginManagerImpl> manager;
    Log log;
    std::string err;
};

} // namespace

TEST_F(TarvoPlugins, DescriptionsBecomeParameterRecordsUnderTheInstanceName)
{
    struct Case {
        const char* type;
        uint64_t bitWidth;
        uint32_t dataType;
    };
    const Case cases[] = {
        {"noValue", 0, mdlapi::XOBA_PARAM_INVALID}, {"string", 0, mdlapi::XOBA_PARAM_STRING},
        {"numeric", 1, mdlapi::XOBA_PARAM_BOOL},    {"numeric", 32, mdlapi::XOBA_PARAM_INT},
        {"", 1, mdlapi::XOBA_PARAM_BOOL},           {"", 64, mdlapi::XOBA_PARAM_INT},
        {"float", 32, mdlapi::XOBA_PARAM_INVALID},
    };
    Factory f;
    for (size_t i = 0; i < std::size(cases); ++i)
        f.parameters.push_back(param(0x100000000ull + i, "p" + std::to_string(i), cases[i].type, cases[i].bitWidth));
    f.parameters[3].min = {uint64_t(-5), 9};
    f.parameters[3].max = {100};
    f.parameters[3].defaultData = {42, 1};
    f.parameters[3].initOnly = true;
    f.parameters[1].defaultString = std::string(2000, 'd');
    run("inst=" + lib(), {f});
    const auto infos = manager->getParameterInfos();
    ASSERT_EQ(infos.size(), std::size(cases)) << err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(infos[i].name), "inst.p" + std::to_string(i));
        EXPECT_EQ(std::string(infos[i].description), "inst.p" + std::to_string(i) + " text");
        EXPECT_EQ(infos[i].dataType, cases[i].dataType);
        EXPECT_EQ(infos[i].isRunTime, i != 3);
    }
    // the records keep the low 32 bits of "rscId"; the manager's list numbers them
    EXPECT_EQ(manager->declaredParameters()[3].id, 3u);
    EXPECT_EQ(infos[3].minValue, -5);
    EXPECT_EQ(infos[3].maxValue, 100);
    EXPECT_EQ(infos[3].defaultValue, 42);
    EXPECT_EQ(infos[0].minValue, 0);
    EXPECT_EQ(std::string(infos[1].defaultString), std::string(1023, 'd'));
}

// Only factories that offer "plugin_instantiate" count; the later one's
// descriptions replace the earlier one's.
TEST_F(TarvoPlugins, OnlySupportingInstancesAreFactories)
{
    Factory a, b, c;
    a.parameters = {param(1, "x", "numeric", 32)};
    b.supports = false;
    b.parameters = {param(2, "never", "numeric", 32)};
    c.parameters = {param(3, "y", "string", 0)};
    run("inst=" + lib(), {a, b, c});
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"load", "check 10", "info 10", "check 11", "check 12", "info 12",
                                        "instantiate 10 inst", "instantiate 12 inst"}))
        << err;
    const auto infos = manager->getParameterInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(std::string(infos[0].name), "inst.y");
    EXPECT_EQ(err, "");
}

TEST_F(TarvoPlugins, WithoutFactoriesLoadingAndInstantiatingSucceedWithoutACall)
{
    Factory a;
    a.supports = false;
    run("inst=" + lib(), {a, a});
    EXPECT_EQ(log.calls, (std::vector<std::string>{"load", "check 10", "check 11"}));
    EXPECT_TRUE(manager->getParameterInfos().empty());
    EXPECT_EQ(err, "");
}

// Two instances of one plug-in: each sends its own values only, named as
// the plug-in's parameter table names them.
TEST_F(TarvoPlugins, EachInstanceSendsItsOwnValues)
{
    Factory a;
    a.parameters = {param(1, "n", "numeric", 32), param(2, "s", "string", 0), param(3, "b", "numeric", 1)};
    run("|n=5||s=one|first=" + lib() + ";|n=7||b=1|second=" + lib(), {a});
    EXPECT_EQ(manager->getParameterInfos().size(), 6u);
    ASSERT_EQ(log.instantiations.size(), 2u) << err;
    auto text = [](const std::vector<vq::TarvoPluginValue>& values) {
        std::string out;
        for (const auto& v : values)
            out += v.name + "=" + v.text + ":" + v.type + ";";
        return out;
    };
    EXPECT_EQ(log.instantiations[0].first, "first");
    EXPECT_EQ(text(log.instantiations[0].second), "n=5:numeric;s=one:string;b=0:numeric;");
    EXPECT_EQ(log.instantiations[1].first, "second");
    EXPECT_EQ(text(log.instantiations[1].second), "n=7:numeric;s=:string;b=1:numeric;");
}

// The first factory refuses: the second is not asked, the errors are shown.
TEST_F(TarvoPlugins, ARefusedInstantiationStopsAndPrintsItsErrors)
{
    Factory a, b;
    a.success = false;
    a.errors = {{-32602, "value out of range", "n", "error"}, {7, "second problem", "", "warning"}};
    run("inst=" + lib(), {a, b});
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"load", "check 10", "info 10", "check 11", "info 11", "instantiate 10 inst"}));
    EXPECT_NE(err.find("Error -32602 (error) instantiating \"inst\": value out of range (parameter 'n')\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Error 7 (warning) instantiating \"inst\": second problem (parameter '')\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Failed to instantiate plugin \"" + lib() + "\" instance \"inst\".\n"), std::string::npos)
        << err;
}

// The load is told once, in the form of every failed load; the instance of
// a plug-in that never loaded is reported failed at instantiation.
TEST_F(TarvoPlugins, AFailedLoadIsReported)
{
    run("inst=" + lib(), {}, false);
    EXPECT_EQ(err,
              "When loading plugin \"" + lib() +
                  "\":\nplugin load failed!\n"
                  "Failed to instantiate plugin \"" +
                  lib() + "\" instance \"inst\".\n");
}

// A list parameter that no description takes is warned, as for every plug-in,
// under the TRACE type; it is not sent.
TEST_F(TarvoPlugins, UnknownListParametersAreWarned)
{
    Factory a;
    a.parameters = {param(1, "n", "numeric", 32)};
    run("|zz=9||n=5||aa=1|inst=" + lib(), {a});
    ASSERT_EQ(log.instantiations.size(), 1u) << err;
    ASSERT_EQ(log.instantiations[0].second.size(), 1u);
    EXPECT_EQ(log.instantiations[0].second[0].name, "n");
    EXPECT_EQ(err,
              "Warning: Unknown parameter |aa=1| for TRACE.inst\nWarning: Unknown parameter |zz=9| for TRACE.inst\n");
}
