// The CPI-per-class timing plug-in: the CPI file read into the per-core mapping, handlers given to cores.
#include "plugins/cpi/CPIPerClassPlugin.h"

#include "plugins/cpi/CPIPerClassParser.h"

#include <cstdio>

namespace CPIPerClass {

// Feeds a CPI file through CPIPerClassParser and BuildCoreMapping into one shared CoreMapping,
// then answers cores from it. The plug-in's constructor does the first load and sets loaded, which
// create() requires before it hands out an interface. That interface holds the same mapping, so a
// loadCpiFile() call on it adds to the data getCoreProfile() searches and existing handlers point
// into.
bool loadCpiFileInto(CoreMapping& mapping, const char* path)
{
    CPIPerClassParser parser;
    if (parser.ParseFile(path ? path : "", nullptr) != 0)
        return false;
    return BuildCoreMapping(mapping, parser.database());
}

bool PluginImplementation::loadCpiFile(const char* path) { return loadCpiFileInto(*mapping_, path); }

vq::CpiPluginHandlerInterface* PluginImplementation::getCoreProfile(const char* instanceName, const char* cpuTypeName)
{
    std::printf("CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"%s\" of Type:\"%s\"\n",
                instanceName ? instanceName : "", cpuTypeName ? cpuTypeName : "");
    std::fflush(stdout);
    // A missing name gets the default profile rather than a guess.
    const CoreProfile* profile = &mapping_->defaultProfile();
    if (instanceName != nullptr) {
        std::string mapped;
        // A matching instance pattern takes precedence over cpuTypeName. If the mapped type has no
        // profile, findProfile() gives the default one; cpuTypeName is not tried as a second
        // choice.
        if (mapping_->matchInstance(instanceName, mapped))
            profile = &mapping_->findProfile(mapped);
        else if (cpuTypeName != nullptr)
            profile = &mapping_->findProfile(cpuTypeName);
    }
    // profile is a bare pointer into the mapping, so the handler also takes a share of the mapping
    // to keep it valid.
    return new SharedHandlerImplementation(mapping_, profile);
}

void PluginImplementation::releaseCoreProfile(vq::CpiPluginHandlerInterface* handler) { delete handler; }

} // namespace CPIPerClass

CPIPerClassPlugin::CPIPerClassPlugin(uint32_t count, const mdlapi::XOBAParameterValue_t* values)
    : vq::FactoryPlugin<CPIPluginInterface>("CPIPerClassPlugin"), mapping(std::make_shared<CPIPerClass::CoreMapping>())
{
    const mdlapi::XOBAParameterValue_t* file = nullptr;
    // The first record with ID 0 wins and ends the loop; a null values pointer counts as no
    // records.
    for (uint32_t i = 0; values != nullptr && i < count && file == nullptr; ++i)
        if (values[i].parameterID == 0)
            file = &values[i];
    if (file == nullptr) {
        info("constructed - The CPI file load has been deferred");
        return;
    }
    // The record's text may not be terminated: read at most its field.
    const std::string path(file->stringValue, strnlen(file->stringValue, sizeof file->stringValue));
    CPIPerClassParser parser;
    // loaded stays false here, and the parser has already reported the reason on stderr.
    if (parser.ParseFile(path, nullptr) != 0)
        return;
    loaded = CPIPerClass::BuildCoreMapping(*mapping, parser.database());
    info(loaded ? "constructed - CPI file loaded correctly"
                : "constructed - Original CPI file had errors unfortunately");
}

CPIPerClassPlugin::~CPIPerClassPlugin() { info("destructed"); }

void CPIPerClassPlugin::defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>& list)
{
    // ID 0 is the number the constructor searches for, so the two must change together.
    list.push_back(vq::makeParameterInfo(0, "cpi_file", mdlapi::XOBA_PARAM_STRING,
                                         "A file path to the CPI file to be used for this simulation", 0, 0, 0));
}

vq::GenericPluginFactory<CPIPerClassPlugin>& CPIPerClassPlugin::factory()
{
    // Built on the first call; later calls return the same object.
    static vq::GenericPluginFactory<CPIPerClassPlugin> instance;
    return instance;
}

bool CPIPerClassPlugin::registerFactory() { return registerFactoryAs("CPIPluginInterface"); }

CPIPluginInterface* CPIPerClassPlugin::create()
{
    if (!loaded) {
        info("create() returned a null interface");
        return nullptr;
    }
    info("create() returns a interface");
    return new CPIPerClass::PluginImplementation(mapping);
}
