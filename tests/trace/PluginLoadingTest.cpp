// Loading plug-ins: libraries built at test time, the texts of every failure,
// record reuse, parameter names, built-in entries, and the special "qlet".
#include "PluginTestSupport.h"

#include "foundation/os/OsHelpers.h"
#include "trace/TracePluginManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <regex>

namespace {

using namespace plugintest;
using vq::TracePluginManagerImpl;

std::string forgedMarkerPath() { return std::string(PYX_TEST_BINARY_DIR) + "/trace-forged-entry-called"; }

} // namespace

// Named like a key a list could give: a plug-in list must never reach it.
extern "C" __attribute__((visibility("default"), used)) mdlapi::CAInterface* pyx_test_forged_entry()
{
    std::ofstream(forgedMarkerPath()) << "called\n";
    return nullptr;
}

namespace {

class PluginLoading : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PluginLibraries::get().error(), ""); }
    std::string lib(const std::string& v) { return PluginLibraries::get().path(v); }

    // loadPlugin's result and what it printed on standard error.
    std::pair<bool, std::string> load(TracePluginManagerImpl& m, const std::string& name, const std::string& inst,
                                      bool report = true)
    {
        testing::internal::CaptureStderr();
        const bool ok = m.loadPlugin(name, inst, report);
        return {ok, testing::internal::GetCapturedStderr()};
    }

    CleanPluginEnvironment env;
};

TEST_F(PluginLoading, EachFixtureExportsWhatItIsMeantTo)
{
    struct Case {
        const char* variant;
        bool getCA;
        bool tarvo;
    };
    const Case cases[] = {{"rev0", true, false},  {"rev1", true, false}, {"both", true, true},
                          {"tarvo", false, true}, {"null", true, false}, {"nofactory", true, false}};
    for (const Case& c : cases) {
        const pyxtest::CommandResult r =
            pyxtest::runCommand("nm -D --defined-only " + pyxtest::shellQuote(lib(c.variant)));
        ASSERT_EQ(r.status, 0) << c.variant;
        EXPECT_EQ(std::regex_search(r.output, std::regex(" T GetCAInterface\n")), c.getCA) << c.variant << r.output;
        EXPECT_EQ(std::regex_search(r.output, std::regex(" T tarvoInitPlugin\n")), c.tarvo) << c.variant << r.output;
    }
}

TEST_F(PluginLoading, FailuresPrintTheirTextsExactly)
{
    const std::string missing = PluginLibraries::get().dir().string() + "/absent.so";
    struct Case {
        std::string name;
        bool ok;
        std::string text; // after "When loading plugin \"name\":\n"; empty: nothing printed
        bool recordKept;
    };
    const std::vector<Case> cases = {
        {lib("rev0"), true, "", true},
        {lib("rev1"), true, "", true},
        {lib("both"), true, "", true},
        {lib("tarvo"), false,
         "No simlulation engine Tarvo instance provided to TracePluginManager.\nForgot to call setTarvoInstance()?\n",
         true},
        {lib("null"), false, "Plugin's GetCAInterface method did return a 0 pointer.\n", false},
        {lib("nofactory"), false, "Plugin does not implement a PluginFactory method.\n", false},
        {"libm.so.6", false,
         "Plugin does not contain GetCAInterface or Tarvo entry points.Is this really a valid plugin ?\n", false},
        {missing, false,
         "Error loading plugin: " + missing + ": cannot open shared object file: No such file or directory\n", false},
        {"<<quiet>>" + missing, false, "", false},
        {"<<internal><nosuch>>", false,
         "Plugin does not contain GetCAInterface or Tarvo entry points.Is this really a valid plugin ?\n", false},
        {"<<internal><nosuch", false,
         "Error loading plugin: <<internal><nosuch: cannot open shared object file: No such file or directory\n",
         false},
        {"", false, "Error loading plugin: empty plugin name\n", false},
    };
    for (const Case& c : cases) {
        auto m = TracePluginManagerImpl::create();
        const auto [ok, err] = load(*m, c.name, "inst");
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(err, c.text.empty() ? "" : "When loading plugin \"" + c.name + "\":\n" + c.text) << c.name;
        ASSERT_EQ(m->loadedPlugins().size(), c.recordKept ? 1u : 0u) << c.name;
        if (c.recordKept) {
            EXPECT_EQ(m->loadedPlugins()[0]->instanceNames, std::vector<std::string>{"inst"});
        }
        // Not reported when the caller does not ask.
        auto quiet = TracePluginManagerImpl::create();
        EXPECT_EQ(load(*quiet, c.name, "inst", false).second, "") << c.name;
    }
}

