// The engine's exit-code subscription over components whose exit-code trace
// source lacks a field or has one of the wrong type: each is skipped with
// its own trace line, and only the well-formed source gives records (the
// engine's real init step and trace manager, in a child process).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "component/Binding.h"
#include "component/ComponentWithPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/yrb/EventFieldType.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

// Each component publishes its source under this one name, so nothing but the declared fields can
// decide which sources are skipped. traceLine() builds the expected text from the same constant.
constexpr const char* kSource = "ArchMsg.Error.exit_code";

// A component's debug interface that offers its trace interface.
class TracedTarget : public XOBAAllUnsupported {
public:
    // A null name, an unknown name or too high a revision gives nullptr and leaves actualRev
    // unwritten. The revision limit covers just the trace interface: a minRev of 2 is served, 3 is
    // refused, while the XOBA2 name is answered whatever minRev says.
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName)
            return nullptr;
        if (std::strcmp(ifName, "mdlapi.XOBA2") == 0) {
            if (actualRev)
                *actualRev = 0;
            return this;
        }
        if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev <= 2) {
            if (actualRev)
                *actualRev = 2;
            return &trace;
        }
        return nullptr;
    }
    // Held by value, so the pointer handed out by ObtainInterface() is valid for as long as the
    // target itself lives.
    vq::ComponentTrace trace{"traced", "1.0"};
};

struct Field {
    const char* name;
    uint32_t type;
};

// One component per source layout.
struct Layout {
    const char* component;
    std::vector<Field> fields;
};

// The order matters. Platform builds its traced list in this order, populate() pairs the two by
// index, and the test derives the fired exit code from the index, so moving a row changes the
// expected number.
const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> l = {
        {"none", {}},
        {"kindonly", {{"KIND", YRB::v1::TYPE_STRING}}},
        {"textcode", {{"EXITCODE", YRB::v1::TYPE_STRING}, {"KIND", YRB::v1::TYPE_STRING}}},
        {"textcodenokind", {{"EXITCODE", YRB::v1::TYPE_STRING}}},
        {"nokind", {{"EXITCODE", YRB::v1::TYPE_INT}}},
        {"numberkind", {{"EXITCODE", YRB::v1::TYPE_INT}, {"KIND", YRB::v1::TYPE_INT}}},
        {"good", {{"EXITCODE", YRB::v1::TYPE_INT}, {"KIND", YRB::v1::TYPE_STRING}}},
        // Only type 1 (signed) is an exit code; an unsigned field is not.
        {"unsignedcode", {{"EXITCODE", YRB::v1::TYPE_UINT}, {"KIND", YRB::v1::TYPE_STRING}}},
    };
    return l;
}

// The source of a layout, and how its events are fired (sources whose
// fields cannot take one event of two arguments are not fired).
struct Traced {
    // The template arguments of the source fix how it can be fired, while the field list that the
    // engine inspects comes from the layout through addField(). The two are chosen separately,
    // which is what lets a source carry unsuitable fields.
    explicit Traced(const Layout& layout)
    {
        // Holds for "textcode" alone; numberCode below holds for "good" alone. "numberkind" and
        // "unsignedcode" also have two fields but match neither test, so they get the fallback
        // source.
        const bool textCode = layout.fields.size() == 2 && layout.fields[0].type == YRB::v1::TYPE_STRING &&
            layout.fields[1].type == YRB::v1::TYPE_STRING;
        const bool numberCode = layout.fields.size() == 2 && layout.fields[0].type == YRB::v1::TYPE_INT &&
            layout.fields[1].type == YRB::v1::TYPE_STRING;
        if (textCode) {
            // The typed pointer is kept for the lambda because source stores the base class.
            // Ownership passes to source, so fire must not be called once source is gone.
            auto* s = new vq::EventSource<const char*, const char*>(kSource, "exit code");
            fire = [s](uint32_t) { s->fire("42", "HALT"); };
            source.reset(s);
        } else if (numberCode) {
            auto* s = new vq::EventSource<uint32_t, const char*>(kSource, "exit code");
            fire = [s](uint32_t code) { s->fire(code, "HALT"); };
            source.reset(s);
        } else {
            // This source exists to be inspected, not fired: fire stays empty, and the test checks
            // for that before calling it.
            source = std::make_unique<vq::EventSource<uint32_t>>(kSource, "exit code");
        }
        for (const Field& f : layout.fields)
            source->addField(f.name, "field", f.type, f.type == YRB::v1::TYPE_STRING ? 0 : 4,
                             f.type == YRB::v1::TYPE_STRING ? 16 : 0);
        // The trace interface is given a raw pointer while source keeps the ownership, which is
        // why the destructor has to take it out again.
        target.trace.addEventSource(source.get());
    }
    // Members are destroyed in reverse order, so source dies before target. Removing it here,
    // before either goes, keeps the trace interface from holding a pointer to a destroyed source.
    ~Traced() { target.trace.removeEventSource(source.get()); }
    TracedTarget target;
    std::unique_ptr<vq::EventSourceBase> source;
    std::function<void(uint32_t)> fire;
};

