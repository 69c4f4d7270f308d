// The system trace over fake components: collection and order of the traces,
// nested systems, registration in the top-level registries, both answering
// regimes, and the disconnect walk at destruction.
#include "foundation/registry/CAInterfaceRegistry.h"
#include "trace/VQTraceManager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

class FakeSource : public YRB::v1::TraceSource {
public:
    uint32_t getIndexInComponent() const override { return 0; }
    const char* getName() const override { return "src"; }
    const char* getDescription() const override { return ""; }
    uint32_t getNumFields() const override { return 0; }
    const YRB::v1::EventFieldType* getField(uint32_t) const override { return nullptr; }
    const YRB::v1::EventFieldType* getFieldByName(const char*) const override { return nullptr; }
    YRB::v1::EventClass* createEventClass(uint32_t) override { return nullptr; }
    YRB::v1::Error addCounter64(uint64_t*) override { return YRB::v1::Error(); }
    YRB::v1::Error removeCounter64(uint64_t*) override { return YRB::v1::Error(); }
    YRB::v1::Error addCounter32(uint32_t*) override { return YRB::v1::Error(); }
    YRB::v1::Error removeCounter32(uint32_t*) override { return YRB::v1::Error(); }
    void disconnectAll() override { ++disconnects; }
    void updateState() override {}
    YRB::v1::Error eventClassControl(YRB::v1::EventClass*, uint64_t, uint64_t) override { return YRB::v1::Error(); }
    void activeChanged(bool) override {}
    void connectionsChanged(bool, bool) override {}

    int disconnects = 0;
};

class FakeTrace : public YRB::v1::ComponentTraceInterface {
public:
    explicit FakeTrace(uint32_t revision = 2, int sources = 2) : m_revision(revision), m_sources(sources) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName || std::string(ifName) != IFNAME() || minRev > m_revision)
            return nullptr;
        if (actualRev)
            *actualRev = m_revision;
        return this;
    }
    uint32_t getNumTraceSources() override { return static_cast<uint32_t>(m_sources.size()); }
    YRB::v1::TraceSource* getTraceSource(uint32_t index) override { return &m_sources[index]; }
    YRB::v1::TraceSource* getTraceSourceByName(const char*) override { return nullptr; }
    void* getReserved() override { return nullptr; }
    const char* getComponentTypeName() override { return "type"; }
    const char* getComponentTypeVersion() override { return "1"; }

    int disconnects() const
    {
        int n = 0;
        for (const FakeSource& s : m_sources)
            n += s.disconnects;
        return n;
    }

private:
    uint32_t m_revision;
    std::vector<FakeSource> m_sources;
};

class FakeSystem : public YRB::v1::SystemTraceInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return ifName && std::string(ifName) == IFNAME() ? this : nullptr;
    }
    uint32_t getNumTraceComponents() override { return static_cast<uint32_t>(entries.size()); }
    const char* getComponentTracePath(int32_t i) override { return entries[static_cast<size_t>(i)].first; }
    YRB::v1::ComponentTraceInterface* getComponentTrace(int32_t i) override
    {
        return entries[static_cast<size_t>(i)].second;
    }
    YRB::v1::ComponentTraceInterface* getComponentTraceByPath(const char*) override { return nullptr; }

    std::vector<std::pair<const char*, YRB::v1::ComponentTraceInterface*>> entries;
};

// A component answers through its own registry; with withRegistry it also
// offers that registry as "mdlapi.CAInterfaceRegistry".
struct Component {
    explicit Component(bool withRegistry = true) : registry("component", withRegistry) {}
    Component& offer(const char* name, uint32_t revision, mdlapi::CAInterface* object)
    {
        registry.RegisterInterface(name, revision, object);
        return *this;
    }
    mdlapi::CAInterfaceRegistry registry;
};

std::vector<std::string> paths(vq::VQTraceManager& m)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < m.getNumTraceComponents(); ++i)
        out.push_back(m.getComponentTracePath(static_cast<int32_t>(i)));
    return out;
}