TEST_F(PluginLoading, BothEntriesMakeANormalPluginAndTarvoOnlyATarvoPlugin)
{
    auto m = TracePluginManagerImpl::create();
    EXPECT_TRUE(load(*m, lib("both"), "b").first);
    load(*m, lib("tarvo"), "t");
    ASSERT_EQ(m->loadedPlugins().size(), 2u);
    EXPECT_FALSE(m->loadedPlugins()[0]->isTarvo);
    EXPECT_NE(m->loadedPlugins()[0]->factory1, nullptr);
    EXPECT_TRUE(m->loadedPlugins()[1]->isTarvo);
    EXPECT_EQ(m->loadedPlugins()[1]->factory, nullptr);
}

TEST_F(PluginLoading, TheLibraryIsOpenedOnceAndClosedOnceWithTheManager)
{
    MarkerFile markers;
    {
        auto m = TracePluginManagerImpl::create();
        EXPECT_TRUE(load(*m, lib("rev1"), "a").first);
        EXPECT_TRUE(load(*m, lib("rev1"), "b").first);
        ASSERT_EQ(m->loadedPlugins().size(), 1u);
        EXPECT_EQ(m->loadedPlugins()[0]->instanceNames, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(markers.count("rev1 entry"), 1u);
        EXPECT_EQ(markers.count("rev1 closed"), 0u);
    }
    EXPECT_EQ(markers.count("rev1 closed"), 1u);
}

TEST_F(PluginLoading, ParameterNamesCarryTypeAndInstance)
{
    vq::GlobalData::instance();
    FakeFactory longNames;
    longNames.typeName = "LONG";
    longNames.params = {paramInfo(5, std::string(1015, 'x'), mdlapi::XOBA_PARAM_INT)};
    FakeBuiltin builtin(0, &longNames);

    auto m = TracePluginManagerImpl::create();
    ASSERT_TRUE(load(*m, lib("rev0"), "i").first);
    ASSERT_TRUE(load(*m, lib("rev1"), "j").first);
    ASSERT_TRUE(load(*m, lib("rev1"), "qlet").first);
    ASSERT_TRUE(load(*m, FakeBuiltin::path(0), "inst").first);
    const std::string cut = ("LONG.inst." + std::string(1015, 'x')).substr(0, 1023);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"TRACE.i.p", 10}, {"TRACE.i.flag", 11}, {"SAMPLE.j.p", 10}, {"SAMPLE.j.flag", 11},
        {"SAMPLE.p", 10},  {"SAMPLE.flag", 11},  {cut, 5},
    };
    const auto& declared = m->declaredParameters();
    ASSERT_EQ(declared.size(), expected.size());
    const auto handed = m->getParameterInfos();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(textOf(declared[i].name, sizeof declared[i].name), expected[i].first);
        EXPECT_EQ(declared[i].id, expected[i].second);
        EXPECT_EQ(handed[i].id, i);
        EXPECT_EQ(std::memcmp(handed[i].name, declared[i].name, sizeof handed[i].name), 0);
    }
    EXPECT_EQ(declared.back().name[1023], '\0');
}

