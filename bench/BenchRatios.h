// Prints, after the benchmarks of one run, how their times compare: each
// line divides one benchmark's real time per iteration by another's from the
// same run (the median when repeated), so a goal reads straight off the output.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace pyxbench {

struct Ratio {
    std::string label; // what the line says
    std::string numerator; // benchmark names as printed, without aggregate suffix
    std::string denominator;
    std::string goal; // shown beside the figure
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter does by default.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const double t = run.GetAdjustedRealTime();
            // The name as registered: without "/real_time" and similar marks.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    median_[name] = t;
            } else {
                auto& s = single_[name];
                s.first += t;
                ++s.second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of one benchmark, or a negative value when it did not run.
    double time(const std::string& name) const
    {
        if (auto m = median_.find(name); m != median_.end())
            return m->second;
        if (auto s = single_.find(name); s != single_.end() && s->second.second > 0)
            return s->second.first / s->second.second;
        return -1;
    }

    void printRatios(const std::vector<Ratio>& ratios) const
    {
        for (const Ratio& r : ratios) {
            const double n = time(r.numerator), d = time(r.denominator);
            if (n > 0 && d > 0)
                std::printf("ratio %s: %.2f (goal %s)\n", r.label.c_str(), n / d, r.goal.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> median_;
    std::map<std::string, std::pair<double, int>> single_;
};

// Runs what the command line selects, then prints the ratios.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(ratios);
    benchmark::Shutdown();
    return 0;
}

} // namespace pyxbench
