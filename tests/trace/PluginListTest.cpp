// Reading the plug-in lists: items, parameter groups, instance names and
// their uniqueness, the order of the two lists.
#include "PluginTestSupport.h"

#include "trace/TracePluginManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

using namespace plugintest;
using vq::TracePluginManagerImpl;
using Params = std::map<std::string, std::string>;

struct Expected {
    std::string instance;
    std::string path;
    Params params;
};

TEST(PluginList, ItemsGroupsAndNames)
{
    struct Case {
        std::string list;
        std::vector<Expected> items;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a.so", {{"a", "a.so", {}}}, ""},
        {"a.so;b.so:c.so", {{"a", "a.so", {}}, {"b", "b.so", {}}, {"c", "c.so", {}}}, ""},
        {"/opt/x/trace.x64.so", {{"trace.x64", "/opt/x/trace.x64.so", {}}}, ""},
        {"\\p\\t.dll", {{"t", "\\p\\t.dll", {}}}, ""},
        {"/opt/x/plain", {{"plain", "/opt/x/plain", {}}}, ""},
        {"inst=/opt/x/t.so", {{"inst", "/opt/x/t.so", {}}}, ""},
        {"XOBAServer=<<internal><XOBAIPCRemoteConnection>>",
         {{"XOBAServer", "<<internal><XOBAIPCRemoteConnection>>", {}}},
         ""},
        {"<<internal><CPIPerClass>>", {{"CPIPerClass", "<<internal><CPIPerClass>>", {}}}, ""},
        {"<<quiet>>t.so", {{"<<quiet>>t", "<<quiet>>t.so", {}}}, ""},
        {"<<quiet>>/p/t.so", {{"t", "<<quiet>>/p/t.so", {}}}, ""},
        {"|a=1||b||c=x=y|t.so", {{"t", "t.so", {{"a", "1"}, {"b", ""}, {"c", "x=y"}}}}, ""},
        {"|a=1||a=2|t.so", {{"t", "t.so", {{"a", "2"}}}}, ""},
        {"|a=1t.so", {{"a", "1t.so", {}}}, "Error: Mismatched '|' in env_vars[i] at 'a=1t.so'\n"},
        // A separator ends the item inside the group, which then lacks its bar.
        {"|a=x;y|t.so", {{"a", "x", {}}, {"y|t", "y|t.so", {}}}, "Error: Mismatched '|' in env_vars[i] at 'a=x'\n"},
        {"a.so;", {{"a", "a.so", {}}, {"", "", {}}}, ""},
        {"a.so;;b.so", {{"a", "a.so", {}}, {"", "", {}}, {"b", "b.so", {}}}, ""},
        {";:", {{"", "", {}}, {"", "", {}}, {"", "", {}}}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const std::vector<vq::PluginListItem> items = vq::parsePluginList(c.list);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.list;
        ASSERT_EQ(items.size(), c.items.size()) << c.list;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].instanceName, c.items[i].instance) << c.list;
            EXPECT_EQ(items[i].path, c.items[i].path) << c.list;
            EXPECT_EQ(items[i].parameters, c.items[i].params) << c.list;
        }
    }
}

