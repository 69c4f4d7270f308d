// Building the per-CPU-type profiles from a database, selecting a profile
// for a core, and the opcode witness check.
#include "plugins/cpi/CoreMapping.h"

#include "plugins/cpi/CPIPerClassUtils.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

namespace {

// Turns the records of an InstClassDB into profiles that map opcodes to CPI values, and picks a
// profile for a core. BuildCoreMapping drives the work: defaults first, then class CPIs, then
// group CPIs, whose members come from a bounded recursive expansion. The profiles are then
// finalised and checked for sizes and for witnesses, which are sample opcodes built to fit a class
// while avoiding its prohibited pairs. The CPU map is added last, and matchInstance() later uses
// it to turn an instance name into the CPU type for findProfile().
constexpr unsigned kMaxGroupDepth = 64;
// Groups that share members can make one expansion grow exponentially;
// without a bound a small hostile CPI file would hang the build.
// Past this many member visits the expansion fails with a message.
constexpr uint64_t kMaxGroupVisits = 1000000;
// Trying all 2^n candidates for n shared bits (billions for a wide group)
// would hang the build; the search below prunes and, past this
// many nodes for one group, fails the class with the no-opcode message. Its
// count is also not cut to 32 bits: a 32-bit count would try only k = 0
// when all 32 bits are shared, failing classes that have a witness.
constexpr uint64_t kWitnessBudget = uint64_t(1) << 20;

// Entries are stored under a concrete instruction set, so "*" is spread over the four real ones
// here.
std::vector<uint32_t> isetsOf(uint32_t iset)
{
    if (iset == Utils::ANY_INSTRUCT_SET)
        return {Utils::H32, Utils::H64, Utils::Quib, Utils::QRX};
    return {iset};
}

// Depth-first search with backtracking over the shared bits. It keeps a reference to the pairs,
// which must outlive it, and budget is common to the whole search: once it reaches 0, each pending
// call returns false and the search unwinds.
struct WitnessSearch {
    const PairList& pairs;
    std::vector<uint32_t> positions; // shared bit positions, highest first
    uint64_t budget = kWitnessBudget;

    // Assigns positions[i..] on top of c; open holds the shared bits not yet decided.
    bool run(size_t i, uint32_t c, uint32_t open, uint32_t& out)
    {
        if (budget == 0)
            return false;
        --budget;
        // A pair can be judged only when none of its mask bits is still open. If it matches by
        // then, no later choice can undo that, so the whole branch is dropped. At the last
        // position open is 0, so a completed candidate has been tested against each pair.
        for (const ProhibitedPair& p : pairs)
            if ((p.mask & open) == 0 && (c & p.mask) == p.value)
                return false;
        if (i == positions.size()) {
            out = c;
            return true;
        }
        const uint32_t bit = uint32_t(1) << positions[i];
        if (run(i + 1, c, open & ~bit, out))
            return true;
        return run(i + 1, c | bit, open & ~bit, out);
    }
};

void printChain(const char* head, const std::vector<std::string>& chain)
{
    std::cerr << head << chain.front();
    for (size_t i = 1; i < chain.size(); ++i)
        std::cerr << " contains " << chain[i];
    std::cerr << std::endl;
}

} // namespace

// Splits the mask bits into those used by one pair (unique) and those used by several (shared).
// Unique bits are set opposite to their pair's value, which already defeats that pair, so the
// search over shared bits matters for pairs without unique bits. With mask/value pairs 0x1/0x0 and
// 0x3/0x3, shared is 0x1 and base is 0; candidate 0 matches the first pair, so the witness is 1.
// Pairs 0x1/0x0 and 0x1/0x1 leave no candidate and give false.
bool findGroupWitness(const PairList& group, uint32_t& witness)
{
    uint32_t seen = 0, shared = 0;
    for (const ProhibitedPair& p : group) {
        shared |= seen & p.mask;
        seen |= p.mask;
    }
    const uint32_t unique = seen & ~shared;
    uint32_t base = 0;
    for (const ProhibitedPair& p : group)
        base |= p.mask & ~p.value & unique;
    WitnessSearch search{group, {}};
    for (int b = 31; b >= 0; --b)
        if (shared & (uint32_t(1) << b))
            search.positions.push_back(uint32_t(b));
    // Lowest k first: k's top bit sits at the highest shared position, so
    // deciding positions from the top down, 0 before 1, visits candidates in
    // ascending k and the first complete one is the lowest qualifying k.
    return search.run(0, base, shared, witness);
}

