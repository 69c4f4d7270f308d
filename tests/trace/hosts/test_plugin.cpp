// A plug-in library built by the tests from the public plug-in headers alone.
//   FACTORY_REV  0 or 1: the highest revision its factory and instances answer
//   ENTRY_KIND   0 GetCAInterface, 1 also tarvoInitPlugin, 2 only tarvoInitPlugin,
//                3 GetCAInterface returning null, 4 a factory without "PluginFactory0"
//   PLUGIN_TAG   the word written to the marker file ($PYX_TEST_PLUGIN_MARKERS)
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef FACTORY_REV
#define FACTORY_REV 1
#endif
#ifndef ENTRY_KIND
#define ENTRY_KIND 0
#endif
#ifndef PLUGIN_TAG
#define PLUGIN_TAG "plugin"
#endif

namespace {

void mark(const std::string& what)
{
    // The variable is read at each call, and without it nothing is written. Append mode and
    // closing after each line keep earlier lines and let several plug-ins write to one file in
    // call order.
    const char* file = std::getenv("PYX_TEST_PLUGIN_MARKERS");
    if (!file)
        return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %s\n", PLUGIN_TAG, what.c_str());
        std::fclose(f);
    }
}

// The destructor of this static object runs when the library is unloaded or the process exits,
// which is what puts the "closed" line in the marker file.
struct CloseMarker {
    ~CloseMarker() { mark("closed"); }
} closeMarker;

// Look-up shared by the factory and its instances. With FACTORY_REV 1, minRev 1 is met for the own
// name but refused for "mdlapi.CAInterface", which stays at revision 0. A refusal leaves actualRev
// unwritten.
mdlapi::CAInterface* answer(mdlapi::CAInterface* self, const char* own, const char* ifName, uint32_t minRev,
                            uint32_t* actualRev)
{
    if (!ifName)
        return nullptr;
    uint32_t rev = 0;
    // Kind 4 drops the own name here, for instances as well as the factory; the base name still
    // answers.
    if (std::strcmp(ifName, own) == 0 && ENTRY_KIND != 4)
        rev = FACTORY_REV;
    else if (std::strcmp(ifName, "mdlapi.CAInterface") != 0)
        return nullptr;
    if (minRev > rev)
        return nullptr;
    if (actualRev)
        *actualRev = rev;
    return self;
}

class Instance : public YRB::v1::PluginInstance {
public:
    explicit Instance(const char* name) : m_name(name) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return answer(this, "PluginInstance0", ifName, minRev, actualRev);
    }
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface*) override
    {
        mark("RegisterSimulation " + m_name);
        return mdlapi::XOBA_STATUS_OK;
    }
    // Instances are made with new in instantiate and free themselves here. The marker comes first
    // because it reads m_name.
    void release() override
    {
        mark("release " + m_name);
        delete this;
    }
    const char* getName() override { return m_name.c_str(); }

private:
    std::string m_name;
};

void fill(mdlapi::XOBAParameterInfo_t& p, uint32_t id, const char* name, uint32_t type, int64_t def)
{
    // Zeroing gives the fields not set below a defined value, and since strncpy stops one byte
    // short it also keeps p.name terminated.
    std::memset(&p, 0, sizeof p);
    p.id = id;
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.dataType = type;
    p.defaultValue = def;
    p.maxValue = 1000;
}

class Factory : public YRB::v1::PluginFactory {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return answer(this, "PluginFactory0", ifName, minRev, actualRev);
    }
    uint32_t getNumberOfParameters() override { return 2; }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override
    {
        if (!infos)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        fill(infos[0], 10, "p", mdlapi::XOBA_PARAM_INT, 7);
        fill(infos[1], 11, "flag", mdlapi::XOBA_PARAM_BOOL, 0);
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override
    {
        // Two values for the name "a" give a line such as "instantiate a 10=7 11=0". The name must
        // not be null and values must hold count entries.
        std::string line = std::string("instantiate ") + name;
        for (uint32_t i = 0; i < count; ++i)
            line += " " + std::to_string(values[i].parameterID) + "=" + std::to_string(values[i].intValue);
        mark(line);
        return new Instance(name);
    }
    // The factory is a static object, so there is nothing to free.
    void release() override {}
    const char* getName() override { return "SAMPLE"; }
} factory;

} // namespace

extern "C" {
#if ENTRY_KIND != 2
__attribute__((visibility("default"))) mdlapi::CAInterface* GetCAInterface()
{
    // Written before the kind is looked at, so kind 3 leaves an "entry" line too.
    mark("entry");
    return ENTRY_KIND == 3 ? nullptr : &factory;
}
#endif
#if ENTRY_KIND == 1 || ENTRY_KIND == 2
__attribute__((visibility("default"))) int tarvoInitPlugin() { return 0; }
#endif
}
