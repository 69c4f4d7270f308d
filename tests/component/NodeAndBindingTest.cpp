// Node names, dynamic type names (checked with c++filt), bindings, call ids
// and behaviour lists.
#include "ConnectorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace conntest;

namespace {

TEST(Node, HierarchicalNames)
{
    NamedNode top("top"), mid("mid");
    mid.setParent(&top);
    vq::SlaveConnector<void()> c;
    // Without a name a connector answers with a placeholder, and without a parent its hierarchical
    // name is that same placeholder.
    EXPECT_EQ(c.getName(), "(unused connector)");
    EXPECT_EQ(c.getHierarchicalName(), "(unused connector)");
    EXPECT_EQ(c.getParent(), nullptr);
    c.setName("run");
    c.setParent(&mid);
    // Parent links are followed up to the root and the names joined with dots, outermost first:
    // top, mid, run.
    EXPECT_EQ(c.getHierarchicalName(), "top.mid.run");
    EXPECT_EQ(mid.getHierarchicalName(), "top.mid");
}

TEST(Node, SameDynamicTypeLooksAtTheMostDerivedClass)
{
    vq::SlaveConnector<void()> a, b;
    vq::MasterConnector<void()> m;
    // The pointer is narrowed to a base on purpose: comparing static types would call a and b
    // different, so only a lookup of the run-time type passes.
    const vq::Node* viaBase = static_cast<vq::ConnectorBase*>(&b);
    EXPECT_TRUE(vq::sameDynamicType(&a, viaBase));
    EXPECT_FALSE(vq::sameDynamicType(&a, &m));
}

std::string demangle(const std::string& mangled)
{
    // The -t option is needed because type names such as N2vq4PortE lack the _Z prefix by which
    // c++filt otherwise recognises a mangled symbol.
    const std::string cmd = "c++filt -t '" + mangled + "'";
    // unique_ptr skips its deleter for a null pointer, so pclose is not called when popen fails.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    if (!pipe)
        return "(popen failed)";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The type names that ports and connectors report are the mangled names of
// their classes; an independent demangler turns them back into the names.
TEST(Node, ReportedTypeNamesDemangleToTheClassNames)
{
    SamplePort port;
    vq::NullPort* np = vq::NullPort::instance();
    vq::DirectedConnector1<int, void> d(0);
    vq::PeerConnector0<void> p0;
    vq::SlaveConnector<bool(unsigned, int*, const char*, long&)> four;
    // The expected names follow the demangler's spelling, not the source's: unsigned becomes
    // "unsigned int" and const char* becomes "char const*". The indices 0, 1 and 2 rely on the
    // order in which SamplePort adds its behaviours.
    struct Case {
        const vq::Node* node;
        const char* name;
    } cases[] = {
        {&port, "conntest::SamplePort"},
        {port.getBehaviours()[0].connector, "vq::SlaveConnector<unsigned int (unsigned int)>"},
        {port.getBehaviours()[1].connector, "vq::MasterConnector<void (unsigned int)>"},
        {port.getBehaviours()[2].connector, "vq::PeerConnector<void ()>"},
        {np, "vq::NullPort"},
        {&d, "vq::DirectedConnector1<int, void>"},
        {&p0, "vq::PeerConnector0<void>"},
        {&four, "vq::SlaveConnector<bool (unsigned int, int*, char const*, long&)>"},
    };
    for (const Case& c : cases) {
        const std::string t = c.node->getTypeName();
        // GCC's raw type names may start with an asterisk as an internal mark; it must not reach
        // the reported name, since the demangler would not accept it.
        EXPECT_NE(t[0], '*');
        EXPECT_EQ(demangle(t), c.name) << t;
    }
}

// Each function returns a different number, so the result of an invocation tells which one ran. h
// is const to cover const member functions too.
struct Impl {
    int f() { return 1; }
    int g() { return 2; }
    int h() const { return 3; }
};

TEST(Binding, EqualityFollowsObjectAndMemberFunction)
{
    Impl x, y;
    using F = int (Impl::*)();
    EXPECT_EQ(vq::Binding(&x, &Impl::f), vq::Binding(&x, &Impl::f));
    EXPECT_NE(vq::Binding(&x, &Impl::f), vq::Binding(&x, &Impl::g));
    EXPECT_NE(vq::Binding(&x, &Impl::f), vq::Binding(&y, &Impl::f));
    // With a null member function on both sides the object still decides equality.
    EXPECT_EQ(vq::Binding(&x, F(nullptr)), vq::Binding(&x, F(nullptr)));
    EXPECT_NE(vq::Binding(&x, F(nullptr)), vq::Binding(&y, F(nullptr)));
    EXPECT_EQ(vq::Binding(&x, &Impl::h).invoke<int>(), 3);
    EXPECT_EQ(vq::invokeMemberBehaviour<int>(vq::Binding(&y, &Impl::g)), 2);
}

TEST(Binding, CallIdPrinting)
{
    vq::SlaveConnector<void()> c;
    // The id prints the address of the ConnectorBase part, so the expected text is made from a
    // pointer of that type.
    vq::ConnectorBase* owner = &c;
    const std::string a = addressOf(owner);
    // The largest 64-bit serial is reserved and prints as SPECIAL; the one just below it is still
    // an ordinary number.
    struct Case {
        uint64_t serial;
        std::string text;
    } cases[] = {{1, a + ":1"},
                 {42, a + ":42"},
                 {18446744073709551614ull, a + ":18446744073709551614"},
                 {18446744073709551615ull, a + ":SPECIAL"}};
    for (const Case& k : cases) {
        std::ostringstream os;
        vq::printCallId(os, vq::CallId{owner, k.serial});
        EXPECT_EQ(os.str(), k.text);
    }
}

TEST(Binding, BehaviourListOperations)
{
    Impl x, y;
    const vq::Binding f(&x, &Impl::f), g(&x, &Impl::g), fy(&y, &Impl::f);
    vq::BehaviourList a, b;
    a.normalBehaviours = {f, g, f};
    a.callIdBehaviours = {g};
    b.normalBehaviours = {fy};
    b.callIdBehaviours = {f, fy};
    a.append(b);
    EXPECT_EQ(a.normalBehaviours, (std::vector<vq::Binding>{f, g, f, fy}));
    EXPECT_EQ(a.callIdBehaviours, (std::vector<vq::Binding>{g, f, fy}));
    // Only the first match goes: f, g, f, fy becomes g, f, fy.
    a.removeNormal(f);
    EXPECT_EQ(a.normalBehaviours, (std::vector<vq::Binding>{g, f, fy}));
    a.removeCallId(fy);
    a.removeCallId(vq::Binding(&y, &Impl::g)); // absent: nothing happens
    EXPECT_EQ(a.callIdBehaviours, (std::vector<vq::Binding>{g, f}));
    // Appending a list to itself must double it, 3 entries to 6, without reading from a vector
    // that is growing at the same time.
    a.append(a);
    EXPECT_EQ(a.normalBehaviours.size(), 6u);
    a.clear();
    EXPECT_TRUE(a.empty());
}

TEST(Binding, OwnedBindingKeys)
{
    using Key = vq::OwnedBinding::Key;
    const auto mf = vq::MemberFunctionBytes::from(&Impl::f);
    const auto mg = vq::MemberFunctionBytes::from(&Impl::g);
    EXPECT_TRUE((Key{1, 2, mf} == Key{1, 2, mf}));
    EXPECT_FALSE((Key{1, 2, mf} == Key{1, 2, mg}));
    EXPECT_FALSE((Key{1, 2, mf} == Key{0, 2, mf}));
    // Ordered by the second word first, then the function, then the first word.
    EXPECT_TRUE((Key{9, 1, mf} < Key{0, 2, mf}));
    EXPECT_TRUE((Key{0, 2, mf} < Key{1, 2, mf}));
    // The order of two function addresses is not known in advance, so the test asks only that
    // exactly one direction holds. The first words 5 and 0 must not matter, because the functions
    // differ.
    EXPECT_NE((Key{5, 2, mf} < Key{0, 2, mg}), (Key{0, 2, mg} < Key{5, 2, mf}));
}

} // namespace
