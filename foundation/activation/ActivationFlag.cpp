// Activation flags and monitors: setting a flag, telling its observers, deriving a monitor's value.
#include "foundation/activation/ActivationFlag.h"

#include "foundation/os/ProcessExit.h"

#include <cstdio>
#include <exception>

// Keeps each flag's observers in a slot list that may change while it is walked, and derives a
// monitor's value from a count of its active entries. set() stores the value and walks the list by
// index; a removal during the walk leaves a null slot, which the outermost pass closes when it
// ends. A monitor's entries observe its source flags, adjust activeCount and call set() on the
// monitor, so a change travels on through monitors of monitors. Removal and compaction both keep
// the last slot non-null.
ActivationFlagObserver::~ActivationFlagObserver() = default;

// ---- observer list

void ActivationFlag::ObserverList::push_back(ActivationFlagObserver* o)
{
    if (!fixed.full())
        fixed.push_back(o);
    else
        overflow.push_back(o);
}

void ActivationFlag::ObserverList::pop_back()
{
    // The overflow is drained first, so it holds entries only while fixed is full; at() relies on
    // that.
    if (!overflow.empty())
        overflow.pop_back();
    else
        fixed.pop_back();
}

std::size_t ActivationFlag::ObserverList::skipNull(std::size_t i)
{
    while (i < size() && at(i) == nullptr)
        ++i;
    return i;
}

void ActivationFlag::ObserverList::compact()
{
    // Order is not kept: in [A, null, C, null, E], E moves to slot 1 and the null left at the end
    // is trimmed, giving [A, E, C].
    for (std::size_t i = 0; i < size(); ++i) {
        if (at(i) != nullptr)
            continue;
        at(i) = at(size() - 1);
        pop_back();
        while (!empty() && at(size() - 1) == nullptr)
            pop_back();
    }
}

namespace {

// Ends a pass, also when an observer throws.
struct PassGuard {
    ActivationFlag::ObserverList& list;
    ~PassGuard()
    {
        if (--list.notifyDepth == 0 && !list.empty())
            list.compact();
    }
};

} // namespace

// ---- flag

ActivationFlag::ActivationFlag(bool initial) : value(initial), observers(new ObserverList) {}

ActivationFlag::~ActivationFlag()
{
    ObserverList& list = *observers;
    std::size_t i = list.notifyDepth == 0 ? 0 : list.skipNull(0);
    try {
        ++list.notifyDepth;
        PassGuard guard{list};
        // A MonitorEntry deletes itself in flagDestroyed(), so the walk moves on by index and does
        // not call through slot i again.
        for (i = list.skipNull(i); i < list.size(); i = list.skipNull(i + 1))
            list.at(i)->flagDestroyed();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ActivationFlag: observer failed while the flag was destroyed: %s\n", e.what());
        vq::exit_process(1, vq::ExitKind::Abort);
    } catch (...) {
        std::fprintf(stderr, "ActivationFlag: observer failed while the flag was destroyed\n");
        vq::exit_process(1, vq::ExitKind::Abort);
    }
    delete observers;
}

void ActivationFlag::set(bool v)
{
    if (value == v)
        return;
    ObserverList& list = *observers;
    std::size_t i = list.notifyDepth == 0 ? 0 : list.skipNull(0);
    // Stored before the walk, so an observer that reads the flag sees the new value. One added
    // during the walk is reached too, as size() is read again.
    value = v;
    ++list.notifyDepth;
    PassGuard guard{list};
    for (i = list.skipNull(i); i < list.size(); i = list.skipNull(i + 1))
        list.at(i)->activationChanged(v);
}

void ActivationFlag::addObserver(ActivationFlagObserver* o) { observers->push_back(o); }

