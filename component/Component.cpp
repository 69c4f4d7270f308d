// The stand-alone component, its message streams, its discovery port and
// the port listing built on it.
#include "component/Component.h"

#include "component/connectors/DirectedConnector.h"
#include "component/Port.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/streams/QsPrintfHelper.h"
#include "foundation/os/ProcessExit.h"
#include "foundation/parse/NumberList.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <typeinfo>

namespace vq {

const char* const kPortDiscoveryBehaviour = "$enumeratePorts";

namespace {

constexpr std::size_t kStreamBufferSize = 256;
constexpr const char* kDiscoveryPortName = "$extra_control_port";

using DiscoverySignature = const PortMap*();

// Keeps what follows the last colon: "top.sub:core" gives "core". A name without a colon is
// returned whole, and one that ends in a colon gives an empty name.
std::string localNameOf(const std::string& name)
{
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Only the last colon becomes a dot: "top.sub:core" gives "top.sub.core", while "a:b:c" gives
// "a:b.c".
std::string instancePathOf(const std::string& name)
{
    std::string path = name;
    const auto colon = path.rfind(':');
    if (colon != std::string::npos)
        path[colon] = '.';
    return path;
}

} // namespace

struct Component::internal_t {
    // The discovery end a component offers.
    class slave_port_t : public Port {
    public:
        slave_port_t() { addBehaviour(kPortDiscoveryBehaviour, &discover); }
        ~slave_port_t() override = default;
        SlaveConnector<DiscoverySignature> discover;
    };

    // Binds references to the five stream objects, so the streams must be created before this
    // struct.
    explicit internal_t(Component& c)
        : fatal(*c.streams[0]), error(*c.streams[1]), warning(*c.streams[2]), info(*c.streams[3]), debug(*c.streams[4])
    {}

