// Activation flags and monitors: observer order, removal and addition during a pass, nested sets.
#include "foundation/activation/ActivationFlag.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Records every call into a shared log as "<name>:<value>" or "<name>:gone".
struct Recorder : ActivationFlagObserver {
    // The log is held by reference, so it must be declared before the recorder and outlive it; the
    // name is taken by value and moved in.
    Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    void activationChanged(bool v) override
    {
        // The entry is written before onChange runs, so whatever a nested change logs comes after
        // the entry that set it off.
        log.push_back(name + ":" + (v ? "1" : "0"));
        if (onChange)
            onChange(v);
    }
    void flagDestroyed() override { log.push_back(name + ":gone"); }
    std::string name;
    std::vector<std::string>& log;
    // Empty by default, which tests as false; a test fills it to change the flag from inside a
    // notification.
    std::function<void(bool)> onChange;
};

// Reads the list through size() and at(), which run over the fixed part and then the overflow as
// one sequence. Null slots are copied as they are, so a test can look for them.
std::vector<ActivationFlagObserver*> sequence(ActivationFlag& f)
{
    std::vector<ActivationFlagObserver*> out;
    for (std::size_t i = 0; i < f.observers->size(); ++i)
        out.push_back(f.observers->at(i));
    return out;
}

// Registers a to e in that order and leaves f out for the tests that add or remove a stranger. The
// log comes first because the recorders refer to it, and the flag comes last so that it is
// destroyed while they still exist.
struct Five : ::testing::Test {
    std::vector<std::string> log;
    Recorder a{"A", log}, b{"B", log}, c{"C", log}, d{"D", log}, e{"E", log}, f{"F", log};
    ActivationFlag flag{false};
    void SetUp() override
    {
        for (Recorder* r : {&a, &b, &c, &d, &e})
            flag.addObserver(r);
    }
    // Removes all six whatever the test did: an observer that is not registered, such as f in most
    // tests, is ignored.
    void TearDown() override
    {
        for (Recorder* r : {&a, &b, &c, &d, &e, &f})
            flag.removeObserver(r);
    }
};

TEST_F(Five, FifthObserverGoesToOverflowAndAllAreToldInOrder)
{
    // Four observers fill the fixed part, so the fifth, e, becomes overflow[0]; the pass still
    // runs a to e without a break.
    EXPECT_EQ(flag.observers->fixed.size(), 4u);
    ASSERT_EQ(flag.observers->overflow.size(), 1u);
    EXPECT_EQ(flag.observers->overflow[0], &e);
    flag.set(true);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1", "C:1", "D:1", "E:1"}));
}

TEST_F(Five, SettingTheSameValueTellsNobody)
{
    // The flag starts false, so neither set() nor assignment from a bool is a change, and both
    // must compare before they notify.
    flag.set(false);
    flag = false;
    EXPECT_TRUE(log.empty());
}

TEST_F(Five, RemovalOutsideAPassMovesTheLastIntoTheGap)
{
    flag.removeObserver(&b);
    // b stood at index 1, and the last entry, e, takes its place: a b c d e becomes a e c d.
    // Removal therefore does not keep the order of registration. As e came out of the overflow,
    // that part is now empty.
    EXPECT_EQ(sequence(flag), (std::vector<ActivationFlagObserver*>{&a, &e, &c, &d}));
    EXPECT_TRUE(flag.observers->overflow.empty());
    flag.removeObserver(&f); // not there: ignored
    EXPECT_EQ(flag.observers->size(), 4u);
}

TEST_F(Five, RemovalDuringAPassSkipsTheRemovedAndCompactsAfterwards)
{
    // c goes while the pass stands at b. Moving e into the gap at once would have e told before d,
    // so the slot is only skipped during the pass and filled when it is over: a b _ d e becomes a
    // b e d.
    b.onChange = [&](bool) { flag.removeObserver(&c); };
    flag.set(true);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1", "D:1", "E:1"}));
    EXPECT_EQ(sequence(flag), (std::vector<ActivationFlagObserver*>{&a, &b, &e, &d}));
    // The depth is back at zero once no pass is running, which is the state in which a removal may
    // move entries at once.
    EXPECT_EQ(flag.observers->notifyDepth, 0u);
}

