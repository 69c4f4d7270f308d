// The process-wide settings record and the parameter log it writes.
#include "foundation/singletons/GlobalData.h"

#include "foundation/env/KVEnvironmentVariables.h"

#include <fstream>
#include <iostream>

static_assert(sizeof(vq::GlobalData) == 56, "GlobalData is shared between library copies by layout");

namespace {

std::string envOrEmpty(const char* name)
{
    if (!KVEnvironmentVariables::is_env_present_nothrow(name))
        return {};
    try {
        return KVEnvironmentVariables::get_env(name);
    } catch (const std::exception&) {
        return {};
    }
}

void unableToOpen(const std::string& path) { std::cerr << "ParamsLogger: Unable to open file '" << path << "'"; }

} // namespace

vq::GlobalData* vq::GlobalData::instance()
{
    static ProcessSingleton::Pointer<vq::GlobalData> pointer;
    return pointer.get();
}

ParamsLogger& ParamsLogger::instance() { return vq::GlobalData::instance()->paramsLogger; }

bool ParamsLogger::isEnabled()
{
    const std::string v = envOrEmpty("ORRERY_LOGPARAMS");
    return !v.empty() && v != "0";
}

void ParamsLogger::logParameter(const std::string& component, const std::string& parameter, const std::string& value)
{
    if (!isEnabled())
        return;
    ParameterValues& values = log[component];
    auto [it, inserted] = values.try_emplace(parameter, value);
    if (inserted)
        return;
    std::string& e = it->second;
    if (e.empty())
        e = value;
    else if (!value.empty())
        e += " -> " + value;
}

void ParamsLogger::logParameters(const std::string& component, const ParameterValues& values)
{
    if (!isEnabled())
        return;
    for (const auto& [name, value] : values)
        logParameter(component, name, value);
}

void ParamsLogger::dump(std::ostream& os) const
{
    const std::string rule = "#" + std::string(54, '*');
    for (const auto& [component, values] : log) {
        os << rule << std::endl;
        os << "# " << component << std::endl;
        os << rule << std::endl;
        for (const auto& [name, value] : values)
            os << name << ": " << value << std::endl;
    }
}

void ParamsLogger::dumpIfEnabled(std::ostream& os) const
{
    if (isEnabled())
        dump(os);
}

void ParamsLogger::writeToFile(const std::string& path) const
{
    if (!isEnabled())
        return;
    std::ofstream f(path, std::ios::out | std::ios::trunc);
    if (!f.is_open()) {
        unableToOpen(path);
        return;
    }
    dumpIfEnabled(f);
}

// The engine's connect end writes the log through this operation; the log
// has no separate open.
void ParamsLogger::write() const
{
    if (!isEnabled())
        return;
    std::string path = envOrEmpty("ORRERY_LOGPARAMS_FILE");
    if (!path.empty()) {
        std::ofstream probe(path, std::ios::out | std::ios::trunc);
        if (!probe.is_open()) {
            unableToOpen(path);
            path.clear();
        }
    }
    if (!path.empty())
        writeToFile(path);
    else
        dump(std::cout);
}
