// A plug-in built from the public XOBA headers alone, with g++ and with
// clang++ as C++17, is called through the interface; the slot of every
// operation in its debug information follows the declaration order.
#include "XOBATestSupport.h"

#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xobatest;
using namespace mdlapi;

using CreateFn = CAInterface* (*)(int);

struct Plugin {
    std::string compiler;
    std::string path;
    void* handle = nullptr;
    CreateFn create = nullptr;
};

// Built once for the whole suite, one plug-in per compiler.
class XOBAPlugin : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<ScratchDir>("plugin");
        const fs::path include = dir->path() / "include";
        ASSERT_TRUE(makePublicIncludeTree(include));
        for (const std::string& cxx : pluginCompilers()) {
            Plugin p;
            p.compiler = cxx;
            p.path = (dir->path() / ("xoba_plugin_" + cxx + ".so")).string();
            // clang keeps every member in the debug information only when told to.
            const std::string debug = cxx == "clang++" ? " -g -fstandalone-debug" : " -g";
            const CommandResult r = runCommand(
                cxx + " " + kStrictCpp17 + debug + " -O1 -shared -fPIC -I" + pyxtest::shellQuote(include.string()) +
                " -o " + pyxtest::shellQuote(p.path) + " " +
                pyxtest::shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/tests/debug/hosts/xoba_plugin.cpp"));
            ASSERT_EQ(r.status, 0) << cxx << "\n" << r.output;
            p.handle = dlopen(p.path.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(p.handle, nullptr) << dlerror();
            p.create = reinterpret_cast<CreateFn>(dlsym(p.handle, "xoba_test_create"));
            ASSERT_NE(p.create, nullptr);
            plugins.push_back(p);
        }
    }
    // A plug-in that did not build must not let the tests pass without it.
    void SetUp() override { ASSERT_EQ(plugins.size(), pluginCompilers().size()); }

    static void TearDownTestSuite()
    {
        for (Plugin& p : plugins)
            dlclose(p.handle);
        plugins.clear();
        dir.reset();
    }

    static std::unique_ptr<ScratchDir> dir;
    static std::vector<Plugin> plugins;
};

std::unique_ptr<ScratchDir> XOBAPlugin::dir;
std::vector<Plugin> XOBAPlugin::plugins;

XOBA* asXOBA(CAInterface* object) { return static_cast<XOBA*>(object->ObtainInterface("mdlapi.XOBA2", 0, nullptr)); }

std::string lastNote(XOBA* x)
{
    char text[600];
    std::memset(text, 'x', sizeof text);
    uint32_t length = 0;
    EXPECT_EQ(x->XOBAXfaceGetError(sizeof text, &length, text), XOBA_STATUS_OK);
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

class HostCallback : public XOBACallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t bpt) override
    {
        events.push_back("mode " + std::to_string(mode) + " " + std::to_string(bpt));
    }
    void reset(uint32_t level) override { events.push_back("reset " + std::to_string(level)); }
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

    std::vector<std::string> events;
};

class HostDisassemblyReceiver : public XOBADisassemblerCB {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override
    {
        lines.push_back(std::to_string(mode) + "=" + name);
    }
    void ReceiveSourceReference(const XOBAAddr_t& a, const char* file, uint32_t line) override
    {
        lines.push_back(std::to_string(a.space) + ":" + std::to_string(a.address) + " " + file + ":" +
                        std::to_string(line));
    }
    void ReceiveDisassembly(const XOBAAddr_t& a, const char* opcodes, const char* text) override
    {
        lines.push_back(std::to_string(a.address) + " " + opcodes + " " + text);
    }

    std::vector<std::string> lines;
};