TEST_F(Five, ObserverAddedDuringAPassIsToldInThatPass)
{
    // f is appended behind e while b is being told, so the pass has to notice that the list grew
    // instead of stopping at the five entries it began with.
    b.onChange = [&](bool) { flag.addObserver(&f); };
    flag.set(true);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1", "C:1", "D:1", "E:1", "F:1"}));
}

TEST_F(Five, NestedSetRunsAWholePassFirst)
{
    // Limits the nested set to b's first call; when the nested pass reaches b again, the callback
    // does nothing.
    bool once = true;
    b.onChange = [&](bool) {
        if (once) {
            once = false;
            flag.set(false);
        }
    };
    flag.set(true);
    // The nested pass tells all five the value 0, then the outer pass resumes at c with its own
    // value 1. An observer can thus be told 1 last while the flag already holds false.
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1", "A:0", "B:0", "C:0", "D:0", "E:0", "C:1", "D:1", "E:1"}));
}

TEST_F(Five, ThrowingObserverLeavesNewValueAndAConsistentList)
{
    // Both happen inside the pass: d is removed, then the exception leaves the loop before c and e
    // are told. The new value was stored before the first call and stays.
    b.onChange = [&](bool) {
        flag.removeObserver(&d);
        throw std::runtime_error("observer failed");
    };
    EXPECT_THROW(flag.set(true), std::runtime_error);
    EXPECT_TRUE(flag.value);
    EXPECT_EQ(flag.observers->notifyDepth, 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1"}));
    // The gap left by d must be closed on the exceptional way out too, or sequence() would find a
    // null slot here. Four of the five observers remain.
    for (ActivationFlagObserver* o : sequence(flag))
        EXPECT_NE(o, nullptr);
    EXPECT_EQ(flag.observers->size(), 4u);
}

TEST(ActivationFlag, TheFlagHoldsOnlyItsValueAndTheObserverList)
{
    // These checks fix the memory layout: no virtual table pointer, the value at offset 0 and the
    // list pointer one pointer width later. With 8-byte pointers the flag takes 16 bytes. A
    // virtual function or a further field stops the build here.
    static_assert(!std::is_polymorphic_v<ActivationFlag>);
    static_assert(sizeof(ActivationFlag) == 2 * sizeof(void*));
    static_assert(offsetof(ActivationFlag, value) == 0 && offsetof(ActivationFlag, observers) == sizeof(void*));
    ActivationFlag f(true);
    EXPECT_TRUE(f.value);
    // The list exists from construction on, so its size can be asked before anything has been
    // added.
    EXPECT_NE(f.observers, nullptr);
}

TEST(ActivationFlag, AssignmentFromAFlagCopiesOnlyTheValue)
{
    std::vector<std::string> log;
    Recorder r{"R", log};
    ActivationFlag a{true}, b{false};
    b.addObserver(&r);
    // b goes from false to true and tells its own observer r; a's empty list does not replace b's
    // list.
    b = a;
    EXPECT_TRUE(b.value);
    EXPECT_EQ(a.observers->size(), 0u);
    EXPECT_EQ(b.observers->size(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"R:1"}));
    b.removeObserver(&r);
}

TEST(ActivationFlag, DestructionTellsFlagDestroyedOnly)
{
    std::vector<std::string> log;
    Recorder r{"R", log}, s{"S", log};
    {
        ActivationFlag f{true};
        f.addObserver(&r);
        f.addObserver(&s);
        f.addObserver(&r); // twice: told twice
    }
    // The flag is true when it dies, yet no "R:0" is logged. The calls follow list order, so r,
    // registered first and third, is told on both sides of s.
    EXPECT_EQ(log, (std::vector<std::string>{"R:gone", "S:gone", "R:gone"}));
}

