// .debug_frame reader and call-frame instruction interpreter (DWARF 3
// section 6.4). Entries are read in the version 2/3 CIE layout.
#include "loader/cfi/DWARFCallFrameInfoDB.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/dwarf/DWARFReads.h"
#include "loader/dwarf/DWARFWarnings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

namespace {

using RuleTable = DWARFCallFrameInfoDB::RuleTable;
using RegisterRule = DWARFCallFrameInfoDB::RegisterRule;

const char kWhere[] = "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions";
constexpr unsigned kInstructionsTold = 16;

RegisterRule initialRule(const RuleTable& initial, uint64_t reg)
{
    return reg < initial.size() ? initial[reg] : RegisterRule{};
}

// Operand times alignment factor, as the 32-bit product the rules hold.
int32_t scaled(uint64_t operand, int32_t factor)
{
    return static_cast<int32_t>(static_cast<uint32_t>(operand) * static_cast<uint32_t>(factor));
}

int regText(uint64_t reg) { return static_cast<int>(static_cast<uint32_t>(reg)); }

bool validAddressSize(int32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

} // namespace

void DWARFCallFrameInfoDB::Clear()
{
    fdes.clear();
    cies.clear();
    lookupPoints.clear();
    lookupOwner.clear();
    cieRuns.clear();
    cieRunEntries = 0;
}

// The pieces of the address space and, for each, the first FDE (in section
// order) with a valid CIE that covers it: a sweep over the FDEs' ends with
// the FDEs open at each point.
void DWARFCallFrameInfoDB::BuildLookup()
{
    struct Edge {
        uint64_t at;
        bool open;
        uint32_t fde;
    };
    std::vector<Edge> edges;
    for (size_t i = 0; i < fdes.size(); ++i) {
        const FDE& f = fdes[i];
        if (!f.cieValid || f.addressRange == 0)
            continue;
        const auto index = static_cast<uint32_t>(i);
        edges.push_back(Edge{f.startAddress, true, index});
        // [start, start + range), cut at the end of the address space.
        if (f.addressRange <= std::numeric_limits<uint64_t>::max() - f.startAddress)
            edges.push_back(Edge{f.startAddress + f.addressRange, false, index});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::set<uint32_t> open;
    for (size_t e = 0; e < edges.size();) {
        const uint64_t at = edges[e].at;
        for (; e < edges.size() && edges[e].at == at; ++e) {
            if (edges[e].open)
                open.insert(edges[e].fde);
            else
                open.erase(edges[e].fde);
        }
        const uint32_t owner = open.empty() ? kNoFDE : *open.begin();
        if (lookupOwner.empty() || lookupOwner.back() != owner) {
            lookupPoints.push_back(at);
            lookupOwner.push_back(owner);
        }
    }
    lookupPoints.shrink_to_fit();
    lookupOwner.shrink_to_fit();
    cieRuns.assign(cies.size(), CIERun{});
}

void DWARFCallFrameInfoDB::LoadDWARF(const uint8_t* data, uint32_t size, uint8_t bigEndianFlag,
                                     int32_t addressSizeValue)
{
    Clear();
    warnings = DebugInfoDB::HandlerForLoad(warnings);
    bigEndian = bigEndianFlag;
    addressSize = addressSizeValue;
    const bool swap = bigEndian != 0;
    std::map<uint32_t, uint32_t> cieAt; // entry offset -> CIE index

    if (data && size >= 8 && validAddressSize(addressSize)) {
        const auto addrBytes = static_cast<unsigned>(addressSize);
        pyx::BoundedReader section(data, data + size, swap);
        for (;;) {
            const auto entryOffset = static_cast<uint32_t>(section.offset());
            const uint32_t length = section.u32();
            if (!section.ok() || length > section.left() || length < 4)
                break;
            const auto entryStart = static_cast<uint32_t>(section.offset());
            pyx::BoundedReader entry = section.sub(length);
            const uint32_t id = entry.u32();
            if (id == 0xFFFFFFFF) {
                CIE cie;
                cie.version = entry.u8();
                cie.augmentation = std::string(DebugInfoDB::CStringToEnd(entry));
                cie.codeAlignmentFactor = static_cast<uint32_t>(DebugInfoDB::UlebToEnd(entry));
                cie.dataAlignmentFactor = static_cast<int32_t>(DebugInfoDB::SlebToEnd(entry));
                // A CIE cut before its return-address column is not kept.
                if (!entry.ok() || entry.atEnd())
                    break;
                // Version 3 made the return-address column an unsigned LEB128
                // (DWARF 3 6.4.1). Read as one byte whatever the version,
                // a column of 128 or more (two bytes) would give
                // another register and start the initial instructions inside
                // it. Below 128 both read the same.
                if (cie.version >= 3)
                    cie.returnAddressRegister = static_cast<uint32_t>(DebugInfoDB::UlebToEnd(entry));
                else
                    cie.returnAddressRegister = entry.u8();
                cie.instructionsOffset = entryStart + static_cast<uint32_t>(entry.offset());
                cie.initialInstructions.assign(entry.cursor(), entry.end());
                cieAt[entryOffset] = static_cast<uint32_t>(cies.size());
                cies.push_back(std::move(cie));
            } else {
                FDE fde;
                fde.startAddress = entry.unsignedOfSize(addrBytes);
                fde.addressRange = entry.unsignedOfSize(addrBytes);
                if (!entry.ok())
                    break;
                fde.endAddress = fde.startAddress + fde.addressRange - 1;
                fde.cie = id;
                fde.ciePointer = id;
                fde.entryOffset = entryOffset;
                fde.instructionsOffset = entryStart + static_cast<uint32_t>(entry.offset());
                fde.instructions.assign(entry.cursor(), entry.end());
                fdes.push_back(std::move(fde));
            }
            if (section.left() <= 7)
                break;
        }
    }

    for (size_t i = 0; i < fdes.size(); ++i) {
        FDE& fde = fdes[i];
        auto it = cieAt.find(fde.ciePointer);
        if (it != cieAt.end()) {
            fde.cie = it->second;
            fde.cieValid = true;
        } else {
            // Attached to CIE 0, such an FDE would answer queries with rules
            // worked out from another CIE's alignment factors and initial
            // instructions, which are wrong. The FDE stays listed
            // (and dumped) but answers no query.
            pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Err, fde.entryOffset,
                              "DWARFCallFrameInfoDB::LoadDWARF: FDE entry %d is pointing to invalid address 0x%08X\n",
                              static_cast<int>(i), fde.ciePointer);
            fde.cie = 0;
            fde.cieValid = false;
        }
    }
    if (fdes.empty())
        pyx::loaderWarn(*warnings, pyx::LoaderStream::Err,
                        "DWARFCallFrameInfoDB::LoadDWARF: FDE list is empty, no useful call frame info available\n");
    if (cies.empty()) {
        pyx::loaderWarn(*warnings, pyx::LoaderStream::Err,
                        "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame info available\n");
        fdes.clear();
    }
    sectionSize = data ? size : 0;
    BuildLookup();
}

void DWARFCallFrameInfoDB::ExecuteCallFrameInstructions(const std::vector<uint8_t>& instructions,
                                                        uint64_t startLocation, uint64_t targetAddress,
                                                        uint32_t codeAlignmentFactor, int32_t dataAlignmentFactor,
                                                        const RuleTable& initialRules, uint8_t trace,
                                                        uint32_t& cfaRegister, int32_t& cfaOffset, RuleTable& rules,
                                                        int64_t sectionOffset) const
{
    // Eight zero bytes behind the sequence: an operand cut off at its end
    // reads zeros, and no read of an instruction that starts inside the
    // sequence runs past the padding (a zero byte ends a LEB128 number), so
    // the reader never fails.
    std::vector<uint8_t> code(instructions);
    code.resize(instructions.size() + 8, 0);
    const size_t end = instructions.size();
    const bool swap = bigEndian != 0;
    pyx::BoundedReader r(code.data(), code.data() + code.size(), swap);
    const unsigned addrBytes = validAddressSize(addressSize) ? static_cast<unsigned>(addressSize) : 4;
    uint64_t location = startLocation;

    // Unsupported instructions are skipped with a warning that carries the
    // instruction's section offset when the sequence's is known; the warning
    // comes right after the opcode byte, before any operand is read.
    // Takes the opcode's offset rather than the reader, which then stays
    // out of memory in the loop below.
    auto warnAtOpcode = [this, sectionOffset](const std::string& message, size_t opcodeAt) {
        if (sectionOffset >= 0)
            pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Err, static_cast<uint64_t>(sectionOffset) + opcodeAt, "%s",
                              message.c_str());
        else
            pyx::loaderWarn(*warnings, pyx::LoaderStream::Err, "%s", message.c_str());
    };
    // At most kInstructionsTold unsupported or unknown instructions are told
    // for one run, then one line says that the rest are not: told each, a
    // sequence of a million unknown opcodes made a million lines at every
    // look-up.
    unsigned instructionsTold = 0;
    // Whether the instruction at opcodeAt is told; past the last one told,
    // the line that says so.
    auto tellInstruction = [&](size_t opcodeAt) {
        if (instructionsTold == kInstructionsTold)
            warnAtOpcode(std::string(kWhere) +
                             ": warning: further unsupported or unknown instructions of this sequence are not told\n",
                         opcodeAt);
        return instructionsTold++ < kInstructionsTold;
    };
    // A remembered row is kept as what changed since: each rule set while a
    // row is remembered first notes the rule it replaces, and a restore puts
    // those back in reverse order. Copying the table instead cost 32 KiB per
    // remember once register 4095 was named, for every remember of a
    // sequence of remember and restore pairs at every look-up.
    struct Saved {
        size_t undoFrom; // first entry of undo that belongs to this row
        size_t tableSize;
        uint32_t cfaRegister;
        int32_t cfaOffset;
    };
    struct Undo {
        uint64_t reg;
        RegisterRule rule;
    };
    size_t instructionAt = 0; // of the instruction being run
    std::vector<Saved> saved;
    std::vector<Undo> undo;
    size_t unsavedRemembers = 0;
    // The table as the instructions see it is the first `used` entries of
    // rules; the entries after them are unspecified. A restore gives back
    // the size it remembered without shrinking the vector: shrunk, the
    // next rule of a high register grew it again, a 32 KiB fill for each
    // remember, rule and restore of six bytes. The vector is cut to the
    // table's size when the run ends.
    size_t used = rules.size();
    bool highRegisterTold = false, deepRememberTold = false;
    auto set = [&](uint64_t reg, uint32_t kind, int32_t value) {
        if (reg > kMaxRegister) {
            if (!highRegisterTold)
                warnAtOpcode(std::string(kWhere) + ": warning: rule for register " + std::to_string(reg) +
                                 " ignored: registers above " + std::to_string(kMaxRegister) + " are not kept\n",
                             instructionAt);
            highRegisterTold = true;
            return;
        }
        if (!saved.empty())
            undo.push_back(Undo{reg, reg < used ? rules[reg] : RegisterRule{}});
        if (rules.size() <= reg)
            rules.resize(reg + 1);
        if (used <= reg)
            used = reg + 1;
        rules[reg] = RegisterRule{kind, value};
    };

