// The architectural-message trace plug-in over a platform of real trace
// sources: parameters, discovery and filters, description parsing, repeated
// messages, output files, release, and the unpredictable-behaviour plug-in.
#include "plugins/archmsg/ArchMsgTestPlatform.h"
#include "plugins/archmsg/ArchMsgTrace.h"
#include "plugins/archmsg/UnpredArchMsgPluginFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

using archmsgtest::Platform;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

namespace fs = std::filesystem;

// Builds a string parameter value. The braces zero every other member, so intValue is 0, which
// matters where a plug-in reads the number without looking at the data type.
mdlapi::XOBAParameterValue_t stringValue(uint32_t id, const std::string& s)
{
    mdlapi::XOBAParameterValue_t v{};
    v.parameterID = id;
    v.dataType = mdlapi::XOBA_PARAM_STRING;
    // The bounded copy cuts a long text to fit the field and leaves it terminated.
    ArchMsgTrace::copyName(v.stringValue, s.c_str());
    return v;
}

// Takes a full integer rather than a bool, so a test can pass a value such as 2 and check that any
// non-zero number counts as true.
mdlapi::XOBAParameterValue_t boolValue(uint32_t id, int64_t b)
{
    mdlapi::XOBAParameterValue_t v{};
    v.parameterID = id;
    v.dataType = mdlapi::XOBA_PARAM_BOOL;
    v.intValue = b;
    return v;
}

// Creates an instance and steps down to the concrete class with unchecked casts, so pass only
// factories whose instances are ArchMsgTrace objects. An empty list is handed over as count 0 with
// a null pointer. The caller ends the instance with release().
ArchMsgTrace* instantiate(YRB::v1::PluginFactory& f, const std::vector<mdlapi::XOBAParameterValue_t>& values,
                          const char* name = "ArchMsgTrace")
{
    return static_cast<ArchMsgTrace*>(static_cast<YRB::v1::PluginInstance*>(
        f.instantiate(name, static_cast<uint32_t>(values.size()), values.empty() ? nullptr : values.data())));
}

