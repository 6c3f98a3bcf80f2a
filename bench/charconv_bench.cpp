// Conversion throughput of the charset converter beside glibc's iconv on the
// same text in the same run: the byte-table kind (cp1252 to iso_1, the table
// built once through the Unicode library), byte to UTF-16, and the library
// kind (UTF-8 to Shift-JIS, and UTF-8 to cp1252, whose long ASCII runs skip
// the library, on text with accents everywhere and on mostly ASCII text).
// The stand-in library is taken from the build's library folder.
#include <iconv.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "utils/ut_charconv.h"

namespace {

// A lower bound: the generators append whole pieces until they reach it, so a text can run
// slightly past 64 KB but never ends inside a character.
constexpr size_t kTextBytes = 64 * 1024;

// One context serves every converter of the program; it is made on the first call and never
// deleted.
CharsetContext* context() {
    static CharsetContext* ctx = [] {
        // Set before the context is constructed, replacing any value already in the environment,
        // so that the context starts with the build's folder in place.
        setenv("LD_LIBRARY_PATH", ZRV_LIB_DIR, 1);
        return new CharsetContext;
    }();
    return ctx;
}

std::string latin_text() {
    // The fixed seed gives both sides of a ratio the same bytes, although each benchmark builds
    // its own text.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, 9);
    std::string s;
    while (s.size() < kTextBytes) {
        const int k = d(rng);
        // About seven bytes in ten are letters a to j. The others run from 0xC0 to 0xDB in steps
        // of 3 (a draw of 9 gives 0xC0 + 27), a range where cp1252 and ISO-8859-1 agree, so no
        // byte lacks a counterpart.
        s += k < 7 ? static_cast<char>('a' + d(rng)) : static_cast<char>(0xC0 + d(rng) * 3);
    }
    return s;
}

// English prose with an accented letter now and then.
std::string mostly_ascii_text() {
    std::string s;
    while (s.size() < kTextBytes) s += "The quick brown fox jumps over the lazy dog, said the caf\xc3\xa9 owner. ";
    return s;
}

std::string utf8_text(bool japanese) {
    // Five of the eight pieces are three-byte characters and the rest are ASCII, so runs of ASCII
    // stay short.
    static const char* const ja[] = {"\xe6\x97\xa5", "\xe6\x9c\xac", "\xe8\xaa\x9e", "\xe3\x81\x82", "\xe3\x82\xab", " ", "a", "1"};
    static const char* const latin[] = {"a", "b", "e", "r", "t", " ", ".", "\xc3\xa9", "\xc3\xbc", "s"};
    std::mt19937 rng(2);
    std::string s;
    while (s.size() < kTextBytes) {
        if (japanese) s += ja[rng() % std::size(ja)];
        else s += latin[rng() % std::size(latin)];
    }
    return s;
}

void run_iconv(benchmark::State& state, const char* from, const char* to, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        state.SkipWithError("iconv_open");
        return;
    }
    std::vector<char> out(text.size() * 4);
    for (auto _ : state) {
        // Returns the descriptor to its initial shift state, so no iteration inherits state from
        // the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv advances both pointers and lowers both counts as it converts, so all four are set
        // afresh for each iteration.
        char* src = const_cast<char*>(text.data());
        size_t left = text.size();
        char* dst = out.data();
        size_t room = out.size();
        if (iconv(cd, &src, &left, &dst, &room) == (size_t)-1) state.SkipWithError("iconv");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Takes the target before the source, the reverse of run_iconv. The converter is built ahead of
// the timed loop, so its set-up is not part of the figure.
void run_converter(benchmark::State& state, int target, int source, int kind, const std::string& text) {
    CharsetConverter conv(context(), target, source);
    // Stops the benchmark if the converter chose another method than the one its name reports.
    if (conv.kind() != kind) {
        state.SkipWithError("converter kind");
        return;
    }
    std::vector<char> out(text.size() * 4);
    for (auto _ : state) {
        size_t count = 0;
        if (conv.convert(out.data(), out.size(), &count, text.data(), text.size()) != UT_CONV_OK)
            state.SkipWithError("convert");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input bytes, as run_iconv does, so the two throughputs compare even where the output
    // is longer.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_iconv_cp1252_latin1(benchmark::State& s) { run_iconv(s, "CP1252", "ISO-8859-1", latin_text()); }
void BM_table_cp1252_latin1(benchmark::State& s) { run_converter(s, 2, 48, UT_CONV_KIND_TABLE, latin_text()); }
void BM_iconv_cp1252_utf16(benchmark::State& s) { run_iconv(s, "CP1252", "UTF-16LE", latin_text()); }
void BM_table_cp1252_utf16(benchmark::State& s) { run_converter(s, 56, 48, UT_CONV_KIND_UTF16, latin_text()); }
void BM_iconv_utf8_sjis(benchmark::State& s) { run_iconv(s, "UTF-8", "SHIFT_JIS", utf8_text(true)); }
void BM_library_utf8_sjis(benchmark::State& s) { run_converter(s, 8, 55, UT_CONV_KIND_LIBRARY, utf8_text(true)); }
void BM_iconv_utf8_cp1252(benchmark::State& s) { run_iconv(s, "UTF-8", "CP1252", utf8_text(false)); }
void BM_library_utf8_cp1252(benchmark::State& s) { run_converter(s, 48, 55, UT_CONV_KIND_LIBRARY, utf8_text(false)); }
void BM_iconv_ascii_cp1252(benchmark::State& s) { run_iconv(s, "UTF-8", "CP1252", mostly_ascii_text()); }
void BM_library_ascii_cp1252(benchmark::State& s) { run_converter(s, 48, 55, UT_CONV_KIND_LIBRARY, mostly_ascii_text()); }

}  // namespace

BENCHMARK(BM_iconv_cp1252_latin1);
BENCHMARK(BM_table_cp1252_latin1);
BENCHMARK(BM_iconv_cp1252_utf16);
BENCHMARK(BM_table_cp1252_utf16);
BENCHMARK(BM_iconv_utf8_sjis);
BENCHMARK(BM_library_utf8_sjis);
BENCHMARK(BM_iconv_utf8_cp1252);
BENCHMARK(BM_library_utf8_cp1252);
BENCHMARK(BM_iconv_ascii_cp1252);
BENCHMARK(BM_library_ascii_cp1252);
// The names must match the registered ones exactly, or run_main leaves the ratio out without a
// message. A figure below 1 means the converter took less time than iconv.
ZRV_BENCH_RATIO(table, "BM_table_cp1252_latin1", "BM_iconv_cp1252_latin1");
ZRV_BENCH_RATIO(utf16, "BM_table_cp1252_utf16", "BM_iconv_cp1252_utf16");
ZRV_BENCH_RATIO(library, "BM_library_utf8_sjis", "BM_iconv_utf8_sjis");
ZRV_BENCH_RATIO(mixed, "BM_library_utf8_cp1252", "BM_iconv_utf8_cp1252");
ZRV_BENCH_RATIO(fastpath, "BM_library_ascii_cp1252", "BM_iconv_ascii_cp1252");

ZRV_BENCH_MAIN()
