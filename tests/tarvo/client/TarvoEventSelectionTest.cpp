// The event-selection language against a catalogue of fake event sources, and the
// streams and callbacks that enableEvent and disableEvent make and take back.
#include "ClientFakes.h"

#include "tarvo/client/TarvoEventSelection.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace clientfakes;

namespace {

class EventSelection : public ::testing::Test {
protected:
    EventSelection()
    {
        EventSourceInfo inst = makeSource("INST", 0, {"PC", "DISASS", "OPCODE"}, "instructions");
        AttributeInfo bufferSize;
        bufferSize.type = "NumberU64";
        bufferSize.defval = TarvoValue::makeU64(0x100000);
        AttributeInfo mode;
        mode.type = "String";
        mode.defval = TarvoValue::makeString("fast");
        AttributeInfo offset;
        offset.type = "NumberS64";
        offset.defval = TarvoValue::makeS64(-16);
        inst.options = {{"bufferSize", bufferSize}, {"mode", mode}, {"offset", offset}};
        core0.sources = {inst, makeSource("CORE_STORES", 1, {"ADDR", "DATA"}, "stores"),
                         makeSource("SEMIHOSTING_OUT", 2, {"CHAR"}, "semihosting output")};
        core1.sources = {makeSource("INST", 0, {"PC", "DISASS"}, "instructions of core 1")};
    }

    std::pair<TarvoErrorCode, std::string> failure(const std::string& spec, uint64_t defaultInstId = 0)
    {
        try {
            selection.parseEventSpec(spec, defaultInstId);
        } catch (const TarvoErrorException& e) {
            return {e.errorCode, e.getMessage()};
        }
        return {E_ok, "no exception"};
    }

    std::vector<std::string> names(const std::vector<EventStreamRequest>& requests)
    {
        std::vector<std::string> out;
        for (const auto& r : requests) {
            std::string fields;
            for (const auto& f : r.fieldPatterns)
                fields += (fields.empty() ? "" : "+") + f;
            out.push_back(r.source.sourceInstanceInfo.instName + "." + r.source.name +
                          (r.fieldsGiven ? "(" + fields + ")" : ""));
        }
        return out;
    }

    using V = std::vector<std::string>;

    TarvoGlobalInstance gi;
    FakeTarget core0{gi, "component.core0"};
    FakeTarget core1{gi, "component.core1"};
    TarvoInstance client{&gi, "client.tool", TarvoInstance::THROW_ON_ERROR};
    TarvoEventSelection selection{client};
};

} // namespace

TEST_F(EventSelection, HelpListsEverySource)
{
    const auto help = failure("help");
    EXPECT_EQ(help.first, E_help_message);
    // The global instance lists its own sources first (instance order); they
    // are checked for their place and name, the test's ones in full.
    const std::string listHeader = "and options (default value with =):\n";
    const size_t listStart = help.second.find(listHeader);
    ASSERT_NE(listStart, std::string::npos) << help.second;
    std::string text = help.second.substr(0, listStart + listHeader.size());
    std::istringstream list(help.second.substr(listStart + listHeader.size()));
    size_t frameworkLines = 0;
    bool othersSeen = false;
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("framework.", 0) == 0) {
            EXPECT_EQ(line.rfind("framework.GlobalInstance.TARVO_", 0), 0u) << line;
            EXPECT_FALSE(othersSeen) << line;
            ++frameworkLines;
        } else {
            othersSeen = true;
            text += line + "\n";
        }
    }
    EXPECT_EQ(frameworkLines, gi.eventService.sources.size());
    EXPECT_EQ(text,
              "Syntax to select events:\n"
              "  - INST                       (Trace INST on the selected core.)\n"
              "  - *.INST:*.CORE_STORES       (Trace INST and CORE_STORES on all cores.)\n"
              "  - *.INST(PC+DISASS)          (Only trace PC and disassembly of INST.)\n"
              "  - *.INST(~DISASS)            (Trace all fields except disassembly of INST.)\n"
              "  - *:~*SEMIHOSTING*:~*UTLB*   (Enable all trace sources in the whole system except semihosting and "
              "UTLB related traces.)\n"
              "  - *.TRACE_DATA_KVT_V1_1(+bufferSize=1048576)    (Enable trace stream in KVT V1.1 format with buffer "
              "size 1MB and all fields.)\n"
              "\n"
              "List of event sources and their fields (in () separated by +) and options (default value with =):\n"
              "component.core0.INST(PC+DISASS+OPCODE+bufferSize=0x100000+mode=fast+offset=-0x10): instructions\n"
              "component.core0.CORE_STORES(ADDR+DATA): stores\n"
              "component.core0.SEMIHOSTING_OUT(CHAR): semihosting output\n"
              "component.core1.INST(PC+DISASS): instructions of core 1\n");
    EXPECT_EQ(failure("help(PC)").first, E_help_message);
    // With a second entry, help is an ordinary pattern.
    EXPECT_EQ(failure("help:*.INST").second,
              "The pattern 'help' did not match any instance and/or event source in any instance. Use the special "
              "pattern 'help' to get a list of all event sources.");
}

