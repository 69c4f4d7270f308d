// The logged form of every enumeration, flag set, record and array, against
// golden texts.
#include "LoggerTestSupport.h"

#include <cstring>
#include <functional>

using namespace loggertest;
using XOBA2Logger::XOBA2LoggerXmlGenRun;

namespace {

// What the writers put below the root element, at depth 1.
std::string render(const std::function<void(XOBA2LoggerXmlGenRun&)>& write,
                   const std::map<uint32_t, std::string>* regs = nullptr,
                   const std::map<uint32_t, std::string>* spaces = nullptr)
{
    // The log is produced through a real file, so the expected texts also cover what the
    // generator's open and close steps leave on disk. The directory object stays in scope until
    // the text has been read back.
    LogDir dir("forms");
    XOBA2LoggerXmlGenRun g(dir.prefix());
    // Both maps are handed over as pointers, so the caller's maps must outlive this call. With the
    // default null a writer has no names to look up and uses its fallback, such as "unknown
    // memSpaceInfo" for a memory space.
    g.registerNames = regs;
    g.memSpaceNames = spaces;
    g.openLogFile();
    write(g);
    // The trailer is switched off before writeTrailer ends the log, so the golden texts hold just
    // what the writer under test produced and no closing root tag. Reading the file comes last,
    // once the log has been ended.
    g.setTrailerEnabled(false);
    g.writeTrailer(true, "");
    const std::string text = readFile(g.fileName());
    // This is the end of the root element's start tag, used as the marker where the header stops.
    // The cut keeps variable header content out of the comparison but ties these tests to a header
    // whose last attribute is OS="Linux".
    const std::string head = "OS=\"Linux\">\n";
    return text.substr(text.find(head) + head.size());
}

std::string simple(const char* name, const std::string& text)
{
    // Four blanks are the indentation of depth 1. The text goes in unchanged, so a caller must
    // pass it already escaped: for a logged '<' it passes "&lt;".
    return std::string("    <") + name + ">" + text + "</" + name + ">\n";
}

// A row holds a pointer to a member function, so one loop can drive many writers. A writer fits
// the table only if it takes the element name and a uint32_t value.
struct EnumCase {
    void (XOBA2LoggerXmlGenRun::*writer)(const std::string&, uint32_t);
    uint32_t value;
    const char* text;
};

TEST(XOBALogForms, CommentIsInTheFileAtOnce)
{
    // This test does not use render(), because render() ends the log before reading. Here the file
    // is read while the generator still has it open, which shows that the comment does not wait in
    // a buffer for the end of the log.
    LogDir dir("comment");
    XOBA2LoggerXmlGenRun g(dir.prefix());
    g.openLogFile();
    g.writeComment("first -- note");
    const std::string text = readFile(g.fileName());
    // XML forbids "--" inside a comment, so the writer must split the pair: "first -- note" is
    // expected as "first - - note". A search is used because the header stands before the comment
    // in the file.
    EXPECT_NE(text.find("OS=\"Linux\">\n\n<!-- first - - note -->\n\n"), std::string::npos) << text;
}

TEST(XOBALogForms, EnumerationsAndInvalidValues)
{
    using G = XOBA2LoggerXmlGenRun;
    // Many rows come in pairs, the highest named value and the one after it, so a name added to an
    // enumeration has to move its pair. The fallback is hex, except for the execution mode, which
    // prints a decimal 7. For flags, one bit gives a bare name and several give a braced list: 3
    // becomes {READ, WRITE}. Bit 8 has no trigger name and is expected as 0x1, so 9 gives {READ,
    // 0x1}. No flag at all gives an empty text.
    const EnumCase cases[] = {
        {&G::writeExecModeNumber, 0, "XOBA_EXECMODE_Stop"},
        {&G::writeExecModeNumber, 5, "XOBA_EXECMODE_RunUnconditionally"},
        {&G::writeExecModeNumber, 7, "Unknown execution mode: 7"},
        {&G::writeParamDataType, 3, "XOBA_PARAM_INT"},
        {&G::writeParamDataType, 4, "Invalid value data type: 0x4"},
        {&G::writeReturn, 0, "XOBA_STATUS_OK"},
        {&G::writeReturn, 11, "XOBA_STATUS_PermissionDenied"},
        {&G::writeReturn, 12, "Invalid return type: 0xc"},
        {&G::writeFactoryErrorCode, 0, "XOBAFACT_ERROR_OK"},
        {&G::writeFactoryErrorCode, 14, "Invalid factory error code: 0xe"},
        {&G::writeFactorySeverity, 2, "XOBAFACT_SEVERITY_ERROR"},
        {&G::writeFactorySeverity, 3, "Invalid factory severity code: 0x3"},
        {&G::writeBptType, 0x8000, "XOBA_BPT_USER_DEFINED"},
        {&G::writeBptType, 5, "XOBA_BPT_EXCEPTION"},
        {&G::writeBptType, 6, "Invalid bpt type: 0x6"},
        {&G::writeBptType, 0xffffffffu, "Invalid bpt type: 0xffffffff"},
        {&G::writeBptConditionOperator, 10, "XOBA_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"},
        {&G::writeBptConditionOperator, 11, "Invalid breakpoint condition operator: 0xb"},
        {&G::writeBptConfigure, 1, "XOBA_BPT_Enable"},
        {&G::writeBptConfigure, 2, "Invalid XOBABptConfigure value: 0x2"},
        {&G::writeExceptionAction, 2, "XOBA_EXCEPTION_Pulse"},
        {&G::writeExceptionAction, 3, "Invalid exception action: 0x3"},
        {&G::writeRegAccessAttribute, 5, "XOBA_REG_WRITE_ONLY_RESTRICTED"},
        {&G::writeRegAccessAttribute, 6, "Invalid reg access attribute: 0x6"},
        {&G::writeRegType, 1, "XOBA_REGTYPE_Compound"},
        {&G::writeRegType, 2, "Invalid reg type: 0x2"},
        {&G::writeRegDisplay, 9, "XOBA_REGTYPE_OCT"},
        {&G::writeRegDisplay, 10, "Invalid reg display: 0xa"},
        {&G::writeMemReadWrite, 2, "XOBA_MEM_ReadWrite"},
        {&G::writeMemReadWrite, 3, "Invalid mem read write: 0x3"},
        {&G::writeBptTriggerFlags, 1, "XOBA_BPT_TRIGGER_ON_READ"},
        {&G::writeBptTriggerFlags, 3, "XOBA_BPT_TRIGGER_ON_{READ, WRITE}"},
        {&G::writeBptTriggerFlags, 5, "XOBA_BPT_TRIGGER_ON_{READ, MODIFY}"},
        {&G::writeBptTriggerFlags, 9, "XOBA_BPT_TRIGGER_ON_{READ, 0x1}"},
        {&G::writeBptTriggerFlags, 8, "XOBA_BPT_TRIGGER_ON_0x1"},
        {&G::writeBptTriggerFlags, 0, ""},
        {&G::writeTargetFeatureBptFlags, 0x11, "XOBA_TARGET_FEATURE_BPT_{PROGRAM, PROGRAM_RANGE}"},
        {&G::writeTargetFeatureBptFlags, 0x20, "XOBA_TARGET_FEATURE_BPT_EXCEPTION"},
    };
    // Each row gets a log of its own, so a row cannot disturb the next. The expected text is
    // streamed on failure to show which row broke.
    for (const EnumCase& c : cases) {
        EXPECT_EQ(render([&](G& g) { (g.*c.writer)("v", c.value); }), simple("v", c.text)) << c.text;
    }
    // An unknown endianness has no "Invalid ..." message; it falls back to the plain number padded
    // to eight hex digits. That is why it is checked apart from the table.
    EXPECT_EQ(render([](G& g) { g.writeEndianness("e", 7); }), simple("e", "0x00000007"));
    EXPECT_EQ(render([](G& g) { g.writeEndianness("e", 2); }), simple("e", "BE"));
}

TEST(XOBALogForms, NumbersBytesTextsAndNames)
{
    // Each byte holds its own index, so the printed text shows directly in which order the writer
    // walks the array.
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // The bytes are printed from index 15 down to 0, in groups of four, so the text reads as one
    // 128-bit number with byte 0 lowest. The blank after the last group is part of the format.
    EXPECT_EQ(render([&](auto& g) { g.writeBytes16("b", bytes); }),
              simple("b", "0f0e0d0c 0b0a0908 07060504 03020100 "));
    // The width is a minimum: 0x1234 is padded to eight digits here, while the nine digits of
    // 0x123456789 in the next check are kept whole rather than cut to eight.
    EXPECT_EQ(render([](auto& g) { g.writeHex("h", 0x1234, 8); }), simple("h", "0x00001234"));
    EXPECT_EQ(render([](auto& g) { g.writeHex("h", 0x123456789ull, 8); }), simple("h", "0x123456789"));
    // Markup characters become entities, while control characters and bytes above ASCII become a
    // literal \x with two hex digits. The accented letter is two bytes in UTF-8 and so gives two
    // escapes, \xc3 and \xa9. The element therefore stays on one line even when the text holds a
    // newline.
    EXPECT_EQ(render([](auto& g) { g.writeStringElement("s", "a\t<\xc3\xa9'\"&>\n"); }),
              simple("s", "a\\x09&lt;\\xc3\\xa9&apos;&quot;&amp;&gt;\\x0a"));
    // An XML element must have a name, so an empty one is replaced by a fixed word.
    EXPECT_EQ(render([](auto& g) { g.writeStringElement("", "x"); }), simple("emptyIdent", "x"));
    // A first character that may not start an XML name is replaced, not prefixed: "3com" becomes
    // "_com". The dot may stay inside a name, but the blank becomes an underscore.
    EXPECT_EQ(render([](auto& g) { g.writeStringElement("3com.x y", "x"); }), simple("_com.x_y", "x"));
    EXPECT_EQ(render([](auto& g) { g.writeCharElement("c", '<'); }), simple("c", "&lt;"));
    EXPECT_EQ(render([](auto& g) { g.writeStringElement("-a.b", "x"); }), simple("_a.b", "x"));
    // The dot is allowed later in a name, as in "_a.b" above, but not as its first character, so
    // the same character is treated differently by position.
    EXPECT_EQ(render([](auto& g) { g.writeStringElement(".5", "x"); }), simple("_5", "x"));
    // Replacement works per byte, so one two-byte letter gives two underscores. In the literal,
    // the g ends the hex escape because it is not a hex digit.
    EXPECT_EQ(XOBA2Logger::xmlName("r\xc3\xa9g"), "r__g");
    // A null text is logged as the word NULL, which keeps it apart from an empty string, logged as
    // an element with no content.
    EXPECT_EQ(render([](auto& g) { g.writeCString("s", nullptr); }), simple("s", "NULL"));
    EXPECT_EQ(render([](auto& g) { g.writePointerElement("p", nullptr); }), simple("p", "NULL"));
    // The address itself is logged, padded to the sixteen digits of a 64-bit pointer, so an
    // invented value is enough here.
    EXPECT_EQ(render([](auto& g) { g.writePointerElement("p", reinterpret_cast<void*>(0x1000)); }),
              simple("p", "0x0000000000001000"));
    const char full[4] = {'a', 'b', 'c', 'd'}; // no NUL within its size
    // The size argument is what ends the text: four characters are expected although no terminator
    // follows them in the array.
    EXPECT_EQ(render([&](auto& g) { g.writeBoundedString("s", full, sizeof full); }), simple("s", "abcd"));
}

TEST(XOBALogForms, RegisterInfoGolden)
{
    // Zeroing the record first makes the fields that are not set below predictable: the golden
    // text expects them as 0, false or empty.
    XOBARegInfo_t r{};
    // The register's name becomes the name of the element itself, so the blank has to turn into an
    // underscore: "r 0" gives <r_0>.
    std::strcpy(r.name, "r 0");
    std::strcpy(r.description, "first");
    r.regNumber = 3;
    r.bitsWide = 32;
    // The 32 set bits come out as 18446744073709551615, which is 2^64 - 1: the value is widened as
    // the signed number -1 and then printed unsigned.
    r.hasSideEffects = 0xffffffffu;
    r.details = {XOBA_REGTYPE_Simple, 0};
    r.display = XOBA_REGTYPE_SYMBOL;
    // A count of two with no table behind it: the count is still logged as 2 and the pointer as
    // NULL, so the writer must not trust the count alone when it walks the symbols.
    r.symbols = {2, nullptr};
    r.attribute = XOBA_REG_READ_ONLY;
    const std::string expected = "    <r_0>\n"
                                 "        <description>first</description>\n"
                                 "        <regNumber>3</regNumber>\n"
                                 "        <bitsWide>32</bitsWide>\n"
                                 "        <hasSideEffects>18446744073709551615</hasSideEffects>\n"
                                 "        <details>\n"
                                 "            <type>XOBA_REGTYPE_Simple</type>\n"
                                 "            <count>0</count>\n"
                                 "        </details>\n"
                                 "        <display>XOBA_REGTYPE_SYMBOL</display>\n"
                                 "        <symbols>\n"
                                 "            <numSymbols>2</numSymbols>\n"
                                 "            <Symbols>NULL</Symbols>\n"
                                 "        </symbols>\n"
                                 "        <fpFormat></fpFormat>\n"
                                 "        <lsbOffset>0</lsbOffset>\n"
                                 "        <dwarfIndex>0</dwarfIndex>\n"
                                 "        <isProfiled>false</isProfiled>\n"
                                 "        <isPipeStageField>false</isPipeStageField>\n"
                                 "        <threadID>0</threadID>\n"
                                 "        <attribute>XOBA_REG_READ_ONLY</attribute>\n"
                                 "        <canonicalRegisterNumber>0</canonicalRegisterNumber>\n"
                                 "    </r_0>\n";
    EXPECT_EQ(render([&](auto& g) { g.writeRegInfo(r); }), expected);
    // The same record is used again with two changes. With a display other than SYMBOL, the
    // symbols element holds a sentence instead of the nested record, and the emptied name brings
    // out the replacement name.
    r.display = XOBA_REGTYPE_HEX;
    r.name[0] = '\0';
    const std::string other = render([&](auto& g) { g.writeRegInfo(r); });
    // 17 is the length of the expected line: four blanks, twelve characters of tag and the
    // newline. It must change along with the text.
    EXPECT_EQ(other.substr(0, 17), "    <emptyIdent>\n");
    EXPECT_NE(other.find("<symbols>Register is not of type XOBA_REGTYPE_SYMBOL</symbols>"), std::string::npos);
}

TEST(XOBALogForms, BreakpointRequestGolden)
{
    XOBABptRequest_t b{};
    // The nested braces are overlay 1, then memory space 2 and the address in it. The golden text
    // mirrors this nesting, with location one level deeper than overlay.
    b.address = {1, {2, 0x80000000ull}};
    b.sizeOfAddressRange = 4;
    b.enabled = 1;
    std::strcpy(b.conditions, "x>1");
    // The formal condition is logged in full although useFormalCondition stays zero and is written
    // as false, so a reader of the log must look at that element first.
    b.formalCondition = {XOBA_BPT_COND_EQUALS, 7, 0, 0, 32};
    b.type = XOBA_BPT_MEMORY;
    b.triggerType = 3;
    // The value 2 shows that this field is logged as a truth value, true for a number other than 1
    // as well. The enabled field is logged as its number, so it appears as 1.
    b.continueExecution = 2;
    // The space name is not part of the request; the writer looks up space id 2 in this map and
    // adds spaceName between the id and the address.
    const std::map<uint32_t, std::string> spaces = {{2, "data"}};
    const std::string expected = "    <bp>\n"
                                 "        <address>\n"
                                 "            <overlay>1</overlay>\n"
                                 "            <location>\n"
                                 "                <spaceId>2</spaceId>\n"
                                 "                <spaceName>data</spaceName>\n"
                                 "                <addr>0x0000000080000000</addr>\n"
                                 "            </location>\n"
                                 "        </address>\n"
                                 "        <sizeOfAddressRange>4</sizeOfAddressRange>\n"
                                 "        <enabled>1</enabled>\n"
                                 "        <conditions>x&gt;1</conditions>\n"
                                 "        <useFormalCondition>false</useFormalCondition>\n"
                                 "        <formalCondition>\n"
                                 "            <conditionOperator>XOBA_BPT_COND_EQUALS</conditionOperator>\n"
                                 "            <comparisonValue>7</comparisonValue>\n"
                                 "            <threadID>0</threadID>\n"
                                 "            <ignoreCount>0</ignoreCount>\n"
                                 "            <bitwidth>32</bitwidth>\n"
                                 "        </formalCondition>\n"
                                 "        <type>XOBA_BPT_MEMORY</type>\n"
                                 "        <regNumber>0</regNumber>\n"
                                 "        <temporary>0</temporary>\n"
                                 "        <triggerType>XOBA_BPT_TRIGGER_ON_{READ, WRITE}</triggerType>\n"
                                 "        <continueExecution>true</continueExecution>\n"
                                 "    </bp>\n";
    EXPECT_EQ(render([&](auto& g) { g.writeBptRequest("bp", &b); }, nullptr, &spaces), expected);
    EXPECT_EQ(render([&](auto& g) { g.writeBptRequest("bp", nullptr); }), simple("bp", "NULL"));
    // Space 9 is missing from a map that was supplied. The expected text is the same one that a
    // log without a map gives, as the exception record in SmallRecordsGolden shows.
    const std::string unknown = render([&](auto& g) { g.writeAddr("a", {9, 1}); }, nullptr, &spaces);
    EXPECT_NE(unknown.find("<spaceName>unknown memSpaceInfo</spaceName>"), std::string::npos);
}

TEST(XOBALogForms, MemoryRecordsAndParameterInfo)
{
    XOBAMemSpaceInfo_t s{};
    std::strcpy(s.name, "prog");
    // The highest address is logged as sixteen hex digits, whereas a lowest address of zero
    // appears as a plain 0.
    s.maxAddress = ~0ull;
    // Neighbouring fields differ in form: 5 is logged here as true, while isProgramMemory is
    // logged as the number 0. The golden text pins the form for each field.
    s.isVirtualMemory = 5;
    s.endianness = 1;
    const std::string space = render([&](auto& g) { g.writeMemSpaceInfo(s); });
    EXPECT_EQ(space.substr(0, 11), "    <prog>\n");
    EXPECT_NE(space.find("<maxAddress>0xffffffffffffffff</maxAddress>\n"
                         "        <nrMemBlocks>0</nrMemBlocks>\n"
                         "        <isProgramMemory>0</isProgramMemory>\n"
                         "        <minAddress>0</minAddress>\n"
                         "        <isVirtualMemory>true</isVirtualMemory>\n"
                         "        <isCache>false</isCache>\n"
                         "        <endianness>LE</endianness>\n"),
              std::string::npos)
        << space;
    XOBAMemBlockInfo_t b{};
    std::strcpy(b.name, "ram");
    b.supportedMultiplesOfMAU[0] = 1;
    const std::string block = render([&](auto& g) { g.writeMemBlockInfo(b); });
    // One entry is set, yet 32 value elements are expected: entries that are zero are written too,
    // and the list does not end at the first of them.
    EXPECT_EQ(countOf(block, "<value>"), 32);
    EXPECT_NE(block.find("<readWrite>XOBA_MEM_ReadOnly</readWrite>"), std::string::npos);
    XOBAParameterInfo_t p{};
    std::strcpy(p.name, "cpu.freq");
    p.dataType = XOBA_PARAM_INT;
    // Signed parameter values are printed as unsigned 64-bit numbers, so -1 appears as 2^64 - 1
    // and a reader of the log has to convert it back.
    p.minValue = -1;
    const std::string param = render([&](auto& g) { g.writeParameterInfoArray("params", &p, 1); });
    // The array's name is the outer element and the parameter's own name the inner one, whose dot
    // is kept. The fields therefore start at depth 3, with twelve blanks.
    const std::string head = "    <params>\n        <cpu.freq>\n            <id>0</id>\n";
    EXPECT_EQ(param.substr(0, head.size()), head);
    EXPECT_NE(param.find("<minValue>18446744073709551615</minValue>"), std::string::npos);
    EXPECT_NE(param.find("<dataType>XOBA_PARAM_INT</dataType>"), std::string::npos);
}

TEST(XOBALogForms, RegisterValueNamedFromTheRegisterMap)
{
    XOBAReg_t r{};
    r.regNumber = 4;
    // Byte 0 is the lowest one, so ff is expected at the very end of the printed bytes.
    r.bytes[0] = 0xff;
    const std::map<uint32_t, std::string> names = {{4, "pc"}};
    const std::string named = render([&](auto& g) { g.writeRegValueArray("reg", &r, 1); }, &names);
    EXPECT_EQ(named,
              "    <reg>\n"
              "        <pc>\n"
              "            <regNumber>4</regNumber>\n"
              "            <bytes>00000000 00000000 00000000 000000ff </bytes>\n"
              "            <offset128>0</offset128>\n"
              "            <isUndefined>false</isUndefined>\n"
              "            <attribute>XOBA_REG_READ_WRITE</attribute>\n"
              "        </pc>\n"
              "    </reg>\n");
    // Register 5 is not in the map, so the inner element falls back to the name reg. The array is
    // called reg as well, and the eight blanks in the searched text are what tell the inner
    // element from the outer one with four.
    r.regNumber = 5;
    EXPECT_NE(render([&](auto& g) { g.writeRegValueArray("reg", &r, 1); }, &names).find("        <reg>\n"),
              std::string::npos);
}

TEST(XOBALogForms, NullAndEmptyArrays)
{
    struct Case {
        std::function<void(XOBA2LoggerXmlGenRun&)> write;
        const char* nullChild;
    };
    // A null array is logged as one child holding NULL, even with a count of 3, so the count must
    // not lead to a read through the pointer. The child's name depends on the writer: some use a
    // fixed word such as breakpoints, while the uint8 and uint32 writers repeat the array's own
    // name.
    const Case cases[] = {
        {[](auto& g) { g.writeExceptionArray("a", nullptr, 3); }, "breakpoints"},
        {[](auto& g) { g.writeExecModeArray("a", nullptr, 3); }, "parameterValue"},
        {[](auto& g) { g.writeResetLevelArray("a", nullptr, 3); }, "parameterValue"},
        {[](auto& g) { g.writePipeStageArray("a", nullptr, 3); }, "pipeStages"},
        {[](auto& g) { g.writePipeStageFieldArray("a", nullptr, 3); }, "pipeStageFields"},
        {[](auto& g) { g.writeRegGroupArray("a", nullptr, 3); }, "regGroup"},
        {[](auto& g) { g.writeRegInfoArray("a", nullptr, 3); }, "regInfo"},
        {[](auto& g) { g.writeOverlayIdArray("a", nullptr, 3); }, "overlayId"},
        {[](auto& g) { g.writeRegValueArray("a", nullptr, 3); }, "reg"},
        {[](auto& g) { g.writeMemSpaceInfoArray("a", nullptr, 3); }, "memSpaceInfo"},
        {[](auto& g) { g.writeMemBlockInfoArray("a", nullptr, 3); }, "memBlockInfo"},
        {[](auto& g) { g.writeBptDescriptionArray("a", nullptr, 3); }, "breakpoints"},
        {[](auto& g) { g.writeParameterInfoArray("a", nullptr, 3); }, "param"},
        {[](auto& g) { g.writeParameterValueArray("a", nullptr, 3); }, "parameterValue"},
        {[](auto& g) { g.writeBoolArray("a", nullptr, 3); }, "bool_array"},
        {[](auto& g) { g.writeCharArray("a", nullptr, 3); }, "string"},
        {[](auto& g) { g.writeUint8Array("a", nullptr, 3, true); }, "a"},
        {[](auto& g) { g.writeUint32Array("a", nullptr, 3, true); }, "a"},
        {[](auto& g) { g.writeUint64Array("a", nullptr, 3, true); }, "int"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(c.write),
                  "    <a>\n        <" + std::string(c.nullChild) + ">NULL</" + c.nullChild + ">\n    </a>\n");
    const uint64_t pcs[2] = {1, 0x10};
    // A valid pointer with a count of zero gives an element without children, which keeps an empty
    // array apart from a null one.
    EXPECT_EQ(render([&](auto& g) { g.writeUint64Array("a", pcs, 0, false); }), "    <a>\n    </a>\n");
    EXPECT_EQ(render([&](auto& g) { g.writeUint64Array("a", pcs, 2, true); }),
              "    <a>\n        <int>0x0000000000000001</int>\n        <int>0x0000000000000010</int>\n    </a>\n");
}

} // namespace

namespace {

TEST(XOBALogForms, SmallRecordsGolden)
{
    XOBAExecMode_t mode{1, "run"};
    XOBAResetLevel_t level{2, "warm"};
    // The third value, 99, has no element in the golden text; the fourth, 7, is logged as
    // contentInfoRegisterId. Distinct numbers make it visible which of the two was written.
    XOBAPipeStage_t stage{3, "ex", 99, 7};
    XOBAException_t exc{4, "irq", {0, 0x18}};
    XOBACacheInfo_t cache{32, 20, 4, true};
    // The integer and the text are both logged whatever the data type says. Here the type is
    // STRING and intValue still appears, with -2 printed as 2^64 - 2.
    XOBAParameterValue_t value{5, XOBA_PARAM_STRING, -2, "on"};
    // Core names the element instead of appearing as a child, and the closing false has no element
    // in the expected text.
    XOBARegGroup_t group{6, "core registers", 16, "Core", false};
    static XOBAFactoryErrorMessage_t error{};
    error.errorCode = 0;
    error.erroneousParameterId = 8;
    std::strcpy(error.message, "bad & wrong");
    error.severity = XOBAFACT_SEVERITY_WARNING;
    struct Case {
        std::function<void(XOBA2LoggerXmlGenRun&)> write;
        const char* text;
    };
    // The lambdas refer to the local records above, so they have to run before this test returns,
    // as the loop below does. The Ptr forms are tried with null as well, where the expected
    // element holds just NULL.
    const Case cases[] = {
        {[&](auto& g) { g.writeExecMode("m", mode); },
         "    <m>\n        <number>XOBA_EXECMODE_Run</number>\n        <name>run</name>\n    </m>\n"},
        {[&](auto& g) { g.writeExecModePtr("m", nullptr); }, "    <m>NULL</m>\n"},
        {[&](auto& g) { g.writeResetLevel("r", level); },
         "    <r>\n        <number>2</number>\n        <name>warm</name>\n    </r>\n"},
        {[&](auto& g) { g.writePipeStage("p", stage); },
         "    <p>\n        <id>3</id>\n        <name>ex</name>\n"
         "        <contentInfoRegisterId>7</contentInfoRegisterId>\n"
         "    </p>\n"},
        {[&](auto& g) {
             g.writePipeStageField("f", XOBAPipeStageField_t{1, 2});
         },
         "    <f>\n        <pipeStageId>1</pipeStageId>\n        <registerId>2</registerId>\n    </f>\n"},
        {[&](auto& g) { g.writeException("e", exc); },
         "    <e>\n        <number>4</number>\n        <name>irq</name>\n        <vector>\n"
         "            <spaceId>0</spaceId>\n            <spaceName>unknown memSpaceInfo</spaceName>\n"
         "            <addr>0x0000000000000018</addr>\n        </vector>\n    </e>\n"},
        {[&](auto& g) { g.writeCacheInfoPtr("c", &cache); },
         "    <c>\n        <cacheLineSize>32</cacheLineSize>\n        <cacheTagBits>20</cacheTagBits>\n"
         "        <associativity>4</associativity>\n        <writeThrough>true</writeThrough>\n    </c>\n"},
        {[&](auto& g) { g.writeParameterValue("v", value); },
         "    <v>\n        <parameterID>5</parameterID>\n        <dataType>XOBA_PARAM_STRING</dataType>\n"
         "        <intValue>18446744073709551614</intValue>\n        <stringValue>on</stringValue>\n    </v>\n"},
        {[&](auto& g) { g.writeRegGroup(group); },
         "    <Core>\n        <groupID>6</groupID>\n        <description>core registers</description>\n"
         "        <numRegsInGroup>16</numRegsInGroup>\n    </Core>\n"},
        {[&](auto& g) { g.writeFactoryErrorMessagePtr("err", &error); },
         "    <err>\n        <errorCode>XOBAFACT_ERROR_OK</errorCode>\n"
         "        <erroneousParameterId>8</erroneousParameterId>\n        <message>bad &amp; wrong</message>\n"
         "        <severity>XOBAFACT_SEVERITY_WARNING</severity>\n    </err>\n"},
        {[&](auto& g) { g.writeUint32Ptr("u", nullptr); }, "    <u>NULL</u>\n"},
        {[&](auto& g) { g.writeBoolPtr("b", nullptr); }, "    <b>NULL</b>\n"},
        {[&](auto& g) { g.writeTargetInfoPtr("t", nullptr); }, "    <t>NULL</t>\n"},
        {[&](auto& g) { g.writeTargetFeatures("t", nullptr); }, "    <t>NULL</t>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(c.write), c.text);
}

TEST(XOBALogForms, TargetFeaturesGolden)
{
    // A static record is zeroed once and keeps its contents if the test is repeated in one
    // process. That does no harm to the result, since the same fields receive the same values on
    // each run.
    static XOBATargetFeatures_t f{};
    std::strcpy(f.targetName, "cpu");
    std::strcpy(f.targetVersion, "1.0");
    f.nrBreakpointsAvailable = 8;
    // This flag is logged as 1, whereas nExtendedTargetFeaturesRegNumValid, also set to true, is
    // logged as the word true. The form belongs to the single field and cannot be derived from the
    // value.
    f.fOverlaySupportAvailable = true;
    f.nPCRegNum = 15;
    // 0x11 has bits 0 and 4 set, which gives the two names PROGRAM and PROGRAM_RANGE in braces.
    f.handledBreakpoints = 0x11;
    f.nrOfHWThreads = 1;
    f.nExtendedTargetFeaturesRegNumValid = true;
    f.canCompleteMultipleInstructionsPerCycle = true;
    const std::string expected =
        "    <features>\n"
        "        <targetName>cpu</targetName>\n"
        "        <targetVersion>1.0</targetVersion>\n"
        "        <nrBreakpointsAvailable>8</nrBreakpointsAvailable>\n"
        "        <fOverlaySupportAvailable>1</fOverlaySupportAvailable>\n"
        "        <fProfilingAvailable>0</fProfilingAvailable>\n"
        "        <nrResetLevels>0</nrResetLevels>\n"
        "        <nrExecModes>0</nrExecModes>\n"
        "        <nrExceptions>0</nrExceptions>\n"
        "        <nrMemSpaces>0</nrMemSpaces>\n"
        "        <nrRegisterGroups>0</nrRegisterGroups>\n"
        "        <nrPipeStages>0</nrPipeStages>\n"
        "        <nPCRegNum>15</nPCRegNum>\n"
        "        <handledBreakpoints>XOBA_TARGET_FEATURE_BPT_{PROGRAM, PROGRAM_RANGE}</handledBreakpoints>\n"
        "        <nrOfHWThreads>1</nrOfHWThreads>\n"
        "        <nExtendedTargetFeaturesRegNumValid>true</nExtendedTargetFeaturesRegNumValid>\n"
        "        <nExtendedTargetFeaturesRegNum>0</nExtendedTargetFeaturesRegNum>\n"
        "        <canonicalRegisterDescription></canonicalRegisterDescription>\n"
        "        <canonicalMemoryDescription></canonicalMemoryDescription>\n"
        "        <canCompleteMultipleInstructionsPerCycle>1</canCompleteMultipleInstructionsPerCycle>\n"
        "    </features>\n";
    EXPECT_EQ(render([&](auto& g) { g.writeTargetFeatures("features", &f); }), expected);
}

TEST(XOBALogForms, TargetInfoGolden)
{
    static XOBATargetInfo_t t{};
    t.id = 1;
    std::strcpy(t.targetName, "cpu");
    std::strcpy(t.instanceName, "top.cpu");
    // Logged as the word true, while isHardwareModel in the same record is logged as 0, so the two
    // must not be brought to one form without changing the golden text.
    t.executesSoftware = true;
    t.canRunInBackground = false;
    // Texts left empty still get their opening and closing tags, so a record has the same elements
    // in the same order whether or not they are filled.
    const std::string expected = "    <targetInfo>\n"
                                 "        <id>1</id>\n"
                                 "        <targetName>cpu</targetName>\n"
                                 "        <instanceName>top.cpu</instanceName>\n"
                                 "        <version></version>\n"
                                 "        <description></description>\n"
                                 "        <componentType></componentType>\n"
                                 "        <numberOfParameters>0</numberOfParameters>\n"
                                 "        <executesSoftware>true</executesSoftware>\n"
                                 "        <isHardwareModel>0</isHardwareModel>\n"
                                 "        <systemName></systemName>\n"
                                 "        <systemID>0</systemID>\n"
                                 "        <systemDescription></systemDescription>\n"
                                 "        <canRunInBackground>false</canRunInBackground>\n"
                                 "    </targetInfo>\n";
    EXPECT_EQ(render([&](auto& g) { g.writeTargetInfoPtr("targetInfo", &t); }), expected);
}

} // namespace
