// The CPI-per-class plug-in: construction outcomes, the registered factory,
// profile requests, and handlers that outlive the plug-in.
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "support/StandInCore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture object, so files written under dir by one test can't be seen by
// another.
class CPIPerClassPluginTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place, which is why it gets the string's
        // writable buffer and dir is assigned afterwards, once the final name is known.
        std::string tmpl = (fs::temp_directory_path() / "cpi-plugin-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is returned and a plug-in opens it.
    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path p = dir / name;
        std::ofstream(p) << text;
        return p.string();
    }
    // Builds one plug-in parameter. The struct starts zeroed, and snprintf cuts text that would
    // overflow stringValue while keeping the terminator.
    static mdlapi::XOBAParameterValue_t value(uint32_t id, const std::string& text, uint32_t type = 1)
    {
        mdlapi::XOBAParameterValue_t v{};
        v.parameterID = id;
        v.dataType = type;
        std::snprintf(v.stringValue, sizeof v.stringValue, "%s", text.c_str());
        return v;
    }
    // Constructs a plug-in through its factory and hands back what it printed meanwhile, replacing
    // the old contents of out and err. The caller must end the plug-in's life with releaseOut. No
    // capture may be open on entry, because gtest allows one per stream at a time.
    CPIPerClassPlugin* make(const std::vector<mdlapi::XOBAParameterValue_t>& values, std::string& out, std::string& err,
                            const char* instanceName = "cpi")
    {
        CaptureStdout();
        CaptureStderr();
        // static_cast checks nothing at run time, so the result is usable here because this
        // factory builds CPIPerClassPlugin objects. An empty list is passed as a count of 0 with a
        // null pointer.
        auto* p = static_cast<CPIPerClassPlugin*>(
            static_cast<YRB::v1::PluginInstance*>(CPIPerClassPlugin::factory().instantiate(
                instanceName, static_cast<uint32_t>(values.size()), values.empty() ? nullptr : values.data())));
        err = GetCapturedStderr();
        out = GetCapturedStdout();
        return p;
    }
    // release() destroys the plug-in, so p dangles once this returns; the captured text includes
    // the destructor's message.
    static std::string releaseOut(CPIPerClassPlugin* p)
    {
        CaptureStdout();
        p->release();
        return GetCapturedStdout();
    }

    fs::path dir;
    // An opcode belongs to a class when its masked bits equal Value: 0x01000005 & 0xFF000000 is
    // 0x01000000, so it is ADDI and costs 2. MapCpu ties instance names starting with top.core to
    // ToyType.
    const std::string valid = "DefineCpuType ToyType ISets=H32\n"
                              "DefineClass ADDI Mask=0xFF000000 Value=0x01000000 ISet=H32\n"
                              "DefineClass B Mask=0xFF000000 Value=0x02000000 ISet=H32\n"
                              "DefineCpi ADDI ISet=H32 CpuType=ToyType Cpi=2\n"
                              "DefineCpi B ISet=H32 CpuType=ToyType Cpi=3\n"
                              "MapCpu top.core* ToCpuType=ToyType\n";
};

TEST_F(CPIPerClassPluginTest, ConstructionOutcomes)
{
    const std::string good = write("good.cpi", valid);
    const std::string undefinedClass = write("bad.cpi",
                                             "DefineCpuType ToyType ISets=H32\n"
                                             "DefineCpi Nope ISet=H32 CpuType=ToyType Cpi=2\n");
    // The values go to the factory in order; out must match stdout exactly, while errors tells
    // just whether anything reached stderr. The id 7 row expects the same result as no parameters
    // at all, whereas id 0 with empty text is an error with no stdout message.
    struct Case {
        std::vector<mdlapi::XOBAParameterValue_t> values;
        const char* out;
        bool loaded;
        bool errors;
    } cases[] = {
        {{}, "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n", false, false},
        {{value(7, good)}, "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n", false, false},
        {{value(0, "")}, "", false, true},
        {{value(0, undefinedClass)},
         "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately\n",
         false,
         true},
        {{value(0, good)}, "CPIPerClassPlugin: constructed - CPI file loaded correctly\n", true, false},
        // Found by its id alone; the first of two counts.
        {{value(3, ""), value(0, good, 3), value(0, "")},
         "CPIPerClassPlugin: constructed - CPI file loaded correctly\n",
         true,
         false},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // Even a failed load yields a live plug-in object, so each row can go on to query it and
        // release it.
        CPIPerClassPlugin* p = make(c.values, out, err);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(!err.empty(), c.errors) << err;
        EXPECT_EQ(p->isLoaded(), c.loaded);
        CaptureStdout();
        // Without a loaded file create() returns null, and the delete below is then a no-op. A
        // real interface is deleted before its plug-in is released.
        CPIPluginInterface* i = p->create();
        EXPECT_EQ(GetCapturedStdout(),
                  c.loaded ? "CPIPerClassPlugin: create() returns a interface\n"
                           : "CPIPerClassPlugin: create() returned a null interface\n");
        EXPECT_EQ(i != nullptr, c.loaded);
        delete i;
        EXPECT_EQ(releaseOut(p), "CPIPerClassPlugin: destructed\n");
    }
}

