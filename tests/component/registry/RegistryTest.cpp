// The component registry's look-ups and enumeration, and the per-simulation registry of shared objects.
#include "component/context/SimulationContext.h"
#include "component/registry/ComponentRegistry.h"
#include "component/registry/Registry.h"
#include "foundation/registry/CAInterfaceRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests two registries, one stacked on the other. The component registry maps names to interface
// pointers, and the registry of shared objects is itself stored in it under "SingletonRegistry". A
// look-up starts at the context's global interface, asks it for the component registry and then
// for the named component. The shared registry lives by a reference count, one for its creation
// and one for each entry in use, and the tests follow that count step by step until the last
// release destroys what is still stored.
class Thing : public mdlapi::CAInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t rev, uint32_t* actual) override
    {
        // Serves revisions 0 to 2 and reports 2 as the actual one. A request for 1 therefore
        // succeeds with 2, and a request for 3 gets null.
        if (std::string(name) == "test.Thing" && rev <= 2) {
            if (actual)
                *actual = 2;
            return this;
        }
        return nullptr;
    }
};

class Names : public vq::ComponentVisitor {
public:
    void visit(const char* name, mdlapi::CAInterface*) override { seen.emplace_back(name); }
    std::vector<std::string> seen;
};

class Context : public vq::SimulationContext {
public:
    // Both members are already constructed when this body runs, although they are declared further
    // down. Registering by address ties the entry to the life of this context.
    Context() { global.RegisterInterface("vq.ComponentRegistry", 0, &components); }
    mdlapi::CAInterface* getGlobalInterface() override { return &global; }
    mdlapi::CAInterfaceRegistry global{"global"};
    vq::SimpleComponentRegistry components;
};

// Logs what the registry destroys and in which order. It keeps a reference to the test's log, so
// the log must still exist when the disposer is called.
struct CountingDisposer : vq::RegistryDisposer {
    explicit CountingDisposer(std::vector<std::string>& l) : log(l) {}
    // The cast is valid only for entries stored as a pointer to std::string.
    void destroyObject(void* object) override { log.push_back("object " + *static_cast<std::string*>(object)); }
    void destroySelf() override
    {
        log.push_back("disposer");
        // Must be created with new, because it deletes itself here.
        delete this;
    }
    std::vector<std::string>& log;
};

} // namespace

TEST(ComponentRegistry, InterfacesLookupAndEnumeration)
{
    vq::SimpleComponentRegistry r;
    // Starts at 99 so that the expected 0 must have been written by the call.
    uint32_t rev = 99;
    EXPECT_EQ(r.ObtainInterface("vq.ComponentRegistry", 0, &rev), &r);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(r.ObtainInterface("mdlapi.CAInterface", 0, nullptr), &r);
    EXPECT_EQ(r.ObtainInterface("vq.ComponentRegistry", 1, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface("other", 0, nullptr), nullptr);

    Thing a, b, c;
    r.registerComponent("b", &b);
    r.registerComponent("a", &a);
    // Neither a missing name nor a missing component creates an entry: the enumeration below sees
    // just "b".
    r.registerComponent(nullptr, &c);
    r.registerComponent("c", nullptr);
    EXPECT_EQ(r.adjustUseCount("a", 3), 3u);
    r.registerComponent("a", &c); // replaces, use count back to 0
    EXPECT_EQ(r.lookupComponent("a"), &c);
    EXPECT_EQ(r.adjustUseCount("a", 1), 1u);
    // An unknown name answers 0 and not the requested 1, so no count is started for it.
    EXPECT_EQ(r.adjustUseCount("nobody", 1), 0u);
    EXPECT_EQ(r.lookupComponent(nullptr), nullptr);

    // A deactivated component disappears from the enumeration but can still be looked up by name.
    r.deactivateComponent("a");
    Names names;
    r.enumerateComponents(&names);
    EXPECT_EQ(names.seen, std::vector<std::string>{"b"});
    EXPECT_EQ(r.lookupComponent("a"), &c);
    r.enumerateComponents(nullptr);
    r.unregisterComponent("b");
    r.unregisterComponent("never");
    r.unregisterComponent(nullptr);
    EXPECT_EQ(r.lookupComponent("b"), nullptr);

    mdlapi::CAInterfaceRegistry target("forward");
    // Given a target, the registry passes interface requests on to it. It then no longer offers
    // its own "vq.ComponentRegistry", because the target does not know that name.
    vq::SimpleComponentRegistry forwarded(&target);
    EXPECT_EQ(forwarded.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), &target);
    EXPECT_EQ(forwarded.ObtainInterface("vq.ComponentRegistry", 0, nullptr), nullptr);
}