TEST_F(XOBAPlugin, PublicHeadersCompileAloneAsCpp17)
{
    const fs::path include = dir->path() / "include";
    for (const std::string& cxx : pluginCompilers()) {
        for (const std::string& h : publicHeaders()) {
            SCOPED_TRACE(cxx + " " + h);
            const fs::path src = dir->path() / "alone.cpp";
            {
                std::ofstream out(src);
                out << "#include \"" << h << "\"\n#include \"" << h << "\"\nint main() { return 0; }\n";
            }
            const CommandResult r =
                runCommand(cxx + " " + kStrictCpp17 + " -fsyntax-only -I" + pyxtest::shellQuote(include.string()) +
                           " " + pyxtest::shellQuote(src.string()));
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
}

// Every operation reaches the plug-in's own body with its arguments intact.
TEST_F(XOBAPlugin, EveryOperationReachesThePlugin)
{
    for (const Plugin& p : plugins) {
        SCOPED_TRACE(p.compiler);
        std::unique_ptr<CAInterface> object(p.create(0));
        XOBA* x = asXOBA(object.get());
        ASSERT_NE(x, nullptr);
        uint32_t n = 77;
        uint64_t u64 = 0;
        bool flag = false;
        XOBATargetFeatures_t features{};
        XOBATargetInfo_t info{};
        XOBAParameterInfo_t params[2]{};
        XOBAParameterValue_t values[2]{};
        XOBAFactoryErrorMessage_t error{};
        XOBAExecMode_t modes[2]{};
        XOBAResetLevel_t levels[1]{};
        XOBAException_t exceptions[1]{};
        XOBAPipeStage_t stages[1]{};
        XOBAPipeStageField_t stageFields[1]{};
        XOBARegGroup_t groups[1]{};
        XOBARegInfo_t regInfo{};
        uint32_t components[4]{};
        XOBAReg_t reg{};
        uint64_t pcs[2]{};
        XOBAMemSpaceInfo_t spaces[1]{};
        XOBAMemBlockInfo_t blocks[1]{};
        uint8_t data[8]{};
        uint32_t overlays[1]{};
        XOBABptDescription_t bpts[1]{};
        XOBABptRequest_t request{};
        XOBACacheInfo_t cache{};
        bool dirty[1]{}, valid[1]{true};
        char names[16], parameters[4], response[32];
        const XOBAAddrComplete_t at{5, {3, 0x1000}};

        struct Case {
            std::string note;
            std::function<XOBAReturn_t()> call;
            XOBAReturn_t result;
        };
        const std::vector<Case> cases = {
            {"XOBAXfaceGetFeatures", [&] { return x->XOBAXfaceGetFeatures(&features); }, XOBA_STATUS_OK},
            {"XOBAXfaceBypass 4 ping 32", [&] { return x->XOBAXfaceBypass(4, "pingpong", 32, response); },
             XOBA_STATUS_OK},
            {"XOBAGetTargetInfo", [&] { return x->XOBAGetTargetInfo(&info); }, XOBA_STATUS_OK},
            {"XOBAGetParameters 0 2", [&] { return x->XOBAGetParameters(0, 2, &n, params); }, XOBA_STATUS_OK},
            {"XOBAGetParameterInfo cpi", [&] { return x->XOBAGetParameterInfo("cpi", params); },
             XOBA_STATUS_ArgNotSupported},
            {"XOBAGetParameterValues 2 id=1",
             [&] {
                 values[0].parameterID = 1;
                 return x->XOBAGetParameterValues(2, &n, values);
             },
             XOBA_STATUS_OK},
            {"XOBASetParameters 1 -3",
             [&] {
                 values[0].intValue = -3;
                 return x->XOBASetParameters(1, values, &error);
             },
             XOBA_STATUS_IllegalArgument},
            {"XOBAExecGetModes 0 2", [&] { return x->XOBAExecGetModes(0, 2, &n, modes); }, XOBA_STATUS_OK},
            {"XOBAExecGetResetLevels 1 1", [&] { return x->XOBAExecGetResetLevels(1, 1, &n, levels); }, XOBA_STATUS_OK},
            {"XOBAExecSetMode 4", [&] { return x->XOBAExecSetMode(XOBA_EXECMODE_HighLevelStep); }, XOBA_STATUS_OK},
            {"XOBAExecGetMode", [&] { return x->XOBAExecGetMode(&n); }, XOBA_STATUS_OK},
            {"XOBAExecSingleStep 3 -1 1", [&] { return x->XOBAExecSingleStep(3, -1, 1); }, XOBA_STATUS_OK},
            {"XOBAExecReset 2", [&] { return x->XOBAExecReset(2); }, XOBA_STATUS_OK},
            {"XOBAExecContinue", [&] { return x->XOBAExecContinue(); }, XOBA_STATUS_OK},
            {"XOBAExecStop", [&] { return x->XOBAExecStop(); }, XOBA_STATUS_TargetBusy},
            {"XOBAExecGetExceptions 0 1", [&] { return x->XOBAExecGetExceptions(0, 1, &n, exceptions); },
             XOBA_STATUS_OK},
            {"XOBAExecAssertException 7 2", [&] { return x->XOBAExecAssertException(7, XOBA_EXCEPTION_Pulse); },
             XOBA_STATUS_OK},
            {"XOBAExecGetPipeStages 0 1", [&] { return x->XOBAExecGetPipeStages(0, 1, &n, stages); }, XOBA_STATUS_OK},
            {"XOBAExecGetPipeStageFields 2 1", [&] { return x->XOBAExecGetPipeStageFields(2, 1, &n, stageFields); },
             XOBA_STATUS_OK},
            {"XOBAExecLoadApplication a.elf 1 0 -x",
             [&] { return x->XOBAExecLoadApplication("a.elf", true, false, "-x"); }, XOBA_STATUS_OK},
            {"XOBAExecUnloadApplication a.elf", [&] { return x->XOBAExecUnloadApplication("a.elf"); }, XOBA_STATUS_OK},
            {"XOBAExecGetLoadedApplications 0 1 16 4",
             [&] {
                 return x->XOBAExecGetLoadedApplications(0, 1, &n, names, sizeof names, parameters, sizeof parameters);
             },
             XOBA_STATUS_OK},
            {"XOBAGetInstructionCount", [&] { return x->XOBAGetInstructionCount(u64); }, XOBA_STATUS_OK},
            {"XOBAGetCycleCount 1", [&] { return x->XOBAGetCycleCount(u64, true); }, XOBA_STATUS_OK},
            {"XOBARegGetGroups 0 1", [&] { return x->XOBARegGetGroups(0, 1, &n, groups); }, XOBA_STATUS_OK},
            {"XOBARegGetMap 1 0 1", [&] { return x->XOBARegGetMap(1, 0, 1, &n, &regInfo); }, XOBA_STATUS_OK},
            {"XOBARegGetCompound 16 0 4", [&] { return x->XOBARegGetCompound(16, 0, 4, &n, components); },
             XOBA_STATUS_OK},
            {"XOBARegWrite 1 r5=beef o1 1",
             [&] {
                 reg.regNumber = 5;
                 reg.bytes[0] = 0xef;
                 reg.bytes[1] = 0xbe;
                 reg.offset128 = 1;
                 return x->XOBARegWrite(1, &reg, &n, 1);
             },
             XOBA_STATUS_OK},
            {"XOBARegRead 1 r5 0", [&] { return x->XOBARegRead(1, &reg, &n, 0); }, XOBA_STATUS_OK},
            {"XOBAGetCommitedPCs 0 2", [&] { return x->XOBAGetCommitedPCs(0, 2, &n, pcs); }, XOBA_STATUS_OK},
            {"XOBAMemGetSpaces 0 1", [&] { return x->XOBAMemGetSpaces(0, 1, &n, spaces); }, XOBA_STATUS_OK},
            {"XOBAMemGetBlocks 3 0 1", [&] { return x->XOBAMemGetBlocks(3, 0, 1, &n, blocks); }, XOBA_STATUS_OK},
            {"XOBAMemWrite o5 s3 0x1000 2 4 aa 1",
             [&] {
                 data[0] = 0xaa;
                 return x->XOBAMemWrite(at, 2, 4, data, &n, 1);
             },
             XOBA_STATUS_OK},
            {"XOBAMemRead o5 s3 0x1000 2 4 0", [&] { return x->XOBAMemRead(at, 2, 4, data, &n, 0); }, XOBA_STATUS_OK},
            {"XOBAMemGetOverlays 0 1", [&] { return x->XOBAMemGetOverlays(0, 1, &n, overlays); }, XOBA_STATUS_OK},
            {"XOBABptSet type1 0x1000 x==1 cond1=99 trig6",
             [&] {
                 request.address = at;
                 request.type = XOBA_BPT_MEMORY;
                 std::strcpy(request.conditions, "x==1");
                 request.useFormalCondition = true;
                 request.formalCondition.conditionOperator = XOBA_BPT_COND_EQUALS;
                 request.formalCondition.comparisonValue = 99;
                 request.triggerType = XOBA_BPT_TRIGGER_ON_WRITE | XOBA_BPT_TRIGGER_ON_MODIFY;
                 return x->XOBABptSet(&request, &n);
             },
             XOBA_STATUS_OK},
            {"XOBABptGetList 0 1", [&] { return x->XOBABptGetList(0, 1, &n, bpts); }, XOBA_STATUS_OK},
            {"XOBABptRead 12", [&] { return x->XOBABptRead(12, &request); }, XOBA_STATUS_IllegalArgument},
            {"XOBABptClear 11", [&] { return x->XOBABptClear(11); }, XOBA_STATUS_OK},
            {"XOBABptConfigure 11 1", [&] { return x->XOBABptConfigure(11, XOBA_BPT_Enable); }, XOBA_STATUS_OK},
            {"XOBAGetCacheInfo 3", [&] { return x->XOBAGetCacheInfo(3, &cache); }, XOBA_STATUS_OK},
            {"XOBACacheRead s3 0x40 1 1",
             [&] {
                 return x->XOBACacheRead(XOBAAddr_t{3, 0x40}, 1, data, data + 4, dirty, valid, &n, 1);
             },
             XOBA_STATUS_OK},
            {"XOBACacheWrite s3 0x80 1 10 0",
             [&] {
                 return x->XOBACacheWrite(XOBAAddr_t{3, 0x80}, 1, data, data, dirty, valid, &n, 0);
             },
             XOBA_STATUS_OK},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.note);
            EXPECT_EQ(c.call(), c.result);
            EXPECT_EQ(lastNote(x), c.note);
        }

        // What came back, record by record.
        EXPECT_STREQ(features.targetName, "plugin-core");
        EXPECT_EQ(features.nPCRegNum, 15u);
        EXPECT_EQ(features.handledBreakpoints, 3u);
        EXPECT_TRUE(features.nExtendedTargetFeaturesRegNumValid);
        EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, 99u);
        EXPECT_STREQ(features.canonicalMemoryDescription, "mem");
        EXPECT_TRUE(features.canCompleteMultipleInstructionsPerCycle);
        EXPECT_STREQ(response, "bypassed");
        EXPECT_EQ(info.id, 7u);
        EXPECT_STREQ(info.instanceName, "top.cpu");
        EXPECT_STREQ(info.componentType, "Core");
        EXPECT_EQ(info.numberOfParameters, 3u);
        EXPECT_TRUE(info.executesSoftware);
        EXPECT_EQ(info.systemID, 42u);
        EXPECT_TRUE(info.canRunInBackground);
        EXPECT_STREQ(params[0].name, "cpi");
        EXPECT_EQ(params[0].minValue, -5);
        EXPECT_EQ(params[0].defaultValue, 1);
        EXPECT_STREQ(values[1].stringValue, "value");
        EXPECT_EQ(error.errorCode, 5u);
        EXPECT_STREQ(error.message, "value is out of range");
        EXPECT_EQ(error.severity, uint32_t(XOBAFACT_SEVERITY_ERROR));
        EXPECT_STREQ(modes[0].name, "Run");
        EXPECT_STREQ(names, "app.axf");
        EXPECT_STREQ(parameters, "-v");
        EXPECT_EQ(regInfo.regNumber, 16u);
        ASSERT_EQ(regInfo.symbols.numSymbols, 2u);
        EXPECT_STREQ(regInfo.symbols.symbols[1], "SVC");
        EXPECT_EQ(regInfo.canonicalRegisterNumber, 0x10u);
        EXPECT_EQ(components[1], 2u);
        EXPECT_EQ(reg.bytes[15], 20u);
        EXPECT_EQ(pcs[0], 0x100u);
        EXPECT_EQ(spaces[0].maxAddress, ~0ull);
        EXPECT_EQ(spaces[0].endianness, 2u);
        EXPECT_EQ(spaces[0].canonicalMemoryNumber, 0x1000u);
        EXPECT_EQ(blocks[0].supportedMultiplesOfMAU[1], 4u);
        EXPECT_EQ(blocks[0].invariance, 8u);
        EXPECT_EQ(data[7], static_cast<uint8_t>(0x1000 + 7));
        EXPECT_EQ(bpts[0].bptNumber, 11u);
        EXPECT_EQ(bpts[0].bptInfo.formalCondition.comparisonValue, 99u);
        EXPECT_EQ(bpts[0].bptInfo.triggerType, 6u);
        EXPECT_EQ(cache.associativity, 4u);
        EXPECT_TRUE(cache.writeThrough);

        EXPECT_EQ(x->XOBAGetPC(), 0x80000000ull);
        EXPECT_EQ(lastNote(x), "XOBAGetPC");
        EXPECT_EQ(x->XOBAGetPC(&flag), 0xffffffff00001000ull);
        EXPECT_TRUE(flag);
        EXPECT_EQ(lastNote(x), "XOBAGetPC bool");
        const XOBAAddrComplete_t phys = x->XOBAVirtualToPhysical(XOBAAddrComplete_t{1, {2, 0xc0001234}});
        EXPECT_EQ(lastNote(x), "XOBAVirtualToPhysical 0xc0001234");
        EXPECT_EQ(phys.overlay, 1u);
        EXPECT_EQ(phys.location.space, 3u);
        EXPECT_EQ(phys.location.address, 0x0001234u);
        const XOBAAddrComplete_t virt = x->XOBAPhysicalToVirtual(phys);
        EXPECT_EQ(lastNote(x), "XOBAPhysicalToVirtual 0x1234");
        EXPECT_EQ(virt.overlay, 2u);
        EXPECT_EQ(virt.location.address, 0xc0001234u);
    }
}

