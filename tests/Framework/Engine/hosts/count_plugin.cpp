// A trace plug-in built by the tests from the public headers alone: it counts
// the "INST" events of every component and declares an int, a bool and a
// string parameter. At release it prints one line with its values and count.
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/yrb/ComponentTraceInterface.h"
#include "interfaces/yrb/EventClass.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"
#include "interfaces/yrb/SystemTraceInterface.h"
#include "interfaces/yrb/TraceSource.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

mdlapi::CAInterface* answer(mdlapi::CAInterface* self, const char* own, uint32_t rev, const char* ifName,
                            uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || (std::strcmp(ifName, own) != 0 && std::strcmp(ifName, "mdlapi.CAInterface") != 0))
        return nullptr;
    if (std::strcmp(ifName, own) != 0)
        rev = 0;
    if (minRev > rev)
        return nullptr;
    if (actualRev)
        *actualRev = rev;
    return self;
}

class Counter : public YRB::v1::PluginInstance {
public:
    Counter(const char* name, long long limit, bool verbose, std::string label)
        : m_name(name), m_limit(limit), m_verbose(verbose), m_label(std::move(label))
    {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return answer(this, "PluginInstance0", 1, ifName, minRev, actualRev);
    }
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* registry) override
    {
        auto* system = registry ? static_cast<YRB::v1::SystemTraceInterface*>(
                                      registry->ObtainInterface("SystemTraceInterface1", 0, nullptr))
                                : nullptr;
        if (!system)
            return mdlapi::XOBA_STATUS_GeneralError;
        for (uint32_t i = 0; i < system->getNumTraceComponents(); ++i) {
            YRB::v1::ComponentTraceInterface* trace = system->getComponentTrace(static_cast<int32_t>(i));
            YRB::v1::TraceSource* source = trace ? trace->getTraceSourceByName("INST") : nullptr;
            YRB::v1::EventClass* ec = source ? source->createEventClass(1) : nullptr;
            if (ec && ec->registerCallback(&Counter::onEvent, this) == YRB::v1::E_ok)
                m_classes.push_back(ec);
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    void release() override
    {
        for (YRB::v1::EventClass* ec : m_classes)
            ec->unregisterCallback(&Counter::onEvent, this);
        std::printf("{\"plugin\": \"%s\", \"limit\": %lld, \"verbose\": %d, \"label\": \"%s\", \"count\": %llu, "
                    "\"sources\": %zu}\n",
                    m_name.c_str(), m_limit, m_verbose ? 1 : 0, m_label.c_str(), m_count, m_classes.size());
        std::fflush(stdout);
        delete this;
    }
    const char* getName() override { return m_name.c_str(); }

private:
    static void onEvent(void* self, const YRB::v1::EventClass*, const YRB::v1::EventRecord*)
    {
        ++static_cast<Counter*>(self)->m_count;
    }

    std::string m_name;
    long long m_limit;
    bool m_verbose;
    std::string m_label;
    unsigned long long m_count = 0;
    std::vector<YRB::v1::EventClass*> m_classes;
};

void fill(mdlapi::XOBAParameterInfo_t& p, uint32_t id, const char* name, uint32_t type, int64_t min, int64_t max,
          int64_t def, const char* text)
{
    std::memset(&p, 0, sizeof p);
    p.id = id;
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.dataType = type;
    std::strncpy(p.description, "counter parameter", sizeof p.description - 1);
    p.minValue = min;
    p.maxValue = max;
    p.defaultValue = def;
    std::strncpy(p.defaultString, text, sizeof p.defaultString - 1);
}

class Factory : public YRB::v1::PluginFactory {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return answer(this, "PluginFactory0", 1, ifName, minRev, actualRev);
    }
    uint32_t getNumberOfParameters() override { return 3; }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override
    {
        if (!infos)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        fill(infos[0], 0, "limit", mdlapi::XOBA_PARAM_INT, 0, 1000, 5, "");
        fill(infos[1], 1, "verbose", mdlapi::XOBA_PARAM_BOOL, 0, 1, 1, "");
        fill(infos[2], 2, "label", mdlapi::XOBA_PARAM_STRING, 0, 0, 0, "plain");
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override
    {
        long long limit = 5;
        bool verbose = true;
        std::string label = "plain";
        for (uint32_t i = 0; i < count; ++i) {
            if (values[i].parameterID == 0)
                limit = values[i].intValue;
            else if (values[i].parameterID == 1)
                verbose = values[i].intValue != 0;
            else if (values[i].parameterID == 2)
                label.assign(values[i].stringValue, strnlen(values[i].stringValue, sizeof values[i].stringValue));
        }
        return new Counter(name, limit, verbose, label);
    }
    void release() override {}
    const char* getName() override { return "COUNT"; }
} factory;

} // namespace

extern "C" __attribute__((visibility("default"))) mdlapi::CAInterface* GetCAInterface() { return &factory; }
