// A Tarvo plug-in built at test time, listed in KV_PLUGINS and loaded by the
// plug-in manager through the real Tarvo global instance of a host process:
// its parameters, what each instance receives, and the failures.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Moves on by one character after each match, so overlapping matches count as well: "aa" occurs
// twice in "aaa". Patterns that end in a newline also fix where the printed line ends.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The plug-in is compiled once for the whole suite. Each test then starts a new host process with
// its own plug-in list and judges it by its exit status and printed lines, so no plug-in state
// passes from one test to the next.
class TarvoPluginLoading : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        dir = fs::path(PYX_TEST_BINARY_DIR) / ("tarvo-factory-plugin-" + std::to_string(getpid()));
        fs::create_directories(dir);
        plugin = (dir / "tarvo_factory_plugin.so").string();
        const std::string source = std::string(PYX_TEST_SOURCE_DIR) + "/tests/debug/hosts/tarvo_factory_plugin.cpp";
        // Only stores the result. The flags are left unquoted so that the shell splits them into
        // separate arguments, while the paths are quoted to stay whole.
        build =
            pyxtest::runCommand("c++ -std=c++20 -O1 -shared -fPIC " + std::string(PYX_TARVO_PLUGIN_FLAGS) + " -I" +
                                    pyxtest::shellQuote(PYX_TEST_SOURCE_DIR) + " -o " + pyxtest::shellQuote(plugin) +
                                    " " + pyxtest::shellQuote(source) + " " + pyxtest::shellQuote(PYX_SHARED_LIBRARY),
                                true);
    }
    static void TearDownTestSuite()
    {
        // With an error code passed, a failed removal does not throw, so leftovers cannot fail the
        // suite.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A failed compilation stops every test here and shows the compiler's output, instead of a
    // puzzling load error later.
    void SetUp() override { ASSERT_EQ(build.status, 0) << build.output; }

    // env is placed unquoted before the command as a shell assignment, so it applies to this host
    // process alone. The list needs quoting because its bars and semicolons mean something to the
    // shell.
    static pyxtest::CommandResult host(const std::string& list, const std::string& env = "")
    {
        return pyxtest::runCommand(
            env + " KV_PLUGINS=" + pyxtest::shellQuote(list) + " " + pyxtest::shellQuote(PYX_TARVO_PLUGIN_HOST), true);
    }

    // Static because the suite's setup runs before any test object exists.
    static fs::path dir;
    static std::string plugin;
    static pyxtest::CommandResult build;
};

fs::path TarvoPluginLoading::dir;
std::string TarvoPluginLoading::plugin;
pyxtest::CommandResult TarvoPluginLoading::build;

} // namespace

// Factory B lacks "plugin_instantiate": only A's parameters, under each
// instance's name; "count" is init-only, "verbose" one bit wide.
TEST_F(TarvoPluginLoading, ParametersAppearUnderTheirInstanceNames)
{
    const pyxtest::CommandResult r = host("first=" + plugin);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "param first.count type=3 runtime=0 default=3 text=\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "param first.label type=1 runtime=1 default=0 text=none\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "param first.verbose type=2 runtime=1 default=0 text=\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "param "), 3u) << r.output;
    EXPECT_EQ(count(r.output, "instantiate first: count=3 label=none verbose=0\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "instances 0\n"), 1u) << r.output;
}

TEST_F(TarvoPluginLoading, TwoInstancesEachReceiveOnlyTheirOwnValues)
{
    // Semicolons separate the instances, and each parameter stands between bars ahead of its
    // instance name. Both entries load the same file; the second sets no label and must show the
    // default "none", not the first one's "alpha".
    const pyxtest::CommandResult r =
        host("|count=5||label=alpha|first=" + plugin + ";|count=9||verbose=1|second=" + plugin);
    ASSERT_EQ(r.status, 0) << r.output;
    // Three parameters for each of two instances.
    EXPECT_EQ(count(r.output, "param "), 6u) << r.output;
    EXPECT_EQ(count(r.output, "instantiate first: count=5 label=alpha verbose=0\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "instantiate second: count=9 label=none verbose=1\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "instantiate "), 2u) << r.output;
}

TEST_F(TarvoPluginLoading, ARefusedInstantiationPrintsItsErrors)
{
    const pyxtest::CommandResult r = host("refused=" + plugin + ";fine=" + plugin);
    // The host still exits with 0: one refused instance does not stop the run, and "fine" is
    // instantiated after it.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Error 17 (error) instantiating \"refused\": count is too large (parameter 'count')\n"),
              1u)
        << r.output;
    EXPECT_EQ(count(r.output, "Error 18 (error) instantiating \"refused\": label is taken (parameter 'label')\n"), 1u)
        << r.output;
    // One summary line follows from the refusal, however many errors were listed for it.
    EXPECT_EQ(count(r.output, "Failed to instantiate plugin \"" + plugin + "\" instance \"refused\".\n"), 1u)
        << r.output;
    EXPECT_EQ(count(r.output, "instantiate fine: count=3 label=none verbose=0\n"), 1u) << r.output;
}

TEST_F(TarvoPluginLoading, AFailedLoadIsReportedAndNothingIsInstantiated)
{
    const pyxtest::CommandResult r = host("first=" + plugin, "TEST_TARVO_PLUGIN_FAIL=1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "When loading plugin \"" + plugin + "\":\nplugin load failed!\n"), 1u) << r.output;
    // Told once: no second line with the call's own error.
    EXPECT_EQ(count(r.output, "plugin_load"), 0u) << r.output;
    EXPECT_EQ(count(r.output, "param "), 0u) << r.output;
    EXPECT_EQ(count(r.output, "instantiate first"), 0u) << r.output;
    // The instance is still reported as failed by name, in addition to the load error for the
    // file.
    EXPECT_EQ(count(r.output, "Failed to instantiate plugin \"" + plugin + "\" instance \"first\".\n"), 1u) << r.output;
}
