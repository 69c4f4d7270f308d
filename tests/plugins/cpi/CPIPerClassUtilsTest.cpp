// The CPI helpers: name conversions, class sizes and opcode sizes.
#include "plugins/cpi/CPIPerClassUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace CPIPerClass::Utils;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Round trips are not symmetric for aliases: both Quib and Q32 convert to 2, but 2 converts back
// only to Quib. Value 4 marks an invalid set and still has a printable name, while "*" sits beyond
// it at 5.
TEST(CPIPerClassUtils, NamesConvertBothWays)
{
    struct Case {
        const char* name;
        uint32_t value;
        const char* back;
    } cases[] = {{"H32", 0, "H32"},  {"H64", 1, "H64"}, {"Quib", 2, "Quib"},
                 {"Q32", 2, "Quib"}, {"QRX", 3, "QRX"}, {"*", 5, "*"}};
    for (const Case& c : cases) {
        // The capture surrounds both conversions, so a valid name or value must leave stderr
        // empty.
        CaptureStderr();
        EXPECT_EQ(StringToInstructSet(c.name), c.value) << c.name;
        EXPECT_EQ(InstructSetToString(c.value), c.back);
        EXPECT_EQ(GetCapturedStderr(), "");
    }
    // Names are matched case-sensitively. An unknown one yields MAX_INSTRUCT_SET with a message on
    // stderr, not an exception.
    CaptureStderr();
    EXPECT_EQ(StringToInstructSet("quib"), MAX_INSTRUCT_SET);
    EXPECT_EQ(GetCapturedStderr(), "Unknown Instruction Set : 'quib'\n");
    EXPECT_EQ(InstructSetToString(4), "MAX Instruct Set (alias Invalid Instruct Set)");
    CaptureStderr();
    try {
        InstructSetToString(9);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error with broken CPIPerClass::Utils::EnumInstructSet values");
    }
    // Read after the catch because the function writes this line before it throws. The capture
    // must end even on the exception path.
    EXPECT_EQ(GetCapturedStderr(), "Unknown Enum Instruction Set Value\n");
}

// A Quib class takes 4 bytes if an opcode it accepts can have 0x1D, 0x1E or 0x1F in its top five
// bits. Otherwise a mask reaching into the high halfword draws the misId message and the class
// gets 2.
TEST(CPIPerClassUtils, ClassSizes)
{
    const std::string misId =
        "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction\n";
    // Prohibited pairs count too. Mask and value 0x70000000 leave the leading patterns 0x0E, 0x0F,
    // 0x1E and 0x1F, and the pair on bit 31 removes the last two, so the size is 2. A pair on
    // 0x07000000 lies below the leading five bits and removes none.
    struct Case {
        uint32_t mask, value;
        CPIPerClass::PairList pairs;
        const char* iset;
        uint32_t size;
        std::string err;
    } cases[] = {
        {0xF8, 0x40, {}, "Quib", 2, ""},
        {0xF8, 0x40, {{0x10000, 0}}, "Quib", 4, ""},
        {0xF8000000, 0x80000000, {}, "Quib", 2, misId},
        {0xF8000000, 0xF0000000, {}, "QRX", 4, ""},
        {0xF8000000, 0xE8000000, {}, "Quib", 4, ""},
        // the only possible pattern 0x1E is excluded by a pair with the same leading bits
        {0xF8000000, 0xF0000000, {{0xF8000000, 0xF0000000}}, "Quib", 2, misId},
        {0xF8000000, 0xF0000000, {{0x07000000, 0}}, "Quib", 4, ""},
        {0x0, 0x0, {{0xF8000000, 0xF0000000}, {0xF8000000, 0xE8000000}, {0xF8000000, 0xF8000000}}, "Quib", 2, misId},
        {0x0, 0x0, {{0xF8000000, 0xF0000000}, {0xF8000000, 0xE8000000}}, "Quib", 4, ""},
        {0x70000000, 0x70000000, {{0x80000000, 0x80000000}}, "Quib", 2, misId},
        {0xFFFFFFFF, 0x12345678, {}, "H32", 4, ""},
        {0x1, 0x0, {}, "H64", 4, ""},
        {0x1, 0x0, {}, "*", 4, ""},
        {0x1,
         0x0,
         {},
         "bogus",
         4,
         "Unknown Instruction Set : 'bogus'\n"
         "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:bogus\n"},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        EXPECT_EQ(GetInstructionSize(c.mask, c.value, c.pairs, c.iset), c.size) << std::hex << c.mask << " " << c.value;
        EXPECT_EQ(GetCapturedStderr(), c.err) << std::hex << c.mask << " " << c.value;
    }
}

TEST(CPIPerClassUtils, OpcodeSizes)
{
    for (uint32_t top = 0; top < 32; ++top) {
        // Places the loop value in the top five bits; for 0x1D the opcode is 0xE8001234.
        const uint32_t op = (top << 27) | 0x1234;
        const uint32_t want = (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
        EXPECT_EQ(GetInstructionSize(op, Quib), want) << top;
        EXPECT_EQ(GetInstructionSize(op, QRX), want) << top;
        EXPECT_EQ(GetInstructionSize(op, H32), 4u);
        EXPECT_EQ(GetInstructionSize(op, H64), 4u);
        EXPECT_EQ(GetInstructionSize(op, ANY_INSTRUCT_SET), 4u);
        for (uint32_t s = 0; s < 4; ++s)
            EXPECT_EQ(opcodeSize(op, s), GetInstructionSize(op, s));
    }
    CaptureStderr();
    EXPECT_EQ(GetInstructionSize(0u, uint32_t(MAX_INSTRUCT_SET)), 4u);
    EXPECT_EQ(GetCapturedStderr(),
              "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction "
              "Set:MAX Instruct Set (alias Invalid Instruct Set)\n");
    // The prefix of the message is already written when converting 7 to a name throws, so both
    // texts run together on one line.
    CaptureStderr();
    EXPECT_THROW(GetInstructionSize(0u, 7u), std::runtime_error);
    EXPECT_EQ(GetCapturedStderr(),
              "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction "
              "Set:Unknown Enum Instruction Set Value\n");
}
