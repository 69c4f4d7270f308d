// The step and disassembler services behind a small toy owner: units and
// their texts, the synchronous step against a stand-in engine, modes, the
// bytes read for a disassembly and what reaches the delegates.
#include "ServicesTestSupport.h"

#include "support/TarvoSimulationTimeStandIn.h"

#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/services/TarvoExecutionServiceGetters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace servicetest;
using N = U64JsonMemberName;

namespace {

// All ones serves as "none" in three places here: ToyOwner::failedByte when no byte fails,
// pendingSyncStep() when no synchronous step waits, and lastMaxAddr when a disassembly request
// gives no maxAddr.
constexpr uint64_t kAll = ~uint64_t{0};

// The toy core: counters in instructions only, two modes, memory space 0
// "mem" of 256 bytes whose byte at a is a, with an optional failed byte.
struct ToyOwner {
    // One entry per setRemaining() call, refused ones included. The other delegates add nothing,
    // so an empty list proves only that the remaining-step counter was left alone.
    std::vector<std::string> calls;
    uint64_t remaining = 0;
    uint64_t counter = 1000;
    // Independent of currentMode: mode() hands out both, so a test can have the delegate fail and
    // still leave a usable mode name behind.
    TarvoErrorCode currentModeCode = E_ok;
    std::string currentMode = "words";
    uint64_t failedByte = kAll;
    // The last memory_read as "address+countxwidth" in decimal, followed by " key=value" for each
    // attribute, such as "0+8x1 domain=secure".
    std::string lastRead;
    std::vector<uint64_t> lastData;
    uint64_t lastCount = 0;
    uint64_t lastMaxAddr = 0;
    std::string lastMode;

    // Delegates are captureless functions that get their owner back as void*. The cast is
    // unchecked, so the pointer registered with a delegate must be a ToyOwner*.
    static ToyOwner& of(void* o) { return *static_cast<ToyOwner*>(o); }
    static TarvoErrorCode setRemaining(void* o, uint64_t steps, const std::string& unit)
    {
        // Recorded before the unit is checked, so a unit refused here ("set 3 cycle") can be told
        // from one that the service refuses without calling the delegate.
        of(o).calls.push_back("set " + std::to_string(steps) + " " + unit);
        if (unit != "instruction")
            return E_unit_not_supported;
        of(o).remaining = steps;
        return E_ok;
    }
    // Makes no entry in calls, so the table in UnitsCountersAndTheirTexts expects an empty list
    // even where this delegate is what refuses "cycle".
    static TarvoErrorCode getCounter(void* o, uint64_t& value, const std::string& unit)
    {
        if (unit != "instruction")
            return E_unit_not_supported;
        value = of(o).counter;
        return E_ok;
    }
    static TarvoErrorCode mode(void* o, std::string& m)
    {
        m = of(o).currentMode;
        return of(o).currentModeCode;
    }
    // Keeps its arguments for the tests and returns two fixed lines whatever count says, the
    // second with empty texts. A request for 5 lines at 16 therefore answers with just 16 and 20.
    static TarvoErrorCode disassemble(void* o, uint64_t address, const std::string& mode,
                                      const std::vector<uint64_t>& data, uint64_t count, uint64_t maxAddr,
                                      std::vector<DisassemblyLine>& lines)
    {
        ToyOwner& t = of(o);
        t.lastData = data;
        t.lastCount = count;
        t.lastMaxAddr = maxAddr;
        t.lastMode = mode;
        lines.push_back({address, "01", "toy.nop"});
        lines.push_back({address + 4, "", ""});
        return E_ok;
    }
    static TarvoErrorCode opcode(void* o, const std::vector<uint64_t>& op, uint64_t address, const std::string& mode,
                                 const TarvoValueMap& context, DisassemblyLine& line)
    {
        // The line spells out what arrived: opcode [7,8] with context {"k":1} gives "2 words" and
        // "ctx 1 7", that is, the number of context entries and the first opcode word, or 0 when
        // there is none.
        of(o).lastMode = mode;
        line = {address, std::to_string(op.size()) + " words",
                "ctx " + std::to_string(context.size()) + " " + std::to_string(op.empty() ? 0 : op[0])};
        return E_ok;
    }

