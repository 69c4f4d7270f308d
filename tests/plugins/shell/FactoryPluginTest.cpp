// The factory shell through the three plug-ins built on it: interface
// answers, parameter copies, and registration with a core-side component.
#include "plugins/BuiltinPlugins.h"
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "plugins/prefetch/DataPrefetchPlugin.h"
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "support/StandInCore.h"
#include "trace/LoadedPlugin.h"

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// An object answers a request for its own name up to the revision it implements and reports that
// revision: asking the factory for revision 0 yields 1, while 2 is refused. Each also answers as
// mdlapi.CAInterface at revision 0. The empty stdout at the end shows that the plug-in prints
// nothing between instantiate and release.
TEST(FactoryPluginShell, ObtainInterfaceAnswersByNameAndRevision)
{
    YRB::v1::PluginFactory& f = InstPrefetchFactoryPlugin::factory();
    CaptureStdout();
    auto* instance = static_cast<YRB::v1::PluginInstance*>(f.instantiate("ip", 0, nullptr));
    struct Case {
        mdlapi::CAInterface* object;
        const char* name;
        uint32_t rev;
        bool found;
        uint32_t actual;
    } cases[] = {
        {&f, "PluginFactory0", 2, false, 99},         {&f, "PluginFactory0", 1, true, 1},
        {&f, "PluginFactory0", 0, true, 1},           {&f, "mdlapi.CAInterface", 1, false, 99},
        {&f, "mdlapi.CAInterface", 0, true, 0},       {&f, "PluginInstance0", 0, false, 99},
        {instance, "PluginInstance0", 1, true, 1},    {instance, "PluginFactory0", 0, false, 99},
        {instance, "mdlapi.CAInterface", 0, true, 0}, {instance, "PluginInstance0", 2, false, 99},
    };
    for (const Case& c : cases) {
        // 99 is a marker no interface reports, so finding it afterwards proves that a refused
        // request leaves the output untouched.
        uint32_t actual = 99;
        mdlapi::CAInterface* got = c.object->ObtainInterface(c.name, c.rev, &actual);
        EXPECT_EQ(got != nullptr, c.found) << c.name << " " << c.rev;
        EXPECT_EQ(actual, c.actual) << c.name << " " << c.rev;
    }
    // The pointer for the actual revision is optional, and a null name finds nothing.
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, nullptr), &f);
    EXPECT_EQ(f.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_STREQ(instance->getName(), "ip");
    instance->release();
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(FactoryPluginShell, FactoriesDescribeTheirParameters)
{
    struct Case {
        YRB::v1::PluginFactory* factory;
        const char* type;
        uint32_t count;
    } cases[] = {
        {&CPIPerClassPlugin::factory(), "CPI", 1},
        {&DataPrefetchFactoryPlugin::factory(), "DataPrefetch", 11},
        {&InstPrefetchFactoryPlugin::factory(), "InstPrefetch", 0},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.factory->getName(), c.type);
        EXPECT_EQ(c.factory->getNumberOfParameters(), c.count);
        EXPECT_EQ(c.factory->getParameterInfos(nullptr), mdlapi::XOBA_STATUS_IllegalArgument);
        // One spare element keeps data() from being null for InstPrefetch, which has no
        // parameters. An empty vector may return null there, and getParameterInfos answers null
        // with IllegalArgument.
        std::vector<mdlapi::XOBAParameterInfo_t> infos(c.count + 1);
        EXPECT_EQ(c.factory->getParameterInfos(infos.data()), mdlapi::XOBA_STATUS_OK);
    }
    // Deliberately left uninitialised, so the zeros checked below must have been written by
    // getParameterInfos.
    mdlapi::XOBAParameterInfo_t cpi;
    CPIPerClassPlugin::factory().getParameterInfos(&cpi);
    EXPECT_EQ(cpi.id, 0u);
    EXPECT_STREQ(cpi.name, "cpi_file");
    EXPECT_EQ(cpi.dataType, uint32_t(mdlapi::XOBA_PARAM_STRING));
    EXPECT_STREQ(cpi.description, "A file path to the CPI file to be used for this simulation");
    EXPECT_EQ(cpi.isRunTime, 0u);
    EXPECT_EQ(cpi.minValue, 0);
    EXPECT_EQ(cpi.maxValue, 0);
    EXPECT_EQ(cpi.defaultValue, 0);
    // Zero-filled to the end of every text field.
    for (size_t i = sizeof "cpi_file"; i < sizeof cpi.name; ++i)
        ASSERT_EQ(cpi.name[i], 0) << i;
    for (char c : cpi.defaultString)
        ASSERT_EQ(c, 0);
}

