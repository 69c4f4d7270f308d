// A XOBA target described by tables: register groups and registers whose
// values live in a byte map, parameters with values, and a trace interface
// handed out beside the XOBA one. Counts the calls and their page starts.
#pragma once

#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/yrb/ComponentTraceInterface.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace adaptertest {

// Clears the whole array before copying at most 1023 bytes, so the text is terminated whatever its
// length: a name of 1500 characters keeps its first 1023, and an empty one leaves only zeroes.
inline void copyName(char (&field)[1024], const std::string& s)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, s.data(), std::min<size_t>(s.size(), 1023));
}

// Tests fill the tables through addRegister and addParameter or set the public members directly.
// The overrides answer from those tables and note what they were asked, and the two failure
// switches make value transfers return an error instead.
class TableXOBATarget : public XOBAAllUnsupported {
public:
    struct Group {
        mdlapi::XOBARegGroup_t group;
        std::vector<mdlapi::XOBARegInfo_t> regs;
    };

    // The target itself is given out for revision 0 only, while the trace interface accepts a
    // minimum revision up to 2 and needs the trace pointer set. A caller may pass null for
    // actualRev.
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (ifName && std::strcmp(ifName, IFNAME()) == 0 && minRev == 0) {
            if (actualRev)
                *actualRev = 0;
            return this;
        }
        if (trace && ifName && std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev <= 2) {
            if (actualRev)
                *actualRev = 2;
            return trace;
        }
        return nullptr;
    }

    // Creates the group on first use of its id. The returned reference points into the group's
    // vector, so finish with it before adding another register there, since growth may move the
    // elements. A number added twice gives two entries.
    mdlapi::XOBARegInfo_t& addRegister(uint32_t groupId, const std::string& name, uint32_t number, uint32_t bits,
                                       uint32_t display = mdlapi::XOBA_REGTYPE_HEX, uint32_t attribute = 0)
    {
        Group* g = nullptr;
        for (Group& x : groups)
            if (x.group.groupID == groupId)
                g = &x;
        if (g == nullptr) {
            groups.push_back(Group{});
            // Taken after push_back, because growing the vector may move every group.
            g = &groups.back();
            g->group.groupID = groupId;
            copyName(g->group.name, "Group" + std::to_string(groupId));
            copyName(g->group.description, "group " + std::to_string(groupId));
        }
        mdlapi::XOBARegInfo_t r{};
        copyName(r.name, name);
        copyName(r.description, name + " register");
        r.regNumber = number;
        r.bitsWide = bits;
        r.display = display;
        r.attribute = attribute;
        r.lsbOffset = 3;
        g->regs.push_back(r);
        return g->regs.back();
    }

    // Fills in the description only. The default is not copied into intValues, so a value read
    // before anything was stored gives 0, whatever def says. The returned reference lasts until
    // params grows again.
    mdlapi::XOBAParameterInfo_t& addParameter(uint32_t id, const std::string& name, uint32_t type, int64_t min,
                                              int64_t max, int64_t def, bool runTime)
    {
        mdlapi::XOBAParameterInfo_t p{};
        p.id = id;
        copyName(p.name, name);
        copyName(p.description, name + " parameter");
        copyName(p.defaultString, "dflt");
        p.dataType = type;
        p.minValue = min;
        p.maxValue = max;
        p.defaultValue = def;
        p.isRunTime = runTime ? 1 : 0;
        params.push_back(p);
        return params.back();
    }

    // Copies from start until the table ends or desired entries are written. With 5 entries, start
    // 3 and desired 4, it copies entries 3 and 4 and sets got to 2. A start past the end gives 0
    // entries and still OK, which lets a caller page until nothing comes back.
    template <class T>
    static XOBAReturn_t page(const std::vector<T>& all, uint32_t start, uint32_t desired, uint32_t* got, T* out)
    {
        *got = 0;
        for (uint32_t i = start; i < all.size() && *got < desired; ++i)
            out[(*got)++] = all[i];
        return mdlapi::XOBA_STATUS_OK;
    }

    XOBAReturn_t XOBARegGetGroups(uint32_t start, uint32_t desired, uint32_t* got, mdlapi::XOBARegGroup_t* out) override
    {
        groupStarts.push_back(start);
        // The descriptors sit inside the Group structs beside their registers, so they are
        // gathered into a flat vector that page can walk.
        std::vector<mdlapi::XOBARegGroup_t> all;
        for (const Group& g : groups)
            all.push_back(g.group);
        return page(all, start, desired, got, out);
    }
    XOBAReturn_t XOBARegGetMap(uint32_t id, uint32_t start, uint32_t desired, uint32_t* got,
                               mdlapi::XOBARegInfo_t* out) override
    {
        for (const Group& g : groups)
            if (g.group.groupID == id)
                return page(g.regs, start, desired, got, out);
        // An unknown group id is an error, unlike a start past the end, and got is not written.
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t XOBARegRead(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* got, uint8_t sideEffects) override
    {
        // Recorded before the failure check, so refused calls count too. With a count of 0 the
        // array is not touched and 0 stands in for the register number.
        readCalls.push_back({count, count ? regs[0].regNumber : 0});
        lastSideEffects = sideEffects;
        *got = 0;
        if (failReads)
            return mdlapi::XOBA_STATUS_GeneralError;
        for (uint32_t i = 0; i < count; ++i) {
            // Indexing the map creates a missing entry, so a register nobody wrote reads as zeroes
            // instead of failing.
            std::vector<uint8_t>& v = values[regs[i].regNumber];
            // The offset counts blocks of 16 bytes: offset 2 covers bytes 32 to 47, and the vector
            // grows to 48 if it is shorter.
            const size_t at = size_t{regs[i].offset128} * 16;
            if (v.size() < at + 16)
                v.resize(at + 16, 0);
            std::memcpy(regs[i].bytes, v.data() + at, 16);
            ++*got;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegWrite(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* done, uint8_t) override
    {
        writeCalls.push_back({count, count ? regs[0].regNumber : 0});
        *done = 0;
        if (failWrites)
            return mdlapi::XOBA_STATUS_GeneralError;
        for (uint32_t i = 0; i < count; ++i) {
            // Only the addressed block is replaced. Other blocks of the same register keep their
            // bytes, and a gap below a newly written block is filled with zeroes.
            std::vector<uint8_t>& v = values[regs[i].regNumber];
            const size_t at = size_t{regs[i].offset128} * 16;
            if (v.size() < at + 16)
                v.resize(at + 16, 0);
            std::memcpy(v.data() + at, regs[i].bytes, 16);
            ++*done;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* got,
                                   mdlapi::XOBAParameterInfo_t* out) override
    {
        return page(params, start, desired, got, out);
    }
    // The array is both input and output: the caller sets parameterID and dataType, and both the
    // integer and the text are filled in whatever the type. Ids without a stored value give 0 and
    // an empty text.
    XOBAReturn_t XOBAGetParameterValues(uint32_t count, uint32_t* got, mdlapi::XOBAParameterValue_t* out) override
    {
        *got = 0;
        if (failReads)
            return mdlapi::XOBA_STATUS_GeneralError;
        for (uint32_t i = 0; i < count; ++i) {
            lastParamType = out[i].dataType;
            out[i].intValue = intValues[out[i].parameterID];
            copyName(out[i].stringValue, stringValues[out[i].parameterID]);
            ++*got;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBASetParameters(uint32_t count, mdlapi::XOBAParameterValue_t* in,
                                   mdlapi::XOBAFactoryErrorMessage_t*) override
    {
        if (failWrites)
            return mdlapi::XOBA_STATUS_GeneralError;
        // Ids are not checked against params. Text goes to one map and every other type to the
        // integer map, so a later read returns what was set here.
        for (uint32_t i = 0; i < count; ++i) {
            lastParamType = in[i].dataType;
            if (in[i].dataType == mdlapi::XOBA_PARAM_STRING)
                stringValues[in[i].parameterID] = in[i].stringValue;
            else
                intValues[in[i].parameterID] = in[i].intValue;
        }
        return mdlapi::XOBA_STATUS_OK;
    }

    // One entry per call, not per register: a read of registers 7, 8 and 9 is stored as count 3,
    // regNumber 7.
    struct Call {
        uint32_t count;
        uint32_t regNumber;
    };
    std::vector<Group> groups;
    std::vector<mdlapi::XOBAParameterInfo_t> params;
    // Keyed by register number alone, so the same number listed in two groups shares its bytes.
    std::map<uint32_t, std::vector<uint8_t>> values;
    std::map<uint32_t, int64_t> intValues;
    std::map<uint32_t, std::string> stringValues;
    std::vector<Call> readCalls;
    std::vector<Call> writeCalls;
    std::vector<uint32_t> groupStarts;
    uint8_t lastSideEffects = 0;
    uint32_t lastParamType = 0;
    // Affects register reads and parameter values; the listings of groups, registers and
    // parameters still succeed.
    bool failReads = false;
    bool failWrites = false;
    // Not owned here. While it is null, a request for the trace interface gets nullptr.
    YRB::v1::ComponentTraceInterface* trace = nullptr;
};

} // namespace adaptertest