TEST(VQTraceManager, CollectsSortsAndRegistersInTopLevelComponents)
{
    FakeTrace ta, tab, tc, tdash, old(1);
    Component a, ab, c, dash(false), oldOnly;
    a.offer("ComponentTraceInterface1", 2, &ta);
    ab.offer("ComponentTraceInterface1", 2, &tab);
    c.offer("ComponentTraceInterface1", 2, &tc);
    dash.offer("ComponentTraceInterface1", 2, &tdash);
    oldOnly.offer("ComponentTraceInterface1", 1, &old);
    const std::map<std::string, mdlapi::CAInterface*> components = {{"a.b", &ab.registry},
                                                                    {"a", &a.registry},
                                                                    {"c", &c.registry},
                                                                    {"a-x", &dash.registry},
                                                                    {"old", &oldOnly.registry}};
    auto m = std::make_unique<vq::VQTraceManager>(components);

    EXPECT_EQ(paths(*m), (std::vector<std::string>{"a", "a-x", "a.b", "c"}));
    EXPECT_EQ(m->getComponentTrace(0), &ta);
    EXPECT_EQ(m->getComponentTrace(2), &tab);
    EXPECT_EQ(m->getComponentTracePath(4), nullptr);
    EXPECT_EQ(m->getComponentTrace(-1), nullptr);
    EXPECT_EQ(m->getComponentTrace(4), nullptr);
    EXPECT_EQ(m->getComponentTraceByPath("a.b"), &tab);
    EXPECT_EQ(m->getComponentTraceByPath("old"), nullptr);
    EXPECT_EQ(m->getComponentTraceByPath(nullptr), nullptr);

    // Registered with the hint in the top-level registries only.
    for (Component* top : {&a, &c, &oldOnly})
        EXPECT_EQ(top->registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), m.get());
    EXPECT_EQ(ab.registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    EXPECT_EQ(dash.registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.registry.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "       You need a newer release of the tool to work with this plugin.\n");

    // From now on the first top-level registry answers for the manager.
    EXPECT_EQ(m->ObtainInterface("SystemTraceInterface1", 0, nullptr), m.get());
    EXPECT_EQ(m->ObtainInterface("mdlapi.CAInterface", 0, nullptr), &a.registry);
    EXPECT_EQ(m->ObtainInterface("ComponentTraceInterface1", 2, nullptr), &ta);

    // Destruction disconnects every source of the collected traces, once.
    m.reset();
    for (FakeTrace* t : {&ta, &tab, &tc, &tdash})
        EXPECT_EQ(t->disconnects(), 2);
    EXPECT_EQ(old.disconnects(), 0);
}

TEST(VQTraceManager, NestedSystemsContributeTheirPathsUnderTheirName)
{
    FakeTrace tz, tself, tb, own;
    FakeSystem nested;
    nested.entries = {{"z", &tz}, {"", &tself}, {nullptr, &tself}, {"b", &tb}};
    Component n(false);
    n.offer("SystemTraceInterface1", 0, &nested).offer("ComponentTraceInterface1", 2, &own);
    vq::VQTraceManager m({{"n", &n.registry}});
    EXPECT_EQ(paths(m), (std::vector<std::string>{"n", "n", "n.b", "n.z"}));
    EXPECT_EQ(m.getComponentTraceByPath("n"), &tself);
    EXPECT_EQ(m.getComponentTraceByPath("n.z"), &tz);
}

TEST(VQTraceManager, OnlyTheFirstModelToModelInterfaceIsPublished)
{
    mdlapi::CAInterfaceRegistry first("first"), second("second");
    Component top, m1(false), m2(false);
    m1.offer("ModelModelTraceInterface", 0, &first);
    m2.offer("ModelModelTraceInterface", 0, &second);
    vq::VQTraceManager m({{"top", &top.registry}, {"top.m2", &m2.registry}, {"top.m1", &m1.registry}});
    EXPECT_EQ(m.getNumTraceComponents(), 0u);
    EXPECT_EQ(top.registry.ObtainInterface("ModelModelTraceInterface", 0, nullptr), &first);
}

TEST(VQTraceManager, WithoutRegistriesItAnswersForItself)
{
    FakeTrace t;
    Component a(false);
    a.offer("ComponentTraceInterface1", 2, &t);
    vq::VQTraceManager m({{"a", &a.registry}});
    uint32_t rev = 7;
    EXPECT_EQ(m.ObtainInterface("SystemTraceInterface1", 0, &rev), &m);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(m.ObtainInterface("mdlapi.CAInterface", 0, nullptr), &m);
    EXPECT_EQ(m.ObtainInterface("ComponentTraceInterface1", 0, nullptr), nullptr);
    EXPECT_EQ(m.ObtainInterface(nullptr, 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.ObtainInterface("mdlapi.CAInterface", 1, nullptr), nullptr);
    EXPECT_EQ(m.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "You need a newer release of the tool to work with this trace plugin.\n");
}

} // namespace
