// The synchronisation client's log scan: SyncUploadHandler over a log of
// 1 M row ops (ZRV_BENCH_ROW_OPS changes it) that the stand-in's log writer
// makes - three tables published by publication 1, rows inserted, updated
// and deleted by six connections taking turns, a tenth of the updates
// moving a row into or out of the article, a 64 KiB long value in every
// 97th transaction, every 23rd transaction rolled back - each change
// recorded, replayed at its transaction's end and stored into one group's
// upload row store, its long values copied into the blob manager. Beside
// it, the same file scanned with a handler that does nothing, the page
// cache warm both times. Reported in ops per second; the ratio is the
// times' (the handler's scan / the empty scan).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_log_file.h"
#include "bench/bench_ratio.h"
#include "utils/ut_alloc.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/temp_page.h"
#include "vostras/temp_store.h"

namespace {

using bench_log::Log;
using namespace txlog;

// Gives the definition of table id: 1 is items, 2 is orders and any other id is notes. The tables
// differ only in id and name. The result points into the static arrays, so they have to outlive
// each call.
a_table published(int32_t id) {
    static const a_column columns[] = {
        {"id", false, kInt, kAnyLength, false},     {"name", false, kVarChar, 40, true},
        {"qty", false, kBigInt, kAnyLength, true},  {"note", false, kVarChar, 80, true},
        {"doc", false, kTextType, kAnyLength, true},
    };
    static const uint32_t keys[] = {0};
    static const a_article articles[] = {{1, nullptr, nullptr, nullptr, 0}};
    a_table t;
    t.id = id;
    t.owner = "main";
    t.name = id == 1 ? "items" : id == 2 ? "orders" : "notes";
    t.columns = columns;
    t.column_count = 5;
    t.keys = keys;
    t.key_count = 1;
    t.articles = articles;
    t.article_count = 1;
    return t;
}

// Writes transaction n on connection c: six inserts, an update of the first row, a delete of the
// second, then the commit or rollback. Keys are n * 10 + i with i below 6, so transactions never
// share a key: n = 4 inserts 40 to 45.
void synced_transaction(c_ops* o, uint16_t c, uint64_t n, Log* log) {
    static const std::string note(60, 'n');
    static const std::string doc(64 * 1024, 'L');
    const a_table t = published((int32_t)(1 + n % 3));
    a_article_value in[1];
    in[0].kind = 1;
    const int64_t base = (int64_t)n * 10;
    // The update and the delete pass whole old rows, so the first two are kept. Each iteration's
    // name is gone when the iteration ends, so the kept text is rebuilt from names, which lasts
    // until the function returns.
    std::string names[2];
    a_value kept[2][5];
    for (int i = 0; i < 6; ++i) {
        const std::string name = "row " + std::to_string(base + i);
        a_value row[5] = {int_value(base + i), text_value(name.c_str()), int_value(base * 3), text_value(note.c_str()),
                          n % 97 == 0 && i == 0 ? text_value(doc.c_str()) : null_value()};
        o->insert(t, c, row, in);
        if (i < 2) {
            names[i] = name;
            for (int k = 0; k < 5; ++k) kept[i][k] = row[k];
            kept[i][1] = text_value(names[i].c_str());
        }
    }
    a_article_value moved[1];
    // Kind 1 stays as inserted, and multiples of 10 alternate between the two other kinds: n = 7
    // gives 1, n = 10 gives 2, n = 20 gives 3.
    moved[0].kind = n % 10 != 0 ? 1 : n % 20 == 0 ? 3 : 2;
    a_column_entry set[2] = {{2, int_value(base + 1)}, {1, text_value("renamed")}};
    o->update(t, c, kept[0], set, 2, moved);
    o->delete_row(t, c, kept[1], in);
    const bool commit = n % 23 != 0;
    o->simple(commit ? kCommit : kRollback, c);
    // Eight row changes and the ending, which counts as an op even when it is a rollback. This has
    // to follow the calls above, since both benchmarks derive their rates from it.
    log->ops += 9;
    log->commits += commit ? 1 : 0;
}

const Log& log_file() {
    // Built once, on the first call, and kept for the whole process, so both benchmarks scan the
    // same file and p.database_file can borrow its path.
    static Log log = [] {
        Log l;
        const char* given = getenv("ZRV_BENCH_ROW_OPS");
        // A transaction holds 8 row ops, so writing goes on while n * 8 is below this: the default
        // 1000000 ends at n = 125000. Text that is not a number reads as 0 and yields no
        // transactions.
        const uint64_t row_ops = given != nullptr ? strtoull(given, nullptr, 10) : 1000000;
        bench_log::write_log(
            &l,
            [&](c_ops* o) {
                for (int32_t id = 1; id <= 3; ++id) o->define_table(published(id), 1);
                // The three table definitions count as ops too.
                l.ops += 3;
            },
            [&](c_ops* o, uint16_t c, uint64_t n) { synced_transaction(o, c, n, &l); },
            [&](uint64_t n, uint64_t) { return n * 8 < row_ops; });
        return l;
    }();
    return log;
}

int g_state;
// Only open is set. The state it returns is the address of g_state, which nothing here reads or
// writes.
const LogOpHandler kNothing = LogOpHandlerFrom([](LogOpHandler& h) {
    h.open = [](LogScanParms*, SchemaDict*, uint32_t, const CollationTable*) -> LogHandlerState { return &g_state; };
});

int quiet(const char*) { return 0; }
void fatal(int) { abort(); }

// Settings common to both scans; each benchmark adds its handler and the rest. The path is
// borrowed from l, which must outlive the scan.
LogScanParms parms(const Log& l) {
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = l.path.c_str();
    p.quiet = 1;
    p.error_callback = p.message_callback = p.information_callback = p.warning_callback = quiet;
    return p;
}

void BM_scan_null_handler(benchmark::State& state) {
    const Log& l = log_file();
    bench_log::read_whole(l.path);
    for (auto _ : state) {
        LogScanParms p = parms(l);
        p.handler = &kNothing;
        p.raw_values = 1;
        // This and raw_values match the other benchmark, so that the ratio shows the handler's
        // cost and not a different way of reading values.
        p.long_value_threshold = 32768;
        uint16_t opened = 0;
        LogScan* scan = LogScanOpen(&p, &opened);
        if (scan == nullptr) abort();
        // The run's status goes through the close, and the close's result is the one checked.
        const int status = LogScanClose(scan, LogScanRun(scan, 0, nullptr, nullptr), 1);
        if (status != 0) abort();
    }
    state.counters["ops"] =
        benchmark::Counter(static_cast<double>(state.iterations() * l.ops), benchmark::Counter::kIsRate);
}

// The upload tables of the three published tables and one group.
struct Run {
    SyncColumn columns[5];
    SyncArticleTable tables[3];
    // Table t owns entries 5 * t to 5 * t + 4, so the third table has 10 to 14.
    LogResolveColumn resolve_columns[5 * 3];
    LogResolveTable resolve_tables[3];
    LogResolveTables resolve{};
    TempStore store{};
    SyncBlobMgr* blobs = nullptr;
    SortedIdTable streams;
    UploadTableSet set;
    SyncPublicationRecord record{};
    // These arrays, ctx and resolve point at other members of the same Run, so a Run must not be
    // copied or moved.
    SyncPublicationRecord* records[1] = {&record};
    UploadTableSet* sets[1] = {&set};
    uint8_t served[1] = {};
    SyncContext ctx{};

