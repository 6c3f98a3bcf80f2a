// The rig of the synchronisation client's log scan: a real fenro9 server
// with publications, articles and synchronisation rows made through its
// catalogue, activity from clients on loopback, the database object reading
// the subscriptions and article tables, and a scan of the server's log file
// with SyncUploadHandler into the groups' upload row stores over a
// temporary store of the test's own. What the stores then hold is read back
// row by row: the key, the state, the record's code and each column's
// value as text (a long value as "<length>:<first bytes>").
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/sync_upload_sets.h"
#include "tests/vostras/logscan/file_scan_parms.h"
#include "tests/vostras/sync/db/sync_db_rig.h"
#include "tests/vostras/temp_store_rig.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_upload_handler.h"

namespace sync_scan_test {

using sync_sets::Publication;

// One row of a store as the test sees it.
struct SeenRow {
    uint8_t state = 0;
    uint8_t code = 0;
    // A record with one part puts its only image here, so a deleted row's last values are in
    // `values` and `before` stays empty.
    std::vector<std::string> values;  // the image after the change
    std::vector<std::string> before;  // an update's first image
    // Compares every member, so a whole Seen map can be checked against an expected one with a
    // single EXPECT_EQ.
    bool operator==(const SeenRow&) const = default;
};
// gtest prints rows through this when such a comparison fails.
inline std::ostream& operator<<(std::ostream& o, const SeenRow& r) {
    o << "state " << (int)r.state << " code " << (int)r.code << " [";
    for (const auto& v : r.values) o << v << ";";
    o << "] before [";
    for (const auto& v : r.before) o << v << ";";
    return o << "]";
}
// table name ":" first key value -> row
using Seen = std::map<std::string, SeenRow>;

// Replay callback with a std::string as its context. It appends, so a record delivered in several
// calls ends up joined in order.
inline int collect(void* context, void*, TempRecordInfo* r) {
    static_cast<std::string*>(context)->append((const char*)r->data, r->length);
    return (int)r->length;
}

// A test sets log_path_ (startServer or a log of its own), opens a run with openRun or
// openRunOver, calls scan, then reads the stores with seen and checkReferences. Before opening
// another run it must call closeRun, because openStores overwrites the context and the blob
// manager pointer without releasing the old ones.
class SyncScanTest : public sync_db_test::SyncDbTest {
protected:
    void TearDown() override {
        // The run goes first because its context points at the base fixture's database object.
        closeRun();
        SyncDbTest::TearDown();
    }

    // A server whose log is scanned; the DBA's connections and, with a
    // user named main, that user's too.
    void startServer(std::vector<std::string> extra = {}) {
        start("", std::move(extra));
        esqltest::ConnectedClient c(server());
        log_path_ = c.value("SELECT db_property('LogName')");
    }
    // The log position at this moment. Tests pass it as a publication's progress, and rows seeded
    // before it and untouched afterwards are not expected in the stores.
    uint64_t redo() {
        esqltest::ConnectedClient c(server());
        return std::stoull(c.value("SELECT db_property('CurrentRedoPos')"));
    }