// ---- monitors

TEST(ActivationFlagMonitor, FollowsEntriesWithTheirPolarity)
{
    std::vector<std::string> log;
    Recorder r{"M", log};
    ActivationFlag s1{false}, s2{true};
    // The second argument is the source value that makes an entry active. s1 is false but wanted
    // true, s2 is true but wanted false, so the count starts at 0.
    ActivationFlagMonitor m(&s1, true);
    m.addSource(&s2, false);
    m.addObserver(&r);
    EXPECT_FALSE(m.value);
    EXPECT_EQ(m.activeCount, 0u);

    // s2 now matches its entry: the count goes from 0 to 1 and the monitor turns true.
    s2.set(false);
    EXPECT_TRUE(m.value);
    EXPECT_EQ(log, (std::vector<std::string>{"M:1"}));

    // The count goes from 1 to 2 and the value stays true, so nothing is added to the log.
    s1.set(true);
    EXPECT_EQ(m.activeCount, 2u);
    EXPECT_EQ(log.size(), 1u);

    // The count falls from 2 to 1 without a call and then to 0, and only that last step logs
    // "M:0".
    s1.set(false);
    s2.set(true);
    EXPECT_FALSE(m.value);
    EXPECT_EQ(log, (std::vector<std::string>{"M:1", "M:0"}));
    m.removeObserver(&r);
}

TEST(ActivationFlagMonitor, DestroyedSourceTakesItsEntryAway)
{
    ActivationFlagMonitor m;
    ActivationFlag keep{false};
    m.addSource(&keep, true);
    {
        // s1 dies at the end of this block while m lives on. Its entry has to leave the list and
        // also give back its share of the count, which drops from 1 to 0 and turns m false.
        ActivationFlag s1{true};
        m.addSource(&s1, true);
        EXPECT_TRUE(m.value);
        EXPECT_EQ(m.activeCount, 1u);
    }
    EXPECT_EQ(m.activeCount, 0u);
    EXPECT_FALSE(m.value);
    // only the entry for keep is left
    ASSERT_NE(m.entries->next, m.entries);
    // The list is a ring around a head node: entries->next is the first entry, and the last one
    // points back to the head.
    EXPECT_EQ(m.entries->next->source, &keep);
    EXPECT_EQ(m.entries->next->next, m.entries);
}

TEST(ActivationFlagMonitor, CopyHasOwnEntriesInReverseOrder)
{
    ActivationFlag s1{true}, s2{false};
    ActivationFlagMonitor m(&s1, true);
    m.addSource(&s2, true); // list: s2, s1
    ActivationFlagMonitor copy(m);
    EXPECT_TRUE(copy.value);
    EXPECT_EQ(copy.activeCount, 1u);
    // Each addition goes to the front. Copying walks s2, s1 and adds each in turn, which leaves
    // s1, s2 in the copy.
    EXPECT_EQ(copy.entries->next->source, &s1);
    EXPECT_EQ(copy.entries->next->next->source, &s2);
    EXPECT_EQ(m.entries->next->source, &s2);
    // Both nodes watch s1, but they must be different nodes, since each monitor owns its entries.
    EXPECT_NE(copy.entries->next, m.entries->next->next);
    // Each entry registers with its source, so two monitors make two observers on s1 and two on
    // s2.
    EXPECT_EQ(s1.observers->size(), 2u);
    EXPECT_EQ(s2.observers->size(), 2u);
}

