// The parameter queries of the exported API and the two parameter listings
// of the command line: text (--list-params) and JSON (--dump-params).
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "foundation/json/JSONValue.h"
#include "foundation/json/JSONWriter.h"
#include "foundation/os/ProcessExit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <ostream>

namespace pyx {

namespace {

// Appended piece by piece: "'" + text + "'" draws a false -Wrestrict from
// the optimiser in release builds.
std::string quoted(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

const char* typeName(uint32_t type)
{
    switch (type) {
    case 0:
        return "(invalid)";
    case 1:
        return "string";
    case 2:
        return "bool";
    case 3:
        return "int";
    default:
        return "(error)";
    }
}

std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string defaultText(const mdlapi::XOBAParameterInfo_t& p)
{
    const std::string type = typeName(p.dataType);
    if (type == "bool")
        return p.defaultValue != 0 ? "1" : "0";
    if (type == "int")
        return hex(static_cast<uint64_t>(p.defaultValue));
    return field(p.defaultString, sizeof p.defaultString);
}

// Read as std::stoll reads it (leading blanks and a sign, up to the first
// other character), written as unsigned hexadecimal.
bool toHex(const std::string& text, std::string& out)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE)
        return false;
    out = hex(static_cast<uint64_t>(v));
    return true;
}

struct Entry {
    mdlapi::XOBAParameterInfo_t info;
    std::string value;
};

std::map<std::string, Entry> listingEntries()
{
    std::map<std::string, Entry> entries;
    const std::map<std::string, std::string> values = pyx_get_parameter_list();
    for (const mdlapi::XOBAParameterInfo_t& info : pyx_get_xoba_parameter_infos()) {
        const std::string name = field(info.name, sizeof info.name);
        if (name.compare(0, 10, "TRANSLATOR") == 0 || entries.count(name))
            continue;
        auto v = values.find(name);
        entries.emplace(name, Entry{info, v == values.end() ? std::string() : v->second});
    }
    return entries;
}

void writeText(std::ostream& out, const std::map<std::string, Entry>& entries)
{
    const std::string rule = "#" + std::string(78, '-') + "\n";
    const std::string continuation = std::string(52, ' ') + "  #  " + std::string(37, ' ') + " : ";
    out << "# Parameters:\n"
        << "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n"
        << rule;
    out << std::left;
    for (const auto& [name, e] : entries) {
        std::string description = field(e.info.description, sizeof e.info.description);
        for (size_t at = description.find('\n'); at != std::string::npos; at = description.find('\n', at + 1)) {
            description.insert(at + 1, continuation);
            at += continuation.size();
        }
        out << std::setw(52) << (name + "=" + e.value) << "  # (" << std::setw(6) << typeName(e.info.dataType) << ", "
            << std::setw(9) << (e.info.isRunTime == 0 ? "init-time" : "run-time") << ") default = " << std::setw(8)
            << quoted(defaultText(e.info)) << " : " << description << "\n";
    }
    out << rule;
}

void writeJson(std::ostream& out, const std::map<std::string, Entry>& entries)
{
    vq::JSONValue list = vq::JSONValue::makeArray(0);
    for (const auto& [name, e] : entries) {
        const std::string type = typeName(e.info.dataType);
        std::string value = e.value;
        if (type == "int") {
            std::string converted;
            if (toHex(value, converted))
                value = converted;
            else
                std::cerr << "Error: Value could not be converted to hex equivalent" << std::flush;
        }
        vq::JSONValue o = vq::JSONValue::makeObject();
        o["parameter_name"] = name;
        o["description"] = field(e.info.description, sizeof e.info.description);
        o["data_type"] = type;
        o["mode"] = e.info.isRunTime == 0 ? "init-time" : "run-time ";
        o["value"] = value;
        o["default_value"] = defaultText(e.info);
        list.append(std::move(o));
    }
    vq::JSONValue root = vq::JSONValue::makeObject();
    root["parameter_list"] = std::move(list);
    vq::JSONStreamWriter(false, true).write(out, root);
}

} // namespace

std::map<std::string, std::string> pyx_get_parameter_list() { return SimulationEngine::instance()->getParameterList(); }

std::vector<mdlapi::XOBAParameterInfo_t> pyx_get_xoba_parameter_infos()
{
    return SimulationEngine::instance()->getParameterInfos();
}

std::vector<mdlapi::XOBAParameterInfo_t>
pyx_query_xoba_parameter_infos(std::ostream& out, const std::map<std::string, std::string>& values)
{
    return SimulationEngine::instance()->queryParameterInfos(out, values);
}

std::map<std::string, std::string> pyx_get_parameter_infos()
{
    std::map<std::string, std::string> out;
    for (const mdlapi::XOBAParameterInfo_t& info : pyx_get_xoba_parameter_infos())
        out.emplace(field(info.name, sizeof info.name), field(info.description, sizeof info.description));
    return out;
}

void writeParameterListing(std::ostream& out, bool json)
{
    if (!SimulationEngine::instance()->processSubsystemParameters())
        vq::exit_process(1);
    const std::map<std::string, Entry> entries = listingEntries();
    if (json)
        writeJson(out, entries);
    else
        writeText(out, entries);
}

} // namespace pyx
