// pyx::pyx_evs_base as a host's module uses it: its forwarding members reach
// the subsystem wrapper it made (here with the sample platform's factory),
// and the wrapper's parameter query reports bad overrides. One engine per
// child process.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_module_base.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/FakeHost.h"
#include "component/Port.h"
#include "examples/toy/ToyFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {
using pyxtest::child::check;
using pyxtest::child::inChild;
} // namespace

// Compares what the module answers with what its subsystem answers for the same names. Values are
// written through the module and read back through both, so a module that kept its own copy would
// not pass.
TEST(EvsBase, ForwardingMembersReachTheSubsystem)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        // With 2 as its argument the factory offers core1.clock_hz but no core9.clock_hz; the
        // accepted and refused names below depend on that.
        toy::ToyFactory factory(std::string(), 2);
        pyx::pyx_evs_base module("top", &factory);
        pyx::ExportedVirtualSubsystem* evs = module.get_subsystem();
        check(evs != nullptr, "the module made its subsystem");
        // The lines below dereference evs, so a missing subsystem has to end the lambda here after
        // it has been reported.
        if (!evs)
            return;
        // before the platform exists its ports are the null port
        check(&module.find_vq_port("$control") == vq::NullPort::instance(), "no port before the instantiation");
        // The look-up with an index is a separate call form, and index 0 must not be taken for an
        // existing port.
        check(&module.find_vq_port("$control", 0) == vq::NullPort::instance(), "no indexed port either");
        // parameters: the same as the subsystem's
        check(module.get_parameter_list() == evs->getParameterList(), "parameter list forwarded");
        check(module.set_parameter("core1.clock_hz", "2000"), "set forwarded");
        std::string value;
        check(module.get_parameter("core1.clock_hz", value) && value == "2000", "get forwarded: '" + value + "'");
        // Reading from the subsystem directly shows that the set reached it, which the module's
        // own getter could not prove alone.
        check(evs->getParameter("core1.clock_hz", value) && value == "2000", "the subsystem holds the value");
        // An unknown name is reported by a false return in both directions, for set and for get.
        check(!module.set_parameter("core9.clock_hz", "1"), "unknown parameter refused");
        check(!module.get_parameter("core9.clock_hz", value), "unknown parameter not read");
    });
}

// Gives the query one override of each kind: a bad value, an unknown name and a valid pair.
// Problems are written to the stream while the parameter descriptions are still returned, so a
// caller has to look at the stream to learn of them.
TEST(EvsBase, ParameterQueryReportsBadOverrides)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        toy::ToyFactory factory(std::string(), 1);
        pyx::pyx_evs_base module("top", &factory);
        pyx::ExportedVirtualSubsystem* evs = module.get_subsystem();
        check(evs != nullptr, "the module made its subsystem");
        if (!evs)
            return;
        std::ostringstream errors;
        // "fast" is no number for a clock, the second name does not exist, and num_cores = 1 is
        // acceptable.
        const std::map<std::string, std::string> overrides = {
            {"core0.clock_hz", "fast"}, {"core0.clock_hz_typo", "1"}, {"num_cores", "1"}};
        const auto infos = evs->queryParameterInfos(errors, overrides);
        const std::string text = errors.str();
        // The newline is part of the match, so the unknown name must be the last thing on its
        // line.
        check(text.find("static parameter not found: core0.clock_hz_typo\n") != std::string::npos,
              "unknown name reported: " + text);
        // The colon after core0.clock_hz keeps this from matching the longer name ending in _typo.
        // Only the start of the message and the quoted value at its end are fixed; the reason
        // between them may change freely.
        check(text.find("static parameter: core0.clock_hz: ") != std::string::npos &&
                  text.find("'fast'\n") != std::string::npos,
              "invalid value reported with the value: " + text);
        // The name must not appear anywhere in the stream, so even a harmless note about num_cores
        // would fail this check.
        check(text.find("num_cores") == std::string::npos, "a valid override is not reported: " + text);
        check(!infos.empty(), "the descriptions come back");
    });
}
