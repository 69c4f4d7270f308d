// The stride and stream data prefetcher, throttled by a history of recent misses.
#include "plugins/prefetch/ExampleDataPrefetcher.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns a core's data accesses into prefetch requests. access asks the cache about the address,
// shifts the hit or miss into history, and lets issueNextStreamPrefetch send one prefetch if few
// enough recent misses are recorded. Only misses train accessTable, where a repeated stride within
// a page makes allocateStream set up a stream. Issued addresses go into a ring, with trackedIndex
// leading back to the stream slot, so that a later hit can extend the stream. Settings must be
// read before reset, which sizes the tables from them.
constexpr uint64_t kLineMask = ~uint64_t(63);
constexpr uint64_t kPageMask = ~uint64_t(4095);
constexpr uint32_t kCacheOwnLevel = 0xFFFF;

struct ParamDef {
    uint32_t id;
    const char* name;
    const char* description;
    uint32_t type;
    // defaultValue is what defineParameters announces; absentValue is what readParam uses when the
    // map lacks the id. They differ for pf_tracker_count: 100 against 64.
    int64_t minValue, maxValue, defaultValue, absentValue;
};

// The constructor picks these rows by position, not by id, so a row moved or inserted here needs
// its indexes changed too.
const ParamDef kParams[] = {
    {9973, "history_length", "Length of history to maintain", mdlapi::XOBA_PARAM_INT, 1, 63, 12, 12},
    {9976, "history_threshold", "Number of historic misses before issuing pf", mdlapi::XOBA_PARAM_INT, 1, 63, 3, 3},
    {9974, "lfb_entries", "Number of access streams to track", mdlapi::XOBA_PARAM_INT, 1, 1024, 8, 8},
    {9975, "pf_count", "Number of prefetch streams available", mdlapi::XOBA_PARAM_INT, 1, 1024, 4, 4},
    {9979, "pf_tracker_count", "Number of prefetches tracked for utility measurement", mdlapi::XOBA_PARAM_INT, 1, 1024,
     100, 64},
    {9980, "pf_initial_number", "Initial number of prefetches to issue for new stream", mdlapi::XOBA_PARAM_INT, 1, 1024,
     4, 4},
    {9977, "mbs_expire", "Lifetime for unused potential stride detection", mdlapi::XOBA_PARAM_INT, 1, 1024, 256, 256},
    {9978, "prefetch_all_levels", "Prefetch to all cache levels", mdlapi::XOBA_PARAM_BOOL, 0, 1, 0, 0},
};

// The low 32 bits of the value, unsigned. A table size of 0 is taken as 1:
// what an empty table does is open, and a random pick over none would divide
// by zero.
uint32_t readParam(const DataPrefetchValueMap& values, const ParamDef& p, bool tableSize = false)
{
    auto it = values.find(p.id);
    uint32_t v = it == values.end() ? static_cast<uint32_t>(p.absentValue) : static_cast<uint32_t>(it->second.intValue);
    if (p.type == mdlapi::XOBA_PARAM_BOOL)
        return v != 0;
    return tableSize && v == 0 ? 1 : v;
}

} // namespace

void ExampleDataPrefetcher::defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>& list)
{
    for (const ParamDef& p : kParams)
        list.push_back(
            vq::makeParameterInfo(p.id, p.name, p.type, p.description, p.minValue, p.maxValue, p.defaultValue));
}

ExampleDataPrefetcher::ExampleDataPrefetcher(DataPrefetchPlugin& plugin, DataPrefetchCacheInterface* c)
    : cache(c), levels(c ? c->getNumCacheLevels() : 0), name(plugin.getName())
{
    const DataPrefetchValueMap& v = plugin.getParameters();
    cfg.historyLength = readParam(v, kParams[0]);
    cfg.historyThreshold = readParam(v, kParams[1]);
    cfg.lfbEntries = readParam(v, kParams[2], true);
    cfg.pfCount = readParam(v, kParams[3], true);
    cfg.pfTrackerCount = readParam(v, kParams[4], true);
    cfg.pfInitialNumber = readParam(v, kParams[5]);
    cfg.mbsExpire = readParam(v, kParams[6]);
    cfg.prefetchAllLevels = readParam(v, kParams[7]) != 0;
    // 2 to the power of the length, minus 1, in 64 bits: all ones from 64 on
    // (a plain shift by 64 or more is undefined).
    historyMask = cfg.historyLength >= 64 ? ~uint64_t(0) : (uint64_t(1) << cfg.historyLength) - 1;
    // Sized now, so an access that comes before the first reset finds empty
    // tables, not none.
    reset();
}

