// The target registry: ids, pruning at init, listing with and without the
// top-level name, ownership of the records, and concurrent use.
#include "support/FakeXOBATarget.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "Framework/pyx/XOBAText.h"
#include "support/RecordingXOBAReport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using namespace mdlapi;
using pyx::XOBAMap;
using pyx::XOBATargetManager;
using pyxtest::FakeXOBATarget;
using pyxtest::RecordingXOBAReport;

XOBATargetInfo_t* newInfo(const std::string& instanceName, const std::string& targetName = "core")
{
    auto* info = new XOBATargetInfo_t;
    std::memset(info, 0, sizeof *info);
    pyx::copyXOBAText(info->instanceName, instanceName);
    pyx::copyXOBAText(info->targetName, targetName);
    pyx::copyXOBAText(info->componentType, "Core");
    pyx::copyXOBAText(info->version, "1.0");
    return info;
}

struct ManagerFixture : ::testing::Test {
    RecordingXOBAReport report;
    XOBAMap xobaByName;
    XOBATargetManager manager{xobaByName, [] { return std::string("toysim"); }};

    std::vector<XOBATargetInfo_t> list(bool strip = false)
    {
        std::vector<XOBATargetInfo_t> out(16);
        uint32_t n = 99;
        EXPECT_EQ(manager.GetTargetInfos(0, 16, out.data(), &n, strip), XOBA_STATUS_OK);
        out.resize(n);
        return out;
    }
    static std::vector<std::string> names(const std::vector<XOBATargetInfo_t>& infos)
    {
        std::vector<std::string> out;
        for (const auto& i : infos)
            out.push_back(pyx::xobaText(i.instanceName) + "#" + std::to_string(i.id));
        return out;
    }
};

TEST_F(ManagerFixture, InitKeepsOnlyNamedTargetsAndNumbersThemDensely)
{
    FakeXOBATarget a, c;
    for (const char* n : {"A", "B", "C"})
        ASSERT_TRUE(manager.registerTarget(newInfo(n), nullptr, false));
    EXPECT_EQ(names(list()), (std::vector<std::string>{"A#0", "B#1", "C#2"}));

    const pyx::ComponentInterfaceMap subsystem{{"A", &a}, {"C", &c}};
    manager.init({&subsystem});

    EXPECT_EQ(names(list()), (std::vector<std::string>{"A#0", "C#1"}));
    EXPECT_EQ(manager.getTarget(0), &a);
    EXPECT_EQ(manager.getTarget(1), &c);
    EXPECT_EQ(manager.getTarget(2), nullptr);
    const auto traces = report.traces("SimulationEngine");
    EXPECT_NE(std::find(traces.begin(), traces.end(), "init(): skipping 'B'"), traces.end());
    EXPECT_EQ(
        std::count_if(traces.begin(), traces.end(), [](const std::string& t) { return t.find("skipping") != t.npos; }),
        1);
}

// A component that offers no "mdlapi.XOBA2" (a bus, a memory).
struct PlainComponent : mdlapi::CAInterface {
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST_F(ManagerFixture, InitTakesOnlyComponentsThatOfferAXobaInterface)
{
    FakeXOBATarget core;
    PlainComponent bus;
    for (const char* n : {"top.bus", "top.core"})
        ASSERT_TRUE(manager.registerTarget(newInfo(n), nullptr, false));
    const pyx::ComponentInterfaceMap subsystem{{"top.bus", &bus}, {"top.core", &core}, {"top.none", nullptr}};
    manager.init({&subsystem});
    EXPECT_EQ(names(list()), (std::vector<std::string>{"top.core#0"}));
    EXPECT_EQ(manager.getTarget(0), &core);
    EXPECT_EQ(xobaByName.size(), 1u);
    EXPECT_EQ(xobaByName.at("top.core"), &core);
}

TEST_F(ManagerFixture, InitKeepsTheFirstInterfaceOfANameAndRegisteredOnes)
{
    FakeXOBATarget first, second, own;
    ASSERT_TRUE(manager.registerTarget(newInfo("top.x"), nullptr, false));
    ASSERT_TRUE(manager.registerTarget(newInfo("top.own"), &own, false));
    const pyx::ComponentInterfaceMap one{{"top.x", &first}}, two{{"top.x", &second}};
    manager.init({&one, &two});
    EXPECT_EQ(names(list()), (std::vector<std::string>{"top.x#0", "top.own#1"}));
    EXPECT_EQ(manager.getTarget(0), &first);
    XOBATargetInfo_t info;
    EXPECT_EQ(manager.xobaExecPortGetTargetInfo(&first, &info), XOBA_STATUS_OK);
    EXPECT_EQ(pyx::xobaText(info.instanceName), "top.x");
}

TEST_F(ManagerFixture, StripDropsTheTextUpToTheFirstDot)
{
    FakeXOBATarget t[3];
    const struct {
        const char* registered;
        const char* listed;
    } cases[] = {{"top.cpu0", "cpu0"}, {"a.b.c", "b.c"}, {"solo", "solo"}};
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(manager.registerTarget(newInfo(cases[i].registered), &t[i], false));
    const auto stripped = list(true);
    const auto full = list(false);
    ASSERT_EQ(stripped.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pyx::xobaText(stripped[i].instanceName), cases[i].listed);
        EXPECT_EQ(pyx::xobaText(full[i].instanceName), cases[i].registered);
        XOBATargetInfo_t kept;
        ASSERT_EQ(manager.xobaExecPortGetTargetInfo(&t[i], &kept), XOBA_STATUS_OK);
        EXPECT_EQ(pyx::xobaText(kept.instanceName), cases[i].registered);
    }
}