    // The memory functions as the instance's memory service would answer them.
    void spaces(TarvoReceivedRequest& request)
    {
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto array = w.beginArray();
            MemorySpaceInfo mem;
            mem.spaceId = 0;
            mem.name = "mem";
            mem.minAddr = 0;
            // The last valid address, not the size. A read from 248 can thus take 0xFF - 248 + 1 =
            // 8 bytes, which is where BytesReadForADisassembly expects it to be cut.
            mem.maxAddr = 0xFF;
            writeMemorySpaceInfo(w, mem);
            array.element();
        }
        request.finishResponse();
        instance->functionDecoder.sendResponse(request, request.response.begin);
    }
    void read(TarvoReceivedRequest& request)
    {
        uint64_t space = 0, address = 0, width = 0, count = 0;
        tarvo::impl::readMandatoryU64Argument(request, N::make("spaceId"), space);
        tarvo::impl::readMandatoryU64Argument(request, N::make("address"), address);
        tarvo::impl::readMandatoryU64Argument(request, N::make("byteWidth"), width);
        tarvo::impl::readMandatoryU64Argument(request, N::make("count"), count);
        // Noted before the space and range checks below, so a read that is then refused still
        // shows up: space 3 leaves "0+4x1" along with its error.
        lastRead = std::to_string(address) + "+" + std::to_string(count) + "x" + std::to_string(width);
        if (tarvo_find_argument(request, N::make("attrib"))) {
            TarvoValueMap attrib;
            request.reader.readObjectIntoMap(attrib);
            for (const auto& [k, v] : attrib)
                lastRead += " " + k + "=" + v.toString();
        }
        if (space != 0)
            throw TarvoErrorExceptionString(E_unknown_memory_space_id, "no such space", {});
        // The sum is one past the last byte, so equality with 0x100 is allowed: 248 + 8 = 256
        // passes and 248 + 9 does not.
        if (address + count > 0x100)
            throw TarvoErrorExceptionString(E_address_out_of_range, "past the end", {});
        // Bytes are packed eight to a word, the lowest address in the least significant byte, and
        // the last word is padded with zeros. 20 bytes from 16 take (20 + 7) / 8 = 3 words, the
        // third holding only 0x23222120.
        std::vector<uint64_t> data((count + 7) / 8, 0);
        for (uint64_t i = 0; i < count; ++i)
            data[i / 8] |= ((address + i) & 0xFF) << (8 * (i % 8));
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto o = w.beginObject();
            w.putMemberName(N::make("data"));
            w.putU64Array(data.data(), data.size());
            o.countMember();
            // A failed byte does not shorten the data: the answer keeps its full length and gains
            // an (address, code) pair, which leaves it to the disassembler service to cut. The
            // default kAll is never in range, since address + count is at most 0x100 here.
            if (failedByte >= address && failedByte < address + count) {
                const uint64_t error[2] = {failedByte, E_error_memory_abort};
                w.putMemberName(N::make("error"));
                w.putU64Array(error, 2);
                o.countMember();
            }
        }
        request.finishResponse();
        instance->functionDecoder.sendResponse(request, request.response.begin);
    }
    // The decoder keeps this object's address for both functions, so the owner must stay where it
    // is while requests can arrive. The instance is stored first because both handlers send their
    // answer through it.
    void installMemory(TarvoInstance& i)
    {
        instance = &i;
        i.functionDecoder.registerFunction(this, "memory_getMemorySpaces", &ToyOwner::spaces, "{}", "ToyOwner");
        i.functionDecoder.registerFunction(this, "memory_read", &ToyOwner::read, "{}", "ToyOwner");
    }
    // Null until installMemory(). StepFixture never calls that, so its owner must not be asked for
    // memory.
    TarvoInstance* instance = nullptr;
};

