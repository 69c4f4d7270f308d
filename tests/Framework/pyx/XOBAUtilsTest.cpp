// The target access utility against fake targets: PC writes, memory writes,
// breakpoints with and without a program-memory search, register texts and
// error messages.
#include "support/FakeXOBATarget.h"
#include "Framework/pyx/XOBAUtils.h"
#include "support/RecordingXOBAReport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mdlapi;
using pyx::XOBAUtils;
using pyxtest::FakeXOBATarget;
using pyxtest::RecordingXOBAReport;

struct UtilsFixture : ::testing::Test {
    RecordingXOBAReport report;
    FakeXOBATarget target;

    std::vector<std::string> traces() const { return report.traces("XOBAUtils"); }
    bool traced(const std::string& text) const
    {
        const auto t = traces();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // text with "%p" standing for the target's address
    std::string ptr(const std::string& text) const
    {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&target));
        std::string out = text;
        out.replace(out.find("%p"), 2, address);
        return out;
    }
};

TEST_F(UtilsFixture, WithoutATargetEveryOperationFails)
{
    XOBAUtils u;
    XOBAUtils fromNull(nullptr);
    uint8_t byte = 1;
    EXPECT_FALSE(u.setPC(0x10));
    EXPECT_FALSE(u.writeMemory(0, 0, 1, 1, &byte));
    EXPECT_FALSE(u.bptSet(0x10, false, 0, 0));
    EXPECT_FALSE(fromNull.setPC(0x10));
    EXPECT_EQ(u.getError(), "target has no XOBA");
    EXPECT_TRUE(traced("setPC(): target has no XOBA"));
    EXPECT_TRUE(traced("writeMemory(): target has no XOBA"));
    EXPECT_TRUE(traced("bptSet(): target has no XOBA"));
    EXPECT_TRUE(traced("XOBAUtils()"));
    EXPECT_TRUE(traced("XOBAUtils(if_=(nil))"));
}

TEST_F(UtilsFixture, SetPCWritesOneLittleEndianRegister)
{
    target.features.nPCRegNum = 15;
    XOBAUtils u(&target);
    ASSERT_TRUE(u.setPC(0x1122334455667788ull));
    ASSERT_EQ(target.regWrites.size(), 1u);
    const XOBAReg_t& r = target.regWrites[0];
    EXPECT_EQ(r.regNumber, 15u);
    const uint8_t expected[16] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(r.bytes, expected, 16), 0);
    EXPECT_EQ(r.offset128, 0);
    EXPECT_FALSE(r.isUndefined);
    EXPECT_EQ(r.attribute, uint32_t(XOBA_REG_READ_WRITE));
    EXPECT_EQ(u.getError(), "unknown error");
    EXPECT_TRUE(traced("setPC(addr_=0x1122334455667788)"));

    target.regWriteAnswer = 0; // OK but nothing written
    EXPECT_FALSE(u.setPC(4));
    EXPECT_TRUE(traced(ptr("setPC(): %p: error writing PC register")));
}

TEST_F(UtilsFixture, ATargetWithoutPCFailsWithoutAnyCall)
{
    XOBAUtils u(&target); // nPCRegNum 0xFFFFFFFF
    const int before = target.calls;
    EXPECT_FALSE(u.setPC(0x100));
    EXPECT_EQ(target.calls, before);
    EXPECT_TRUE(traced(ptr("setPC(): %p: target has no PC register")));
}

TEST_F(UtilsFixture, MemoryWritesPassUnitsAndReportFailures)
{
    XOBAUtils u(&target);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(u.writeMemory(3, 0x2000, 3, 2, data));
    ASSERT_EQ(target.memWrites.size(), 1u);
    EXPECT_EQ(target.memWrites[0].space, 3u);
    EXPECT_EQ(target.memWrites[0].address, 0x2000u);
    EXPECT_EQ(target.memWrites[0].units, 3u);
    EXPECT_EQ(target.memWrites[0].unitSize, 2u);
    EXPECT_EQ(target.memWrites[0].bytes, std::vector<uint8_t>(data, data + 6));
    target.rejectedWrites.insert(0x3000);
    EXPECT_FALSE(u.writeMemory(3, 0x3000, 1, 1, data));
    EXPECT_TRUE(traced(ptr("writeMemory(): %p: error writing to address=0x3000")));
    EXPECT_EQ(u.getError(), "target returned error 3");
    target.errorText = "address not mapped";
    EXPECT_EQ(u.getError(), "address not mapped");
}