TEST_F(ManagerFixture, ListingPagesAndChecksItsArguments)
{
    for (const char* n : {"p.a", "p.b", "p.c"})
        manager.registerTarget(newInfo(n), nullptr, false);
    XOBATargetInfo_t out[4];
    uint32_t n = 99;
    EXPECT_EQ(manager.GetTargetInfos(3, 4, out, &n, false), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(manager.GetTargetInfos(1, 1, out, &n, false), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(pyx::xobaText(out[0].instanceName), "p.b");
    EXPECT_EQ(manager.GetTargetInfos(0, 4, nullptr, &n, false), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(manager.GetTargetInfos(0, 4, out, nullptr, false), XOBA_STATUS_IllegalArgument);
}

TEST_F(ManagerFixture, RegistrationAfterInitNeverReusesAListedId)
{
    FakeXOBATarget a, c, d;
    manager.registerTarget(newInfo("A"), &a, false);
    manager.registerTarget(newInfo("C"), &c, false);
    manager.init({});
    manager.unregisterTarget("A");
    ASSERT_TRUE(manager.registerTarget(newInfo("D"), &d, false));
    EXPECT_EQ(names(list()), (std::vector<std::string>{"C#1", "D#2"}));
    EXPECT_EQ(manager.getTarget(1), &c);
    EXPECT_EQ(manager.getTarget(2), &d);
    EXPECT_EQ(manager.getTarget(0), nullptr);
}

TEST_F(ManagerFixture, CallerOwnedRecordsOutliveEveryRemoval)
{
    FakeXOBATarget x;
    XOBATargetInfo_t* withInterface = newInfo("host.model");
    XOBATargetInfo_t* withoutInterface = newInfo("host.quiet");
    std::unique_ptr<XOBATargetInfo_t> ownA(withInterface), ownB(withoutInterface);
    ASSERT_TRUE(manager.registerTarget(withInterface, &x, true));
    ASSERT_TRUE(manager.registerTarget(withoutInterface, nullptr, true));
    EXPECT_EQ(manager.getExternalTarget("host.model"), &x);
    EXPECT_EQ(manager.getExternalTarget("host.quiet"), nullptr);

    manager.unregisterTarget("host.model");
    EXPECT_FALSE(manager.isRegistered("host.model"));
    EXPECT_EQ(manager.getExternalTarget("host.model"), nullptr);
    EXPECT_EQ(xobaByName.count("host.model"), 0u);
    XOBATargetInfo_t out;
    EXPECT_EQ(manager.xobaExecPortGetTargetInfo(&x, &out), XOBA_STATUS_IllegalArgument);

    manager.init({}); // drops host.quiet from the list, keeps its record
    EXPECT_FALSE(manager.isRegistered("host.quiet"));
    ASSERT_TRUE(manager.registerTarget(withInterface, &x, true));
    manager.releaseTargets();
    EXPECT_EQ(manager.targetCount(), 0u);
    // Both records are still the caller's (the sanitizer would see a free).
    EXPECT_EQ(pyx::xobaText(withInterface->instanceName), "host.model");
    EXPECT_EQ(pyx::xobaText(withoutInterface->instanceName), "host.quiet");
    EXPECT_EQ(pyx::xobaText(withInterface->systemName), "Quarn:toysim");
}

TEST_F(ManagerFixture, OnlyCallerOwnedTargetsAreExternal)
{
    // A plug-in's or a component's target: the engine owns the record.
    FakeXOBATarget plugin, host;
    ASSERT_TRUE(manager.registerTarget(newInfo("plugin.x"), &plugin, false));
    XOBATargetInfo_t* record = newInfo("host.model");
    std::unique_ptr<XOBATargetInfo_t> own(record);
    ASSERT_TRUE(manager.registerTarget(record, &host, true));
    EXPECT_EQ(manager.getExternalTarget("plugin.x"), nullptr);
    EXPECT_EQ(manager.getExternalTarget("host.model"), &host);
    const XOBAMap external = manager.externalTargets();
    EXPECT_EQ(external.size(), 1u);
    EXPECT_EQ(external.count("host.model"), 1u);
    // Both are XOBA-capable instances of the simulation.
    EXPECT_EQ(xobaByName.count("plugin.x"), 1u);
    EXPECT_EQ(xobaByName.count("host.model"), 1u);
    manager.releaseTargets();
}

TEST_F(ManagerFixture, SecondRegistrationOfANameIsRefusedWithAWarning)
{
    FakeXOBATarget first, second;
    ASSERT_TRUE(manager.registerTarget(newInfo("dup", "first"), &first, false));
    manager.registerTarget(newInfo("other"), nullptr, false);
    EXPECT_FALSE(manager.registerTarget(newInfo("dup", "second"), &second, false)); // freed by the manager
    XOBATargetInfo_t theirs;
    std::memset(&theirs, 0, sizeof theirs);
    pyx::copyXOBAText(theirs.instanceName, "dup");
    EXPECT_FALSE(manager.registerTarget(&theirs, &second, true)); // left to its owner

    const auto infos = list();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(pyx::xobaText(infos[0].targetName), "first");
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_EQ(xobaByName.at("dup"), &first);
    int warnings = 0;
    for (const auto& l : report.lines()) {
        if (l.kind == "warning") {
            ++warnings;
            EXPECT_EQ(l.id, "dup");
            EXPECT_EQ(l.text, "target already registered");
        }
    }
    EXPECT_EQ(warnings, 2);
}

TEST_F(ManagerFixture, SetTargetInfoRefreshesRegisteredNamesOnly)
{
    manager.registerTarget(newInfo("top.core", "old"), nullptr, false);
    std::unique_ptr<XOBATargetInfo_t> update(newInfo("ignored", "new name"));
    pyx::copyXOBAText(update->description, "a described core");
    manager.setTargetInfo("top.core", update.get());
    manager.setTargetInfo("top.absent", update.get());
    manager.setTargetInfo("top.core", nullptr);
    const auto infos = list();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(pyx::xobaText(infos[0].targetName), "new name");
    EXPECT_EQ(pyx::xobaText(infos[0].description), "a described core");
    EXPECT_EQ(pyx::xobaText(infos[0].instanceName), "top.core");
    EXPECT_FALSE(manager.isRegistered("top.absent"));
}

TEST_F(ManagerFixture, TracesMatchTheirTexts)
{
    FakeXOBATarget x;
    XOBATargetInfo_t* info = newInfo("top.core", "TinyCore");
    info->executesSoftware = true;
    manager.registerTarget(info, &x, false);
    list();
    manager.unregisterTarget("top.none");
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "registerTarget(%p, %p): instanceName='top.core', id=0, targetName='TinyCore', componentType='Core', "
                  "version='1.0'",
                  static_cast<void*>(info), static_cast<void*>(&x));
    char listed[512];
    std::snprintf(listed, sizeof listed,
                  "GetTargetInfos(%p): instanceName='top.core', id=0, targetName='TinyCore', executesSoftware=yes, "
                  "componentType='Core'",
                  static_cast<void*>(info));
    EXPECT_EQ(report.traces("SimulationEngine"),
              (std::vector<std::string>{expected, "GetTargetInfos(desiredNumberOfTargetInfos=16)", listed,
                                        "unregisterTarget('top.none')"}));
    for (const auto& l : report.lines())
        EXPECT_EQ(l.source, "PYXXOBATargetManager");
}

TEST_F(ManagerFixture, NothingIsTracedBelowVerbosity500)
{
    RecordingXOBAReport quiet(499);
    manager.registerTarget(newInfo("q"), nullptr, false);
    list();
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(XOBATargetManagerThreads, RegistrationsAndListingsRunTogether)
{
    XOBAMap xobaByName;
    XOBATargetManager manager(xobaByName, [] { return std::string("toysim"); });
    FakeXOBATarget targets[4];
    std::atomic<bool> done{false};
    std::vector<std::thread> writers, readers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 300; ++i) {
                const std::string name = "t" + std::to_string(w) + "." + std::to_string(i % 5);
                manager.registerTarget(newInfo(name), &targets[w], false);
                if (i % 2)
                    manager.unregisterTarget(name);
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            XOBATargetInfo_t out[8];
            for (int i = 0; i < 2000 && !done; ++i) {
                uint32_t n = 0;
                manager.GetTargetInfos(0, 8, out, &n, true);
                size_t seen = 0;
                manager.walkTargets([&](const XOBATargetInfo_t&, XOBA*) { ++seen; });
                (void)manager.getTarget(static_cast<uint32_t>(i % 10));
            }
        });
    }
    for (auto& t : writers)
        t.join();
    done = true;
    for (auto& t : readers)
        t.join();
    // Every name was registered last (i = 299 is odd: unregistered; i = 298 even: kept).
    size_t listed = 0;
    std::set<uint32_t> ids;
    manager.walkTargets([&](const XOBATargetInfo_t& info, XOBA*) {
        ++listed;
        ids.insert(info.id);
    });
    EXPECT_EQ(listed, ids.size()) << "an id was given twice";
}

} // namespace
