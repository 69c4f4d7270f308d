// The plug-in every simulation carries: an architectural-message trace with
// fixed values that prints the messages tagged "UNPREDICTABLE" once "enable"
// is set.
#pragma once

#include "plugins/archmsg/ArchMsgTrace.h"

class UnpredArchMsgPluginFactory : public YRB::v1::PluginFactory {
public:
    UnpredArchMsgPluginFactory();
    ~UnpredArchMsgPluginFactory() override;

    // The static factory; the built-in entry "UnpredArchMsg" yields it.
    static UnpredArchMsgPluginFactory* getFactory();

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumberOfParameters() override { return 1; }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override;
    mdlapi::CAInterface* instantiate(const char* instanceName, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override;
    void release() override {}
    const char* getName() override { return "TRACE"; }

private:
    mdlapi::CAInterfaceRegistry registry;
};
