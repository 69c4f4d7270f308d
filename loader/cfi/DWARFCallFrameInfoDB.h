// Call-frame information of an image (.debug_frame, DWARF 2/3 CIE layout,
// 32-bit DWARF) and the interpreter that turns its instructions into the CFA
// rule and register rules in force at a code address.
#pragma once

#include "loader/core/LoaderWarnings.h"

#include <cstdint>
#include <string>
#include <vector>

class DWARFCallFrameInfoDB {
public:
    struct CIE {
        std::string augmentation;
        uint32_t codeAlignmentFactor = 0;
        int32_t dataAlignmentFactor = 0;
        std::vector<uint8_t> initialInstructions;
        uint8_t version = 0;
        uint32_t returnAddressRegister = 0;
        uint32_t instructionsOffset = 0; // section offset of the initial instructions
    };

    struct FDE {
        uint64_t startAddress = 0;
        uint64_t endAddress = 0; // inclusive: start + range - 1
        uint64_t addressRange = 0; // a range of 0 covers nothing
        uint32_t cie = 0; // index into the CIE list (0 when the pointer named none)
        uint32_t ciePointer = 0; // the CIE pointer as read
        std::vector<uint8_t> instructions;
        bool cieValid = false; // the pointer named a CIE
        uint32_t entryOffset = 0; // section offset of the entry's length field
        uint32_t instructionsOffset = 0; // section offset of the instructions
    };

    enum RuleKind : uint32_t {
        RR_undefined = 0,
        RR_same_value = 1,
        RR_offset = 2,
        RR_register = 3,
        RR_unspecified = 4,
    };

    struct RegisterRule {
        uint32_t kind = RR_unspecified;
        int32_t value = 0;
        bool operator==(const RegisterRule&) const = default;
    };
    using RuleTable = std::vector<RegisterRule>;

    // Rules for higher register numbers are ignored: no real target numbers
    // its registers that high, and the table grows to the highest one named.
    static constexpr uint32_t kMaxRegister = 4095;
    // A DW_CFA_remember_state keeps what changes after it, not a copy of the
    // table. Nesting deeper than this only counts, so that the matching
    // restores still pair up.
    static constexpr size_t kMaxRememberDepth = 64;

    // Warnings go to the handler current when the database is made, or to the
    // one a host made current for a load.
    DWARFCallFrameInfoDB() : warnings(&pyx::currentLoaderWarningHandler()) {}

    // Empties both lists; byte order and address size stay.
    void Clear();
    // Replaces the lists with the entries of a .debug_frame section.
    void LoadDWARF(const uint8_t* data, uint32_t size, uint8_t bigEndian, int32_t addressSize);

    // Runs one instruction sequence over a rule table; stops once the
    // location passes targetAddress. sectionOffset, when not negative, is the
    // section offset of the sequence: warnings then carry the instruction's.
    void ExecuteCallFrameInstructions(const std::vector<uint8_t>& instructions, uint64_t startLocation,
                                      uint64_t targetAddress, uint32_t codeAlignmentFactor, int32_t dataAlignmentFactor,
                                      const RuleTable& initialRules, uint8_t trace, uint32_t& cfaRegister,
                                      int32_t& cfaOffset, RuleTable& rules, int64_t sectionOffset = -1) const;

    // Rules in force at address; false when no FDE with a valid CIE covers it.
    bool FindRulesForAddress(uint64_t address, uint32_t& cfaRegister, uint32_t& cfaOffset,
                             uint32_t& returnAddressRegister, RuleTable& rules) const;

    // Every FDE with its CIE and decoded instructions, to standard output.
    void Dump() const;
    // Debugging aid: bytes in lines of four, hex and characters.
    static void DumpBytes(const uint8_t* bytes, uint32_t first, uint32_t count);

    const std::vector<CIE>& GetCIEs() const { return cies; }
    const std::vector<FDE>& GetFDEs() const { return fdes; }
    uint8_t IsBigEndian() const { return bigEndian; }
    int32_t GetAddressSize() const { return addressSize; }

private:
    static constexpr uint32_t kNoFDE = 0xFFFFFFFF;
    // The rules a CIE's initial instructions give, worked out on its first
    // look-up.
    struct CIERun {
        uint32_t cfaRegister = 0;
        int32_t cfaOffset = 0;
        RuleTable rules;
        bool done = false;
    };
    void BuildLookup();
    // Runs the FDE's instructions up to address over rules (the CIE's).
    bool RunFDE(const FDE& fde, const CIE& cie, uint64_t address, uint32_t& cfaRegister, int32_t initialOffset,
                uint32_t& cfaOffset, uint32_t& returnAddressRegister, RuleTable& rules) const;

    std::vector<CIE> cies;
    std::vector<FDE> fdes;
    uint8_t bigEndian = 0;
    int32_t addressSize = 4;
    pyx::LoaderWarningHandler* warnings;
    uint32_t sectionSize = 0;
    // The FDEs that answer queries as disjoint pieces of the address space:
    // lookupOwner[i] (kNoFDE: none) is the first, in section order, covering
    // [lookupPoints[i], lookupPoints[i + 1]).
    std::vector<uint64_t> lookupPoints;
    std::vector<uint32_t> lookupOwner;
    mutable std::vector<CIERun> cieRuns; // by CIE index
    mutable uint64_t cieRunEntries = 0; // the rule entries they hold
};