    std::ostream& fatal;
    std::ostream& error;
    std::ostream& warning;
    std::ostream& info;
    std::ostream& debug;
    PublishedPorts published;
    slave_port_t discoveryPort;
};

namespace {
// The calling end of the discovery link; the same connector class as the
// other end, as every connection here joins like to like.
class master_port_t : public Port {
public:
    master_port_t() { addBehaviour(kPortDiscoveryBehaviour, &discover); }
    ~master_port_t() override = default;
    SlaveConnector<DiscoverySignature> discover;
};
} // namespace

Component::stream_t::stream_t(Component* o, int s) : qsostream(kStreamBufferSize), owner(o), severity(s) {}

Component::stream_t::~stream_t() = default;

int Component::stream_t::writeText(const char* t)
{
    // The return value is 0 even when lineHook drops the text.
    lineHook(t);
    return 0;
}

void Component::stream_t::lineHook(const char* t)
{
    // Text is dropped when it is null or empty, or once the component's destructor has cleared
    // owner.
    if (!t || !*t || !owner)
        return;
    messageText = t;
    // This overload takes finished text, so a percent sign written to a stream is not read as a
    // format.
    owner->message(messageText, severity);
}

Component::Component(const std::string& n, void* ctx)
    : NodeImplWithBase<ComponentBase>(localNameOf(n)), instancePath(instancePathOf(n)), context(ctx)
{
    // The index fixes the severity: streams[0] is fatal and streams[4] is debug, the order
    // internal_t relies on.
    for (int i = 0; i < 5; ++i)
        streams[i] = std::make_unique<stream_t>(this, kFatal + i);
    internal = std::make_unique<internal_t>(*this);

    controlPort.populateXOBAMap.setLocal(true);
    // Lets whoever holds this control port, such as a parent connected through addChild, reach
    // this component's populateXOBAMap.
    controlPort.populateXOBAMap.addBinding(Binding(this, &Component::populateXOBAMap));
    controlPort.connectTo(&internalControlPort);
    internal->published.publish(*this, "$control", &controlPort);

    auto& discover = internal->discoveryPort.discover;
    discover.setLocal(true);
    // The port listing finds this port by name and ends up in discoverPorts through this binding.
    discover.addBinding(Binding(this, &Component::discoverPorts));
    internal->published.publish(*this, kDiscoveryPortName, &internal->discoveryPort);
}

Component::~Component()
{
    // The list is emptied before the children are deleted, so a removeChild call arriving
    // meanwhile edits the empty member and not the vector being walked.
    std::vector<ComponentBase*> owned;
    owned.swap(children);
    for (ComponentBase* child : owned)
        delete child;
    // Flushing a stream from here on must not reach a half-destroyed owner.
    for (auto& s : streams)
        s->owner = nullptr;
}

std::string Component::getTypeName() const { return dynamicTypeName(typeid(*this)); }

std::string Component::getHierarchicalName() const { return instancePath; }

Port& Component::findPort(const std::string& n) { return internal->published.find(n, instancePath, getTypeName()); }
Port& Component::findPort(const std::string& n, uint32_t index) { return findPort(indexedPortName(n, index)); }
Port* Component::lookupPort(const std::string& n) { return internal->published.lookup(n); }
Port* Component::lookupPort(const std::string& n, uint32_t index) { return lookupPort(indexedPortName(n, index)); }

// Adds this component's own interfaces first, then passes the call on through the internal control
// port with a longer prefix: prefix "top." and name "core" give "top.core.". An empty name leaves
// the prefix alone, which avoids a stray dot.
void Component::populateXOBAMap(XOBAInterfaceMap& map, const std::string& prefix)
{
    internal->published.addXOBAInterfacesTo(map, prefix);
    if (internalControlPort.populateXOBAMap.isUnbound())
        return;
    const std::string n = getName();
    internalControlPort.populateXOBAMap(map, n.empty() ? prefix : prefix + n + ".");
}

void Component::message(int severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    qs::QsPrintfHelper helper;
    // The text is fully formatted into a string before it is forwarded, so percent signs that came
    // from the arguments are not expanded a second time.
    const std::string t = helper.vprintf(format, args);
    va_end(args);
    message(t, severity);
}

void Component::message(const std::string& t, int severity)
{
    // A bound handler replaces the default output entirely, including the process exit that
    // printDefaultMessage performs for a fatal message.
    if (!controlPort.message.isUnbound()) {
        controlPort.message(t, severity);
        return;
    }
    printDefaultMessage(t, severity);
}

void Component::printDefaultMessage(const std::string& t, int severity)
{
    static const char* const prefixes[] = {"FATAL ERROR: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "};
    // The table is indexed by distance from kFatal, so its order must follow the severity values.
    // A severity outside kFatal to kDebug prints without a prefix.
    const char* prefix = severity >= kFatal && severity <= kDebug ? prefixes[severity - kFatal] : "";
    // endl flushes, so a fatal text is written out before the process ends below.
    std::cout << prefix << t << std::endl;
    if (severity == kFatal)
        exit_process(1, ExitKind::Abort);
}

std::ostream& Component::fatal() { return internal->fatal; }
std::ostream& Component::error() { return internal->error; }
std::ostream& Component::warning() { return internal->warning; }
std::ostream& Component::info() { return internal->info; }
std::ostream& Component::debug() { return internal->debug; }

void Component::addChild(ComponentBase* child)
{
    // As for every component with ports: a null child, the component itself
    // and a child listed twice are refused.
    if (!child || child == this || std::find(children.begin(), children.end(), child) != children.end())
        return;
    // From here the component owns the child and deletes it in its destructor. The child must
    // publish a "$control" port, which is how calls on the internal control port reach it.
    children.push_back(child);
    child->setParent(this);
    internalControlPort.connectTo(&child->findPort("$control"));
}

void Component::removeChild(ComponentBase* child)
{
    // The child is taken off the list without being deleted, so this component's destructor no
    // longer frees it.
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
    if (child)
        internalControlPort.disconnectFrom(&child->findPort("$control"));
}

// Master, slave and peer ports all go into the one published map; the direction is not recorded
// here, so a name is looked up the same way for each kind.
bool Component::publishMasterPort(const std::string& n, Port* port)
{
    return internal->published.publish(*this, n, port);
}
bool Component::publishSlavePort(const std::string& n, Port* port)
{
    return internal->published.publish(*this, n, port);
}
bool Component::publishPeerPort(const std::string& n, Port* port)
{
    return internal->published.publish(*this, n, port);
}
// The index is folded into the name by indexedPortName, the same helper findPort and lookupPort
// use, so the indexed forms agree on the key.
bool Component::publishMasterPort(const std::string& n, Port* port, uint32_t index)
{
    return internal->published.publish(*this, indexedPortName(n, index), port);
}
bool Component::publishSlavePort(const std::string& n, Port* port, uint32_t index)
{
    return internal->published.publish(*this, indexedPortName(n, index), port);
}
bool Component::publishPeerPort(const std::string& n, Port* port, uint32_t index)
{
    return internal->published.publish(*this, indexedPortName(n, index), port);
}
bool Component::unpublishPort(Port* port) { return internal->published.unpublish(port); }
Port* Component::unpublishPort(const std::string& n) { return internal->published.unpublish(n); }
void Component::unpublishPorts(const std::string& n, uint32_t count) { internal->published.unpublishIndexed(n, count); }

void Component::registerXOBAInterface(const std::string& n, mdlapi::CAInterface* iface)
{
    internal->published.registerXOBAInterface(getName(), n, iface);
}

mdlapi::CAInterface* Component::unregisterXOBAInterface(const std::string& n)
{
    return internal->published.unregisterXOBAInterface(getName(), n);
}

VQControlProtocol& Component::getControlPort() { return controlPort; }
VQControlProtocol& Component::getInternalControlPort() { return internalControlPort; }
const PortMap& Component::getPublishedPorts() const { return internal->published.ports; }

const PortMap* Component::discoverPorts()
{
    if (!KVEnvironmentVariables::is_env_present_nothrow("KV_ENABLE_PORT_DISCOVERY"))
        return nullptr;
    // Points at the component's own map, not a copy, so the result is usable only while the
    // component lives and reflects later publishing.
    return &internal->published.ports;
}

namespace {

constexpr uint64_t kMaxGroupedIndex = 4095;

// name is "base[N]..." with 0 <= N <= 4095 and the '[' neither first nor last.
bool splitIndexedName(const std::string& name, std::string& base, uint32_t& index)
{
    const auto open = name.find('[');
    if (open == std::string::npos || open == 0 || open + 1 == name.size())
        return false;
    const char* digits = name.c_str() + open + 1;
    // strtoull would skip blanks and accept a sign, turning "[-1]" into a huge number, so the
    // first character must be a digit.
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good name.
    errno = 0;
    const unsigned long long n = std::strtoull(digits, &end, 10);
    if (errno == ERANGE || *end != ']' || n > kMaxGroupedIndex)
        return false;
    // The base keeps its bracket: "irq[12]" gives "irq[" and 12. Without it the prefix test in
    // dbgPrintPortsOn would take "irq2[0]" for a member of group "irq".
    base = name.substr(0, open + 1);
    index = static_cast<uint32_t>(n);
    return true;
}

void printLine(std::ostream& out, const std::string& field, const std::string& protocol)
{
    out << "    " << std::setw(40) << field << " : " << protocol << "\n";
}

// Collects neighbouring indexed ports with the same base and protocol so that they print as one
// line. While open is true between ports, indices holds at least one entry.
struct OpenGroup {
    bool open = false;
    std::string base;
    std::string protocol;
    std::set<uint32_t> indices;

