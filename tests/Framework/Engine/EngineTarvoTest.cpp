// The engine's Tarvo instance (id 1) seen by an in-process client through
// instance 0: time and its events, the phases of the connect and reset
// steps, the wait for instantiation, reset, checkpoints and shutdown. The
// engine is one per process: the case runs in a child process.
#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "tarvo/services/ServicesTestSupport.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace servicetest;

// Two cases take the engine through its life, one by calls from an in-process client, the other by
// a Python script over TCP. Both run in a child and use the thread that built the engine as the
// simulation thread, which has to pump the engine's queue while another thread or process waits
// for an answer. Fake hosts supply the running state, and in the second case they also advance
// time and notify the engine. Failed checks gather in this flag, which becomes the child's exit
// status.
bool allOk = true;

// Notes a failure and goes on, so a step that would be invalid after a failed check needs its own
// guard. The flag is a plain bool, so checks must not run on two threads at once.
void expect(bool ok, const std::string& what)
{
    if (!ok) {
        allOk = false;
        std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
}

// Used with the text of a whole outcome, such as "ok null", so that one comparison covers both the
// code and the result.
void expectEq(const std::string& got, const std::string& want, const std::string& what)
{
    expect(got == want, what + ": got " + got + ", want " + want);
}

// Acts as caller and event receiver in one: calls go out through the call operator, events come
// back through ec_record and wait in a list until take. The list is locked because events may be
// delivered on another thread than the one that reads them.
struct Client {
    explicit Client(tarvo::r0main::TarvoConnectionInterface* c)
        : instance(c, "test.client", TarvoInstance::THROW_ON_ERROR)
    {
        // The registration keeps this, so a Client must not move or die while a stream still
        // points at it.
        instance.functionDecoder.registerFunction(this, "ec_record", &Client::record, "{}", "Client");
    }
    void record(TarvoReceivedRequest& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps the parameters as raw JSON text, so that a test can search for a member or for its
        // absence.
        events.push_back(jsonText(r.header.params.firstMember - 2, r.header.params.objectEnd));
        // A notification expects no answer, whereas a request must get one or its sender would go
        // on waiting.
        if (!r.isNotification())
            instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    // Works in two steps: it looks up the numeric id of the source by name, then creates a stream
    // that calls ec_record on this instance. Streams are not removed here, so later steps still
    // receive events of the earlier subscriptions.
    void subscribe(const std::string& source)
    {
        const CallOutcome info = call(instance, 0, "event_getEventSource", "{\"name\":\"" + source + "\"}");
        const size_t at = info.result.find("\"evSrcId\":");
        expect(at != std::string::npos, "source " + source + ": " + info.str());
        // expect has recorded the failure but not stopped, and the arithmetic below would be
        // meaningless without a match.
        if (at == std::string::npos)
            return;
        // The key with its quotes and colon is 10 characters long, and the id ends at the next
        // comma or brace. In {"evSrcId":12,"x":0} the key is at 1, the id starts at 11 and the
        // comma is at 13, so the length is 13 - 1 - 10 = 2 and the id "12".
        const std::string id = info.result.substr(at + 10, info.result.find_first_of(",}", at) - at - 10);
        const CallOutcome s = call(instance, 0, "eventStream_create",
                                   "{\"evSrcId\":" + id + ",\"ecInstId\":" + std::to_string(instance.getInstId()) +
                                       ",\"ecFunc\":\"ec_record\"}");
        expect(s.code == E_ok, "stream on " + source + ": " + s.str());
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Hands over the events and leaves the list empty under the same lock, so nothing is lost
        // in between and each call returns what came since the last one, in order of arrival.
        return std::exchange(events, {});
    }
    // Without a target the call goes to instance 0; requests to the engine's own instance pass 1.
    CallOutcome operator()(const std::string& method, const std::string& params = "{}", uint64_t target = 0)
    {
        return call(instance, target, method, params);
    }
    TarvoInstance instance;
    std::mutex mutex;
    std::vector<std::string> events;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The engine checkpoint restores the quantum and the latency: the fake
// scheduler takes both.
struct QuantumScheduler : pyxtest::FakeScheduler {
    using FakeScheduler::setGlobalQuantum;
    using FakeScheduler::setMinSyncLatency;
    void setGlobalQuantum(uint64_t) override {}
    void setMinSyncLatency(uint64_t) override {}
};
struct CheckpointHost : pyxtest::FakeSimControl {
    // Replaces the scheduler of the base class in the engine's view, so a test that wants to move
    // time must change quantumScheduler.
    mdlapi::CAInterface* scheduler_interface() override { return &quantumScheduler; }
    QuantumScheduler quantumScheduler;
};

} // namespace

// One child covers the whole sequence, because each step needs the state left by the one before:
// reset is refused before connect, answered differently while running, and succeeds after the
// stop. Moving a step changes which answer is right.
TEST(EngineTarvo, TimePhasesWaitResetCheckpointsAndShutdown)
{
    EXPECT_EXIT(
        {
            // Outlives the body: the engine and its threads keep using it until the child ends.
            static CheckpointHost host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
            expect(engine->getTarvoServices()->instance.getInstId() == 1, "engine instance id 1");
            Client c(engine->getTarvoConnectionInterface());
            expectEq(c("simulationTime_get").str(), R"(ok {"ticks":0,"tickHz":1000000000000,"running":false})", "time");
            expect(c("simulation_reset").code == E_function_not_supported_by_instance, "reset before connect");

            // The wait is held until the initial reset is over.
            CallOutcome waited;
            std::thread waiter([&] { waited = c("simulation_waitForInstantiation"); });
            // The engine delivers the waiter's request on this (the simulation) thread.
            for (int i = 0; i < 2000 && engine->getTarvoServices()->simulation.pendingWaitCount() == 0; ++i) {
                // The request must be held before connect starts, or the later check that it is
                // still waiting would depend on thread timing. The loop ends as soon as one wait
                // is pending and gives up after 2000 rounds of at least 1 ms, about two seconds.
                engine->processPendingMessages(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            c.subscribe("TARVO_SIM_PHASE_INSTANTIATE_LEAVE");
            c.subscribe("TARVO_SIM_PHASE_INITIAL_RESET_LEAVE");
            engine->connect(nullptr);
            expect(c("simulation_instantiate").code == E_function_not_supported_by_instance, "instantiate gone");
            expect(engine->getTarvoServices()->simulation.pendingWaitCount() == 1, "still waiting after connect");
            engine->reset(nullptr);
            waiter.join();
            expectEq(waited.str(), "ok null", "wait answered");
            std::vector<std::string> phases = c.take();
            expect(phases.size() == 2, "two phase events, got " + std::to_string(phases.size()));

            // Time events on run and stop.
            c.subscribe("TARVO_SIMULATION_TIME_EVENT");
            host.running = true;
            engine->notify_running();
            expect(c("simulation_reset", R"({"allowPartialReset":true})").code == E_simulation_running,
                   "reset while running");
            expect(c("simulation_reset").code == E_full_reset_not_supported, "full reset of several subsystems");
            host.running = false;
            engine->notify_stopped();
            const std::vector<std::string> times = c.take();
            expect(times.size() == 2, "two time events, got " + std::to_string(times.size()));
            if (times.size() == 2) {
                // A run event has no REASON, and its absence is checked too. The size test around
                // these lines is needed because expect does not stop the case before the indexing.
                expect(contains(times[0], R"("RUNNING":true)") && !contains(times[0], "REASON"), times[0]);
                expect(contains(times[1], R"("RUNNING":false,"REASON":1)"), times[1]);
            }

            // Reset after the stop: phases 13 to 15.
            c.subscribe("TARVO_SIM_PHASE_RESET_ENTER");
            c.subscribe("TARVO_SIM_PHASE_RESET");
            c.subscribe("TARVO_SIM_PHASE_RESET_LEAVE");
            expectEq(c("simulation_reset", R"({"allowPartialReset":true})").str(), "ok null", "reset when stopped");
            expect(c.take().size() == 3, "three reset phases");

            // Checkpoints of instance 1.
            char pattern[] = "/tmp/pyx-engine-checkpoint-XXXXXX";
            expect(mkdtemp(pattern) != nullptr, "temporary directory");
            const std::string dir = pattern;
            expectEq(c("checkpoint_save", "{\"checkpointDir\":\"" + dir + "\"}", 1).str(), "ok null", "save");
            expect(std::filesystem::exists(dir + "/SIMULATIONENGINE-root"), "engine state written");
            expectEq(c("checkpoint_restore", "{\"checkpointDir\":\"" + dir + "\"}", 1).str(), "ok null", "restore");
            expect(c("checkpoint_save", "{}", 1).code == E_missing_mandatory_argument, "save without a directory");
            std::ofstream(dir + "/SIMULATIONENGINE-root") << "garbage";
            expect(c("checkpoint_restore", "{\"checkpointDir\":\"" + dir + "\"}", 1).code ==
                       E_error_restoring_checkpoint,
                   "restore of a damaged file");
            std::filesystem::remove_all(dir);

            // The thread-id resources are read-only texts.
            const CallOutcome written = c("resource_write", R"({"rscIds":[0,1],"data":[],"strings":["a","b"]})", 1);
            expectEq(written.str(), R"(ok {"error":[0,57656,1,57656]})", "thread ids refuse writes");
            std::ostringstream self;
            self << std::this_thread::get_id();
            const CallOutcome read = c("resource_read", R"({"rscIds":[0,1]})", 1);
            expectEq(read.str(), "ok {\"data\":[],\"strings\":[\"" + self.str() + "\",\"" + self.str() + "\"]}",
                     "thread ids as the standard library writes them");
            tarvo::r0main::ResourceInfo other;
            other.name = "Other";
            expect(engine->writeResource(other, {}) == E_unknown_resource_id, "unknown resource");
            expect(engine->readResource(other, *std::make_unique<tarvo::r0main::ResourceReadResult>()) ==
                       E_unknown_resource_id,
                   "unknown resource read");
            // The delegates under the glue's names: every write refused, the
            // reading thread's own id read from another thread.
            for (const auto& [name, code] :
                 {std::pair<const char*, TarvoErrorCode>{"ThreadIdSimulation", E_error_writing_read_only_resource},
                  {"ThreadIdResourceRd", E_error_writing_read_only_resource},
                  {"Other", E_unknown_resource_id}}) {
                // Nothing but the name is filled in, so the engine must pick the resource by name
                // here and not by an id.
                tarvo::r0main::ResourceInfo resource;
                resource.name = name;
                // The two thread ids exist and are refused as read-only, while "Other" is refused
                // as unknown, so the error tells a caller which of the two went wrong.
                expect(engine->writeEngineResource(resource, {}) == code, std::string("write of ") + name);
            }
            std::thread([&] {
                // Calls the engine directly, since a request through the client would be run on
                // the simulation thread and yield that thread's id. The thread is joined at once,
                // so the captured references stay valid and expect is not used by two threads
                // together.
                tarvo::r0main::ResourceInfo resource;
                resource.name = "ThreadIdResourceRd";
                tarvo::r0main::ResourceReadResult result;
                std::ostringstream reader;
                reader << std::this_thread::get_id();
                // Comparing with self as well makes sure that the id is not that of the simulation
                // thread, which an equal text alone would not reveal to a reader of the log.
                expect(engine->readEngineResource(resource, result) == E_ok && result.strings.size() == 1 &&
                           result.strings[0] == reader.str() && reader.str() != self.str(),
                       "ThreadIdResourceRd names the reading thread");
                // The same result object is used again, which is fine because the code alone is
                // checked.
                resource.name = "Other";
                expect(engine->readEngineResource(resource, result) == E_unknown_resource_id, "read of Other");
            }).join();

            expectEq(c("simulation_requestShutdown").str(), "ok null", "shutdown");
            expectEq(c("simulation_requestShutdown").str(), "ok null", "second shutdown");
            expect(engine->getTarvoServices()->shutdownRequested && engine->isStopRequested(), "shutdown requested");
            std::fflush(nullptr);
            std::_Exit(allOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

namespace {
// Once live, runs and stops at once on the calling thread, 1000 ticks per run.
struct RunningHost : CheckpointHost {
    // The running flag and the time are updated before the callback, so the engine finds the new
    // state when it is notified. Each run adds 1000 ticks, so three runs leave the time at 3000;
    // at the 10^12 ticks per second used here one run is 1 ns.
    void run() override
    {
        FakeSimControl::run();
        // Until the host is live, a run is left to the base class, with no change of time and no
        // notification.
        if (!live)
            return;
        running = true;
        quantumScheduler.now += 1000;
        // The callback is tested because the host can be used before one is set.
        if (callback)
            callback->notify_running();
    }
    // Mirrors run without touching the time: the flag goes down first, then the engine is told, so
    // a query from within the notification already sees a stopped simulation.
    void stop() override
    {
        FakeSimControl::stop();
        if (!live)
            return;
        running = false;
        if (callback)
            callback->notify_stopped();
    }
    // Set by the test_instantiate handler and read in run and stop; atomic so that these need not
    // be on the same thread.
    std::atomic<bool> live{false};
};

// Gives the peer a function to trigger the connect and reset steps that a real host would do
// itself. The pointers are borrowed from the test and must all be set before the function is
// registered.
struct HostSteps {
    void instantiate(TarvoReceivedRequest& r)
    {
        // Taken before connect and reset, because the end of the initial reset answers the held
        // waits and the count would be gone.
        held = engine->getTarvoServices()->simulation.pendingWaitCount();
        engine->connect(nullptr);
        engine->reset(nullptr);
        // Comes after the reset, so a run or stop during the two steps leaves time and state
        // alone. The answer follows last, so the peer can rely on a host that is ready once it has
        // it.
        host->live = true;
        self->functionDecoder.sendResponse(r, r.nullResponse());
    }
    pyx::SimulationEngine* engine = nullptr;
    RunningHost* host = nullptr;
    TarvoInstance* self = nullptr;
    size_t held = 0;
};
} // namespace

// Unlike the case above, the client is a separate process, so requests arrive through the server
// while this thread keeps serving the engine. The counts taken in HostSteps and the checkpoint
// file are checked at the end, from the engine's side of the connection.
TEST(EngineTarvo, PythonPeerDrivesTheEngineOverTcp)
{
    EXPECT_EXIT(
        {
            // Outlives the body: the engine and its threads keep using it until the child ends.
            static RunningHost host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
            auto& gi = static_cast<tarvo::r0main::TarvoGlobalInstance&>(*engine->getTarvoConnectionInterface());
            TarvoInstance starter(&gi, "test.host", TarvoInstance::THROW_ON_ERROR);
            // The host's steps, run where the server runs the peer's calls.
            HostSteps steps;
            steps.engine = engine;
            steps.host = &host;
            steps.self = &starter;
            starter.functionDecoder.registerFunction(&steps, "test_instantiate", &HostSteps::instantiate, "{}",
                                                     "HostSteps");
            const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
            // A server started before the init step keeps the simulation
            // under the debugger's control: a stop does not end it.
            engine->startTarvoServer("tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 40));
            expect(tarvo::impl::getTcpServer(gi) != nullptr, "server started");
            if (!allOk)
                std::_Exit(1);
            char pattern[] = "/tmp/pyx-engine-peer-XXXXXX";
            expect(mkdtemp(pattern) != nullptr, "temporary directory");
            const std::string port = std::to_string(tarvo::impl::getTcpServer(gi)->getPort());
            pyxtest::CommandResult r;
            r.status = -1;
            std::atomic<bool> done{false};
            std::thread peer([&] {
                // runCommand blocks until the script ends, so it has a thread of its own; on the
                // simulation thread the script would wait for answers that nobody could give. A
                // script that hangs is killed after 120 seconds, which also lets the loop below
                // end.
                r = pyxtest::runCommand("timeout 120 " + pyxtest::pythonPeer("tarvo_sim_client.py") + " engine " +
                                            port + " " + pyxtest::shellQuote(pattern),
                                        true);
                // Set last, when r is complete. The main thread reads r after the join.
                done = true;
            });
            // This thread plays the host's simulation thread: it serves the
            // engine's queue with the host's process-debug call (a pump
            // through processPendingMessages while running is a thread that
            // waits inside an instruction), and ends the simulation once a
            // stop is asked.
            bool ended = false;
            while (!done) {
                // Goes on after the end step until the script is done, since it may still have
                // requests open.
                engine->processDebug();
                // The stop request remains set once made, so without the ended flag every further
                // round would run the end step again.
                if (engine->isStopRequested() && !ended) {
                    engine->end();
                    ended = true;
                }
                // Keeps the loop from taking a whole core while adding about a millisecond to the
                // time a request waits.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            peer.join();
            expect(ended, "the peer's shutdown request ended the simulation");
            tarvo::impl::deleteTcpServer(gi);
            expect(steps.held == 2, "two held waits when instantiated (the notification form is held too)");
            expect(engine->getTarvoServices()->shutdownRequested, "shutdown requested by the peer");
            expect(r.status == 0 && r.output.find("OK 7") != std::string::npos, "peer: " + r.output);
            expect(std::filesystem::exists(std::string(pattern) + "/SIMULATIONENGINE-root"), "checkpoint written");
            std::filesystem::remove_all(pattern);
            std::fflush(nullptr);
            std::_Exit(allOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