namespace {

// The list read the plain way: each group erased from the front of its item.
std::vector<vq::PluginListItem> referenceList(const std::string& list, std::string& err)
{
    std::vector<vq::PluginListItem> items;
    if (list.empty())
        return items;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t end = std::min(list.find_first_of(";:", pos), list.size());
        std::string rest = list.substr(pos, end - pos);
        pos = end + 1;
        vq::PluginListItem item;
        while (!rest.empty() && rest[0] == '|') {
            rest.erase(0, 1);
            const size_t close = rest.find('|');
            if (close == std::string::npos) {
                err += "Error: Mismatched '|' in env_vars[i] at '" + std::string(rest.c_str()) + "'\n";
                break;
            }
            const std::string group = rest.substr(0, close);
            const size_t eq = group.find('=');
            item.parameters[group.substr(0, eq)] = eq == std::string::npos ? "" : group.substr(eq + 1);
            rest.erase(0, close + 1);
        }
        const size_t eq = rest.find('=');
        item.instanceName = eq == std::string::npos ? vq::pluginInstanceNameFromPath(rest) : rest.substr(0, eq);
        item.path = eq == std::string::npos ? rest : rest.substr(eq + 1);
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

TEST(PluginList, RandomListsReadAsThePlainWay)
{
    std::mt19937 rng(5);
    static const char bytes[] = "||==;:ab./<>";
    for (int i = 0; i < 20000; ++i) {
        std::string list;
        const size_t n = rng() % 24;
        for (size_t k = 0; k < n; ++k)
            list += bytes[rng() % (sizeof bytes - 1)];
        std::string want;
        const std::vector<vq::PluginListItem> expected = referenceList(list, want);
        testing::internal::CaptureStderr();
        const std::vector<vq::PluginListItem> items = vq::parsePluginList(list);
        ASSERT_EQ(testing::internal::GetCapturedStderr(), want) << list;
        ASSERT_EQ(items.size(), expected.size()) << list;
        for (size_t k = 0; k < items.size(); ++k) {
            EXPECT_EQ(items[k].instanceName, expected[k].instanceName) << list;
            EXPECT_EQ(items[k].path, expected[k].path) << list;
            EXPECT_EQ(items[k].parameters, expected[k].parameters) << list;
        }
    }
}

// Lists of a few megabytes cost their length: one item of many groups, one
// of a long group without "=", many items.
TEST(PluginList, LongListsAreReadInOnePass)
{
    std::string groups, named, items;
    for (int i = 0; i < 700000; ++i)
        groups += "|a|";
    for (int i = 0; i < 200000; ++i)
        named += "|k" + std::to_string(i % 100) + "=v|";
    for (int i = 0; i < 400000; ++i)
        items += "|p|x;";
    struct Case {
        std::string name, list;
        size_t items;
        Params first;
    } cases[] = {
        {"groups", groups + "t.so", 1, {{"a", ""}}},
        {"named groups", named + "t.so", 1, {}},
        {"a long group", "|" + std::string(2000000, 'g') + "|t.so", 1, {{std::string(2000000, 'g'), ""}}},
        {"items", items + "t.so", 400001, {{"p", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<vq::PluginListItem> got = vq::parsePluginList(c.list);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        ASSERT_EQ(got.size(), c.items);
        if (!c.first.empty()) {
            EXPECT_EQ(got[0].parameters, c.first);
        }
        EXPECT_EQ(got.back().path, "t.so");
    }
}

TEST(PluginList, InstanceNameFromPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\p\\t.dll", "t"}, {"/a/b.c/d", "d"}, {".so", ""}, {"<<internal><k>>", "k"}, {"x<<internal><k>>", "k"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(vq::pluginInstanceNameFromPath(path), name) << path;
}

class PluginListLoading : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PluginLibraries::get().error(), ""); }
    std::string lib(const std::string& v) { return PluginLibraries::get().path(v); }

    std::unique_ptr<TracePluginManagerImpl> loadWith(const char* tracePlugins, const char* plugins, std::string* err)
    {
        tracetest::ScopedEnv a("KV_TRACE_PLUGINS", tracePlugins), b("KV_PLUGINS", plugins);
        auto m = TracePluginManagerImpl::create();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(m->loadPlugins());
        *err = testing::internal::GetCapturedStderr();
        return m;
    }

    CleanPluginEnvironment env;
};

TEST_F(PluginListLoading, TraceListComesFirstAndRangesFollowLoadOrder)
{
    FakeFactory a, b;
    a.params = {paramInfo(1, "x", mdlapi::XOBA_PARAM_INT)};
    b.params = {paramInfo(1, "y", mdlapi::XOBA_PARAM_INT), paramInfo(2, "z", mdlapi::XOBA_PARAM_INT)};
    FakeBuiltin fa(0, &a), fb(1, &b);
    std::string err;
    auto m = loadWith(("|k=v|" + FakeBuiltin::path(0)).c_str(), ("second=" + FakeBuiltin::path(1)).c_str(), &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(m->loadedPlugins().size(), 2u);
    EXPECT_EQ(m->loadedPlugins()[0]->factory, &a);
    const std::map<std::string, TracePluginManagerImpl::ParameterRange> ranges = {{"fake0", {0, 1}},
                                                                                  {"second", {1, 2}}};
    EXPECT_EQ(m->instanceParameterRanges(), ranges);
    EXPECT_EQ(m->instanceListParameters().at("fake0"), (Params{{"k", "v"}}));
    EXPECT_EQ(m->instanceListParameters().at("second"), Params{});
    EXPECT_FALSE(m->hasQlet());
}

TEST_F(PluginListLoading, RepeatedListingsGetNumberedNamesUpToNinetyNine)
{
    const std::string path = lib("rev1");
    for (int listings : {3, 101, 102}) {
        std::string list;
        for (int i = 0; i < listings; ++i)
            list += (i ? ";" : "") + path;
        std::string err;
        auto m = loadWith(nullptr, list.c_str(), &err);
        std::vector<std::string> expected = {"libtest_rev1"};
        for (int i = 0; i < std::min(listings, 101) - 1; ++i)
            expected.push_back("libtest_rev1" + std::to_string(i));
        ASSERT_EQ(m->loadedPlugins().size(), 1u);
        EXPECT_EQ(m->loadedPlugins()[0]->instanceNames, expected) << listings;
        EXPECT_EQ(m->instanceParameterRanges().size(), expected.size());
        EXPECT_EQ(m->declaredParameters().size(), 2 * expected.size());
        // Every instance its own range.
        std::set<uint32_t> firsts;
        for (const auto& [name, range] : m->instanceParameterRanges())
            firsts.insert(range.first);
        EXPECT_EQ(firsts.size(), expected.size());
        EXPECT_EQ(err,
                  listings == 102 ? "Error: Too many plugin instances named 'libtest_rev1' (plugin \"" + path +
                          "\"): names up to 'libtest_rev199' are taken; the item is skipped.\n"
                                  : "");
    }
}

TEST_F(PluginListLoading, FailedLoadsKeepAnEmptyRangeAndTheListGoesOn)
{
    FakeFactory a;
    a.params = {paramInfo(1, "x", mdlapi::XOBA_PARAM_INT)};
    FakeBuiltin fa(0, &a);
    std::string err;
    auto m = loadWith("<<internal><absent>>", FakeBuiltin::path(0).c_str(), &err);
    EXPECT_EQ(err,
              "When loading plugin \"<<internal><absent>>\":\nPlugin does not contain GetCAInterface or Tarvo "
              "entry points.Is this really a valid plugin ?\n");
    const std::map<std::string, TracePluginManagerImpl::ParameterRange> ranges = {{"absent", {0, 0}},
                                                                                  {"fake0", {0, 1}}};
    EXPECT_EQ(m->instanceParameterRanges(), ranges);
    EXPECT_EQ(m->loadedPlugins().size(), 1u);
}

TEST_F(PluginListLoading, EmptyItemsFailToLoadAndAreNumberedLikeOthers)
{
    FakeFactory a;
    FakeBuiltin fa(0, &a);
    std::string err;
    auto m = loadWith(nullptr, (FakeBuiltin::path(0) + ";;").c_str(), &err);
    const std::string failure = "When loading plugin \"\":\nError loading plugin: empty plugin name\n";
    EXPECT_EQ(err, failure + failure);
    const std::map<std::string, TracePluginManagerImpl::ParameterRange> ranges = {
        {"fake0", {0, 0}}, {"", {0, 0}}, {"0", {0, 0}}};
    EXPECT_EQ(m->instanceParameterRanges(), ranges);
    EXPECT_EQ(m->loadedPlugins().size(), 1u);
}

TEST_F(PluginListLoading, ListingQletSetsTheRequestedFlagAndLoadsItOnce)
{
    FakeFactory q;
    q.params = {paramInfo(1, "level", mdlapi::XOBA_PARAM_INT)};
    FakeBuiltin fq(0, &q);
    const std::string item = "qlet=" + FakeBuiltin::path(0);
    std::string err;
    auto m = loadWith(item.c_str(), item.c_str(), &err);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m->hasQlet());
    EXPECT_EQ(vq::GlobalData::instance()->optimizationLevelSet, 1);
    ASSERT_EQ(m->loadedPlugins().size(), 1u);
    EXPECT_EQ(m->loadedPlugins()[0]->instanceNames, std::vector<std::string>{"qlet"});
    EXPECT_EQ(textOf(m->declaredParameters()[0].name, 1024), "FAKE.level");
}

} // namespace
