// Uploads applied to syncserv's consolidated database: the upload writer
// over real upload row stores sends to a real syncserv started with
// -consolidated, and the test reads the SQLite file afterwards. Rows land
// by key (updates by the before image's key), every domain as its SQLite
// value, an upload cut anywhere applies nothing and a whole one exactly
// once, a schema that disagrees refuses the upload, and the bytes of the
// upload file decode as the stream's did.
#include <sstream>

#include "tests/vostras/sync/rows/row_values.h"
#include "tests/vostras/sync/rows/sync_rows_rig.h"
#include "tests/vostras/sync/upload/consolidated_db.h"
#include "tests/vostras/sync/upload/upload_store_rig.h"
#include "utils/ut_minutes.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_upload_writer.h"

namespace upload_test {
namespace consolidated {

using sync_rows_test::BoundTable;
using sync_rows_test::encode_row;
using sync_rows_test::op_part;
using sync_rows_test::RowCol;
using sync_rows_test::RowVal;

// The server refuses an upload whose tables disagree with these, so the columns here have to match
// order_cols_ and kind_cols_ below in number, key, NULL, kind and width. A change to one side
// needs the same change to the other.
const char* const kOrders = "CREATE TABLE orders(c0 INTEGER NOT NULL PRIMARY KEY, c1 VARCHAR(40), c2 LONG VARCHAR)";
const char* const kKinds =
    "CREATE TABLE kinds(c0 VARCHAR(20) NOT NULL, c1 SMALLINT NOT NULL, c2 BINARY(30), c3 NUMERIC(10,2), c4 DATE,"
    " c5 TIMESTAMP, c6 TIME, c7 DOUBLE, c8 BIGINT, c9 UUID, c10 BIT, c11 UNSIGNED BIGINT, c12 REAL,"
    " PRIMARY KEY(c0, c1))";

// Fills upload row stores by hand, sends them with the real writer and compares the SQLite file
// with what was stored. The usual path is group(), then insert_order, update_order or
// delete_order, then send(plan()), which returns only when the server has finished with the
// connection, so the database can be read straight away.
class ConsolidatedTest : public UploadStoreTest {
protected:
    // The tables are made before a server starts, since send() starts one on this file only when
    // it is first needed.
    void SetUp() override {
        UploadStoreTest::SetUp();
        db_path_ = dir_.file("consolidated.db");
        db_ = std::make_unique<ConsolidatedDb>(db_path_);
        db_->exec(kOrders);
        db_->exec(kKinds);
    }
    void TearDown() override {
        // Ends the server before the base class takes down the client's side.
        server_.reset();
        UploadStoreTest::TearDown();
    }

    // Makes an empty group for both tables and points the context at it, so the next upload takes
    // its rows from there. After several calls the last group is current; a test that sends an
    // earlier one sets current_set itself.
    Group* group() {
        Group* g = UploadStoreTest::group({orders_.id(), kinds_.id()});
        context_.current_set = &g->set;
        return g;
    }

    // Encodes one row of orders. The long value is not in the row: c2 holds a reference, number 1
    // as a row has one long value at most, and the value itself goes beside the row through
    // op_part. Without one, c2 is NULL.
    std::vector<uint8_t> order(int32_t key, const std::string& text, bool with_long) {
        RowVal k, t, ref;
        k.i = key;
        t.bytes = text;
        ref.null = !with_long;
        ref.ref = 1;
        return encode_row({{COLUMN_DOMAIN_INTEGER, false}, {COLUMN_DOMAIN_VARCHAR, true},
                           {COLUMN_DOMAIN_LONG_VARCHAR, true}},
                          {k, t, ref}, true);
    }
    // Stores operation data in the group's stream of the table (one group:
    // one copy, so the long values keep the one reference they have).
    void put(Group* g, uint32_t table, uint8_t code, const std::string& data) {
        UploadCopies copies;
        // The result of find is used unchecked, so the table must be one of the two ids that
        // group() passed.
        auto* stream = static_cast<TempStream*>(g->streams.find(table)->value);
        // True when merged with a row the store held, false for a new one.
        (void)g->set.store->store(stream, (const uint8_t*)data.data(), (uint32_t)data.size(), code,
                                  table == orders_.id() ? orders_.table() : kinds_.table(), false, &copies);
    }
    // An empty long_value means a NULL c2, not an empty text. The long value is stored first,
    // because op_part needs its position.
    void insert_order(Group* g, int32_t key, const std::string& text, const std::string& long_value = "") {
        std::vector<TempRowPosition> b;
        if (!long_value.empty()) b.push_back(blob(long_value));
        put(g, orders_.id(), 1, op_part(1, order(key, text, !b.empty()), b));
    }
    // The upload's bytes written to a file alone.
    Bytes upload_bytes() {
        const Bytes b = written([&] {
            UploadRun run;
            bool lost = false;
            return WriteUploadSections(&context_, plan(), &run, &lost);
        });
        // Puts the connection back to the stream, so that a later send() reaches the server again
        // and not the file.
        block_.connection_flags = SYNC_CONN_USE_STREAM;
        return b;
    }
    // An update is two images in one piece of data, the row before and the row after; different
    // keys make it a move. The before image's text is always "old", which needn't match the
    // database because the server looks the row up by key alone.
    void update_order(Group* g, int32_t before, int32_t after, const std::string& text) {
        put(g, orders_.id(), 3, op_part(3, order(before, "old", false), {}) + op_part(1, order(after, text, false), {}));
    }
    // The text "gone" matches no row on purpose or need: only the key decides what is deleted.
    void delete_order(Group* g, int32_t key) { put(g, orders_.id(), 2, op_part(2, order(key, "gone", false), {})); }

