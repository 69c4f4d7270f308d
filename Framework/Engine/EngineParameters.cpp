// Parameters by full name, whoever owns them: a loaded plug-in, an external
// XOBA target (registered with its own interface) or an exported subsystem;
// the listings over all of them and parameter files of name=value lines.
#include "Framework/Engine/EngineParameters.h"

#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "foundation/os/ProcessExit.h"
#include "foundation/params/ParamValue.h"
#include "foundation/text/TextHelpers.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/core/U64JsonTypes.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/services/TarvoInstanceSimulation.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

#define PARAM_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Every warning here quotes one name: "'name'" and an optional tail.
void warn(const char* id, int line, const char* tail, const std::string& name)
{
    engineReport(EngineReportKind::Warning, id, kSource, line, "'%s'%s", name.c_str(), tail);
}

// Subsystems by name, so that every walk over them has one order.
std::vector<ExportedVirtualSubsystem*>
subsystemsInOrder(const std::unordered_map<std::string, ExportedVirtualSubsystem*>& table)
{
    std::vector<std::pair<std::string, ExportedVirtualSubsystem*>> sorted(table.begin(), table.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ExportedVirtualSubsystem*> out;
    for (auto& [name, evs] : sorted)
        out.push_back(evs);
    return out;
}

// A plug-in parameter's number outside the range its plug-in declares: the
// plug-in would take it as it is (a port range of 200, or of -1).
bool outOfPluginRange(const mdlapi::XOBAParameterInfo_t& info, const std::string& value)
{
    if (info.dataType != mdlapi::XOBA_PARAM_INT || vq::ParamValue::skipRangeCheck)
        return false;
    mdlapi::XOBAParameterValue_t v;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    v.dataType = info.dataType;
    return vq::ParamValue::parseFromString(&v, value) == mdlapi::XOBA_STATUS_OK &&
        !vq::ParamValue::inRange(info.minValue, info.maxValue, v.intValue);
}

mdlapi::XOBAFactoryErrorMessage_t* newErrorRecord()
{
    auto* e = new mdlapi::XOBAFactoryErrorMessage_t;
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    e->errorCode = 0;
    e->erroneousParameterId = ~0u;
    return e;
}

} // namespace

EngineParameters::EngineParameters(SimulationEngine& e) : engine(e) {}

ExportedVirtualSubsystem* EngineParameters::findSubsystem(std::string& name)
{
    // "Begins with the subsystem's name" means the name and then the end or a
    // dot: with subsystem "top", the listed "topbus.width" is inside it.
    if (engine.m_singleEVS && engine.m_subsystems.size() == 1) {
        ExportedVirtualSubsystem* only = engine.m_subsystems.begin()->second;
        const std::string& own = only->getName();
        const bool underOwn =
            name.compare(0, own.size(), own) == 0 && (name.size() == own.size() || name[own.size()] == '.');
        if (!underOwn)
            return only;
    }
    for (ExportedVirtualSubsystem* evs : subsystemsInOrder(engine.m_subsystems)) {
        const std::string& prefix = evs->getName();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (name.size() == prefix.size()) {
            name.clear();
            return evs;
        }
        if (name[prefix.size()] == '.') {
            name.erase(0, prefix.size() + 1);
            return evs;
        }
    }
    return nullptr;
}