TEST_F(PluginLoading, AFunctionOfTheProcessNamedLikeAKeyIsNeverCalled)
{
    std::remove(forgedMarkerPath().c_str());
    ASSERT_NE(dlsym(RTLD_DEFAULT, "pyx_test_forged_entry"), nullptr) << "the suite must export its symbols";
    auto m = TracePluginManagerImpl::create();
    const auto [ok, err] = load(*m, "<<internal><pyx_test_forged_entry>>", "forged");
    EXPECT_FALSE(ok);
    EXPECT_EQ(err,
              "When loading plugin \"<<internal><pyx_test_forged_entry>>\":\nPlugin does not contain "
              "GetCAInterface or Tarvo entry points.Is this really a valid plugin ?\n");
    EXPECT_FALSE(fs::exists(forgedMarkerPath()));
}

TEST_F(PluginLoading, RegisteredBuiltinEntriesLoadAndTheirExceptionsAreReported)
{
    FakeFactory fake;
    FakeFactory throwing;
    throwing.throwOnObtain = true;
    FakeBuiltin good(0, &fake), nullEntry(1, nullptr), obtainThrows(2, &throwing), entryThrows(3, nullptr);

    auto m = TracePluginManagerImpl::create();
    EXPECT_EQ(load(*m, FakeBuiltin::path(0), "x"), std::make_pair(true, std::string()));
    ASSERT_EQ(m->loadedPlugins().size(), 1u);
    EXPECT_EQ(m->loadedPlugins()[0]->library, nullptr);
    EXPECT_EQ(m->loadedPlugins()[0]->factory1, &fake);

    const std::pair<int, std::string> failures[] = {
        {1, "Plugin's GetCAInterface method did return a 0 pointer."},
        {2, "Plugin's ObtainInterface method threw an exception: obtain failed"},
        {3, "Plugin's GetCAInterface method threw an exception: entry failed"},
    };
    for (const auto& [slot, text] : failures) {
        const std::string name = FakeBuiltin::path(slot);
        EXPECT_EQ(load(*m, name, "y"), std::make_pair(false, "When loading plugin \"" + name + "\":\n" + text + "\n"));
    }
    EXPECT_EQ(m->loadedPlugins().size(), 1u);
}

TEST_F(PluginLoading, MarkersAreResolvedBeforeOpening)
{
    std::string exeDir;
    ASSERT_EQ(vq::get_executable_dir(exeDir), 0);
    auto m = TracePluginManagerImpl::create();
    EXPECT_EQ(load(*m, "<<exec_path>>absent.so", "e").second,
              "When loading plugin \"<<exec_path>>absent.so\":\nError loading plugin: " + exeDir +
                  "/absent.so: cannot open shared object file: No such file or directory\n");
    EXPECT_EQ(load(*m, "<<quiet>><<exec_path>>absent.so", "e").second, "");

    // A quiet name is stored under its path; the same marked name again opens a second record.
    const std::string quiet = "<<quiet>>" + lib("rev1");
    EXPECT_TRUE(load(*m, quiet, "q").first);
    EXPECT_TRUE(load(*m, quiet, "r").first);
    ASSERT_EQ(m->loadedPlugins().size(), 2u);
    EXPECT_EQ(m->loadedPlugins()[0]->name, lib("rev1"));
}

// The child half of the "qlet" test: runs only in the process the parent starts.
void reportQletMapping()
{
    auto m = TracePluginManagerImpl::create();
    if (std::getenv("PYX_TEST_SET_FLAG"))
        vq::GlobalData::instance()->optimizationLevelSet = 1;
    m->loadPlugins();
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    std::printf("mapped=%d hasQlet=%d\n", text.str().find("/qlet.so") != std::string::npos ? 1 : 0,
                m->hasQlet() ? 1 : 0);
    std::fflush(stdout);
}

const bool kChildRegistered = [] {
    if (std::getenv("PYX_TEST_QLET_CHILD"))
        testing::RegisterTest("QletChild", "Report", nullptr, nullptr, __FILE__, __LINE__, []() -> testing::Test* {
            struct Report : testing::Test {
                void TestBody() override { reportQletMapping(); }
            };
            return new Report;
        });
    return true;
}();

