// Fuzz target for the synchronisation client's replay of operation records
// into the upload row stores (vostras/sync/sync_upload_handler.h): random
// row operations on two connections become a log (the stand-in's writer),
// which is scanned with SyncUploadHandler twice - once with the records as
// the replay hands them over, once cut again into pieces of a size the
// input gives. Both scans must leave the same rows in each group's store,
// and every long value exactly the references the stored records hold.
//
// Input: byte 0 the piece size (1 to 64), byte 1 bit 0 whether trigger
// actions are left out; then two bytes per op: a (bit 0 the connection,
// bits 1-3 the op: insert, update, delete, commit, rollback, trigger begin,
// trigger end, undo 1), b (bits 0-2 the key, bits 3-5 and 6-7 the two
// articles' kinds, bit 3 also whether the long value is set).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_file.h"
#include "outside/txlog/txlog_file.h"
#include "tests/support/sync_record_pieces.h"
#include "utils/ut_alloc.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/temp_page.h"
#include "vostras/temp_store.h"

namespace sync_replay_fuzz {

namespace {

using namespace txlog;

[[noreturn]] void fail() { abort(); }

// Both scans read this one file, so it has to be written before the first scan and left alone
// until the second has finished.
const std::string& file_path() { return fuzz_file::path("sync_replay_fuzz", "scan.log"); }

void write_file(const uint8_t* data, size_t size) { fuzz_file::write(file_path(), data, size); }

int quiet(const char*) { return 0; }
void fatal(int code) { TempStoreTrapFatal(code); }

constexpr int32_t kTable = 10;
// The logged side of the table. Run::open describes the same three columns to the upload code, so
// name, type, length and nullability have to change in both places together.
const a_column kColumns[] = {{"k", false, kInt, kAnyLength, false},
                             {"v", false, kVarChar, 40, true},
                             {"l", false, kTextType, kAnyLength, true}};
const uint32_t kKeys[] = {0};
// The article ids 1 and 2 are the publication ids Run::open gives its two records, which is how a
// logged article kind finds its group.
const a_article kArticles[] = {{1, nullptr, nullptr, nullptr, 0}, {2, nullptr, nullptr, nullptr, 0}};

a_table table() {
    a_table t;
    t.id = kTable;
    t.owner = "main";
    t.name = "t";
    t.columns = kColumns;
    t.column_count = 3;
    t.keys = kKeys;
    t.key_count = 1;
    t.articles = kArticles;
    t.article_count = 2;
    return t;
}

// The run's side: the upload table, one group per publication.
struct Run {
    // Much of what follows points into this same object (resolve_columns at columns, ctx at store,
    // sets at tables and set_records), so a Run has to stay where it was opened and must not be
    // copied.
    SyncColumn columns[3];
    SyncArticleTable article{};
    LogResolveColumn resolve_columns[3];
    LogResolveTable resolve_table{};
    LogResolveTables resolve{};
    TempStore store{};
    SyncBlobMgr* blobs = nullptr;
    SyncContext ctx{};
    UploadTableSet sets[2];
    SortedIdTable tables[2];
    SyncPublicationRecord records[2]{};
    SyncPublicationRecord* by_id[2];
    SyncPublicationRecord* set_records[2][1];
    UploadTableSet* record_sets[2][1];
    uint8_t served[1] = {};