    auto advance = [&](uint64_t delta, const char* name) {
        const int32_t step = static_cast<int32_t>(static_cast<uint32_t>(delta) * codeAlignmentFactor);
        location += static_cast<uint64_t>(static_cast<int64_t>(step));
        if (trace)
            std::printf("  %s: %d to %08x\n", name, step, static_cast<uint32_t>(location));
        return location > targetAddress;
    };
    auto skipBlock = [&]() {
        const uint64_t length = DebugInfoDB::UlebToEnd(r);
        if (length > r.left())
            r.seek(code.size());
        else
            r.skip(static_cast<size_t>(length));
    };
    auto unsupported = [&](const char* what, size_t opcodeAt) {
        if (tellInstruction(opcodeAt))
            warnAtOpcode(std::string(kWhere) + ": warning: " + what + " not yet supported\n", opcodeAt);
    };

    // Every way out of the run leaves the table at its size.
    struct CutToTable {
        RuleTable& rules;
        const size_t& used;
        ~CutToTable() { rules.resize(used); }
    } cut{rules, used};

    while (r.offset() < end) {
        instructionAt = r.offset();
        const uint8_t opcode = r.u8();
        const uint8_t low = opcode & 0x3F;
        switch (opcode >> 6) {
        case 1:
            if (advance(low, "DW_CFA_advance_loc"))
                return;
            continue;
        case 2: {
            const int32_t offset = scaled(DebugInfoDB::UlebToEnd(r), dataAlignmentFactor);
            set(low, RR_offset, offset);
            if (trace)
                std::printf("  DW_CFA_offset: r%d at cfa%d\n", low, offset);
            continue;
        }
        case 3: {
            const RegisterRule initial = initialRule(initialRules, low);
            set(low, initial.kind, initial.value);
            if (trace)
                std::printf("  DW_CFA_restore: r%d\n", low);
            continue;
        }
        default:
            break;
        }

        switch (opcode) {
        case 0x00:
            if (trace)
                std::printf("  DW_CFA_nop\n");
            break;
        case 0x01:
            location = r.unsignedOfSize(addrBytes);
            if (trace)
                std::printf("  DW_CFA_set_loc: %08x\n", static_cast<uint32_t>(location));
            if (location > targetAddress)
                return;
            break;
        case 0x02:
            if (advance(r.u8(), "DW_CFA_advance_loc1"))
                return;
            break;
        case 0x03:
            if (advance(r.unsignedOfSize(2), "DW_CFA_advance_loc2"))
                return;
            break;
        case 0x04:
            if (advance(r.unsignedOfSize(4), "DW_CFA_advance_loc4"))
                return;
            break;
        case 0x05: {
            const uint64_t reg = DebugInfoDB::UlebToEnd(r);
            const int32_t offset = scaled(DebugInfoDB::UlebToEnd(r), dataAlignmentFactor);
            set(reg, RR_offset, offset);
            if (trace)
                std::printf("  DW_CFA_offset_extended: r%d at cfa%d\n", regText(reg), offset);
            break;
        }
        case 0x06: {
            const uint64_t reg = DebugInfoDB::UlebToEnd(r);
            const RegisterRule initial = initialRule(initialRules, reg);
            set(reg, initial.kind, initial.value);
            if (trace)
                std::printf("  DW_CFA_restore_extended: r%d\n", regText(reg));
            break;
        }
        case 0x07: {
            const uint64_t reg = DebugInfoDB::UlebToEnd(r);
            set(reg, RR_undefined, 0);
            if (trace)
                std::printf("  DW_CFA_undefined: r%d\n", regText(reg));
            break;
        }
        case 0x08: {
            const uint64_t reg = DebugInfoDB::UlebToEnd(r);
            set(reg, RR_same_value, 0);
            if (trace)
                std::printf("  DW_CFA_same_value: r%d\n", regText(reg));
            break;
        }
        case 0x09: {
            const uint64_t reg = DebugInfoDB::UlebToEnd(r);
            const uint64_t other = DebugInfoDB::UlebToEnd(r);
            set(reg, RR_register, static_cast<int32_t>(other));
            if (trace)
                std::printf("  DW_CFA_register: r%d -> r%d\n", regText(reg), regText(other));
            break;
        }
        case 0x0A:
            if (saved.size() < kMaxRememberDepth) {
                saved.push_back(Saved{undo.size(), used, cfaRegister, cfaOffset});
            } else {
                if (!deepRememberTold)
                    warnAtOpcode(std::string(kWhere) + ": warning: DW_CFA_remember_state nested deeper than " +
                                     std::to_string(kMaxRememberDepth) + ": the rows of the deeper ones are not kept\n",
                                 instructionAt);
                deepRememberTold = true;
                ++unsavedRemembers;
            }
            if (trace)
                std::printf("  DW_CFA_remember_state\n");
            break;
        case 0x0B:
            // The CFA rule is part of the remembered row (DWARF 3 6.4.2.4).
            // Keeping the current CFA register and offset would leave every
            // row after an epilogue's restore with the CFA of
            // the epilogue.
            if (unsavedRemembers) {
                --unsavedRemembers;
            } else if (!saved.empty()) {
                const Saved& row = saved.back();
                for (size_t k = undo.size(); k-- > row.undoFrom;)
                    if (undo[k].reg < rules.size())
                        rules[undo[k].reg] = undo[k].rule;
                undo.resize(row.undoFrom);
                used = row.tableSize;
                cfaRegister = saved.back().cfaRegister;
                cfaOffset = saved.back().cfaOffset;
                saved.pop_back();
            }
            if (trace)
                std::printf("  DW_CFA_restore_state\n");
            break;
        case 0x0C:
            cfaRegister = static_cast<uint32_t>(DebugInfoDB::UlebToEnd(r));
            cfaOffset = static_cast<int32_t>(DebugInfoDB::UlebToEnd(r));
            if (trace)
                std::printf("  DW_CFA_def_cfa: r%d ofs %d\n", static_cast<int>(cfaRegister), cfaOffset);
            break;
        case 0x0D:
            cfaRegister = static_cast<uint32_t>(DebugInfoDB::UlebToEnd(r));
            if (trace)
                std::printf("  DW_CFA_def_cfa_register: r%d\n", static_cast<int>(cfaRegister));
            break;
        case 0x0E:
            cfaOffset = static_cast<int32_t>(DebugInfoDB::UlebToEnd(r));
            if (trace)
                std::printf("  DW_CFA_def_cfa_offset: %d\n", cfaOffset);
            break;
        case 0x0F:
            unsupported("DW_CFA_def_cfa_expresssion", r.offset() - 1);
            skipBlock();
            break;
        case 0x10:
            unsupported("DW_CFA_expresssion", r.offset() - 1);
            DebugInfoDB::UlebToEnd(r);
            skipBlock();
            break;
        case 0x11: {
            const uint64_t reg = DebugInfoDB::UlebToEnd(r);
            const int32_t offset = scaled(static_cast<uint64_t>(DebugInfoDB::SlebToEnd(r)), dataAlignmentFactor);
            set(reg, RR_offset, offset);
            if (trace)
                std::printf("  DW_CFA_offset_extended_sf: r%d at cfa%d\n", regText(reg), offset);
            break;
        }
        case 0x12:
            // Factored and signed, not negated (DWARF 3 6.4.2.2): a negated
            // product would put the CFA on the wrong side of the register
            // for every compiler that emits these forms.
            cfaRegister = static_cast<uint32_t>(DebugInfoDB::UlebToEnd(r));
            cfaOffset = scaled(static_cast<uint64_t>(DebugInfoDB::SlebToEnd(r)), dataAlignmentFactor);
            if (trace)
                std::printf("  DW_CFA_def_cfa_sf: r%d ofs %d\n", static_cast<int>(cfaRegister), cfaOffset);
            break;
        case 0x13: // factored and signed, not negated, as 0x12
            cfaOffset = scaled(static_cast<uint64_t>(DebugInfoDB::SlebToEnd(r)), dataAlignmentFactor);
            if (trace)
                std::printf("  DW_CFA_def_cfa_offset_sf: %d\n", cfaOffset);
            break;
        case 0x14:
            unsupported("DW_CFA_val_offset", r.offset() - 1);
            DebugInfoDB::UlebToEnd(r);
            DebugInfoDB::UlebToEnd(r);
            break;
        case 0x15:
            unsupported("DW_CFA_val_offset_sf", r.offset() - 1);
            DebugInfoDB::UlebToEnd(r);
            DebugInfoDB::SlebToEnd(r);
            break;
        case 0x16:
            unsupported("DW_CFA_val_expression", r.offset() - 1);
            DebugInfoDB::UlebToEnd(r);
            skipBlock();
            break;
        default:
            if (tellInstruction(r.offset() - 1)) {
                char message[128];
                std::snprintf(message, sizeof message, "%s: warning: unknown call frame instruction 0x%02X ignored\n",
                              kWhere, opcode);
                warnAtOpcode(message, r.offset() - 1);
            }
            break;
        }
    }
}