namespace {

// The budget counts member visits over the whole expansion (see kMaxGroupVisits).
bool expandMembers(const std::vector<std::string>& members, const std::vector<GroupRecord>& groups, uint32_t iset,
                   std::vector<std::string>& chain, unsigned depth, const std::string& cpuType,
                   std::vector<std::string>& out, uint64_t& budget)
{
    // A cycle is caught below before it recurses, so this limit ends long chains of distinct
    // groups. The chain must not be empty, because the messages print its front.
    if (depth > kMaxGroupDepth) {
        printChain("ERROR: Aparently endless group indirection detected: ", chain);
        return false;
    }
    for (const std::string& n : members) {
        if (budget == 0) {
            std::cerr << "ERROR: Expanding group '" << chain.front() << "' visits more than " << kMaxGroupVisits
                      << " members" << std::endl;
            return false;
        }
        // Classes and nested groups both cost one visit, and the count is passed by reference, so
        // nested calls draw on the same budget.
        --budget;
        auto g = findMatchingCpiEntry(groups.begin(), groups.end(), MatchKey{n, cpuType, iset});
        if (g == groups.end()) {
            // A name that matches no group for this set and CPU type is taken as a class name
            // without a check; applyGroupCpi() looks it up later. The same class may be added
            // several times through different groups.
            out.push_back(n);
            continue;
        }
        if (std::find(chain.begin(), chain.end(), n) != chain.end()) {
            std::cerr << "ERROR: Circular dependency detected: ";
            for (const std::string& c : chain)
                std::cerr << c << " contains ";
            std::cerr << n << std::endl;
            return false;
        }
        // The chain holds just the path from the outermost group to this one. Popping after the
        // call lets two sibling groups contain the same third group without being reported as
        // circular.
        chain.push_back(n);
        const bool ok = expandMembers(g->classes, groups, iset, chain, depth + 1, cpuType, out, budget);
        chain.pop_back();
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool expandGroupMembers(const std::vector<std::string>& members, const std::vector<GroupRecord>& groups, uint32_t iset,
                        std::vector<std::string>& chain, unsigned depth, const std::string& cpuType,
                        std::vector<std::string>& out)
{
    uint64_t budget = kMaxGroupVisits;
    return expandMembers(members, groups, iset, chain, depth, cpuType, out, budget);
}

CoreMapping::CoreMapping() : defaultProfile_("Default Haldor Core") {}

bool matchInstancePattern(const std::string& pattern, const std::string& name)
{
    const size_t star = pattern.find('*');
    if (star == std::string::npos)
        return pattern == name;
    if (name.compare(0, star, pattern, 0, star) != 0 || name.size() < star)
        return false;
    // Each later part is taken at its first occurrence from p on, the last
    // one too, so "*core" does not match "corecore".
    size_t p = star;
    // For "sys*core" and "sys0.core", star and p are 3 and from is 4. "core" is found at 5, p
    // becomes 9, and that equals the name's length, so the name matches. With a trailing star,
    // from equals the pattern's length and the last part is empty, which is found at p.
    size_t from = star + 1;
    while (from <= pattern.size()) {
        const size_t next = pattern.find('*', from);
        const std::string part = pattern.substr(from, next == std::string::npos ? std::string::npos : next - from);
        const size_t at = name.find(part, p);
        if (at == std::string::npos)
            return false;
        p = at + part.size();
        if (next == std::string::npos)
            break;
        from = next + 1;
    }
    return pattern.back() == '*' || p == name.size();
}

bool CoreMapping::matchInstance(const std::string& instance, std::string& cpuType) const
{
    // The first matching pattern wins, so pairs from an earlier load come before those of a later
    // one, and a broad pattern hides the narrower ones behind it.
    for (const NamePair& pair : cpuMap_) {
        if (matchInstancePattern(pair.instancePattern, instance)) {
            cpuType = pair.cpuType;
            std::cout << "CPIPerClassPlugin:" << instance << " matched " << pair.instancePattern << " (mapped to "
                      << pair.cpuType << ")" << std::endl;
            return true;
        }
    }
    return false;
}

const CoreProfile& CoreMapping::findProfile(const std::string& cpuType) const
{
    for (const auto& p : profiles_)
        if (p->getName() == cpuType)
            return *p;
    return defaultProfile_;
}

CoreProfile& CoreMapping::findOrCreateProfile(const std::string& cpuType)
{
    for (const auto& p : profiles_)
        if (p->getName() == cpuType)
            return *p;
    // The new profile is constructed from the default profile as it stands now, so the order of
    // records matters to callers. Holding profiles by unique_ptr keeps their addresses fixed when
    // the vector grows, which handlers and BuildCoreMapping's target pointers rely on.
    profiles_.push_back(std::make_unique<CoreProfile>(defaultProfile_, cpuType));
    return *profiles_.back();
}

bool CoreMapping::applyClassCpi(CoreProfile& p, const MappingRecord& r, uint32_t iset, const InstClassDB& db)
{
    ClassRecord c;
    if (!db.findClass(r.className, iset, p.getName(), c)) {
        std::cerr << "ERROR: Instruction Class or Group '" << r.className
                  << "' has no definition, when Instruction Set is '" << Utils::InstructSetToString(iset)
                  << "' and the CPU Type is '" << p.getName() << "'." << std::endl;
        return false;
    }
    // The entry gets the concrete set passed in, not the class's own iset, which may be "*".
    // Unlike group members, it is added without asking containsEntry().
    p.addEntry(iset, c.mask, c.value, c.prohibited, r.className, c.instructionSize, r.cpi);
    return true;
}

bool CoreMapping::applyGroupCpi(CoreProfile& p, const MappingRecord& r, uint32_t iset, const InstClassDB& db)
{
    std::vector<std::string> members;
    if (!expandGroup(r.className, iset, p.getName(), db, members)) {
        std::cerr << "ERROR: Instruction Group '" << r.className << "' could not be expanded, "
                  << "Instruction Set is '" << Utils::InstructSetToString(iset) << "' "
                  << "and the CPU Type is '" << p.getName() << "'." << std::endl;
        return false;
    }
    for (const std::string& n : members) {
        ClassRecord c;
        if (!db.findClass(n, iset, p.getName(), c)) {
            std::cerr << "ERROR: Instruction Class '" << n << "' has no definition, when Instruction Set is '"
                      << Utils::InstructSetToString(iset) << "' and the CPU Type is '" << p.getName() << "'."
                      << std::endl;
            return false;
        }
        // An entry the profile already holds keeps its CPI. This also drops the duplicates that
        // expansion can produce.
        if (!p.containsEntry(iset, c))
            p.addEntry(iset, c.mask, c.value, c.prohibited, c.name, c.instructionSize, r.cpi);
    }
    return true;
}

bool CoreMapping::expandGroup(const std::string& group, uint32_t iset, const std::string& cpuType,
                              const InstClassDB& db, std::vector<std::string>& out)
{
    GroupRecord g;
    if (!db.findGroup(group, iset, cpuType, g)) {
        std::cerr << "ERROR: Couldn't find definition for group named:" << group << std::endl;
        return false;
    }
    // The chain starts with the group itself, so a member that leads back to it is reported as
    // circular.
    std::vector<std::string> chain{group};
    return expandGroupMembers(g.classes, db.groups(), iset, chain, 0, cpuType, out);
}

// Builds one opcode per class in the database and asks the profile to classify it. A failing class
// makes the result false but does not stop the loop, so the remaining classes are still tested.
bool CoreMapping::checkOpcodeWitnesses(const CoreProfile& p, const InstClassDB& db)
{
    bool ok = true;
    for (const ClassRecord& c : db.classes()) {
        uint32_t w = c.value;
        bool overlap = false;
        uint32_t seen = 0;
        for (const ProhibitedPair& pair : c.prohibited) {
            overlap = overlap || (seen & pair.mask) != 0;
            seen |= pair.mask;
        }
        if (!overlap) {
            // With no bit in two masks, each pair can be avoided on its own by inverting its
            // value. Value 0xE0000000 with pairs 0xF000/0xF000 and 0xF/0x0 gives 0xE000000F: the
            // first pair adds nothing, the second adds 0xF.
            for (const ProhibitedPair& pair : c.prohibited)
                w |= pair.mask & ~pair.value;
        } else {
            // Connected groups of pairs whose masks share bits.
            std::vector<PairList> groups;
            // A pair joins each group it shares a bit with, which may fuse groups that were
            // separate. Masks 0x1 and 0x2 start two groups; a third pair with mask 0x3 touches
            // both, so all three end up in one.
            for (const ProhibitedPair& pair : c.prohibited) {
                std::vector<size_t> marked;
                for (size_t g = 0; g < groups.size(); ++g)
                    for (const ProhibitedPair& q : groups[g])
                        if (q.mask & pair.mask) {
                            marked.push_back(g);
                            break;
                        }
                if (marked.empty()) {
                    groups.push_back(PairList{pair});
                    continue;
                }
                PairList& first = groups[marked[0]];
                for (size_t i = 1; i < marked.size(); ++i)
                    first.insert(first.end(), groups[marked[i]].begin(), groups[marked[i]].end());
                // marked is in ascending order, so erasing from the back keeps the smaller indices
                // valid, including marked[0], which receives the pair.
                for (size_t i = marked.size(); i-- > 1;)
                    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(marked[i]));
                groups[marked[0]].push_back(pair);
            }
            bool found = true;
            for (const PairList& g : groups) {
                uint32_t candidate = 0;
                if (!findGroupWitness(g, candidate)) {
                    std::cerr << "ERROR: Couldn't find an opcode which could match this instruction." << std::endl;
                    found = false;
                    break;
                }
                // Different groups have no mask bits in common, so combining their candidates
                // cannot make an avoided pair match again.
                w |= candidate;
            }
            if (!found) {
                ok = false;
                continue;
            }
        }
        if (!p.classifyOpcode(w, c.iset))
            ok = false;
    }
    return ok;
}

void CoreMapping::dump(std::ostream& os) const
{
    if (!cpuMap_.empty()) {
        os << "CPI Per Class Mappings:\n";
        for (const NamePair& pair : cpuMap_)
            os << pair.instancePattern << " -> " << pair.cpuType << "\n";
    }
    defaultProfile_.print(os);
    for (const auto& p : profiles_)
        p->print(os);
}

void CoreMapping::appendCpuMap(const std::vector<NamePair>& pairs)
{
    cpuMap_.insert(cpuMap_.end(), pairs.begin(), pairs.end());
}

// Works on the mapping in place and may be called again to add another database. A false result
// leaves the profiles with whatever was added before the failing step.
bool BuildCoreMapping(CoreMapping& mapping, const InstClassDB& db)
{
    for (const DefaultRecord& r : db.defaults()) {
        // A "*" default goes to the default profile and to those that exist already; profiles
        // created later are constructed from the default one.
        if (r.cpuType == "*") {
            mapping.defaultProfile().setDefaultCpi(r.iset, r.cpi);
            for (const auto& p : mapping.profiles())
                p->setDefaultCpi(r.iset, r.cpi);
        } else {
            mapping.findOrCreateProfile(r.cpuType).setDefaultCpi(r.iset, r.cpi);
        }
    }

    // A copy, because the database is const and the records are reordered below.
    std::vector<MappingRecord> records = db.cpis();
    // Classes go before groups, so a class's own CPI beats the one from its group. If class A has
    // CPI 1 and a group of A and B has CPI 2, A is entered first and keeps 1, while B gets 2. The
    // stable form preserves the database's order within each half.
    std::stable_partition(records.begin(), records.end(), [&](const MappingRecord& r) {
        return findMatchingCpiEntry(db.groups().begin(), db.groups().end(), MatchKey{r.className, r.cpuType, r.iset}) ==
            db.groups().end();
    });
    for (const MappingRecord& r : records) {
        const bool isGroup = findMatchingCpiEntry(db.groups().begin(), db.groups().end(),
                                                  MatchKey{r.className, r.cpuType, r.iset}) != db.groups().end();
        std::vector<CoreProfile*> targets;
        if (r.cpuType == "*") {
            targets.push_back(&mapping.defaultProfile());
            for (const auto& p : mapping.profiles())
                targets.push_back(p.get());
        } else {
            targets.push_back(&mapping.findOrCreateProfile(r.cpuType));
        }
        // A "*" CPU type with a "*" set and two named profiles means 3 targets times 4 sets, or 12
        // applications. The first one that fails ends the build.
        for (CoreProfile* p : targets)
            for (uint32_t s : isetsOf(r.iset))
                if (!(isGroup ? mapping.applyGroupCpi(*p, r, s, db) : mapping.applyClassCpi(*p, r, s, db)))
                    return false;
    }

    // Comes after the last entry is added and before the size and witness checks use the profiles.
    mapping.defaultProfile().finalise();
    for (const auto& p : mapping.profiles())
        p->finalise();

    bool sizesOk = mapping.defaultProfile().checkSizes();
    // The call stands left of && so that each profile is checked even after an earlier one failed;
    // the witness loop below does the same.
    for (const auto& p : mapping.profiles())
        sizesOk = p->checkSizes() && sizesOk;
    if (!sizesOk)
        return false;

    bool witnessesOk = CoreMapping::checkOpcodeWitnesses(mapping.defaultProfile(), db);
    for (const auto& p : mapping.profiles())
        witnessesOk = CoreMapping::checkOpcodeWitnesses(*p, db) && witnessesOk;
    if (!witnessesOk)
        return false;

    // Done only once the checks have passed, so a failed build adds no instance patterns.
    mapping.appendCpuMap(db.cpuMaps());
    return true;
}

} // namespace CPIPerClass