// One registration outcome per row: the simulation and the component the
// core side offers, the status, and the exact error line.
TEST(FactoryPluginShell, RegisterSimulationOutcomes)
{
    // The order of the values matters: each setup lets registration get further than the one
    // before, and the checks below compare them with >=.
    enum Setup { NullSimulation, NoRegistry, NoComponent, Incompatible, Refusing, Accepting };
    struct Case {
        Setup setup;
        mdlapi::XOBAReturn_t status;
        const char* err;
    } cases[] = {
        {NullSimulation, mdlapi::XOBA_STATUS_IllegalArgument,
         "CPIPerClassPlugin: ERROR - NULL CAInterface simulation pointer registered\n"},
        {NoRegistry, mdlapi::XOBA_STATUS_IllegalArgument,
         "CPIPerClassPlugin: ERROR - Required simulation interface is not available\n"},
        {NoComponent, mdlapi::XOBA_STATUS_OK, ""},
        {Incompatible, mdlapi::XOBA_STATUS_GeneralError,
         "CPIPerClassPlugin: ERROR - Simulation CPIPluginInterface is not compatible\n"},
        {Refusing, mdlapi::XOBA_STATUS_GeneralError,
         "CPIPerClassPlugin: ERROR - Failed to register factory through CPIPluginInterface\n"},
        {Accepting, mdlapi::XOBA_STATUS_OK, ""},
    };
    for (const Case& c : cases) {
        pyxtest::StandInSimulation sim(c.setup != NoRegistry);
        pyxtest::ServiceComponent<CPIPluginInterface> component("CPIPluginInterface", c.setup != Incompatible,
                                                                c.setup != Refusing);
        // From Incompatible on, a component is there to be found. NoComponent leaves the registry
        // empty, which counts as success because a simulation need not offer the service.
        if (c.setup >= Incompatible)
            sim.registry.registerComponent("CPIPluginInterface", &component);
        CaptureStdout();
        auto* plugin = new CPIPerClassPlugin(0, nullptr);
        CaptureStderr();
        const mdlapi::XOBAReturn_t status = plugin->RegisterSimulation(c.setup == NullSimulation ? nullptr : &sim);
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.setup;
        EXPECT_EQ(status, c.status) << c.setup;
        // The simulation pointer is kept even when registration fails later on, and so is the
        // registry once the simulation has supplied one.
        EXPECT_EQ(plugin->getSimulation(), c.setup == NullSimulation ? nullptr : &sim);
        EXPECT_EQ(plugin->getComponentRegistry() != nullptr, c.setup >= NoComponent);
        // The version numbers reach the component before it decides, so they are recorded for a
        // refusal as well as for an acceptance.
        if (c.setup >= Refusing) {
            EXPECT_EQ(component.versions, (std::vector<std::vector<uint32_t>>{{11, 24, 13}}));
        }
        if (c.setup == Accepting) {
            ASSERT_EQ(component.factories.size(), 1u);
            // The registered factory is the plug-in's own create.
            EXPECT_EQ(component.factories[0]->create(), nullptr);
        }
        plugin->release(); // still usable and releasable after any failure
        GetCapturedStdout();
    }
}

// The lookup key and the factory's own name are separate: CPIPerClass leads to a factory called
// CPI, and UnpredArchMsg to one called TRACE. The table has to be filled by registerBuiltinPlugins
// before the lookups.
TEST(FactoryPluginShell, BuiltinTableYieldsTheStaticFactories)
{
    vq::registerBuiltinPlugins();
    struct Case {
        const char* key;
        const char* type;
    } cases[] = {{"CPIPerClass", "CPI"},
                 {"DataPrefetch", "DataPrefetch"},
                 {"InstPrefetch", "InstPrefetch"},
                 {"UnpredArchMsg", "TRACE"}};
    for (const Case& c : cases) {
        vq::PluginEntryFunction entry = vq::findBuiltinPlugin(c.key);
        ASSERT_NE(entry, nullptr) << c.key;
        // The entry function returns a general interface, so the factory is requested from it by
        // name and revision.
        auto* f = static_cast<YRB::v1::PluginFactory*>(entry()->ObtainInterface("PluginFactory0", 1, nullptr));
        ASSERT_NE(f, nullptr) << c.key;
        EXPECT_STREQ(f->getName(), c.type);
        EXPECT_EQ(entry(), entry()); // one static object
    }
    // This plug-in has no entry in the table, and an unknown key gives a null function pointer
    // that callers must check.
    EXPECT_EQ(vq::findBuiltinPlugin("ArchMsgTrace"), nullptr);
}

} // namespace