void ActivationFlag::removeObserver(ActivationFlagObserver* o)
{
    ObserverList& list = *observers;
    std::size_t i = 0;
    while (i < list.size() && list.at(i) != o)
        ++i;
    if (i == list.size())
        return;
    const std::size_t last = list.size() - 1;
    // A pass under way needs its indexes to stay put, so the slot is only nulled. Otherwise the
    // last observer fills it: removing B from [A, B, C, D] gives [A, D, C].
    if (list.notifyDepth > 0) {
        if (i == last) {
            list.pop_back();
            while (!list.empty() && list.at(list.size() - 1) == nullptr)
                list.pop_back();
        } else {
            list.at(i) = nullptr;
        }
    } else {
        list.at(i) = list.at(last);
        list.pop_back();
    }
}

// ---- monitor entries

ActivationFlagMonitor::MonitorEntry::MonitorEntry(ActivationFlagMonitor* m, ActivationFlag* s, bool p)
    : monitor(m), source(s), polarity(p)
{
    selfLink();
    if (source)
        source->addObserver(this);
}

ActivationFlagMonitor::MonitorEntry::~MonitorEntry()
{
    if (source) {
        source->removeObserver(this);
        // Only the count is corrected here; the monitor's value follows when the caller runs
        // update() or set().
        if (isActive() && monitor)
            --monitor->activeCount;
    }
    unlink();
}

void ActivationFlagMonitor::MonitorEntry::activationChanged(bool v)
{
    // set() reports real changes only, so one call moves the count by one. With polarity false, a
    // source falling to false takes it from 0 to 1 and the monitor becomes true.
    if (v == polarity)
        ++monitor->activeCount;
    else
        --monitor->activeCount;
    monitor->set(monitor->activeCount != 0);
}

void ActivationFlagMonitor::MonitorEntry::flagDestroyed()
{
    // Kept in a local because the entry is gone after delete this. With source null, the
    // destructor neither counts down again nor touches the dying flag's list.
    ActivationFlagMonitor* m = monitor;
    if (isActive())
        --m->activeCount;
    source = nullptr;
    delete this;
    m->set(m->activeCount != 0);
}

// ---- monitor

ActivationFlagMonitor::ActivationFlagMonitor(ActivationFlag* source, bool polarity)
    : ActivationFlag(false), activeCount(0), entries(new MonitorEntry(nullptr, nullptr, true))
{
    if (source) {
        addInternal(source, polarity);
        update();
    }
}

ActivationFlagMonitor::ActivationFlagMonitor(const ActivationFlagMonitor& other) : ActivationFlagMonitor(nullptr, true)
{
    *this = other;
}

ActivationFlagMonitor& ActivationFlagMonitor::operator=(const ActivationFlagMonitor& other)
{
    if (&other == this)
        return *this;
    // No update() until the new entries are in, so observers are not told of an empty state in
    // between.
    destroyEntries();
    for (MonitorEntry* e = other.entries->next; e != other.entries; e = e->next)
        addInternal(e->source, e->polarity);
    update();
    return *this;
}

ActivationFlagMonitor::~ActivationFlagMonitor()
{
    destroyEntries();
    delete entries;
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addInternal(ActivationFlag* source, bool polarity)
{
    auto* e = new MonitorEntry(this, source, polarity);
    e->insertAfter(entries);
    if (e->isActive())
        ++activeCount;
    return e;
}

void ActivationFlagMonitor::destroyEntries()
{
    // Ends because each entry's destructor unlinks it from the ring.
    while (entries->next != entries)
        delete entries->next;
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addSource(ActivationFlag* source, bool polarity)
{
    if (!source)
        return nullptr;
    MonitorEntry* e = addInternal(source, polarity);
    update();
    return e;
}

void ActivationFlagMonitor::removeEntry(MonitorEntry* entry)
{
    delete entry;
    update();
}

void ActivationFlagMonitor::removeSource(ActivationFlag* source)
{
    if (!source)
        return;
    MonitorEntry* e = entries->next;
    while (e != entries) {
        MonitorEntry* next = e->next;
        if (e->source == source) {
            delete e;
            update();
        }
        e = next;
    }
}

void ActivationFlagMonitor::clear()
{
    destroyEntries();
    update();
}