class Platform : public vq::ComponentWithPorts {
public:
    explicit Platform(const std::string& name) : vq::ComponentWithPorts(name)
    {
        for (const Layout& l : layouts())
            traced.emplace_back(std::make_unique<Traced>(l));
        // Hands populate() to the control protocol as the way to learn the component map; the
        // binding refers to this object, so the platform must outlive its use.
        control.populateXOBAMap.addBinding(vq::Binding(this, &Platform::populate));
        publishSlavePort("$control", &control);
    }
    // The "top." prefix repeats the subsystem name used in the test, and the expected trace lines
    // contain the same full names. The map gets plain pointers; the targets stay owned by traced,
    // whose unique_ptr elements keep their addresses fixed.
    void populate(std::map<std::string, mdlapi::CAInterface*>& map, const std::string&)
    {
        for (size_t i = 0; i < traced.size(); ++i)
            map[std::string("top.") + layouts()[i].component] = &traced[i]->target;
    }
    vq::VQControlProtocol control;
    std::vector<std::unique_ptr<Traced>> traced;
};

// Set by Factory::instantiate(), so that the test can reach the sources of a platform it does not
// construct itself. It is null until then.
Platform* built = nullptr;

class Factory : public vq::ComponentFactory {
public:
    // Does nothing because the factory is a local variable of the test body and must not be
    // deleted through this call.
    void release() override {}
    uint32_t getTargetInfoCount() override { return 0; }
    vq::TargetInfo* getTargetInfo(uint32_t) override { return nullptr; }
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext*, const vq::Params&) override
    {
        return built = new Platform(name);
    }
};

// Gives the whole message as the fake host records it, with level and origin in front. The
// argument what brings its own leading blank and final newline, so a count of 1 also proves how
// the line ends.
std::string traceLine(const std::string& component, const std::string& what)
{
    return "TRACE|SimulationEngine|registerExitCodeTrace(): trace source " + std::string(kSource) +
        " of component top." + component + what;
}

} // namespace

TEST(EngineExitCodeTrace, MalformedSourcesAreSkippedWithTheirTraceLine)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        // No trace manager before the init step: nothing is subscribed.
        e->registerExitCodeTrace();
        check(host.handler.count("TRACE|SimulationEngine|registerExitCodeTrace()") == 0, "nothing before init");
        Factory factory;
        pyx::ExportedVirtualSubsystem evs("top", &factory);
        e->connect(&evs);
        e->init();
        check(built != nullptr, "platform built");
        // The fields are tested in this order: a missing EXITCODE first, then
        // its type, then KIND's presence, then its type.
        const std::map<std::string, std::string> want = {
            {"none", " field EXITCODE not present -> skipping\n"},
            {"kindonly", " field EXITCODE not present -> skipping\n"},
            {"textcode", " - EXITCODE is not an integer type -> skipping\n"},
            {"textcodenokind", " - EXITCODE is not an integer type -> skipping\n"},
            {"nokind", " field KIND not present -> skipping\n"},
            {"numberkind", " - KIND is not a string type -> skipping\n"},
            {"unsignedcode", " - EXITCODE is not an integer type -> skipping\n"},
        };
        for (const auto& [component, what] : want)
            check(host.handler.count(traceLine(component, what)) == 1, "trace line of " + component);
        // Counts the common beginning of the skip lines: eight layouts less "good" leaves 7. An
        // extra skip line for any component, even with a different reason, would break the
        // equality.
        check(host.handler.count("TRACE|SimulationEngine|registerExitCodeTrace(): trace source") == want.size(),
              "one skip line per malformed source");
        check(host.handler.count("TRACE|SimulationEngine|registerExitCodeTrace(): registering exit code for "
                                 "component top.good\n") == 1,
              "the well-formed source is registered");
        check(host.handler.count("TRACE|SimulationEngine|registerExitCodeTrace(): registering") == 1,
              "no other source registered");
        check(host.handler.count("ERROR|") == 0, "no errors");
        // Events of every source: only the registered one gives a record,
        // with an empty reason (its class has no REASON field).
        int fired = 0;
        // The code is 10 plus the layout's index. "textcode" at index 2 is called with 12 but
        // ignores it and sends the text "42"; "good" at index 6 sends 16, the value expected in
        // the record below.
        for (size_t i = 0; i < built->traced.size(); ++i)
            if (built->traced[i]->fire) {
                built->traced[i]->fire(static_cast<uint32_t>(10 + i));
                ++fired;
            }
        check(fired == 2, "the text-code and the good source fired");
        const auto& list = e->getExitcodeList();
        check(list.size() == 1, "one record, got " + std::to_string(list.size()));
        if (list.size() == 1) {
            check(list[0].exitCode == 16, "exit code of the good source: " + std::to_string(list[0].exitCode));
            check(list[0].component == "top.good", "component " + list[0].component);
            check(list[0].kind == "HALT", "kind " + list[0].kind);
            check(list[0].reason.empty(), "empty reason");
        }
        // Ends the child at once with the collected result as its status. No destructors run, so
        // host, factory and evs are not torn down while the engine may still refer to them.
        std::_Exit(pyxtest::child::allOk ? 0 : 1);
    });
}
