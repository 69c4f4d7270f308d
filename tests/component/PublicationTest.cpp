// Publication, lookup, unpublishing, XOBA-interface keys and children, the
// same for both component classes.
#include "ConnectorTestSupport.h"

#include "component/Component.h"
#include "component/ComponentWithPorts.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "component/protocols/VQControlProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using conntest::addressOf;
using conntest::captureStdout;
using conntest::SamplePort;

// The pointer is never read; its type alone selects the overload, so typed tests can write one
// call with a null C* for either class.
std::unique_ptr<vq::ComponentWithPorts> makeComponent(const std::string& name, vq::ComponentWithPorts*)
{
    return std::make_unique<vq::ComponentWithPorts>(name);
}
// Component takes a second constructor argument, which is the reason for having these two
// functions.
std::unique_ptr<vq::Component> makeComponent(const std::string& name, vq::Component*)
{
    return std::make_unique<vq::Component>(name, nullptr);
}

// Ports a class publishes by itself, hidden from the case tables.
std::vector<std::string> ownPorts(vq::ComponentWithPorts*) { return {}; }
std::vector<std::string> ownPorts(vq::Component*) { return {"$control", "$extra_control_port"}; }

template <class C>
std::vector<std::string> publishedNames(const C& c)
{
    std::vector<std::string> names;
    for (const auto& [n, p] : c.getPublishedPorts())
        names.push_back(n);
    std::vector<std::string> own = ownPorts(static_cast<C*>(nullptr));
    // Names come out in the map's order, which is by name, so the expected lists in the case table
    // must be sorted. Without the filter every list for vq::Component would also need its two
    // control ports.
    std::erase_if(names, [&](const std::string& n) { return std::find(own.begin(), own.end(), n) != own.end(); });
    return names;
}

template <class C>
class Publication : public testing::Test {
protected:
    std::unique_ptr<C> cpu = makeComponent("cpu", static_cast<C*>(nullptr));
    SamplePort a, b, c;
};

using ComponentClasses = testing::Types<vq::ComponentWithPorts, vq::Component>;
// Each TYPED_TEST below runs once per class in the list, so an expectation has to hold for both.
TYPED_TEST_SUITE(Publication, ComponentClasses);

