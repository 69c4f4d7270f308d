// Validation and storage of CPI file definitions, and the final ordering and
// ambiguity check of defaults and CPI values.
#include "plugins/cpi/InstClassDB.h"

#include "plugins/cpi/CPIPerClassUtils.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <tuple>

using namespace CPIPerClass;
using CPIPerClass::Utils::ANY_INSTRUCT_SET;
using CPIPerClass::Utils::MAX_INSTRUCT_SET;

namespace CPIPerClass {

// Collects CPU types, classes, groups, mix-ins, CPI values and defaults, refusing bad definitions
// with a message in most cases, and finally orders the values and looks for conflicts. Every scope
// is a pair of instruction set and CPU type, either of which may be a wildcard, and two scopes
// clash when both parts are compatible. Classes, groups and mix-ins share one list of names, so a
// name taken by one kind is closed to the others in a clashing scope. CPU types must be known
// before a record refers to them. sortAndCheckAmbiguity works on the complete set of values, so it
// belongs after the last addition or merge.
bool isetsCompatible(uint32_t a, uint32_t b) { return a == b || a == ANY_INSTRUCT_SET || b == ANY_INSTRUCT_SET; }

// Compatibility is not transitive: two different types each match "*" but not each other, so
// records can't be grouped by it and are compared pair by pair.
bool cpuTypesCompatible(const std::string& a, const std::string& b) { return a == b || a == "*" || b == "*"; }

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& builtinCpuTypes()
{
    static const std::vector<std::string> table = {
        "Alder_1", "Alder_2", "Alder_3", "Alder_4", "Alder_5", "Alder_6", "Alder_7", "Birch_1", "Birch_2", "Birch_3",
        "Birch_4", "Birch_5", "Birch_6", "Cedar_1", "Cedar_2", "Cedar_3", "Cedar_4", "Cedar_5", "Cedar_6",
    };
    return table;
}

} // namespace CPIPerClass

namespace {

void printSameName(const std::string& name)
{
    std::cerr << "ERROR: The same name \"" << name << "\" is used within the same instruction set and CPU type."
              << std::endl;
}

// Ranks a scope from 0 to 3 by how specific it is: 0 for both wildcards, 1 for a CPU type alone, 2
// for an instruction set alone, 3 for both. An instruction set thus outweighs a CPU type.
int rankOf(uint32_t iset, const std::string& cpuType)
{
    return (iset != ANY_INSTRUCT_SET ? 2 : 0) + (cpuType != "*" ? 1 : 0);
}

} // namespace

// Accepts the wildcard, a built-in type or one defined so far, and prints the error itself, so
// callers just return false.
bool InstClassDB::checkCpuType(const std::string& cpuType) const
{
    if (cpuType == "*")
        return true;
    for (const std::string& b : builtinCpuTypes())
        if (b == cpuType)
            return true;
    for (const CpuTypeRecord& r : cpuTypes_)
        if (r.name == cpuType)
            return true;
    std::cerr << "Unknown Cpu Type: '" << cpuType << "' (Any user defined CPU Types must be defined before use)"
              << std::endl;
    return false;
}

// Silent on a clash, because the callers word their messages differently.
bool InstClassDB::isNameFree(const NameEntry& entry) const
{
    for (const NameEntry& e : names_)
        if (e.name == entry.name && isetsCompatible(e.iset, entry.iset) && cpuTypesCompatible(e.cpuType, entry.cpuType))
            return false;
    return true;
}

bool InstClassDB::defineCpuType(const std::string& name, const std::vector<std::string>& isetNames)
{
    // One unknown instruction set name rejects the definition before anything is stored.
    for (const std::string& s : isetNames)
        if (Utils::StringToInstructSet(s) == MAX_INSTRUCT_SET)
            return false;
    cpuTypes_.push_back(CpuTypeRecord{name});
    return true;
}

bool InstClassDB::addClassEncoding(const std::string& name, uint32_t mask, uint32_t value, const PairList& prohibited,
                                   const std::string& isetName, const std::string& cpuType, uint32_t instructionSize)
{
    const uint32_t iset = Utils::StringToInstructSet(isetName);
    // MAX_INSTRUCT_SET is the conversion's answer for a name it doesn't know.
    if (iset == MAX_INSTRUCT_SET)
        return false;
    return addClass(ClassRecord{name, mask, value, prohibited, iset, cpuType, instructionSize});
}

