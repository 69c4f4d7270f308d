// A boolean that tells its observers when it changes, and monitors: flags
// whose value is derived from other flags. Single-threaded by design: the
// observer list is only safe against changes made from its own callbacks.
#pragma once

#include "foundation/containers/FixedVector.h"
#include "foundation/containers/LinkedListNode.h"
#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class PYX_EXPORT ActivationFlagObserver {
public:
    virtual void activationChanged(bool value) = 0;
    // The observed flag is going away; do not use it afterwards.
    virtual void flagDestroyed() = 0;
    virtual ~ActivationFlagObserver();
};

class PYX_EXPORT ActivationFlag {
public:
    // The observers, as one sequence: four fixed slots, then the overflow.
    struct ObserverList {
        vq::FixedVector<ActivationFlagObserver*, 4> fixed;
        std::vector<ActivationFlagObserver*> overflow;
        uint32_t notifyDepth = 0;

        std::size_t size() const { return fixed.size() + overflow.size(); }
        bool empty() const { return size() == 0; }
        ActivationFlagObserver*& at(std::size_t i) { return i < 4 ? fixed[i] : overflow[i - 4]; }
        void push_back(ActivationFlagObserver* o);
        void pop_back();
        // Index of the first non-null slot at or after i.
        std::size_t skipNull(std::size_t i);
        void compact();
    };

    explicit ActivationFlag(bool initial = false);
    ActivationFlag(const ActivationFlag&) = delete;
    // Not virtual: the flag is the byte and the pointer, with no table; a
    // monitor is destroyed as a monitor, never through a flag pointer.
    ~ActivationFlag();

    void set(bool v);
    ActivationFlag& operator=(bool v)
    {
        set(v);
        return *this;
    }
    // Copies the value only; both observer lists stay as they are.
    ActivationFlag& operator=(const ActivationFlag& other)
    {
        set(other.value);
        return *this;
    }

    void addObserver(ActivationFlagObserver* o);
    void removeObserver(ActivationFlagObserver* o);

    bool value;
    ObserverList* observers;
};

class PYX_EXPORT ActivationFlagMonitor : public ActivationFlag {
public:
    class PYX_EXPORT MonitorEntry : public ActivationFlagObserver, public LinkedListNode<MonitorEntry> {
    public:
        MonitorEntry(ActivationFlagMonitor* monitor, ActivationFlag* source, bool polarity);
        ~MonitorEntry() override;

        bool isActive() const { return source && source->value == polarity; }
        void activationChanged(bool value) override;
        void flagDestroyed() override;

        ActivationFlagMonitor* monitor;
        ActivationFlag* source;
        bool polarity;
    };

    explicit ActivationFlagMonitor(ActivationFlag* source = nullptr, bool polarity = true);
    ActivationFlagMonitor(const ActivationFlagMonitor& other);
    ActivationFlagMonitor& operator=(const ActivationFlagMonitor& other);
    ~ActivationFlagMonitor();

    // The entry is the handle for removeEntry; null for a null source.
    MonitorEntry* addSource(ActivationFlag* source, bool polarity);
    void removeEntry(MonitorEntry* entry);
    void removeSource(ActivationFlag* source);
    void clear();
    void update() { set(activeCount != 0); }

    uint32_t activeCount;
    MonitorEntry* entries; // list head: no monitor, no source

private:
    MonitorEntry* addInternal(ActivationFlag* source, bool polarity);
    void destroyEntries();
};