    // flags1_extra_ sets both the header's flag and the context's column name switch, so the two
    // agree. The plan is built anew for each send and takes up a change to flags1_extra_ made in
    // between.
    UploadPlan plan(bool download_only = false) {
        context_.send_column_names = (flags1_extra_ & UPLOAD_F1_COLUMN_NAMES) != 0;
        return two_table_plan(tables_, ids_, download_only, flags1_extra_);
    }

    // Also replaces a running server. The count of connections goes back to 0 because a new server
    // numbers them from 1, and the database stays the same file, with whatever earlier uploads
    // left in it.
    void start_server(syncserv::Options o = {}) {
        o.consolidated = db_path_;
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
        conn_ = 0;
    }
    // The plan's upload over a new connection: the writer's result; `ack`
    // gets the acknowledgement's first `ack_bytes` bytes. Waits until the
    // server is done with the connection's upload (or the connection).
    int send(const UploadPlan& p, const std::string& link_extra = "", std::vector<uint8_t>* ack = nullptr,
             size_t ack_bytes = 0) {
        if (!server_) start_server();
        ++conn_;
        // The extra text goes behind the address as further stream parameters, for example
        // ";cut_write=40".
        EXPECT_EQ(open("TCPIP", server_->address() + link_extra), 1);
        run_ = UploadRun{};
        bool ack_lost = false;
        const int r = WriteUploadSections(&context_, p, &run_, &ack_lost);
        if (r == 1 && ack != nullptr) {
            // Filled with 0xEE so that bytes which were not received can't pass for the zeros many
            // of the tests expect.
            ack->assign(ack_bytes, 0xEE);
            EXPECT_TRUE(SyncStreamReadExact(&context_, ack->data(), ack_bytes));
        }
        // The space at the end keeps conn=1 from also matching conn=10.
        const std::string c = "conn=" + std::to_string(conn_) + " ";
        if (r == 1) {
            // Waited for while the connection is still open, so the commit or rollback is done
            // before the caller looks at the database.
            EXPECT_TRUE(server_->wait_for_event("consolidated-done " + c));
        }
        CloseSyncConnection(&context_);
        // After a failed write there is no done event to count on. The server learns of the end
        // from the close, so this wait has to follow CloseSyncConnection.
        if (r != 1) {
            EXPECT_TRUE(server_->wait_for_event("close " + c));
        }
        return r;
    }
    // Matches the text anywhere in a line and keeps the log's order. "consolidated" therefore
    // finds the consolidated-done lines too, while "consolidated conn=" leaves them out.
    std::vector<std::string> events_with(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& l : server_->events()) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    // orders: c0 INT key, c1 VARCHAR(40) NULL, c2 LONG VARCHAR NULL.
    BoundTable orders_{7, {{COLUMN_DOMAIN_INTEGER, false, true},
                           {COLUMN_DOMAIN_VARCHAR, true},
                           {COLUMN_DOMAIN_LONG_VARCHAR, true}}};
    // kinds: c0 VARCHAR(20) key, c1 SMALLINT key, then one NULL-able column
    // of each further kind of value.
    BoundTable kinds_{300, {{COLUMN_DOMAIN_VARCHAR, false, true},
                            {COLUMN_DOMAIN_SMALLINT, false, true},
                            {COLUMN_DOMAIN_BINARY, true},
                            {COLUMN_DOMAIN_NUMERIC, true},
                            {COLUMN_DOMAIN_DATE, true},
                            {COLUMN_DOMAIN_TIMESTAMP, true},
                            {COLUMN_DOMAIN_TIME, true},
                            {COLUMN_DOMAIN_DOUBLE, true},
                            {COLUMN_DOMAIN_BIGINT, true},
                            {COLUMN_DOMAIN_UUID, true},
                            {COLUMN_DOMAIN_BIT, true},
                            {COLUMN_DOMAIN_UNSIGNED_BIGINT, true},
                            {COLUMN_DOMAIN_FLOAT, true}}};
    // The schema as the upload states it: name, domain, NULL allowed, key, width, scale. The
    // stored rows are encoded by the specs in orders_, so both lists must have the same domains in
    // the same order.
    UploadColumn order_cols_[3] = {{"c0", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                                   {"c1", COLUMN_DOMAIN_VARCHAR, true, false, 40, 0},
                                   {"c2", COLUMN_DOMAIN_LONG_VARCHAR, true, false, 0, 0}};
    // The same thirteen columns as kinds_ and kKinds. Width and scale are filled where the SQL
    // type has them, so NUMERIC(10,2) is 10 and 2 here.
    UploadColumn kind_cols_[13] = {{"c0", COLUMN_DOMAIN_VARCHAR, false, true, 20, 0},
                                   {"c1", COLUMN_DOMAIN_SMALLINT, false, true, 0, 0},
                                   {"c2", COLUMN_DOMAIN_BINARY, true, false, 30, 0},
                                   {"c3", COLUMN_DOMAIN_NUMERIC, true, false, 10, 2},
                                   {"c4", COLUMN_DOMAIN_DATE, true, false, 0, 0},
                                   {"c5", COLUMN_DOMAIN_TIMESTAMP, true, false, 0, 0},
                                   {"c6", COLUMN_DOMAIN_TIME, true, false, 0, 0},
                                   {"c7", COLUMN_DOMAIN_DOUBLE, true, false, 0, 0},
                                   {"c8", COLUMN_DOMAIN_BIGINT, true, false, 0, 0},
                                   {"c9", COLUMN_DOMAIN_UUID, true, false, 0, 0},
                                   {"c10", COLUMN_DOMAIN_BIT, true, false, 0, 0},
                                   {"c11", COLUMN_DOMAIN_UNSIGNED_BIGINT, true, false, 0, 0},
                                   {"c12", COLUMN_DOMAIN_FLOAT, true, false, 0, 0}};
    // Goes by position with ids_: kinds is 300 and orders is 7. Reordering one array without the
    // other would send rows under the wrong table.
    UploadTable tables_[2] = {{"kinds", nullptr, kind_cols_, 13}, {"orders", nullptr, order_cols_, 3}};
    uint32_t ids_[2] = {300, 7};
    uint16_t flags1_extra_ = 0;

    testing_util::TempDir dir_;
    std::string db_path_;
    std::unique_ptr<ConsolidatedDb> db_;
    UploadRun run_;
    std::unique_ptr<syncserv::SyncServer> server_;
    // The number the current server gave the latest connection. send() counts it up itself, so a
    // test that calls open() directly leaves it behind.
    int conn_ = 0;
};

// quote() puts text in quotes and shows NULL as a word, so the two can't be confused in c1. The
// length of a NULL c2 comes out as nothing, hence lines such as "2|'two'|".
const char* const kOrderRows = "SELECT c0, quote(c1), length(c2) FROM orders ORDER BY c0";

TEST_F(ConsolidatedTest, RowsLandByKeyWithTheServersRecordOfThem) {
    // Rows for the update, move and delete to find. Keys 8 and 9 are left out so that an update
    // and a delete also meet a missing row.
    db_->exec("INSERT INTO orders VALUES(3, 'three', NULL), (4, 'four', NULL), (5, 'five', NULL)");
    Group* g = group();
    insert_order(g, 1, "one", std::string(5000, 'L'));
    insert_order(g, 2, "two");
    update_order(g, 4, 4, "four b");
    update_order(g, 5, 6, "six");      // the key changes: found by the before image's
    update_order(g, 8, 8, "eight");    // no row with the key: inserted
    delete_order(g, 3);
    delete_order(g, 9);                // no row with the key: nothing to delete

    std::vector<uint8_t> ack;
    // The 23 bytes are 4 for the result, 4 for the authentication, 1 + 8 for the upload time, 1 +
    // 4 for the generation number and 1 for the end record.
    ASSERT_EQ(send(plan(), "", &ack, 23), 1);
    EXPECT_EQ(db_->rows(kOrderRows), (std::vector<std::string>{"1|'one'|5000", "2|'two'|", "4|'four b'|",
                                                                "6|'six'|", "8|'eight'|"}));
    // The length alone would not show damaged content. Taking out each L must leave nothing, which
    // proves all 5000 characters.
    EXPECT_EQ(db_->rows("SELECT c0 FROM orders WHERE length(c2) = 5000 AND replace(c2, 'L', '') = ''"),
              std::vector<std::string>{"1"});
    // Each change once, under the upload that made it; a moved row's old
    // key is a delete.
    EXPECT_EQ(db_->rows("SELECT row_key, op, upload_id, applications FROM syncserv_row ORDER BY row_key"),
              (std::vector<std::string>{"1|insert|1|1", "2|insert|1|1", "3|delete|1|1", "4|update|1|1",
                                        "5|delete|1|1", "6|update|1|1", "8|update|1|1", "9|delete|1|1"}));
    EXPECT_EQ(db_->rows("SELECT user, publication, sync_id, progress, upload_id FROM syncserv_progress"),
              std::vector<std::string>{"u1|pub1|5|123456789|1"});
    // Seven rows against eight records above: the move from 5 to 6 is one operation in the upload
    // but leaves a delete of 5 and an update of 6.
    EXPECT_EQ(db_->rows("SELECT upload_id, user, conn, run_id, end_offset, rows FROM syncserv_upload"),
              std::vector<std::string>{"1|u1|1|77|123456789|7"});
    EXPECT_EQ(events_with("consolidated"),
              (std::vector<std::string>{"consolidated conn=1 applied upload=1 rows=7 end_offset=123456789",
                                        "consolidated-done conn=1 result=committed"}));
    // Accepted: result 1, authentication 0, the upload time (tag 11), one
    // generation number (tag 13), the end record.
    ASSERT_EQ(ack.size(), 23u);
    EXPECT_EQ(std::vector<uint8_t>(ack.begin(), ack.begin() + 9), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 11}));
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    // The high byte is widened before the shift, as a shift by 24 in int could reach the sign bit.
    const uint32_t minute = (uint32_t)ack[9] << 24 | (uint32_t)ack[10] << 16 | (uint32_t)ack[11] << 8 | ack[12];
    // The clock is read after the acknowledgement came, so the server's minute can't be later. Two
    // minutes of slack cover a slow run; the other four bytes of the time, 13 to 16, are not
    // compared.
    EXPECT_LE(minute, now.minute);
    EXPECT_GE(minute + 2, now.minute);
    EXPECT_EQ(std::vector<uint8_t>(ack.begin() + 17, ack.end()), (std::vector<uint8_t>{13, 0, 0, 0, 1, 0}));
}

TEST_F(ConsolidatedTest, EveryDomainIsStoredAsItsSqliteValue) {
    Group* g = group();
    std::vector<RowCol> cols;
    // Taken from the table's own specs, so the encoding follows the columns the row store was set
    // up with.
    for (const auto& s : kinds_.specs()) cols.push_back({s.domain, s.nullable});
    std::vector<RowVal> full(13), nulls(13);
    full[0].bytes = "it's";
    full[1].i = -7;
    // The size is given because the first byte is zero and would otherwise end the string.
    full[2].bytes = std::string("\x00\x01\xff", 3);
    full[3].bytes = std::string("\x02\xbf\x32\x0c", 4);  // 12.50: pairs 50, 12 from exponent -1
    // The month counts from 1 in this call but from 0 in ut_dt_record below, where 11 is December.
    full[4].minutes = ut_dt_date_to_minutes(2024, 2, 29);
    ut_dt_record r{};
    r.year = 1999;
    r.month = 11;  // December
    r.day = 31;
    r.hour = 23;
    r.minute = 59;
    r.second = 58;
    r.microseconds = 123456;
    ut_dt_stamp_from_record(&r, &full[5].stamp);
    // 13 * 60 + 45 is 825 minutes into the day, and 30250000 microseconds are the 30.25 seconds
    // after it: 13:45:30.250000.
    full[6].stamp.minute = 13 * 60 + 45;
    full[6].stamp.microseconds = 30250000;
    // -2.5, like 0.25 further down, has an exact binary form, so the text read back can be
    // compared literally. memcpy hands over the bits without converting the value.
    const double d = -2.5;
    memcpy(&full[7].raw64, &d, 8);
    full[8].i = INT64_MIN;
    for (int i = 0; i < 16; ++i) full[9].bytes += (char)i;
    full[10].bit = true;
    // The largest value SQLite's signed 64-bit integer can hold, so it comes back as an integer
    // with all its digits.
    full[11].u = (uint64_t)INT64_MAX;
    const float f = 0.25f;
    memcpy(&full[12].raw32, &f, 4);
    nulls[0].bytes = "nulls";
    nulls[1].i = 1;
    // Starts at 2 because c0 and c1 form the key and can't be NULL.
    for (size_t k = 2; k < 13; ++k) nulls[k].null = true;
    for (const auto* v : {&full, &nulls})
        put(g, kinds_.id(), 1, op_part(1, encode_row(cols, *v, true), {}));

    ASSERT_EQ(send(plan()), 1);
    std::string all = "SELECT ";
    // Builds one text out of all thirteen columns. In SQL, joining with a NULL gives NULL, so
    // without quote() the second row would vanish as a whole.
    for (int k = 0; k < 13; ++k) all += (k ? " || ',' || quote(c" : "quote(c") + std::to_string(k) + ")";
    EXPECT_EQ(db_->rows(all + " FROM kinds ORDER BY c1"),
              (std::vector<std::string>{
                  "'it''s',-7,X'0001FF',12.5,'2024-02-29','1999-12-31 23:59:58.123456','13:45:30.250000',-2.5,"
                  "-9223372036854775808,'00010203-0405-0607-0809-0a0b0c0d0e0f',1,9223372036854775807,0.25",
                  "'nulls',1,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL"}));
    // A key of two columns is recorded as its quoted values joined by a comma.
    EXPECT_EQ(db_->rows("SELECT row_key FROM syncserv_row ORDER BY row_key"),
              (std::vector<std::string>{"'it''s',-7", "'nulls',1"}));
}

TEST_F(ConsolidatedTest, AnUploadCutAnywhereAppliesNothingAndAWholeOneOnce) {
    Group* g = group();
    // Keys 0, 8, 16, 24 and 32 get a long value of 3000 bytes. That makes 15000 bytes before any
    // row, which the size check below relies on.
    for (int k = 0; k < 40; ++k) insert_order(g, k, "row " + std::to_string(k), k % 8 == 0 ? std::string(3000, 'x') : "");
    // Written once to learn the size that the cuts are taken from. Writing does not use up the
    // stored rows, so the same group is sent again in each round.
    const Bytes whole = upload_bytes();
    ASSERT_GT(whole.size(), 15000u);
    // The library's write stops after n bytes: in the header, the schema,
    // a long value, the rows, one byte short of the whole.
    for (size_t cut : {size_t{1}, size_t{40}, size_t{120}, size_t{2000}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        // A writer that failed returns 0, and send() has then waited for the server's close, so
        // the counts below are final.
        EXPECT_EQ(send(plan(), ";cut_write=" + std::to_string(cut)), 0);
        EXPECT_TRUE(events_with("result=committed").empty());
        EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"0"});
        EXPECT_EQ(db_->rows("SELECT count(*) FROM syncserv_progress"), std::vector<std::string>{"0"});
    }
    // Whole, then the same again: applied once.
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> ack;
        ASSERT_EQ(send(plan(), "", &ack, 4), 1);
        // The repeat is acknowledged with result 1 as well, although the server applies nothing
        // for it.
        EXPECT_EQ(ack, (std::vector<uint8_t>{0, 0, 0, 1}));
    }
    EXPECT_EQ(db_->rows("SELECT count(*), min(applications), max(applications) FROM syncserv_row"),
              std::vector<std::string>{"40|1|1"});
    EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"40"});
    EXPECT_EQ(db_->rows("SELECT count(*) FROM syncserv_upload"), std::vector<std::string>{"1"});
    // The six cut uploads were connections 1 to 6, so the whole ones are 7 and 8. The first whole
    // one gets upload id 1: the cut ones used up none.
    EXPECT_EQ(events_with("applied"),
              (std::vector<std::string>{"consolidated conn=7 applied upload=1 rows=40 end_offset=123456789",
                                        "consolidated conn=8 already-applied end_offset=123456789"}));

    // The server's side cuts too: the connection closed after n bytes read.
    db_->exec("DELETE FROM orders; DELETE FROM syncserv_row; DELETE FROM syncserv_progress;"
              " DELETE FROM syncserv_upload");
    syncserv::Options o;
    // A third of the upload's size is certain to fall inside it, whatever the frames around the
    // bytes add. The server's records were deleted above, or the upload would count as already
    // applied.
    o.cut_read = (long)whole.size() / 3;
    start_server(o);
    // The sockets may take the whole upload before the server cuts.
    ASSERT_EQ(open("TCPIP", server_->address()), 1);
    // send() would not do here: if the sockets take everything, the writer returns 1 and send()
    // would wait for a consolidated-done event that doesn't come.
    bool ack_lost = false;
    (void)WriteUploadSections(&context_, plan(), &run_, &ack_lost);
    EXPECT_TRUE(server_->wait_for_event("close conn=1 reason=cut-read"));
    CloseSyncConnection(&context_);
    // Not even a rollback is logged for a connection closed this way.
    EXPECT_TRUE(events_with("consolidated").empty());
    EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"0"});
}