TEST_F(EventSelection, SourcesFieldsAndExclusions)
{
    const struct {
        const char* spec;
        V selected;
    } cases[] = {
        {"*.INST", {"component.core0.INST", "component.core1.INST"}},
        {"*.INST:*.CORE_STORES", {"component.core0.INST", "component.core1.INST", "component.core0.CORE_STORES"}},
        {"*.INST(PC+DISASS)", {"component.core0.INST(PC+DISASS)", "component.core1.INST(PC+DISASS)"}},
        {"*.INST(~DISASS)", {"component.core0.INST(PC+OPCODE)", "component.core1.INST(PC)"}},
        {"*0.INST(DISASS+PC+DISASS+P*)", {"component.core0.INST(DISASS+PC)"}},
        {"*0.INST(*+~?C+~O*)", {"component.core0.INST(DISASS)"}},
        {"*0.*:~*SEMIHOSTING*", {"component.core0.INST", "component.core0.CORE_STORES"}},
        {"~*SEMIHOSTING*:*0.*",
         {"component.core0.INST", "component.core0.CORE_STORES", "component.core0.SEMIHOSTING_OUT"}},
        {"*0.INST:~*.NOTHING", {"component.core0.INST"}},
        {"*0.INST()", {"component.core0.INST()"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(selection.parseEventSpec(c.spec, 0)), c.selected) << c.spec;
    // The bare source name is for the default instance only.
    EXPECT_EQ(names(selection.parseEventSpec("CORE_STORES", core0.id())), V{"component.core0.CORE_STORES"});
    const auto bare = failure("INST");
    EXPECT_EQ(bare.first, E_unknown_event_source);
    EXPECT_EQ(bare.second,
              "The pattern 'INST' did not match any instance and/or event source in any instance. Use "
              "the special pattern 'help' to get a list of all event sources.");
    const auto request = selection.parseEventSpec("component.core1.INST", 0).at(0);
    EXPECT_EQ(request.instId, core1.id());
    EXPECT_EQ(request.evSrcId, 0u);
    EXPECT_EQ(request.source.description, "instructions of core 1");
}

TEST_F(EventSelection, OptionsAndCounters)
{
    auto r = selection.parseEventSpec("*0.INST(+bufferSize=1048576+mode='slow')", 0).at(0);
    EXPECT_FALSE(r.fieldsGiven);
    ASSERT_EQ(r.options.size(), 2u);
    EXPECT_EQ(r.options["bufferSize"].type, U64JSON_NUMBER_U64);
    EXPECT_EQ(r.options["bufferSize"].toU64(), 1048576u);
    EXPECT_EQ(r.options["mode"].toString(), "slow");

    for (const char* start : {"16", "'0x10'", "16.4", "'1.6e1'", "' 16 '"}) {
        r = selection
                .parseEventSpec(std::string("*0.INST(PC+eventStream_create_counter=true+"
                                            "eventStream_create_startVal=") +
                                    start + ")",
                                0)
                .at(0);
        EXPECT_TRUE(r.counter) << start;
        EXPECT_EQ(r.startVal, 16u) << start;
        EXPECT_TRUE(r.options.empty()) << start;
    }
    for (const char* start : {"'-1'", "'x'", "'16x'", "1e30", "null", "-0.5"})
        EXPECT_EQ(selection.parseEventSpec(std::string("*0.INST(eventStream_create_startVal=") + start + "+PC)", 0)
                      .at(0)
                      .startVal,
                  0u)
            << start;

    r = selection
            .parseEventSpec("*0.INST(eventStream_create_syncEc='yes'+eventStream_create_disable=0+"
                            "eventStream_create_stop=1+eventStream_create_counterMode_overflowStopSim=true)",
                            0)
            .at(0);
    EXPECT_TRUE(r.syncEc);
    EXPECT_FALSE(r.disable);
    EXPECT_TRUE(r.stop);
    EXPECT_TRUE(r.counterModeGiven);
    EXPECT_TRUE(r.counterMode.overflowStopSim);
    EXPECT_FALSE(r.counterMode.overflowReload);
    EXPECT_TRUE(r.options.empty());
    // Options alone, without the leading "+", leave an empty field list.
    EXPECT_TRUE(r.fieldsGiven);
    EXPECT_TRUE(r.fieldPatterns.empty());
}

TEST_F(EventSelection, ErrorsStopTheWholeSpec)
{
    const auto paren = failure("*.CORE_STORES:*.INST(PC");
    EXPECT_EQ(paren.first, E_syntax_error);
    EXPECT_EQ(paren.second, "Syntax error in event spec '*.INST(PC' (missing closing parenthesis)");
    const auto field = failure("*.INST(PC+NOPE)");
    EXPECT_EQ(field.first, E_unknown_event_field);
    EXPECT_EQ(field.second, "Pattern 'NOPE' did not match any event field.");
    EXPECT_EQ(failure("*.INST(PC+bad=[1,)").first, E_json_parse_error);
    EXPECT_EQ(core0.calls["eventStream_create"], 0);
}

TEST_F(EventSelection, EnableDeliversChosenFieldsAndDisableTakesBack)
{
    std::vector<std::string> seen;
    selection.enableEvent(
        "component.core0.INST(PC+DISASS)",
        [&](const EventStreamRequest& record, TarvoReceivedRequest& request) {
            std::map<std::string, TarvoValue> fields;
            tarvo_seek_argument(request, N::make("fields")).readObjectIntoMap(fields);
            seen.push_back(record.source.name + " esId=" + std::to_string(record.esId) + " PC=" +
                           std::to_string(fields.at("PC").toU64()) + " DISASS=" + fields.at("DISASS").toString());
        },
        false);
    const std::string ec = "ec_i" + std::to_string(core0.id()) + "INST";
    ASSERT_EQ(core0.streams.size(), 1u);
    const CreatedStream stream = core0.streams[0];
    EXPECT_EQ(stream.params.at("ecFunc").toString(), ec);
    EXPECT_EQ(stream.params.at("ecInstId").toU64(), client.getInstId());
    EXPECT_EQ(stream.params.at("evSrcId").toU64(), 0u);
    EXPECT_EQ(stream.params.count("counter"), 0u);
    EXPECT_EQ(stream.params.count("options"), 0u);
    EXPECT_EQ(stream.params.count("syncEc"), 0u);
    std::vector<std::string> fields;
    {
        TarvoValue list = stream.params.at("fields");
        uint64_t n = 0;
        const uint64_t* words = list.getU64JsonDataForObjectOrArray(n);
        TarvoU64JsonReader reader(words, words + n);
        readStringArray(reader, fields);
    }
    EXPECT_EQ(fields, (V{"PC", "DISASS"}));
    ASSERT_EQ(selection.enabledEventCallbacks.count(ec), 1u);
    EXPECT_EQ(selection.enabledEventCallbacks[ec].request.esId, stream.esId);

    EXPECT_EQ(core0.emit(stream, {{"PC", TarvoValue::makeU64(0x40)}, {"DISASS", TarvoValue::makeString("nop")}}, 9),
              E_ok);
    EXPECT_EQ(seen, V{"INST esId=100 PC=64 DISASS=nop"});

    int plain = 0;
    selection.enableEvent(
        "component.core0.INST(+eventStream_create_counter=1+mode='slow')", [&] { ++plain; }, true);
    ASSERT_EQ(core0.streams.size(), 2u);
    EXPECT_EQ(core0.streams[1].params.at("ecFunc").toString(), ec + "0");
    EXPECT_TRUE(core0.streams[1].params.at("syncEc").toBool());
    EXPECT_TRUE(core0.streams[1].params.at("counter").toBool());
    EXPECT_EQ(core0.streams[1].params.count("fields"), 0u);
    std::map<std::string, TarvoValue> options;
    TarvoValue packed = core0.streams[1].params.at("options");
    uint64_t n = 0;
    const uint64_t* words = packed.getU64JsonDataForObjectOrArray(n);
    TarvoU64JsonReader(words, words + n).readObjectIntoMap(options);
    EXPECT_EQ(options.size(), 1u);
    EXPECT_EQ(options["mode"].toString(), "slow");
    EXPECT_EQ(core0.emit(core0.streams[1], {}, 10), E_ok);
    EXPECT_EQ(plain, 1);

    selection.disableEvent("*.INST");
    EXPECT_EQ(core0.destroyed, (std::vector<uint64_t>{100, 101}));
    EXPECT_TRUE(selection.enabledEventCallbacks.empty());
    EXPECT_EQ(client.functionDecoder.functionMap.count(ec), 0u);
    EXPECT_EQ(client.functionDecoder.functionMap.count(ec + "0"), 0u);
    // The function is gone, so a late event is refused.
    EXPECT_NE(core0.emit(stream, {}, 11), E_ok);

    try {
        selection.enableEvent(
            "CORE_STORES", [] {}, false);
        ADD_FAILURE() << "no exception";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_unknown_event_source);
    }
}

TEST_F(EventSelection, FailedCreateTakesBackTheWholeCall)
{
    core1.createError = E_unknown_event_source;
    try {
        selection.enableEvent(
            "*.INST", [] {}, false);
        ADD_FAILURE() << "no exception";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_unknown_event_source);
        EXPECT_EQ(e.getMessage(),
                  "eventStream_create() failed for event source 'component.core1.INST': cannot "
                  "create the stream");
    }
    ASSERT_EQ(core0.streams.size(), 1u);
    EXPECT_EQ(core0.destroyed, (std::vector<uint64_t>{core0.streams[0].esId}));
    EXPECT_TRUE(selection.enabledEventCallbacks.empty());
    for (const auto& entry : client.functionDecoder.functionMap)
        EXPECT_NE(entry.first.rfind("ec_i", 0), 0u) << entry.first;
}

