// The built-in plug-ins as a host reaches them: a plug-in list handed to the
// plug-in manager, the instances it creates, and the core side they serve.
#include "plugins/BuiltinPlugins.h"
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "support/StandInCore.h"
#include "trace/TracePluginManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

namespace fs = std::filesystem;

// Holds KV_PLUGINS at the given list until the end of the scope, so the list cannot reach a later
// test in the same process. Declare it before the manager is created.
class ScopedList {
public:
    explicit ScopedList(const std::string& list)
    {
        // Values inherited from the shell are dropped first, because the test compares the
        // captured output exactly.
        for (const char* name : {"KV_TRACE_PLUGINS", "KV_TRACE_PLUGINS_VERBOSE", "KV_PLUGINS_VERBOSE"})
            unsetenv(name);
        setenv("KV_PLUGINS", list.c_str(), 1);
    }
    ~ScopedList() { unsetenv("KV_PLUGINS"); }
};

// Every declaration at its default, with the named overrides.
std::vector<mdlapi::XOBAParameterValue_t> defaults(vq::TracePluginManagerImpl& m)
{
    std::vector<mdlapi::XOBAParameterValue_t> values;
    for (const mdlapi::XOBAParameterInfo_t& d : m.getParameterInfos()) {
        mdlapi::XOBAParameterValue_t v{};
        v.parameterID = d.id;
        v.dataType = d.dataType;
        v.intValue = d.defaultValue;
        // Copies the whole fixed-size array, not just the text, so defaultString must be at least
        // as long as stringValue.
        std::memcpy(v.stringValue, d.defaultString, sizeof v.stringValue);
        values.push_back(v);
    }
    return values;
}

TEST(BuiltinPlugins, CpiFileSpecificationThroughTheManager)
{
    vq::registerBuiltinPlugins();
    // The process id keeps test processes that run at the same time from sharing one file.
    const fs::path file = fs::temp_directory_path() / ("toy-" + std::to_string(getpid()) + ".cpi");
    // The stream is a temporary: it is closed at the end of this statement, so the text is on disk
    // before the plug-in opens the file.
    std::ofstream(file) << "DefineCpuType ToyType ISets=H32\n"
                           "DefineClass ADDI Mask=0xFF000000 Value=0x01000000 ISet=H32\n"
                           "DefineClass B Mask=0xFF000000 Value=0x02000000 ISet=H32\n"
                           "DefineCpi ADDI ISet=H32 CpuType=ToyType Cpi=2\n"
                           "DefineCpi B ISet=H32 CpuType=ToyType Cpi=3\n";
    ScopedList list("|cpi_file=" + file.string() +
                    "|CPIPerClass=<<internal><CPIPerClass>>;InstPrefetch=<<internal><InstPrefetch>>");
    auto manager = vq::TracePluginManagerImpl::create();
    CaptureStderr();
    ASSERT_TRUE(manager->loadPlugins());
    // Standard output is captured from here, after loading, while the capture of standard error
    // spans both loading and instantiation.
    CaptureStdout();
    std::vector<YRB::v1::PluginInstance*> instances = manager->instantiatePlugins(defaults(*manager));
    EXPECT_EQ(GetCapturedStdout(), "CPIPerClassPlugin: constructed - CPI file loaded correctly\n");
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(instances.size(), 2u);

    pyxtest::StandInSimulation sim;
    pyxtest::ServiceComponent<CPIPluginInterface> cpi("CPIPluginInterface");
    pyxtest::ServiceComponent<InstPrefetchPluginInterface> fetch("InstPrefetchPluginInterface");
    // Both services must be in the registry before the instances register, since each instance is
    // expected to leave one factory with its service.
    sim.registry.registerComponent(cpi.name.c_str(), &cpi);
    sim.registry.registerComponent(fetch.name.c_str(), &fetch);
    for (YRB::v1::PluginInstance* i : instances)
        ASSERT_EQ(i->RegisterSimulation(&sim), mdlapi::XOBA_STATUS_OK) << i->getName();
    ASSERT_EQ(cpi.factories.size(), 1u);
    ASSERT_EQ(fetch.factories.size(), 1u);

    // A core's program: the cycle count is the sum of its instructions' CPI.
    CaptureStdout();
    // The type name must be the CpuType of the CPI file, otherwise the classes defined there would
    // not be the ones under test.
    std::unique_ptr<CPIPluginInterface> plugin(cpi.factories[0]->create());
    vq::CpiPluginHandlerInterface* handler = plugin->getCoreProfile("top.core", "ToyType");
    GetCapturedStdout();
    // The top byte selects the class: 0x01000001 & 0xFF000000 is 0x01000000, an ADDI. Three ADDI,
    // two B and one word of no class, which counts 1, give 6 + 6 + 1 = 13 cycles a round and 130
    // in ten.
    const uint32_t program[] = {0x01000001, 0x01000002, 0x02000010, 0x01000003, 0x02000020, 0x05000000};
    double cycles = 0;
    for (int round = 0; round < 10; ++round)
        for (uint32_t op : program)
            cycles += handler->ComputeCpi(op, 0);
    EXPECT_DOUBLE_EQ(cycles, 10 * (3 * 2.0 + 2 * 3.0 + 1.0));
    // The profile goes back to the plug-in that handed it out while that plug-in still exists.
    plugin->releaseCoreProfile(handler);

    CaptureStdout();
    for (YRB::v1::PluginInstance* i : instances)
        i->release();
    EXPECT_EQ(GetCapturedStdout(), "CPIPerClassPlugin: destructed\n");
    fs::remove(file);
}

} // namespace