TEST_F(PluginLoading, QletIsMappedOnlyWhenAskedFor)
{
    ASSERT_TRUE(kChildRegistered);
    const std::string dir = PluginLibraries::get().qletDir();
    struct Case {
        const char* list; // KV_PLUGINS
        bool setFlag;
        const char* expected;
    };
    const Case cases[] = {
        {"", false, "mapped=0 hasQlet=0"},
        {"qlet.so", false, "mapped=1 hasQlet=1"},
        {"qlet.so;qlet.so", false, "mapped=1 hasQlet=1"},
        {"other=qlet.so", false, "mapped=1 hasQlet=0"},
        {"", true, "mapped=1 hasQlet=1"},
    };
    for (const Case& c : cases) {
        const std::string cmd = std::string("env -u KV_TRACE_PLUGINS PYX_TEST_QLET_CHILD=1 ") +
            (c.setFlag ? "PYX_TEST_SET_FLAG=1 " : "") + "LD_LIBRARY_PATH=" + pyxtest::shellQuote(dir) +
            " KV_PLUGINS='" + c.list + "' /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=QletChild.Report 2>&1";
        const pyxtest::CommandResult r = pyxtest::runCommand(cmd);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.list << "\n" << r.output;
    }
    // Asked for but absent: the failure is reported and qlet counts as dealt with.
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "env -u KV_TRACE_PLUGINS -u LD_LIBRARY_PATH PYX_TEST_QLET_CHILD=1 PYX_TEST_SET_FLAG=1 KV_PLUGINS= /proc/" +
        std::to_string(getpid()) + "/exe --gtest_filter=QletChild.Report 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("When loading plugin \"qlet.so\":\nError loading plugin: qlet.so: cannot open shared "
                            "object file"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("mapped=0 hasQlet=1"), std::string::npos) << r.output;
}

} // namespace

namespace {

// The child half of the unknown-directory test: its executable is a link that
// it removes first, so the running executable's path no longer resolves.
void reportExecPathWithoutDirectory()
{
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || unlink(self.substr(0, static_cast<size_t>(n)).c_str()) != 0) {
        std::printf("could not remove the executable\n");
        return;
    }
    std::string dir;
    std::printf("dir-known=%d\n", vq::get_executable_dir(dir) == 0 ? 1 : 0);
    auto m = TracePluginManagerImpl::create();
    std::fflush(stdout);
    m->loadPlugin("<<exec_path>>pyx-absent-plugin.so", "e", true);
}

const bool kExecPathChildRegistered = [] {
    if (std::getenv("PYX_TEST_EXEC_PATH_CHILD"))
        testing::RegisterTest("ExecPathChild", "Report", nullptr, nullptr, __FILE__, __LINE__, []() -> testing::Test* {
            struct Report : testing::Test {
                void TestBody() override { reportExecPathWithoutDirectory(); }
            };
            return new Report;
        });
    return true;
}();

TEST(PluginLoadingExecPath, AnUnknownExecutableDirectoryBecomesTheRoot)
{
    ASSERT_TRUE(kExecPathChildRegistered);
    const std::string link = std::string(PYX_TEST_BINARY_DIR) + "/exec-path-child-" + std::to_string(getpid());
    std::remove(link.c_str());
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    ASSERT_GT(n, 0);
    exe.resize(static_cast<size_t>(n));
    ASSERT_EQ(::link(exe.c_str(), link.c_str()), 0) << exe << " -> " << link;
    const pyxtest::CommandResult r = pyxtest::runCommand("env PYX_TEST_EXEC_PATH_CHILD=1 " + pyxtest::shellQuote(link) +
                                                         " --gtest_filter=ExecPathChild.Report 2>&1");
    std::remove(link.c_str());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("dir-known=0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("When loading plugin \"<<exec_path>>pyx-absent-plugin.so\":\nError loading plugin: "
                            "/pyx-absent-plugin.so: cannot open shared object file"),
              std::string::npos)
        << r.output;
}

} // namespace
