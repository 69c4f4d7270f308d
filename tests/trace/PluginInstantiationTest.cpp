// Instantiating listed plug-ins: values converted from list parameters, each
// instance its own range with the factory's ids, wrappers for revision 0,
// and the texts of every failure.
#include "PluginTestSupport.h"

#include "trace/PluginWrapper1.h"
#include "trace/TracePluginManager.h"

#include <gtest/gtest.h>

namespace {

using namespace plugintest;
using vq::TracePluginManagerImpl;

// What the engine hands over: every declaration at its default.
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

class PluginInstantiation : public testing::Test {
protected:
    void SetUp() override
    {
        factory.params = {paramInfo(100, "s", mdlapi::XOBA_PARAM_STRING, 0, "dflt"),
                          paramInfo(101, "b", mdlapi::XOBA_PARAM_BOOL, 0),
                          paramInfo(102, "i", mdlapi::XOBA_PARAM_INT, 7)};
    }

    // Loads the list from KV_PLUGINS and instantiates everything at its defaults.
    std::vector<YRB::v1::PluginInstance*> run(const std::string& list, std::string* err = nullptr)
    {
        tracetest::ScopedEnv plugins("KV_PLUGINS", list.c_str());
        manager = TracePluginManagerImpl::create();
        testing::internal::CaptureStderr();
        manager->loadPlugins();
        std::vector<YRB::v1::PluginInstance*> result = manager->instantiatePlugins(defaults(*manager));
        const std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        return result;
    }

    CleanPluginEnvironment env;
    FakeFactory factory;
    FakeBuiltin builtin{0, &factory};
    std::unique_ptr<TracePluginManagerImpl> manager;
};

TEST_F(PluginInstantiation, ListParametersAreConvertedByTheirDeclaredType)
{
    struct Case {
        std::string group; // name=value
        int index; // 0 s, 1 b, 2 i
        int64_t intValue;
        std::string stringValue;
    };
    const std::string longText(1100, 'q');
    const std::vector<Case> cases = {
        {"b=false", 1, 0, ""},
        {"b=FALSE", 1, 0, ""},
        {"b=f", 1, 0, ""},
        {"b=true", 1, 1, ""},
        {"b=T", 1, 1, ""},
        {"b", 1, 1, ""},
        {"b=5", 1, 5, ""},
        {"b=yes", 1, 1, ""},
        {"b=0x10", 1, 16, ""},
        {"b=maybe", 1, 0, ""},
        {"b=5x", 1, 5, ""},
        {"b=Tomato", 1, 1, ""},
        {"b=fig", 1, 0, ""},
        {"i=0x10", 2, 16, ""},
        {"i=010", 2, 8, ""},
        {"i=-1", 2, -1, ""},
        {"i=12", 2, 12, ""},
        {"i=abc", 2, 0, ""},
        {"i=12abc", 2, 12, ""},
        {"i=12 ", 2, 12, ""},
        {"i= 0x20", 2, 32, ""},
        {"i", 2, 0, ""},
        {"i=99999999999999999999", 2, -1, ""},
        {"s=hello", 0, 0, "hello"},
        {"s=" + longText, 0, 0, longText.substr(0, 1023)},
    };
    for (const Case& c : cases) {
        factory.calls.clear();
        std::string err;
        run("|" + c.group + "|t=" + FakeBuiltin::path(0), &err);
        ASSERT_EQ(factory.calls.size(), 1u) << c.group;
        const FakeFactory::Call& call = factory.calls[0];
        EXPECT_EQ(call.name, "FAKE.t");
        ASSERT_EQ(call.values.size(), 3u);
        const mdlapi::XOBAParameterValue_t& v = call.values[static_cast<size_t>(c.index)];
        EXPECT_EQ(v.parameterID, 100u + static_cast<uint32_t>(c.index)) << c.group;
        if (c.index == 0) {
            EXPECT_EQ(textOf(v.stringValue, sizeof v.stringValue), c.stringValue) << c.group;
            EXPECT_EQ(v.stringValue[1023], '\0');
        } else {
            EXPECT_EQ(v.intValue, c.intValue) << c.group;
        }
        // Unreadable numbers silently take their leading number.
        EXPECT_EQ(err, "") << c.group;
    }
}

TEST_F(PluginInstantiation, UnknownListParametersAreWarnedInNameOrder)
{
    std::string err;
    run("|zz=1||aa=2||i=3|t=" + FakeBuiltin::path(0), &err);
    EXPECT_EQ(err, "Warning: Unknown parameter |aa=2| for FAKE.t\nWarning: Unknown parameter |zz=1| for FAKE.t\n");
    factory.revision = 0;
    run("|zz=1|t=" + FakeBuiltin::path(0), &err);
    EXPECT_EQ(err, "Warning: Unknown parameter |zz=1| for TRACE.t\n");
}

TEST_F(PluginInstantiation, TwoInstancesGetOnlyTheirOwnValuesWithTheFactoryIds)
{
    run("|i=1|a=" + FakeBuiltin::path(0) + ";|i=2||b=t|b=" + FakeBuiltin::path(0));
    ASSERT_EQ(factory.calls.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const FakeFactory::Call& call = factory.calls[k];
        EXPECT_EQ(call.name, k == 0 ? "FAKE.a" : "FAKE.b");
        ASSERT_EQ(call.values.size(), 3u);
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ(call.values[j].parameterID, 100 + j);
        EXPECT_EQ(call.values[2].intValue, static_cast<int64_t>(k + 1));
        EXPECT_EQ(call.values[1].intValue, static_cast<int64_t>(k));
    }
}

TEST_F(PluginInstantiation, APluginWithoutParametersGetsNoArray)
{
    factory.params.clear();
    run("t=" + FakeBuiltin::path(0));
    ASSERT_EQ(factory.calls.size(), 1u);
    EXPECT_TRUE(factory.calls[0].values.empty());
    EXPECT_TRUE(factory.calls[0].nullArray);
}

TEST_F(PluginInstantiation, InstancesAreObtainedByRevision)
{
    factory.instanceRevision = 1;
    auto result = run("t=" + FakeBuiltin::path(0));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], factory.instances[0].get());

    factory.instanceRevision = 0;
    result = run("t=" + FakeBuiltin::path(0));
    ASSERT_EQ(result.size(), 1u);
    auto* wrapper = dynamic_cast<YRB::v1::PluginWrapper1*>(result[0]);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->wrapped(), factory.instances.back().get());

    factory.instanceRevision = -1;
    std::string err;
    result = run("t=" + FakeBuiltin::path(0), &err);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(err,
              "Plugin \"<<internal><fake0>>\" does not implement PluginInstance interface of at least revision "
              "1.\nPlease update the plugin to a newer version.");
}