// Instance 1 with the simulation-time service: a run reports time as the
// engine's would, or only a stop, or is refused.
struct EngineStandIn {
    // runAndStop reports running and then stopped, staleStopOnly reports the stop alone, and
    // refuse reports nothing and returns an error.
    enum class Run { runAndStop, staleStopOnly, refuse };
    explicit EngineStandIn(TarvoGlobalInstance& gi) : time(gi)
    {
        time.onRun = [this] {
            if (mode == Run::refuse)
                return E_simulation_running;
            if (mode == Run::runAndStop)
                report(true);
            report(false);
            return E_ok;
        };
    }
    void report(bool running) { time.report(running); }
    int runs() const { return time.runs; }
    pyxtest::TarvoSimulationTimeStandIn time;
    Run mode = Run::runAndStop;
};

struct StepFixture : ::testing::Test {
    // The short time-out bounds the steps that are deliberately left unanswered; the staleStopOnly
    // cases wait for it to expire.
    StepFixture() : step(getStepService(h.server->getBuilder())) { h.client->callContext.defaultTimeoutSeconds = 0.5; }
    // Kept out of the constructor so that a test can first see what the service answers with no
    // delegate set (E_not_implemented).
    void ownDelegates()
    {
        step.setSetRemainingStepsDelegate(&owner, &ToyOwner::setRemaining);
        step.setGetRemainingStepsDelegate(&owner, [](void* o, uint64_t& v, const std::string&) {
            v = ToyOwner::of(o).remaining;
            return E_ok;
        });
        step.setGetStepCounterValueDelegate(&owner, &ToyOwner::getCounter);
    }

    // Declared first because the members below are initialised from it: the engine takes h.gi and
    // the step reference comes from h.server.
    Harness h;
    EngineStandIn engine{h.gi};
    TarvoInstanceStep& step;
    ToyOwner owner;
};

} // namespace

TEST_F(StepFixture, UnitsCountersAndTheirTexts)
{
    // Asking the builder again gives the same service object, so delegates set through step are
    // the ones that requests reach.
    EXPECT_EQ(&getStepService(h.server->getBuilder()), &step);
    EXPECT_EQ(h("step_getRemainingSteps").str(), "E_not_implemented Failed to get the remaining step count");
    EXPECT_EQ(h("step_setup").str(), "E_not_implemented Failed to set the remaining step count");
    ownDelegates();
    // The service's own refusal. It compares the unit exactly, so "Cycle", "instructions" and the
    // empty string all fail with this text, while a valid unit that the component lacks has the
    // same code but a "Failed to ..." text.
    const std::string unitText = "E_unit_not_supported The unit must be one of \"instruction\" or \"cycle\"";
    struct Case {
        const char* method;
        const char* params;
        std::string outcome;
        const char* delegateCall; // "" when no delegate is called
    };
    // Left out, steps defaults to 1 and unit to "instruction". An explicit 0 is passed on as 0,
    // not replaced by the default.
    const Case cases[] = {
        {"step_setup", "{}", "ok null", "set 1 instruction"},
        {"step_setup", R"({"steps":0})", "ok null", "set 0 instruction"},
        {"step_setup", R"({"steps":3,"unit":"cycle"})", "E_unit_not_supported Failed to set the remaining step count",
         "set 3 cycle"},
        {"step_setup", R"({"unit":"Cycle"})", unitText, ""},
        {"step_setup", R"({"unit":""})", unitText, ""},
        {"step_getRemainingSteps", R"({"unit":"instructions"})", unitText, ""},
        {"step_getStepCounterValue", "{}", "ok 1000", ""},
        {"step_getStepCounterValue", R"({"unit":"cycle"})", "E_unit_not_supported Failed to get the step count", ""},
        {"step_syncStepSetup", "{}", "ok {}", ""},
        {"step_syncStepSetup", R"({"evBufId":99})",
         "E_unknown_event_buffer_id Unknown event buffer id (in step_syncStepSetup())", ""},
    };
    for (const Case& c : cases) {
        owner.calls.clear();
        EXPECT_EQ(h(c.method, c.params).str(), c.outcome) << c.method << " " << c.params;
        // An empty delegateCall must become an empty list; a list holding one empty string would
        // never match.
        EXPECT_EQ(owner.calls,
                  std::string(c.delegateCall).empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.delegateCall})
            << c.method << " " << c.params;
    }
    // The last value accepted in the table was 0, as "set 3 cycle" was refused before it was
    // stored, so the 3 read back can only come from this call.
    EXPECT_EQ(h("step_setup", R"({"steps":3})").str(), "ok null");
    EXPECT_EQ(h("step_getRemainingSteps").str(), "ok 3");
    EXPECT_EQ(h("step_setup", R"({"unit":5})").code, E_argument_type_mismatch);
}