TEST_F(EventSelection, PhaseEventsClearTheCachesAndCallbackErrorsAreReported)
{
    core1.sources.push_back(makeSource("TARVO_SIM_PHASE_RUN", 1, {"PHASE"}, "phases"));
    int phases = 0;
    selection.enableEvent(
        "*.TARVO_SIM_PHASE_RUN", [&] { ++phases; }, false);
    ASSERT_FALSE(client.eventSourceCache.empty());
    ASSERT_EQ(core1.streams.size(), 1u);
    EXPECT_EQ(core1.emit(core1.streams[0], {{"PHASE", TarvoValue::makeU64(2)}}, 1), E_ok);
    EXPECT_EQ(phases, 1);
    EXPECT_TRUE(client.eventSourceCache.empty());

    selection.enableEvent(
        "component.core0.CORE_STORES",
        [](const EventStreamRequest&, TarvoReceivedRequest&) { throw std::runtime_error("boom"); }, false);
    testing::internal::CaptureStdout();
    EXPECT_NE(core0.emit(core0.streams.at(0), {{"ADDR", TarvoValue::makeU64(4)}}, 2), E_ok);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Exception caught in event callback for component.core0.CORE_STORES: boom\nCall was: ", 0), 0u)
        << out;
}

// The instance offers the selection itself; its dispatcher keeps the event
// request on the instance's request stack, so an unregistration inside the
// callback answers the event (with Null) before the instance leaves.
TEST_F(EventSelection, InstanceMembersAndUnregistrationInsideTheCallback)
{
    TarvoInstance own(&gi, "client.own", TarvoInstance::THROW_ON_ERROR);
    bool onStack = false;
    own.enableEvent(
        "component.core0.CORE_STORES",
        [&](const EventStreamRequest& record, TarvoReceivedRequest& request) {
            EXPECT_EQ(record.source.name, "CORE_STORES");
            onStack = own.currentRequest() == &request;
            own.unregisterInstance();
        },
        false);
    const std::string ec = "ec_i" + std::to_string(core0.id()) + "CORE_STORES";
    ASSERT_EQ(own.enabledEventCallbacks().count(ec), 1u);
    ASSERT_EQ(core0.streams.size(), 1u);
    EXPECT_EQ(core0.emit(core0.streams[0], {{"ADDR", TarvoValue::makeU64(4)}}, 2), E_ok);
    EXPECT_TRUE(onStack);
    EXPECT_FALSE(own.registered);
    EXPECT_EQ(own.currentRequest(), nullptr);
}

// A callback that throws for a request leaves the stack as it was.
TEST_F(EventSelection, ThrowingCallbackPopsItsRequest)
{
    client.enableEvent(
        "component.core0.CORE_STORES",
        [](const EventStreamRequest&, TarvoReceivedRequest&) { throw std::runtime_error("boom"); }, false);
    testing::internal::CaptureStdout();
    EXPECT_NE(core0.emit(core0.streams.back(), {}, 1), E_ok);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(client.currentRequest(), nullptr);
    client.disableEvent("component.core0.CORE_STORES");
    EXPECT_TRUE(client.enabledEventCallbacks().empty());
    EXPECT_EQ(core0.destroyed.size(), 1u);
    int calls = 0;
    client.enableEvent(
        "component.core0.CORE_STORES", [&] { ++calls; }, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(core0.emit(core0.streams.back(), {}, 3), E_ok);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client.currentRequest(), nullptr);
}
