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
// changes, never copied with it. An open-addressing table of 8-byte slots
// (opcode, index of its CPI among the table's distinct CPIs) kept at most half
// full, so a working set of a few thousand opcodes stays in the L2 cache and
// nothing is evicted while it grows. Probes run forwards without wrapping into
// a few spare slots at the end; a look-up tests the first two slots without a
// branch and walks on only when both are taken by other opcodes. Past
// kMaxSlotBits it starts again empty, which bounds its memory.
class PYX_EXPORT CpiMemo {
public:
    static constexpr unsigned kInitialSlotBits = 10;
    static constexpr unsigned kMaxSlotBits = 20;
    static constexpr size_t kSpareSlots = 32;
    CpiMemo() = default;
    CpiMemo(const CpiMemo&) {}
    CpiMemo& operator=(const CpiMemo&)
    {
        clear();
        return *this;
    }
    void clear();

    // The cached CPI or nullptr; valid until the next store or clear.
    const double* find(uint32_t op) const
    {
        if (!slots_)
            return nullptr;
        const Slot* s = &slots_[home(op)];
        if (const uint32_t value = nearValue(s, op))
            return &values_[value];
        return findFurther(s, op);
    }
    // The hit path alone: true and cpi set when op sits in one of its first
    // two slots. False says nothing; find then has the answer.
    bool findNear(uint32_t op, double& cpi) const
    {
        if (!slots_)
            return false;
        const uint32_t value = nearValue(&slots_[home(op)], op);
        cpi = values_.data()[value];
        return value != 0;
    }
    void store(uint32_t op, double cpi);
    // Slots in use and the table's size without its spare slots (for tests).
    size_t size() const { return used_; }
    size_t capacity() const { return slots_ ? size_t(1) << bits_ : 0; }

private:
    static constexpr uint32_t kMul = 0x9E3779B1u;
    struct Slot {
        uint32_t key;
        uint32_t value; // index into values_; 0 marks an empty slot
    };
    uint32_t home(uint32_t op) const { return (op * kMul) >> (32 - bits_); }
    static uint32_t nearValue(const Slot* s, uint32_t op)
    {
        const Slot a = s[0];
        const Slot b = s[1];
        return a.key == op ? a.value : (b.key == op ? b.value : 0);
    }
    const double* findFurther(const Slot* s, uint32_t op) const;
    void allocate(unsigned bits);
    bool tryInsert(uint32_t op, uint32_t value);
    bool rehash(unsigned bits);

    std::unique_ptr<Slot[]> slots_;
    unsigned bits_ = 0;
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
    // The memo past its first two slots, else the walk, remembered.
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
