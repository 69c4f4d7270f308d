// A scheduler over SystemC's own time, checked against the library's
// conversions: ticks are SystemC's resolution units.
//   systemc_scheduler ps|ns
#include "component/scheduler/FakeScheduler.h"
#include "component/scheduler/TimeConversion.h"

#include <systemc>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace sc_core;
using vq::v1_scheduler::FrequencySource;
using vq::v1_scheduler::SchedulerInterfaceForComponents;
using vq::v1_scheduler::Tag;

namespace {

// Runs a scheduler whose ticks are SystemC's resolution units inside a live simulation and
// compares the library's conversions with SystemC's own arithmetic. sc_main sets the resolution
// from its argument, fills in the driver's frequencies and starts the simulation, and the driver's
// thread does the checks until it stops the run. The two counters gather the results, from which
// the closing lines and the exit status follow.
int failures = 0;
int checks = 0;

// Counts and prints a failure but carries on, so one run shows all mismatches.
void expect(bool ok, const std::string& what)
{
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("MISMATCH: %s\n", what.c_str());
    }
}

class SystemCScheduler : public SchedulerInterfaceForComponents {
public:
    using SchedulerInterfaceForComponents::getCurrentSimulatedTime;
    using SchedulerInterfaceForComponents::wait;
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    vq::v1_scheduler::SchedulerThread* createThread(const char*, vq::v1_scheduler::SchedulerRunnable*) override
    {
        return nullptr;
    }
    // Just the tick forms are implemented here. The seconds getter and the count form of wait come
    // from the interface's default bodies, which the driver exercises.
    uint64_t getCurrentSimulatedTime(Tag<unsigned long>*) override { return sc_time_stamp().value(); }
    double getSecondsPerTick() override { return sc_get_time_resolution().to_seconds(); }
    // The qualification is needed because a plain wait would find this class's own members.
    // SystemC lets this block only in a thread process.
    void wait(uint64_t ticks) override { sc_core::wait(sc_time::from_value(ticks)); }
};

using Source = testsched::FixedSource;

SC_MODULE(Driver)
{
    SystemCScheduler scheduler;
    std::vector<double> frequencies;

    // Must be a thread, not a method process, because body suspends itself in wait.
    SC_CTOR(Driver) { SC_THREAD(body); }

    void body()
    {
        SystemCScheduler* s = &scheduler;
        for (double hz : frequencies) {
            Source source(hz);
            for (uint64_t cycles : {1ULL, 3ULL, 1000ULL, 123457ULL}) {
                const uint64_t t = vq::cyclesToTicks(cycles, hz, s);
                const sc_time period = sc_time(1.0 / hz, SC_SEC);
                // The frequencies in sc_main have periods of whole ticks, such as 250 ps for 4e9
                // Hz or 8 ns for 125e6 Hz, so the integer product is exact.
                expect(t == cycles * period.value(),
                       "cyclesToTicks " + std::to_string(cycles) + " at " + std::to_string(hz));
                expect(vq::ticksToCycles(t, hz, s) == cycles, "ticksToCycles back");
                expect(vq::cyclesToTicks(cycles, &source, s) == t, "cyclesToTicks through a source");
                expect(vq::secondsToTicks(vq::ticksToSeconds(t, s), s) == t, "seconds round trip");

                // the count form of wait converts through the default body
                const uint64_t before = s->getCurrentSimulatedTime(static_cast<Tag<unsigned long>*>(nullptr));
                s->wait(cycles, &source);
                const uint64_t after = sc_time_stamp().value();
                expect(after - before == t, "wait(count, source) advanced by the converted ticks");
                const double seconds = s->getCurrentSimulatedTime();
                expect(seconds == static_cast<double>(after) * sc_get_time_resolution().to_seconds(),
                       "seconds form is ticks times the resolution");
                // SystemC may round its own conversion differently, hence a relative tolerance
                // here but exact equality above.
                expect(std::fabs(seconds - sc_time_stamp().to_seconds()) <= 1e-12 * seconds,
                       "seconds form agrees with SystemC's");
            }
        }
        sc_stop();
    }
};

} // namespace

int sc_main(int argc, char** argv)
{
    const bool nano = argc > 1 && std::strcmp(argv[1], "ns") == 0;
    // SystemC accepts a resolution only before time objects depend on it, so this precedes the
    // driver.
    sc_set_time_resolution(1, nano ? SC_NS : SC_PS);
    Driver d("driver");
    // Set after construction but in time: the thread first reads the list once sc_start runs.
    d.frequencies = nano ? std::vector<double>{1e6, 125e6, 1e9, 250e3} : std::vector<double>{1e9, 250e6, 100e6, 4e9};
    sc_start();
    expect(vq::tickUnitName(&d.scheduler) == (nano ? "ns" : "ps"), "unit name");
    std::printf("%d checks, %d failures\n", checks, failures);
    if (failures == 0)
        std::printf("checks passed\n");
    return failures == 0 ? 0 : 1;
}
