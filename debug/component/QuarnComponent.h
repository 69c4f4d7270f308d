// The base of generated components: simulation context, parameters and
// instance properties, the control-port pair wired to the children, the XOBA
// port, the Tarvo instance and messages buffered until a receiver listens.
#pragma once

#include "component/ComponentWithPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "component/protocols/XOBAProtocol.h"
#include "debug/component/XOBAAdapter.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/Export.h"
#include "foundation/checkpoint/Serializable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mdlapi {
class XOBA;
}
namespace qs {
class QsPrintfHelper;
}
namespace tarvo::r0main {
class TarvoInstance;
}
namespace vq {
class EventSourceBase;
class SimulationContext;
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}
} // namespace vq

class PYX_EXPORT QuarnComponent : public vq::ComponentWithPorts, public cp::Serializable {
public:
    using ParameterMap = std::map<std::string, std::string>;

    // One entry of the generated property list, which ends with a null key.
    // length 0 takes all of the C string value, else its first length characters.
    struct Property {
        const char* key;
        const char* value;
        uint32_t length;
    };

    static constexpr int kFatal = -2;
    static constexpr int kError = -1;
    static constexpr int kWarning = 0;
    static constexpr int kInfo = 1;
    static constexpr int kDebug = 2;

    // name "top.sub:core": local name "core", instancePath "top.sub.core".
    // context may be null; properties may be null.
    QuarnComponent(const char* name, vq::SimulationContext* context, const ParameterMap& parameters,
                   const Property* properties);
    // Pending messages are dropped unprinted.
    ~QuarnComponent() override;

    // instancePath.
    std::string getHierarchicalName() const override;
    // Connects, respectively disconnects, the internal control port and the
    // child's "$control" (a missing one is reported by findPort and connects
    // nothing). addChild and removeChild reach them through childAdded and
    // childRemoved, so a subclass may override either name.
    virtual void connectChildControl(vq::ComponentBase* child);
    virtual void disconnectChildControl(vq::ComponentBase* child);
    void childAdded(vq::ComponentBase* child) override;
    void childRemoved(vq::ComponentBase* child) override;
    // The registered interfaces under prefix + key (as every component with
    // ports enters them), then populateChildrenXOBAMap. A generated
    // component's own debug interfaces would otherwise never reach the map:
    // the control port's "populateXOBAMap" behaviour is this operation.
    void populateXOBAMap(vq::XOBAInterfaceMap& map, const std::string& prefix) override;
    // Through the internal control port's "populateXOBAMap" (when bound) with
    // prefix + getName() + "." (prefix alone for an empty name), so keys are
    // full dotted paths at every depth. Passing getName() + "." in place of
    // the prefix would give a grandchild the key "sub.core" for
    // "top.sub.core", and the engine looks its targets up by full path.
    void populateChildrenXOBAMap(vq::XOBAInterfaceMap& map, const std::string& prefix) override;
    // No checkpoint support: reports so at error severity.
    void serialize(cp::SerializationInterface* s) override;

    // Hands the descriptions and the parameter descriptions to the XOBA
    // adapter (which must be set), creates the Tarvo instance
    // "component." + getHierarchicalName() (replacing any previous one),
    // obtains the scheduler and copies the instance properties to Tarvo
    // properties. A bad "executes_software" throws std::invalid_argument or
    // std::out_of_range ("stoull").
    void initialiseDebugInterfaces(const vq::RegisterDescription* registers, uint32_t registerCount,
                                   const vq::RegisterAccess* registerAccess);

