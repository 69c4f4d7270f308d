// The always-present plug-in that prints messages tagged "UNPREDICTABLE" once enabled.
#include "plugins/archmsg/UnpredArchMsgPluginFactory.h"

#include <cstring>
#include <vector>

namespace {

// Builds an ArchMsgTrace from that trace's own default parameters, with one string fixed to
// "UNPREDICTABLE", so "enable" is the single setting a caller can change. The factory is one
// static object that registers itself in its registry, and ObtainInterface hands it out from
// there.
mdlapi::XOBAParameterInfo_t enableRecord()
{
    mdlapi::XOBAParameterInfo_t r;
    // Zeroes the fields that are not set below.
    std::memset(&r, 0, sizeof r);
    r.id = 0;
    ArchMsgTrace::copyName(r.name, "enable");
    r.dataType = mdlapi::XOBA_PARAM_BOOL;
    ArchMsgTrace::copyName(r.description, "Enable automatic printing of unpredictable behaviour warnings");
    r.minValue = 0;
    r.maxValue = 1;
    r.defaultValue = 0;
    return r;
}

} // namespace

UnpredArchMsgPluginFactory::UnpredArchMsgPluginFactory() : registry("UnpredArchMsgPluginFactory")
{
    registry.RegisterInterface("PluginFactory0", 1, this);
}

UnpredArchMsgPluginFactory::~UnpredArchMsgPluginFactory() = default;

UnpredArchMsgPluginFactory* UnpredArchMsgPluginFactory::getFactory()
{
    // Built on the first call and shared by later ones; release() does nothing, so a caller cannot
    // destroy it.
    static UnpredArchMsgPluginFactory instance;
    return &instance;
}

mdlapi::CAInterface* UnpredArchMsgPluginFactory::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                 uint32_t* actualRev)
{
    return registry.ObtainInterface(ifName, minRev, actualRev);
}

mdlapi::XOBAReturn_t UnpredArchMsgPluginFactory::getParameterInfos(mdlapi::XOBAParameterInfo_t* infos)
{
    if (infos == nullptr)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    // Writes one record, matching getNumberOfParameters(), so infos needs room for one.
    infos[0] = enableRecord();
    return mdlapi::XOBA_STATUS_OK;
}

mdlapi::CAInterface* UnpredArchMsgPluginFactory::instantiate(const char* instanceName, uint32_t count,
                                                             const mdlapi::XOBAParameterValue_t* values)
{
    ArchMsgTracePluginFactory trace;
    std::vector<mdlapi::XOBAParameterInfo_t> infos(trace.getNumberOfParameters());
    trace.getParameterInfos(infos.data());
    std::vector<mdlapi::XOBAParameterValue_t> fixed(infos.size());
    // Each value starts as the trace's default; id 5 alone gets a different string.
    for (size_t i = 0; i < infos.size(); ++i) {
        std::memset(&fixed[i], 0, sizeof fixed[i]);
        fixed[i].parameterID = infos[i].id;
        fixed[i].dataType = infos[i].dataType;
        fixed[i].intValue = infos[i].defaultValue;
        ArchMsgTrace::copyName(fixed[i].stringValue, infos[i].id == 5 ? "UNPREDICTABLE" : infos[i].defaultString);
    }
    bool enabled = false;
    // The first value with id 0 decides and other ids are ignored; a null values, or none with id
    // 0, leaves enabled false.
    for (uint32_t i = 0; values != nullptr && i < count; ++i)
        if (values[i].parameterID == 0) {
            enabled = values[i].intValue != 0;
            break;
        }
    return static_cast<YRB::v1::PluginInstance*>(
        new ArchMsgTrace(instanceName ? instanceName : "", static_cast<uint32_t>(fixed.size()), fixed.data(), enabled));
}
