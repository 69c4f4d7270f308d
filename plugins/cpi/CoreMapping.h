// Per-core CPI mapping: one profile per CPU type built from a CPI file's
// database, the default profile, and the map of core instances to CPU types.
#pragma once

#include "plugins/cpi/CoreProfile.h"
#include "plugins/cpi/InstClassDB.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace CPIPerClass {

struct MatchKey {
    std::string name;
    std::string cpuType;
    uint32_t iset = 0;
};

inline const std::string& recordName(const GroupRecord& r) { return r.name; }
inline const std::string& recordName(const ClassRecord& r) { return r.name; }
inline const std::string& recordName(const MappingRecord& r) { return r.className; }

// The first record of [first, last) whose name equals the key's and whose
// instruction set and CPU type are compatible with the key's.
template <typename It>
It findMatchingCpiEntry(It first, It last, const MatchKey& key)
{
    for (; first != last; ++first)
        if (recordName(*first) == key.name && isetsCompatible(first->iset, key.iset) &&
            cpuTypesCompatible(first->cpuType, key.cpuType))
            return first;
    return last;
}

// Recursive part of group expansion; chain holds the groups being expanded.
bool expandGroupMembers(const std::vector<std::string>& members, const std::vector<GroupRecord>& groups, uint32_t iset,
                        std::vector<std::string>& chain, unsigned depth, const std::string& cpuType,
                        std::vector<std::string>& out);

class CoreMapping {
public:
    CoreMapping();

    // Profiles keep their addresses for the mapping's whole life.
    const std::vector<std::unique_ptr<CoreProfile>>& profiles() const { return profiles_; }
    CoreProfile& defaultProfile() { return defaultProfile_; }
    const CoreProfile& defaultProfile() const { return defaultProfile_; }
    const std::vector<NamePair>& cpuMap() const { return cpuMap_; }

    // True and cpuType set when a "MapCpu" pattern matches; prints the match.
    bool matchInstance(const std::string& instance, std::string& cpuType) const;
    const CoreProfile& findProfile(const std::string& cpuType) const;
    CoreProfile& findOrCreateProfile(const std::string& cpuType);

    bool applyClassCpi(CoreProfile& p, const MappingRecord& r, uint32_t iset, const InstClassDB& db);
    bool applyGroupCpi(CoreProfile& p, const MappingRecord& r, uint32_t iset, const InstClassDB& db);
    static bool expandGroup(const std::string& group, uint32_t iset, const std::string& cpuType, const InstClassDB& db,
                            std::vector<std::string>& out);
    static bool checkOpcodeWitnesses(const CoreProfile& p, const InstClassDB& db);
    void dump(std::ostream& os) const;

    // Used by BuildCoreMapping.
    void appendCpuMap(const std::vector<NamePair>& pairs);

private:
    std::vector<std::unique_ptr<CoreProfile>> profiles_;
    CoreProfile defaultProfile_;
    std::vector<NamePair> cpuMap_;
};

// Adds the database's defaults, CPIs and CPU map to the mapping; the
// database must have been ordered by sortAndCheckAmbiguity.
bool BuildCoreMapping(CoreMapping& mapping, const InstClassDB& db);

// Glob with "*" as the only special character; the last part is anchored
// at the end of the name.
bool matchInstancePattern(const std::string& pattern, const std::string& name);

// The witness opcode of a group of overlapping prohibited pairs: the lowest
// k in the enumeration order whose candidate avoids every pair. False when
// there is none (or the bounded search gives up).
bool findGroupWitness(const PairList& group, uint32_t& witness);

} // namespace CPIPerClass