TEST_F(ConsolidatedTest, AnUploadFileCutAnywhereAppliesNothing) {
    Group* g = group();
    for (int k = 0; k < 10; ++k) insert_order(g, k, "row " + std::to_string(k), k == 5 ? std::string(5000, 'y') : "");
    const Bytes whole = upload_bytes();
    const std::string file = dir_.file("upload.bin");
    // A process a cut: eight of them across the file, the header's first
    // bytes among them.
    const size_t step = whole.size() / 8 + 1;
    for (size_t cut = 0; cut < whole.size(); cut += step) {
        SCOPED_TRACE(cut);
        testing_util::write_file(file, std::string(whole.begin(), whole.begin() + (long)cut));
        std::string out;
        // Returns 1 for a file that ends too early and 0 for a whole one. A decoded file appears
        // in the log as connection 0.
        EXPECT_EQ(syncserv::decode_file(file, db_path_, &out), 1);
        EXPECT_NE(out.find("consolidated-done conn=0 result=rolled-back"), std::string::npos) << out;
        EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"0"});
    }
    testing_util::write_file(file, std::string(whole.begin(), whole.end()));
    std::string out;
    EXPECT_EQ(syncserv::decode_file(file, db_path_, &out), 0);
    // Still upload 1, so the eight rolled-back attempts left no record behind in the database.
    EXPECT_NE(out.find("consolidated conn=0 applied upload=1 rows=10"), std::string::npos) << out;
    EXPECT_EQ(db_->rows("SELECT count(*), sum(length(c2)) FROM orders"), std::vector<std::string>{"10|5000"});
}

