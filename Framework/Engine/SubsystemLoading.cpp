// Application and data loading into one subsystem's targets.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/EngineListings.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "foundation/text/GlobStyleMatch.h"
#include "interfaces/xoba/XOBA.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace pyx {

namespace {

const char* const kId = "ExportedVirtualSubsystem";
const char* const kSource = kSubsystemSource;

#define LOAD_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

constexpr uint32_t kResponseSize = 1024;
constexpr size_t kDataBlock = 8192;

void warn(const char* id, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void warn(const char* id, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (pyx_has_report_handler()) {
        pyx_get_curr_report_handler()->vreport_warning(id, kSource, line, fmt, ap);
    } else {
        char text[2048];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::cerr << "Warning: " << id << ": " << text << std::endl;
    }
    va_end(ap);
}

// The target's last error, read into a bounded buffer that is always
// terminated; empty when the target has none to give.
std::string errorText(mdlapi::XOBA* xoba)
{
    char buf[1024] = {};
    uint32_t len = 0;
    if (xoba->XOBAXfaceGetError(sizeof buf, &len, buf) != mdlapi::XOBA_STATUS_OK)
        return std::string();
    buf[sizeof buf - 1] = '\0';
    return std::string(buf);
}

// Addresses and space numbers as vq::parse_integer reads them.
bool parseAddress(const std::string& text, uint64_t& value) { return wholeInteger(text, value); }
bool wholeNumber(const std::string& text, uint64_t& value) { return wholeInteger(text, value); }

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

mdlapi::XOBA* ExportedVirtualSubsystem::findXoba(const std::string& name) const
{
    auto it = m_xobaMap.find(getName() + "." + name);
    if (it == m_xobaMap.end() || !it->second)
        return nullptr;
    return static_cast<mdlapi::XOBA*>(it->second->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
}

std::vector<std::string> ExportedVirtualSubsystem::matchInstances(const std::string& spec)
{
    std::vector<std::string> names;
    const std::string prefix = getName() + ".";
    if (spec.find('*') == std::string::npos) {
        if (m_xobaMap.count(prefix + spec))
            names.push_back(spec);
        return names;
    }
    const uint32_t n = getTargetCount();
    for (uint32_t i = 0; i < n; ++i) {
        vq::TargetInfo* t = getTarget(i);
        if (!t || !t->targetInfo || !t->targetInfo->executesSoftware)
            continue;
        if (GlobStyleMatch(spec, t->instancePath) && m_xobaMap.count(prefix + t->instancePath))
            names.push_back(t->instancePath);
    }
    return names;
}

void ExportedVirtualSubsystem::loadApplication(const std::string& spec, const std::string& file)
{
    if (!m_resetDone) {
        m_pendingApplications.emplace_back(spec, file);
        return;
    }
    const std::string& sub = getName();
    LOAD_TRACE("loadApplication('%s.%s', '%s')", sub.c_str(), spec.c_str(), file.c_str());
    const std::vector<std::string> names = matchInstances(spec);
    mdlapi::XOBAReg_t pc;
    std::memset(static_cast<void*>(&pc), 0, sizeof pc);
    if (names.empty()) {
        if (spec != "*")
            warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "'%s.%s' (application: '%s')", sub.c_str(), spec.c_str(),
                 file.c_str());
        return;
    }
    for (size_t i = 0; i < names.size() && !m_engine->isStopRequested(); ++i) {
        const std::string& name = names[i];
        mdlapi::XOBA* xoba = findXoba(name);
        if (!xoba) {
            warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "'%s.%s' (application: '%s')", sub.c_str(), spec.c_str(),
                 file.c_str());
            break;
        }
        if (i == 0) {
            const std::string command = "LoadApp:" + file;
            char response[kResponseSize] = {};
            if (xoba->XOBAXfaceBypass(static_cast<uint32_t>(command.size() + 1), command.c_str(), kResponseSize,
                                      response) != mdlapi::XOBA_STATUS_OK) {
                std::string error = errorText(xoba);
                if (error.empty())
                    error = "Unknown Error";
                warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s' (instance '%s.%s'):\n%s", file.c_str(), sub.c_str(),
                     name.c_str(), error.c_str());
                break;
            }
            LOAD_TRACE("loadApplication(): '%s' on '%s.%s' done", command.c_str(), sub.c_str(), name.c_str());
            if (names.size() == 1)
                continue;
            mdlapi::XOBATargetFeatures_t features;
            std::memset(static_cast<void*>(&features), 0, sizeof features);
            if (xoba->XOBAXfaceGetFeatures(&features) != mdlapi::XOBA_STATUS_OK) {
                warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s' (instance '%s.%s'): cannot retrieve PC register",
                     file.c_str(), sub.c_str(), name.c_str());
                break;
            }
            pc.regNumber = features.nPCRegNum;
            uint32_t read = 0;
            if (xoba->XOBARegRead(1, &pc, &read, 0) != mdlapi::XOBA_STATUS_OK || read != 1) {
                warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s' (instance '%s.%s'): cannot read PC", file.c_str(),
                     sub.c_str(), name.c_str());
                break;
            }
            m_engine->notify_idle();
            continue;
        }
        uint32_t written = 0;
        if (xoba->XOBARegWrite(1, &pc, &written, 0) != mdlapi::XOBA_STATUS_OK || written != 1) {
            warn(PYX_ID_LOAD_APPLICATION, __LINE__, "'%s' (instance '%s.%s'): cannot write PC", file.c_str(),
                 sub.c_str(), name.c_str());
            break;
        }
        uint64_t value = 0;
        std::memcpy(&value, pc.bytes, sizeof value);
        LOAD_TRACE("loadApplication(): PC set to 0x%08llX on '%s.%s'", static_cast<unsigned long long>(value),
                   sub.c_str(), name.c_str());
        m_engine->notify_idle();
    }
}