    // The database object, the run's store and blob manager, the groups'
    // sets, and the context over them.
    void openRun(const std::vector<std::vector<Publication>>& groups, bool send_triggers = false,
                 uint32_t increment = 0, uint8_t verbose_flags = 0) {
        connected();
        ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
        resolve_tables_.clear();
        // The outer vector gets its full size here, so the inner vectors stay where they are while
        // the tables below take pointers into them.
        resolve_columns_.assign(db_->table_count, {});
        for (uint32_t i = 0; i < db_->table_count; ++i) {
            SyncArticleTable& t = db_->tables[i]->table;
            for (uint32_t k = 0; k < t.column_count; ++k)
                resolve_columns_[i].push_back(LogResolveColumn{t.columns[k].name, &t.columns[k]});
        }
        // A second pass, run once every column list is complete: data() taken earlier could dangle
        // after a later push_back.
        for (uint32_t i = 0; i < db_->table_count; ++i) {
            SyncArticleTable& t = db_->tables[i]->table;
            resolve_tables_.push_back(LogResolveTable{t.table_id, &t, resolve_columns_[i].data(),
                                                      (uint32_t)resolve_columns_[i].size()});
        }
        resolve_ = LogResolveTables{resolve_tables_.data(), (uint32_t)resolve_tables_.size()};
        openStores(groups, send_triggers, increment, verbose_flags);
    }
    // The same over article tables of the test's own (no database object).
    void openRunOver(std::vector<SyncArticleTable*> tables, const std::vector<std::vector<Publication>>& groups,
                     uint32_t increment = 0) {
        // Only the pointers are kept, so the caller's tables and their column arrays must outlive
        // the run.
        own_tables_ = std::move(tables);
        resolve_tables_.clear();
        resolve_columns_.assign(own_tables_.size(), {});
        for (size_t i = 0; i < own_tables_.size(); ++i) {
            SyncArticleTable& t = *own_tables_[i];
            for (uint32_t k = 0; k < t.column_count; ++k)
                resolve_columns_[i].push_back(LogResolveColumn{t.columns[k].name, &t.columns[k]});
            // One pass is enough here, since this table's column list is already complete when its
            // data() is taken.
            resolve_tables_.push_back(LogResolveTable{t.table_id, &t, resolve_columns_[i].data(),
                                                      (uint32_t)resolve_columns_[i].size()});
        }
        resolve_ = LogResolveTables{resolve_tables_.data(), (uint32_t)resolve_tables_.size()};
        openStores(groups, false, increment, 0);
        // This has to follow openStores, which rebuilds the context and sets db from db_.
        ctx_.db = nullptr;
    }
    void openStores(const std::vector<std::vector<Publication>>& groups, bool send_triggers, uint32_t increment,
                    uint8_t verbose_flags) {
        ASSERT_EQ(store_.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error,
                              vostras_test::log_info, vostras_test::log_fatal, nullptr, 1, send_triggers ? 0 : 1, 0,
                              0, nullptr),
                  1);
        // Set only after the open has succeeded, so closeRun never closes a store that did not
        // open.
        store_open_ = true;
        blobs_ = SyncBlobMgrLite::create(store_.pages);
        ASSERT_NE(blobs_, nullptr);
        // Starts from an empty context, so nothing of an earlier run carries over.
        ctx_ = SyncContext{};
        ctx_.db = db_;
        ctx_.blobs = blobs_;
        ctx_.store = &store_;
        ctx_.error_callback = vostras_test::record_text;
        ctx_.message_callback = vostras_test::record_text;
        ctx_.warning_callback = vostras_test::record_text;
        // With 0 the scan runs to the log's end. In the fixture test, rows of about 70 bytes
        // against an increment of 100 stop it after the first commit with two rows, while 1000 is
        // not reached by all three.
        ctx_.increment = increment;
        ctx_.verbose_flags = verbose_flags;
        sets_.build(&ctx_, vostras_test::log_fatal, groups);
    }
    // Releases in reverse order of opening: the sets, then the blob manager, which works on the
    // store's pages, and the store last. Pointers and flag are reset, so calling it again, as
    // TearDown does after a test's own call, releases nothing twice.
    void closeRun() {
        sets_.clear();
        ut_free(ctx_.piece_data);
        ctx_.piece_data = nullptr;
        delete blobs_;
        blobs_ = nullptr;
        if (store_open_) store_.close();
        store_open_ = false;
    }

    // Returned by value so that a test can change a setting, such as the statement callback, and
    // hand the result to scan.
    LogScanParms parms() {
        LogScanParms p = vostras_test::file_scan_parms(log_path_.c_str(), &SyncUploadHandler);
        p.statement_callback = SyncStatementCallback;
        p.statement_data = &ctx_;
        p.flags = LOG_FLAGS_DISCARD_ROLLBACKS;
        p.raw_values = 1;
        // The 40000 byte text of the fixture test lies above this limit and is spilled; the 4085
        // and 4086 byte values lie below it.
        p.long_value_threshold = 32768;
        p.spill_flag = 1;
        p.resolve_object = &resolve_;
        return p;
    }
    // A scan from `start` (the log's start when 0) to the log's end: the
    // run's status, or the open's.
    int scan(uint64_t start = 0, LogScanParms* given = nullptr) {
        LogScanParms p = given != nullptr ? *given : parms();
        uint16_t status = 0;
        LogScan* s = LogScanOpen(&p, &status);
        if (s == nullptr) return status;
        // The scan works in the rig's store, which must outlive it: rows and long values are read
        // after LogScanClose, and closeRun closes the store.
        s->store = &store_;
        s->store_supplied = true;
        const int run = LogScanRun(s, 0, start != 0 ? &start : nullptr, nullptr);
        // Closed whatever the run returned, so a failed scan is closed too.
        const int closed = LogScanClose(s, run, 1);
        // These three statuses are ordinary ends of a scan, so the result of the close decides; a
        // test sees 0 when that went well too. Any other status is returned unchanged.
        if (run == LOG_SCAN_END_REACHED || run == LOG_SCAN_LOG_ENDED || run == LOG_SCAN_NO_MORE) return closed;
        return run;
    }