// Lists the connected sources as "path:source" in the order of the entry list, so comparing the
// result checks the order as well as the selection.
std::vector<std::string> connected(const ArchMsgTrace& t)
{
    std::vector<std::string> out;
    for (const auto& e : t.entryList())
        out.push_back(e->componentPath + ":" + e->sourceName);
    return out;
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks the fixed parameter table, the interface lookup with its revisions, and an instance that
// is given no values at all.
TEST(ArchMsgTraceFactory, ParameterTableAndInterfaces)
{
    ArchMsgTracePluginFactory f;
    EXPECT_STREQ(f.getName(), "TRACE");
    ASSERT_EQ(f.getNumberOfParameters(), 6u);
    EXPECT_EQ(f.getParameterInfos(nullptr), mdlapi::XOBA_STATUS_IllegalArgument);
    // The call takes no length, so the array must have room for the number that
    // getNumberOfParameters reports.
    mdlapi::XOBAParameterInfo_t infos[6];
    ASSERT_EQ(f.getParameterInfos(infos), mdlapi::XOBA_STATUS_OK);
    struct Row {
        uint32_t id;
        const char* name;
        uint32_t type;
        int64_t def;
        const char* defString;
    } rows[] = {{0, "trace-file", 1, 1, ""},       {1, "suppress_repeated", 2, 1, ""},
                {2, "suppress_sources", 1, 1, ""}, {3, "suppress_categories", 1, 1, "Why"},
                {5, "filter_tags", 1, 1, "ALL"},   {4, "exit_on_first_output", 2, 0, ""}};
    // Position and id differ at the end of the table: id 5 stands at index 4 and id 4 at index 5.
    // Code that looks for a parameter must therefore compare ids, not use the id as an index.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(infos[i].id, rows[i].id);
        EXPECT_STREQ(infos[i].name, rows[i].name);
        EXPECT_EQ(infos[i].dataType, rows[i].type);
        EXPECT_EQ(infos[i].defaultValue, rows[i].def);
        EXPECT_STREQ(infos[i].defaultString, rows[i].defString);
        EXPECT_EQ(infos[i].minValue, 0);
        EXPECT_EQ(infos[i].maxValue, 1);
        EXPECT_EQ(infos[i].isRunTime, 0u);
    }
    EXPECT_STREQ(infos[4].description,
                 "Space-separated list of tags that are matched against the tag(s) of the trace events. The trace "
                 "event message is printed if any of the tags matches. If the value is empty or ALL, all the "
                 "messages are printed.\nAvailable tags:\n    - ALL\n    - UNPREDICTABLE\n    - IMP_DEF");
    EXPECT_STREQ(infos[0].description, "ArchMsgTrace output file");

    // Starts at a value the factory does not return, so the check for 1 proves that the revision
    // was written.
    uint32_t rev = 9;
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, &rev), &f);
    EXPECT_EQ(rev, 1u);
    // Asking for a revision above the offered one yields null, and a null revision pointer is
    // accepted.
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 2, nullptr), nullptr);
    EXPECT_NE(f.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(f.ObtainInterface("PluginInstance0", 0, nullptr), nullptr);

    ArchMsgTrace* t = instantiate(f, {});
    EXPECT_STREQ(t->getName(), "ArchMsgTrace");
    // The expected pointer is converted to the interface type first, because with several base
    // classes the address of a base part can differ from that of the whole object.
    EXPECT_EQ(t->ObtainInterface("PluginInstance0", 1, &rev), static_cast<YRB::v1::PluginInstance*>(t));
    EXPECT_NE(t->ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    // No values: standard output, repeated messages suppressed, no filters.
    EXPECT_TRUE(t->isEnabled());
    EXPECT_TRUE(t->suppressesRepeated());
    EXPECT_FALSE(t->exitsOnFirstOutput());
    // The table's default "Why" is not applied here. Defaults take effect when the host passes
    // them as values; an instance created without values suppresses no category.
    EXPECT_TRUE(t->suppressedCategories().empty());
    EXPECT_TRUE(t->filterTagSet().empty());
    EXPECT_EQ(t->RegisterSimulation(nullptr), mdlapi::XOBA_STATUS_IllegalArgument);
    // A simulation that offers no system trace is refused just like a null one, and the instance
    // can still be released afterwards.
    pyxtest::StandInSimulation noTrace;
    EXPECT_EQ(t->RegisterSimulation(&noTrace), mdlapi::XOBA_STATUS_IllegalArgument);
    t->release();
}

// Filling the field with 'x' beforehand makes leftover bytes visible. After "ab", index 2 to the
// end must be zero; a text of 2000 characters is cut to 1023, which leaves the last byte for the
// terminator.
TEST(ArchMsgTrace, CopyNameCutsAndZeroFills)
{
    char field[1024];
    std::memset(field, 'x', sizeof field);
    ArchMsgTrace::copyName(field, "ab");
    EXPECT_STREQ(field, "ab");
    for (size_t i = 2; i < sizeof field; ++i)
        ASSERT_EQ(field[i], 0);
    const std::string longText(2000, 'y');
    ArchMsgTrace::copyName(field, longText.c_str());
    EXPECT_EQ(std::string(field), std::string(1023, 'y'));
}

// A pattern must cover the whole text and case counts. A ? stands for exactly one character, so
// "top.cpu?" takes top.cpu0 but not top.cpu10, while a * may stand for nothing, so "a**b" takes
// "ab".
TEST(ArchMsgTrace, MatchPattern)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"?", "", false},
        {"?", "a", true},
        {"?", "ab", false},
        {"top.cpu?", "top.cpu0", true},
        {"top.cpu?", "top.cpu10", false},
        {"*.SomeEvent", "top.cpu0.SomeEvent", true},
        {"*.SomeEvent", "top.cpu0.SomeEvents", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*b", "bab", true},
        {"*a", "bab", false},
        {"Top", "top", false},
        {"a**b", "ab", true},
        {"*?", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchMsgTrace::matchPattern(c.pattern, c.text), c.match) << c.pattern << " " << c.text;

    // Linear in practice: this pattern is exponential for a recursive matcher.
    const std::string text(2000, 'a');
    // A steady clock is not moved by changes of the system time, and the limit of five seconds
    // leaves a wide margin for slow machines.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ArchMsgTrace::matchPattern("*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(ArchMsgTrace::matchPattern("*a*a*a*a*a*a*a*", text));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Follows how a source description is split into plain text, tags, display format and primary key.
// Keywords count only in upper case at the very start of a line.
TEST(ArchMsgTrace, ParseFieldSpec)
{
    // The indented line continues DISPLAY, and the empty line ends it and is itself dropped.
    // "Illegal access" and "more text" are what remains as text, joined by one line break.
    ArchMsgTrace::FieldSpec s = ArchMsgTrace::parseFieldSpec(
        "Illegal access\nTAGS UNPREDICTABLE\nDISPLAY Address %{ADDR}\n  detail line\n\nmore text");
    EXPECT_EQ(s.text, "Illegal access\nmore text");
    EXPECT_EQ(s.tags, (std::unordered_set<std::string>{"UNPREDICTABLE"}));
    ASSERT_TRUE(s.display);
    EXPECT_EQ(*s.display, "Address %{ADDR}\n  detail line");
    EXPECT_EQ(s.error, "");
    EXPECT_FALSE(s.primaryKey);

    // With repeated fields the last one wins, and the blanks around its value are cut. Tags keep
    // their case here: "lower" stays as it is, and only the filter parameter is turned to upper
    // case.
    s = ArchMsgTrace::parseFieldSpec("DISPLAY one\nDISPLAY two\nPRIMARY KEY A\nPRIMARY KEY  PC \nTAGS  X  Y lower");
    EXPECT_EQ(*s.display, "two");
    EXPECT_EQ(*s.primaryKey, "PC");
    EXPECT_EQ(s.tags, (std::unordered_set<std::string>{"X", "Y", "lower"}));
    EXPECT_EQ(s.error, "Found more than one DISPLAY (2) and/or PRIMARY KEY (2) fields.");
    s = ArchMsgTrace::parseFieldSpec("DISPLAY one\nDISPLAY two");
    // The message always gives both counts, so a field that does not occur shows up as 0.
    EXPECT_EQ(s.error, "Found more than one DISPLAY (2) and/or PRIMARY KEY (0) fields.");

    s = ArchMsgTrace::parseFieldSpec("text line\n");
    EXPECT_EQ(s.text, "text line\n");
    EXPECT_FALSE(s.display);
    s = ArchMsgTrace::parseFieldSpec("DISPLAY    \nnot display\n display?");
    EXPECT_EQ(*s.display, "not display\n display?"); // the continuation joins; the blank start is dropped
    // An empty DISPLAY directly followed by an empty line counts as no DISPLAY, and the text after
    // it is kept as plain text.
    s = ArchMsgTrace::parseFieldSpec("DISPLAY   \n\nreal text");
    EXPECT_FALSE(s.display);
    EXPECT_EQ(s.text, "real text");
    // A lower-case keyword is plain text, and so is a keyword after a blank when no DISPLAY is
    // open for the line to continue.
    s = ArchMsgTrace::parseFieldSpec("display lower\n TAGS X");
    EXPECT_EQ(s.text, "display lower\n TAGS X");
    EXPECT_TRUE(s.tags.empty());
}

// Filter tags are split at any white space and turned to upper case. ALL anywhere in the list, or
// an empty list, leaves no filter, and of two values with the same id the later replaces the
// earlier: "a" then "b" gives B.
TEST(ArchMsgTrace, ParameterValues)
{
    ArchMsgTracePluginFactory f;
    struct Case {
        std::vector<mdlapi::XOBAParameterValue_t> values;
        std::vector<std::string> tags;
    } cases[] = {
        {{stringValue(5, "unpredictable imp_def")}, {"IMP_DEF", "UNPREDICTABLE"}},
        {{stringValue(5, "UNPREDICTABLE ALL other")}, {}},
        {{stringValue(5, "")}, {}},
        {{stringValue(5, "a"), stringValue(5, "b")}, {"B"}},
        {{stringValue(5, " x\ty\n")}, {"X", "Y"}},
    };
    for (const Case& c : cases) {
        ArchMsgTrace* t = instantiate(f, c.values);
        std::vector<std::string> got(t->filterTagSet().begin(), t->filterTagSet().end());
        // The tags come from an unordered set, so they are sorted before the comparison.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.tags);
        t->release();
    }
    // The value 2 counts as true, the double blank in "a  b" yields no empty entry, and the
    // unknown id 9 is ignored. Sources and categories keep their case, unlike filter tags.
    ArchMsgTrace* t = instantiate(
        f, {boolValue(1, 0), boolValue(4, 2), stringValue(2, "a  b"), stringValue(3, "Why Info"), boolValue(9, 1)});
    EXPECT_FALSE(t->suppressesRepeated());
    EXPECT_TRUE(t->exitsOnFirstOutput());
    EXPECT_EQ(t->suppressedSources(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t->suppressedCategories(), (std::vector<std::string>{"Why", "Info"}));
    t->release();
}

// Components top.cpu0, top.cpu1, top.cpu10 and top.mem, each with a set of sources.
struct Sources {
    Sources()
    {
        // top.cpu10 is there to tell the patterns apart: it has one character more than "top.cpu?"
        // allows.
        for (const char* cpu : {"top.cpu0", "top.cpu1", "top.cpu10"}) {
            p.source<uint64_t>(cpu, "ArchMsg.Warning.SomeEvent", "TAGS UNPREDICTABLE\nDISPLAY %{KEY:d}")
                .addField("KEY", "", YRB::v1::TYPE_UINT, 8, 8);
            p.source<>(cpu, "ArchMsg.Info", "TAGS IMP_DEF");
            p.source<>(cpu, "ArchMsg.Why.SomeEvent", "TAGS UNPREDICTABLE");
        }
        // Three edge cases of discovery. ArchMsgX still starts with ArchMsg and is taken, but its
        // lower-case tag misses a filter that has been turned to upper case. The other two names
        // do not start with ArchMsg, the last because it is too short.
        p.source<>("top.mem", "ArchMsgX.Warning.E", "TAGS unpredictable");
        p.source<>("top.mem", "Other.Warning", "");
        p.source<>("top.mem", "ArchMs", "");
    }
    Platform p;
};

// Expected lists are ordered by component path and then by source name, not by creation: Info
// comes before Warning.SomeEvent although it was added later.
TEST(ArchMsgTrace, DiscoveryAndFilters)
{
    struct Case {
        const char* what;
        std::vector<mdlapi::XOBAParameterValue_t> values;
        std::vector<std::string> connected;
    } cases[] = {
        {"no values: every ArchMsg source",
         {},
         {"top.cpu0:ArchMsg.Info", "top.cpu0:ArchMsg.Warning.SomeEvent", "top.cpu0:ArchMsg.Why.SomeEvent",
          "top.cpu1:ArchMsg.Info", "top.cpu1:ArchMsg.Warning.SomeEvent", "top.cpu1:ArchMsg.Why.SomeEvent",
          "top.cpu10:ArchMsg.Info", "top.cpu10:ArchMsg.Warning.SomeEvent", "top.cpu10:ArchMsg.Why.SomeEvent",
          "top.mem:ArchMsgX.Warning.E"}},
        {"filter tags",
         {stringValue(5, "unpredictable")},
         {"top.cpu0:ArchMsg.Warning.SomeEvent", "top.cpu0:ArchMsg.Why.SomeEvent", "top.cpu1:ArchMsg.Warning.SomeEvent",
          "top.cpu1:ArchMsg.Why.SomeEvent", "top.cpu10:ArchMsg.Warning.SomeEvent", "top.cpu10:ArchMsg.Why.SomeEvent"}},
        {"filter tags IMP_DEF and the Why category",
         {stringValue(5, "imp_def"), stringValue(3, "Why")},
         {"top.cpu0:ArchMsg.Info", "top.cpu1:ArchMsg.Info", "top.cpu10:ArchMsg.Info"}},
        {"a component and a ? pattern",
         {stringValue(2, "top.cpu? top.mem"), stringValue(5, "UNPREDICTABLE")},
         {"top.cpu10:ArchMsg.Warning.SomeEvent", "top.cpu10:ArchMsg.Why.SomeEvent"}},
        {"an event in every component; ArchMsg.Info has no event name",
         {stringValue(2, "*.SomeEvent *.Info")},
         {"top.cpu0:ArchMsg.Info", "top.cpu1:ArchMsg.Info", "top.cpu10:ArchMsg.Info", "top.mem:ArchMsgX.Warning.E"}},
        {"the category * also matches the empty category of the component test", {stringValue(3, "*")}, {}},
        {"ArchMsgX: empty category, event Warning.E",
         {stringValue(2, "top.mem.Warning.E top.cpu0 top.cpu1 top.cpu10")},
         {}},
    };
    for (const Case& c : cases) {
        // A new platform for each case keeps connections of one case out of the next. The trace is
        // released before the platform goes away, because release takes its callbacks off the
        // sources.
        Sources s;
        ArchMsgTracePluginFactory f;
        ArchMsgTrace* t = instantiate(f, c.values);
        ASSERT_EQ(t->RegisterSimulation(s.p.simulation()), mdlapi::XOBA_STATUS_OK);
        EXPECT_EQ(connected(*t), c.connected) << c.what;
        t->release();
    }
}

// Shows which part of the path is printed, how a message looks with and without DISPLAY, and which
// field decides that a message is a repeat.
TEST(ArchMsgTrace, DisplayComponentsAndOutput)
{
    Platform p;
    // Without DISPLAY the text is printed, followed by every field as NAME=value. PRIMARY KEY
    // makes PC the field that repeats are judged by, so a new ADDR alone does not bring the
    // message back.
    auto& a = p.source<uint32_t, uint64_t>("top.cluster.cpu0", "ArchMsg.Warning.Access",
                                           "Bad access\nPRIMARY KEY PC\nTAGS UNPREDICTABLE");
    // Fields are declared in the order and with the sizes of the template arguments. The size also
    // sets the printed width: 4 bytes give 0x00000100, 8 bytes give sixteen digits.
    a.addField("PC", "", YRB::v1::TYPE_UINT, 4, 4);
    a.addField("ADDR", "", YRB::v1::TYPE_UINT, 8, 8);
    auto& b = p.source<uint32_t>("top.cluster.cpu1", "ArchMsg.Warning.Access", "DISPLAY at %{KEY}");
    // With no PRIMARY KEY line, a field named KEY takes that role, so the second of the two
    // messages with 5 is dropped.
    b.addField("KEY", "", YRB::v1::TYPE_UINT, 4, 4);
    ArchMsgTracePluginFactory f;
    ArchMsgTrace* t = instantiate(f, {});
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(t->entryList().size(), 2u);
    // The leading parts that both paths share, "top.cluster.", are left out, and the rest gets a
    // dot so that it can stand directly before the event name.
    EXPECT_EQ(t->entryList()[0]->displayComponent, "cpu0.");
    EXPECT_EQ(t->entryList()[1]->displayComponent, "cpu1.");
    CaptureStdout();
    a.fire(0x100, 0x2000);
    a.fire(0x100, 0x3000); // same PC: dropped
    a.fire(0x104, 0x2000);
    b.fire(5);
    b.fire(5);
    b.fire(6);
    EXPECT_EQ(GetCapturedStdout(),
              "Warning: cpu0.Access: Bad access PC=0x00000100 ADDR=0x0000000000002000\n"
              "Warning: cpu0.Access: Bad access PC=0x00000104 ADDR=0x0000000000002000\n"
              "Warning: cpu1.Access: at 0x00000005\n"
              "Warning: cpu1.Access: at 0x00000006\n");
    t->release();
    // Released: the callbacks are gone, firing reaches nothing.
    CaptureStdout();
    a.fire(1, 2);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// A supplemental, marked by #1 after the name of its main event, shares the fate of that event:
// when the main message is dropped as a repeat, the supplemental that follows is dropped too.
TEST(ArchMsgTrace, RepeatedMessagesAndSupplementals)
{
    struct Case {
        const char* what;
        std::vector<mdlapi::XOBAParameterValue_t> values;
        const char* expected;
    } cases[] = {
        {"main dropped, its supplemental too",
         {},
         "Warning: Main: 5\n    more on 5\nWarning: Main: 6\n    more on 6\nWhy: Main: reason\nWhy: Main: reason\n"},
        {"suppress_repeated false",
         {boolValue(1, 0)},
         "Warning: Main: 5\n    more on 5\nWarning: Main: 5\n    more on 5\nWarning: Main: 6\n    more on 6\n"
         "Why: Main: reason\nWhy: Main: reason\n"},
    };
    for (const Case& c : cases) {
        Platform p;
        auto& main = p.source<uint8_t>("top.cpu", "ArchMsg.Warning.Main", "DISPLAY %{KEY:d}");
        main.addField("KEY", "", YRB::v1::TYPE_UINT, 1, 1);
        auto& supp = p.source<uint8_t>("top.cpu", "ArchMsg.Warning.Main#1", "DISPLAY more on %{V:d}");
        supp.addField("V", "", YRB::v1::TYPE_UINT, 1, 1);
        // No KEY field and no PRIMARY KEY: never dropped.
        auto& why = p.source<uint8_t>("top.cpu", "ArchMsg.Why.Main", "DISPLAY reason");
        why.addField("X", "", YRB::v1::TYPE_UINT, 1, 1);
        ArchMsgTracePluginFactory f;
        ArchMsgTrace* t = instantiate(f, c.values);
        ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
        CaptureStdout();
        // With suppression on, the second 5 loses both of its lines, so three rounds print two
        // pairs. With suppression off all three pairs appear.
        for (uint8_t k : {5, 5, 6}) {
            main.fire(k);
            supp.fire(k);
        }
        why.fire(1);
        why.fire(1);
        EXPECT_EQ(GetCapturedStdout(), c.expected) << c.what;
        t->release();
    }

    // A supplemental that comes before its main event is never dropped.
    Platform p;
    auto& main = p.source<uint8_t>("top.cpu", "ArchMsg.Warning.Main", "DISPLAY %{KEY:d}");
    main.addField("KEY", "", YRB::v1::TYPE_UINT, 1, 1);
    auto& supp = p.source<>("top.cpu", "ArchMsg.Warning.Main#1", "DISPLAY extra");
    ArchMsgTracePluginFactory f;
    ArchMsgTrace* t = instantiate(f, {});
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    CaptureStdout();
    // Four firings give three lines. Just the second main message is dropped; the last
    // supplemental still prints, although it follows that dropped message.
    supp.fire();
    main.fire(1);
    main.fire(1);
    supp.fire();
    EXPECT_EQ(GetCapturedStdout(), "    extra\nWarning: Main: 1\n    extra\n");
    t->release();
}

// Repeats are remembered per source and over the full width of the key.
TEST(ArchMsgTrace, KeysOfEverySizeAndTwoSourcesApart)
{
    Platform p;
    auto& k2 = p.source<uint16_t>("top.a", "ArchMsg.Warning.K2", "DISPLAY %{KEY:d}");
    k2.addField("KEY", "", YRB::v1::TYPE_UINT, 2, 2);
    auto& k8 = p.source<uint64_t>("top.a", "ArchMsg.Warning.K8", "DISPLAY %{KEY:d}");
    k8.addField("KEY", "", YRB::v1::TYPE_UINT, 8, 8);
    auto& odd = p.source<const char*>("top.a", "ArchMsg.Warning.Odd", "DISPLAY %{KEY}");
    odd.addField("KEY", "", YRB::v1::TYPE_STRING, 0, 8);
    ArchMsgTracePluginFactory f;
    ArchMsgTrace* t = instantiate(f, {});
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    CaptureStdout();
    k2.fire(5);
    k8.fire(5);
    k2.fire(5);
    // The low 32 bits are again 5, but bit 40 makes the value 1099511627781, so the message must
    // print. A key compared in 32 bits would drop it.
    k8.fire(uint64_t(5) | (uint64_t(1) << 40));
    // A string KEY is not used to detect repeats, so both messages appear.
    odd.fire("x");
    odd.fire("x");
    EXPECT_EQ(GetCapturedStdout(),
              "Warning: K2: 5\nWarning: K8: 5\nWarning: K8: 1099511627781\nWarning: Odd: \"x\"\nWarning: Odd: \"x\"\n");
    t->release();
}

// 32 is the edge case for the mask: shifting a 32-bit one by 32 places is undefined in C++, so (1
// << n) - 1 cannot produce the full mask in that type. The source is not fired, as it has fields
// but no arguments.
TEST(ArchMsgTrace, ThirtyTwoFieldsGetAFullMask)
{
    Platform p;
    auto& s = p.source<>("top.a", "ArchMsg.Warning.Wide", "Wide");
    for (int i = 0; i < 32; ++i)
        s.addField(("F" + std::to_string(i)).c_str(), "", YRB::v1::TYPE_UINT, 1, 1);
    ArchMsgTracePluginFactory f;
    ArchMsgTrace* t = instantiate(f, {});
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(t->entryList().size(), 1u);
    EXPECT_EQ(t->entryList()[0]->fieldMask, 0xFFFFFFFFu);
    t->release();
}

// One source that refuses its callback must not spoil the rest: registration still reports
// success, the refusal goes to standard error with the full source name, and the other source is
// connected.
TEST(ArchMsgTrace, RefusedCallbackIsReported)
{
    Platform p;
    auto& s = p.source<>("top.a", "ArchMsg.Warning.Locked", "x");
    p.source<>("top.a", "ArchMsg.Warning.Open", "y");
    s.setCallbacksLocked(true);
    ArchMsgTracePluginFactory f;
    ArchMsgTrace* t = instantiate(f, {});
    CaptureStderr();
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(GetCapturedStderr(),
              "ArchMsgTrace: Error: Can neither register a callback nor can trigger a state "
              "dump on trace source top.a.ArchMsg.Warning.Locked\n");
    EXPECT_EQ(connected(*t), (std::vector<std::string>{"top.a:ArchMsg.Warning.Open"}));
    t->release();
}

// Gives each test its own new directory, which is deleted with everything in it afterwards.
class ArchMsgTraceFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and the finished
        // name is read back from the same string.
        std::string tmpl = (fs::temp_directory_path() / "archmsg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ArchMsgTraceFiles, TraceFileGivenTwiceAndUnopenable)
{
    {
        // Old content shows later whether a file was really opened for writing, as opening it
        // empties it.
        std::ofstream(dir / "first.txt") << "old";
        std::ofstream(dir / "second.txt") << "old";
    }
    Platform p;
    auto& s = p.source<>("top.a", "ArchMsg.Info.Note", "DISPLAY note");
    ArchMsgTracePluginFactory f;
    ArchMsgTrace* t =
        instantiate(f, {stringValue(0, (dir / "first.txt").string()), stringValue(0, (dir / "second.txt").string())});
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    // Both were opened for writing, so both are empty; only the second one receives messages.
    EXPECT_EQ(readFile(dir / "first.txt"), "");
    EXPECT_EQ(readFile(dir / "second.txt"), "");
    s.fire();
    // Read while the trace is still open, so the text is there only if the message has already
    // been flushed.
    EXPECT_EQ(readFile(dir / "second.txt"), "Info: Note: note\n"); // flushed per message
    EXPECT_EQ(readFile(dir / "first.txt"), "");
    t->release();

    CaptureStderr();
    // The file is opened during instantiation, which is why the error is captured around this
    // call. The instance stays usable and falls back to standard output.
    t = instantiate(f, {stringValue(0, (dir / "no" / "such.txt").string())});
    EXPECT_EQ(GetCapturedStderr(),
              "ArchMsgTrace: Error: cannot open trace file '" + (dir / "no" / "such.txt").string() + "'\n");
    ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
    CaptureStdout();
    s.fire();
    EXPECT_EQ(GetCapturedStdout(), "Info: Note: note\n");
    t->release();
}

TEST(ArchMsgTraceDeathTest, ExitOnFirstOutput)
{
    // In this style the child process starts the test program anew instead of going on from a
    // plain fork, which also works when threads exist. The exit therefore ends the child, and the
    // parent checks its status and its standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Platform p;
            auto& s = p.source<>("top.a", "ArchMsg.Info.Note", "DISPLAY note");
            ArchMsgTracePluginFactory f;
            ArchMsgTrace* t = instantiate(f, {boolValue(4, 1)});
            t->RegisterSimulation(p.simulation());
            std::fprintf(stderr, "before\n");
            s.fire();
            std::fprintf(stderr, "not reached\n");
        },
        testing::ExitedWithCode(1), "^before\n$");
}

// This factory is one shared object that creates the same kind of trace with fixed settings,
// leaving a single switch that is off by default.
TEST(UnpredArchMsg, FixedValuesAndEnable)
{
    UnpredArchMsgPluginFactory* f = UnpredArchMsgPluginFactory::getFactory();
    EXPECT_EQ(f, UnpredArchMsgPluginFactory::getFactory());
    EXPECT_STREQ(f->getName(), "TRACE");
    EXPECT_EQ(f->getNumberOfParameters(), 1u);
    EXPECT_EQ(f->getParameterInfos(nullptr), mdlapi::XOBA_STATUS_IllegalArgument);
    mdlapi::XOBAParameterInfo_t info;
    ASSERT_EQ(f->getParameterInfos(&info), mdlapi::XOBA_STATUS_OK);
    EXPECT_STREQ(info.name, "enable");
    EXPECT_EQ(info.dataType, uint32_t(mdlapi::XOBA_PARAM_BOOL));
    EXPECT_STREQ(info.description, "Enable automatic printing of unpredictable behaviour warnings");
    EXPECT_EQ(info.maxValue, 1);
    EXPECT_EQ(info.defaultValue, 0);
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 1, nullptr), f);

    // Here the first value with id 0 decides, whereas in the other factory the last one wins. The
    // data type is not looked at: the string "x" carries intValue 0 and so means off. Ids 3 and 5
    // are without effect.
    struct Case {
        const char* what;
        std::vector<mdlapi::XOBAParameterValue_t> values;
        std::vector<std::string> connected;
    } cases[] = {
        {"no values", {}, {}},
        {"enable false", {boolValue(0, 0)}, {}},
        {"enable true", {boolValue(0, 1)}, {"top.cpu0:ArchMsg.Warning.SomeEvent"}},
        {"any data type counts", {stringValue(0, "x"), boolValue(0, 0)}, {}},
        {"the first of two decides", {boolValue(0, 1), boolValue(0, 0)}, {"top.cpu0:ArchMsg.Warning.SomeEvent"}},
        {"other values have no effect",
         {stringValue(5, "IMP_DEF"), stringValue(3, ""), boolValue(0, 1)},
         {"top.cpu0:ArchMsg.Warning.SomeEvent"}},
    };
    for (const Case& c : cases) {
        Platform p;
        // Just this source can pass the fixed settings: the next one lacks the tag UNPREDICTABLE,
        // and the third is in the suppressed category Why.
        auto& warn = p.source<uint64_t>("top.cpu0", "ArchMsg.Warning.SomeEvent",
                                        "TAGS UNPREDICTABLE\nPRIMARY KEY PC\nDISPLAY at %{PC}");
        warn.addField("PC", "", YRB::v1::TYPE_UINT, 8, 8);
        p.source<>("top.cpu0", "ArchMsg.Info.ImpDef", "TAGS IMP_DEF");
        p.source<>("top.cpu0", "ArchMsg.Why.SomeEvent", "TAGS UNPREDICTABLE");
        ArchMsgTrace* t = instantiate(*f, c.values, "UnpredArchMsg");
        EXPECT_STREQ(t->getName(), "UnpredArchMsg");
        EXPECT_EQ(t->traceFileName(), "");
        EXPECT_EQ(t->suppressedCategories(), (std::vector<std::string>{"Why"}));
        ASSERT_EQ(t->RegisterSimulation(p.simulation()), mdlapi::XOBA_STATUS_OK);
        EXPECT_EQ(connected(*t), c.connected) << c.what;
        CaptureStdout();
        // The same PC twice gives one line when the plug-in is enabled, and none when nothing is
        // connected.
        warn.fire(0x40);
        warn.fire(0x40);
        EXPECT_EQ(GetCapturedStdout(), c.connected.empty() ? "" : "Warning: SomeEvent: at 0x0000000000000040\n");
        t->release();
    }
}

} // namespace
