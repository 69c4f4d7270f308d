// The generated-component base: construction, messages, services, the
// Tarvo instance and the control wiring to the children.
#include "debug/component/QuarnComponent.h"

#include "component/context/SimulationContext.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/registry/ComponentRegistry.h"
#include "component/scheduler/SchedulerInterface.h"
#include "debug/component/CATarvoInterface.h"
#include "interfaces/xoba/XOBA.h"
#include "foundation/streams/QsPrintfHelper.h"
#include "foundation/os/ProcessExit.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "trace/ComponentTrace.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

std::string instancePathOf(const char* name)
{
    std::string path = name ? name : "";
    const auto colon = path.rfind(':');
    if (colon != std::string::npos)
        path[colon] = '.';
    return path;
}

std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

const char* prefixOf(int severity)
{
    switch (severity) {
    case QuarnComponent::kError:
        return "ERROR: ";
    case QuarnComponent::kWarning:
        return "WARNING: ";
    case QuarnComponent::kInfo:
        return "INFO: ";
    case QuarnComponent::kDebug:
        return "DEBUG: ";
    default:
        return "";
    }
}

constexpr uint64_t kComponentInstanceFlags = 2;

} // namespace

void QuarnComponent::TarvoInstanceDeleter::operator()(tarvo::r0main::TarvoInstance* instance) const { delete instance; }

QuarnComponent::QuarnComponent(const char* name, vq::SimulationContext* context, const ParameterMap& params,
                               const Property* properties)
    : vq::ComponentWithPorts(instanceNameFromPath(name ? name : "")), simulationContext(context), parameters(params),
      localPrefix(getName() + "."), instancePath(instancePathOf(name))
{
    controlPort.populateXOBAMap.setLocal(true);
    controlPort.populateXOBAMap.addBinding(
        vq::Binding(static_cast<vq::ComponentWithPorts*>(this), &vq::ComponentWithPorts::populateXOBAMap));
    controlPort.connectTo(&internalControlPort);
    publishSlavePort("$control", &controlPort);

    buffering = true;
    printfHelper = std::make_unique<qs::QsPrintfHelper>();

    for (const Property* p = properties; p && p->key; ++p) {
        const char* value = p->value ? p->value : "";
        instanceProperties[p->key] =
            p->length == 0 ? std::string(value) : std::string(value, strnlen(value, p->length));
    }
}

QuarnComponent::~QuarnComponent()
{
    printfHelper.reset();
    pendingMessages.clear();
}

std::string QuarnComponent::getHierarchicalName() const { return instancePath; }

void QuarnComponent::connectChildControl(vq::ComponentBase* child)
{
    if (child)
        internalControlPort.connectTo(&child->findPort("$control"));
}

void QuarnComponent::disconnectChildControl(vq::ComponentBase* child)
{
    if (child)
        internalControlPort.disconnectFrom(&child->findPort("$control"));
}

void QuarnComponent::childAdded(vq::ComponentBase* child) { connectChildControl(child); }

void QuarnComponent::childRemoved(vq::ComponentBase* child) { disconnectChildControl(child); }

void QuarnComponent::populateXOBAMap(vq::XOBAInterfaceMap& map, const std::string& prefix)
{
    vq::ComponentWithPorts::populateXOBAMap(map, prefix);
}

void QuarnComponent::populateChildrenXOBAMap(vq::XOBAInterfaceMap& map, const std::string& prefix)
{
    if (internalControlPort.populateXOBAMap.isUnbound())
        return;
    const std::string n = getName();
    internalControlPort.populateXOBAMap(map, n.empty() ? prefix : prefix + n + ".");
}

void QuarnComponent::serialize(cp::SerializationInterface*)
{
    printMessage(kError, "%s : component needs serialization, but it hasn't been implemented yet!\n",
                 getName().c_str());
}

void QuarnComponent::initialiseDebugInterfaces(const vq::RegisterDescription* registers, uint32_t registerCount,
                                               const vq::RegisterAccess* registerAccess)
{
    if (xobaAdapter) {
        vq::XOBAAdapterDescriptions d;
        d.registers = registers;
        d.registerCount = registerCount;
        d.registerAccess = registerAccess;
        if (!parameterDescriptions.empty()) {
            d.parameters = parameterDescriptions.data();
            d.parameterCount = static_cast<uint32_t>(parameterDescriptions.size());
        }
        xobaAdapter->addRegister(d);
    }
    tarvo::r0main::TarvoConnectionInterface* connection = nullptr;
    if (simulationContext)
        connection = vq::obtainTarvoInterface(simulationContext->getGlobalInterface());
    tarvoInstance.reset();
    tarvoInstance.reset(
        new tarvo::r0main::TarvoInstance(connection, "component." + getHierarchicalName(), kComponentInstanceFlags));
    ensureScheduler();
    copyStringProperty("component_name", "componentName");
    copyStringProperty("component_type", "componentType");
    copyStringProperty("version", "version");
    copyStringProperty("description", "description");
    copyStringProperty("documentation_file", "documentationFile");
    copyStringProperty("loadfile_extension", "loadfileExtension");
    copyNumberProperty("executes_software", "executesSoftware");
}

void QuarnComponent::deliverPending()
{
    std::vector<std::pair<std::string, int>> pending;
    pending.swap(pendingMessages);
    for (const auto& [t, severity] : pending) {
        if (controlPort.message.isUnbound())
            break;
        controlPort.message(t, severity);
    }
}

