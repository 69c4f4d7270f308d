// Component trace: sorted and hidden sources, the show-hidden switch,
// interface forwarding to the component's XOBA interface, type name and
// version, and removal without dangling or doubly deleted sources.
#include "TraceTestSupport.h"

#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace tracetest;
using vq::ComponentTrace;
using vq::EventSource;

// Stands in for a component's target interface, recording what it is asked, so the tests can see
// which requests a component trace answers itself and which it passes to its parent. The remaining
// tests add sources to a trace and check listing, lookup by name, visibility and ownership. A
// source and its trace know of each other, so several tests destroy or remove one side first and
// then look at the other. The environment switch for hidden sources is cleared by the fixture
// before a test body runs.
class FakeTarget : public XOBAAllUnsupported {
public:
    mdlapi::XOBAReturn_t status = mdlapi::XOBA_STATUS_OK;
    int featureCalls = 0;
    std::string lastRequest;
    uint32_t lastRevision = 0;

    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override
    {
        lastRequest = name;
        lastRevision = minRev;
        if (std::strcmp(name, "mdlapi.XOBA2") == 0) {
            if (actualRev)
                *actualRev = 0;
            return this;
        }
        return nullptr;
    }
    mdlapi::XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* f) override
    {
        // The names are filled in whatever the status, so a caller has to go by the returned
        // status to tell whether they count.
        ++featureCalls;
        std::strcpy(f->targetName, "Quillon_K7");
        std::strcpy(f->targetVersion, "r2p1");
        return status;
    }
};

class ComponentTraceTest : public testing::Test {
protected:
    // Null stands for an unset variable, so a value in the developer's own environment cannot make
    // hidden sources visible here.
    ScopedEnv m_env{"ORRERY_SHOW_HIDDEN_TRACE_SOURCES", nullptr};
};

TEST_F(ComponentTraceTest, SourcesAreListedByName)
{
    ComponentTrace t;
    EventSource<> b("b", ""), a("a", ""), c("c", "");
    t.addEventSource(&b);
    t.addEventSource(&a);
    t.addEventSource(&c);
    EXPECT_EQ(t.getNumTraceSources(), 3u);
    EXPECT_EQ(t.getTraceSource(0), &a);
    EXPECT_EQ(t.getTraceSource(3), nullptr);
    // The index follows the sorted order a, b, c and not the order of adding, so an index taken
    // earlier may shift when another source is added.
    EXPECT_EQ(t.indexOfTraceSource("c"), 2u);
    // 0xFFFFFFFF is the "no index" answer, given for an unknown name and for a source that belongs
    // to no trace.
    EXPECT_EQ(t.indexOfTraceSource("d"), 0xFFFFFFFFu);
    EXPECT_EQ(c.getIndexInComponent(), 2u);
    EXPECT_EQ(t.getTraceSourceByName("b"), &b);
    EXPECT_EQ(t.getTraceSourceByName("bb"), nullptr);
    EXPECT_EQ(t.getReserved(), nullptr);
    EventSource<> loose("loose", "");
    EXPECT_EQ(loose.getIndexInComponent(), 0xFFFFFFFFu);
}

TEST_F(ComponentTraceTest, HiddenSourcesAreFoundByNameOnly)
{
    ComponentTrace t;
    EventSource<> v("visible", ""), h("hidden", "");
    t.addEventSource(&v);
    t.addHiddenEventSource(&h);
    EXPECT_EQ(t.getNumTraceSources(), 1u);
    EXPECT_EQ(t.getTraceSourceByName("hidden"), &h);
    EXPECT_TRUE(h.isHidden());
    // A hidden source has an owner but no index in the visible list.
    EXPECT_EQ(h.getIndexInComponent(), 0xFFFFFFFFu);
    EXPECT_EQ(t.getNumHiddenTraceSources(), 1u);
    EXPECT_EQ(t.getHiddenTraceSource(0), &h);
}