// Stores the class and its name only after all checks pass, so a refused class leaves the database
// unchanged.
bool InstClassDB::addClass(const ClassRecord& c)
{
    if (!checkCpuType(c.cpuType))
        return false;
    // A value bit outside the mask could never equal a masked opcode bit. Mask 0xFF00 with value
    // 0x1201 is refused, because bit 0 is set but not covered.
    if ((c.value & ~c.mask) != 0) {
        std::cerr << "ERROR: The Value isn't masked by the Mask" << std::endl;
        return false;
    }
    for (const ProhibitedPair& p : c.prohibited) {
        if ((p.value & ~p.mask) != 0) {
            std::cerr << "ERROR: The prohibited value isn't masked by the prohibited mask" << std::endl;
            return false;
        }
        // A prohibited pair may only speak about bits the class leaves open. For a class mask of
        // 0xF000, a prohibited mask of 0x0F00 is accepted and 0x1800 is refused, as both contain
        // bit 12.
        if ((p.mask & c.mask) != 0) {
            std::cerr << "ERROR: The Value Mask and Prohibited Mask have bits in common." << std::endl;
            return false;
        }
    }
    const NameEntry entry{c.name, c.iset, c.cpuType};
    if (!isNameFree(entry)) {
        printSameName(c.name);
        return false;
    }
    // Equal encodings in clashing scopes would leave two names for the same opcodes. The same
    // encoding is allowed when the scopes can't meet, such as two different instruction sets.
    for (const ClassRecord& e : classes_) {
        if (isetsCompatible(e.iset, c.iset) && cpuTypesCompatible(e.cpuType, c.cpuType) && e.mask == c.mask &&
            e.value == c.value && equalPairSets(e.prohibited, c.prohibited)) {
            std::cerr << "Error: Instruction class \"" << c.name << "\" has the same encoding as \"" << e.name
                      << "\" for the same instruction set and cpu type." << std::endl;
            return false;
        }
    }
    classes_.push_back(c);
    names_.push_back(entry);
    return true;
}

bool InstClassDB::addGroupByName(const std::string& name, const std::vector<std::string>& classes,
                                 const std::string& isetName, const std::string& cpuType,
                                 const std::vector<std::string>& mixIns)
{
    const uint32_t iset = Utils::StringToInstructSet(isetName);
    if (iset == MAX_INSTRUCT_SET)
        return false;
    return addGroup(GroupRecord{name, classes, mixIns, iset, cpuType});
}

// Member and mix-in names are stored as given, without a look-up, so a group may be added before
// the classes it lists.
bool InstClassDB::addGroup(const GroupRecord& g)
{
    if (!checkCpuType(g.cpuType))
        return false;
    const NameEntry entry{g.name, g.iset, g.cpuType};
    if (!isNameFree(entry)) {
        printSameName(g.name);
        return false;
    }
    groups_.push_back(g);
    names_.push_back(entry);
    return true;
}

bool InstClassDB::addMixIn(const std::string& name, uint32_t mask, uint32_t value, const std::string& suffix)
{
    return addMixInRecord(MixInRecord{name, suffix, mask, value});
}

bool InstClassDB::addMixInRecord(const MixInRecord& m)
{
    // A mix-in has no scope of its own. Entered with both wildcards, its name clashes with every
    // equal name in the list, whatever that one's scope.
    const NameEntry entry{m.name, ANY_INSTRUCT_SET, "*"};
    if (!isNameFree(entry)) {
        std::cerr << "ERROR: The same name \"" << m.name << "\" is used for a Mix-In as already exists." << std::endl;
        return false;
    }
    if ((m.value & ~m.mask) != 0) {
        std::cerr << "ERROR: The Value isn't masked by the Mask" << std::endl;
        return false;
    }
    mixIns_.push_back(m);
    names_.push_back(entry);
    return true;
}

// The class name is not looked up here, so a CPI value may come before the class it names.
bool InstClassDB::addCpi(const std::string& className, const std::string& isetName, const std::string& cpuType,
                         double cpi)
{
    const uint32_t iset = Utils::StringToInstructSet(isetName);
    if (iset == MAX_INSTRUCT_SET || !checkCpuType(cpuType))
        return false;
    cpis_.push_back(MappingRecord{className, iset, cpuType, cpi});
    return true;
}

bool InstClassDB::addDefaultCpi(const std::string& isetName, const std::string& cpuType, double cpi)
{
    const uint32_t iset = Utils::StringToInstructSet(isetName);
    if (iset == MAX_INSTRUCT_SET || !checkCpuType(cpuType))
        return false;
    defaults_.push_back(DefaultRecord{iset, cpuType, cpi});
    return true;
}

bool InstClassDB::mapCpu(const std::string& instancePattern, const std::string& cpuType)
{
    if (!checkCpuType(cpuType))
        return false;
    // The wildcard passes checkCpuType, so it needs its own refusal: a mapping has to name one
    // concrete type.
    if (cpuType == "*") {
        std::cerr << "ERROR: Nonsense to MapCPU to * (any) CPU" << std::endl;
        return false;
    }
    cpuMaps_.push_back(NamePair{instancePattern, cpuType});
    return true;
}