// upload_to_file beside the stream: the file holds the bytes the server
// received, and syncserv decodes the file as it decoded the connection.
TEST_F(ConsolidatedTest, TheUploadFileHoldsTheStreamsBytes) {
    Group* g = group();
    insert_order(g, 1, "one", std::string(9000, 'z'));
    update_order(g, 2, 2, "two");
    delete_order(g, 3);
    const std::string file = dir_.file("upload.bin");
    // With this descriptor set the writer copies to the file what it sends, while the stream stays
    // in use.
    connection_.upload_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(connection_.upload_fd, 0);
    ASSERT_EQ(send(plan()), 1);
    close(connection_.upload_fd);
    // Marks the connection as having no file before the fixture releases it, since the descriptor
    // is closed by now.
    connection_.upload_fd = -1;
    // Connection 1, message 1: the bytes as the server took them out of its frames.
    EXPECT_EQ(testing_util::read_file(file), server_->capture(1, 1));
    std::string out;
    EXPECT_EQ(syncserv::decode_file(file, "", &out), 0);
    EXPECT_EQ(out, server_->upload(1));
    // Two empty texts would also be equal, so this makes sure that the rows were really decoded.
    EXPECT_NE(out.find("row table=orders op=delete"), std::string::npos);
}

TEST_F(ConsolidatedTest, ASchemaThatDisagreesRefusesTheWholeUpload) {
    struct Case {
        const char* orders;  // the consolidated's table (none: no table)
        const char* reason;
        bool names = false;  // the upload sends column names
    } cases[] = {
        {nullptr, "reason=no such table"},
        {"CREATE TABLE orders(c0 INTEGER NOT NULL PRIMARY KEY, c1 VARCHAR(40))", "reason=2 columns here, 3 in the upload"},
        {"CREATE TABLE orders(c0 TEXT NOT NULL PRIMARY KEY, c1 VARCHAR(40), c2 LONG VARCHAR)",
         "reason=column 1 (c0) holds text here (TEXT), integer in the upload (domain 2)"},
        {"CREATE TABLE orders(c0 INTEGER NOT NULL, c1 VARCHAR(40) PRIMARY KEY, c2 LONG VARCHAR)",
         "reason=column 1 (c0) is not in the primary key here"},
        {"CREATE TABLE orders(c0 INTEGER NOT NULL PRIMARY KEY, c1 VARCHAR(40) NOT NULL, c2 LONG VARCHAR)",
         "reason=column 2 (c1) is NOT NULL here, nullable in the upload"},
        {"CREATE TABLE orders(c0 INTEGER NOT NULL PRIMARY KEY, c1 VARCHAR(39), c2 LONG VARCHAR)",
         "reason=column 2 (c1) is VARCHAR(39) here, width 40 in the upload"},
        {"CREATE TABLE orders(c0 INTEGER NOT NULL PRIMARY KEY, c9 VARCHAR(40), c2 LONG VARCHAR)",
         "reason=column 2 (c9) is named c1 in the upload", true},
    };
    // The row is the same in all cases; only the server's orders table changes.
    Group* g = group();
    insert_order(g, 1, "one");
    RowVal key, number;
    key.bytes = "k";
    number.i = 1;
    std::vector<RowCol> cols;
    std::vector<RowVal> vals;
    for (const auto& s : kinds_.specs()) {
        cols.push_back({s.domain, s.nullable});
        vals.push_back(RowVal{});
        // Leaves each column that allows it NULL; the two key columns are filled in after the
        // loop.
        vals.back().null = s.nullable;
    }
    vals[0] = key;
    vals[1] = number;
    // The kinds table agrees with the upload and comes first in it. Its row must still be missing
    // after each refusal, which shows that the whole upload is dropped and not just orders.
    put(g, kinds_.id(), 1, op_part(1, encode_row(cols, vals, true), {}));
    // One server for all cases, so it has to look at the tables again for each upload, as they are
    // replaced while it runs.
    start_server();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        db_->exec("DROP TABLE IF EXISTS orders");
        if (c.orders != nullptr) db_->exec(c.orders);
        // Names are sent in the last case only. Without them the server has just position, kind
        // and width to compare.
        flags1_extra_ = c.names ? UPLOAD_F1_COLUMN_NAMES : 0;
        std::vector<uint8_t> ack;
        // The writer's 1 says that the upload went out whole. The refusal is in the
        // acknowledgement.
        ASSERT_EQ(send(plan(), "", &ack, 10), 1);
        // Refused, reason 0.
        EXPECT_EQ(ack, (std::vector<uint8_t>(10, 0)));
        ASSERT_FALSE(events_with("refused").empty());
        EXPECT_EQ(events_with("refused").back(),
                  "consolidated conn=" + std::to_string(conn_) + " refused table=orders " + c.reason);
        EXPECT_EQ(db_->rows("SELECT count(*) FROM kinds"), std::vector<std::string>{"0"});
        EXPECT_EQ(db_->rows("SELECT count(*) FROM syncserv_progress"), std::vector<std::string>{"0"});
    }
    // Names that agree (in another case) are taken.
    db_->exec("DROP TABLE orders");
    // flags1_extra_ still has the flag of the last case, so names are sent and compared here too:
    // C0 against c0.
    db_->exec("CREATE TABLE Orders(C0 INTEGER NOT NULL PRIMARY KEY, C1 VARCHAR(40), C2 LONG VARCHAR)");
    ASSERT_EQ(send(plan()), 1);
    EXPECT_EQ(db_->rows("SELECT C0, C1 FROM orders"), std::vector<std::string>{"1|one"});
    EXPECT_EQ(db_->rows("SELECT count(*) FROM kinds"), std::vector<std::string>{"1"});
}