void ExportedVirtualSubsystem::loadData(const std::string& spec, const std::string& file, const std::string& address)
{
    if (!m_resetDone) {
        m_pendingData.push_back({spec, file, address});
        return;
    }
    const std::string& sub = getName();
    LOAD_TRACE("loadData('%s.%s', '%s', '%s')", sub.c_str(), spec.c_str(), file.c_str(), address.c_str());
    const std::vector<std::string> names = matchInstances(spec);
    if (names.empty()) {
        if (spec != "*")
            warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "'%s.%s' (data: '%s')", sub.c_str(), spec.c_str(), file.c_str());
        return;
    }
    const std::string& name = names.front();
    mdlapi::XOBA* xoba = findXoba(name);
    if (!xoba) {
        warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "'%s.%s' (data: '%s')", sub.c_str(), spec.c_str(), file.c_str());
        return;
    }
    mdlapi::XOBATargetFeatures_t features;
    std::memset(static_cast<void*>(&features), 0, sizeof features);
    if (xoba->XOBAXfaceGetFeatures(&features) != mdlapi::XOBA_STATUS_OK) {
        warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance not found: '%s.%s'", file.c_str(), sub.c_str(), name.c_str());
        return;
    }
    if (features.nrMemSpaces == 0) {
        if (!spec.empty())
            warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance '%s.%s' has no memory", file.c_str(), sub.c_str(),
                 name.c_str());
        return;
    }

    uint64_t start = 0;
    uint32_t space = 0;
    const size_t colon = address.find(':');
    const std::string number = colon == std::string::npos ? address : address.substr(colon + 1);
    // Loading at what the integer parser reads of the text ("0x10zz" at 0x10,
    // "zz" at 0) would land data where nobody asked. A text that is not
    // wholly a number is refused with a warning instead.
    if (!parseAddress(number, start)) {
        warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance '%s.%s': invalid address '%s'", file.c_str(), sub.c_str(),
             name.c_str(), address.c_str());
        return;
    }
    if (colon != std::string::npos) {
        const std::string spaceText = address.substr(0, colon);
        const uint32_t expected = features.nrMemSpaces;
        // The count is the target's word: at most kMaxTargetRecords are asked
        // for, and a target announcing more fails the count check below.
        const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(expected, kMaxTargetRecords));
        std::vector<mdlapi::XOBAMemSpaceInfo_t> spaces(asked);
        std::memset(static_cast<void*>(spaces.data()), 0, spaces.size() * sizeof spaces[0]);
        uint32_t got = 0;
        if (xoba->XOBAMemGetSpaces(0, asked, &got, spaces.data()) != mdlapi::XOBA_STATUS_OK) {
            warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance '%s.%s' has no memory spaces", file.c_str(), sub.c_str(),
                 name.c_str());
            return;
        }
        if (got != expected) {
            warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance '%s.%s' reported %u memory spaces while %u was expected",
                 file.c_str(), sub.c_str(), name.c_str(), got, expected);
            return;
        }
        uint64_t id = 0;
        const bool isNumber = wholeNumber(spaceText, id);
        bool found = false;
        for (auto& s : spaces) {
            s.name[sizeof s.name - 1] = '\0';
            if (spaceText == s.name || (isNumber && s.memSpaceId == id)) {
                space = s.memSpaceId;
                found = true;
                break;
            }
        }
        if (!found) {
            warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance '%s.%s': memory space not found: '%s'", file.c_str(),
                 sub.c_str(), name.c_str(), spaceText.c_str());
            return;
        }
    }

    std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': cannot open file", file.c_str());
        return;
    }
    std::vector<uint8_t> block(kDataBlock);
    uint64_t at = start;
    while (!m_engine->isStopRequested()) {
        const size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n == 0)
            break;
        mdlapi::XOBAAddrComplete_t where{};
        where.overlay = 0;
        where.location.space = space;
        where.location.address = at;
        uint32_t written = 0;
        if (xoba->XOBAMemWrite(where, static_cast<uint32_t>(n), 1, block.data(), &written, 0) !=
                mdlapi::XOBA_STATUS_OK ||
            written != n) {
            warn(PYX_ID_LOAD_DATA, __LINE__, "'%s': instance '%s.%s': error writing to memory at address 0x%08llX",
                 file.c_str(), sub.c_str(), name.c_str(), static_cast<unsigned long long>(at));
            break;
        }
        m_engine->notify_idle();
        at += kDataBlock;
        if (n < block.size())
            break;
    }
    in.reset();
    LOAD_TRACE("loadData(): XOBAMemWrite on '%s.%s' done", sub.c_str(), spec.c_str());
}

void ExportedVirtualSubsystem::loadPendingApplicationsAndData()
{
    if (!m_resetDone || m_terminated)
        return;
    LOAD_TRACE("loadPendingApplicationsAndData('%s')", getName().c_str());
    // Taken out first: a load may queue nothing now (the reset is done), and a
    // stop drops what is left.
    auto apps = std::move(m_pendingApplications);
    m_pendingApplications.clear();
    for (const auto& [spec, file] : apps) {
        if (m_engine->isStopRequested())
            break;
        loadApplication(spec, file);
    }
    auto data = std::move(m_pendingData);
    m_pendingData.clear();
    for (const auto& d : data) {
        if (m_engine->isStopRequested())
            break;
        loadData(d[0], d[1], d[2]);
    }
}

} // namespace pyx
