// Event counters: values that follow a source's count, notification at zero,
// removal during a notification and the threshold kept up to date.
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vq::EventCounter;
using vq::EventSource;

class Watch : public EventCounter {
public:
    Watch(uint32_t start, bool enabled) : EventCounter(0, start, nullptr, enabled) {}
    std::vector<uint32_t> at; // source count at each notification
    vq::EventSourceBase* removeFrom = nullptr;
    void counterReachedZero() override
    {
        at.push_back(getSource()->getEventCount());
        if (removeFrom)
            removeFrom->removeEventCounter(this);
    }
};

void fireN(EventSource<>& s, int n)
{
    for (int i = 0; i < n; ++i)
        s.fire();
}

TEST(EventCounter, CounterAttachedAtMinusThreeIsToldAtTheThirdEvent)
{
    EventSource<> s("s", "");
    uint32_t dummy = 0;
    s.addCounter32(&dummy); // keeps the source active
    fireN(s, 10);
    ASSERT_EQ(s.getEventCount(), 10u);
    Watch w(static_cast<uint32_t>(-3), true);
    EXPECT_EQ(s.addEventCounter(&w), 0);
    EXPECT_EQ(w.getValue(), static_cast<uint32_t>(-3));
    EXPECT_EQ(w.getBase(), 10u);
    EXPECT_EQ(s.nextCounterThreshold(), 13u);
    fireN(s, 2);
    EXPECT_TRUE(w.at.empty());
    s.fire();
    EXPECT_EQ(w.getValue(), 0u);
    EXPECT_EQ(w.at, (std::vector<uint32_t>{13}));
    fireN(s, 5);
    EXPECT_EQ(w.at.size(), 1u);
    EXPECT_EQ(w.getValue(), 5u);
}

TEST(EventCounter, AddingACounterBringsTheThresholdForwardForIt)
{
    EventSource<> s("s", "");
    Watch far(static_cast<uint32_t>(-100), true);
    Watch near(static_cast<uint32_t>(-2), true);
    s.addEventCounter(&far);
    EXPECT_EQ(s.nextCounterThreshold(), 100u);
    s.addEventCounter(&near);
    EXPECT_EQ(s.nextCounterThreshold(), 2u);
    fireN(s, 2);
    EXPECT_EQ(near.at, (std::vector<uint32_t>{2}));
    EXPECT_EQ(s.nextCounterThreshold(), 100u);
    fireN(s, 98);
    EXPECT_EQ(far.at, (std::vector<uint32_t>{100}));
}

TEST(EventCounter, RemovedDuringItsOwnNotificationKeepsZero)
{
    EventSource<> s("s", "");
    Watch w(static_cast<uint32_t>(-1), true);
    Watch other(static_cast<uint32_t>(-5), true);
    w.removeFrom = &s;
    s.addEventCounter(&w);
    s.addEventCounter(&other);
    s.fire();
    EXPECT_EQ(w.at.size(), 1u);
    EXPECT_EQ(w.getSource(), nullptr);
    EXPECT_EQ(w.getValue(), 0u);
    fireN(s, 4);
    EXPECT_EQ(other.at, (std::vector<uint32_t>{5}));
    EXPECT_TRUE(s.isActive());
    s.removeEventCounter(&other);
    EXPECT_FALSE(s.isActive());
}

TEST(EventCounter, DisabledCounterIsNotToldButSetsTheThreshold)
{
    EventSource<> s("s", "");
    Watch off(static_cast<uint32_t>(-2), false);
    s.addEventCounter(&off);
    EXPECT_EQ(s.nextCounterThreshold(), 2u);
    fireN(s, 2);
    EXPECT_EQ(off.getValue(), 0u);
    EXPECT_TRUE(off.at.empty());
}

TEST(EventCounter, RemovingAnUnattachedCounterChangesNothing)
{
    EventSource<> a("a", ""), b("b", "");
    Watch w(0, true);
    w.setValue(42);
    EXPECT_EQ(a.removeEventCounter(&w), 0);
    EXPECT_EQ(w.getValue(), 42u);
    b.addEventCounter(&w);
    EXPECT_EQ(a.removeEventCounter(&w), 0);
    EXPECT_EQ(w.getSource(), &b);
}

TEST(EventCounter, DisconnectAllDetachesWithThePreAttachValue)
{
    EventSource<> s("s", "");
    Watch w(100, true);
    w.setValue(7);
    s.addEventCounter(&w);
    fireN(s, 3);
    EXPECT_EQ(w.getValue(), 103u);
    s.disconnectAll();
    EXPECT_EQ(w.getSource(), nullptr);
    EXPECT_EQ(w.getValue(), 7u);
}

TEST(EventCounter, SourceDestructionDetachesWithTheLastValue)
{
    Watch w(20, true);
    {
        EventSource<> s("s", "");
        s.addEventCounter(&w);
        fireN(s, 2);
    }
    EXPECT_EQ(w.getSource(), nullptr);
    EXPECT_EQ(w.getValue(), 22u);
}

TEST(EventCounter, CounterDestroyedWhileAttachedLeavesTheList)
{
    EventSource<> s("s", "");
    {
        Watch w(static_cast<uint32_t>(-1), true);
        s.addEventCounter(&w);
        EXPECT_TRUE(s.isActive());
    }
    EXPECT_FALSE(s.isActive());
    s.fire(); // must not reach the destroyed counter
    EXPECT_EQ(s.getEventCount(), 0u);
}

// A counter made with its source but never attached: removing it changes
// nothing (it still names the source), and a source destroyed first leaves
// it detached with its last value, so its own destruction touches nothing
// that is gone.
TEST(EventCounter, CounterMadeWithItsSourceIsNotAttached)
{
    EventSource<> s("s", "");
    uint64_t events = 0; // keeps the source active, so it counts
    s.addCounter64(&events);
    EventCounter c(5, 10, &s, true);
    fireN(s, 2);
    EXPECT_EQ(s.removeEventCounter(&c), 0);
    EXPECT_EQ(c.getSource(), &s);
    EXPECT_EQ(c.getValue(), 12u);
}

TEST(EventCounter, CounterMadeWithASourceOutlivesIt)
{
    auto* s = new EventSource<>("s", "");
    uint64_t events = 0;
    s->addCounter64(&events);
    {
        EventCounter c(5, 10, s, true);
        fireN(*s, 2);
        delete s;
        EXPECT_EQ(c.getSource(), nullptr);
        EXPECT_EQ(c.getValue(), 12u);
    }
    // And attached later to another source, it leaves the first one's care.
    EventSource<> a("a", ""), b("b", "");
    {
        EventCounter c(0, 0, &a, true);
        b.addEventCounter(&c);
        EXPECT_EQ(c.getSource(), &b);
        EXPECT_TRUE(b.isActive());
    }
    EXPECT_FALSE(b.isActive());
}

// Added twice, removed once: no entry is left behind for the destroyed counter.
TEST(EventCounter, OneRemovalTakesEveryEntryOfTheCounter)
{
    EventSource<> s("s", "");
    {
        Watch w(static_cast<uint32_t>(-1), true);
        s.addEventCounter(&w);
        s.addEventCounter(&w);
        EXPECT_EQ(s.removeEventCounter(&w), 0);
        EXPECT_EQ(w.getSource(), nullptr);
    }
    EXPECT_FALSE(s.isActive());
    s.fire(); // must not reach the destroyed counter
    s.checkCounters();
}

} // namespace
