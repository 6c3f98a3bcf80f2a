// The decimal module's costs at 10, 19 and 38 digits: packed decimal to the
// ODBC numeric structure and back, text to a decimal record and back, and
// multiply and divide, each beside the same values handled as unsigned
// __int128 (snprintf for the text), as ratios; beside the division, the
// machine divides a quotient of 38 digits needs, its floor; multiply and
// divide once more with the two sides taking turns, and beside the multiply
// a floor of the reading and multiplying any multiplication does. The module
// promises no heap memory: the program counts every malloc of the process,
// and a benchmark whose timed loop allocated fails.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_ratio.h"
#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_numeric.h"

// Every allocation of the process passes here on its way to the C library.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static unsigned long g_allocations = 0;
extern "C" __attribute__((visibility("default"))) void* malloc(size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
extern "C" __attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    ++g_allocations;
    return __libc_calloc(n, size);
}
extern "C" __attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
    ++g_allocations;
    return __libc_realloc(p, n);
}

namespace {

using u128 = unsigned __int128;

const char kDigits[] = "31415926535897932384626433832795028841";  // 38 digits

u128 value_of(const char* digits, int n) {
    u128 v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    return v;
}

// Runs the loop, then fails the benchmark if the loop allocated.
template <typename Body>
void measured(benchmark::State& state, Body body) {
    const unsigned long before = g_allocations;
    for (auto _ : state) body();
    const unsigned long allocated = g_allocations - before;
    state.counters["allocs"] = static_cast<double>(allocated);
    if (allocated != 0) state.SkipWithError("the timed loop allocated");
}

std::vector<uint8_t> bcd_of(int p) {
    std::vector<uint8_t> b(decimal_bcd_size(p), 0);
    std::string nibbles(p % 2 == 0 ? "0" : "");
    nibbles.append(kDigits, static_cast<size_t>(p));
    for (size_t i = 0; i < nibbles.size(); ++i) b[i / 2] |= static_cast<uint8_t>((nibbles[i] - '0') << (i % 2 ? 0 : 4));
    b.back() |= 0x0C;
    return b;
}

void BM_bcd_numeric_decimal(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bcd = bcd_of(p);
    std::vector<uint8_t> back(bcd.size());
    SQL_NUMERIC_STRUCT n;
    bool overflow;
    measured(state, [&] {
        odbc_bcd_to_numeric(bcd.data(), p, 2, &n, &overflow);
        benchmark::DoNotOptimize(odbc_numeric_to_bcd(&n, back.data(), back.size()));
        benchmark::ClobberMemory();
    });
    if (back != bcd) state.SkipWithError("round trip differs");
}

void BM_bcd_numeric_u128(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bcd = bcd_of(p);
    std::vector<uint8_t> back(bcd.size());
    SQL_NUMERIC_STRUCT n;
    measured(state, [&] {
        const uint8_t* in = bcd.data();
        benchmark::DoNotOptimize(*in);
        u128 v = 0;
        for (int i = p % 2 == 0 ? 1 : 0; i < 2 * (p / 2) + 1; ++i) v = v * 10 + ((i & 1) ? in[i / 2] & 0x0F : in[i / 2] >> 4);
        n.precision = static_cast<SQLCHAR>(p);
        n.scale = 2;
        n.sign = (in[p / 2] & 0x0F) == 0x0D ? 0 : 1;
        for (int i = 0; i < 16; ++i) n.val[i] = static_cast<SQLCHAR>(v >> (8 * i));
        benchmark::ClobberMemory();
        u128 w = 0;
        for (int i = 15; i >= 0; --i) w = w << 8 | n.val[i];
        memset(back.data(), 0, back.size());
        back[static_cast<size_t>(p / 2)] = n.sign ? 0x0C : 0x0D;
        for (int r = 0; r < 2 * (p / 2) + 1 && w != 0; ++r, w /= 10)
            back[static_cast<size_t>(p / 2 - (r + 1) / 2)] |= static_cast<uint8_t>((r & 1) ? w % 10 : (w % 10) << 4);
        benchmark::ClobberMemory();
    });
    if (back != bcd) state.SkipWithError("round trip differs");
}

std::string text_of(int n) {
    std::string t(kDigits, static_cast<size_t>(n));
    t.insert(t.end() - 2, '.');
    return t;
}

void BM_text_decimal(benchmark::State& state) {
    const std::string text = text_of(static_cast<int>(state.range(0)));
    uint8_t d[kDecimalMaxBytes];
    char out[64];
    measured(state, [&] {
        decimal_parse(text.data(), text.size(), d, 38, nullptr);
        benchmark::DoNotOptimize(decimal_format_natural(d, out, 60));
        benchmark::ClobberMemory();
    });
    if (text != out) state.SkipWithError("round trip differs");
}

void BM_text_u128(benchmark::State& state) {
    const std::string text = text_of(static_cast<int>(state.range(0)));
    char out[64];
    measured(state, [&] {
        const char* t = text.data();
        benchmark::DoNotOptimize(*t);
        u128 v = 0;
        int scale = -1;
        for (size_t i = 0; i < text.size(); ++i) {
            if (t[i] == '.')
                scale = 0;
            else {
                v = v * 10 + static_cast<unsigned>(t[i] - '0');
                if (scale >= 0) ++scale;
            }
        }
        benchmark::DoNotOptimize(v);
        const u128 e19 = static_cast<u128>(10000000000000000000ULL);
        const unsigned long long hi = static_cast<unsigned long long>(v / e19 / e19);
        const unsigned long long mid = static_cast<unsigned long long>(v / e19 % e19);
        const unsigned long long lo = static_cast<unsigned long long>(v % e19);
        int len = hi ? snprintf(out, sizeof out, "%llu%019llu%019llu", hi, mid, lo)
                     : mid ? snprintf(out, sizeof out, "%llu%019llu", mid, lo) : snprintf(out, sizeof out, "%llu", lo);
        memmove(out + len - scale + 1, out + len - scale, static_cast<size_t>(scale) + 1);
        out[len - scale] = '.';
        benchmark::ClobberMemory();
    });
    if (text != out) state.SkipWithError("round trip differs");
}

// Operands whose product (quotient's dividend) has n digits.
void operands(int n, uint8_t* a, uint8_t* b, u128* x, u128* y, bool for_division) {
    const int na = for_division ? n : n / 2, nb = for_division ? n / 2 : n - n / 2;
    *x = value_of(kDigits, na);
    *y = value_of(kDigits + na % 19, nb);
    const std::string ta(kDigits, static_cast<size_t>(na)), tb(kDigits + na % 19, static_cast<size_t>(nb));
    decimal_parse(ta.c_str(), 0, a, 38, nullptr);
    decimal_parse(tb.c_str(), 0, b, 38, nullptr);
}

void decimal_op(benchmark::State& state, bool division) {
    uint8_t a[kDecimalMaxBytes], b[kDecimalMaxBytes], out[kDecimalMaxBytes];
    u128 x, y;
    operands(static_cast<int>(state.range(0)), a, b, &x, &y, division);
    measured(state, [&] {
        (division ? decimal_div : decimal_mul)(out, a, b, 38);
        benchmark::ClobberMemory();
    });
}

void u128_op(benchmark::State& state, bool division) {
    uint8_t a[kDecimalMaxBytes], b[kDecimalMaxBytes];
    u128 x, y;
    operands(static_cast<int>(state.range(0)), a, b, &x, &y, division);
    measured(state, [&] {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        u128 r = division ? x / y : x * y;
        benchmark::DoNotOptimize(r);
    });
}

// (high * 2^64 + low) / d for high < d, remainder to *r: the processor's one
// divide, as the decimal division uses it.
uint64_t divide_wide(uint64_t high, uint64_t low, uint64_t d, uint64_t* r) {
#if defined(__x86_64__)
    uint64_t q;
    __asm__("divq %4" : "=a"(q), "=d"(*r) : "a"(low), "d"(high), "rm"(d) : "cc");
    return q;
#else
    const u128 t = static_cast<u128>(high) << 64 | low;
    *r = static_cast<uint64_t>(t % d);
    return static_cast<uint64_t>(t / d);
#endif
}

// The divides alone of a quotient of 20 pairs by a divisor of 64 bits: three
// limbs of 10^16, each step dividing the remainder of the one before joined
// to the next limb. No conversion of pairs can take the decimal division
// below this floor.
void BM_div_floor(benchmark::State& state) {
    uint8_t a[kDecimalMaxBytes], b[kDecimalMaxBytes];
    u128 x, y;
    operands(static_cast<int>(state.range(0)), a, b, &x, &y, true);
    uint64_t d = static_cast<uint64_t>(y);
    const uint64_t limb = static_cast<uint64_t>(x % 10000000000000000ull);
    measured(state, [&] {
        benchmark::DoNotOptimize(d);
        uint64_t r = 0, q = 0;
        for (int i = 0; i < 3; ++i) {
            const u128 t = static_cast<u128>(r) * 10000000000000000ull + limb;
            q += divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), d, &r);
        }
        benchmark::DoNotOptimize(q);
        benchmark::DoNotOptimize(r);
    });
}