// Stops at the first clash and returns false; whatever was merged up to then stays in this
// database.
bool InstClassDB::mergeFrom(const InstClassDB& other)
{
    // CPU types go first because addClass and addGroup check each record's type against this list.
    cpuTypes_.insert(cpuTypes_.end(), other.cpuTypes_.begin(), other.cpuTypes_.end());
    defaults_.insert(defaults_.end(), other.defaults_.begin(), other.defaults_.end());
    // Classes, groups and mix-ins pass through the add methods, since names and encodings valid in
    // each database alone may clash once combined. CPI values, defaults and mappings have no such
    // uniqueness rule and are appended directly.
    for (const ClassRecord& c : other.classes_)
        if (!addClass(c))
            return false;
    for (const GroupRecord& g : other.groups_)
        if (!addGroup(g))
            return false;
    for (const MixInRecord& m : other.mixIns_)
        if (!addMixInRecord(m))
            return false;
    cpis_.insert(cpis_.end(), other.cpis_.begin(), other.cpis_.end());
    cpuMaps_.insert(cpuMaps_.end(), other.cpuMaps_.begin(), other.cpuMaps_.end());
    return true;
}

// Copies the first compatible class in order of definition into out, which is left untouched when
// nothing is found. With a wildcard in the query several classes may fit, and the earliest wins.
bool InstClassDB::findClass(const std::string& name, uint32_t iset, const std::string& cpuType, ClassRecord& out) const
{
    for (const ClassRecord& c : classes_) {
        if (c.name == name && isetsCompatible(c.iset, iset) && cpuTypesCompatible(c.cpuType, cpuType)) {
            out = c;
            return true;
        }
    }
    return false;
}

bool InstClassDB::findGroup(const std::string& name, uint32_t iset, const std::string& cpuType, GroupRecord& out) const
{
    for (const GroupRecord& g : groups_) {
        if (g.name == name && isetsCompatible(g.iset, iset) && cpuTypesCompatible(g.cpuType, cpuType)) {
            out = g;
            return true;
        }
    }
    return false;
}

bool InstClassDB::sortAndCheckAmbiguity()
{
    // Puts general scopes before specific ones, so a reader that applies the records in order lets
    // the more specific value overwrite the general one. The stable sort keeps records of equal
    // rank in the order they were added.
    std::stable_sort(defaults_.begin(), defaults_.end(), [](const DefaultRecord& a, const DefaultRecord& b) {
        return rankOf(a.iset, a.cpuType) < rankOf(b.iset, b.cpuType);
    });
    std::stable_sort(cpis_.begin(), cpis_.end(), [](const MappingRecord& a, const MappingRecord& b) {
        return rankOf(a.iset, a.cpuType) < rankOf(b.iset, b.cpuType);
    });

    // Repeating the overall default with the same CPI is harmless; a different CPI is an error, as
    // neither record is more specific. This case returns at once, before the crossing tests.
    const DefaultRecord* reference = nullptr;
    for (const DefaultRecord& d : defaults_) {
        if (rankOf(d.iset, d.cpuType) != 0)
            continue;
        if (!reference) {
            reference = &d;
        } else if (d.cpi != reference->cpi) {
            std::cerr << "Error: More than one default CPI matching "
                      << "any ISet with any CPU Typename." << std::endl;
            return false;
        }
    }

    // Exact scopes, so that the crossing tests need no inner scan.
    std::set<std::pair<uint32_t, std::string>> defaultScopes;
    for (const DefaultRecord& r : defaults_)
        defaultScopes.emplace(r.iset, r.cpuType);
    std::set<std::tuple<std::string, uint32_t, std::string>> cpiScopes;
    for (const MappingRecord& r : cpis_)
        cpiScopes.emplace(r.className, r.iset, r.cpuType);

    // Collected rather than returned at once, so that every conflict is listed in one run.
    bool ambiguous = false;
    for (const DefaultRecord& d : defaults_) {
        // Pairs each default for one CPU type and any set with each for one set and any CPU type.
        // Both cover that CPU type running that set, and neither scope contains the other.
        if (rankOf(d.iset, d.cpuType) != 1)
            continue;
        for (const DefaultRecord& e : defaults_) {
            if (rankOf(e.iset, e.cpuType) != 2)
                continue;
            // An exact default for the crossing settles it. Defaults for (any, Alder_1) and (H32,
            // "*") conflict unless there is also one for (H32, Alder_1).
            if (!defaultScopes.count({e.iset, d.cpuType})) {
                std::cerr << "ERROR: Two defaults for CPI that could apply for CPU \"" << d.cpuType
                          << "\" with the instruction set as " << Utils::InstructSetToString(e.iset) << std::endl;
                ambiguous = true;
            }
        }
    }
    // The same crossing test for CPI values, but only between records of the same class name,
    // since values of different classes don't compete here.
    for (const MappingRecord& a : cpis_) {
        if (rankOf(a.iset, a.cpuType) != 1)
            continue;
        for (const MappingRecord& b : cpis_) {
            if (rankOf(b.iset, b.cpuType) != 2 || b.className != a.className)
                continue;
            if (!cpiScopes.count({a.className, b.iset, a.cpuType})) {
                std::cerr << "ERROR: Two CPI values for Class \"" << a.className << "\" that could apply for CPU \""
                          << a.cpuType << "\" with the instruction set as \"" << Utils::InstructSetToString(b.iset)
                          << "\"" << std::endl;
                ambiguous = true;
            }
        }
    }
    if (ambiguous) {
        std::cerr << "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above." << std::endl;
        return false;
    }
    return true;
}
