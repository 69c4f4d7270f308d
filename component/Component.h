// The stand-alone component for hand-written models: owned children, ports
// published by name, a control port wired to an internal one for the
// children, one message stream per severity and a port-discovery port.
#pragma once

#include "component/ComponentBase.h"
#include "component/PublishedPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "interfaces/Export.h"
#include "foundation/streams/QsOStream.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vq {

// Name of the behaviour of the port "$extra_control_port" that answers the
// published-port map; dbgPrintPortsOn calls it under the same name.
PYX_EXPORT extern const char* const kPortDiscoveryBehaviour;

class PYX_EXPORT Component : public NodeImplWithBase<ComponentBase> {
public:
    static constexpr int kFatal = -2;
    static constexpr int kError = -1;
    static constexpr int kWarning = 0;
    static constexpr int kInfo = 1;
    static constexpr int kDebug = 2;

    // Each flush delivers the text written since the previous flush (a
    // written newline stays part of it) as one message of the stream's
    // severity; an empty text delivers nothing.
    class PYX_EXPORT stream_t : public qsostream {
    public:
        stream_t(Component* owner, int severity);
        ~stream_t() override;
        int writeText(const char* text) override;
        virtual void lineHook(const char* text);

        Component* owner;
        std::string messageText;
        int severity;
    };

    struct internal_t;

    // The local name is the part of name after its last ':', the
    // hierarchical name is name with that ':' made '.'. context is kept for
    // derived classes.
    Component(const std::string& name, void* context);
    // Deletes the children (list order), the streams and the discovery port.
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    std::string getTypeName() const override;
    // instancePath, not built from the parent chain.
    std::string getHierarchicalName() const override;

    Port& findPort(const std::string& name) override;
    Port& findPort(const std::string& name, uint32_t index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPort(const std::string& name, uint32_t index) override;
    // Registered interfaces under prefix + key, then the children's through
    // the internal control port with prefix + getName() + "." (prefix alone
    // for an empty name).
    virtual void populateXOBAMap(XOBAInterfaceMap& map, const std::string& prefix);

    // To the control port's "message" behaviour when bound, else
    // printDefaultMessage.
    void message(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void message(const std::string& text, int severity);
    // Standard output with the severity's prefix ("FATAL ERROR: " ..
    // "DEBUG: "; none for other severities) and a newline. A fatal message
    // then ends the process (vq::exit_process, ExitKind::Abort).
    void printDefaultMessage(const std::string& text, int severity);

    std::ostream& fatal();
    std::ostream& error();
    std::ostream& warning();
    std::ostream& info();
    std::ostream& debug();

    // Owned from here on; parent set, internal control port connected to the
    // child's "$control". Null, this component or a present child change nothing.
    void addChild(ComponentBase* child);
    // Removes every occurrence (not deleted), then disconnects the internal
    // control port from the child's "$control".
    void removeChild(ComponentBase* child);

    // As ComponentWithPorts, with the same messages and results.
    bool publishMasterPort(const std::string& name, Port* port);
    bool publishSlavePort(const std::string& name, Port* port);
    bool publishPeerPort(const std::string& name, Port* port);
    bool publishMasterPort(const std::string& name, Port* port, uint32_t index);
    bool publishSlavePort(const std::string& name, Port* port, uint32_t index);
    bool publishPeerPort(const std::string& name, Port* port, uint32_t index);
    bool unpublishPort(Port* port);
    Port* unpublishPort(const std::string& name);
    void unpublishPorts(const std::string& name, uint32_t count);
    void registerXOBAInterface(const std::string& name, mdlapi::CAInterface* iface);
    mdlapi::CAInterface* unregisterXOBAInterface(const std::string& name);

    VQControlProtocol& getControlPort();
    VQControlProtocol& getInternalControlPort();
    const PortMap& getPublishedPorts() const;
    const std::vector<ComponentBase*>& getChildren() const { return children; }
    void* getContext() const { return context; }

protected:
    // fatal, error, warning, info, debug
    std::unique_ptr<stream_t> streams[5];
    std::string instancePath;
    void* context;
    std::vector<ComponentBase*> children;
    VQControlProtocol controlPort;
    VQControlProtocol internalControlPort;
    std::unique_ptr<internal_t> internal;

private:
    // The discovery behaviour: the published ports while
    // KV_ENABLE_PORT_DISCOVERY is set, else null.
    const PortMap* discoverPorts();
};

// Lists component's ports through its discovery port: "Ports:-", then one
// line per port, ports of one protocol with indexed names of one base
// grouped as "q[3, 1-0]".
PYX_EXPORT void dbgPrintPortsOn(ComponentBase* component, std::ostream& out);

} // namespace vq
