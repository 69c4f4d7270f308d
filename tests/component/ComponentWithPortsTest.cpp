// What only the general component does: the child hooks and the listing of
// a component without ports.
#include "ConnectorTestSupport.h"

#include "component/ComponentWithPorts.h"
#include "component/Port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Hooked : public vq::ComponentWithPorts {
public:
    explicit Hooked(const std::string& n) : vq::ComponentWithPorts(n) {}
    void childAdded(vq::ComponentBase* child) override
    {
        log.push_back("added " + child->getName() + (child->getParent() == this ? " (parented)" : ""));
    }
    void childRemoved(vq::ComponentBase* child) override { log.push_back("removed " + child->getName()); }
    std::vector<std::string> log;
};

TEST(ComponentWithPorts, RemoveChildCallsTheHookAlsoForANonChild)
{
    Hooked top("top");
    vq::ComponentWithPorts stranger("stranger");
    auto* child = new vq::ComponentWithPorts("child");
    top.addChild(child);
    top.removeChild(&stranger);
    top.removeChild(child);
    delete child;
    EXPECT_EQ(top.log, (std::vector<std::string>{"added child (parented)", "removed stranger", "removed child"}));
}

TEST(ComponentWithPorts, FindPortWithoutPortsPrintsTheTwoHeadLines)
{
    vq::ComponentWithPorts top("top");
    vq::ComponentWithPorts* sub = new vq::ComponentWithPorts("sub");
    top.addChild(sub);
    const std::string out = conntest::captureStdout([&] { sub->findPort("clk", 3); });
    EXPECT_EQ(out, "findPort() failed for 'clk[3]' in top.sub (N2vq18ComponentWithPortsE)\nPublished ports are:\n");
}

TEST(ComponentWithPorts, NamesAndTypeName)
{
    // The name is kept as given: colons are the generated base's business.
    vq::ComponentWithPorts c("a:b");
    EXPECT_EQ(c.getName(), "a:b");
    EXPECT_EQ(c.getHierarchicalName(), "a:b");
    EXPECT_EQ(c.getTypeName(), "N2vq18ComponentWithPortsE");
    EXPECT_TRUE(c.getParameterMap().empty());
}

} // namespace
