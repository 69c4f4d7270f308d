// The current report handler: trace lines by verbosity, the variadic forms, and no handler at all.
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Engine/RecordingReportHandler.h"

#include <gtest/gtest.h>

namespace {

struct HandlerScope {
    explicit HandlerScope(pyx::pyx_report_handler_if* h) { pyx::pyx_set_curr_report_handler(h); }
    ~HandlerScope() { pyx::pyx_set_curr_report_handler(nullptr); }
};

} // namespace

TEST(ReportHandler, TraceOnlyAboveVerbosity499)
{
    struct Case {
        int verbosity;
        bool traced;
    } cases[] = {{0, false}, {499, false}, {500, true}, {1000, true}};
    for (const Case& c : cases) {
        pyxtest::RecordingReportHandler h(c.verbosity);
        HandlerScope scope(&h);
        pyx::trace("SimulationEngine", "PYXSimulationEngine", 1, "reset_impl(%p)", nullptr);
        EXPECT_EQ(h.count("TRACE|SimulationEngine|reset_impl("), c.traced ? 1u : 0u) << c.verbosity;
        EXPECT_EQ(pyx::tracing(), c.traced);
    }
}

TEST(ReportHandler, NoHandlerTracesNothingAndAskingForItEnds)
{
    pyx::pyx_set_curr_report_handler(nullptr);
    pyx::trace("x", "f", 1, "%s", "never"); // no handler: nothing, no exit
    EXPECT_EXIT(pyx::pyx_get_curr_report_handler(), testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized: did you forget to call pyx_initialize\\(\\)\\?");
}

TEST(ReportHandler, VariadicFormsReachTheHandler)
{
    pyxtest::RecordingReportHandler h(0);
    HandlerScope scope(&h);
    pyx::pyx_get_curr_report_handler()->report_error(pyx::PYX_ID_EVS_EXISTS, "f", 1, "'%s'", "top");
    pyx::pyx_get_curr_report_handler()->report_warning("w", "f", 1, "%d", 7);
    EXPECT_TRUE(h.has("ERROR|EVS already exists|'top'"));
    EXPECT_TRUE(h.has("WARNING|w|7"));
}