// A call of ours beside the u128 operation on the same operands, chunks of
// each taking turns: this machine's speed swings by half within a run, and
// two benchmarks measured a few seconds apart can see different machines.
// The counters `name` and "u128_ns" are the nanoseconds a call of each side
// took.
template <typename Call>
void beside_u128(benchmark::State& state, bool division, const char* name, Call call) {
    constexpr int kChunk = 2000;
    uint8_t a[kDecimalMaxBytes], b[kDecimalMaxBytes];
    u128 x, y;
    operands(static_cast<int>(state.range(0)), a, b, &x, &y, division);
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) {
            call(a, b);
            benchmark::ClobberMemory();
        }
    };
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) {
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            u128 r = division ? x / y : x * y;
            benchmark::DoNotOptimize(r);
        }
    };
    const unsigned long before = g_allocations;
    const auto [o, u] = zrv_bench::take_turns(state, ours, base);
    if (g_allocations != before) state.SkipWithError("the timed loop allocated");
    const double calls = static_cast<double>(state.iterations()) * kChunk;
    state.counters[name] = static_cast<double>(o.count()) / calls;
    state.counters["u128_ns"] = static_cast<double>(u.count()) / calls;
}

void BM_mul_side_by_side(benchmark::State& state) {
    uint8_t out[kDecimalMaxBytes];
    beside_u128(state, false, "decimal_ns", [&](const uint8_t* a, const uint8_t* b) { decimal_mul(out, a, b, 38); });
}
void BM_div_side_by_side(benchmark::State& state) {
    uint8_t out[kDecimalMaxBytes];
    beside_u128(state, true, "decimal_ns", [&](const uint8_t* a, const uint8_t* b) { decimal_div(out, a, b, 38); });
}