TEST_F(UtilsFixture, ErrorTextIsWholeWhetherOrNotItsLengthCountsTheTerminator)
{
    XOBAUtils u(&target);
    const uint8_t data[1] = {1};
    target.rejectedWrites.insert(0x3000);
    EXPECT_FALSE(u.writeMemory(3, 0x3000, 1, 1, data));
    for (const bool withTerminator : {true, false}) {
        for (const char* text : {"x", "address not mapped"}) {
            SCOPED_TRACE(std::string(text) + (withTerminator ? " (length + 1)" : " (length)"));
            target.errorLengthCountsTerminator = withTerminator;
            target.errorText = text;
            EXPECT_EQ(u.getError(), text);
        }
    }
    // a text of 1023 characters fills the buffer with its terminator
    target.errorLengthCountsTerminator = false;
    target.errorText = std::string(2000, 'e');
    EXPECT_EQ(u.getError(), std::string(1023, 'e'));
}

TEST_F(UtilsFixture, BreakpointsFindProgramMemoryInOneQuery)
{
    target.features.handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM;
    for (uint32_t i = 0; i < 250; ++i)
        target.spaces.push_back(FakeXOBATarget::space(i + 10, i == 230));
    target.features.nrMemSpaces = 250;
    XOBAUtils u(&target);
    ASSERT_TRUE(u.bptSet(0x400, true, 3, XOBAUtils::kProgramMemory));
    EXPECT_EQ(target.spaceRequests, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 250}}));
    ASSERT_EQ(target.breakpoints.size(), 1u);
    const XOBABptRequest_t& b = target.breakpoints[0];
    EXPECT_EQ(b.address.overlay, 0u);
    EXPECT_EQ(b.address.location.space, 240u);
    EXPECT_EQ(b.address.location.address, 0x400u);
    EXPECT_EQ(b.enabled, 1u);
    EXPECT_TRUE(b.useFormalCondition);
    EXPECT_EQ(b.formalCondition.conditionOperator, 0x80000000u);
    EXPECT_EQ(b.formalCondition.threadID, 3u);
    EXPECT_EQ(b.conditions[0], 0);
    EXPECT_EQ(b.type, 0u);
    EXPECT_EQ(b.temporary, 0u);
    EXPECT_TRUE(traced("bptSet(addr_=0x400, condThreadID_=true, threadID_=3)"));

    ASSERT_TRUE(u.bptSet(0x500, false, 9, 7)); // explicit space: no search
    EXPECT_EQ(target.spaceRequests.size(), 1u);
    EXPECT_EQ(target.breakpoints[1].address.location.space, 7u);
    EXPECT_EQ(target.breakpoints[1].formalCondition.conditionOperator, 0u);
    EXPECT_EQ(target.breakpoints[1].formalCondition.threadID, 0u);
}

// A count no target has is asked for only up to the bound, in one query.
TEST_F(UtilsFixture, AHugeSpaceCountIsAskedForUpToTheBound)
{
    target.features.handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM;
    target.features.nrMemSpaces = 0xFFFFFFFFu;
    target.spaces = {FakeXOBATarget::space(4, true)};
    XOBAUtils u(&target);
    ASSERT_TRUE(u.bptSet(0x40, false, 0, XOBAUtils::kProgramMemory));
    EXPECT_EQ(target.spaceRequests, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 65536}}));
    EXPECT_EQ(target.breakpoints.at(0).address.location.space, 4u);
}

// A target without memory spaces has no program memory: the breakpoint
// fails as such, not with an error of a query for no records.
TEST_F(UtilsFixture, ATargetWithoutSpacesHasNoProgramMemory)
{
    struct NoSpaces : FakeXOBATarget {
        XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                      XOBAMemSpaceInfo_t* out) override
        {
            if (!actual || !out)
                return XOBA_STATUS_IllegalArgument; // as a component's default debug interface answers
            return FakeXOBATarget::XOBAMemGetSpaces(start, desired, actual, out);
        }
    } bare;
    bare.features.handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM;
    bare.features.nrMemSpaces = 0;
    XOBAUtils u(&bare);
    EXPECT_FALSE(u.bptSet(0x10, false, 0, XOBAUtils::kProgramMemory));
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&bare));
    EXPECT_TRUE(traced(std::string("bptSet(): ") + address + ": program memory not found"));
    EXPECT_EQ(u.getError(), "unknown error");
    EXPECT_TRUE(bare.breakpoints.empty());
}