TEST_F(StepFixture, SyncStepAnswersAtTheStopAfterItsOwnRun)
{
    ownDelegates();
    EXPECT_EQ(h("step_syncStep", R"({"steps":2})").str(), "ok {\"events\":[]}");
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"set 2 instruction"}));
    EXPECT_EQ(engine.runs(), 1);
    EXPECT_EQ(h.server->pendingSyncStep(), kAll);

    // A stop with no run of the step before it does not end the step.
    engine.mode = EngineStandIn::Run::staleStopOnly;
    TarvoErrorCode timedOut = E_ok;
    // The time-out may come back as an outcome or as an exception, and either is accepted.
    try {
        timedOut = h("step_syncStep").code;
    } catch (const TarvoErrorException& e) {
        timedOut = e.errorCode;
    }
    EXPECT_EQ(timedOut, E_timeout);
    // The caller's time-out does not withdraw the step on the server, which is what makes the next
    // request collide with it.
    const uint64_t pending = h.server->pendingSyncStep();
    EXPECT_NE(pending, kAll);
    // One step at a time: the second is refused and the first stays pending.
    owner.calls.clear();
    EXPECT_EQ(h("step_syncStep").str(), "E_stepping_blocked A synchronous step is already pending.");
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(h.server->pendingSyncStep(), pending);
    // Now a run does precede the stop, so the pending step ends although its caller has long given
    // up.
    engine.report(true);
    engine.report(false);
    EXPECT_EQ(h.server->pendingSyncStep(), kAll);

    // A refused run clears the pending step.
    engine.mode = EngineStandIn::Run::refuse;
    EXPECT_EQ(h("step_syncStep").str(), "E_simulation_running Failed to run simulation time");
    EXPECT_EQ(h.server->pendingSyncStep(), kAll);
    // So does a counter the component refuses.
    engine.mode = EngineStandIn::Run::runAndStop;
    EXPECT_EQ(h("step_syncStep", R"({"unit":"cycle"})").str(),
              "E_unit_not_supported Failed to set the remaining step count");
    EXPECT_EQ(h.server->pendingSyncStep(), kAll);

    // While time runs the step is refused before the counter is touched.
    engine.report(true);
    // The run reported above has no stop after it, so time still counts as running. The empty call
    // list then shows that the check comes before setRemaining().
    owner.calls.clear();
    EXPECT_EQ(h("step_syncStep").str(),
              "E_stepping_blocked Cannot synchronously single step when simulation time is running.");
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(h.server->pendingSyncStep(), kAll);
}

// Destroying the step's event buffer ends the pending step with an answer
// (its events went with the buffer) instead of leaving its caller waiting.
TEST_F(StepFixture, DestroyingTheStepBufferAnswersThePendingStep)
{
    ownDelegates();
    const CallOutcome made = h("eventBuffer_create", R"({"eventStreamInfos":[]})");
    ASSERT_EQ(made.code, E_ok) << made.str();
    const std::string text = made.str();
    const size_t at = text.find("\"evBufId\":");
    ASSERT_NE(at, std::string::npos) << text;
    // 10 is the length of the searched text "evBufId": with its quotes and colon, so parsing
    // starts at the first digit and ends at the first character that is not one.
    const uint64_t buffer = std::stoull(text.substr(at + 10));
    EXPECT_EQ(h("step_syncStepSetup", "{\"evBufId\":" + std::to_string(buffer) + "}").str(), "ok {}");
    // A stop without a run cannot complete the step, so it is still pending when the buffer is
    // destroyed.
    engine.mode = EngineStandIn::Run::staleStopOnly;
    try {
        (void)h("step_syncStep");
    } catch (const TarvoErrorException&) {
        // The caller gave up waiting; the step stays pending.
    }
    ASSERT_NE(h.server->pendingSyncStep(), kAll);
    // No run or stop is reported from here on, so the destroy alone must clear the pending step.
    testing::internal::CaptureStdout();
    EXPECT_EQ(h("eventBuffer_destroy", "{\"evBufId\":" + std::to_string(buffer) + "}").str(), "ok null");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.server->pendingSyncStep(), kAll);
    // The late answer reached the caller's instance, which no longer waits for it.
    EXPECT_NE(out.find("no such request is waiting"), std::string::npos) << out;
}

