// Stride and stream data prefetcher: learns strides between line misses in a
// page, streams confirmed strides, throttled by a history of recent misses.
#pragma once

#include "plugins/prefetch/DataPrefetchPlugin.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Keeps its learning state by value and borrows the cache, which it never deletes. access calls
// allocateStream for a confirmed stride and issueNextStreamPrefetch for output, which passes
// through issuePrefetch to trackPrefetch. trackedIndex holds positions in streams and mirrors
// tracker, so these tables have to be reset together.
class ExampleDataPrefetcher : public DataPrefetchHandler {
public:
    ExampleDataPrefetcher(DataPrefetchPlugin& plugin, DataPrefetchCacheInterface* cache);

    static void defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>& list);

    // Prints the two statistics lines; the handler lives on until its owner
    // deletes it.
    void release() override;
    void reset() override;
    void access(uint64_t coreData0, uint64_t coreData1, uint64_t address, uint64_t tag) override;

    struct Settings {
        uint32_t historyLength, historyThreshold, lfbEntries, pfCount, pfTrackerCount, pfInitialNumber, mbsExpire;
        bool prefetchAllLevels;
    };
    const Settings& settings() const { return cfg; }
    uint64_t prefetchesIssued() const { return issued; }
    uint64_t hitsDetected() const { return hits; }

private:
    struct AccessEntry {
        uint64_t line = 0;
        int32_t stride = 0;
        bool valid = false;
        // True once stride holds a delta waiting to be confirmed; valid alone means that just the
        // line is known.
        bool candidate = false;
        uint64_t tag = 0;
        // Counted in accesses, like time, not in cycles.
        uint64_t lastTouch = 0;
    };
    struct StreamEntry {
        bool valid = false;
        // The line where the stride was confirmed; it stays fixed so that next can be tested for
        // leaving its page.
        uint64_t base = 0;
        uint64_t remaining = 0;
        uint64_t next = 0;
        int32_t stride = 0;
        uint64_t tag = 0;
        uint64_t lastUse = 0;
    };
    struct TrackerEntry {
        bool valid = false;
        uint64_t address = 0;
    };

    void allocateStream(uint64_t line, int32_t stride, uint64_t tag);
    void issueNextStreamPrefetch();
    void issuePrefetch(uint64_t address, uint64_t tag, uint32_t slot);
    void trackPrefetch(uint64_t address, uint32_t slot);
    uint32_t pick(uint32_t count);
    bool historyAllows() const;

    // May be null; access returns early then, so the private methods use it unchecked.
    DataPrefetchCacheInterface* cache;
    uint32_t levels;
    std::string name;
    Settings cfg;
    uint64_t time = 0;
    uint64_t history = 0;
    // Ones in the low historyLength bits: a length of 12 gives 0xFFF.
    uint64_t historyMask;
    std::vector<AccessEntry> accessTable;
    std::vector<StreamEntry> streams;
    uint32_t roundRobin = 0;
    std::vector<TrackerEntry> tracker;
    uint32_t ringPosition = 0;
    std::map<uint64_t, uint32_t> trackedIndex;
    uint64_t issued = 0;
    uint64_t hits = 0;
};
