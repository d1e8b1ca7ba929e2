#pragma once
// Console reporter of the benchmarks that print ratios: keeps the fastest repetition's real and CPU time
// per run name, since other work on a shared machine disturbs the best case least.

#include <benchmark/benchmark.h>

#include <algorithm>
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
};

}  // namespace kz::bench
