// Constant names: edge cases, and agreement with LLVM's Dwarf.def
// (read as text at test time) over the DWARF 2-4 values.
#include "DwarfTestSupport.h"
#include "loader/dwarf/DWARFNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

struct NameCase {
    // Holds its own copy of the text, so all results in a table can be collected first and
    // compared later.
    std::string got;
    const char* want;
};

TEST(DwarfNamesTest, FormatsUnnamedAndVendorValues)
{
    // Vendor values print their distance from the range start: 0x4081 - 0x4080 = 1 for tags, 0x3f
    // - 0x1c = 0x23 for call frame operations. A named value inside that range keeps its name, as
    // 0x2007 does. Values past the range, such as tag 0x10000 or attribute 0x4000, count as
    // unnamed. Hex is padded to four digits but not cut, so -1 shows as 0xFFFFFFFF. Call frame
    // values 0x40 and 0xc0 are named only with their low six bits clear; 0x41 and 0x85 are not.
    const NameCase cases[] = {
        {vq::dwarfTagName(0x4081), "DW_TAG_lo_user + 0x0001"},
        {vq::dwarfTagName(0x4080), "DW_TAG_lo_user + 0x0000"},
        {vq::dwarfTagName(0x10000), "DW_TAG_??? (0x10000)"},
        {vq::dwarfTagName(0x06), "DW_TAG_??? (0x0006)"},
        {vq::dwarfTagName(-1), "DW_TAG_??? (0xFFFFFFFF)"},
        {vq::dwarfTagName(0x2f), "DW_TAG_template_type_param"},
        {vq::dwarfTagName(0x3e), "DW_TAG_mutable_type"},
        {vq::dwarfAttributeName(0), "DW_AT_??? (0x0000)"},
        {vq::dwarfAttributeName(0x2007), "DW_AT_MIPS_linkage_name"},
        {vq::dwarfAttributeName(0x2008), "DW_AT_lo_user + 0x0008"},
        {vq::dwarfAttributeName(0x4000), "DW_AT_??? (0x4000)"},
        {vq::dwarfAttributeName(0x2e), "DW_AT_stride_size"},
        {vq::dwarfAttributeName(0x51), "DW_AT_stride"},
        {vq::dwarfAttributeName(0x6b), "DW_AT_dat_bit_offset"},
        {vq::dwarfAttributeName(0x6f), "DW_AT_??? (0x006F)"},
        {vq::dwarfFormName(0x02), "DW_FORM_??? (0x0002)"},
        {vq::dwarfFormName(0x1a), "DW_FORM_??? (0x001A)"},
        {vq::dwarfFormName(0x20), "DW_FORM_ref_sig8"},
        {vq::dwarfOpName(0x9b), "DW_OP_from_tls_address"},
        {vq::dwarfOpName(0x31), "DW_OP_lit1"},
        {vq::dwarfOpName(0x7f), "DW_OP_breg15"},
        {vq::dwarfOpName(0xe1), "DW_OP_lo_user + 0x0001"},
        {vq::dwarfCallFrameOpName(0x1c), "DW_CFA_lo_user + 0x0000"},
        {vq::dwarfCallFrameOpName(0x3f), "DW_CFA_lo_user + 0x0023"},
        {vq::dwarfCallFrameOpName(0x17), "DW_CFA_??? (0x0017)"},
        {vq::dwarfCallFrameOpName(0x40), "DW_CFA_advance_loc"},
        {vq::dwarfCallFrameOpName(0x41), "DW_CFA_??? (0x0041)"},
        {vq::dwarfCallFrameOpName(0x85), "DW_CFA_??? (0x0085)"},
        {vq::dwarfCallFrameOpName(0xc0), "DW_CFA_restore"},
        {vq::dwarfCallingConventionName(0x40), "DW_CC_lo_user + 0x0000"},
        {vq::dwarfLineExtendedOpName(0x80), "DW_LNE_lo_user + 0x0000"},
        {vq::dwarfEncodingName(0x80), "DW_ATE_lo_user + 0x0000"},
        {vq::dwarfLanguageName(0x8001), "DW_LANG_lo_user + 0x0001"},
        {vq::dwarfLanguageName(0x12), "DW_LANG_Upc"},
        {vq::dwarfMacinfoName(0xff), "DW_MACINFO_vendor_ext"},
        {vq::dwarfRegisterRuleName(3), "DW_CFA_RR_register"},
        {vq::dwarfRegisterRuleName(5), "DW_CFA_RR_??? (0x0005)"},
        {vq::dwarfVirtualityName(2), "DW_VIRTUALITY_pure_virtual"},
        {vq::dwarfDecimalSignName(0), "DW_DS_??? (0x0000)"},
        {vq::dwarfIdentifierCaseName(3), "DW_ID_case_insensitive"},
        {vq::dwarfOrderingName(1), "DW_ORD_col_major"},
        {vq::dwarfDiscriminantName(1), "DW_DSC_range"},
        {vq::dwarfInlineName(3), "DW_INL_declared_inlined"},
        {vq::dwarfAccessName(2), "DW_ACCESS_protected"},
        {vq::dwarfVisibilityName(3), "DW_VIS_qualified"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(DwarfNamesTest, PlainWords)
{
    // Where no plain word exists, the text functions fall back to the symbolic form, so the result
    // is never empty here. Language 0x8001 has a word although its symbolic name is only a vendor
    // offset, while its neighbour 0x8002 has neither and prints the offset.
    const NameCase cases[] = {
        {vq::dwarfEncodingText(13), "singed fixed"},
        {vq::dwarfEncodingText(3), "complex float"},
        {vq::dwarfEncodingText(0x10), "DW_ATE_UTF"},
        {vq::dwarfEncodingText(0x81), "DW_ATE_lo_user + 0x0001"},
        {vq::dwarfAccessText(2), "protected"},
        {vq::dwarfAccessText(4), "DW_ACCESS_??? (0x0004)"},
        {vq::dwarfVirtualityText(0), "none"},
        {vq::dwarfVirtualityText(3), "DW_VIRTUALITY_??? (0x0003)"},
        {vq::dwarfInlineText(2), "declared as inline but ignored"},
        {vq::dwarfInlineText(4), "DW_INL_??? (0x0004)"},
        {vq::dwarfLanguageText(0x8001), "MIPS assembler"},
        {vq::dwarfLanguageText(0x0004), "C++"},
        {vq::dwarfLanguageText(0x0011), "ObjC++"},
        {vq::dwarfLanguageText(0x8002), "DW_LANG_lo_user + 0x0002"},
        {vq::dwarfLanguageText(0x15), "DW_LANG_??? (0x0015)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(DwarfNamesTest, FormattedResultsAreOwned)
{
    // Two unnamed values in a row: the first result keeps its own text.
    const std::string first = vq::dwarfTagName(0x7000);
    // This call comes before the first result is checked. Were the text kept in one shared buffer,
    // it would overwrite the first result and the comparison below would fail. The expected offset
    // is 0x7000 - 0x4080 = 0x2F80.
    const std::string second = vq::dwarfAttributeName(0x7001);
    EXPECT_EQ(first, "DW_TAG_lo_user + 0x2F80");
    EXPECT_EQ(second, "DW_AT_??? (0x7001)");
}

// One of our name operations with its named range and vendor range.
struct Family {
    // A common signature for all families. Functions that take a signed value are wrapped in a
    // lambda with a cast in the table below.
    std::function<std::string(uint32_t)> name;
    const char* prefix;
    // Counts from 0, so 2 is the argument right after value and name. LANG uses 3 because its
    // macro has one more argument before the version. The vendor is expected directly after the
    // version.
    int versionArgument; // index of the DWARF version among the macro's arguments, -1 for none
    // Both ends are included. Values outside are left out of the comparison, which keeps range
    // markers and later additions away from it.
    uint32_t first, last; // the range the operation names
};

TEST(DwarfNamesTest, AgreeWithLlvmDwarfDef)
{
    const std::string path = "/usr/lib/llvm-14/include/llvm/BinaryFormat/Dwarf.def";
    // An empty result is taken to mean that the file is absent. The test then fails and does not
    // skip, so a missing package cannot pass for agreement.
    const std::string text = dwarf_test::ReadFile(path);
    if (text.empty())
        FAIL() << path << " is not installed (llvm-14-dev from scripts/install-deps)";

    // The key is the part of the macro name between "HANDLE_DW_" and the opening parenthesis.
    // Kinds without an entry here are ignored.
    const std::map<std::string, Family> families = {
        {"TAG", {[](uint32_t v) { return vq::dwarfTagName(static_cast<int32_t>(v)); }, "DW_TAG_", 2, 0x01, 0x43}},
        {"AT", {vq::dwarfAttributeName, "DW_AT_", 2, 0x01, 0x6e}},
        {"FORM", {vq::dwarfFormName, "DW_FORM_", 2, 0x01, 0x20}},
        {"OP", {[](uint32_t v) { return vq::dwarfOpName(static_cast<int32_t>(v)); }, "DW_OP_", 2, 0x03, 0x9f}},
        {"ATE", {vq::dwarfEncodingName, "DW_ATE_", 2, 0x01, 0x10}},
        {"LANG",
         {[](uint32_t v) { return vq::dwarfLanguageName(static_cast<int32_t>(v)); }, "DW_LANG_", 3, 0x01, 0x14}},
        {"VIRTUALITY", {vq::dwarfVirtualityName, "DW_VIRTUALITY_", -1, 0, 2}},
        {"CC", {vq::dwarfCallingConventionName, "DW_CC_", -1, 1, 3}},
        {"LNS", {vq::dwarfLineStandardOpName, "DW_LNS_", -1, 1, 12}},
        {"LNE", {vq::dwarfLineExtendedOpName, "DW_LNE_", -1, 1, 4}},
        {"CFA", {vq::dwarfCallFrameOpName, "DW_CFA_", -1, 0x00, 0x16}},
    };
    // Names this table spells differently on purpose.
    const std::set<std::string> chosen = {
        "DW_TAG_template_type_param", "DW_TAG_template_value_param", "DW_AT_stride_size", "DW_AT_stride",
        "DW_AT_dat_bit_offset",       "DW_OP_from_tls_address",      "DW_LANG_Upc"};
    std::istringstream in(text);
    std::string line;
    // Counts comparisons per kind, so that the checks at the end can tell a real match from a loop
    // that found nothing to compare.
    std::map<std::string, unsigned> compared;
    while (std::getline(in, line)) {
        // HANDLE_DW_<KIND>(<value>, <name>[, <version>, <vendor>...])
        if (line.rfind("HANDLE_DW_", 0) != 0)
            continue;
        // The last closing parenthesis on the line is used, so the text between the two is the
        // full argument list. A macro call spread over several lines has no closing one here and
        // is passed over.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // 10 is the length of "HANDLE_DW_". For "HANDLE_DW_TAG(" the parenthesis is at 13, and the
        // three characters from 10 on give "TAG".
        const auto family = families.find(line.substr(10, open - 10));
        if (family == families.end())
            continue;
        std::vector<std::string> args;
        std::istringstream fields(line.substr(open + 1, close - open - 1));
        // Splits at commas and drops leading spaces. Without that, " DWARF" would not equal
        // "DWARF" below and the versioned entries would all be skipped.
        for (std::string field; std::getline(fields, field, ',');)
            args.push_back(field.substr(field.find_first_not_of(' ')));
        const Family& f = family->second;
        if (f.versionArgument >= 0) {
            // Both the version and the vendor after it must exist before they are indexed: with
            // the version at 2, at least four arguments are needed.
            if (args.size() <= static_cast<size_t>(f.versionArgument) + 1)
                continue;
            const int version = std::stoi(args[f.versionArgument]);
            if (args[f.versionArgument + 1] != "DWARF" || version < 2 || version > 4)
                continue; // vendor extensions and DWARF 5 additions
        }
        // Base 0 lets the prefix decide, so both 0x-style and decimal values are read correctly.
        const uint32_t value = static_cast<uint32_t>(std::stoul(args[0], nullptr, 0));
        if (value < f.first || value > f.last)
            continue;
        const std::string ours = f.name(value);
        // The exception is looked up by our spelling, not by the one in the file. Such entries are
        // not counted either, which the lower limits at the end have to allow for.
        if (chosen.count(ours))
            continue;
        EXPECT_EQ(ours, f.prefix + args[1]) << line;
        // EXPECT_EQ does not stop the test, so a mismatch is counted too and the totals measure
        // coverage, not success.
        ++compared[family->first];
    }
    // A kind that was never met reads as 0 from the map and fails its check. This catches a change
    // in the macro layout that would otherwise leave the loop with nothing to do.
    EXPECT_GT(compared["TAG"], 55u);
    EXPECT_GT(compared["AT"], 85u);
    EXPECT_GT(compared["FORM"], 20u);
    EXPECT_GT(compared["OP"], 140u);
    // Exact where the whole range must be present: 0x01 to 0x10 is 16 encodings.
    EXPECT_EQ(compared["ATE"], 16u);
    EXPECT_GT(compared["LANG"], 15u);
    // 0x00 to 0x16 with both ends included makes 23 call frame operations.
    EXPECT_EQ(compared["CFA"], 23u);
    EXPECT_EQ(compared["LNS"], 12u);
    EXPECT_EQ(compared["LNE"], 4u);
}

} // namespace