    Run() {
        // Names, order and nullability follow published(), but ids here start at 1. A change to
        // the columns there has to be repeated here.
        columns[0] = SyncColumn{1, COLUMN_DOMAIN_INTEGER, 4, 0, "id", SYNC_COLUMN_KEY};
        columns[1] = SyncColumn{2, COLUMN_DOMAIN_VARCHAR, 40, 0, "name", SYNC_COLUMN_NULLABLE};
        columns[2] = SyncColumn{3, COLUMN_DOMAIN_BIGINT, 8, 0, "qty", SYNC_COLUMN_NULLABLE};
        columns[3] = SyncColumn{4, COLUMN_DOMAIN_VARCHAR, 80, 0, "note", SYNC_COLUMN_NULLABLE};
        columns[4] = SyncColumn{5, COLUMN_DOMAIN_LONG_VARCHAR, 0, 0, "doc", SYNC_COLUMN_NULLABLE};
        uint32_t bits = 0;
        // Sums the bits over all five columns. The tables share the columns, so one sum gives
        // row_bytes for all three.
        for (const SyncColumn& c : columns) bits += RowColumnBits((uint8_t)c.domain, c.nullable());
        for (uint32_t t = 0; t < 3; ++t) {
            tables[t] = SyncArticleTable{};
            tables[t].table_id = t + 1;
            tables[t].columns = columns;
            tables[t].column_count = 5;
            tables[t].row_bytes = RowBitAreaBytes(bits);
            tables[t].first_change = tables[t].first_ddl = SYNC_ALL_ONES;
            for (uint32_t k = 0; k < 5; ++k) resolve_columns[5 * t + k] = LogResolveColumn{columns[k].name, &columns[k]};
            resolve_tables[t] = LogResolveTable{t + 1, &tables[t], &resolve_columns[5 * t], 5};
        }
        resolve = LogResolveTables{resolve_tables, 3};
        // Opened first, because the blob manager and the row store are both created on its pages.
        if (store.open(nullptr, quiet, quiet, quiet, fatal, nullptr, 0, 1, 0, (size_t)256 << 20, nullptr) != 1) abort();
        blobs = SyncBlobMgrLite::create(store.pages);
        if (blobs == nullptr || !streams.init(fatal)) abort();
        set.streams = &streams;
        set.store = UploadRowStore::create(store.pages, blobs, 1u << 20);
        if (set.store == nullptr) abort();
        set.publications = records;
        set.publication_count = set.publication_capacity = 1;
        // The same publication id as the article in published().
        record.publication_id = 1;
        record.start_offset = 0;
        record.end_offset = SYNC_ALL_ONES;
        record.sets = sets;
        record.set_count = record.set_capacity = 1;
        ctx.blobs = blobs;
        ctx.store = &store;
        ctx.error_callback = ctx.message_callback = ctx.warning_callback = quiet;
        ctx.publications = records;
        ctx.publication_count = ctx.publication_capacity = 1;
        ctx.table_sets = &set;
        ctx.table_set_count = 1;
        ctx.current_set = &set;
        ctx.served = served;
    }
    // Takes things down in reverse: the row store before the blob manager it was given, and the
    // temp store last, since both were created on its pages.
    ~Run() {
        UploadRowStore::destroy(set.store);
        for (uint32_t i = 0; i < streams.count(); ++i)
            if (streams.seek(i)) (void)TempStream::discard(static_cast<TempStream*>(streams.currentValue()));
        ut_free(ctx.piece_data);
        delete blobs;
        store.close();
    }
};

void BM_scan_sync_handler(benchmark::State& state) {
    const Log& l = log_file();
    bench_log::read_whole(l.path);
    uint64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new Run for each iteration, so no rows carry over from the scan before. It is made and
        // deleted with the timer paused, which keeps setup and teardown out of the result.
        auto* run = new Run();
        state.ResumeTiming();
        LogScanParms p = parms(l);
        p.handler = &SyncUploadHandler;
        p.statement_callback = SyncStatementCallback;
        p.statement_data = &run->ctx;
        p.flags = LOG_FLAGS_DISCARD_ROLLBACKS;
        p.raw_values = 1;
        // The 65536-byte doc values lie above this threshold, while names and notes stay far below
        // it.
        p.long_value_threshold = 32768;
        p.spill_flag = 1;
        p.resolve_object = &run->resolve;
        uint16_t opened = 0;
        LogScan* scan = LogScanOpen(&p, &opened);
        if (scan == nullptr) abort();
        // The store can only be handed over between open and run, as the scan does not exist
        // earlier. Run's destructor closes it, so the scan must be closed before run is deleted.
        scan->store = &run->store;
        scan->store_supplied = true;
        const int status = LogScanClose(scan, LogScanRun(scan, 0, nullptr, nullptr), 1);
        if (status != 0) abort();
        // Read before run is deleted. The counter shows the last iteration's figure, and 0 would
        // mean that the handler stored nothing.
        rows = run->set.store->rowCount();
        state.PauseTiming();
        delete run;
        state.ResumeTiming();
    }
    state.counters["ops"] =
        benchmark::Counter(static_cast<double>(state.iterations() * l.ops), benchmark::Counter::kIsRate);
    state.counters["stored_rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_scan_null_handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_sync_handler)->Unit(benchmark::kMillisecond);
// The strings have to equal the registered names, which get no suffix here because neither
// iterations nor real time is set. Scans of 900 ms and 300 ms would give 3.
ZRV_BENCH_RATIO(sync_null, "BM_scan_sync_handler", "BM_scan_null_handler");
ZRV_BENCH_MAIN()
