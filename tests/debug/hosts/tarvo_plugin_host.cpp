// Loads the plug-ins listed in KV_PLUGINS through the Tarvo global instance
// of this process, as the engine would: prints each declared parameter as
// "param NAME type=T runtime=R default=D text=S", instantiates every
// instance at its defaults and prints "instances N" (the normal plug-ins
// created). Links the shared library, like a host.
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "trace/TracePluginManager.h"

#include <cstdio>
#include <cstring>

int main()
{
    tarvo::r0main::TarvoGlobalInstance global;
    tarvo::r0main::TarvoInstance engine(&global, "framework.SimulationEngine",
                                        tarvo::r0main::TarvoInstance::THROW_ON_ERROR);
    auto manager = vq::TracePluginManagerImpl::create();
    manager->setTarvoInstance(&engine);
    manager->loadPlugins();
    std::vector<mdlapi::XOBAParameterValue_t> values;
    for (const mdlapi::XOBAParameterInfo_t& d : manager->getParameterInfos()) {
        std::printf("param %s type=%u runtime=%d default=%lld text=%s\n", d.name, d.dataType, d.isRunTime ? 1 : 0,
                    static_cast<long long>(d.defaultValue), d.defaultString);
        mdlapi::XOBAParameterValue_t v{};
        v.parameterID = d.id;
        v.dataType = d.dataType;
        v.intValue = d.defaultValue;
        std::memcpy(v.stringValue, d.defaultString, sizeof v.stringValue);
        values.push_back(v);
    }
    std::fflush(stdout);
    const auto instances = manager->instantiatePlugins(values);
    std::printf("instances %zu\n", instances.size());
    std::fflush(stdout);
    return 0;
}