TEST_F(XOBAPlugin, CallbacksAndDisassemblerCrossTheBoundary)
{
    for (const Plugin& p : plugins) {
        SCOPED_TRACE(p.compiler);
        std::unique_ptr<CAInterface> object(p.create(0));
        XOBA* x = asXOBA(object.get());
        ASSERT_NE(x, nullptr);

        HostCallback cb;
        char enable[XOBA_CB_EnableCount] = {};
        enable[XOBA_CB_ModeChange] = 1;
        ASSERT_EQ(x->XOBAXfaceAddCallback(&cb, enable), XOBA_STATUS_OK);
        EXPECT_EQ(lastNote(x), "XOBAXfaceAddCallback 10");
        x->XOBAExecContinue();
        x->XOBAExecStop();
        x->XOBAExecReset(1);
        enable[XOBA_CB_ModeChange] = 0;
        enable[XOBA_CB_Reset] = 1;
        ASSERT_EQ(x->XOBAXfaceAddCallback(&cb, enable), XOBA_STATUS_OK);
        x->XOBAExecContinue();
        x->XOBAExecReset(3);
        EXPECT_EQ(cb.events, (std::vector<std::string>{"mode 1 0", "mode 2 9", "reset 3"}));
        EXPECT_EQ(x->XOBAXfaceRemoveCallback(&cb), XOBA_STATUS_OK);
        EXPECT_EQ(lastNote(x), "XOBAXfaceRemoveCallback known");

        XOBADisassembler* d = x->XOBAGetDisassembler();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(lastNote(x), "XOBAGetDisassembler");
        uint32_t rev = 9;
        EXPECT_EQ(d->ObtainInterface("mdlapi.XOBADisassembler2", 0, &rev), d);
        EXPECT_EQ(rev, 0u);
        EXPECT_EQ(d->ObtainInterface("mdlapi.XOBADisassembler2", 1, &rev), nullptr);
        EXPECT_EQ(d->GetType(), XOBA_DISASSEMBLER_TYPE_SOURCELEVEL);
        EXPECT_EQ(d->GetModeCount(), 2u);
        EXPECT_EQ(d->GetCurrentMode(), 1u);
        HostDisassemblyReceiver r;
        d->GetModeNames(&r);
        XOBAAddr_t next{};
        EXPECT_EQ(d->GetDisassembly(&r, XOBAAddr_t{3, 0x100}, &next, 1, 2), XOBA_DISASSEMBLER_STATUS_OK);
        EXPECT_EQ(next.space, 3u);
        EXPECT_EQ(next.address, 0x108u);
        EXPECT_EQ(d->GetSourceReferenceForAddress(&r, XOBAAddr_t{3, 0x40}), XOBA_DISASSEMBLER_STATUS_OK);
        EXPECT_EQ(r.lines,
                  (std::vector<std::string>{"0=h32", "1=quib", "256 c0de0001 insn1.0", "260 c0de0001 insn1.1",
                                            "3:64 main.c:16"}));
        XOBAAddr_t found{};
        EXPECT_EQ(d->GetAddressForSourceReference("main.c", 8, &found), XOBA_DISASSEMBLER_STATUS_OK);
        EXPECT_EQ(found.address, 32u);
        EXPECT_EQ(d->GetAddressForSourceReference("other.c", 8, &found), XOBA_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS);
        uint32_t type = 7;
        EXPECT_EQ(d->GetInstructionType(XOBAAddr_t{3, 0x100}, &type), XOBA_DISASSEMBLER_STATUS_OK);
        EXPECT_EQ(type, uint32_t(XOBA_DISASSEMBLER_INSTRUCTION_TYPE_CALL));
    }
}

