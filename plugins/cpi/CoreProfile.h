// A core performance profile: per instruction set a default CPI and a tree
// of instruction classes, with the per-opcode CPI look-up and its handler.
#pragma once

#include "plugins/cpi/CpiPluginHandlerInterface.h"
#include "plugins/cpi/InstClassDB.h"
#include "plugins/cpi/ProhibitedPairs.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace CPIPerClass {

struct ClassEntry {
    uint32_t mask = 0;
    uint32_t value = 0;
    PairList prohibited;
    double cpi = 1.0;
    std::string name;
    std::vector<ClassEntry> children;
    uint32_t size = 4;

    bool matches(uint32_t op) const { return opcodeMatches(op, mask, value, prohibited); }
    // This entry (A) holds b: b fixes A's bits to A's values and keeps A's exclusions.
    bool holds(const ClassEntry& b) const;
    bool sameEncoding(const ClassEntry& b) const;

    // Nests e under the first entry of list that holds it, or makes it a new
    // front entry that takes in the entries it holds.
    static void insert(std::vector<ClassEntry>& list, ClassEntry e);
    // True when list holds an entry of e's exact encoding, on insert's path.
    static bool contains(const std::vector<ClassEntry>& list, const ClassEntry& e);
    // Number of deepest matching entries below and including this one; their
    // names are appended in tree order.
    unsigned collectMatches(uint32_t op, std::vector<std::string>& names) const;
};

// Cache from opcode to CPI for one table; emptied whenever the table
// changes, never copied with it. Buckets of one cache line hold eight opcodes
// and the indices of their CPIs among the table's distinct CPIs (index 0 marks
// an empty slot). A look-up compares all eight keys of the opcode's home
// bucket at once, so a hit costs one line and one branch whatever else was
// stored. Kept at most half full, a full home bucket is rare; its opcodes go
// on to the next buckets (forwards, into a few spare buckets at the end) and
// are found out of line. Past kMaxSlotBits it starts again empty, which
// bounds its memory.
// Walking the table for every look-up would cost a pass over the roots and
// their prohibited pairs per instruction; the memo costs one cache line
// once warm. Its answers are the walk's
// exactly; it allocates only while it grows (at most 2^kMaxSlotBits slots per
// table) and, like the profiles, is used on the simulation thread only.
class PYX_EXPORT CpiMemo {
public:
    static constexpr unsigned kInitialSlotBits = 10;
    static constexpr unsigned kMaxSlotBits = 20;
    static constexpr unsigned kBucketSlots = 8;
    static constexpr size_t kSpareBuckets = 4;
    CpiMemo() = default;
    CpiMemo(const CpiMemo&) {}
    CpiMemo& operator=(const CpiMemo&)
    {
        clear();
        return *this;
    }
    void clear();

    // The cached CPI or nullptr; valid until the next store or clear.
    const double* find(uint32_t op) const;
    // The hit path alone: true and cpi set when op sits in its home bucket.
    // False says nothing; find then has the answer.
    bool findNear(uint32_t op, double& cpi) const
    {
        if (!buckets_)
            return false;
        const Bucket& b = buckets_[home(op)];
        const unsigned match = b.match(op);
        if (match == 0)
            return false;
        cpi = values_.data()[b.values[unsigned(__builtin_ctz(match)) / 2]];
        return true;
    }
    void store(uint32_t op, double cpi);
    // Slots in use and the number of slots without the spare buckets (for tests).
    size_t size() const { return used_; }
    size_t capacity() const { return buckets_ ? size_t(1) << bits_ : 0; }

private:
    static constexpr uint32_t kMul = 0x9E3779B1u;
    // The key of bucket 0's empty slots; every other bucket's are 0. Opcode 0
    // is at home in bucket 0 and this one (its hash is 2^31) in the middle
    // bucket at every size, so in an opcode's home bucket an empty slot never
    // matches it.
    static constexpr uint32_t kEmptyKeyOfFirstBucket = 0x80000000u;
    struct alignas(64) Bucket {
        uint32_t keys[kBucketSlots];
        uint32_t values[kBucketSlots]; // filled from the front, never emptied one by one