    // Buffered while buffering is on or "message" is unbound; otherwise the
    // pending messages go first, in order. A fatal message that nobody
    // receives prints the pending messages and "FATAL ERROR: " text, then
    // ends the process (vq::exit_process, ExitKind::Abort).
    void message(const std::string& text, int severity);
    void printMessage(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Sends each pending message through "message" when bound and, with
    // print, writes it to standard output with its prefix; empties the list.
    // Without print nothing happens while buffering is on.
    void flushMessages(bool print);
    // Buffering off; pending messages go through "message" when it is bound
    // and are dropped otherwise.
    void endMessageBuffering();
    bool isBuffering() const { return buffering; }
    const std::vector<std::pair<std::string, int>>& getPendingMessages() const { return pendingMessages; }

    // "vq.SchedulerInterfaceForComponents" (revision 1) of the component
    // "scheduler"; stored, also when null. Nothing without a context.
    void lookupScheduler();
    void ensureScheduler();
    vq::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() const { return scheduler; }
    // The engine's global interface through a temporary port on its
    // "simExec"; null without context, engine or bound behaviour.
    mdlapi::CAInterface* obtainGlobalInterface();
    // To the adapter's "vq.ComponentTrace"; nothing without one.
    void addTraceSource(vq::EventSourceBase* source);
    // The adapter's "mdlapi.SXOBA2"; null without one.
    mdlapi::XOBA* getXOBA();
    void xobaNotify(uint32_t value);
    // The XOBA port's "xobaRefresh" when bound.
    void xobaRefresh(uint32_t flags);
    // True while the XOBA port's "simShutdown" is unbound, else its result.
    bool simShutdown();

    // Present and non-empty: 1 for "true" (any case), else the text as a C
    // unsigned number; else def. Clamped to [lowest, highest] unless lowest > highest.
    static int64_t getParameterInt(const ParameterMap& parameters, const std::string& name, int64_t def, int64_t lowest,
                                   int64_t highest);
    // Present: false for "false" (any case), "0" and the empty text, else true.
    static bool getParameterBool(const ParameterMap& parameters, const std::string& name, bool def);
    static std::string getParameterString(const ParameterMap& parameters, const std::string& name,
                                          const std::string& def);
    // The part after the last ':'.
    static std::string instanceNameFromPath(const std::string& path);
    // instancePath without its first dotted part.
    std::string getPathBelowTop() const;
    void appendText(const std::string& text);
    const std::string& getText() const { return text; }
    // Instance property to a Tarvo property of the Tarvo instance (which must
    // exist); nothing when the property is absent.
    void copyStringProperty(const std::string& property, const std::string& key);
    // Parsed as an unsigned 64-bit C number; throws std::invalid_argument or
    // std::out_of_range ("stoull").
    void copyNumberProperty(const std::string& property, const std::string& key);

    vq::SimulationContext* getSimulationContext() const { return simulationContext; }
    vq::XOBAAdapter* getXOBAAdapter() const { return xobaAdapter; }
    void setXOBAAdapter(vq::XOBAAdapter* adapter) { xobaAdapter = adapter; }
    const ParameterMap& getParameters() const { return parameters; }
    const std::map<std::string, std::string>& getInstanceProperties() const { return instanceProperties; }
    tarvo::r0main::TarvoInstance* getTarvoInstance() const { return tarvoInstance.get(); }
    const std::string& getLocalPrefix() const { return localPrefix; }
    vq::VQControlProtocol& getControlPort() { return controlPort; }
    vq::VQControlProtocol& getInternalControlPort() { return internalControlPort; }
    vq::XOBAProtocol& getXOBAPort() { return xobaPort; }

protected:
    struct TarvoInstanceDeleter {
        void operator()(tarvo::r0main::TarvoInstance* instance) const;
    };

    vq::SimulationContext* simulationContext;
    // Not owned; set by the generated subclass before initialiseDebugInterfaces.
    vq::XOBAAdapter* xobaAdapter = nullptr;
    std::map<std::string, mdlapi::CAInterface*> interfaceMap;
    ParameterMap parameters;
    std::map<std::string, std::string> instanceProperties;
    vq::XOBAProtocol xobaPort;
    std::map<std::string, std::string> stringMap;
    std::unique_ptr<tarvo::r0main::TarvoInstance, TarvoInstanceDeleter> tarvoInstance;
    std::string localPrefix;
    vq::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    // Filled by the generated subclass.
    std::vector<mdlapi::XOBAParameterInfo_t> parameterDescriptions;
    std::string instancePath;
    std::string text;
    vq::VQControlProtocol controlPort;
    vq::VQControlProtocol internalControlPort;
    std::vector<std::pair<std::string, int>> pendingMessages;
    bool buffering = true;
    std::unique_ptr<qs::QsPrintfHelper> printfHelper;

private:
    void deliverPending();
};