void QuarnComponent::message(const std::string& t, int severity)
{
    if (!buffering && !controlPort.message.isUnbound()) {
        deliverPending();
        controlPort.message(t, severity);
        return;
    }
    if (severity == kFatal) {
        flushMessages(true);
        std::cout << "FATAL ERROR: " << t << std::endl;
        vq::exit_process(1, vq::ExitKind::Abort);
    }
    pendingMessages.emplace_back(t, severity);
}

void QuarnComponent::printMessage(int severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printfHelper->reset();
    const std::string t = printfHelper->vprintf(format, args);
    va_end(args);
    message(t, severity);
}

void QuarnComponent::flushMessages(bool print)
{
    if (!print && buffering)
        return;
    std::vector<std::pair<std::string, int>> pending;
    pending.swap(pendingMessages);
    for (const auto& [t, severity] : pending) {
        if (!controlPort.message.isUnbound())
            controlPort.message(t, severity);
        if (print && severity != kFatal)
            std::cout << prefixOf(severity) << t << std::endl;
    }
}

void QuarnComponent::endMessageBuffering()
{
    buffering = false;
    deliverPending();
    pendingMessages.clear();
}

void QuarnComponent::lookupScheduler()
{
    if (!simulationContext)
        return;
    mdlapi::CAInterface* global = simulationContext->getGlobalInterface();
    scheduler = static_cast<vq::v1_scheduler::SchedulerInterfaceForComponents*>(
        vq::findComponentInRegistry(global, "scheduler", "vq.SchedulerInterfaceForComponents", 1, nullptr, nullptr));
}

void QuarnComponent::ensureScheduler()
{
    if (!scheduler)
        lookupScheduler();
}

mdlapi::CAInterface* QuarnComponent::obtainGlobalInterface()
{
    vq::ComponentWithPorts* engine = simulationContext ? simulationContext->getSimulationEngine() : nullptr;
    if (!engine)
        return nullptr;
    vq::SimExecutionControlProtocolQuarn probe;
    probe.connectTo(&engine->findPort("simExec"));
    if (probe.getGlobalInterface.isUnbound())
        return nullptr;
    return probe.getGlobalInterface();
}

void QuarnComponent::addTraceSource(vq::EventSourceBase* source)
{
    if (!xobaAdapter)
        return;
    auto* trace = static_cast<vq::ComponentTrace*>(
        xobaAdapter->ObtainInterface(vq::ComponentTrace::IFNAME(), vq::ComponentTrace::IFREVISION(), nullptr));
    if (trace)
        trace->addEventSource(source);
}

mdlapi::XOBA* QuarnComponent::getXOBA()
{
    if (!xobaAdapter)
        return nullptr;
    return dynamic_cast<mdlapi::XOBA*>(xobaAdapter->ObtainInterface("mdlapi.SXOBA2", 0, nullptr));
}

void QuarnComponent::xobaNotify(uint32_t value)
{
    if (xobaAdapter)
        xobaAdapter->notifyModeChange(value);
}

void QuarnComponent::xobaRefresh(uint32_t flags)
{
    if (!xobaPort.xobaRefresh.isUnbound())
        xobaPort.xobaRefresh(flags);
}

bool QuarnComponent::simShutdown()
{
    if (xobaPort.simShutdown.isUnbound())
        return true;
    xobaPort.simShutdown();
    return true;
}

int64_t QuarnComponent::getParameterInt(const ParameterMap& params, const std::string& n, int64_t def, int64_t lowest,
                                        int64_t highest)
{
    int64_t value = def;
    auto it = params.find(n);
    if (it != params.end() && !it->second.empty())
        value =
            lowerCase(it->second) == "true" ? 1 : static_cast<int64_t>(std::strtoull(it->second.c_str(), nullptr, 0));
    if (lowest <= highest)
        value = std::clamp(value, lowest, highest);
    return value;
}

bool QuarnComponent::getParameterBool(const ParameterMap& params, const std::string& n, bool def)
{
    auto it = params.find(n);
    if (it == params.end())
        return def;
    const std::string& t = it->second;
    return !(t.empty() || t == "0" || lowerCase(t) == "false");
}

std::string QuarnComponent::getParameterString(const ParameterMap& params, const std::string& n, const std::string& def)
{
    auto it = params.find(n);
    return it == params.end() ? def : it->second;
}

std::string QuarnComponent::instanceNameFromPath(const std::string& path)
{
    const auto colon = path.rfind(':');
    return colon == std::string::npos ? path : path.substr(colon + 1);
}

std::string QuarnComponent::getPathBelowTop() const
{
    const auto dot = instancePath.find('.');
    return dot == std::string::npos ? instancePath : instancePath.substr(dot + 1);
}

void QuarnComponent::appendText(const std::string& t) { text += t; }

void QuarnComponent::copyStringProperty(const std::string& property, const std::string& key)
{
    auto it = instanceProperties.find(property);
    if (it == instanceProperties.end() || !tarvoInstance)
        return;
    tarvoInstance->properties[key] = tarvo::r0main::TarvoValue::makeString(it->second);
}

void QuarnComponent::copyNumberProperty(const std::string& property, const std::string& key)
{
    auto it = instanceProperties.find(property);
    if (it == instanceProperties.end() || !tarvoInstance)
        return;
    const uint64_t v = std::stoull(it->second, nullptr, 0);
    tarvoInstance->properties[key] = tarvo::r0main::TarvoValue::makeU64(v);
}