        // Two bits per slot whose key is op, lowest slot first.
        unsigned match(uint32_t op) const
        {
#if defined(__SSE2__)
            const __m128i k = _mm_set1_epi32(int(op));
            const __m128i lo = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(keys)), k);
            const __m128i hi = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(keys + 4)), k);
            return unsigned(_mm_movemask_epi8(_mm_packs_epi32(lo, hi)));
#else
            unsigned m = 0;
            for (unsigned i = 0; i < kBucketSlots; ++i)
                m |= (keys[i] == op ? 3u : 0u) << (2 * i);
            return m;
#endif
        }
        bool full() const { return values[kBucketSlots - 1] != 0; }
    };
    static_assert(sizeof(Bucket) == 64);
    static constexpr unsigned kBucketBits = 3; // log2 of kBucketSlots
    static_assert(kBucketSlots == 1u << kBucketBits);

    uint32_t home(uint32_t op) const { return (op * kMul) >> shift_; }
    size_t bucketCount() const { return (size_t(1) << (bits_ - kBucketBits)) + kSpareBuckets; }
    void allocate(unsigned bits);
    bool tryInsert(uint32_t op, uint32_t value);
    bool rehash(unsigned bits);

    std::unique_ptr<Bucket[]> buckets_;
    unsigned shift_ = 0; // 32 less the bits of a bucket number
    unsigned bits_ = 0; // log2 of the slots without the spare buckets
    size_t used_ = 0;
    std::vector<double> values_; // values_[0] unused
};

class PYX_EXPORT CoreProfile {
public:
    struct Table {
        std::vector<ClassEntry> entries;
        double defaultCpi = 1.0;
        mutable CpiMemo memo;
    };

    explicit CoreProfile(std::string name);
    // Deep copy of other's tables under a new name.
    CoreProfile(const CoreProfile& other, std::string name);

    const std::string& getName() const { return name_; }
    const Table& table(uint32_t iset) const { return tables_[iset]; }

    // iset 0 to 3, or 5 for all four.
    void setDefaultCpi(uint32_t iset, double cpi);
    void addEntry(uint32_t iset, uint32_t mask, uint32_t value, const PairList& prohibited, const std::string& name,
                  uint32_t size, double cpi);
    bool containsEntry(uint32_t iset, const ClassRecord& c) const;
    void finalise();
    bool checkSizes() const;
    // iset 0 to 3, or 5 for all four; prints each ambiguity.
    bool classifyOpcode(uint32_t op, uint32_t iset) const;
    // iset 0 to 3 (any other gives 0.0). Served from the memo when warm.
    double lookupCpi(uint32_t op, uint32_t iset) const
    {
        if (iset >= 4)
            return 0.0;
        double cpi;
        if (tables_[iset].memo.findNear(op, cpi))
            return cpi;
        // one call, nothing live across it: the hit path saves no registers
        return lookupAndRemember(op, iset);
    }
    // The tree walk alone, without the memo; iset 0 to 3 (any other gives 0.0).
    double walkCpi(uint32_t op, uint32_t iset) const;
    void print(std::ostream& os) const;

private:
    // The memo past the home bucket, else the walk, remembered.
    double lookupAndRemember(uint32_t op, uint32_t iset) const;
    void tablesChanged();

    Table tables_[4];
    std::string name_;
};

class PYX_EXPORT HandlerImplementation : public vq::CpiPluginHandlerInterface {
public:
    // profile is not owned and must outlive the handler.
    explicit HandlerImplementation(const CoreProfile* profile) : profile_(profile) {}
    double ComputeCpi(uint32_t opcode, int32_t codeType) override;
    const CoreProfile* profile() const { return profile_; }

private:
    const CoreProfile* profile_;
};

} // namespace CPIPerClass
