// Connection strings of 1, 4, 16 and 64 KB parsed, and masked for a log,
// reported as time per KB, which stays flat when both read a text in time
// proportional to its length. Every iteration handles 64 KB (64 texts of
// 1 KB, ..., one of 64 KB), so the ratio of the 64 KB run to the 1 KB run is
// the growth of the time per KB, and the ratio to a plain byte scan of the
// same 64 KB (counting separators) is the cost per byte against the cheapest
// reading. Two kinds of text: ordinary items, quotes and blocks as writers
// put them down, and many START words inside quoted values ahead of many
// START= items, which once took time growing with the cube of the length.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "cmdseq/cs_connparms.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"

namespace {

constexpr size_t kBytesPerIteration = 64 * 1024;

std::string fill(size_t bytes, const char* item, const char* tail) {
    std::string s;
    while (s.size() + strlen(item) + strlen(tail) <= bytes) s += item;
    return s + tail;
}

// Of every 9 KB, 400 START words in quoted passwords, then 500 start lines.
std::string start_lines_text(size_t bytes) {
    const std::string quoted = fill(bytes * 4 / 9, "PWD=\" START\";", "");
    return quoted + fill(bytes - quoted.size(), "START=a;", "UID=u");
}

std::string ordinary_text(size_t bytes) {
    return fill(bytes,
                "UID=dba;PWD='p;w''x';ENG=eng;DBN=demo;LINKS=tcpip{host=h;port=2638};"
                "START=eng -x tcpip{port=1} -c 8m;ENC=tls(certificate_password=c);CBSIZE=1460;",
                "CON=c");
}

std::vector<std::string> texts(std::string (*make)(size_t), size_t kb) {
    return std::vector<std::string>(kBytesPerIteration / (kb * 1024), make(kb * 1024));
}

void per_kb(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
    state.counters["s_per_KB"] = benchmark::Counter(static_cast<double>(kBytesPerIteration) / 1024,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void run_parse(benchmark::State& state, std::string (*make)(size_t)) {
    const auto all = texts(make, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& text : all) {
            a_cs_parms p{};
            if (i_cs_ParseConnString(text.c_str(), &p) != CS_PARSE_OK) state.SkipWithError("parse");
            i_cs_FreeParms(&p);
        }
    }
    per_kb(state);
}

void run_mask(benchmark::State& state, std::string (*make)(size_t)) {
    const auto all = texts(make, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& text : all) {
            char* masked = i_cs_MaskPasswords(text.c_str());
            benchmark::DoNotOptimize(masked);
            ut_free(masked);
        }
    }
    per_kb(state);
}

void BM_scan_separators(benchmark::State& state) {
    const auto all = texts(ordinary_text, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t count = 0;
        for (const std::string& text : all)
            for (const char* p = text.c_str(); *p != '\0'; ++p) count += *p == ';' || *p == '=';
        benchmark::DoNotOptimize(count);
    }
    per_kb(state);
}

void BM_parse_ordinary(benchmark::State& s) { run_parse(s, ordinary_text); }
void BM_parse_start_lines(benchmark::State& s) { run_parse(s, start_lines_text); }
void BM_mask_ordinary(benchmark::State& s) { run_mask(s, ordinary_text); }
void BM_mask_start_lines(benchmark::State& s) { run_mask(s, start_lines_text); }

}  // namespace

BENCHMARK(BM_scan_separators)->Arg(64);
BENCHMARK(BM_parse_ordinary)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_parse_start_lines)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_mask_ordinary)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_mask_start_lines)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
// Growth of the time per KB from 1 KB to 64 KB texts: 1 when linear.
ZRV_BENCH_RATIO(parse_growth, "BM_parse_ordinary/64", "BM_parse_ordinary/1");
ZRV_BENCH_RATIO(start_growth, "BM_parse_start_lines/64", "BM_parse_start_lines/1");
ZRV_BENCH_RATIO(mask_growth, "BM_mask_ordinary/64", "BM_mask_ordinary/1");
ZRV_BENCH_RATIO(mask_start_growth, "BM_mask_start_lines/64", "BM_mask_start_lines/1");
// Cost per byte against the plain scan.
ZRV_BENCH_RATIO(parse_cost, "BM_parse_ordinary/64", "BM_scan_separators/64");
ZRV_BENCH_RATIO(mask_cost, "BM_mask_ordinary/64", "BM_scan_separators/64");

ZRV_BENCH_MAIN()