// Only when the set of external targets changed since the last rebuild:
// values read or written stay as they were.
// Rebuilding on every call would ask each target again: a target that
// fails would warn on every listing or read, and a listing of many targets
// would cost a query of each per call. Rebuilt only when the set changes.
void EngineParameters::rebuildExternalParameterTables()
{
    const uint64_t generation = engine.m_targetManager.externalGeneration();
    if (generation == externalGeneration)
        return;
    externalGeneration = generation;
    for (const auto& [instance, target] : engine.m_targetManager.externalTargets()) {
        auto* xoba = target ? static_cast<mdlapi::XOBA*>(target->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
        if (!xoba) {
            warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "", instance);
            continue;
        }
        auto ti = std::make_unique<mdlapi::XOBATargetInfo_t>();
        std::memset(static_cast<void*>(ti.get()), 0, sizeof *ti);
        if (xoba->XOBAGetTargetInfo(ti.get()) != mdlapi::XOBA_STATUS_OK) {
            warn(PYX_ID_PARAM_ERROR, __LINE__, ": cannot retrieve target information", instance);
            continue;
        }
        const std::string own = fieldText(ti->instanceName, sizeof ti->instanceName);
        const std::string prefix = own.empty() ? std::string() : own + ".";
        for (uint32_t index = 0; index < ti->numberOfParameters; ++index) {
            mdlapi::XOBAParameterInfo_t info;
            std::memset(static_cast<void*>(&info), 0, sizeof info);
            uint32_t actual = 0;
            if (xoba->XOBAGetParameters(index, 1, &actual, &info) != mdlapi::XOBA_STATUS_OK || actual != 1) {
                warn(PYX_ID_PARAM_ERROR, __LINE__, ": cannot retrieve parameter information", instance);
                continue;
            }
            info.name[sizeof info.name - 1] = '\0';
            info.description[sizeof info.description - 1] = '\0';
            info.defaultString[sizeof info.defaultString - 1] = '\0';
            const std::string full = prefix + info.name;
            externalParameterInfos[full] = info;
            if (externalParameterValues.count(full))
                continue;
            if (info.dataType == mdlapi::XOBA_PARAM_STRING)
                externalParameterValues[full] = info.defaultString;
            else if (info.dataType == mdlapi::XOBA_PARAM_BOOL || info.dataType == mdlapi::XOBA_PARAM_INT) {
                bool hasValue = false;
                externalParameterValues[full] = parameterDefaultText(info, hasValue);
            }
        }
    }
}

bool EngineParameters::findExternal(const std::string& name, mdlapi::XOBA*& xoba, mdlapi::XOBAParameterInfo_t& info)
{
    const size_t dot = name.rfind('.');
    mdlapi::XOBA* target =
        dot == std::string::npos ? nullptr : engine.m_targetManager.getExternalTarget(name.substr(0, dot));
    xoba = target ? static_cast<mdlapi::XOBA*>(target->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
    if (!xoba) {
        warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "", name);
        return false;
    }
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    if (xoba->XOBAGetParameterInfo(name.substr(dot + 1).c_str(), &info) != mdlapi::XOBA_STATUS_OK) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, ": cannot retrieve parameter information", name);
        return false;
    }
    info.defaultString[sizeof info.defaultString - 1] = '\0';
    return true;
}

bool EngineParameters::getExternalParameter(const std::string& name, std::string& value)
{
    PARAM_TRACE("getExternalParameter('%s')", name.c_str());
    mdlapi::XOBA* xoba = nullptr;
    mdlapi::XOBAParameterInfo_t info;
    if (!findExternal(name, xoba, info))
        return false;
    mdlapi::XOBAParameterValue_t v;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    v.parameterID = info.id;
    v.dataType = info.dataType;
    uint32_t actual = 0;
    if (xoba->XOBAGetParameterValues(1, &actual, &v) != mdlapi::XOBA_STATUS_OK || actual != 1) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, ": cannot get parameter value", name);
        return false;
    }
    v.stringValue[sizeof v.stringValue - 1] = '\0';
    std::string text;
    vq::ParamValue::toString(&v, text);
    ::pyx::trace("ExportedVirtualSubsystem", kSource, __LINE__, "getExternalParameter('%s'): '%s'", name.c_str(),
                 text.c_str());
    externalParameterValues[name] = text;
    value = text;
    return true;
}

