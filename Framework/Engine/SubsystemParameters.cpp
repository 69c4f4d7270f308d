// The parameters of one exported subsystem: values as text until the
// platform is instantiated, run-time values through the owning target's XOBA
// interface after the reset, and the wildcard families that a dependent
// parameter generator makes from the current values.
#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "component/GlobalSystemAttributes.h"
#include "foundation/params/ParamValue.h"
#include "foundation/singletons/GlobalData.h"
#include "foundation/singletons/WildcardPattern.h"
#include "interfaces/xoba/XOBA.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

namespace pyx {

namespace {

const char* const kId = "ExportedVirtualSubsystem";
const char* const kSource = kSubsystemSource;

#define SUB_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

// The library's one wildcard-reference pattern, compiled at load time.
const std::regex& placeholder() { return vq::wildcard_reference_pattern(); }

bool isWildcard(const char* name) { return std::regex_search(name, placeholder()); }

std::string fullName(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "." + name;
}

void cutField(char* field, size_t size) { field[size - 1] = '\0'; }

// Notes a value that was set in the parameter log (ORRERY_LOGPARAMS,
// --list-set-params): the component is the full name up to its last ".".
void logSetValue(const std::string& fullName, const std::string& value)
{
    const size_t dot = fullName.rfind('.');
    if (dot == std::string::npos)
        ParamsLogger::instance().logParameter("", fullName, value);
    else
        ParamsLogger::instance().logParameter(fullName.substr(0, dot), fullName.substr(dot + 1), value);
}

void cutTexts(mdlapi::XOBAParameterInfo_t& info)
{
    cutField(info.name, sizeof info.name);
    cutField(info.description, sizeof info.description);
    cutField(info.defaultString, sizeof info.defaultString);
}

void setField(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

// The entries below path ("<path>.<rest>" as "<rest>"); every entry for the
// top component (empty path).
vq::Params matchParamName(const vq::Params& values, const std::string& path)
{
    if (path.empty())
        return values;
    return values.childParams(path);
}

std::unique_ptr<mdlapi::XOBAFactoryErrorMessage_t> errorRecord()
{
    auto e = std::make_unique<mdlapi::XOBAFactoryErrorMessage_t>();
    std::memset(static_cast<void*>(e.get()), 0, sizeof *e);
    e->erroneousParameterId = ~0u;
    return e;
}

bool checkValue(const mdlapi::XOBAParameterInfo_t& info, const std::string& text, std::string& error)
{
    // One record per thread: clearing 16 KiB on every check would cost more
    // than the check.
    thread_local const std::unique_ptr<mdlapi::XOBAFactoryErrorMessage_t> e = errorRecord();
    e->errorCode = 0;
    e->erroneousParameterId = ~0u;
    e->message[0] = '\0';
    if (vq::ParamValue::check(&info, text, e.get()))
        return true;
    cutField(e->message, sizeof e->message);
    error = e->message;
    return false;
}

void warn(const char* id, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void warn(const char* id, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buffer[20000];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    engineReport(EngineReportKind::Warning, id, kSource, line, "%s", buffer);
}

} // namespace

std::string ExportedVirtualSubsystem::prefixed(const std::string& name) const { return getName() + "." + name; }

// Same answers as the recursive rule (a star matches any run, "?" one
// character), in linear passes: only the last star is ever backtracked.
bool ExportedVirtualSubsystem::globMatch(const std::string& pattern, const std::string& text)
{
    size_t p = 0, t = 0;
    size_t star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool ExportedVirtualSubsystem::matchesWildcardPattern(const std::string& key, const std::string& name)
{
    return globMatch(std::regex_replace(key, placeholder(), vq::wildcard_reference_format), name);
}

void ExportedVirtualSubsystem::buildParameterTables()
{
    GlobalSystemAttributes* attributes = GlobalSystemAttributes::current();
    const uint32_t entries = getTargetCount();
    for (uint32_t i = 0; i < entries; ++i) {
        vq::TargetInfo* entry = getTarget(i);
        if (!entry || !entry->parameterInfos)
            continue;
        for (uint32_t k = 0; k < entry->parameterCount; ++k) {
            mdlapi::XOBAParameterInfo_t info = entry->parameterInfos[k];
            cutTexts(info);
            const std::string name = fullName(entry->instancePath, info.name);
            if (attributes && !attributes->isIncluded(name))
                continue;
            if (isWildcard(info.name)) {
                if (!entry->generator)
                    engineReport(EngineReportKind::Fatal, PYX_ID_INTERNAL_ERROR, kSource, __LINE__, "%s",
                                 "a TargetInfo with a wildcard parameter must have an associated dependent parameter "
                                 "generator.");
                m_wildcardParameters[name] = entry;
                continue;
            }
            bool hasValue = false;
            const std::string text = parameterDefaultText(info, hasValue);
            if (!hasValue)
                continue;
            m_params[name] = text;
            if (info.isRunTime) {
                mdlapi::XOBAParameterValue_t v;
                std::memset(static_cast<void*>(&v), 0, sizeof v);
                v.parameterID = info.id;
                v.dataType = info.dataType;
                v.intValue = info.defaultValue;
                std::memcpy(v.stringValue, info.defaultString, sizeof v.stringValue);
                m_runTimeValues[name] = v;
            }
            m_parameterInfos[name] = info;
        }
    }
}

std::vector<mdlapi::XOBAParameterInfo_t> ExportedVirtualSubsystem::expandWildcardEntry(std::ostream& errors,
                                                                                       const vq::TargetInfo& entry,
                                                                                       const vq::Params& values,
                                                                                       const vq::Params& wildcardValues)
{
    if (!entry.generator)
        return {};
    std::ostringstream messages;
    std::vector<mdlapi::XOBAParameterInfo_t> generated = entry.generator->generateParameters(
        messages, matchParamName(values, entry.instancePath), matchParamName(wildcardValues, entry.instancePath));
    if (!messages.str().empty()) {
        errors << messages.str() << '\n';
        return {};
    }
    for (mdlapi::XOBAParameterInfo_t& info : generated) {
        cutTexts(info);
        setField(info.name, sizeof info.name, fullName(entry.instancePath, info.name));
    }
    return generated;
}

std::vector<mdlapi::XOBAParameterInfo_t>
ExportedVirtualSubsystem::expandWildcardParameters(std::ostream& errors, const vq::Params& values,
                                                   const vq::Params& wildcardValues)
{
    std::vector<mdlapi::XOBAParameterInfo_t> out;
    for (const auto& [name, entry] : m_wildcardParameters) {
        std::vector<mdlapi::XOBAParameterInfo_t> part = expandWildcardEntry(errors, *entry, values, wildcardValues);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bool ExportedVirtualSubsystem::processParameters()
{
    std::ostringstream errors;
    const std::vector<mdlapi::XOBAParameterInfo_t> generated =
        expandWildcardParameters(errors, m_params, m_wildcardValues);
    if (!errors.str().empty()) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, "%s", errors.str().c_str());
        return false;
    }
    for (const mdlapi::XOBAParameterInfo_t& info : generated) {
        bool hasValue = false;
        const std::string text = parameterDefaultText(info, hasValue);
        // A value already there is not replaced with the default:
        // processParameters runs twice when a listing comes
        // before instantiation, and a value the user set for a generated name
        // between the two would be lost. A value already set is kept.
        if (hasValue)
            m_params.values.emplace(info.name, text);
        m_parameterInfos[info.name] = info;
    }
    for (const auto& [name, value] : m_wildcardValues.values)
        if (!setParameter(name, value, false))
            return false;
    return true;
}

bool ExportedVirtualSubsystem::setParameter(const std::string& name, const std::string& value, bool wildcardAllowed)
{
    if (m_params.has(name)) {
        if (m_runTimeValues.count(name))
            return setRunTimeParam(name, value);
        auto info = m_parameterInfos.find(name);
        std::string error;
        if (info != m_parameterInfos.end() && !checkValue(info->second, value, error)) {
            warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': %s: '%s'", name.c_str(), error.c_str(), value.c_str());
            return false;
        }
        m_params[name] = value;
        logSetValue(prefixed(name), value);
        return true;
    }
    if (wildcardAllowed) {
        for (const auto& [key, entry] : m_wildcardParameters) {
            if (matchesWildcardPattern(key, name)) {
                m_wildcardValues[name] = value;
                return true;
            }
        }
    }
    warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': parameter not found", name.c_str());
    return false;
}

bool ExportedVirtualSubsystem::setRunTimeParam(const std::string& name, const std::string& value)
{
    SUB_TRACE("setRunTimeParam('%s', '%s')", name.c_str(), value.c_str());
    const mdlapi::XOBAParameterInfo_t& info = m_parameterInfos[name];
    std::string error;
    if (!checkValue(info, value, error)) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': %s: '%s'", prefixed(name).c_str(), error.c_str(), value.c_str());
        return false;
    }
    mdlapi::XOBAParameterValue_t& record = m_runTimeValues[name];
    if (!m_resetDone) {
        vq::ParamValue::parseFromString(&record, value);
        m_params[name] = value;
        logSetValue(prefixed(name), value);
        return true;
    }
    mdlapi::XOBA* target = findParameterTarget(name);
    if (!target) {
        warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "'%s'", prefixed(name).c_str());
        return false;
    }
    vq::ParamValue::parseFromString(&record, value);
    record.parameterID = info.id;
    auto e = errorRecord();
    if (target->XOBASetParameters(1, &record, e.get()) != mdlapi::XOBA_STATUS_OK) {
        cutField(e->message, sizeof e->message);
        warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': %s: '%s'", prefixed(name).c_str(), e->message, value.c_str());
        return false;
    }
    logSetValue(prefixed(name), value);
    return true;
}

bool ExportedVirtualSubsystem::getWildcardParameter(const std::string& name, std::string& value)
{
    const std::string* text = m_wildcardValues.find(name);
    if (!text)
        return false;
    for (const auto& [key, entry] : m_wildcardParameters) {
        if (!matchesWildcardPattern(key, name))
            continue;
        std::ostringstream discarded;
        for (const mdlapi::XOBAParameterInfo_t& info :
             expandWildcardEntry(discarded, *entry, m_params, m_wildcardValues)) {
            if (name != info.name)
                continue;
            std::string error;
            if (!checkValue(info, *text, error))
                return false;
            value = *text;
            return true;
        }
    }
    return false;
}

bool ExportedVirtualSubsystem::getParameter(const std::string& name, std::string& value)
{
    const std::string* text = m_params.find(name);
    if (!text)
        return getWildcardParameter(name, value);
    if (!m_runTimeValues.count(name)) {
        value = *text;
        return true;
    }
    return getRunTimeParam(name, value);
}

bool ExportedVirtualSubsystem::getRunTimeParam(const std::string& name, std::string& value)
{
    SUB_TRACE("getRunTimeParam('%s')", name.c_str());
    if (!m_resetDone) {
        const std::string* text = m_params.find(name);
        if (!text) {
            warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': cannot get parameter value", prefixed(name).c_str());
            return false;
        }
        value = *text;
        return true;
    }
    mdlapi::XOBA* target = findParameterTarget(name);
    if (!target) {
        warn(PYX_ID_INSTANCE_NOT_FOUND, __LINE__, "'%s'", prefixed(name).c_str());
        return false;
    }
    mdlapi::XOBAParameterValue_t record = m_runTimeValues[name];
    record.parameterID = m_parameterInfos[name].id;
    uint32_t read = 0;
    if (target->XOBAGetParameterValues(1, &read, &record) != mdlapi::XOBA_STATUS_OK || read != 1) {
        warn(PYX_ID_PARAM_ERROR, __LINE__, "'%s': cannot get parameter value", prefixed(name).c_str());
        return false;
    }
    cutField(record.stringValue, sizeof record.stringValue);
    vq::ParamValue::toString(&record, value);
    SUB_TRACE("getRunTimeParam('%s'): '%s'", name.c_str(), value.c_str());
    return true;
}

mdlapi::XOBA* ExportedVirtualSubsystem::findParameterTarget(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const std::string key = dot == std::string::npos ? getName() : prefixed(name.substr(0, dot));
    auto it = m_xobaMap.find(key);
    if (it == m_xobaMap.end() || !it->second)
        return nullptr;
    return static_cast<mdlapi::XOBA*>(it->second->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
}

std::map<std::string, std::string> ExportedVirtualSubsystem::getParameterList()
{
    std::map<std::string, std::string> out;
    for (const auto& [name, text] : m_params.values) {
        std::string value = text;
        // A listing names every declared core; those the platform did not
        // build have no target and keep their text without a warning.
        // getRunTimeParam is not asked for these: it would warn that the
        // instance was not found for a core the platform chose not to build.
        if (m_runTimeValues.count(name) && (!m_resetDone || findParameterTarget(name))) {
            std::string read;
            if (getRunTimeParam(name, read))
                value = read;
        }
        out.emplace(name, value);
    }
    std::ostringstream discarded;
    for (const mdlapi::XOBAParameterInfo_t& info : expandWildcardParameters(discarded, m_params, m_wildcardValues)) {
        if (out.count(info.name))
            continue;
        mdlapi::XOBAParameterValue_t v;
        std::memset(static_cast<void*>(&v), 0, sizeof v);
        v.dataType = info.dataType;
        v.intValue = info.defaultValue;
        std::memcpy(v.stringValue, info.defaultString, sizeof v.stringValue);
        std::string value;
        vq::ParamValue::toString(&v, value);
        std::string error;
        if (const std::string* given = m_wildcardValues.find(info.name))
            if (checkValue(info, *given, error))
                value = *given;
        out.emplace(info.name, value);
    }
    return out;
}

std::vector<mdlapi::XOBAParameterInfo_t>
ExportedVirtualSubsystem::queryParameterInfos(std::ostream& errors, const std::map<std::string, std::string>& overrides)
{
    std::vector<mdlapi::XOBAParameterInfo_t> out;
    for (const auto& [name, info] : m_parameterInfos) {
        if (std::strcmp(info.description, "null") == 0)
            continue;
        mdlapi::XOBAParameterInfo_t copy = info;
        setField(copy.name, sizeof copy.name, name);
        out.push_back(copy);
    }
    vq::Params values = m_params;
    vq::Params wildcardValues = m_wildcardValues;
    for (const auto& [name, value] : overrides) {
        if (values.has(name)) {
            auto info = m_parameterInfos.find(name);
            std::string error;
            if (info != m_parameterInfos.end() && !checkValue(info->second, value, error))
                errors << "static parameter: " << name << ": " << error << "'" << value << "'" << std::endl;
            else
                values[name] = value;
            continue;
        }
        bool covered = false;
        for (const auto& [key, entry] : m_wildcardParameters)
            if ((covered = matchesWildcardPattern(key, name)))
                break;
        if (covered)
            wildcardValues[name] = value;
        else
            errors << "static parameter not found: " << name << std::endl;
    }
    for (const mdlapi::XOBAParameterInfo_t& info : expandWildcardParameters(errors, values, wildcardValues))
        if (std::strcmp(info.description, "null") != 0)
            out.push_back(info);
    return out;
}

} // namespace pyx
