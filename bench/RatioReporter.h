#pragma once
// Console reporter of the benchmarks that print ratios: keeps the fastest repetition's real and CPU time
// per run name, since other work on a shared machine disturbs the best case least.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kz::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real, cpu;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const Times t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            const auto [at, added] = times.emplace(r.run_name.str(), t);
            if (!added) {
                at->second.real = std::min(at->second.real, t.real);
                at->second.cpu = std::min(at->second.cpu, t.cpu);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Times> times;

    // "ours / reference = ratio" on real time, with the target it is held to.
    void printRatio(const char* ours, const char* reference, double target) const {
        const auto a = times.find(ours), b = times.find(reference);
        if (a == times.end() || b == times.end() || b->second.real <= 0)
            return;
        const double ratio = a->second.real / b->second.real;
        std::printf("%-30s / %-30s = %6.2fx (target at most %gx)%s\n", ours, reference, ratio, target,
                    ratio <= target ? "" : "  OVER");
    }
    // The same without a target, for a ratio printed beside the others.
    void printRatio(const char* ours, const char* reference) const {
        const auto a = times.find(ours), b = times.find(reference);
        if (a == times.end() || b == times.end() || b->second.real <= 0)
            return;
        std::printf("%-30s / %-30s = %6.2fx\n", ours, reference, a->second.real / b->second.real);
    }
};

}  // namespace kz::bench