// Eight pairs as their value below 10^16: neighbouring lanes joined, the
// upper scaled from 2^8 or 2^16 down to 100 or 10^4.
uint64_t word_value(uint64_t w) {
    w -= ((w >> 8) & 0x00FF00FF00FF00FFull) * (256 - 100);
    w -= ((w >> 16) & 0x0000FFFF0000FFFFull) * (65536 - 10000);
    return (w >> 32) * 100000000ull + (w & 0xFFFFFFFFull);
}

// Part of what any multiplication of two records does, as a floor: both
// operands' pairs read as whole words (past the record, which these
// buffers allow) into their values, and the values multiplied: one word
// by one when both have at most eight pairs, else limbs of 10^16 by limbs
// of 10^16. Nothing is checked, the product is not turned
// back into pairs and no record is written.
void BM_mul_floor(benchmark::State& state) {
    beside_u128(state, false, "floor_ns", [](const uint8_t* a, const uint8_t* b) {
        if (a[0] <= 8 && b[0] <= 8) {
            uint64_t x, y;
            memcpy(&x, a + 2, 8);
            memcpy(&y, b + 2, 8);
            u128 p = static_cast<u128>(word_value(x)) * word_value(y);
            benchmark::DoNotOptimize(p);
            return;
        }
        uint64_t w[4];
        memcpy(w, a + 2, 16);
        memcpy(w + 2, b + 2, 16);
        const uint64_t x0 = word_value(w[0]), x1 = word_value(w[1]), y0 = word_value(w[2]), y1 = word_value(w[3]);
        u128 p[4] = {static_cast<u128>(x0) * y0, static_cast<u128>(x0) * y1, static_cast<u128>(x1) * y0,
                     static_cast<u128>(x1) * y1};
        benchmark::DoNotOptimize(p);
    });
}