void ExampleDataPrefetcher::release()
{
    std::printf("%s: %" PRIu64 " prefetches issued\n", name.c_str(), issued);
    std::printf("%s: %" PRIu64 " hits detected on recent prefetches\n", name.c_str(), hits);
    std::fflush(stdout);
    // The core that owns the handler destroys it; deleting here would free it
    // twice for a core that deletes after release.
}

// Empties the tables and rewinds both cursors. time, history and the two counters carry on, so the
// totals that release prints span resets.
void ExampleDataPrefetcher::reset()
{
    accessTable.assign(cfg.lfbEntries, AccessEntry{});
    streams.assign(cfg.pfCount, StreamEntry{});
    tracker.assign(cfg.pfTrackerCount, TrackerEntry{});
    trackedIndex.clear();
    roundRobin = 0;
    ringPosition = 0;
}

// The process-wide generator, unseeded here, as cores may expect.
uint32_t ExampleDataPrefetcher::pick(uint32_t count) { return static_cast<uint32_t>(std::rand()) % count; }

bool ExampleDataPrefetcher::historyAllows() const
{
    // Each set bit is a remembered miss. With a threshold of 3, history 0b10110 still allows a
    // prefetch and 0b10111 does not.
    return static_cast<uint32_t>(__builtin_popcountll(history)) <= cfg.historyThreshold;
}

void ExampleDataPrefetcher::access(uint64_t, uint64_t, uint64_t address, uint64_t tag)
{
    ++time;
    // A handler made without a cache (a null cache) would crash at its first
    // access if asked. It learns and
    // requests nothing instead.
    if (cache == nullptr)
        return;
    if (cache->lookup(address, tag, kCacheOwnLevel)) {
        auto it = trackedIndex.find(address);
        if (it != trackedIndex.end()) {
            // A hit on a tracked prefetch adds one to the budget of the slot that issued it, so a
            // stream whose prefetches get used can run past its initial number.
            ++streams[it->second].remaining;
            ++hits;
        }
        history = (history << 1) & historyMask;
        if (historyAllows())
            issueNextStreamPrefetch();
        return;
    }
    // The newest access is bit 0 and the mask drops the oldest: with a length of 4, 0b1001 becomes
    // 0b0011 on a miss. The update comes before historyAllows, so this miss already counts.
    history = ((history << 1) & historyMask) | 1;
    // Runs before the training below, so a stream confirmed by this miss sends its first prefetch
    // on a later access.
    if (historyAllows())
        issueNextStreamPrefetch();
    const uint64_t line = address & kLineMask;
    // Expiry precedes matching, so an outdated stride cannot be confirmed. Only candidates expire:
    // with a limit of 256, one last touched at time 10 goes at 267.
    for (AccessEntry& e : accessTable)
        if (e.valid && e.candidate && time - e.lastTouch > cfg.mbsExpire)
            e.valid = e.candidate = false;
    bool matched = false;
    // There is no early exit: several entries can lie in the same page, and each one near enough
    // is trained.
    for (AccessEntry& e : accessTable) {
        if (!e.valid || (e.line & kPageMask) != (line & kPageMask))
            continue;
        // The unsigned difference wraps and the cast restores its sign: 0x1040 after 0x1080 gives
        // -64.
        const int64_t delta = static_cast<int64_t>(line - e.line);
        if (delta == 0) {
            matched = true;
        } else if (delta >= -192 && delta <= 192) {
            // Up to three 64-byte lines either way continues the entry; a larger jump leaves it
            // alone and may start a new one.
            matched = true;
            e.line = line;
            e.lastTouch = time;
            // Misses at 0x1000, 0x1040 and 0x1080 create the entry, record stride 64, then confirm
            // it and start a stream. A different delta drops the candidate, and the next nearby
            // miss records a fresh stride.
            if (!e.candidate) {
                e.stride = static_cast<int32_t>(delta);
                e.candidate = true;
            } else if (e.stride == static_cast<int32_t>(delta)) {
                allocateStream(line, e.stride, e.tag);
            } else {
                e.candidate = false;
            }
        }
    }
    if (matched)
        return;
    // Replacement prefers a random free slot, then the longest untouched entry without a stride,
    // and only then a random one, so learned strides are given up last.
    std::vector<uint32_t> choices;
    for (uint32_t i = 0; i < accessTable.size(); ++i)
        if (!accessTable[i].valid)
            choices.push_back(i);
    uint32_t slot = 0;
    if (!choices.empty()) {
        slot = choices[pick(static_cast<uint32_t>(choices.size()))];
    } else {
        // slot starts at 0, which may itself be a candidate; found tells whether it is a real
        // choice yet.
        bool found = false;
        for (uint32_t i = 0; i < accessTable.size(); ++i)
            if (!accessTable[i].candidate && (!found || accessTable[i].lastTouch < accessTable[slot].lastTouch)) {
                slot = i;
                found = true;
            }
        if (!found)
            slot = pick(static_cast<uint32_t>(accessTable.size()));
    }
    AccessEntry& e = accessTable[slot];
    e.line = line;
    e.tag = tag;
    e.valid = true;
    // The old stride may stay behind: it is compared only while candidate is set, and setting
    // candidate writes it first.
    e.candidate = false;
    e.lastTouch = time;
}