    const SyncArticleTable* table(uint32_t id) const {
        // The test's own tables win over the database object's when both have the id. An id found
        // in neither gives null.
        for (const SyncArticleTable* t : own_tables_)
            if (t->table_id == id) return t;
        const SyncDbTable* t = db_ != nullptr ? FindSyncTable(db_, id) : nullptr;
        return t != nullptr ? &t->table : nullptr;
    }
    uint32_t tableId(const std::string& name) const {
        for (uint32_t i = 0; i < db_->table_count; ++i)
            if (name == db_->tables[i]->table.name) return db_->tables[i]->table.table_id;
        return 0;
    }

    // The values of an image, each as text.
    std::vector<std::string> decode(const SyncArticleTable* t, const uint8_t* image, const uint8_t* image_end,
                                    const uint8_t* blobs_at) {
        std::vector<std::string> out;
        RowReader r;
        EXPECT_TRUE(r.startChecked(image, image_end, t->row_bytes, true));
        for (uint32_t i = 0; i < t->column_count; ++i) {
            const SyncColumn& c = t->columns[i];
            // The null index counts all columns, not just the nullable ones: a nullable column
            // after a key column has index 1.
            const uint32_t n = i;
            bool ok = true;
            std::string v;
            switch (RowKindOf((uint8_t)c.domain)) {
                case RowValueKind::SIGNED32: {
                    int32_t x = 0;
                    ok = c.nullable() ? r.getInt32N(n, &x) : r.getInt32(&x);
                    v = std::to_string(x);
                    break;
                }
                case RowValueKind::STRING: {
                    char text[256];
                    uint32_t length = 0;
                    // Keeps the buffer a valid empty string if a null value leaves it untouched.
                    text[0] = '\0';
                    ok = c.nullable() ? r.getStringN(n, text, sizeof text, &length)
                                      : r.getString(text, sizeof text, &length);
                    v = text;
                    break;
                }
                case RowValueKind::LONG_REF: {
                    uint32_t ref = 0;
                    ok = c.nullable() ? r.getLongRefN(n, &ref) : r.getLongRef(&ref);
                    if (!r.wasNull()) {
                        // The image holds only an index into the positions stored behind it:
                        // reference 1 is found SYNC_BLOB_POSITION_BYTES after blobs_at.
                        const TempRowPosition p = SyncBlobPositionLoad(blobs_at + SYNC_BLOB_POSITION_BYTES * ref);
                        uint32_t length = SYNC_BLOB_NO_LENGTH;
                        EXPECT_TRUE(blobs_->blobLength(p, &length));
                        char head[4] = {};
                        const uint32_t got = blobs_->readInto(p, head, 3);
                        // Built with an explicit count because the bytes may be zeros: 4086 zero
                        // bytes give "4086:" and three null characters, an empty value gives "0:".
                        v = std::to_string(length) + ":" + std::string(head, got);
                    }
                    break;
                }
                default:
                    ADD_FAILURE() << "domain " << c.domain;
            }
            EXPECT_TRUE(ok) << t->name << " column " << c.name;
            out.push_back(r.wasNull() && c.nullable() ? "NULL" : v);
        }
        return out;
    }

    // Assembles the value byte by byte, so neither alignment nor the host's byte order matters: 2C
    // 01 00 00 gives 300.
    static uint32_t le32(const uint8_t* p) {
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }

    // Every row of a group's store.
    Seen seen(size_t group) {
        Seen out;
        UploadTableSet* set = sets_.set(group);
        set->store->forEachRow([&](const UploadRowView& row) {
            uint32_t table_id = 0;
            // The key begins with the table id in groups of seven bits, lowest first, the high bit
            // saying that another byte follows: AC 02 is 0x2C + (2 << 7) = 300.
            for (uint32_t i = 0, shift = 0; i < row.key_length; ++i, shift += 7) {
                table_id |= (uint32_t)(row.key[i] & 0x7F) << shift;
                if ((row.key[i] & 0x80) == 0) break;
            }
            records_read_.emplace_back();
            std::string& bytes = records_read_.back();
            TempStream* stream = sets_.stream(group, table_id);
            EXPECT_NE(stream, nullptr);
            if (stream == nullptr) return true;
            EXPECT_EQ(stream->replayRecord(row.record, collect, &bytes, nullptr), 1);
            const SyncArticleTable* t = table(table_id);
            const auto* b = (const uint8_t*)bytes.data();
            SeenRow s;
            s.state = row.state;
            s.code = b[0];
            // Both offsets count from the start of the part: the image ends at the first, the long
            // value positions fill the space up to the second.
            const uint32_t image_end = le32(b + 4), end = le32(b + 8);
            std::vector<std::string> first = decode(t, b + UPLOAD_PART_HEADER, b + image_end, b + image_end);
            // A part that ends before the record does is followed by another: with end 50 in a
            // record of 90 bytes, the old image is in the first 50 and the new one starts at 50.
            if (end < bytes.size()) {
                const uint8_t* second = b + end;
                s.before = first;
                s.values = decode(t, second + UPLOAD_PART_HEADER, second + le32(second + 4), second + le32(second + 4));
            } else {
                s.values = first;
            }
            out[std::string(t->name) + ":" + s.values.at(0)] = s;
            if (end < bytes.size()) out[std::string(t->name) + ":" + s.values.at(0)].before = s.before;
            // For the update of id 13 to 20, the entry just made as "t1:20" is removed and the row
            // filed as "t1:13".
            if (!s.before.empty() && s.before.at(0) != s.values.at(0)) {
                // A key update stays under its old key.
                out.erase(std::string(t->name) + ":" + s.values.at(0));
                out[std::string(t->name) + ":" + s.before.at(0)] = s;
            }
            return true;
        });
        return out;
    }

    // Each blob referenced by a stored record holds one reference per
    // reference in the stores, and no other blob is left.
    void checkReferences() {
        std::map<std::pair<int32_t, uint16_t>, int32_t> refs;
        for (size_t g = 0; g < sets_.size(); ++g) {
            UploadTableSet* set = sets_.set(g);
            set->store->forEachRow([&](const UploadRowView& row) {
                uint32_t table_id = row.key[0] & 0x7F;
                for (uint32_t i = 0, shift = 0; i < row.key_length; ++i, shift += 7) {
                    if (i == 0) table_id = 0;
                    table_id |= (uint32_t)(row.key[i] & 0x7F) << shift;
                    if ((row.key[i] & 0x80) == 0) break;
                }
                std::string bytes;
                EXPECT_EQ(sets_.stream(g, table_id)->replayRecord(row.record, collect, &bytes, nullptr), 1);
                const auto* b = (const uint8_t*)bytes.data();
                // Steps from part to part, so both images of an update are counted. Parts of 50
                // and 40 bytes start at 0 and 50, and the loop ends at 90.
                for (uint32_t start = 0; start < bytes.size();) {
                    const uint32_t image_end = le32(b + start + 4), end = le32(b + start + 8);
                    for (uint32_t at = start + image_end; at < start + end; at += SYNC_BLOB_POSITION_BYTES) {
                        const TempRowPosition p = SyncBlobPositionLoad(b + at);
                        // Counts across all groups: a blob named once in each of two stores must
                        // hold two references.
                        ++refs[{p.page_index, p.offset}];
                    }
                    start += end;
                }
                return true;
            });
        }
        for (const auto& [p, n] : refs) {
            // No expected count is -1, so a lookup that leaves it unset also fails the comparison.
            int32_t count = -1;
            EXPECT_TRUE(blobs_->referenceCount(TempRowPosition{p.first, p.second}, &count));
            EXPECT_EQ(count, n) << p.first << "/" << p.second;
        }
        // Catches blobs that no record names any more, such as one left behind by a rolled back
        // insert.
        EXPECT_EQ(blobs_->blobCount(), refs.size());
    }

    std::string log_path_;
    std::vector<SyncArticleTable*> own_tables_;
    std::vector<LogResolveTable> resolve_tables_;
    // One list per table, in the order of resolve_tables_, whose entries point into these; neither
    // may change during a scan.
    std::vector<std::vector<LogResolveColumn>> resolve_columns_;
    LogResolveTables resolve_{};
    TempStore store_{};
    bool store_open_ = false;
    // Owned by the rig: made in openStores, deleted in closeRun.
    SyncBlobMgr* blobs_ = nullptr;
    // The handler and sets_ are given its address, so it is a member and is refilled in place for
    // each run.
    SyncContext ctx_{};
    sync_sets::UploadSets sets_;
    std::vector<std::string> records_read_;
};

}  // namespace sync_scan_test
