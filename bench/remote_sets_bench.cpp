// The agent's recipient work per log statement beside plain code in the same
// run: the remote-user sets doing the routing's mix (a target set cleared,
// united with a publication's subscribers, intersected with the users a row
// concerns, less the users already served, walked, and a few users tested)
// on sets of 100 and of 10,000 users, beside the same mix on std::vector
// words of 64 bits; and subscription-index finds among 10,000
// subscriptions, beside std::unordered_map finds on the same keys folded
// the same way. The walk over the recipients is measured both with a Walk
// and with next() alone. Each pair takes turns in one loop (zrv_bench::take_turns),
// so load on the machine falls on both sides alike; the ratios are printed
// at the end (targets: 3 for the sets, 5 for the index).
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_ratio.h"
#include "utils/ut_str.h"
#include "vostras/remote/remote_user_set.h"
#include "vostras/remote/subscription_index.h"
#include "vostras/tool_text.h"

namespace {

constexpr int kChunk = 64;

// Members spread over every word, as user numbers are.
std::vector<uint32_t> users(uint32_t universe, uint32_t every, uint32_t offset) {
    std::vector<uint32_t> out;
    for (uint32_t u = offset; u < universe; u += every) out.push_back(u);
    return out;
}

struct Sets {
    RemoteUserSet subscribers{}, concerned{}, served{}, target{};
    std::vector<uint32_t> probes;
    explicit Sets(uint32_t universe) {
        subscribers.init(universe);
        concerned.init(universe);
        served.init(universe);
        target.init(universe);
        for (uint32_t u : users(universe, 2, 0)) subscribers.add(u);
        for (uint32_t u : users(universe, 3, 1)) concerned.add(u);
        for (uint32_t u : users(universe, 7, 0)) served.add(u);
        for (uint32_t u = 0; u < 8; ++u) probes.push_back(u * (universe / 8) + 3);
    }
    ~Sets() {
        subscribers.release();
        concerned.release();
        served.release();
        target.release();
    }
    // The recipients walked with a Walk, or member by member with next().
    uint64_t statement(bool by_next = false) {
        target.clear();
        target.unite(subscribers);
        target.intersect(concerned);
        target.subtract(served);
        uint64_t sum = 0;
        if (by_next) {
            for (int32_t u = target.next(-1); u >= 0; u = target.next(u)) sum += static_cast<uint32_t>(u);
        } else {
            RemoteUserSet::Walk walk(target);
            for (int32_t u; (u = walk.next()) >= 0;) sum += static_cast<uint32_t>(u);
        }
        for (uint32_t u : probes) sum += target.test(u) ? 1 : 0;
        return sum;
    }
};

struct Words {
    std::vector<uint64_t> subscribers, concerned, served, target;
    std::vector<uint32_t> probes;
    explicit Words(uint32_t universe)
        : subscribers((universe + 63) / 64), concerned(subscribers.size()), served(subscribers.size()),
          target(subscribers.size()) {
        auto put = [](std::vector<uint64_t>& w, const std::vector<uint32_t>& us) {
            for (uint32_t u : us) w[u / 64] |= uint64_t{1} << (u % 64);
        };
        put(subscribers, users(universe, 2, 0));
        put(concerned, users(universe, 3, 1));
        put(served, users(universe, 7, 0));
        for (uint32_t u = 0; u < 8; ++u) probes.push_back(u * (universe / 8) + 3);
    }
    uint64_t statement() {
        const size_t n = target.size();
        std::fill(target.begin(), target.end(), 0);
        for (size_t k = 0; k < n; ++k) target[k] |= subscribers[k];
        for (size_t k = 0; k < n; ++k) target[k] &= concerned[k];
        for (size_t k = 0; k < n; ++k) target[k] &= ~served[k];
        uint64_t sum = 0;
        for (size_t k = 0; k < n; ++k)
            for (uint64_t w = target[k]; w != 0; w &= w - 1) sum += k * 64 + static_cast<uint64_t>(__builtin_ctzll(w));
        for (uint32_t u : probes) sum += (target[u / 64] >> (u % 64)) & 1;
        return sum;
    }
};

void report(benchmark::State& state, std::chrono::nanoseconds ours, std::chrono::nanoseconds base) {
    const double n = double(state.iterations()) * kChunk;
    state.counters["ours_ns"] = double(ours.count()) / n;
    state.counters["base_ns"] = double(base.count()) / n;
}

void mix(benchmark::State& state, bool by_next) {
    const auto universe = static_cast<uint32_t>(state.range(0));
    Sets sets(universe);
    Words words(universe);
    if (sets.statement(by_next) != words.statement()) state.SkipWithError("the two sides disagree");
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) benchmark::DoNotOptimize(sets.statement(by_next));
    };
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) benchmark::DoNotOptimize(words.statement());
    };
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    report(state, o, b);
}

