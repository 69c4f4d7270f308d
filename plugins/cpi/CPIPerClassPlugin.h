// The CPI-per-class timing plug-in: reads a CPI file into the per-core
// mapping and hands the core models, through the factory they registered
// under "CPIPluginInterface", the interface that gives out CPI handlers.
#pragma once

#include "plugins/cpi/CoreMapping.h"
#include "plugins/cpi/CpiPluginHandlerInterface.h"
#include "plugins/shell/FactoryPlugin.h"

#include <memory>
#include <vector>

class PYX_EXPORT CPIPluginInterface {
public:
    virtual ~CPIPluginInterface() = default;
    // Reads the file and adds it to the plug-in's mapping; true on success.
    virtual bool loadCpiFile(const char* path) = 0;
    // A new handler for the core; the caller gives it back with releaseCoreProfile.
    virtual vq::CpiPluginHandlerInterface* getCoreProfile(const char* instanceName, const char* cpuTypeName) = 0;
    // Null is ignored.
    virtual void releaseCoreProfile(vq::CpiPluginHandlerInterface* handler) = 0;
};

class CPIPerClassPlugin : public vq::FactoryPlugin<CPIPluginInterface> {
public:
    CPIPerClassPlugin(uint32_t count, const mdlapi::XOBAParameterValue_t* values);
    ~CPIPerClassPlugin() override;

    static const char* typeName() { return "CPI"; }
    static void defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>& list);
    static CPIPerClassPlugin* make(const char*, uint32_t count, const mdlapi::XOBAParameterValue_t* values)
    {
        return new CPIPerClassPlugin(count, values);
    }
    // The static factory the built-in entry "CPIPerClass" yields.
    static vq::GenericPluginFactory<CPIPerClassPlugin>& factory();

    bool registerFactory() override;
    CPIPluginInterface* create() override;

    bool isLoaded() const { return loaded; }
    const CPIPerClass::CoreMapping& getMapping() const { return *mapping; }

private:
    // Shared with every interface object and handler, so that handlers a core
    // still holds stay valid after the plug-in is gone. Freed with the
    // plug-in, the mapping would leave such handlers pointing into freed
    // memory; a core whose last look-up comes after the end-of-simulation
    // release would read it.
    std::shared_ptr<CPIPerClass::CoreMapping> mapping;
    bool loaded = false;
};

namespace CPIPerClass {

// Reads path into mapping; the reader's and the build's messages only.
bool loadCpiFileInto(CoreMapping& mapping, const char* path);

class PluginImplementation : public CPIPluginInterface {
public:
    explicit PluginImplementation(std::shared_ptr<CoreMapping> mapping) : mapping_(std::move(mapping)) {}
    bool loadCpiFile(const char* path) override;
    vq::CpiPluginHandlerInterface* getCoreProfile(const char* instanceName, const char* cpuTypeName) override;
    void releaseCoreProfile(vq::CpiPluginHandlerInterface* handler) override;

private:
    std::shared_ptr<CoreMapping> mapping_;
};

// A handler that keeps the mapping of its profile alive.
class SharedHandlerImplementation : public HandlerImplementation {
public:
    SharedHandlerImplementation(std::shared_ptr<const CoreMapping> mapping, const CoreProfile* profile)
        : HandlerImplementation(profile), mapping_(std::move(mapping))
    {}

private:
    std::shared_ptr<const CoreMapping> mapping_;
};

} // namespace CPIPerClass
