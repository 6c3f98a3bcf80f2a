// The ODBC driver's two growing structures: a handle's diagnostic records,
// which keep their last record so that records posted in row order are
// appended without walking the list (10,000 records must cost per record
// within 2x of 100), and the growable text buffer, which grows geometrically
// (1 MiB appended in 16-byte pieces within 3x of std::string::append).
#include <string>

#include "bench/bench_ratio.h"
#include "odbc/odbc_handle.h"

namespace {

constexpr int kRecordsPerIteration = 10000;
constexpr size_t kPiece = 16;
constexpr size_t kTotal = 1 << 20;

}  // namespace

// Every iteration posts 10,000 records in batches of the argument, each
// batch into an emptied area, so the iterations compare per record.
static void BM_DiagPostInOrder(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    odbc_handle* h = odbc_handle_new(nullptr, ODBC_HANDLE_ENV);
    for (auto _ : state) {
        for (int round = 0; round < kRecordsPerIteration / batch; ++round) {
            for (int row = 0; row < batch; ++row) odbc_diag_post_at(h, ODBC_22003, 1, row);
            odbc_diag_clear(h);
        }
    }
    odbc_handle_free(h);
}

static void BM_StrbufCat(benchmark::State& state) {
    const std::string piece(kPiece, 'x');
    odbc_handle* h = odbc_handle_new(nullptr, ODBC_HANDLE_ENV);
    for (auto _ : state) {
        odbc_strbuf buffer{};
        for (size_t n = 0; n < kTotal; n += kPiece) odbc_strbuf_cat(h, &buffer, piece.data(), kPiece);
        benchmark::DoNotOptimize(buffer.text);
        odbc_strbuf_free(&buffer);
    }
    odbc_handle_free(h);
}

static void BM_StringAppend(benchmark::State& state) {
    const std::string piece(kPiece, 'x');
    for (auto _ : state) {
        std::string buffer;
        for (size_t n = 0; n < kTotal; n += kPiece) buffer.append(piece.data(), kPiece);
        benchmark::DoNotOptimize(buffer.data());
    }
}

BENCHMARK(BM_DiagPostInOrder)->Arg(100)->Arg(10000);
BENCHMARK(BM_StrbufCat);
BENCHMARK(BM_StringAppend);
ZRV_BENCH_RATIO(diag_in_order, "BM_DiagPostInOrder/10000", "BM_DiagPostInOrder/100");
ZRV_BENCH_RATIO(strbuf_cat, "BM_StrbufCat", "BM_StringAppend");

ZRV_BENCH_MAIN()