TEST_F(PluginInstantiation, FailuresAreReportedAndTheOthersGoOn)
{
    FakeFactory other;
    FakeBuiltin second(1, &other);
    const std::string list = "t=" + FakeBuiltin::path(0) + ";u=" + FakeBuiltin::path(1);
    std::string err;
    factory.failInstantiate = true;
    auto result = run(list, &err);
    EXPECT_EQ(err, "Failed to instantiate plugin \"<<internal><fake0>>\" instance \"t\".\n");
    EXPECT_EQ(result.size(), 1u);

    factory.failInstantiate = false;
    factory.throwOnInstantiate = true;
    result = run(list, &err);
    EXPECT_EQ(err, "Failed to instantiate plugin \"<<internal><fake0>>\" instance \"t\": instantiate failed\n");
    EXPECT_EQ(result.size(), 1u);
}

TEST_F(PluginInstantiation, SharedObjectsAndTarvoPlugins)
{
    ASSERT_EQ(PluginLibraries::get().error(), "");
    MarkerFile markers;
    const std::string rev0 = PluginLibraries::get().path("rev0");
    const std::string tarvo = PluginLibraries::get().path("tarvo");
    std::string err;
    auto result = run("|p=0x20|i=" + rev0 + ";t=" + tarvo, &err);
    EXPECT_EQ(err,
              "When loading plugin \"" + tarvo +
                  "\":\nNo simlulation engine Tarvo instance provided to TracePluginManager.\nForgot to call "
                  "setTarvoInstance()?\nFailed to instantiate plugin \"" +
                  tarvo + "\" instance \"t\".\n");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(markers.count("rev0 instantiate TRACE.i 10=32 11=0"), 1u);
    ASSERT_NE(dynamic_cast<YRB::v1::PluginWrapper1*>(result[0]), nullptr);
    EXPECT_STREQ(result[0]->getName(), "TRACE.i");
    result[0]->release();
    EXPECT_EQ(markers.count("rev0 release TRACE.i"), 1u);
}

TEST_F(PluginInstantiation, ConversionReportsWhatItCannotDo)
{
    factory.params.push_back(paramInfo(103, "odd", 9));
    run("|odd=1|t=" + FakeBuiltin::path(0));
    std::vector<mdlapi::XOBAParameterValue_t> out;
    const auto values = defaults(*manager);
    testing::internal::CaptureStderr();
    manager->convertParameterValues(*manager->loadedPlugins()[0], "nobody", values, out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal Error: Plugin instance 'nobody' parameter information is not present.\n");
    EXPECT_TRUE(out.empty());

    tracetest::ScopedEnv plugins("KV_PLUGINS", ("|odd=1|t=" + FakeBuiltin::path(0)).c_str());
    manager = TracePluginManagerImpl::create();
    manager->loadPlugins();
    testing::internal::CaptureStderr();
    manager->convertParameterValues(*manager->loadedPlugins()[0], "t", defaults(*manager), out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error: unknown xoba param type 0x9\n");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3].parameterID, 103u);
}

} // namespace
