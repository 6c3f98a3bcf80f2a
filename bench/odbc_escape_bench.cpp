// The escape translator's speed, each figure beside a baseline of the same
// run: 10 MiB of text without escapes and 10 MiB dense with them, each
// against a byte-at-a-time copy of the same text into the same buffer type
// (targets: within 5x and within 20x); and nested one-argument functions
// 64 deep against one deep, for the same text length (within 2x: a nested
// clause is not walked again at every level that holds it).
#include <string>

#include "bench/bench_ratio.h"
#include "tests/odbc/escape_text_host.h"

namespace {

constexpr size_t kTextSize = size_t{10} << 20;

std::string repeated(const std::string& unit, size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

const std::string& plain_text() {
    static const std::string text = repeated(
        "SELECT customer_id, name, 'it''s', \"quoted col\" FROM customers c WHERE c.region = 'north' -- x\n",
        kTextSize);
    return text;
}

const std::string& dense_text() {
    static const std::string text = repeated(
        "SELECT {fn UCASE(a)}, {d '2001-02-03'}, {fn CONVERT(b, SQL_INTEGER)} FROM {oj A LEFT OUTER JOIN B ON "
        "c} WHERE {fn LOCATE('x', s)} > {ts '2001-02-03 04:05:06'};\n",
        kTextSize);
    return text;
}

std::string nested(size_t depth) {
    std::string unit;
    for (size_t i = 0; i < depth; ++i) unit += "{fn UCASE(";
    unit += "x";
    for (size_t i = 0; i < depth; ++i) unit += ")}";
    return repeated(unit + " ", size_t{1} << 20);
}

void translate(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        escape_test::TextHost host;
        host.translate(text);
        if (!host.conditions.empty()) state.SkipWithError("the text reported a condition");
        benchmark::DoNotOptimize(host.output.text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The baseline: every byte stored on its own into an odbc_strbuf, which
// grows by its own rule when full.
void copy_bytes(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        odbc_strbuf out{};
        for (const char c : text) {
            if (out.text == nullptr || out.length + 1 >= out.capacity) {
                odbc_strbuf_cat(nullptr, &out, &c, 1);
                continue;
            }
            out.text[out.length++] = c;
        }
        out.text[out.length] = '\0';
        benchmark::DoNotOptimize(out.text);
        odbc_strbuf_free(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

static void BM_TranslatePlain(benchmark::State& state) { translate(state, plain_text()); }
static void BM_CopyPlain(benchmark::State& state) { copy_bytes(state, plain_text()); }
static void BM_TranslateDense(benchmark::State& state) { translate(state, dense_text()); }
static void BM_CopyDense(benchmark::State& state) { copy_bytes(state, dense_text()); }
static void BM_TranslateNested(benchmark::State& state) {
    const std::string text = nested(static_cast<size_t>(state.range(0)));
    translate(state, text);
}

BENCHMARK(BM_TranslatePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateNested)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

ZRV_BENCH_RATIO(plain, "BM_TranslatePlain", "BM_CopyPlain");
ZRV_BENCH_RATIO(dense, "BM_TranslateDense", "BM_CopyDense");
ZRV_BENCH_RATIO(nested, "BM_TranslateNested/64", "BM_TranslateNested/1");
ZRV_BENCH_MAIN();