TEST_F(ConsolidatedTest, MultiPartIncrementsApplyTogether) {
    // Each part gets a group of its own, with one row whose key, 0, 10 or 20, tells which part it
    // came from.
    std::vector<Group*> groups;
    for (int i = 0; i < 3; ++i) {
        groups.push_back(group());
        insert_order(groups.back(), 10 * i, "increment " + std::to_string(i));
    }
    start_server();
    // All three parts go over this one connection, which send() can't do as it opens and closes
    // one for each upload.
    ASSERT_EQ(open("TCPIP", server_->address()), 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // group() left the third group current, so each round has to choose its own.
        context_.current_set = &groups[(size_t)i]->set;
        UploadPlan p = plan();
        p.header.flags2 |= UPLOAD_F2_MULTI_PART;
        p.multi_part = true;
        // True for the first two parts and false for the third, which is how the server knows that
        // the set is complete and can be committed.
        p.stopped_early = i < 2;
        p.end_offset = 1000 + (uint64_t)i;
        run_ = UploadRun{};
        bool ack_lost = false;
        ASSERT_EQ(WriteUploadSections(&context_, p, &run_, &ack_lost), 1);
        // Nothing lands before the last increment's end.
        if (i < 2) {
            EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"0"});
        }
    }
    ASSERT_TRUE(server_->wait_for_event("consolidated-done conn=1 result=committed"));
    CloseSyncConnection(&context_);
    EXPECT_EQ(db_->rows("SELECT c0 FROM orders ORDER BY c0"), (std::vector<std::string>{"0", "10", "20"}));
    // The parts end at 1000, 1001 and 1002 and get ids 1 to 3. The progress keeps only the last of
    // them, while syncserv_upload has a row for each.
    EXPECT_EQ(db_->rows("SELECT progress, upload_id FROM syncserv_progress"), std::vector<std::string>{"1002|3"});
    EXPECT_EQ(db_->rows("SELECT upload_id, end_offset, rows FROM syncserv_upload"),
              (std::vector<std::string>{"1|1000|1", "2|1001|1", "3|1002|1"}));
}