TEST(ActivationFlagMonitor, AssignmentTellsObserversAtMostOnce)
{
    std::vector<std::string> log;
    Recorder r{"M", log};
    ActivationFlag s1{true}, s2{true};
    ActivationFlagMonitor src(&s1, true);
    src.addSource(&s2, true);
    ActivationFlagMonitor dst(&s1, true);
    dst.addObserver(&r);
    // Dropping the old entry for s1 takes the count through 0 before the two new ones are in.
    // Telling observers at that point would log "M:0" and "M:1", so they are told only if the
    // final value differs.
    dst = src; // stays true through the rebuild
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(dst.activeCount, 2u);
    // Clearing the target before reading the source would lose both entries here.
    dst = dst; // self-assignment keeps everything
    EXPECT_EQ(dst.activeCount, 2u);
    dst.removeObserver(&r);
}

TEST(ActivationFlagMonitor, DestructionTellsOwnObserversFlagDestroyedOnly)
{
    std::vector<std::string> log;
    Recorder r{"M", log};
    ActivationFlag s{true};
    {
        ActivationFlagMonitor m(&s, true);
        m.addObserver(&r);
    }
    // m was true when it died, but its observers hear no change to false. Its entry has also left
    // s, so s keeps no pointer to it.
    EXPECT_EQ(log, (std::vector<std::string>{"M:gone"}));
    EXPECT_EQ(s.observers->size(), 0u);
}

TEST(ActivationFlagMonitor, AddRemoveAndClear)
{
    std::vector<std::string> log;
    Recorder r{"M", log};
    ActivationFlag s{true}, t{false};
    ActivationFlagMonitor m;
    m.addObserver(&r);
    // A null source adds no entry and returns null.
    EXPECT_EQ(m.addSource(nullptr, true), nullptr);
    // The returned entry is the handle for removeEntry(), which can take away one of several
    // entries for the same source.
    auto* e = m.addSource(&s, true); // turns true at once
    EXPECT_TRUE(m.value);
    m.addSource(&t, false);
    m.addSource(&s, true);
    // Two entries for s, which is true, and one for t, which is false and wanted false, make three
    // active ones.
    EXPECT_EQ(m.activeCount, 3u);
    // Only the first entry for s goes, from 3 to 2; the second still watches s until
    // removeSource() below.
    m.removeEntry(e);
    EXPECT_EQ(m.activeCount, 2u);
    m.removeEntry(nullptr);
    m.removeSource(nullptr);
    m.removeSource(&s);
    EXPECT_EQ(m.activeCount, 1u);
    EXPECT_EQ(s.observers->size(), 0u);
    // Drops the last active entry, the one for t, so the value turns false. Between the first
    // addition and this call the count moved without reaching 0, so the log holds one "M:1" and
    // one "M:0".
    m.clear();
    EXPECT_FALSE(m.value);
    EXPECT_EQ(t.observers->size(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"M:1", "M:0"}));
    m.removeObserver(&r);
}

TEST(ActivationFlagMonitor, ChangesPropagateDepthFirst)
{
    std::vector<std::string> log;
    ActivationFlag s{false};
    ActivationFlagMonitor inner(&s, true);
    // A monitor can itself be a source, so a change in s passes through inner to outer.
    ActivationFlagMonitor outer(&inner, true);
    Recorder late{"late", log}, top{"top", log};
    s.addObserver(&late); // after inner's entry
    outer.addObserver(&top);
    s.set(true);
    // The entry of inner comes first in the list of s, and its call runs the chain through outer
    // to top before s goes on to late.
    EXPECT_EQ(log, (std::vector<std::string>{"top:1", "late:1"}));
    s.removeObserver(&late);
    outer.removeObserver(&top);
}

TEST(FixedVector, AdditionToAFullVectorIsAnError)
{
    vq::FixedVector<int, 2> v;
    v.push_back(1);
    v.push_back(2);
    using Full = vq::FixedVector<int, 2>::OutOfSpace;
    // The failed addition throws and leaves the two elements in place.
    EXPECT_THROW(v.push_back(3), Full);
    EXPECT_EQ(v.size(), 2u);
}

} // namespace
