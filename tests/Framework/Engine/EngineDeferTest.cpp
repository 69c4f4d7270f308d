// Which threads must leave their work to the simulation thread, through the
// engine's life: before the initial reset, idle, running, and after a stop
// request.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool allOk = true;

void expect(bool ok, const char* what)
{
    if (!ok) {
        allOk = false;
        std::fprintf(stderr, "CHECK FAILED: %s\n", what);
    }
}

bool deferOnForeignThread(pyx::SimulationEngine* engine)
{
    bool defer = false;
    std::thread([&] { defer = engine->mustDeferToSimulationThread(); }).join();
    return defer;
}

} // namespace

TEST(EngineDefer, ForeignThreadsDeferUnlessTheEngineIsIdle)
{
    EXPECT_EXIT(
        {
            // Outlives the body: the engine and its threads keep using it until the child ends.
            static pyxtest::FakeSimControl host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();

            expect(!engine->mustDeferToSimulationThread(), "simulation thread before reset");
            expect(deferOnForeignThread(engine), "foreign thread before reset");

            engine->connect(nullptr);
            engine->reset(nullptr);
            expect(!engine->mustDeferToSimulationThread(), "simulation thread when idle");
            expect(!deferOnForeignThread(engine), "foreign thread when idle");

            host.running = true;
            expect(!engine->mustDeferToSimulationThread(), "simulation thread while running");
            expect(deferOnForeignThread(engine), "foreign thread while running");
            host.running = false;
            expect(!deferOnForeignThread(engine), "foreign thread after the stop");

            engine->requestShutdown();
            expect(!engine->mustDeferToSimulationThread(), "simulation thread after a stop request");
            expect(deferOnForeignThread(engine), "foreign thread after a stop request");
            // A thread registered as synchronous counts as a simulation thread (last:
            // a later thread may get its id again).
            bool registeredDefers = true;
            std::thread([&] {
                engine->registerSynchronousThread(std::this_thread::get_id());
                registeredDefers = engine->mustDeferToSimulationThread();
            }).join();
            expect(!registeredDefers, "registered thread when not idle");

            std::fflush(nullptr);
            std::_Exit(allOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