TEST(ComponentRegistry, FindComponentInRegistryReportsEachFailure)
{
    Context ctx;
    Thing thing;
    ctx.components.registerComponent("thing", &thing);
    // A valid interface without a component registry behind it, needed to reach the fourth
    // failure.
    mdlapi::CAInterfaceRegistry noRegistry("empty");
    // Each row spoils a single argument and keeps the others usable, so the message can be traced
    // to that one cause.
    struct Case {
        mdlapi::CAInterface* global;
        const char* component;
        const char* ifName;
        uint32_t revision;
        const char* error;
    } cases[] = {
        {nullptr, "thing", "test.Thing", 0, "componentRegistryInterface pointer may not be NULL"},
        {ctx.getGlobalInterface(), nullptr, "test.Thing", 0, "componentName pointer may not be NULL"},
        {ctx.getGlobalInterface(), "thing", nullptr, 0, "ifName pointer may not be NULL"},
        {&noRegistry, "thing", "test.Thing", 0, "ComponentRegistry interface not found"},
        {ctx.getGlobalInterface(), "other", "test.Thing", 0, "component not found in component registry"},
        {ctx.getGlobalInterface(), "thing", "test.Thing", 3, "interface not found"},
        {ctx.getGlobalInterface(), "thing", "test.Other", 0, "interface not found"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(vq::findComponentInRegistry(c.global, c.component, c.ifName, c.revision, nullptr, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    uint32_t actual = 0;
    // A successful look-up must leave the error text as it was.
    std::string error = "untouched";
    EXPECT_EQ(vq::findComponentInRegistry(ctx.getGlobalInterface(), "thing", "test.Thing", 1, &actual, &error), &thing);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(error, "untouched");
    // The error pointer is optional, even when the look-up fails.
    EXPECT_EQ(vq::findComponentInRegistry(nullptr, "thing", "x", 0, nullptr, nullptr), nullptr);
}

TEST(Registry, ReleaseOnAFreshContextCreatesAndDestroysAtOnce)
{
    Context ctx;
    vq::Registry::releaseRegistry(&ctx);
    EXPECT_EQ(ctx.components.lookupComponent("SingletonRegistry"), nullptr);
}

TEST(Registry, ObjectsLiveUntilTheRegistryGoes)
{
    Context ctx;
    std::vector<std::string> log;
    std::string one = "one", two = "two", three = "three";
    // The strings live on the test's stack. The disposer only logs them and does not free them.
    vq::Registry::setObject(&ctx, "a", &one, new CountingDisposer(log));
    auto* found = ctx.components.lookupComponent("SingletonRegistry");
    ASSERT_NE(found, nullptr);
    uint32_t rev = 7;
    EXPECT_EQ(found->ObtainInterface("vq.SingletonRegistry", 0, &rev), found);
    EXPECT_EQ(rev, 0u);
    EXPECT_NE(found->ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(found->ObtainInterface("vq.SingletonRegistry", 1, nullptr), nullptr);
    // Gives direct access to the count and the entries, which the static functions do not show.
    auto* registry = static_cast<vq::Registry*>(found);
    EXPECT_EQ(registry->references, 2); // creation + entry

    // With false the look-up takes no use, so the single release below is enough to bring the
    // entry to 0.
    EXPECT_EQ(vq::Registry::getObject(&ctx, "a", false), &one);
    EXPECT_EQ(vq::Registry::getObject(&ctx, "missing", true), nullptr);
    vq::Registry::releaseObject(&ctx, "a"); // use count 0: stays stored
    EXPECT_EQ(registry->references, 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(vq::Registry::getObject(&ctx, "a", true), &one); // back to 1: one more reference
    EXPECT_EQ(registry->references, 2);
    vq::Registry::releaseObject(&ctx, "a");
    vq::Registry::releaseObject(&ctx, "a"); // never below 0
    vq::Registry::releaseObject(&ctx, "never");
    EXPECT_EQ(registry->objects.at("a").useCount, 0);

    // replacing a held entry gives back its reference (its holder keeps the object)
    vq::Registry::setObject(&ctx, "held", &two, nullptr);
    EXPECT_EQ(registry->references, 2);
    // The old entry gives back one reference and the new one takes one, so the count stays at 2.
    vq::Registry::setObject(&ctx, "held", &three, nullptr);
    EXPECT_EQ(registry->references, 2);
    vq::Registry::releaseObject(&ctx, "held");
    EXPECT_EQ(registry->references, 1);

    // an old object that nobody holds is disposed of when replaced
    vq::Registry::setObject(&ctx, "a", &two, new CountingDisposer(log));
    EXPECT_EQ(log, (std::vector<std::string>{"object one", "disposer"}));
    vq::Registry::releaseObject(&ctx, "a");

    log.clear();
    // Drops the creation reference from 1 to 0. "held" was stored without a disposer, so only the
    // entry "a" appears in the log.
    vq::Registry::releaseRegistry(&ctx); // the last reference
    EXPECT_EQ(log, (std::vector<std::string>{"object two", "disposer"}));
    EXPECT_EQ(ctx.components.lookupComponent("SingletonRegistry"), nullptr);
}

TEST(Registry, AContextWithoutComponentRegistryIsAnError)
{
    vq::SimulationContext bare;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq::Registry::getObject(&bare, "x", true), nullptr);
    // A null context is tried as well; it must return quietly, just as the bare one does.
    vq::Registry::setObject(nullptr, "x", nullptr, nullptr);
    vq::Registry::releaseRegistry(&bare);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vq.SingletonRegistry: the simulation context offers no component registry"), std::string::npos);
}