// Interface lookup of a plug-in target: revision 0 only, null names refused,
// a null revision output accepted.
TEST_F(XOBAPlugin, ObtainInterfaceRevisionRules)
{
    for (const Plugin& p : plugins) {
        for (int kind : {0, 1}) {
            SCOPED_TRACE(p.compiler + " kind " + std::to_string(kind));
            std::unique_ptr<CAInterface> object(p.create(kind));
            uint32_t rev = 5;
            EXPECT_EQ(object->ObtainInterface("mdlapi.XOBA2", 1, &rev), nullptr);
            EXPECT_EQ(rev, 5u);
            EXPECT_EQ(object->ObtainInterface("mdlapi.XOBA2", 0, &rev), object.get());
            EXPECT_EQ(rev, 0u);
            EXPECT_EQ(object->ObtainInterface("mdlapi.XOBA2", 0, nullptr), object.get());
            EXPECT_EQ(object->ObtainInterface("mdlapi.CAInterface", 0, nullptr), object.get());
            EXPECT_EQ(object->ObtainInterface(nullptr, 0, &rev), nullptr);
            EXPECT_EQ(object->ObtainInterface("", 0, &rev), nullptr);
            EXPECT_EQ(object->ObtainInterface("mdlapi.XOBA3", 0, &rev), nullptr);
        }
    }
}