void ExampleDataPrefetcher::allocateStream(uint64_t line, int32_t stride, uint64_t tag)
{
    std::vector<uint32_t> choices;
    for (uint32_t i = 0; i < streams.size(); ++i)
        if (!streams[i].valid)
            choices.push_back(i);
    uint32_t slot = 0;
    if (!choices.empty()) {
        slot = choices[pick(static_cast<uint32_t>(choices.size()))];
    } else {
        // Starting from slot 0 relies on at least one stream, which readParam ensures by raising a
        // table size of 0 to 1.
        for (uint32_t i = 1; i < streams.size(); ++i)
            if (streams[i].lastUse < streams[slot].lastUse)
                slot = i;
    }
    StreamEntry& s = streams[slot];
    s.valid = true;
    s.base = line;
    s.remaining = cfg.pfInitialNumber;
    // Widening through int64_t keeps the sign, so a stride of -64 steps backwards after the
    // unsigned wrap.
    s.next = line + static_cast<uint64_t>(static_cast<int64_t>(stride));
    s.stride = stride;
    s.tag = tag;
    s.lastUse = time;
}

void ExampleDataPrefetcher::issueNextStreamPrefetch()
{
    const uint32_t n = static_cast<uint32_t>(streams.size());
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t index = (roundRobin + k) % n;
        StreamEntry& s = streams[index];
        if (!s.valid)
            continue;
        issuePrefetch(s.next, s.tag, index);
        s.lastUse = time;
        s.next += static_cast<uint64_t>(static_cast<int64_t>(s.stride));
        --s.remaining;
        // The XOR exceeds 0xFFF once a bit above the page offset differs: base 0x1F80 with next
        // 0x1FC0 gives 0x40 and goes on, with next 0x2000 it gives 0x3F80 and ends the stream.
        if (s.remaining == 0 || (s.next ^ s.base) > 0xFFF)
            s.valid = false;
        break;
    }
    // Advances by one whichever stream was served, and also when none was valid.
    if (++roundRobin >= n)
        roundRobin = 0;
}

void ExampleDataPrefetcher::issuePrefetch(uint64_t address, uint64_t tag, uint32_t slot)
{
    // Counts addresses, not cache calls: a prefetch sent to three levels adds one.
    ++issued;
    trackPrefetch(address, slot);
    if (!cfg.prefetchAllLevels) {
        cache->prefetch(address, tag, kCacheOwnLevel);
        return;
    }
    for (uint32_t level = 0; level < levels; ++level)
        cache->prefetch(address, tag, level);
}

void ExampleDataPrefetcher::trackPrefetch(uint64_t address, uint32_t slot)
{
    // A second ring entry for the same address would break the index: evicting the older one would
    // erase the mapping the newer one needs.
    if (trackedIndex.count(address))
        return;
    TrackerEntry& t = tracker[ringPosition];
    // Dropping the overwritten address keeps the index no larger than the ring.
    if (t.valid)
        trackedIndex.erase(t.address);
    t.valid = true;
    t.address = address;
    trackedIndex[address] = slot;
    if (++ringPosition >= tracker.size())
        ringPosition = 0;
}