void BM_StatementMix(benchmark::State& state) { mix(state, false); }
// The same with the walk done by next() alone: each step finds its word
// again from the last member, a chain of dependent loads.
void BM_StatementMixByNext(benchmark::State& state) { mix(state, true); }

// The rules of a case-insensitive database without a collation table, as
// the agent's connection applies them.
int compare(const void*, const char* a, const char* b, size_t length) { return ut_strnicmp(a, b, length); }
char* fold(const void*, char* text) { return ToolStrUpper(text); }

std::string map_key(uint32_t publication, const char* value, size_t length) {
    while (length > 0 && value[length - 1] == ' ') --length;
    std::string key(reinterpret_cast<const char*>(&publication), sizeof publication);
    key.append(value, length);
    ToolStrUpper(key.data() + sizeof publication);
    return key;
}

void BM_IndexFind(benchmark::State& state) {
    constexpr int kSubscriptions = 10000;
    SubscriptionIndex* index = CreateSubscriptionIndexWithRules({compare, fold, nullptr}, 0);
    std::unordered_map<std::string, const SubscriptionEntry*> map;
    struct Lookup {
        uint32_t publication;
        std::string value;
    };
    std::vector<Lookup> lookups;
    std::mt19937 rng(17);
    for (int i = 0; i < kSubscriptions; ++i) {
        const uint32_t publication = 1 + rng() % 20;
        const std::string value = "Customer_" + std::to_string(rng() % 100000) + std::string(rng() % 12, 'x');
        const SubscriptionIndexRow row{publication, static_cast<uint32_t>(i % 500), value.data(),
                                       static_cast<uint32_t>(value.size()), 0, ~uint64_t{0}};
        if (AddSubscription(index, 1, row) != 1) abort();
        const SubscriptionEntry* e = FindSubscription(index, publication, value.data(), value.size(), 0);
        map.emplace(map_key(publication, value.data(), value.size()), e);
        // Looked up in another case, some with blanks behind, as log values come.
        std::string asked = value;
        if (i % 2 == 0) ToolStrUpper(asked.data());
        if (i % 3 == 0) asked += "  ";
        lookups.push_back({publication, asked});
    }
    size_t at = 0;
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) {
            const Lookup& l = lookups[at++ % lookups.size()];
            benchmark::DoNotOptimize(FindSubscription(index, l.publication, l.value.data(), l.value.size(), 0));
        }
    };
    size_t base_at = 0;
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) {
            const Lookup& l = lookups[base_at++ % lookups.size()];
            benchmark::DoNotOptimize(map.find(map_key(l.publication, l.value.data(), l.value.size())));
        }
    };
    for (const Lookup& l : lookups)
        if (FindSubscription(index, l.publication, l.value.data(), l.value.size(), 0) == nullptr ||
            map.find(map_key(l.publication, l.value.data(), l.value.size())) == map.end())
            state.SkipWithError("a lookup missed");
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    report(state, o, b);
    FreeSubscriptionIndex(index);
}

}  // namespace

BENCHMARK(BM_StatementMix)->Arg(100)->Arg(10000)->MinTime(0.5);
BENCHMARK(BM_StatementMixByNext)->Arg(100)->Arg(10000)->MinTime(0.5);
BENCHMARK(BM_IndexFind)->MinTime(0.5);
ZRV_BENCH_WITHIN_RATIO(mix_100, "BM_StatementMix/100/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(mix_10000, "BM_StatementMix/10000/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(by_next_100, "BM_StatementMixByNext/100/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(by_next_10000, "BM_StatementMixByNext/10000/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(index_find, "BM_IndexFind/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_MAIN();