// A plug-in target that keeps every default: status 4, nothing written.
TEST_F(XOBAPlugin, DefaultsAnswerNotSupportedAndWriteNothing)
{
    for (const Plugin& p : plugins) {
        SCOPED_TRACE(p.compiler);
        std::unique_ptr<CAInterface> object(p.create(1));
        XOBA* x = asXOBA(object.get());
        ASSERT_NE(x, nullptr);
        XOBATargetInfo_t info;
        std::memset(&info, 0xa5, sizeof info);
        uint32_t n = 0xdeadbeef;
        uint64_t count = 17;
        bool isVirtual = true;
        EXPECT_EQ(x->XOBAExecStop(), XOBA_STATUS_CmdNotSupported);
        EXPECT_EQ(x->XOBAGetTargetInfo(&info), XOBA_STATUS_CmdNotSupported);
        EXPECT_EQ(x->XOBAExecGetMode(&n), XOBA_STATUS_CmdNotSupported);
        EXPECT_EQ(x->XOBAGetParameterValues(0, &n, nullptr), XOBA_STATUS_CmdNotSupported);
        EXPECT_EQ(x->XOBAGetCycleCount(count, true), XOBA_STATUS_CmdNotSupported);
        EXPECT_EQ(x->XOBAGetPC(), 0u);
        EXPECT_EQ(x->XOBAGetPC(&isVirtual), 0u);
        EXPECT_EQ(x->XOBAGetDisassembler(), nullptr);
        const XOBAAddrComplete_t a = x->XOBAVirtualToPhysical(XOBAAddrComplete_t{1, {2, 3}});
        EXPECT_EQ(a.overlay, 0u);
        EXPECT_EQ(a.location.space, 0u);
        EXPECT_EQ(a.location.address, 0u);
        EXPECT_EQ(n, 0xdeadbeefu);
        EXPECT_EQ(count, 17u);
        EXPECT_TRUE(isVirtual);
        for (size_t i = 0; i < sizeof info; ++i)
            ASSERT_EQ(reinterpret_cast<const unsigned char*>(&info)[i], 0xa5) << i;
    }
}