TEST_F(ConsolidatedTest, DownloadOnlyAppliesNothingAndIsAcknowledgedByTheTrailer) {
    Group* g = group();
    insert_order(g, 1, "kept back");
    std::vector<uint8_t> ack;
    ASSERT_EQ(send(plan(true), "", &ack, 9), 1);
    // Result 1, authentication 0 and at once the end record, 4 + 4 + 1 bytes. The upload time and
    // generation number of a normal upload are absent.
    EXPECT_EQ(ack, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"0"});
    EXPECT_EQ(db_->rows("SELECT count(*) FROM syncserv_progress"), std::vector<std::string>{"0"});
    EXPECT_EQ(db_->rows("SELECT count(*) FROM syncserv_upload"), std::vector<std::string>{"0"});
}

// With offsets in its publication list an upload must start where the
// server's progress stands: a new upload from an older offset is refused.
TEST_F(ConsolidatedTest, AnUploadMustStartAtTheServersProgress) {
    Group* g = group();
    insert_order(g, 1, "one");
    // The cases build on each other, so their order counts. The first sets the progress to
    // 123456789; the second starts from 0 and is refused; the third starts at the progress and
    // moves it to 300000000. The fourth starts from 0 again but ends where the progress stands, so
    // it is taken as a repeat and not refused.
    struct Case {
        uint64_t offset, end;
        const char* outcome;
        const char* progress;
    } cases[] = {
        {0, 123456789, "applied upload=1 rows=1 end_offset=123456789", "123456789"},
        {0, 300000000, "refused reason=publication pub1 uploaded from offset 0, the server's progress is 123456789",
         "123456789"},
        {123456789, 300000000, "applied upload=2 rows=1 end_offset=300000000", "300000000"},
        {0, 300000000, "already-applied end_offset=300000000", "300000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        UploadPlan p = plan();
        p.header.flags1 |= UPLOAD_F1_OFFSETS;
        p.offsets = true;
        p.site_list = true;
        // This belongs to the fixture and keeps its value between cases, so it is set each time
        // before the upload is written.
        publication_.offset = c.offset;
        p.end_offset = c.end;
        std::vector<uint8_t> ack;
        ASSERT_EQ(send(p, "", &ack, 4), 1);
        // The last byte of the four-byte result, high byte first: 0 when refused, 1 when applied
        // and also when already applied.
        EXPECT_EQ(ack[3], std::string(c.outcome).rfind("refused", 0) == 0 ? 0 : 1);
        EXPECT_EQ(events_with("consolidated conn=").back(),
                  "consolidated conn=" + std::to_string(conn_) + " " + c.outcome);
        EXPECT_EQ(db_->rows("SELECT progress FROM syncserv_progress"), std::vector<std::string>{c.progress});
    }
    // Two uploads applied the row.
    EXPECT_EQ(db_->rows("SELECT applications, upload_id FROM syncserv_row"), std::vector<std::string>{"2|2"});
}

// With users known to the server, only an upload whose password checks
// is applied.
TEST_F(ConsolidatedTest, OnlyAnAuthenticatedUploadIsApplied) {
    Group* g = group();
    insert_order(g, 1, "one");
    syncserv::Options o;
    o.extra = {"-user", "u1=secret"};
    start_server(o);
    // The refused attempts come first, and the right password still gets upload id 1, so they left
    // no upload behind.
    struct Case {
        const char* password;
        const char* outcome;
    } cases[] = {
        {nullptr, "refused reason=authentication no-password"},
        {"wrong", "refused reason=authentication wrong-password"},
        {"secret", "applied upload=1 rows=1 end_offset=123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        UploadPlan p = plan();
        // A null password leaves the flag out of the header as well, which the server reports as
        // no-password and not as a wrong one.
        if (c.password != nullptr) {
            p.header.flags1 |= UPLOAD_F1_PASSWORD;
            p.header.password = c.password;
        }
        // A refusal for the password doesn't stop the writer, which has sent its upload whole and
        // returns 1.
        ASSERT_EQ(send(p), 1);
        EXPECT_EQ(events_with("consolidated conn=").back(),
                  "consolidated conn=" + std::to_string(conn_) + " " + c.outcome);
    }
    EXPECT_EQ(db_->rows("SELECT c0 FROM orders"), std::vector<std::string>{"1"});
}

// A trailer that reports an SQL error on the client: its rows are not
// taken (the client records no log-sent offsets and sends them again).
TEST_F(ConsolidatedTest, AnUploadWithTheClientsSqlErrorIsNotApplied) {
    Group* g = group();
    insert_order(g, 1, "one");
    Bytes bytes = upload_bytes();
    ASSERT_GE(bytes.size(), 4u);
    // -100 as four bytes, high byte first: 0x100000000 - 0x64 is 0xFFFFFF9C.
    const uint8_t minus_100[4] = {0xFF, 0xFF, 0xFF, 0x9C};
    // The trailer's error code is the last four bytes of the upload, so replacing them changes
    // nothing else. The size check above keeps end() - 4 inside the data.
    std::copy(minus_100, minus_100 + 4, bytes.end() - 4);
    const std::string file = dir_.file("upload.bin");
    testing_util::write_file(file, std::string(bytes.begin(), bytes.end()));
    std::string out;
    // 0 although nothing is applied: the file decodes to its end, unlike a cut one, and the
    // refusal is seen only in the output.
    EXPECT_EQ(syncserv::decode_file(file, db_path_, &out), 0);
    EXPECT_NE(out.find("trailer end_offset=123456789 error=-100\n"
                       "consolidated conn=0 refused reason=the client reports SQL error -100\n"
                       "consolidated-done conn=0 result=rolled-back\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(db_->rows("SELECT count(*) FROM orders"), std::vector<std::string>{"0"});
}

}  // namespace consolidated
}  // namespace upload_test