TEST_F(CPIPerClassPluginTest, ProfilesThroughTheRegisteredFactory)
{
    pyxtest::StandInSimulation sim;
    pyxtest::ServiceComponent<CPIPluginInterface> component("CPIPluginInterface");
    // The component has to be in the registry before RegisterSimulation runs, since the plug-in's
    // factory is expected to land in it.
    sim.registry.registerComponent("CPIPluginInterface", &component);
    std::string out, err;
    CPIPerClassPlugin* p = make({value(0, write("good.cpi", valid))}, out, err, "any.name");
    ASSERT_EQ(p->RegisterSimulation(&sim), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(component.factories.size(), 1u);

    // One capture spans both create() calls and all four requests, so the comparison also fixes
    // the order of the messages.
    CaptureStdout();
    CPIPluginInterface* a = component.factories[0]->create();
    CPIPluginInterface* b = component.factories[0]->create();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // The four requests cover the lookup order. The instance pattern gives ToyType although the
    // type says "Other"; with no pattern match, the type name picks the profile; with neither, a
    // usable handler still comes back. Null names are treated as empty strings.
    vq::CpiPluginHandlerInterface* mapped = a->getCoreProfile("top.core0", "Other");
    vq::CpiPluginHandlerInterface* byType = b->getCoreProfile("elsewhere", "ToyType");
    vq::CpiPluginHandlerInterface* fallback = b->getCoreProfile("elsewhere", "Other");
    vq::CpiPluginHandlerInterface* noName = b->getCoreProfile(nullptr, nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "CPIPerClassPlugin: create() returns a interface\n"
              "CPIPerClassPlugin: create() returns a interface\n"
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"top.core0\" of Type:\"Other\"\n"
              "CPIPerClassPlugin:top.core0 matched top.core* (mapped to ToyType)\n"
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"elsewhere\" of Type:\"ToyType\"\n"
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"elsewhere\" of Type:\"Other\"\n"
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"\" of Type:\"\"\n");
    // With ToyType, 0x02000000 is class B and costs 3, while 0x03000000 fits no class and costs
    // 1.0. The fallback handlers give 1.0 for every opcode here.
    struct Cpi {
        uint32_t op;
        double toy, fallback;
    } cpis[] = {{0x01000005, 2.0, 1.0}, {0x02000000, 3.0, 1.0}, {0x03000000, 1.0, 1.0}};
    for (const Cpi& c : cpis) {
        EXPECT_DOUBLE_EQ(mapped->ComputeCpi(c.op, 0), c.toy);
        EXPECT_DOUBLE_EQ(byType->ComputeCpi(c.op, 0), c.toy);
        EXPECT_DOUBLE_EQ(fallback->ComputeCpi(c.op, 0), c.fallback);
        EXPECT_DOUBLE_EQ(noName->ComputeCpi(c.op, 0), c.fallback);
    }
    // Releasing null is accepted, and a handler may go back through a different interface than the
    // one that made it: fallback came from b.
    a->releaseCoreProfile(nullptr);
    a->releaseCoreProfile(fallback);
    b->releaseCoreProfile(noName);
    // byType also came from b but is used again below, so a handler must not depend on its
    // interface staying alive.
    delete b;

    // A second file adds its profile after those already there.
    const std::string more = write("more.cpi",
                                   "DefineCpuType OtherType ISets=H32\n"
                                   "DefineClass ADDI Mask=0xFF000000 Value=0x01000000 ISet=H32\n"
                                   "DefineCpi ADDI ISet=H32 CpuType=OtherType Cpi=5\n");
    CaptureStderr();
    CaptureStdout();
    // Loading through an interface changes the mapping held by the plug-in itself, as the profile
    // checks on p show. The missing file returns false, adds no profile and leaves the earlier
    // ones in place.
    EXPECT_TRUE(a->loadCpiFile(more.c_str()));
    EXPECT_FALSE(a->loadCpiFile((dir / "missing.cpi").c_str()));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_NE(GetCapturedStderr(), "");
    ASSERT_EQ(p->getMapping().profiles().size(), 2u);
    EXPECT_EQ(p->getMapping().profiles()[1]->getName(), "OtherType");
    delete a;

    // Handlers a core still holds stay valid once the plug-in is gone.
    EXPECT_EQ(releaseOut(p), "CPIPerClassPlugin: destructed\n");
    // Both interfaces and the plug-in are gone by now, so the handlers must keep alive whatever
    // profile data they read. The test owns them and deletes them directly.
    EXPECT_DOUBLE_EQ(mapped->ComputeCpi(0x02000000, 0), 3.0);
    EXPECT_DOUBLE_EQ(byType->ComputeCpi(0x01000000, 0), 2.0);
    delete mapped;
    delete byType;
}

// Two plug-ins live side by side under different instance names, yet their construction output and
// getName() must be identical, so the instance name must not leak into either.
TEST_F(CPIPerClassPluginTest, MessagesCarryThePluginNameForEveryInstanceName)
{
    std::string out1, out2, err;
    CPIPerClassPlugin* p1 = make({}, out1, err, "CPIPerClass");
    CPIPerClassPlugin* p2 = make({}, out2, err, "CPIPerClass1");
    EXPECT_EQ(out1, out2);
    EXPECT_STREQ(p1->getName(), "CPIPerClassPlugin");
    EXPECT_STREQ(p2->getName(), "CPIPerClassPlugin");
    releaseOut(p1);
    releaseOut(p2);
}

} // namespace
