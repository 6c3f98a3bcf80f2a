// A benchmark main that prints, after the usual table, each project figure as
// a ratio to the baseline measured in the same run. Pairs are declared with
// ZRV_BENCH_RATIO(id, "ours", "baseline") with the benchmarks' reported names.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zrv_bench {

inline std::vector<std::pair<std::string, std::string>>& ratios() {
    static std::vector<std::pair<std::string, std::string>> r;
    return r;
}

struct RatioRegistrar {
    RatioRegistrar(const char* ours, const char* baseline) { ratios().emplace_back(ours, baseline); }
};

// Ratios of a counter the benchmarks report (CPU per row, say) rather than
// of their times: (ours, baseline, counter).
struct CounterRatio {
    std::string ours, baseline, counter;
};
inline std::vector<CounterRatio>& counter_ratios() {
    static std::vector<CounterRatio> r;
    return r;
}
struct CounterRatioRegistrar {
    CounterRatioRegistrar(const char* ours, const char* baseline, const char* counter) {
        counter_ratios().push_back({ours, baseline, counter});
    }
};

// Ratios of two counters of one benchmark, for a pair measured side by side
// in the same loop: (benchmark, ours, baseline).
struct WithinRatio {
    std::string benchmark, ours, baseline;
};
inline std::vector<WithinRatio>& within_ratios() {
    static std::vector<WithinRatio> r;
    return r;
}
struct WithinRatioRegistrar {
    WithinRatioRegistrar(const char* benchmark, const char* ours, const char* baseline) {
        within_ratios().push_back({benchmark, ours, baseline});
    }
};

// A pair measured side by side: while the state runs, a chunk of the first
// side's calls and one of the second's take turns, each going first every
// other turn, so a machine busy with other work slows both alike. The time
// each side took, first and second.
template <typename First, typename Second>
std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> take_turns(benchmark::State& state, First first,
                                                                         Second second) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto& chunk) {
        const auto start = Clock::now();
        chunk();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    };
    std::chrono::nanoseconds first_time{}, second_time{};
    bool first_goes_first = true;
    for (auto _ : state) {
        if (first_goes_first) first_time += timed(first);
        second_time += timed(second);
        if (!first_goes_first) first_time += timed(first);
        first_goes_first = !first_goes_first;
    }
    return {first_time, second_time};
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_iter;
    std::map<std::string, std::map<std::string, double>> counters;
    // With repetitions (best interleaved on a busy machine) a benchmark's
    // figures are its median's; a single run stands for itself.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") continue;
                const std::string name = r.run_name.str();
                median_.insert(name);
                ns_per_iter[name] = r.GetAdjustedRealTime();
                for (const auto& [counter, c] : r.counters) counters[name][counter] = c.value;
                continue;
            }
            const std::string name = r.benchmark_name();
            if (r.iterations <= 0 || median_.count(name) != 0) continue;
            ns_per_iter[name] = r.GetAdjustedRealTime();
            for (const auto& [counter, c] : r.counters) counters[name][counter] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> median_;
};

inline int run_main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, base] : ratios()) {
        auto a = reporter.ns_per_iter.find(ours), b = reporter.ns_per_iter.find(base);
        if (a == reporter.ns_per_iter.end() || b == reporter.ns_per_iter.end() || b->second <= 0) continue;
        printf("ratio %s / %s = %.3f\n", ours.c_str(), base.c_str(), a->second / b->second);
    }
    for (const CounterRatio& k : counter_ratios()) {
        auto a = reporter.counters.find(k.ours), b = reporter.counters.find(k.baseline);
        if (a == reporter.counters.end() || b == reporter.counters.end()) continue;
        auto x = a->second.find(k.counter), y = b->second.find(k.counter);
        if (x == a->second.end() || y == b->second.end() || y->second <= 0) continue;
        printf("ratio %s / %s of %s = %.3f\n", k.ours.c_str(), k.baseline.c_str(), k.counter.c_str(),
               x->second / y->second);
    }
    for (const WithinRatio& w : within_ratios()) {
        auto a = reporter.counters.find(w.benchmark);
        if (a == reporter.counters.end()) continue;
        auto x = a->second.find(w.ours), y = a->second.find(w.baseline);
        if (x == a->second.end() || y == a->second.end() || y->second <= 0) continue;
        printf("ratio %s: %s / %s = %.3f\n", w.benchmark.c_str(), w.ours.c_str(), w.baseline.c_str(),
               x->second / y->second);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace zrv_bench

#define ZRV_BENCH_RATIO(id, ours, baseline) \
    static zrv_bench::RatioRegistrar zrv_ratio_##id(ours, baseline)
#define ZRV_BENCH_COUNTER_RATIO(id, ours, baseline, counter) \
    static zrv_bench::CounterRatioRegistrar zrv_counter_ratio_##id(ours, baseline, counter)
#define ZRV_BENCH_WITHIN_RATIO(id, benchmark, ours, baseline) \
    static zrv_bench::WithinRatioRegistrar zrv_within_ratio_##id(benchmark, ours, baseline)
#define ZRV_BENCH_MAIN() \
    int main(int argc, char** argv) { return zrv_bench::run_main(argc, argv); }