// The edge cases of publishing, finding and unpublishing, each a short
// script of calls and the names left published.
TYPED_TEST(Publication, CaseTable)
{
    using C = TypeParam;
    // The script gets a fresh component and three unpublished ports and does its own checks on the
    // way; published is compared after it returns.
    struct Case {
        std::string label;
        std::function<void(C&, SamplePort&, SamplePort&, SamplePort&)> script;
        std::vector<std::string> published;
    };
    const std::vector<Case> cases = {
        {"indexed publish",
         [](C& k, SamplePort& a, SamplePort&, SamplePort&) {
             EXPECT_TRUE(k.publishSlavePort("b", &a, 2));
             // The index becomes part of the name, so "b" with index 2 and the plain text "b[2]"
             // lead to the same entry.
             EXPECT_EQ(a.getName(), "b[2]");
             EXPECT_EQ(&k.findPort("b[2]"), &a);
             EXPECT_EQ(&k.findPort("b", 2), &a);
             EXPECT_EQ(k.lookupPort("b", 2), &a);
         },
         {"b[2]"}},
        {"index beyond 32 bits is not asked for; the largest one is",
         [](C& k, SamplePort& a, SamplePort&, SamplePort&) {
             // The largest unsigned value is an ordinary index and must not be taken as a mark for
             // "no index".
             EXPECT_TRUE(k.publishPeerPort("irq", &a, 4294967295u));
             EXPECT_EQ(k.lookupPort("irq[4294967295]"), &a);
         },
         {"irq[4294967295]"}},
        {"lookup of a missing name is silent",
         [](C& k, SamplePort&, SamplePort&, SamplePort&) {
             // The inner check runs within the capture, so both the null result and the silence
             // are tested. findPort, in contrast, prints a report for a missing name.
             EXPECT_EQ(captureStdout([&] { EXPECT_EQ(k.lookupPort("nothing"), nullptr); }), "");
             EXPECT_EQ(captureStdout([&] { EXPECT_EQ(k.lookupPort("nothing", 1), nullptr); }), "");
         },
         {}},
        {"unpublishPorts with count 0 removes nothing",
         [](C& k, SamplePort& a, SamplePort& b, SamplePort&) {
             k.publishMasterPort("q", &a, 0);
             k.publishMasterPort("q", &b, 1);
             k.unpublishPorts("q", 0);
         },
         {"q[0]", "q[1]"}},
        {"unpublishPorts removes 0..count-1 and ignores absent names",
         [](C& k, SamplePort& a, SamplePort& b, SamplePort& c) {
             k.publishMasterPort("q", &a, 0);
             k.publishMasterPort("q", &b, 2);
             k.publishMasterPort("q", &c, 3);
             // Count 3 covers q[0], q[1] and q[2]. q[1] was never published and is passed over,
             // without ending the loop before q[2]; q[3] lies outside.
             k.unpublishPorts("q", 3);
         },
         {"q[3]"}},
        {"unpublishPort(port) removes the first entry in name order only",
         [](C& k, SamplePort& a, SamplePort&, SamplePort&) {
             k.publishSlavePort("y", &a);
             k.publishSlavePort("x", &a);
             // The same port is published under two names. x goes although y was published first,
             // because the search follows the name order of the map.
             EXPECT_TRUE(k.unpublishPort(&a));
             // The port keeps the name it got last, and its parent.
             EXPECT_EQ(a.getName(), "x");
             EXPECT_EQ(a.getParent(), &k);
         },
         {"y"}},
        {"unpublishPort(port) of an unpublished port",
         [](C& k, SamplePort& a, SamplePort& b, SamplePort&) {
             k.publishSlavePort("a", &a);
             EXPECT_FALSE(k.unpublishPort(&b));
         },
         {"a"}},
        {"unpublishPort(name) hands the port back",
         [](C& k, SamplePort& a, SamplePort&, SamplePort&) {
             k.publishSlavePort("a", &a);
             EXPECT_EQ(k.unpublishPort("a"), &a);
             // The second call finds nothing and answers null. Unpublishing does not reset the
             // parent, so the port still points to the component.
             EXPECT_EQ(k.unpublishPort("a"), nullptr);
             EXPECT_EQ(a.getParent(), &k);
         },
         {}},
        {"a null port is refused",
         [](C& k, SamplePort&, SamplePort&, SamplePort&) {
             EXPECT_EQ(captureStdout([&] { EXPECT_FALSE(k.publishSlavePort("n", nullptr)); }), "");
         },
         {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.label);
        // New objects for each case, so that names and parents from one script cannot affect the
        // next.
        auto k = makeComponent("cpu", static_cast<C*>(nullptr));
        SamplePort a, b, c;
        tc.script(*k, a, b, c);
        EXPECT_EQ(publishedNames(*k), tc.published);
    }
}

// The first port stays; the second is reported, keeps its own name and
// parent (it holds no place here) and the call answers false.
TYPED_TEST(Publication, DuplicateNameKeepsTheFirstPortAndLeavesTheSecondAlone)
{
    auto& cpu = *this->cpu;
    SamplePort& first = this->a;
    SamplePort& second = this->b;
    conntest::NamedNode elsewhere("dsp");
    // The second port gets a name and a parent beforehand; otherwise the test could not tell "left
    // alone" from "never set". They also show up in the report as dsp.out.
    second.setName("out");
    second.setParent(&elsewhere);
    EXPECT_TRUE(cpu.publishMasterPort("irq", &first));
    // Starts as true so that the false checked below can only come from the call.
    bool result = true;
    const std::string out = captureStdout([&] { result = cpu.publishSlavePort("irq", &second); });
    EXPECT_FALSE(result);
    EXPECT_EQ(out,
              "publishPeerPort(irq, dsp.out @" + addressOf(&second) + ") : a port with that name already exists!\n");
    EXPECT_EQ(&cpu.findPort("irq"), &first);
    EXPECT_EQ(first.getName(), "irq");
    EXPECT_EQ(first.getParent(), &cpu);
    EXPECT_EQ(second.getName(), "out");
    EXPECT_EQ(second.getParent(), &elsewhere);
}

TYPED_TEST(Publication, FindPortFailureListsThePublishedPorts)
{
    auto& cpu = *this->cpu;
    cpu.publishSlavePort("p", &this->a);
    cpu.publishSlavePort("q", &this->b, 1);
    vq::Port* result = nullptr;
    const std::string out = captureStdout([&] { result = &cpu.findPort("missing"); });
    // findPort returns a reference and so cannot answer null; the shared null port stands for a
    // missing one.
    EXPECT_EQ(result, vq::NullPort::instance());
    std::string expected = "findPort() failed for 'missing' in " + cpu.getHierarchicalName() + " (" +
        vq::dynamicTypeName(typeid(cpu)) + ")\nPublished ports are:\n";
    // The expected list is built from the live map, because vq::Component also lists the ports it
    // publishes itself. Each line gives the name and the port's run-time type.
    for (const auto& [n, p] : cpu.getPublishedPorts())
        expected += "\t" + n + "\t" + vq::dynamicTypeName(typeid(*p)) + "\n";
    EXPECT_EQ(out, expected);
    // Nothing connects to what findPort answers for a missing name.
    SamplePort peer;
    EXPECT_FALSE(result->connect(&peer));
}

TYPED_TEST(Publication, XOBAInterfaceKeys)
{
    auto& cpu = *this->cpu;
    mdlapi::CAInterfaceRegistry whole("whole"), cache("cache"), other("other");
    // The empty key stands for the component itself and adds no dot: it becomes "top.cpu", while
    // "l2" becomes "top.cpu.l2". The caller's prefix has to bring its own trailing dot.
    cpu.registerXOBAInterface("", &whole);
    cpu.registerXOBAInterface("l2", &cache);
    cpu.registerXOBAInterface("l2", &other); // the first stays
    // An entry under the component's own key is set in advance, to see whether filling the map
    // overwrites it.
    vq::XOBAInterfaceMap map{{"top.cpu", &other}};
    cpu.populateXOBAMap(map, "top.");
    // A key already in the map keeps its value.
    EXPECT_EQ(map, (vq::XOBAInterfaceMap{{"top.cpu", &other}, {"top.cpu.l2", &cache}}));
    map.clear();
    cpu.populateXOBAMap(map, "top.");
    EXPECT_EQ(map, (vq::XOBAInterfaceMap{{"top.cpu", &whole}, {"top.cpu.l2", &cache}}));
    // Getting cache and not other shows that the second registration under "l2" was ignored; the
    // null that follows shows it was not queued either.
    EXPECT_EQ(cpu.unregisterXOBAInterface("l2"), &cache);
    EXPECT_EQ(cpu.unregisterXOBAInterface("l2"), nullptr);
    EXPECT_EQ(cpu.unregisterXOBAInterface(""), &whole);
}

// A node whose destruction is logged.
class Leaf : public vq::ComponentWithPorts {
public:
    // The log is kept by reference and written in the destructor, so it must outlive the leaf.
    Leaf(const std::string& n, std::vector<std::string>& log) : vq::ComponentWithPorts(n), log(log)
    {
        // The member control already exists when the constructor body runs, so its address can be
        // published here.
        publishSlavePort("$control", &control);
    }
    ~Leaf() override { log.push_back(getName()); }
    vq::VQControlProtocol control;
    std::vector<std::string>& log;
};

TYPED_TEST(Publication, ChildrenAreOwnedAndDeletedInListOrder)
{
    std::vector<std::string> log;
    {
        auto top = makeComponent("top", static_cast<TypeParam*>(nullptr));
        // The children are created with plain new because addChild hands them over to top, which
        // deletes them.
        auto* first = new Leaf("first", log);
        auto* second = new Leaf("second", log);
        auto* kept = new Leaf("kept", log);
        top->addChild(first);
        top->addChild(second);
        top->addChild(first); // a second entry would be deleted twice
        top->addChild(nullptr);
        top->addChild(kept);
        EXPECT_EQ(first->getParent(), top.get());
        EXPECT_EQ(top->getChildren(), (std::vector<vq::ComponentBase*>{first, second, kept}));
        // Removing a child gives ownership back without deleting it, so the delete below is the
        // only one.
        top->removeChild(kept); // back to the caller
        EXPECT_EQ(top->getChildren().size(), 2u);
        delete kept;
        EXPECT_EQ(log, std::vector<std::string>{"kept"});
    }
    // Destroying top deletes the two remaining children in the order they were added; the repeated
    // first appears once.
    EXPECT_EQ(log, (std::vector<std::string>{"kept", "first", "second"}));
}

} // namespace