// Slot of every virtual operation from the DWARF of each plug-in:
// slots 0 and 1 are the destructor pair, 2 ObtainInterface.
TEST_F(XOBAPlugin, VirtualSlotsFollowTheDeclarationOrder)
{
    ASSERT_TRUE(haveTool("llvm-dwarfdump") && haveTool("c++filt")) << "llvm-dwarfdump and c++filt read the slots";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"mdlapi::CAInterface", {"ObtainInterface(char const*, unsigned int, unsigned int*)"}},
        {"mdlapi::XOBA",
         {"XOBAXfaceGetFeatures",
          "XOBAXfaceGetError",
          "XOBAXfaceAddCallback",
          "XOBAXfaceRemoveCallback",
          "XOBAXfaceBypass",
          "XOBAGetTargetInfo",
          "XOBAGetParameters",
          "XOBAGetParameterInfo",
          "XOBAGetParameterValues",
          "XOBASetParameters",
          "XOBAExecGetModes",
          "XOBAExecGetResetLevels",
          "XOBAExecSetMode",
          "XOBAExecGetMode",
          "XOBAExecSingleStep",
          "XOBAExecReset",
          "XOBAExecContinue",
          "XOBAExecStop",
          "XOBAExecGetExceptions",
          "XOBAExecAssertException",
          "XOBAExecGetPipeStages",
          "XOBAExecGetPipeStageFields",
          "XOBAExecLoadApplication",
          "XOBAExecUnloadApplication",
          "XOBAExecGetLoadedApplications",
          "XOBAGetInstructionCount",
          "XOBAGetCycleCount",
          "XOBARegGetGroups",
          "XOBARegGetMap",
          "XOBARegGetCompound",
          "XOBARegWrite",
          "XOBARegRead",
          "XOBAGetPC()",
          "XOBAGetPC(bool*)",
          "XOBAGetCommitedPCs",
          "XOBAMemGetSpaces",
          "XOBAMemGetBlocks",
          "XOBAMemWrite",
          "XOBAMemRead",
          "XOBAMemGetOverlays",
          "XOBABptGetList",
          "XOBABptRead",
          "XOBABptSet",
          "XOBABptClear",
          "XOBABptConfigure",
          "XOBAGetCacheInfo",
          "XOBACacheRead",
          "XOBACacheWrite",
          "XOBAGetDisassembler",
          "XOBAVirtualToPhysical",
          "XOBAPhysicalToVirtual"}},
        {"mdlapi::XOBACallbackObj",
         {"appliOpen", "appliInput", "appliOutput", "appliClose", "doString", "modeChange", "reset", "cycleTick",
          "killInterface", "bypass", "lookupSymbol", "refresh"}},
        {"mdlapi::XOBADisassembler",
         {"GetType", "GetModeCount", "GetModeNames", "GetCurrentMode", "GetSourceReferenceForAddress",
          "GetAddressForSourceReference", "GetDisassembly", "GetInstructionType"}},
        {"mdlapi::XOBADisassemblerCB", {"ReceiveModeName", "ReceiveSourceReference", "ReceiveDisassembly"}},
    };
    static const std::regex linkage(R"~(DW_AT_linkage_name\s+\("(\w+)"\))~");
    static const std::regex slot(R"(DW_AT_vtable_elem_location\s+\(DW_OP_constu 0x([0-9a-f]+)\))");

    for (const Plugin& p : plugins) {
        SCOPED_TRACE(p.compiler);
        const CommandResult dump = runCommand("llvm-dwarfdump --debug-info " + pyxtest::shellQuote(p.path));
        ASSERT_EQ(dump.status, 0) << dump.output.substr(0, 2000);
        // One (mangled name, slot) per virtual member function entry.
        std::map<std::string, unsigned long> slots;
        std::string mangled;
        std::istringstream in(dump.output);
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (line.find("DW_TAG_") != std::string::npos)
                mangled.clear();
            else if (std::regex_search(line, m, linkage))
                mangled = m[1];
            else if (!mangled.empty() && std::regex_search(line, m, slot))
                slots[mangled] = std::stoul(m[1], nullptr, 16);
        }
        const fs::path names = dir->path() / ("mangled-" + p.compiler + ".txt");
        {
            std::ofstream out(names);
            for (const auto& [name, s] : slots)
                out << name << "\n";
        }
        const CommandResult demangled = runCommand("c++filt < " + pyxtest::shellQuote(names.string()));
        ASSERT_EQ(demangled.status, 0);
        std::istringstream dm(demangled.output);
        std::map<std::string, std::map<unsigned long, std::string>> seen; // class -> slot -> member
        for (const auto& [name, s] : slots) {
            std::string plain;
            std::getline(dm, plain);
            for (const auto& [cls, members] : expected) {
                const std::string prefix = cls + "::";
                if (plain.rfind(prefix, 0) != 0)
                    continue;
                const std::string member = plain.substr(prefix.size());
                if (member.substr(0, member.find('(')).find("::") == std::string::npos)
                    seen[cls][s] = member;
            }
        }
        for (const auto& [cls, members] : expected) {
            SCOPED_TRACE(cls);
            const unsigned long first = cls == "mdlapi::CAInterface" ? 2 : 3;
            std::map<unsigned long, std::string> want;
            for (size_t i = 0; i < members.size(); ++i)
                want[first + i] = members[i];
            std::map<unsigned long, std::string> got;
            for (const auto& [s, member] : seen[cls]) {
                // Overloads are told apart by their parameters, the rest by name.
                const std::string base = member.substr(0, member.find('('));
                const bool overloaded = base == "XOBAGetPC" || cls == "mdlapi::CAInterface";
                got[s] = overloaded ? member : base;
            }
            EXPECT_EQ(got, want);
        }
    }
}

} // namespace