bool EngineParameters::setExternalParameter(const std::string& name, const std::string& value)
{
    PARAM_TRACE("setExternalParameter('%s', '%s')", name.c_str(), value.c_str());
    mdlapi::XOBA* xoba = nullptr;
    mdlapi::XOBAParameterInfo_t info;
    if (!findExternal(name, xoba, info))
        return false;
    if (engine.m_resetDone && info.isRunTime == 0) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, ": cannot set init-time parameter", name);
        return false;
    }
    std::unique_ptr<mdlapi::XOBAFactoryErrorMessage_t> error(newErrorRecord());
    if (!vq::ParamValue::check(&info, value, error.get())) {
        error->message[sizeof error->message - 1] = '\0';
        engineReport(EngineReportKind::Warning, PYX_ID_PARAM_ERROR, kSource, __LINE__, "'%s': %s: '%s'", name.c_str(),
                     error->message, value.c_str());
        return false;
    }
    mdlapi::XOBAParameterValue_t v;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    v.parameterID = info.id;
    v.dataType = info.dataType;
    vq::ParamValue::parseFromString(&v, value);
    error.reset(newErrorRecord());
    if (xoba->XOBASetParameters(1, &v, error.get()) != mdlapi::XOBA_STATUS_OK) {
        error->message[sizeof error->message - 1] = '\0';
        engineReport(EngineReportKind::Warning, PYX_ID_PARAM_ERROR, kSource, __LINE__, "'%s': %s: '%s'", name.c_str(),
                     error->message, value.c_str());
        return false;
    }
    externalParameterValues[name] = value;
    return true;
}

bool EngineParameters::setParameter(const std::string& name, const std::string& value)
{
    engine.plugins.loadPlugins();
    auto plugin = engine.plugins.parameterValues().find(name);
    if (plugin != engine.plugins.parameterValues().end()) {
        // Refused as a subsystem's value out of range is; a text that is no
        // number keeps its warning when the plug-in is made.
        const auto info = engine.plugins.parameterInfos().find(name);
        if (info != engine.plugins.parameterInfos().end() && outOfPluginRange(info->second, value)) {
            engineReport(EngineReportKind::Warning, PYX_ID_PARAM_ERROR, kSource, __LINE__,
                         "'%s': value is out of range: '%s'", name.c_str(), value.c_str());
            return false;
        }
        plugin->second = value;
        return true;
    }
    rebuildExternalParameterTables();
    if (externalParameterValues.count(name))
        return setExternalParameter(name, value);
    if (name.compare(0, 2, "*.") == 0) {
        const std::string rest = name.substr(2);
        for (ExportedVirtualSubsystem* evs : subsystemsInOrder(engine.m_subsystems))
            if (!evs->setParameter(rest, value, true))
                return false;
        return true;
    }
    std::string inner = name;
    ExportedVirtualSubsystem* evs = findSubsystem(inner);
    if (!evs) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, ": parameter not found", name);
        return false;
    }
    return evs->setParameter(inner, value, true);
}

bool EngineParameters::getParameter(const std::string& name, std::string& value)
{
    engine.plugins.loadPlugins();
    auto plugin = engine.plugins.parameterValues().find(name);
    if (plugin != engine.plugins.parameterValues().end()) {
        value = plugin->second;
        return true;
    }
    rebuildExternalParameterTables();
    if (externalParameterValues.count(name))
        return getExternalParameter(name, value);
    std::string inner = name;
    ExportedVirtualSubsystem* evs = findSubsystem(inner);
    return evs && evs->getParameter(inner, value);
}

std::vector<mdlapi::XOBAParameterInfo_t>
EngineParameters::queryParameterInfos(std::ostream& errors, const std::map<std::string, std::string>& overrides)
{
    engine.plugins.loadPlugins();
    rebuildExternalParameterTables();
    std::vector<mdlapi::XOBAParameterInfo_t> out;
    for (ExportedVirtualSubsystem* evs : subsystemsInOrder(engine.m_subsystems)) {
        for (mdlapi::XOBAParameterInfo_t info : evs->queryParameterInfos(errors, overrides)) {
            if (!engine.m_singleEVS) {
                const std::string full = evs->getName() + "." + fieldText(info.name, sizeof info.name);
                std::memset(info.name, 0, sizeof info.name);
                std::strncpy(info.name, full.c_str(), sizeof info.name - 1);
            }
            out.push_back(info);
        }
    }
    for (const auto& [name, info] : engine.plugins.parameterInfos())
        out.push_back(info);
    for (const auto& [name, info] : externalParameterInfos) {
        mdlapi::XOBAParameterInfo_t copy = info;
        std::memset(copy.name, 0, sizeof copy.name);
        std::strncpy(copy.name, name.c_str(), sizeof copy.name - 1);
        out.push_back(copy);
    }
    return out;
}

