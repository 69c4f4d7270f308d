// The instruction-class database: everything one CPI file defines, validated
// as it is added. Refusals are reported on stderr and nothing is stored.
#pragma once

#include "plugins/cpi/ProhibitedPairs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CPIPerClass {

// Plain value records and the class that collects them, one private vector per kind of record.
// Data comes in through the add, define, map and merge methods, which answer with a bool. It goes
// out as copies through the find methods or as const references through the accessors. Groups name
// their classes and Mix-Ins by string, not by pointer, so a growing vector cannot break a link
// between records. Ordering by specificity is a separate step, sortAndCheckAmbiguity, which
// changes the object and so cannot be run on a const database.
struct DefaultRecord {
    uint32_t iset = 0;
    std::string cpuType;
    double cpi = 0.0;
};

struct MappingRecord {
    std::string className;
    uint32_t iset = 0;
    std::string cpuType;
    double cpi = 0.0;
};

struct ClassRecord {
    std::string name;
    // mask selects the opcode bits that count and value gives what they must be, as in
    // opcodeMatches: mask 0xFF000000 with value 0x12000000 takes in 0x12345678. A value bit
    // outside the mask would make the encoding match no opcode.
    uint32_t mask = 0;
    uint32_t value = 0;
    // Holes in the encoding: an opcode that fits mask and value is still left out when it matches
    // one of these pairs.
    PairList prohibited;
    uint32_t iset = 0;
    std::string cpuType;
    uint32_t instructionSize = 4;
};

struct GroupRecord {
    std::string name;
    std::vector<std::string> classes;
    std::vector<std::string> mixIns;
    uint32_t iset = 0;
    std::string cpuType;
};

struct MixInRecord {
    std::string name;
    std::string suffix;
    uint32_t mask = 0;
    uint32_t value = 0;
};

struct NamePair {
    std::string instancePattern;
    std::string cpuType;
};

struct CpuTypeRecord {
    std::string name;
};

struct NameEntry {
    std::string name;
    uint32_t iset = 0;
    std::string cpuType;
};

// Wildcard-aware comparisons used by every look-up and clash test.
bool isetsCompatible(uint32_t a, uint32_t b);
bool cpuTypesCompatible(const std::string& a, const std::string& b);

// The fixed table of built-in CPU type names.
const std::vector<std::string>& builtinCpuTypes();

} // namespace CPIPerClass

class InstClassDB {
public:
    bool defineCpuType(const std::string& name, const std::vector<std::string>& isetNames);
    // Takes the instruction set by name, while ClassRecord holds it as a number; addClass takes
    // the finished record.
    bool addClassEncoding(const std::string& name, uint32_t mask, uint32_t value,
                          const CPIPerClass::PairList& prohibited, const std::string& isetName,
                          const std::string& cpuType, uint32_t instructionSize);
    bool addClass(const CPIPerClass::ClassRecord& c);
    bool addGroupByName(const std::string& name, const std::vector<std::string>& classes, const std::string& isetName,
                        const std::string& cpuType, const std::vector<std::string>& mixIns);
    bool addGroup(const CPIPerClass::GroupRecord& g);
    bool addMixIn(const std::string& name, uint32_t mask, uint32_t value, const std::string& suffix);
    bool addMixInRecord(const CPIPerClass::MixInRecord& m);
    bool addCpi(const std::string& className, const std::string& isetName, const std::string& cpuType, double cpi);
    bool addDefaultCpi(const std::string& isetName, const std::string& cpuType, double cpi);
    bool mapCpu(const std::string& instancePattern, const std::string& cpuType);
    // Keeps what was merged before a failing record.
    bool mergeFrom(const InstClassDB& other);

    // Copy the first match into out; out is untouched when nothing matches.
    bool findClass(const std::string& name, uint32_t iset, const std::string& cpuType,
                   CPIPerClass::ClassRecord& out) const;
    bool findGroup(const std::string& name, uint32_t iset, const std::string& cpuType,
                   CPIPerClass::GroupRecord& out) const;

    // Orders defaults and cpis by specificity and refuses ambiguous files.
    bool sortAndCheckAmbiguity();

    bool checkCpuType(const std::string& cpuType) const;
    // Const, so a true answer reserves nothing: the name must still be added.
    bool isNameFree(const CPIPerClass::NameEntry& entry) const;

    // This and the accessors below return the live vectors, not snapshots. Growing or sorting a
    // vector can invalidate iterators and element references taken from it, so do not hold them
    // across a change to the database.
    const std::vector<CPIPerClass::DefaultRecord>& defaults() const { return defaults_; }
    const std::vector<CPIPerClass::MappingRecord>& cpis() const { return cpis_; }
    const std::vector<CPIPerClass::ClassRecord>& classes() const { return classes_; }
    const std::vector<CPIPerClass::GroupRecord>& groups() const { return groups_; }
    const std::vector<CPIPerClass::MixInRecord>& mixIns() const { return mixIns_; }
    const std::vector<CPIPerClass::NamePair>& cpuMaps() const { return cpuMaps_; }
    const std::vector<CPIPerClass::CpuTypeRecord>& cpuTypes() const { return cpuTypes_; }
    const std::vector<CPIPerClass::NameEntry>& names() const { return names_; }

private:
    std::vector<CPIPerClass::DefaultRecord> defaults_;
    std::vector<CPIPerClass::MappingRecord> cpis_;
    std::vector<CPIPerClass::ClassRecord> classes_;
    std::vector<CPIPerClass::GroupRecord> groups_;
    std::vector<CPIPerClass::MixInRecord> mixIns_;
    std::vector<CPIPerClass::NamePair> cpuMaps_;
    std::vector<CPIPerClass::CpuTypeRecord> cpuTypes_;
    std::vector<CPIPerClass::NameEntry> names_;
};
