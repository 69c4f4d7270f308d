// Built by the speed test with optimisation and without sanitizers: times a
// resolved single-binding connector call against a direct virtual call of
// the same member function and prints both and their ratio.
#include "SpeedSubject.h"

#include "component/DirectedConnector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double nanosPerCall(F&& loop, unsigned calls)
{
    const auto t0 = Clock::now();
    loop(calls);
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

} // namespace

int main()
{
    std::unique_ptr<conntest::Counter> impl(conntest::makeAccumulator());
    conntest::Counter* iface = impl.get();
    vq::SlaveConnector<unsigned(unsigned)> master, slave;
    slave.addBinding(vq::Binding(iface, &conntest::Counter::step));
    if (!master.connect(&slave))
        return 2;
    // Same answers first: both reach the same accumulator.
    if (master(5) != 5 || iface->step(5) != 10)
        return 3;
    if (!(master.getFastPath() == vq::Binding(iface, &conntest::Counter::step)))
        return 4;

    volatile unsigned sink = 0;
    auto direct = [&](unsigned n) {
        unsigned x = 1;
        for (unsigned i = 0; i < n; ++i)
            x = iface->step(x) & 7;
        sink = x;
    };
    auto viaConnector = [&](unsigned n) {
        unsigned x = 1;
        for (unsigned i = 0; i < n; ++i)
            x = master(x) & 7;
        sink = x;
    };
    // Interleaved rounds, best of each: the least disturbed run of both.
    double bestDirect = 1e300, bestConnector = 1e300;
    for (int round = 0; round < 21; ++round) {
        bestDirect = std::min(bestDirect, nanosPerCall(direct, 1u << 20));
        bestConnector = std::min(bestConnector, nanosPerCall(viaConnector, 1u << 20));
    }
    std::printf("direct=%.3f connector=%.3f ratio=%.3f\n", bestDirect, bestConnector,
                bestConnector / bestDirect);
    return 0;
}
