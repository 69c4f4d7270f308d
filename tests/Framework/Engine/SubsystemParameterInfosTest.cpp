// The parameter descriptions a subsystem gives for a listing with values to
// try: refused and unknown values are written to the error stream, values
// for a wildcard family are handed to the generator, descriptions "null" are
// left out, and nothing of the subsystem changes (the real wrapper and
// engine, in a child process).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

mdlapi::XOBAParameterInfo_t parameter(const char* name, const char* description, int64_t minValue, int64_t maxValue,
                                      int64_t defaultValue)
{
    mdlapi::XOBAParameterInfo_t p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    std::strncpy(p.name, name, sizeof p.name - 1);
    std::strncpy(p.description, description, sizeof p.description - 1);
    p.dataType = mdlapi::XOBA_PARAM_INT;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = defaultValue;
    return p;
}

// "units" (1-4) makes "unitN.size" for each unit; a value for a unit that
// does not exist is the generator's error.
class Factory : public vq::ComponentFactory, private vq::DependentParameterGenerator {
public:
    Factory()
    {
        m_params[0] = parameter("units", "number of units", 1, 4, 1);
        m_params[1] = parameter("hidden", "null", 0, 10, 3);
        m_params[2] = parameter("unit$<*>.size", "size of each unit", 1, 100, 10);
        m_top = vq::TargetInfo{nullptr, 3, m_params, std::string(), this};
    }
    void release() override {}
    uint32_t getTargetInfoCount() override { return 1; }
    vq::TargetInfo* getTargetInfo(uint32_t i) override { return i == 0 ? &m_top : nullptr; }
    vq::ComponentBase* instantiate(const std::string&, vq::SimulationContext*, const vq::Params&) override
    {
        return nullptr;
    }

private:
    std::vector<mdlapi::XOBAParameterInfo_t> generateParameters(std::ostream& errors, const vq::Params& values,
                                                                const vq::Params& wildcardValues) override
    {
        const std::string* v = values.find("units");
        const int units = v ? std::atoi(v->c_str()) : 1;
        for (const auto& [name, value] : wildcardValues.values)
            if (name.rfind("unit", 0) == 0 && std::atoi(name.c_str() + 4) >= units)
                errors << name << ": no such unit";
        std::vector<mdlapi::XOBAParameterInfo_t> out;
        for (int i = 0; i < units; ++i)
            out.push_back(parameter(("unit" + std::to_string(i) + ".size").c_str(), "size of the unit", 1, 100, 10));
        return out;
    }
    bool targetPresent(const vq::TargetInfo*, const vq::Params&) override { return true; }

    mdlapi::XOBAParameterInfo_t m_params[3];
    vq::TargetInfo m_top;
};

std::set<std::string> names(const std::vector<mdlapi::XOBAParameterInfo_t>& infos)
{
    std::set<std::string> out;
    for (const auto& i : infos)
        out.insert(i.name);
    return out;
}

} // namespace

TEST(SubsystemParameterInfos, ErrorsForRefusedUnknownAndGeneratorValues)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        Factory factory;
        pyx::ExportedVirtualSubsystem evs("top", &factory);

        struct Case {
            std::map<std::string, std::string> overrides;
            std::vector<std::string> errorParts; // in order, each found after the last
            std::set<std::string> listed;
        } cases[] = {
            // nothing to try: the static descriptions and one unit
            {{}, {}, {"units", "unit0.size"}},
            // a valid value is used for the expansion
            {{{"units", "3"}}, {}, {"units", "unit0.size", "unit1.size", "unit2.size"}},
            // a refused value is reported and not used
            {{{"units", "9"}}, {"static parameter: units: ", "'9'\n"}, {"units", "unit0.size"}},
            // no parameter and no family of that name
            {{{"nothere", "1"}}, {"static parameter not found: nothere\n"}, {"units", "unit0.size"}},
            // a family member goes to the generator, which accepts it
            {{{"units", "2"}, {"unit1.size", "5"}}, {}, {"units", "unit0.size", "unit1.size"}},
            // and which refuses one for a unit that does not exist: its text
            // and an end of line, and no generated descriptions
            {{{"unit3.size", "5"}}, {"unit3.size: no such unit\n"}, {"units"}},
        };
        for (const Case& c : cases) {
            std::ostringstream errors;
            const std::vector<mdlapi::XOBAParameterInfo_t> infos = evs.queryParameterInfos(errors, c.overrides);
            std::string what;
            for (const auto& [n, v] : c.overrides)
                what += n + "=" + v + " ";
            const std::string text = errors.str();
            size_t at = 0;
            for (const std::string& part : c.errorParts) {
                at = text.find(part, at);
                check(at != std::string::npos, what + ": error text holds '" + part + "': '" + text + "'");
                if (at == std::string::npos)
                    break;
                at += part.size();
            }
            if (c.errorParts.empty())
                check(text.empty(), what + ": no error text: '" + text + "'");
            check(names(infos) == c.listed, what + ": listed descriptions");
            check(infos.size() == c.listed.size(), what + ": each once");
        }
        // The refused and tried values changed nothing of the subsystem, and
        // the "null" parameter is still there to be set.
        std::string value;
        check(evs.getParameter("units", value) && value == "1", "units still 1: " + value);
        check(evs.setParameter("hidden", "4") && evs.getParameter("hidden", value) && value == "4", "hidden settable");
        check(host.handler.count("WARNING|") == 0, "no warnings from the queries");
        std::_Exit(pyxtest::child::allOk ? 0 : 1);
    });
}
