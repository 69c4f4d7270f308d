// The engine's Tarvo server control as a host uses it: the start switches of
// the environment, the API's start and stop, the port, the log level, the
// help request, and the engine's instance as a client on the same process
// sees it. The engine is one per process: every case runs in a child.
#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_tarvo.h"
#include "Framework/Engine/FakeHost.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/services/ServicesTestSupport.h"
#include "tarvo/tcp/TarvoTcpServer.h"
#include "foundation/os/ProcessExit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace servicetest;

// A case that needs an engine forks a child and builds the engine there with pyx_initialize, so
// the parent process never holds one. Inside the child the checks go through expect, which notes a
// failure in this flag and lets the case run on. The child then leaves by _Exit with a status
// taken from the flag, and that status is how the verdict reaches gtest in the parent. The order
// in a child is fixed: environment first, then pyx_initialize, then the calls under test.
bool allOk = true;

// Takes the place of gtest's own checks inside a child, where a recorded gtest failure would
// vanish with the process. The text goes to stderr, which the death test captures and shows when
// the exit status is not the expected one. It does not end the case, so code that depends on a
// failed check still runs.
void expect(bool ok, const std::string& what)
{
    if (!ok) {
        allOk = false;
        std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
}

// A child inherits the environment of the test run, where one of these may already be set and
// would start a server or add output. It has to run before pyx_initialize, because the start
// switches act while the engine is built.
void clearTarvoEnvironment()
{
    for (const char* name : {"TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION", "TARVO_PRINT_PORT_NUMBER",
                             "TARVO_TCP_SERVER_VERBOSE", "TARVO_TCP_CLIENT_VERBOSE"})
        unsetenv(name);
}

// The cast is unchecked and relies on the engine's connection interface being a
// TarvoGlobalInstance. The call needs a built engine: without one the entry point ends the
// process, as EntryPointsNeedTheEngine shows.
tarvo::r0main::TarvoGlobalInstance& globalInstance()
{
    return static_cast<tarvo::r0main::TarvoGlobalInstance&>(*pyx::pyx_get_tarvo_connection_interface());
}

// Asks the global instance for its server object instead of going through the pyx functions, so it
// can confirm what those functions claim.
bool serverRuns() { return tarvo::impl::getTcpServer(globalInstance()) != nullptr; }

// Runs body in a child with the engine built over host; the child's status
// is 0 when every check held.
void inChild(const std::function<void(pyxtest::FakeSimControl&)>& body)
{
    // The braces run in the forked child, so whatever body changes, including variables it
    // captured by reference, stays unchanged in the parent. The empty pattern accepts any stderr
    // output, which leaves the status as the sole criterion. _Exit skips destructors and stdio's
    // own flush, hence the explicit fflush before it.
    EXPECT_EXIT(
        {
            // Outlives the body: the engine and its threads keep using it until the child ends.
            static pyxtest::FakeSimControl host;
            body(host);
            std::fflush(nullptr);
            std::_Exit(allOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Builds a specification for a range of 41 ports and hands its start back through low, so the
// caller can check the chosen port. With 50000 free, low becomes 50000 and the text is
// "tcpserver,port=50000,endport=50040". The range leaves room in case another process takes the
// first port between the probe and the start.
std::string ourRange(uint16_t& low)
{
    low = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
    return "tcpserver,port=" + std::to_string(low) + ",endport=" + std::to_string(low + 40);
}

} // namespace

// Each row gets its own child because the switches are looked at during construction, and a
// process can construct the engine once.
TEST(EngineTarvoServer, EnvironmentSwitchesStartTheServerAtConstruction)
{
    // "yes" and "1" start the server, while a word that is neither, such as "maybe", counts as no
    // start. The row "no" with "1" shows that allowing remote connections does not override an
    // explicit refusal.
    struct Case {
        const char* start; // TARVO_START_SERVER, null for absent
        const char* remote; // TARVO_ALLOW_REMOTE_CONNECTION, null for absent
        bool runs;
    } const cases[] = {
        {"yes", nullptr, true},    {"1", nullptr, true},      {"no", "1", false},    {"no", nullptr, false},
        {nullptr, nullptr, false}, {"maybe", nullptr, false}, {nullptr, "0", false},
    };
    for (const Case& c : cases) {
        // Names the row in the parent's failure message. The null pointers are replaced first,
        // since building a std::string from null is undefined.
        SCOPED_TRACE(std::string(c.start ? c.start : "(absent)") + " / " + (c.remote ? c.remote : "(absent)"));
        inChild([&](pyxtest::FakeSimControl& host) {
            clearTarvoEnvironment();
            // A null entry leaves the variable absent, which is a different case from setting it
            // to an empty text.
            if (c.start)
                setenv("TARVO_START_SERVER", c.start, 1);
            if (c.remote)
                setenv("TARVO_ALLOW_REMOTE_CONNECTION", c.remote, 1);
            pyx::pyx_initialize("sim", &host);
            expect(serverRuns() == c.runs, "server runs");
            // Port 0 is the answer while no server runs. A running one is checked against the
            // whole default range of 64 ports, because another process on the machine may already
            // hold 7100.
            const uint16_t port = pyx::pyx_get_tarvo_server_port();
            if (c.runs)
                expect(port >= 7100 && port <= 7163, "port in the default range: " + std::to_string(port));
            else
                expect(port == 0, "no port");
        });
    }
}

// Both forms share one child on purpose: the bool form has to start a server again on an engine
// whose first server was started by text and stopped.
TEST(EngineTarvoServer, ApiStartsAndStopsWithBothForms)
{
    inChild([](pyxtest::FakeSimControl& host) {
        clearTarvoEnvironment();
        pyx::pyx_initialize("sim", &host);
        uint16_t low = 0;
        pyx::pyx_enable_tarvo_server(ourRange(low));
        const uint16_t port = pyx::pyx_get_tarvo_server_port();
        expect(serverRuns() && port >= low && port <= low + 40, "started on our range: " + std::to_string(port));
        // Compares two sources, the engine's port query and the server object itself, so that a
        // port merely remembered by the engine would be noticed.
        expect(tarvo::impl::getTcpServer(globalInstance())->getPort() == port, "the port the server reports");
        pyx::pyx_enable_tarvo_server(std::string());
        expect(!serverRuns(), "the empty text stops it");
        pyx::pyx_enable_tarvo_server(std::string()); // stopping a stopped server is silent
        // Reports are kept as severity, type and text joined by bars, so this text counts errors
        // whatever their type.
        expect(host.handler.count("ERROR|") == 0, "no error for a second stop");

        // The bool form starts on the engine's port range.
        const uint16_t base = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
        // The bool form carries no specification of its own, so the range must be set before the
        // start it is meant for. With a base of 40000 the server may end up anywhere from 40000 to
        // 40030.
        pyx::pyx_set_tarvo_server_port_range(base, static_cast<uint16_t>(base + 30));
        pyx::pyx_enable_tarvo_server(true);
        const uint16_t second = pyx::pyx_get_tarvo_server_port();
        expect(serverRuns() && second >= base && second <= base + 30, "range start: " + std::to_string(second));
        pyx::pyx_enable_tarvo_server(false);
        expect(!serverRuns(), "false stops it");
        expect(host.handler.count("ERROR|") == 0, "no errors");
    });
}

// A start while a server runs must neither move it nor report an error, but it prints the port
// line again. The child's stdout goes to a file, since a death test matches stderr alone, and the
// parent reads that file afterwards.
TEST(EngineTarvoServer, SecondStartCountsAsSuccessAndPrintsTheRunningPort)
{
    // The path is worked out before the fork, so that child and parent mean the same file.
    const std::string out = ::testing::TempDir() + "engine_tarvo_print_port.txt";
    // inChild does not fit here because stdout must be redirected before the engine exists. The
    // variable is given as "0x1", so the printed lines also show that a hexadecimal number
    // switches printing on. The final fflush pushes buffered lines into the file, which _Exit
    // would otherwise drop.
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            pyxtest::FakeSimControl host;
            clearTarvoEnvironment();
            setenv("TARVO_PRINT_PORT_NUMBER", "0x1", 1);
            pyx::pyx_initialize("sim", &host);
            uint16_t low = 0;
            pyx::pyx_enable_tarvo_server(ourRange(low));
            const uint16_t port = pyx::pyx_get_tarvo_server_port();
            pyx::pyx_enable_tarvo_server(true);
            expect(pyx::pyx_get_tarvo_server_port() == port, "the running server's port");
            expect(host.handler.count("ERROR|") == 0, "the second start is no error");
            std::fprintf(stderr, "PORT %u\n", port);
            std::fflush(nullptr);
            std::_Exit(allOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child has ended by now, since EXPECT_EXIT waits for it, so the file is complete.
    std::FILE* f = std::fopen(out.c_str(), "r");
    // Ends the test here, as reading from a null stream is undefined.
    ASSERT_NE(f, nullptr);
    char line[128];
    std::vector<std::string> lines;
    // fgets keeps the newline and splits lines of 128 characters or more, which would raise the
    // count checked below.
    while (std::fgets(line, sizeof line, f))
        lines.push_back(line);
    std::fclose(f);
    // One line for each of the two start calls. It is an ASSERT because the next checks index both
    // entries.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
    // With a start position of 0, rfind can match at the beginning alone, so this is a prefix
    // test.
    EXPECT_EQ(lines[0].rfind("Tarvo server started listening to port ", 0), 0u) << lines[0];
}

// A bad specification ends as an error report at the host, with neither an exception nor the end
// of the process. The good start afterwards uses the same engine, which shows that the failed
// attempt left nothing behind that blocks it.
TEST(EngineTarvoServer, FailuresAreReportedAndChangeNothing)
{
    inChild([](pyxtest::FakeSimControl& host) {
        clearTarvoEnvironment();
        pyx::pyx_initialize("sim", &host);
        pyx::pyx_enable_tarvo_server("tcpserver,colour=blue");
        expect(!serverRuns() && pyx::pyx_get_tarvo_server_port() == 0, "nothing started");
        expect(host.handler.has("ERROR|Starting Tarvo TCP server failed|Error in connection parameters: Unused "
                                "parameter(s): colour"),
               "the failure is reported");
        uint16_t low = 0;
        pyx::pyx_enable_tarvo_server(ourRange(low));
        expect(serverRuns(), "a good specification still starts it");
    });
}

namespace {
// The exit hook is a plain function without a context argument, so the host reaches it through
// this pointer. It must be set before anything can trigger the hook.
pyxtest::FakeSimControl* helpHost = nullptr;
// The help request ends the process inside pyx_enable_tarvo_server, so the case never gets control
// back to look at the reports. This hook copies them to stderr, where the pattern of the death
// test can find them.
void printReportsAtExit(int, vq::ExitKind)
{
    for (const std::string& line : helpHost->handler.snapshot())
        std::fprintf(stderr, "%s\n", line.c_str());
}
} // namespace

TEST(EngineTarvoServer, HelpRequestEndsTheProcessWithTheHelpText)
{
    // The _Exit(0) behind the call is reached if the call returns, and then fails the case by its
    // status. The bars in the pattern are escaped because a bare one means alternation.
    EXPECT_EXIT(
        {
            pyxtest::FakeSimControl host;
            helpHost = &host;
            vq::set_exit_hook(&printReportsAtExit);
            clearTarvoEnvironment();
            pyx::pyx_initialize("sim", &host);
            // A literal is a specification, never the true of the bool form.
            pyx::pyx_enable_tarvo_server("help");
            std::_Exit(0);
        },
        testing::ExitedWithCode(1),
        "ERROR\\|TCP server not started because \"help\" was specified\\|\n\nSupported connection types:");
}

TEST(EngineTarvoServer, LogLevelSetsTheVerboseVariables)
{
    // The variables get the level minus one, with 0 staying 0: level 1 gives "0" and level 3 gives
    // "2". 0x10005 is 65541 and gives "65540", which shows that the level is not cut to 16 bits,
    // where it would have become "4".
    struct Case {
        uint32_t level;
        const char* verbose;
    } const cases[] = {{0, "0"}, {1, "0"}, {3, "2"}, {0x10005, "65540"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        inChild([&](pyxtest::FakeSimControl& host) {
            clearTarvoEnvironment();
            pyx::pyx_initialize("sim", &host);
            pyx::pyx_enable_tarvo_log(c.level);
            // getenv gives null for an absent variable, so the checks below test the pointer
            // before they build a string from it.
            const char* server = std::getenv("TARVO_TCP_SERVER_VERBOSE");
            const char* client = std::getenv("TARVO_TCP_CLIENT_VERBOSE");
            expect(server && std::string(server) == c.verbose, "server verbose");
            expect(client && std::string(client) == c.verbose, "client verbose");
            // The trace holds the level as the caller passed it, before the subtraction: 65541 in
            // the last row, not 65540.
            expect(host.handler.has("TRACE|SimulationEngine|enableTarvoLog(" + std::to_string(c.level) + ")"),
                   "traced");
        });
    }
}

// Relies on the parent never building an engine, as the children inherit its state. That is why
// the other cases call pyx_initialize in a child and not in the test body.
TEST(EngineTarvoServer, EntryPointsNeedTheEngine)
{
    struct Case {
        const char* name;
        std::function<void()> call;
    } const cases[] = {
        {"enable text", [] { pyx::pyx_enable_tarvo_server(std::string("tcpserver")); }},
        {"enable bool", [] { pyx::pyx_enable_tarvo_server(true); }},
        {"port range", [] { pyx::pyx_set_tarvo_server_port_range(1, 2); }},
        {"port", [] { (void)pyx::pyx_get_tarvo_server_port(); }},
        {"log", [] { pyx::pyx_enable_tarvo_log(1); }},
        {"connection", [] { (void)pyx::pyx_get_tarvo_connection_interface(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call gets its own child, since the first one already ends the process. The
        // parentheses and the question mark are escaped to be matched literally.
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(1),
                    "Fatal: simulation not properly initialized: did you forget to call pyx_initialize\\(\\)\\?");
    }
}

TEST(EngineTarvoServer, TheEngineInstanceAsAClientSeesIt)
{
    // tickHz is the reciprocal of the tick length: 1e-12 seconds give 10^12, and 1e-9 give 10^9.
    // The answer is compared as text, so it must be written as a whole number without an exponent.
    struct Case {
        double secondsPerTick;
        const char* tickHz;
    } const cases[] = {{1e-12, "1000000000000"}, {1e-9, "1000000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tickHz);
        inChild([&](pyxtest::FakeSimControl& host) {
            clearTarvoEnvironment();
            // Set before pyx_initialize, so that the engine cannot meet the default resolution
            // first.
            host.scheduler.secondsPerTick = c.secondsPerTick;
            pyx::pyx_initialize("sim", &host);
            TarvoInstance client(pyx::pyx_get_tarvo_connection_interface(), "test.client",
                                 TarvoInstance::THROW_ON_ERROR);
            // The second argument of call is the target instance: 0 is the global one, 1 the
            // engine's own.
            const std::string time = call(client, 0, "simulationTime_get", "{}").str();
            expect(time == std::string(R"(ok {"ticks":0,"tickHz":)") + c.tickHz + R"(,"running":false})", time);
            const std::string props = call(client, 1, "instance_getProperties", "{}").str();
            expect(props.find(R"("componentName":"pyx::SimulationEngine")") != std::string::npos, props);
            const std::string groups = call(client, 1, "resource_getListOfResourceGroups", "{}").str();
            expect(groups.find(R"("name":"Simulation")") != std::string::npos &&
                       groups.find("Internal state of the simulation engine. This is mainly for debugging purposes "
                                   "and the interface may change any time.") != std::string::npos,
                   groups);
            // Searches for the descriptions as fragments, so neither the order nor the other
            // members of the list matter.
            const std::string list = call(client, 1, "resource_getList", "{}").str();
            for (const char* text :
                 {"Thread id (as in std::this_thread::get_id() of the simulation thread.",
                  "Thread id (as in std::this_thread::get_id() of the thread which read this register. This should "
                  "be identical to ThreadIdSimulation."})
                expect(list.find(text) != std::string::npos, std::string("description ") + text + " in " + list);
            // A log request reaches the engine's report handler by its word.
            expect(
                call(client, 0, "logger_logMessage", R"({"message":"from a client","severityLevel":"WARNING"})").code ==
                    E_ok,
                "log request");
            // The middle field is the name that was given to pyx_initialize.
            expect(host.handler.has("WARNING|sim|from a client"), "reported as a warning");
            // Two shutdown requests end the simulation once.
            expect(call(client, 0, "simulation_requestShutdown", "{}").str() == "ok null", "first shutdown");
            // The repeated request is answered like the first, so a client need not know whether
            // another has already asked. The count of host ends shows that it has no further
            // effect.
            expect(call(client, 0, "simulation_requestShutdown", "{}").str() == "ok null", "second shutdown");
            expect(host.ends == 1, "the host ends once, got " + std::to_string(host.ends));
            // The engine checkpoint into a missing directory.
            const CallOutcome save =
                call(client, 1, "checkpoint_save", R"({"checkpointDir":"/nonexistent/pyx-checkpoint"})");
            expect(save.code == 0xE151, "save into a missing directory: " + save.str());
        });
    }
}

#if defined(PYX_TARVO_HOST_CHECK) && defined(PYX_TOY_PROGRAMS)
// The sample platform on the real kernel with TARVO_START_SERVER=yes, driven
// by the Python peer over TCP: loopback only (ss), the phases of two
// subsystems in order (4 and 5 before 3), the thread ids, tickHz, the components'
// instances, two shutdown requests ending the run once.
TEST(EngineTarvoServer, PythonPeerDrivesTheSamplePlatformOverTcp)
{
    struct Case {
        int tops;
        const char* tickHz; // 1 ns resolution for 10^9
    } const cases[] = {{2, "1000000000000"}, {2, "1000000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tickHz);
        // A peer that hangs is killed after 180 seconds, and timeout then returns a nonzero status
        // that fails the check below. shellQuote keeps a path with spaces as one argument.
        const pyxtest::CommandResult r =
            pyxtest::runCommand("timeout 180 " + pyxtest::pythonPeer("tarvo_sim_client.py") + " host " +
                                    pyxtest::shellQuote(PYX_TARVO_HOST_CHECK) + " " +
                                    pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/spin.elf") + " " +
                                    std::to_string(c.tops) + " " + c.tickHz,
                                true);
        EXPECT_EQ(r.status, 0) << r.output;
        // The marker is required besides the status, so a script that exits early with 0 does not
        // pass.
        EXPECT_NE(r.output.find("OK 7"), std::string::npos) << r.output;
    }
}
#endif

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
// The sample host with a server that the environment started and a command
// line without Tarvo options: the server keeps debug support on, so a stop
// pauses the run instead of ending it.
TEST(EngineTarvoServer, AServerFromTheEnvironmentKeepsAStoppedRunAlive)
{
    // The two programs come in as macros from the build, so the case exists where both are
    // defined. As above, timeout turns a hang into a failing status.
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 180 " + pyxtest::pythonPeer("tarvo_sim_client.py") + " envstop " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " +
                                pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/spin.elf"),
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
}
#endif

namespace {
// An in-process instance that notes the end step's request.
struct StreamOwner {
    explicit StreamOwner(const std::string& name)
        : instance(pyx::pyx_get_tarvo_connection_interface(), name, TarvoInstance::THROW_ON_ERROR)
    {
        // The instance already has a function of this name, so it must be removed before the
        // counting one takes its place. The registration holds this, so the object must stay at
        // its address while requests can arrive.
        instance.unregisterFunction("eventStream_destroyAll");
        instance.functionDecoder.registerFunction(this, "eventStream_destroyAll", &StreamOwner::destroyAll, "{}",
                                                  "StreamOwner");
    }
    // Counts the request and still answers it, since a sender that waits for the response would
    // otherwise be held up.
    void destroyAll(TarvoReceivedRequest& r)
    {
        ++calls;
        instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    TarvoInstance instance;
    int calls = 0;
};
} // namespace

// Two owners are used to show that the end step reaches every instance and does not stop at the
// first. The check before end() proves that connect, init and reset send no such request.
TEST(EngineTarvoServer, EndStepEndsTheStreamsOfInProcessInstances)
{
    inChild([](pyxtest::FakeSimControl& host) {
        clearTarvoEnvironment();
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        StreamOwner first("test.first");
        StreamOwner second("test.second");
        engine->connect(nullptr);
        engine->init();
        engine->reset(nullptr);
        expect(first.calls == 0 && second.calls == 0, "nothing before the end");
        engine->end();
        expect(first.calls == 1 && second.calls == 1,
               "each in-process instance once: " + std::to_string(first.calls) + ", " + std::to_string(second.calls));
    });
}

// Requests the engine can no longer run are answered, not dropped: after a
// stop request for a caller on another thread, after the end step for the
// engine's own instance on any thread.
TEST(EngineTarvoServer, RequestsRefusedOnceTheSimulationEndsAreAnswered)
{
    inChild([](pyxtest::FakeSimControl& host) {
        clearTarvoEnvironment();
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        TarvoInstance client(pyx::pyx_get_tarvo_connection_interface(), "test.client", TarvoInstance::THROW_ON_ERROR);
        // From here on requests of other threads to the engine's instance are refused, while those
        // of this thread, which built the engine, still run.
        engine->requestStop();
        CallOutcome fromThread;
        // This thread sits in join and serves no queue, so the refusal must come without its help;
        // a request left waiting for it would hang the case. The join also makes it safe to read
        // fromThread afterwards.
        std::thread caller([&] { fromThread = call(client, 1, "simulationTime_get", "{}"); });
        caller.join();
        expect(fromThread.code == E_operation_interrupted, "foreign thread after the stop: " + fromThread.str());
        expect(call(client, 1, "simulationTime_get", "{}").code == E_ok, "the simulation thread still runs it");
        // The end step extends the refusal to the simulation thread as well. Instance 0 is not the
        // engine's own and goes on answering, as the ping shows.
        engine->end();
        const CallOutcome after = call(client, 1, "simulationTime_get", "{}");
        expect(after.code == E_operation_interrupted, "after the end step: " + after.str());
        expect(call(client, 0, "instance_ping", "{}").code == E_ok, "the global instance still answers");
    });
}