void BM_mul_decimal(benchmark::State& state) { decimal_op(state, false); }
void BM_mul_u128(benchmark::State& state) { u128_op(state, false); }
void BM_div_decimal(benchmark::State& state) { decimal_op(state, true); }
void BM_div_u128(benchmark::State& state) { u128_op(state, true); }

}  // namespace

#define DECIMAL_PAIR(name)                      \
    BENCHMARK(BM_##name##_decimal)->Arg(10)->Arg(19)->Arg(38); \
    BENCHMARK(BM_##name##_u128)->Arg(10)->Arg(19)->Arg(38);    \
    ZRV_BENCH_RATIO(name##10, "BM_" #name "_decimal/10", "BM_" #name "_u128/10"); \
    ZRV_BENCH_RATIO(name##19, "BM_" #name "_decimal/19", "BM_" #name "_u128/19"); \
    ZRV_BENCH_RATIO(name##38, "BM_" #name "_decimal/38", "BM_" #name "_u128/38")

DECIMAL_PAIR(bcd_numeric);
DECIMAL_PAIR(text);
DECIMAL_PAIR(mul);
DECIMAL_PAIR(div);
BENCHMARK(BM_mul_side_by_side)->Arg(10)->Arg(19)->Arg(38);
BENCHMARK(BM_div_side_by_side)->Arg(10)->Arg(19)->Arg(38);
ZRV_BENCH_WITHIN_RATIO(mul_turns10, "BM_mul_side_by_side/10", "decimal_ns", "u128_ns");
ZRV_BENCH_WITHIN_RATIO(mul_turns19, "BM_mul_side_by_side/19", "decimal_ns", "u128_ns");
ZRV_BENCH_WITHIN_RATIO(mul_turns38, "BM_mul_side_by_side/38", "decimal_ns", "u128_ns");
ZRV_BENCH_WITHIN_RATIO(div_turns10, "BM_div_side_by_side/10", "decimal_ns", "u128_ns");
ZRV_BENCH_WITHIN_RATIO(div_turns19, "BM_div_side_by_side/19", "decimal_ns", "u128_ns");
ZRV_BENCH_WITHIN_RATIO(div_turns38, "BM_div_side_by_side/38", "decimal_ns", "u128_ns");
BENCHMARK(BM_mul_floor)->Arg(19)->Arg(38);
ZRV_BENCH_WITHIN_RATIO(mul_floor19, "BM_mul_floor/19", "floor_ns", "u128_ns");
ZRV_BENCH_WITHIN_RATIO(mul_floor38, "BM_mul_floor/38", "floor_ns", "u128_ns");
BENCHMARK(BM_div_floor)->Arg(19)->Arg(38);
ZRV_BENCH_RATIO(div_floor19, "BM_div_floor/19", "BM_div_u128/19");
ZRV_BENCH_RATIO(div_floor38, "BM_div_floor/38", "BM_div_u128/38");

ZRV_BENCH_MAIN()