TEST_F(ComponentTraceTest, ShowHiddenSwitchReadsANumber)
{
    struct Case {
        const char* value;
        bool shown;
    } cases[] = {{"1", true}, {"0x1", true}, {"0", false}, {"yes", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The variable has to be set before the trace is constructed and the source added, because
        // the switch decides at that point which list the source joins. "0x1" counts as a number,
        // while "yes" and the empty text count as off.
        ScopedEnv env("ORRERY_SHOW_HIDDEN_TRACE_SOURCES", c.value);
        ComponentTrace t;
        EventSource<> h("hidden", "");
        t.addHiddenEventSource(&h);
        EXPECT_EQ(t.getNumTraceSources(), c.shown ? 1u : 0u);
        EXPECT_EQ(h.isHidden(), !c.shown);
    }
    ComponentTrace t;
    EXPECT_FALSE(t.showHidden());
    ScopedEnv env("ORRERY_SHOW_HIDDEN_TRACE_SOURCES", "2");
    // A trace that already exists does not follow the environment by itself; it has to be told to
    // read the switch again.
    t.readShowHidden();
    EXPECT_TRUE(t.showHidden());
}

TEST_F(ComponentTraceTest, OwnInterfaceUpToRevisionTwoOthersGoToTheParent)
{
    ComponentTrace t;
    uint32_t rev = 99;
    EXPECT_EQ(t.ObtainInterface("ComponentTraceInterface1", 2, &rev), &t);
    EXPECT_EQ(rev, 2u);
    EXPECT_EQ(t.ObtainInterface("ComponentTraceInterface1", 0, nullptr), &t);
    // Revision 3 is above what the trace offers. With no parent the answer is null; with one, the
    // request is passed on with its name and revision unchanged, and the parent's answer is
    // returned.
    EXPECT_EQ(t.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    FakeTarget parent;
    t.setParent(&parent);
    EXPECT_EQ(t.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(parent.lastRequest, "ComponentTraceInterface1");
    EXPECT_EQ(parent.lastRevision, 3u);
    EXPECT_EQ(t.ObtainInterface("mdlapi.XOBA2", 0, nullptr), &parent);
}

TEST_F(ComponentTraceTest, TypeNameAndVersion)
{
    ComponentTrace given("CPU", "2.1");
    EXPECT_STREQ(given.getComponentTypeName(), "CPU");
    EXPECT_STREQ(given.getComponentTypeVersion(), "2.1");
    ComponentTrace none;
    EXPECT_STREQ(none.getComponentTypeName(), "");
    EXPECT_STREQ(none.getComponentTypeVersion(), "");
    // Names are cut to 1023 characters, and a null version reads as empty text.
    std::string longName(2000, 'n');
    ComponentTrace cut(longName.c_str(), nullptr);
    EXPECT_EQ(std::string(cut.getComponentTypeName()), std::string(1023, 'n'));
    EXPECT_STREQ(cut.getComponentTypeVersion(), "");

    FakeTarget parent;
    ComponentTrace fetched;
    fetched.setParent(&parent);
    parent.status = mdlapi::XOBA_STATUS_CmdNotSupported;
    fetched.getComponentTypeName();
    EXPECT_EQ(parent.featureCalls, 1);
    parent.status = mdlapi::XOBA_STATUS_OK;
    EXPECT_STREQ(fetched.getComponentTypeName(), "Quillon_K7"); // fetched again after the failure
    EXPECT_STREQ(fetched.getComponentTypeVersion(), "r2p1");
    // One failed call and one good one. The version was served from the same fetch as the name, so
    // a success is kept and a failure is not.
    EXPECT_EQ(parent.featureCalls, 2);
}

TEST_F(ComponentTraceTest, RemovingASourceDisconnectsItAndTakesItOutOfEveryList)
{
    auto* hidden = new EventSource<>("hidden", "");
    auto* owned = new EventSource<>("owned", "");
    uint32_t counter = 0;
    {
        ComponentTrace t;
        t.addOwnedHiddenEventSource(hidden);
        t.addOwnedEventSource(owned);
        hidden->addCounter32(&counter);
        // Removal gives ownership back to the caller, even for sources added as owned; the deletes
        // at the end would otherwise free them twice.
        t.removeEventSource(hidden);
        t.removeEventSource(owned);
        EXPECT_EQ(t.getTraceSourceByName("hidden"), nullptr);
        EXPECT_EQ(t.getNumHiddenTraceSources(), 0u);
        EXPECT_EQ(t.getNumTraceSources(), 0u);
        EXPECT_EQ(hidden->getOwner(), nullptr);
        hidden->fire();
        EXPECT_EQ(counter, 0u); // disconnected
        t.removeEventSource(hidden); // not listed any more: nothing happens
    }
    // Still ours: the component trace did not delete them.
    EXPECT_STREQ(hidden->getName(), "hidden");
    delete hidden;
    delete owned;
}

TEST_F(ComponentTraceTest, OwnedSourcesGoWithTheTraceAndListedOnesForgetIt)
{
    EventSource<> mine("mine", "");
    auto t = std::make_unique<ComponentTrace>();
    t->addOwnedEventSource(new EventSource<>("owned", ""));
    t->addEventSource(&mine);
    // Deletes the owned source and clears the owner in the other one. Without that, mine would
    // hold a dangling pointer when it is destroyed after the trace.
    t.reset();
    EXPECT_EQ(mine.getOwner(), nullptr);
    EXPECT_EQ(mine.getIndexInComponent(), 0xFFFFFFFFu);
}

TEST_F(ComponentTraceTest, ADestroyedSourceLeavesItsTrace)
{
    ComponentTrace t;
    {
        // The inner block destroys the source while the trace still lives, so the source itself
        // must leave the hidden list.
        EventSource<> gone("gone", "");
        t.addHiddenEventSource(&gone);
    }
    EXPECT_EQ(t.getTraceSourceByName("gone"), nullptr);
    EXPECT_EQ(t.getNumHiddenTraceSources(), 0u);
}

} // namespace