bool DWARFCallFrameInfoDB::FindRulesForAddress(uint64_t address, uint32_t& cfaRegister, uint32_t& cfaOffset,
                                               uint32_t& returnAddressRegister, RuleTable& rules) const
{
    cfaRegister = 0;
    cfaOffset = 0;
    returnAddressRegister = 0;
    rules.clear();
    // The first FDE, in section order, that covers the address: from the
    // pieces made at load, where walking every FDE made each look-up cost
    // the whole list (60,000 FDEs looked up in turn: 7.2 s).
    const auto piece = std::upper_bound(lookupPoints.begin(), lookupPoints.end(), address);
    if (piece == lookupPoints.begin())
        return false;
    const uint32_t owner = lookupOwner[static_cast<size_t>(piece - lookupPoints.begin()) - 1];
    if (owner == kNoFDE)
        return false;
    const FDE* found = &fdes[owner];
    if (found->cie >= cies.size())
        return false;
    const CIE& cie = cies[found->cie];
    // The CIE's initial instructions run to their end whatever the FDE, so
    // their rules are worked out once for the look-ups of all its FDEs
    // (while the rules kept take no more entries than the section has
    // bytes): run for each look-up, one long CIE shared by many FDEs cost
    // its length for every FDE looked up.
    CIERun& kept = cieRuns[found->cie];
    if (!kept.done) {
        CIERun made;
        ExecuteCallFrameInstructions(cie.initialInstructions, found->startAddress, std::numeric_limits<uint64_t>::max(),
                                     cie.codeAlignmentFactor, cie.dataAlignmentFactor, RuleTable{}, 0, made.cfaRegister,
                                     made.cfaOffset, made.rules, cie.instructionsOffset);
        made.done = true;
        if (cieRunEntries + made.rules.size() <= uint64_t{sectionSize} + kMaxRegister + 1) {
            cieRunEntries += made.rules.size();
            kept = std::move(made);
        } else {
            rules = std::move(made.rules);
            cfaRegister = made.cfaRegister;
            return RunFDE(*found, cie, address, cfaRegister, made.cfaOffset, cfaOffset, returnAddressRegister, rules);
        }
    }
    rules = kept.rules;
    cfaRegister = kept.cfaRegister;
    return RunFDE(*found, cie, address, cfaRegister, kept.cfaOffset, cfaOffset, returnAddressRegister, rules);
}