namespace {

struct DisassemblerFixture : ::testing::Test {
    // The body runs once all members are built, so owner can be used here although it is declared
    // last.
    DisassemblerFixture() : dis(getDisassemblerService(h.server->getBuilder())) { owner.installMemory(*h.server); }
    void ownDelegates()
    {
        dis.setCurrentModeDelegate(&owner, &ToyOwner::mode);
        dis.setDisassemblyDelegate(&owner, &ToyOwner::disassemble);
        dis.setOpcodeDisassemblyDelegate(&owner, &ToyOwner::opcode);
        // The last argument is the longest opcode in bytes, which sets how much is read per
        // requested line. disassembler_getModes lists the modes in the order they are added.
        dis.addMode("toy", "Toy instructions, 2 or 4 bytes.", 4);
        dis.addMode("words", "One 32-bit word per line.", 4);
        dis.addMode("wide", "Long instructions.", 32);
    }

    Harness h;
    TarvoInstanceDisassembler& dis;
    ToyOwner owner;
};

} // namespace

TEST_F(DisassemblerFixture, ModesAndTheirResolution)
{
    EXPECT_EQ(h("disassembler_getModes").str(), "ok []");
    EXPECT_EQ(h("disassembler_getCurrentMode").str(), "E_not_implemented Failed to get the current disassembly mode");
    ownDelegates();
    EXPECT_EQ(h("disassembler_getModes").str(),
              R"(ok [{"name":"toy","description":"Toy instructions, 2 or 4 bytes."},)"
              R"({"name":"words","description":"One 32-bit word per line."},)"
              R"({"name":"wide","description":"Long instructions."}])");
    EXPECT_EQ(h("disassembler_getCurrentMode").str(), R"(ok "words")");
    bool found = false;
    // resolveMode() replaces the name in place. Only the exact spelling "Current" stands for the
    // delegate's mode; "current" is looked up as an ordinary name, and the miss shows in found
    // while the return code stays E_ok.
    std::string mode = "Current";
    EXPECT_EQ(dis.resolveMode(mode, found), E_ok);
    EXPECT_TRUE(found);
    EXPECT_EQ(mode, "words");
    mode = "current";
    EXPECT_EQ(dis.resolveMode(mode, found), E_ok);
    EXPECT_FALSE(found);

    // Left open after the mode's opening quote; each use below appends a mode name, the closing
    // quote and the brace.
    const std::string op = R"({"address":16,"opcode":[7,8],"context":{"k":1},"mode":")";
    EXPECT_EQ(h("disassembler_disassembleOpcode", op + "toy\"}").str(),
              R"(ok {"addr":16,"opcode":"2 words","disass":"ctx 1 7"})");
    EXPECT_EQ(h("disassembler_disassembleOpcode", op + "current\"}").str(),
              "E_unknown_disassembly_mode mode is not supported");
    EXPECT_EQ(h("disassembler_disassembleOpcode", R"({"address":0,"mode":"toy"})").str(),
              R"(E_missing_mandatory_argument Missing mandatory argument. {"name":"opcode"})");
    EXPECT_EQ(h("disassembler_disassembleOpcode", R"({"address":0,"opcode":"x","mode":"toy"})").code,
              E_argument_type_mismatch);
    // A failing current-mode delegate still disassembles, with the mode it left.
    owner.currentModeCode = E_internal_error;
    owner.currentMode = "toy";
    EXPECT_EQ(h("disassembler_disassembleOpcode", op + "Current\"}").code, E_ok);
    EXPECT_EQ(owner.lastMode, "toy");
}