    // Builds the state a scan needs, from the bottom up: column and article descriptions, the page
    // store, the long value manager on its pages, then one row store per group on both. False
    // means some piece could not be created.
    bool open(bool skip_triggers) {
        columns[0] = SyncColumn{1, COLUMN_DOMAIN_INTEGER, 4, 0, "k", SYNC_COLUMN_KEY};
        columns[1] = SyncColumn{2, COLUMN_DOMAIN_VARCHAR, 40, 0, "v", SYNC_COLUMN_NULLABLE};
        columns[2] = SyncColumn{3, COLUMN_DOMAIN_LONG_VARCHAR, 0, 0, "l", SYNC_COLUMN_NULLABLE};
        article.table_id = kTable;
        article.columns = columns;
        article.column_count = 3;
        article.row_bytes = RowBitAreaBytes(RowColumnBits(COLUMN_DOMAIN_INTEGER, false) +
                                            RowColumnBits(COLUMN_DOMAIN_VARCHAR, true) +
                                            RowColumnBits(COLUMN_DOMAIN_LONG_VARCHAR, true));
        article.first_change = article.first_ddl = SYNC_ALL_ONES;
        strcpy(article.name, "t");
        for (int i = 0; i < 3; ++i) resolve_columns[i] = LogResolveColumn{columns[i].name, &columns[i]};
        resolve_table = LogResolveTable{kTable, &article, resolve_columns, 3};
        resolve = LogResolveTables{&resolve_table, 1};
        if (store.open(nullptr, nullptr, nullptr, nullptr, fatal, nullptr, 0, skip_triggers ? 1 : 0, 0, 0, nullptr) != 1)
            return false;
        blobs = SyncBlobMgrLite::create(store.pages);
        if (blobs == nullptr) return false;
        ctx.blobs = blobs;
        ctx.store = &store;
        ctx.error_callback = ctx.message_callback = ctx.warning_callback = quiet;
        for (int g = 0; g < 2; ++g) {
            if (!tables[g].init(fatal)) return false;
            sets[g].streams = &tables[g];
            sets[g].store = UploadRowStore::create(store.pages, blobs, 0);
            if (sets[g].store == nullptr) return false;
            sets[g].bit_index = (uint32_t)g;
            // The two sets form a chain, 0 then 1 then the end, and ctx.table_sets holds its head.
            sets[g].next = g == 0 ? &sets[1] : nullptr;
            records[g].publication_id = (uint32_t)g + 1;
            records[g].start_offset = 0;
            // From 0 to SYNC_ALL_ONES is the widest range the two offsets can express, so neither
            // publication leaves out operations because of their log position.
            records[g].end_offset = SYNC_ALL_ONES;
            record_sets[g][0] = &sets[g];
            // Set and publication record refer to each other through one-element arrays, since
            // both sides expect a list. Here each group has exactly one of the other.
            records[g].sets = record_sets[g];
            records[g].set_count = records[g].set_capacity = 1;
            set_records[g][0] = &records[g];
            sets[g].publications = set_records[g];
            sets[g].publication_count = sets[g].publication_capacity = 1;
            by_id[g] = &records[g];
        }
        ctx.publications = by_id;
        ctx.publication_count = ctx.publication_capacity = 2;
        ctx.table_sets = &sets[0];
        ctx.table_set_count = 2;
        ctx.current_set = &sets[0];
        ctx.served = served;
        return true;
    }
    // Takes things down in the reverse of the order they depend on each other: row stores and
    // record streams first, then the long value manager, and last the store whose pages they were
    // all created on.
    void close() {
        for (int g = 0; g < 2; ++g) {
            if (sets[g].store != nullptr) UploadRowStore::destroy(sets[g].store);
            for (uint32_t i = 0; i < tables[g].count(); ++i)
                if (tables[g].seek(i)) (void)TempStream::discard(static_cast<TempStream*>(tables[g].currentValue()));
        }
        ut_free(ctx.piece_data);
        delete blobs;
        store.close();
    }
};

// The replay callback receives only the SyncContext as its context, so the piece size travels in
// this global. scan sets it before each run.
sync_test::RecordPieces g_pieces;

int cut_pieces(void* context, void* extra, TempRecordInfo* r) {
    return sync_test::replay_in_pieces(g_pieces, context, extra, r);
}

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

int collect(void* context, void*, TempRecordInfo* r) {
    static_cast<std::string*>(context)->append((const char*)r->data, r->length);
    return (int)r->length;
}

// Each group's rows (key image -> state and record), and the references
// the records hold checked against the blob manager.
std::map<std::string, std::string> rows_of(Run& run) {
    std::map<std::string, std::string> out;
    std::map<std::pair<int32_t, uint16_t>, int32_t> refs;
    for (int g = 0; g < 2; ++g) {
        SortedIdEntry* e = run.tables[g].find(kTable);
        run.sets[g].store->forEachRow([&](const UploadRowView& row) {
            std::string bytes;
            // A stored row only names a record in its group's stream for the table, so a row
            // without such a stream is an error, while a group with neither is fine.
            if (e == nullptr ||
                static_cast<TempStream*>(e->value)->replayRecord(row.record, collect, &bytes, nullptr) != 1)
                fail();
            const auto* b = (const uint8_t*)bytes.data();
            // A record is a run of parts. In each header, offset 4 holds where the row image ends
            // and offset 8 the part's length, both counted from the part's start. With a part at
            // 60, an image end of 30 and a length of 50, long value positions fill bytes 90 to 109
            // and the next part starts at 110.
            for (uint32_t start = 0; start < bytes.size();) {
                if (bytes.size() - start < UPLOAD_PART_HEADER) fail();
                const uint32_t image_end = le32(b + start + 4), end = le32(b + start + 8);
                // A zero length would keep the loop on the same part for good, and one past the
                // remaining bytes would read outside the record.
                if (end == 0 || end > bytes.size() - start) fail();
                for (uint32_t at = start + image_end; at < start + end; at += SYNC_BLOB_POSITION_BYTES) {
                    const TempRowPosition p = SyncBlobPositionLoad(b + at);
                    ++refs[{p.page_index, p.offset}];
                }
                start += end;
            }
            // The group number in front keeps the same key apart when both groups hold it.
            out[std::to_string(g) + ":" + std::string((const char*)row.key, row.key_length)] =
                std::to_string(row.state) + ":" + bytes;
            return true;
        });
    }
    for (const auto& [p, n] : refs) {
        int32_t count = -1;
        if (!run.blobs->referenceCount(TempRowPosition{p.first, p.second}, &count) || count != n) fail();
    }
    // The loop above proves that each referenced long value exists with the right count. Equal
    // totals then prove that none is left over without a record pointing to it.
    if (run.blobs->blobCount() != refs.size()) fail();
    return out;
}

// Runs the log once against a fresh Run and returns its rows. A piece of 0 leaves the records as
// the replay delivers them; other values cut them to that size.
std::map<std::string, std::string> scan(bool skip_triggers, uint32_t piece) {
    Run run;
    if (!run.open(skip_triggers)) fail();
    g_pieces.size = piece;
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = file_path().c_str();
    p.handler = &SyncUploadHandler;
    p.statement_callback = cut_pieces;
    p.statement_data = &run.ctx;
    p.error_callback = p.message_callback = p.information_callback = p.warning_callback = quiet;
    p.quiet = 1;
    p.flags = LOG_FLAGS_DISCARD_ROLLBACKS;
    p.raw_values = 1;
    // The 100-byte text of column l lies above this threshold and the short texts of column v
    // below it, so both ways of handling a value are exercised.
    p.long_value_threshold = 64;
    p.spill_flag = 1;
    p.resolve_object = &run.resolve;
    uint16_t status = 0;
    LogScan* s = LogScanOpen(&p, &status);
    std::map<std::string, std::string> rows;
    if (s != nullptr) {
        // The scan has to work on the store that the context and the row stores already use, so it
        // is handed over before the run. It must outlive LogScanClose, because rows_of still reads
        // from it.
        s->store = &run.store;
        s->store_supplied = true;
        const int ran = LogScanRun(s, 0, nullptr, nullptr);
        (void)LogScanClose(s, ran, 1);
        rows = rows_of(run);
    }
    // The count is not tied to a Run, so a transaction left behind here would carry over into the
    // next scan.
    if (SyncOpenTransactionCount() != 0) fail();
    run.close();
    return rows;
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_replay)(const uint8_t* data, size_t size) {
    // Two setting bytes are the minimum, and 4096 bytes limit a log to 2047 operations.
    if (size < 2 || size > 4096) return 0;
    // The result is 1 to 64 (byte 0 gives 1, 63 gives 64, 64 gives 1 again) and never 0, which
    // would ask for uncut records.
    const uint32_t piece = data[0] % 64 + 1;
    const bool skip_triggers = (data[1] & 1) != 0;
    const a_table t = table();
    // A fixed time keeps the log the same for the same input, so a failure can be repeated.
    const uint32_t when = c_ops::stored_time(2026, 12, 13, 10, 0);
    c_engine_buf ops;
    c_ops o(&ops, a_format{});
    o.timed(kStartup, 0, when);
    const uint16_t connections[2] = {5, 7};
    for (uint16_t c : connections) o.connect(c, "DBA", when);
    o.define_table(t, 5);
    static const std::string long_text(100, 'L');
    int counter = 0;
    for (size_t i = 2; i + 1 < size; i += 2) {
        const uint8_t a = data[i], b = data[i + 1];
        const uint16_t c = connections[a & 1];
        // Only eight keys exist, so operations from both connections often meet on the same row.
        const int32_t key = b & 7;
        // The counter makes each operation's text distinct, so a lost or reordered change shows up
        // when the rows are compared.
        const std::string value = "v" + std::to_string(++counter);
        a_value row[3] = {int_value(key), text_value(value.c_str()),
                          (b & 8) != 0 ? text_value(long_text.c_str()) : null_value()};
        a_article_value kinds[2];
        // Bit fields overlap on purpose to save input. For b = 0x4B the key is 3, bit 3 sets the
        // long value, and both kinds are 1. The first kind wraps at 5, so a field of 7 becomes 2.
        kinds[0].kind = (uint8_t)((b >> 3) & 7) % 5;
        kinds[1].kind = (uint8_t)((b >> 6) & 3);
        switch ((a >> 1) & 7) {
            case 0:
                // Inserts and deletes are logged with kinds 0 and 1 only, so larger ones are
                // lowered to 1. Updates keep the full range.
                kinds[0].kind = kinds[0].kind > 1 ? 1 : kinds[0].kind;
                kinds[1].kind = kinds[1].kind > 1 ? 1 : kinds[1].kind;
                o.insert(t, c, row, kinds);
                break;
            case 1: {
                // Entries name columns by index: 1 is v, 2 is l. Bit 4 of b decides whether the
                // count passed covers l as well or stops after v.
                a_column_entry set[2] = {{1, text_value(value.c_str())}, {2, row[2]}};
                o.update(t, c, row, set, (b & 16) != 0 ? 2 : 1, kinds);
                break;
            }
            case 2:
                kinds[0].kind = kinds[0].kind > 1 ? 1 : kinds[0].kind;
                kinds[1].kind = kinds[1].kind > 1 ? 1 : kinds[1].kind;
                o.delete_row(t, c, row, kinds);
                break;
            case 3: o.simple(kCommit, c); break;
            case 4: o.simple(kRollback, c); break;
            case 5: o.simple(kTriggerBegin, c); break;
            case 6: o.simple(kTriggerEnd, c); break;
            default: o.undo(c, 1); break;
        }
    }
    // Whatever the input left open is committed on both connections, which is what lets scan
    // insist on no open transactions at its end.
    for (uint16_t c : connections) o.simple(kCommit, c);
    if (!o.ok()) fail();
    a_options options;
    options.layout.page_size = 1024;
    c_engine_buf image;
    if (!log_image(options, ops.data(), ops.size(), &image)) fail();
    write_file(image.data(), image.size());
    // The uncut scan is the reference. Both scans use the same file and trigger setting, so a
    // difference can only come from how the records were cut.
    const std::map<std::string, std::string> whole = scan(skip_triggers, 0);
    if (scan(skip_triggers, piece) != whole) fail();
    return 0;
}

}  // namespace sync_replay_fuzz
