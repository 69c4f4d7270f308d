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

// Two-way cache from opcode to CPI for one table; emptied whenever the table
// changes, never copied with it.
class CpiMemo {
public:
    static constexpr unsigned kSetBits = 13;
    CpiMemo() = default;
    CpiMemo(const CpiMemo&) {}
    CpiMemo& operator=(const CpiMemo&)
    {
        clear();
        return *this;
    }
    void clear() { sets_.reset(); }

    static uint32_t index(uint32_t op) { return (op * kMul) >> (32 - kSetBits); }

    // The cached CPI or nullptr.
    const double* find(uint32_t op) const
    {
        if (!sets_)
            return nullptr;
        const Set& s = sets_[index(op)];
        // Select the way without a branch: which way hits is not predictable.
        const unsigned w = s.key[1] == op ? 1 : 0;
        return s.key[w] == op ? &s.cpi[w] : nullptr;
    }
    void store(uint32_t op, double cpi);

private:
    static constexpr uint32_t kMul = 0x9E3779B1u;
    struct Set {
        uint32_t key[2];
        double cpi[2];
    };
    std::unique_ptr<Set[]> sets_;
};

class CoreProfile {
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
        const Table& t = tables_[iset];
        if (const double* hit = t.memo.find(op))
            return *hit;
        return lookupAndRemember(op, iset);
    }
    // The tree walk alone, without the memo; iset 0 to 3 (any other gives 0.0).
    double walkCpi(uint32_t op, uint32_t iset) const;
    void print(std::ostream& os) const;

private:
    double lookupAndRemember(uint32_t op, uint32_t iset) const;
    void tablesChanged();

    Table tables_[4];
    std::string name_;
};

class HandlerImplementation : public vq::CpiPluginHandlerInterface {
public:
    // profile is not owned and must outlive the handler.
    explicit HandlerImplementation(const CoreProfile* profile) : profile_(profile) {}
    double ComputeCpi(uint32_t opcode, int32_t codeType) override;
    const CoreProfile* profile() const { return profile_; }

private:
    const CoreProfile* profile_;
};

} // namespace CPIPerClass