TEST_F(DisassemblerFixture, BytesReadForADisassembly)
{
    ownDelegates();
    struct Case {
        const char* params;
        std::string outcome; // "" for the two delegate lines
        const char* read; // what memory_read was asked, "" for nothing
    };
    // For example, 5 lines of "words" need 5 * 4 = 20 bytes, and 4096 lines of "wide" would need
    // 131072 but are cut to the 256 of the space. Bad counts and modes are refused before any
    // read, whereas an unknown space is refused by memory_read itself, whose error is passed on.
    const Case cases[] = {
        // count × the mode's longest opcode.
        {R"({"spaceId":0,"address":16,"count":5,"mode":"words"})", "", "16+20x1"},
        // Not past the end of the space: the last line stops there without an error.
        {R"({"spaceId":0,"address":248,"count":5,"mode":"words"})", "", "248+8x1"},
        {R"({"spaceId":0,"address":0,"count":4096,"mode":"wide"})", "", "0+256x1"},
        {R"({"spaceId":0,"address":0,"count":2,"mode":"toy","attrib":{"domain":"secure"}})", "", "0+8x1 domain=secure"},
        {R"({"spaceId":0,"address":0,"count":0})", "E_data_size_error Count must be non-zero", ""},
        {R"({"spaceId":0,"address":0,"count":4097,"mode":"toy"})", "E_data_size_error Count must be at most 4096", ""},
        {R"({"spaceId":0,"address":0,"count":1,"mode":"Toy"})", "E_unknown_disassembly_mode mode is not supported", ""},
        {R"({"spaceId":3,"address":0,"count":1,"mode":"toy"})", "E_unknown_memory_space_id no such space", "0+4x1"},
        {R"({"address":0,"count":1,"mode":"toy"})",
         R"(E_missing_mandatory_argument Missing mandatory argument. {"name":"spaceId"})", ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that an empty string means this request read nothing.
        owner.lastRead.clear();
        const CallOutcome o = h("disassembler_getDisassembly", c.params);
        if (c.outcome.empty())
            EXPECT_EQ(o.code, E_ok) << c.params << " " << o.str();
        else
            EXPECT_EQ(o.str(), c.outcome) << c.params;
        EXPECT_EQ(owner.lastRead, c.read) << c.params;
    }

    EXPECT_EQ(h("disassembler_getDisassembly", R"({"spaceId":0,"address":16,"count":5,"mode":"Current"})").str(),
              R"(ok [{"addr":16,"opcode":"01","disass":"toy.nop"},{"addr":20,"opcode":"","disass":""}])");
    EXPECT_EQ(owner.lastMode, "words");
    // The delegate gets the number of lines asked for, not the 20 bytes read for them.
    EXPECT_EQ(owner.lastCount, 5u);
    EXPECT_EQ(owner.lastMaxAddr, kAll);
    ASSERT_EQ(owner.lastData.size(), 3u);
    EXPECT_EQ(owner.lastData[0], 0x1716151413121110u);
    EXPECT_EQ(owner.lastData[2], 0x23222120u);

    // The data ends before the first byte that the read reports as failed.
    owner.failedByte = 22;
    EXPECT_EQ(
        h("disassembler_getDisassembly", R"({"spaceId":0,"address":16,"count":5,"maxAddr":30,"mode":"toy"})").code,
        E_ok);
    EXPECT_EQ(owner.lastMaxAddr, 30u);
    // Bytes 16 to 21 come before the failed 22, so six bytes (0x10 to 0x15) remain in one word,
    // and the two later words are dropped rather than passed as zeros.
    EXPECT_EQ(owner.lastData, (std::vector<uint64_t>{0x151413121110u}));
}