TEST_F(UtilsFixture, BreakpointFailures)
{
    {
        XOBAUtils u(&target); // no program breakpoints
        EXPECT_FALSE(u.bptSet(0x10, false, 0, 0));
        EXPECT_TRUE(traced(ptr("bptSet(): %p: target cannot handle breakpoints")));
    }
    target.features.handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM;
    target.features.nrMemSpaces = 2;
    target.spaces = {FakeXOBATarget::space(0, false), FakeXOBATarget::space(1, false)};
    {
        XOBAUtils u(&target);
        EXPECT_FALSE(u.bptSet(0x10, false, 0, XOBAUtils::kProgramMemory));
        EXPECT_TRUE(traced(ptr("bptSet(): %p: program memory not found")));
        EXPECT_TRUE(target.breakpoints.empty());
    }
    target.bptStatus = XOBA_STATUS_ArgNotSupported;
    {
        XOBAUtils u(&target);
        EXPECT_FALSE(u.bptSet(0x10, false, 0, 1));
        EXPECT_TRUE(traced(ptr("bptSet(): %p: error setting breakpoint")));
        EXPECT_EQ(u.getError(), "target returned error 5");
    }
}

TEST_F(UtilsFixture, RegisterTextsAreReadChunkByChunk)
{
    XOBAUtils u(&target);
    const struct {
        std::string stored;
        std::string read;
        int chunks;
    } cases[] = {
        {"short", "short", 1},
        {std::string(16, 'x'), std::string(16, 'x'), 2}, // the NUL comes in the second chunk
        {std::string(20, 'y') + std::string("\0tail", 5), std::string(20, 'y'), 2},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        target.registers[4] = c.stored;
        target.regReads = 0;
        std::string value = "stale";
        EXPECT_TRUE(u.regStringRead(4, value));
        EXPECT_EQ(value, c.read);
        EXPECT_EQ(target.regReads, c.chunks);
    }
    std::string value;
    EXPECT_FALSE(u.regStringRead(99, value));
    EXPECT_TRUE(traced(ptr("regStringRead(): %p: error reading register 99")));
}

TEST_F(UtilsFixture, ARegisterWithoutEndStopsAfterABoundedRead)
{
    target.registers[4] = std::string(16 * XOBAUtils::kMaxRegisterStringChunks + 32, 'z');
    XOBAUtils u(&target);
    std::string value;
    EXPECT_FALSE(u.regStringRead(4, value));
    EXPECT_EQ(target.regReads, int(XOBAUtils::kMaxRegisterStringChunks));
}

TEST_F(UtilsFixture, ThreadAwareBreakpointsNeedTheWholeFeatureItem)
{
    target.features.nExtendedTargetFeaturesRegNumValid = true;
    target.features.nExtendedTargetFeaturesRegNum = 8;
    const struct {
        const char* features;
        bool aware;
    } cases[] = {
        {"threadID=CONTEXTIDR", true},
        {"a=1:threadID=CONTEXTIDR:b=2", true},
        {"a=1:threadID=CONTEXTIDR", true},
        {"threadID=CONTEXTIDR:b", true},
        {"xthreadID=CONTEXTIDR", false},
        {"threadID=CONTEXTIDRx", false},
        {"threadID=CONTEXTIDRx:threadID=CONTEXTIDR", false}, // only the first occurrence counts
        {"", false},
    };
    XOBAUtils u(&target);
    for (const auto& c : cases) {
        target.registers[8] = c.features;
        EXPECT_EQ(u.hasThreadAwareBpt(), c.aware) << c.features;
    }
    target.registers.erase(8);
    EXPECT_FALSE(u.hasThreadAwareBpt());
    EXPECT_TRUE(traced(ptr("hasThreadAwareBpt(): %p: error retrieving extended features")));

    FakeXOBATarget plain;
    XOBAUtils p(&plain);
    EXPECT_FALSE(p.hasThreadAwareBpt());
    char buf[128];
    std::snprintf(buf, sizeof buf, "hasThreadAwareBpt(): %p: target has no extended features",
                  static_cast<void*>(&plain));
    EXPECT_TRUE(traced(buf));
}

TEST_F(UtilsFixture, AFailedFeatureQueryLeavesNoPC)
{
    target.features.nPCRegNum = 1;
    target.featuresStatus = XOBA_STATUS_GeneralError;
    XOBAUtils u(&target);
    EXPECT_EQ(u.target(), &target);
    EXPECT_FALSE(u.setPC(0));
    EXPECT_TRUE(target.regWrites.empty());
    EXPECT_EQ(u.getError(), "target returned error 1");
}

} // namespace