    void print(std::ostream& out)
    {
        // Doing nothing for a closed group lets callers flush without checking first.
        if (!open)
            return;
        std::ostringstream field;
        field << base;
        parse::NumberListPrinter p;
        p.os = &field;
        // Counts down from one past the largest index, telling the printer whether each number is
        // present. For 0, 1 and 3 it starts at 4 and reports 3 yes, 2 no, 1 yes, 0 yes. The loop
        // relies on printNumberList to lower p.index, and rbegin needs a non-empty set.
        p.index = *indices.rbegin() + 1;
        while (p.index > 0)
            parse::printNumberList(p, indices.count(p.index - 1) != 0);
        field << "]";
        printLine(out, field.str(), protocol);
        open = false;
        indices.clear();
    }
};

} // namespace

void dbgPrintPortsOn(ComponentBase* component, std::ostream& out)
{
    master_port_t local;
    // A null component leaves the local port unconnected, so it falls into the unbound case below
    // and not into a crash.
    if (component)
        local.connectTo(&component->findPort(kDiscoveryPortName));
    out << "Ports:-\n";
    if (local.discover.isUnbound()) {
        out << "    <unable to fetch ports>\n";
        return;
    }
    // Runs the component's discoverPorts, which returns null unless port discovery is enabled in
    // the environment.
    const PortMap* ports = local.discover();
    if (!ports) {
        out << "    <no enumerable ports>\n";
        return;
    }
    OpenGroup group;
    for (const auto& [portName, port] : *ports) {
        const std::string protocol = port ? port->getProtocolName() : std::string();
        std::string base;
        uint32_t index = 0;
        // A plain name ends the current group, which is printed first so that the lines keep the
        // map's order.
        if (!splitIndexedName(portName, base, index)) {
            group.print(out);
            printLine(out, portName, protocol);
            continue;
        }
        // Another base closes the group, and the next test then opens a new one for this port.
        if (group.open && portName.compare(0, group.base.size(), group.base) != 0)
            group.print(out);
        if (!group.open) {
            group.open = true;
            group.base = base;
            group.protocol = protocol;
        }
        // A port whose protocol differs is printed alone after the group so far. With irq[0] and
        // irq[1] of protocol A, irq[2] of B and irq[3] of A, the output is a line for 0 and 1, a
        // line for irq[2], and a new group that starts at 3.
        if (protocol == group.protocol) {
            group.indices.insert(index);
        } else {
            group.print(out);
            printLine(out, portName, protocol);
        }
    }
    // A group is otherwise printed only when a later port ends it, so the last one has to be
    // flushed here.
    group.print(out);
}

} // namespace vq
