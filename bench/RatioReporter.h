#pragma once
// Console reporter of the benchmarks that print ratios: keeps the fastest repetition's real and CPU time
// per run name, since other work on a shared machine disturbs the best case least; or, for runs whose single
// iterations scatter widely (thread wakes, a scheduler between them), the median of the repetitions.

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
    enum class Pick { fastest, median };
    explicit RatioReporter(Pick pick = Pick::fastest) : pick_(pick) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const Times t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            std::vector<Times>& all = repetitions_[r.run_name.str()];
            all.push_back(t);
            times[r.run_name.str()] = pick_ == Pick::fastest ? fastest(all) : median(all);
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

private:
    static Times fastest(const std::vector<Times>& all) {
        Times t = all.front();
        for (const Times& r : all)
            t = {std::min(t.real, r.real), std::min(t.cpu, r.cpu)};
        return t;
    }
    static double medianOf(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    static Times median(const std::vector<Times>& all) {
        std::vector<double> real, cpu;
        for (const Times& r : all) {
            real.push_back(r.real);
            cpu.push_back(r.cpu);
        }
        return {medianOf(std::move(real)), medianOf(std::move(cpu))};
    }

    Pick pick_;
    std::map<std::string, std::vector<Times>> repetitions_;
};

}  // namespace kz::bench