std::vector<mdlapi::XOBAParameterInfo_t> EngineParameters::getParameterInfos()
{
    std::ostringstream scratch;
    return queryParameterInfos(scratch, {});
}

std::map<std::string, std::string> EngineParameters::getParameterList()
{
    engine.plugins.loadPlugins();
    std::map<std::string, std::string> out(engine.plugins.parameterValues());
    rebuildExternalParameterTables();
    std::vector<std::string> externals;
    for (const auto& [name, text] : externalParameterValues)
        externals.push_back(name);
    for (const std::string& name : externals) {
        std::string value;
        if (getExternalParameter(name, value))
            out.emplace(name, value);
        else
            out.emplace(name, externalParameterValues[name]);
    }
    for (ExportedVirtualSubsystem* evs : subsystemsInOrder(engine.m_subsystems))
        for (const auto& [name, value] : evs->getParameterList())
            out.emplace(engine.m_singleEVS ? name : evs->getName() + "." + name, value);
    return out;
}

bool EngineParameters::processSubsystemParameters()
{
    bool ok = true;
    for (ExportedVirtualSubsystem* evs : subsystemsInOrder(engine.m_subsystems))
        ok = evs->processParameters() && ok;
    return ok;
}

namespace {

// Quotes go only when they enclose the whole value. Cutting the first and
// the last character of any value that holds a quote would corrupt a value
// such as say "hi" or it's; those are kept as written.
std::string unquote(const std::string& v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

void EngineParameters::loadParamsFile(const std::string& file)
{
    if (file.empty())
        return;
    // A directory opens as a stream whose first read fails: reading "until a
    // read fails" would take it for an empty file, and the run would go on
    // with none of the user's settings. It is refused as a file that
    // cannot be opened; so is any other read that fails before the end.
    std::error_code ignored;
    const bool directory = std::filesystem::is_directory(file, ignored);
    std::ifstream in;
    if (!directory)
        in.open(file);
    bool failed = false;
    if (directory || !in) {
        engineReport(EngineReportKind::Error, PYX_ID_CONFIG_FILE_ERROR, kSource, __LINE__, "%s: Opening file",
                     file.c_str());
        failed = true;
    }
    std::string line;
    unsigned number = 0;
    while (in && std::getline(in, line)) {
        ++number;
        vq::trim_whitespace(line);
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        vq::trim_whitespace(line);
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            engineReport(EngineReportKind::Error, PYX_ID_CONFIG_FILE_ERROR, kSource, __LINE__, "%s:%u: Missing '='",
                         file.c_str(), number);
            failed = true;
            continue;
        }
        std::string name = line.substr(0, eq);
        vq::trim_whitespace(name);
        if (name.empty()) {
            engineReport(EngineReportKind::Error, PYX_ID_CONFIG_FILE_ERROR, kSource, __LINE__, "%s:%u: Missing lvalue",
                         file.c_str(), number);
            failed = true;
            continue;
        }
        std::string value = line.substr(eq + 1);
        vq::trim_whitespace(value);
        value = unquote(value);
        if (!setParameter(name, value)) {
            engineReport(EngineReportKind::Error, PYX_ID_CONFIG_FILE_ERROR, kSource, __LINE__,
                         "%s:%u: Could not set parameter '%s'", file.c_str(), number, name.c_str());
            failed = true;
        }
    }
    if (!failed && in.bad()) {
        engineReport(EngineReportKind::Error, PYX_ID_CONFIG_FILE_ERROR, kSource, __LINE__, "%s:%u: Reading file",
                     file.c_str(), number + 1);
        failed = true;
    }
    if (failed) {
        engineReport(EngineReportKind::Fatal, PYX_ID_CONFIG_FILE_ERROR, kSource, __LINE__,
                     "%s: Error(s) occurred when reading", file.c_str());
        vq::exit_process(1);
    }
}

tarvo::r0main::TarvoErrorCode
EngineParameters::getInstantiationParameterInfo(std::vector<tarvo::r0main::ResourceInfo>& out)
{
    namespace t = tarvo::r0main;
    for (const mdlapi::XOBAParameterInfo_t& p : getParameterInfos()) {
        t::ResourceInfo r;
        r.name = fieldText(p.name, sizeof p.name);
        r.description = fieldText(p.description, sizeof p.description);
        r.isParameter = true;
        switch (p.dataType) {
        case mdlapi::XOBA_PARAM_BOOL:
            r.enums.push_back(t::EnumElementInfo{t::TarvoValue::makeU64(0), "false", ""});
            r.enums.push_back(t::EnumElementInfo{t::TarvoValue::makeU64(1), "true", ""});
            [[fallthrough]];
        case mdlapi::XOBA_PARAM_INT:
            r.type = "numeric";
            r.bitWidth = p.dataType == mdlapi::XOBA_PARAM_BOOL ? 1 : 64;
            r.parameterInfo.defaultData = {static_cast<uint64_t>(p.defaultValue)};
            r.parameterInfo.min = {static_cast<uint64_t>(p.minValue)};
            r.parameterInfo.max = {static_cast<uint64_t>(p.maxValue)};
            break;
        case mdlapi::XOBA_PARAM_STRING:
            r.type = "string";
            r.bitWidth = 0;
            r.parameterInfo.defaultString = fieldText(p.defaultString, sizeof p.defaultString);
            break;
        case mdlapi::XOBA_PARAM_INVALID:
        case 0xFFFFFFFFu:
            engineReport(EngineReportKind::Warning, PYX_ID_PARAM_ERROR, kSource, __LINE__,
                         "\"%s\" has invalid parameter type", r.name.c_str());
            break;
        default:
            break;
        }
        out.push_back(std::move(r));
    }
    return t::E_ok;
}

tarvo::r0main::TarvoErrorCode
EngineParameters::setInstantiationParameterValue(const tarvo::r0main::InstantiationParameterValue& entry,
                                                 std::string& message)
{
    namespace t = tarvo::r0main;
    const t::TarvoValue& v = entry.value;
    std::string text;
    if (v.type == t::U64JSON_STRING) {
        text = v.toString();
    } else if (v.type == t::U64JSON_U64_ARRAY || v.type == t::U64JSON_BYTE_ARRAY) {
        std::vector<uint64_t> words;
        if (v.type == t::U64JSON_BYTE_ARRAY) {
            const std::vector<uint8_t> bytes = v.toByteArray();
            if (bytes.size() % 8 != 0) {
                message = std::string("Not implicitly converting ") + t::u64JsonTypeName(v.type) +
                    " which is not a multiple of 8 to U64Array.";
                return t::E_type_mismatch;
            }
            words.resize(bytes.size() / 8);
            std::memcpy(words.data(), bytes.data(), bytes.size());
        } else {
            words = v.toU64Array();
        }
        if (words.size() > 1)
            return t::E_data_size_error;
        text = std::to_string(words.empty() ? 0 : words[0]);
    } else {
        message = std::string("Not implicitly converting ") + t::u64JsonTypeName(v.type) + " to U64Array.";
        return t::E_type_mismatch;
    }
    // A value that the parameter refused is not answered E_ok (with only a
    // warning to tell): the client would take it as set. It gets an error.
    if (!setParameter(entry.name, text)) {
        message = "parameter not set: " + entry.name;
        return t::E_unsupported_argument_value;
    }
    return t::E_ok;
}

} // namespace pyx
