// Interface registry: revision rule, exact-name lookup, enumeration order.
#include "foundation/registry/CAInterfaceRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using mdlapi::CAInterface;
using mdlapi::CAInterfaceRegistry;

// The tests compare this object's address and nothing else, so its own lookup can answer null
// throughout.
struct Dummy : CAInterface {
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// Names are copied into strings so the result does not depend on how long the visited pointers
// stay valid, and the calls are kept in order for comparison.
struct Collect : mdlapi::CAInterfaceVisitor {
    std::vector<std::pair<std::string, uint32_t>> seen;
    void Visit(const char* name, uint32_t rev) override { seen.emplace_back(name, rev); }
};

TEST(CAInterfaceRegistry, AnswersItselfAtRevisionZero)
{
    CAInterfaceRegistry reg("r", true);
    // 77 differs from the expected revision, so reading 0 afterwards proves that the lookup wrote
    // the variable.
    uint32_t rev = 77;
    EXPECT_EQ(reg.ObtainInterface("mdlapi.CAInterface", 0, &rev), &reg);
    EXPECT_EQ(rev, 0u);
    rev = 77;
    EXPECT_EQ(reg.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, &rev), &reg);
    EXPECT_EQ(rev, 0u);
    EXPECT_STREQ(reg.GetName(), "r");

    // With false the registry no longer answers to its own name, while the base interface name
    // still leads to it. A null revision pointer is accepted as well.
    CAInterfaceRegistry plain("p", false);
    EXPECT_EQ(plain.ObtainInterface("mdlapi.CAInterface", 0, nullptr), &plain);
    EXPECT_EQ(plain.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
}

TEST(CAInterfaceRegistry, MissesLeaveActualRevisionAlone)
{
    CAInterfaceRegistry reg("r");
    Dummy d;
    reg.RegisterInterface("vq.ComponentRegistry", 0, &d);
    // The last two names are one character longer than and a proper prefix of the registered one,
    // so matching by prefix in either direction would fail here.
    for (const char* name : {static_cast<const char*>(nullptr), "", "nope", "vq.ComponentRegistry2", "vq.Component"}) {
        uint32_t rev = 42;
        EXPECT_EQ(reg.ObtainInterface(name, 0, &rev), nullptr) << (name ? name : "(null)");
        EXPECT_EQ(rev, 42u);
    }
}

TEST(CAInterfaceRegistry, RevisionRuleAndMessage)
{
    CAInterfaceRegistry reg("r");
    Dummy d;
    reg.RegisterInterface("x.Y", 2, &d);
    // The requested revision is a minimum: 0, 1 and 2 are all met by revision 2, and rev receives
    // the registered 2, not the number asked for.
    for (uint32_t want : {0u, 1u, 2u}) {
        uint32_t rev = 9;
        EXPECT_EQ(reg.ObtainInterface("x.Y", want, &rev), &d);
        EXPECT_EQ(rev, 2u);
    }
    // Until revision errors are enabled the refusal is silent, and rev keeps its 9.
    testing::internal::CaptureStderr();
    uint32_t rev = 9;
    EXPECT_EQ(reg.ObtainInterface("x.Y", 3, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rev, 9u);

    reg.EnableRevisionErrors("You need a newer release of the tool to work with this plugin.\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg.ObtainInterface("x.Y", 3, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '3' of interface 'x.Y' requested than available (2).\n"
              "       You need a newer release of the tool to work with this plugin.\n");
}

TEST(CAInterfaceRegistry, OlderRevisionNeverReplacesNewer)
{
    CAInterfaceRegistry reg("r");
    Dummy a, b, c;
    reg.RegisterInterface("x", 2, &a);
    // Revision 1 is below the registered 2, so this call changes nothing. Registering at the same
    // revision 2 further down does replace the object, as does the higher 5.
    reg.RegisterInterface("x", 1, &b);
    uint32_t rev = 0;
    EXPECT_EQ(reg.ObtainInterface("x", 0, &rev), &a);
    EXPECT_EQ(rev, 2u);
    reg.RegisterInterface("x", 2, &c);
    EXPECT_EQ(reg.ObtainInterface("x", 0, nullptr), &c);
    reg.RegisterInterface("x", 5, &b);
    EXPECT_EQ(reg.ObtainInterface("x", 5, &rev), &b);
    EXPECT_EQ(rev, 5u);
}

TEST(CAInterfaceRegistry, NullObjectOrEmptyNameChangeNothing)
{
    CAInterfaceRegistry reg("r");
    Dummy d;
    reg.RegisterInterface("x", 0, nullptr);
    reg.RegisterInterface("", 0, &d);
    reg.RegisterInterface(nullptr, 0, &d);
    Collect c;
    reg.EnumerateInterfaces(&c);
    // The two entries are the registry's own names, present from construction; none of the three
    // calls above added a third.
    ASSERT_EQ(c.seen.size(), 2u);
}

TEST(CAInterfaceRegistry, EnumeratesInByteOrderPrefixFirst)
{
    CAInterfaceRegistry reg("r");
    Dummy d;
    reg.RegisterInterface("b", 3, &d);
    reg.RegisterInterface("B", 1, &d);
    // This name extends "mdlapi.CAInterface" and is itself a prefix of
    // "mdlapi.CAInterfaceRegistry", so it must land between the two built-in entries. "B" (0x42)
    // comes before "b" (0x62) because bytes are compared, not letters regardless of case.
    reg.RegisterInterface("mdlapi.CAInterfaceR", 4, &d);
    Collect c;
    reg.EnumerateInterfaces(&c);
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"B", 1}, {"b", 3}, {"mdlapi.CAInterface", 0}, {"mdlapi.CAInterfaceR", 4}, {"mdlapi.CAInterfaceRegistry", 0}};
    EXPECT_EQ(c.seen, want);
}

TEST(CAInterfaceRegistry, Unregister)
{
    CAInterfaceRegistry reg("r");
    Dummy d;
    reg.RegisterInterface("x", 7, &d);
    // Removing an unknown or null name is a no-op, which the lookup of "x" below confirms.
    reg.UnregisterInterface("unknown");
    reg.UnregisterInterface(nullptr);
    EXPECT_EQ(reg.ObtainInterface("x", 0, nullptr), &d);
    reg.UnregisterInterface("x");
    EXPECT_EQ(reg.ObtainInterface("x", 0, nullptr), nullptr);
    Collect c;
    reg.EnumerateInterfaces(&c);
    EXPECT_EQ(c.seen.size(), 2u);
}

} // namespace