bool DWARFCallFrameInfoDB::RunFDE(const FDE& fde, const CIE& cie, uint64_t address, uint32_t& cfaRegister,
                                  int32_t initialOffset, uint32_t& cfaOffset, uint32_t& returnAddressRegister,
                                  RuleTable& rules) const
{
    int32_t offset = initialOffset;
    const RuleTable initial = rules;
    ExecuteCallFrameInstructions(fde.instructions, fde.startAddress, address, cie.codeAlignmentFactor,
                                 cie.dataAlignmentFactor, initial, 0, cfaRegister, offset, rules,
                                 fde.instructionsOffset);
    cfaOffset = static_cast<uint32_t>(offset);
    returnAddressRegister = cie.returnAddressRegister;
    return true;
}

void DWARFCallFrameInfoDB::Dump() const
{
    if (fdes.empty())
        return;
    const uint64_t all = std::numeric_limits<uint64_t>::max();
    const RuleTable none;
    RuleTable rules;
    uint32_t cfaRegister = 0;
    int32_t cfaOffset = 0;
    uint32_t running = 0;
    std::vector<int64_t> cieOffset(cies.size(), -1);
    const auto addrBytes = static_cast<uint32_t>(validAddressSize(addressSize) ? addressSize : 4);

    for (const FDE& fde : fdes) {
        const uint32_t length = static_cast<uint32_t>(fde.instructions.size()) + 2 * addrBytes + 4;
        if (!fde.cieValid || fde.cie >= cies.size()) {
            // Without its CIE the factors are unknown: the header only.
            std::printf("\n%08x %08x %08x FDE cie=%08x pc=%08x..%08x\n", running, length, fde.ciePointer,
                        fde.ciePointer, static_cast<uint32_t>(fde.startAddress),
                        static_cast<uint32_t>(fde.endAddress + 1));
            running += length + 4;
            continue;
        }
        const CIE& cie = cies[fde.cie];
        if (cieOffset[fde.cie] < 0) {
            const uint32_t cieLength =
                static_cast<uint32_t>(cie.augmentation.size() + 9 + cie.initialInstructions.size());
            std::printf("\n%08x %08x ffffffff CIE\n", running, cieLength);
            std::printf("  Version:               %d\n", cie.version);
            std::printf("  Augmentation:          \"%s\"\n", cie.augmentation.c_str());
            std::printf("  Code alignment factor: %d\n", static_cast<int>(cie.codeAlignmentFactor));
            std::printf("  Data alignment factor: %d\n", cie.dataAlignmentFactor);
            std::printf("  Return address column: %d\n\n", static_cast<int>(cie.returnAddressRegister));
            ExecuteCallFrameInstructions(cie.initialInstructions, 0, all, cie.codeAlignmentFactor,
                                         cie.dataAlignmentFactor, none, 1, cfaRegister, cfaOffset, rules,
                                         cie.instructionsOffset);
            cieOffset[fde.cie] = running;
            running += cieLength + 4;
        }
        const auto cieAt = static_cast<uint32_t>(cieOffset[fde.cie]);
        std::printf("\n%08x %08x %08x FDE cie=%08x pc=%08x..%08x\n", running, length, cieAt, cieAt,
                    static_cast<uint32_t>(fde.startAddress), static_cast<uint32_t>(fde.endAddress + 1));
        ExecuteCallFrameInstructions(fde.instructions, fde.startAddress, all, cie.codeAlignmentFactor,
                                     cie.dataAlignmentFactor, none, 1, cfaRegister, cfaOffset, rules,
                                     fde.instructionsOffset);
        running += length + 4;
    }
}

void DWARFCallFrameInfoDB::DumpBytes(const uint8_t* bytes, uint32_t first, uint32_t count)
{
    if (!bytes)
        return;
    const uint64_t last = static_cast<uint64_t>(first) + count;
    for (uint64_t line = first; line < last; line += 4) {
        const uint64_t n = last - line < 4 ? last - line : 4;
        std::printf("i:%08x--->", static_cast<uint32_t>(line));
        for (uint64_t i = 0; i < n; ++i)
            std::printf("%02x\t", bytes[line + i]);
        for (uint64_t i = 0; i < n; ++i)
            std::putchar(std::isprint(bytes[line + i]) ? bytes[line + i] : '.');
        std::putchar('\n');
    }
}
