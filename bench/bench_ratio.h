// A benchmark main that prints, after the usual table, each project figure as
// a ratio to the baseline measured in the same run. Pairs are declared with
// ZRV_BENCH_RATIO(id, "ours", "baseline") with the benchmarks' reported names.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_iter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) ns_per_iter[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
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
    benchmark::Shutdown();
    return 0;
}

}  // namespace zrv_bench

#define ZRV_BENCH_RATIO(id, ours, baseline) \
    static zrv_bench::RatioRegistrar zrv_ratio_##id(ours, baseline)
#define ZRV_BENCH_MAIN() \
    int main(int argc, char** argv) { return zrv_bench::run_main(argc, argv); }
