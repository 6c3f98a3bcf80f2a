// The upload writer over real upload row stores on a real temporary store:
// the rows the stores hold, written by the writer and sent through the
// stand-in stream library to a real syncserv that decodes them; the
// download-only form, the uploaded rows leaving the other groups' stores,
// the cancel check every 32 rows and the text pieces of the verbose output.
#include <sstream>

#include "tests/vostras/sync/rows/row_values.h"
#include "tests/vostras/sync/rows/sync_rows_rig.h"
#include "tests/vostras/sync/upload/upload_store_rig.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/sync/sync_upload_writer.h"

namespace upload_test {
namespace writer {

using sync_rows_test::BoundTable;
using sync_rows_test::op_part;
using sync_rows_test::encode_row;
using sync_rows_test::RowVal;
using stream_test::has;
using vostras_test::id_text;
using stream_test::Received;
using stream_test::received;

// An empty text gives no lines at all, and a newline at the very end adds no empty last line, so
// sizes and positions in the result can be compared directly.
static std::vector<std::string> decoded_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

static std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        // rfind with position 0 can match only at the start of the line. The blank that callers
        // put at the end of "row " or "long " keeps longer words with the same beginning out.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// The counters are globals because the sleep callback is a plain function that gets nothing but
// its argument. SetUp resets them, and a test that runs several uploads has to do so itself.
static int g_sleep_calls = 0;
static int g_cancel_at = 0;  // the sleep call that answers "cancel" (0: never)
// The count goes up before the comparison, so the first call is number 1 and a g_cancel_at of 0
// can never match. Only the one matching call answers 0; later calls answer 1 again.
static int counting_sleep(uint32_t) { return ++g_sleep_calls == g_cancel_at ? 0 : 1; }

class UploadWriterTest : public UploadStoreTest {
protected:
    void SetUp() override {
        UploadStoreTest::SetUp();
        g_sleep_calls = 0;
        g_cancel_at = 0;
        status_.sleep_callback = counting_sleep;
    }

    // The qualified call is needed because this overload hides the base class's name. Both tables
    // are opened, since put() looks up a table's stream without checking that it is there.
    Group* group() { return UploadStoreTest::group({t7_.id(), t300_.id()}); }

    // Encodes the uploaded columns only, in t7_'s order and with the same null flags, so a change
    // to t7_ or cols7_ has to be made here too. with_long must agree with the blob positions
    // handed to op_part: a null reference goes with an empty list.
    std::vector<uint8_t> image7(int32_t key, const std::string& text, bool with_long) {
        RowVal k, t, ref;
        k.i = key;
        t.bytes = text;
        ref.null = !with_long;
        ref.ref = 1;
        return encode_row({{COLUMN_DOMAIN_INTEGER, false}, {COLUMN_DOMAIN_VARCHAR, true},
                           {COLUMN_DOMAIN_LONG_VARCHAR, true}},
                          {k, t, ref}, true);
    }
    std::vector<uint8_t> image300(int32_t key, const std::string& bytes) {
        RowVal name, number, b;
        name.bytes = "k" + std::to_string(key);
        // Both key columns come from the one number: key 1 gives "k1" and 1. Keys have to stay
        // within 16 bits for the two to agree.
        number.i = (int16_t)key;
        b.bytes = bytes;
        return encode_row({{COLUMN_DOMAIN_VARCHAR, false}, {COLUMN_DOMAIN_SMALLINT, false},
                           {COLUMN_DOMAIN_BINARY, true}},
                          {name, number, b}, true);
    }
    // Stores the operation data in each group's stream of the table and
    // settles the long values' references as the replay does.
    void put(const std::vector<Group*>& groups, uint32_t table, uint8_t code, const std::string& data,
             const std::vector<TempRowPosition>& first_blobs, const std::vector<TempRowPosition>& second_blobs = {}) {
        // The copies are summed over all groups before any reference changes, since one blob may
        // be stored by several groups.
        UploadCopies total;
        for (Group* g : groups) {
            UploadCopies copies;
            // The table must be one that group() opened, otherwise there is no entry to
            // dereference.
            auto* stream = static_cast<TempStream*>(g->streams.find(table)->value);
            g->set.store->store(stream, (const uint8_t*)data.data(), (uint32_t)data.size(), code,
                                table == t7_.id() ? t7_.table() : t300_.table(), false, &copies);
            total.first += copies.first;
            total.second += copies.second;
        }
        // A difference of 0 changes nothing. The expectations stand inside the branches so that
        // neither call is made with a count of zero.
        const auto adjust = [this](TempRowPosition p, int n) {
            if (n > 0) { EXPECT_TRUE(blobs_->addReferences(p, n)); }
            if (n < 0) { EXPECT_TRUE(blobs_->releaseReferences(p, -n)); }
        };
        // Each listed blob comes in with one reference for its slot, which pays for one stored
        // copy. Two groups that both store it give 2 - 1 = 1 more reference; if no group stored
        // it, 0 - 1 releases the one it came with.
        for (TempRowPosition p : first_blobs) adjust(p, (int)total.first - 1);
        for (TempRowPosition p : second_blobs) adjust(p, (int)total.second - 1);
    }
    // An empty long_value means a NULL c2, not an empty long value. Otherwise a single blob is
    // made and shared by all the groups given, and put() raises its references to match.
    void insert7(const std::vector<Group*>& g, int32_t key, const std::string& text, const std::string& long_value) {
        std::vector<TempRowPosition> b;
        if (!long_value.empty()) b.push_back(blob(long_value));
        put(g, t7_.id(), 1, op_part(1, image7(key, text, !b.empty()), b), b);
    }

    UploadPlan plan(bool download_only = false) { return two_table_plan(tables_, ids_, download_only); }

    // The plan's upload sent to a new syncserv connection: the writer's
    // result and the lines the server decoded.
    // `link_extra`: more of the stream library's parameters.
    int send(const UploadPlan& p, std::vector<std::string>* lines, bool* ack_lost, const std::string& link_extra = "") {
        // The server is started by the first send and kept, so a test can send several times.
        // Failures here are EXPECTs because gtest's ASSERT macros need a function that returns
        // void.
        if (!server_) {
            syncserv::Options o;
            o.extra = {"-uploads", "1"};
            server_ = std::make_unique<syncserv::SyncServer>(o);
            EXPECT_TRUE(server_->started());
        }
        // Must go up exactly once for each connection opened: the number picks out this upload's
        // event and its decoded text on the server.
        ++conn_;
        EXPECT_EQ(open("TCPIP", server_->address() + link_extra), 1);
        // A fresh run keeps the counts and flags of an earlier send out of this one. It is a
        // member so that tests can still read it after send() returns.
        run_ = UploadRun{};
        const int r = WriteUploadSections(&context_, p, &run_, ack_lost);
        // Waiting for the server's event makes sure the whole upload is decoded before it is read.
        // After a failed write there is no wait and `lines` stays as the caller left it. The blank
        // after the number keeps conn=1 from being taken for conn=10.
        if (r == 1) {
            EXPECT_TRUE(server_->wait_for_event("upload-done conn=" + std::to_string(conn_) + " "));
            *lines = decoded_lines(server_->upload(conn_));
        }
        CloseSyncConnection(&context_);
        return r;
    }

    // Table 7: c0 INT key, c1 VARCHAR NULL, c2 LONG VARCHAR NULL, c3 an INT
    // the upload leaves out. Table 300: c0 VARCHAR key, c1 SMALLINT key, c2
    // BINARY NULL.
    BoundTable t7_{7, {{COLUMN_DOMAIN_INTEGER, false, true},
                       {COLUMN_DOMAIN_VARCHAR, true},
                       {COLUMN_DOMAIN_LONG_VARCHAR, true},
                       {COLUMN_DOMAIN_INTEGER, false, false, false}}};
    BoundTable t300_{300, {{COLUMN_DOMAIN_VARCHAR, false, true},
                           {COLUMN_DOMAIN_SMALLINT, false, true},
                           {COLUMN_DOMAIN_BINARY, true}}};
    // The descriptions have to follow the order and types of the images: cols7_ stops at c2
    // because c3 is not uploaded.
    UploadColumn cols7_[3] = {{"c0", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                              {"c1", COLUMN_DOMAIN_VARCHAR, true, false, 40, 0},
                              {"c2", COLUMN_DOMAIN_LONG_VARCHAR, true, false, 0, 0}};
    UploadColumn cols300_[3] = {{"c0", COLUMN_DOMAIN_VARCHAR, false, true, 20, 0},
                                {"c1", COLUMN_DOMAIN_SMALLINT, false, true, 0, 0},
                                {"c2", COLUMN_DOMAIN_BINARY, true, false, 30, 0}};
    // The referenced table first, as the sorter would have it.
    UploadTable tables_[2] = {{"t300", nullptr, cols300_, 3}, {"t7", nullptr, cols7_, 3}};
    // Runs parallel to tables_: ids_[0] belongs to tables_[0]. Reordering one without the other
    // would send rows under the wrong table.
    uint32_t ids_[2] = {300, 7};

    UploadRun run_;
    std::unique_ptr<syncserv::SyncServer> server_;
    int conn_ = 0;
};

// Eight operations go in and five rows come out: one insert for t300, then for t7 the inserts of
// keys 1 and 2, the update of key 4 and the delete of key 3. The update of key 2 is folded into
// its insert, and the two changes outside the article stay behind.
TEST_F(UploadWriterTest, StoredRowsReachSyncservDecodedInTableOrder) {
    Group* g = group();
    context_.current_set = &g->set;
    const std::string long_value(5000, 'L');
    insert7({g}, 1, "one", long_value);
    insert7({g}, 2, "two", "");
    // Inserted then updated: one insert of the last values.
    put({g}, t7_.id(), 3, op_part(3, image7(2, "two", false), {}) + op_part(1, image7(2, "two b", false), {}), {});
    // An update whose long value did not change names the same blob twice.
    {
        const TempRowPosition b = blob("kept");
        // The blob fills a slot in the old image and one in the new, and put() settles the two
        // slots separately. Each needs a reference of its own beforehand; with one group both then
        // come to 1 - 1 = 0.
        ASSERT_TRUE(blobs_->addReferences(b, 1));
        put({g}, t7_.id(), 3, op_part(3, image7(4, "four", true), {b}) + op_part(1, image7(4, "four b", true), {b}),
            {b}, {b});
    }
    put({g}, t7_.id(), 2, op_part(2, image7(3, "three", false), {}), {});
    // Changes outside the article are kept but never sent.
    put({g}, t7_.id(), 18, op_part(1, image7(9, "outside", false), {}), {});
    put({g}, t7_.id(), 19, op_part(3, image7(8, "outside", false), {}) + op_part(1, image7(8, "outside b", false), {}),
        {});
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty.
    put({g}, t300_.id(), 1, op_part(1, image300(1, std::string("\x00\x01", 2)), {}), {});
    verbose_ = SYNC_VERBOSE_WORD_ROW_COUNTS;

    std::vector<std::string> lines;
    bool ack_lost = false;
    ASSERT_EQ(send(plan(), &lines, &ack_lost), 1);
    EXPECT_FALSE(ack_lost);
    const std::vector<std::string> rows = with_prefix(lines, "row ");
    ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(lines);
    // t300 first, then t7's rows in the order they were written.
    EXPECT_EQ(rows[0].rfind("row table=t300 op=insert", 0), 0u);
    EXPECT_EQ(rows[1].rfind("row table=t7 op=insert", 0), 0u);
    EXPECT_NE(rows[2].find("op=insert"), std::string::npos);
    // The insert carries the values of the later update, "two b", which shows that the first image
    // is not what goes out.
    EXPECT_NE(rows[2].find("two b"), std::string::npos);
    EXPECT_NE(rows[3].find("op=update"), std::string::npos);
    EXPECT_NE(rows[4].find("op=delete"), std::string::npos);
    for (const std::string& r : rows) EXPECT_EQ(r.find("outside"), std::string::npos);
    // 5000 bytes as one page of 4085 and one of 915; the unchanged value
    // twice; a NULL long value sends nothing.
    const std::vector<std::string> longs = with_prefix(lines, "long ");
    ASSERT_EQ(longs.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(longs[0].rfind("long length=5000 chunks=2 ", 0), 0u);
    EXPECT_EQ(longs[1].rfind("long length=4 chunks=1 ", 0), 0u);
    EXPECT_EQ(longs[1], longs[2]);
    EXPECT_TRUE(has(lines, "trailer end_offset=123456789 error=0"));
    // Between connecting (104) and disconnecting (105).
    EXPECT_EQ(received().events, (std::vector<int32_t>{104, SYNC_EVENT_UPLOAD_SENDING, SYNC_EVENT_UPLOAD_SENT, 105}));
    // The counts follow the rows sent, not the operations stored: t7 has two inserts, one update
    // and one delete. Key 2 counts once, as an insert, and the changes outside the article count
    // nowhere.
    EXPECT_TRUE(has(received().messages, id_text(8936, {"2", "t7"})));
    EXPECT_TRUE(has(received().messages, id_text(8910, {"1", "t7"})));
    EXPECT_TRUE(has(received().messages, id_text(8937, {"1", "t7"})));
    EXPECT_TRUE(has(received().messages, id_text(8936, {"1", "t300"})));
}

TEST_F(UploadWriterTest, UploadedRowsLeaveTheOtherGroupsStores) {
    Group* first = group();
    Group* second = group();
    // The same operation is put into both stores, so sending it from the first must take it out of
    // the second. Key 2 is in the second store only and has to survive.
    insert7({first, second}, 1, "shared", "");
    insert7({second}, 2, "second only", "");
    context_.current_set = &first->set;
    std::vector<std::string> lines;
    bool ack_lost = false;
    ASSERT_EQ(send(plan(), &lines, &ack_lost), 1);
    EXPECT_EQ(with_prefix(lines, "row ").size(), 1u);
    // The second store goes from two rows to one, and the next check shows that the remaining one
    // can still be uploaded.
    EXPECT_EQ(second->set.store->rowCount(), 1u);
    EXPECT_TRUE(second->set.store->hasUploadableRows());
}

// Nothing is sent, so nothing may be dropped elsewhere: the shared row would be lost to the second
// group if the writer removed it without uploading it.
TEST_F(UploadWriterTest, DownloadOnlySendsNoRowsAndLeavesTheOtherStores) {
    Group* first = group();
    Group* second = group();
    insert7({first, second}, 1, "shared", "");
    context_.current_set = &first->set;
    std::vector<std::string> lines;
    bool ack_lost = false;
    ASSERT_EQ(send(plan(true), &lines, &ack_lost), 1);
    EXPECT_TRUE(with_prefix(lines, "row ").empty());
    // The trailer goes straight to its error field here, with no end_offset before it.
    EXPECT_TRUE(has(lines, "trailer error=0")) << ::testing::PrintToString(lines);
    EXPECT_EQ(second->set.store->rowCount(), 1u);
    EXPECT_EQ(first->set.store->rowCount(), 1u);
}

// The checks fall on the 32nd and the 64th row: 31 rows make none, 64 make two and 40 make one.
// The third case stops at the second check, which shows that a check on the very last row still
// cancels the upload.
TEST_F(UploadWriterTest, CancelIsCheckedEvery32Rows) {
    struct Case {
        int rows;
        int cancel_at;
        uint32_t checks;
        bool cancelled;
    } cases[] = {{31, 0, 0, false}, {64, 0, 2, false}, {64, 2, 2, true}, {40, 1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Group* g = group();
        context_.current_set = &g->set;
        // Distinct keys keep the operations from folding together, so the number of stored rows is
        // the number of inserts.
        for (int k = 0; k < c.rows; ++k) insert7({g}, k, "r", "");
        g_sleep_calls = 0;
        g_cancel_at = c.cancel_at;
        // A cancelled case must not leave its stop behind for the next one.
        cancel_ = 0;
        received() = Received{};
        std::vector<std::string> lines;
        bool ack_lost = false;
        const int r = send(plan(), &lines, &ack_lost);
        EXPECT_EQ(run_.cancel_checks, c.checks);
        EXPECT_EQ(run_.cancelled, c.cancelled);
        EXPECT_EQ(r, c.cancelled ? 0 : 1);
        EXPECT_EQ(has(received().errors, id_text(13959, {})), c.cancelled);
        // The rows can be counted only for a finished upload, as send() fills `lines` on success
        // alone.
        if (!c.cancelled) { EXPECT_EQ(with_prefix(lines, "row ").size(), (size_t)c.rows); }
        // Each case makes a group of its own; emptying the context's sets keeps this case's group
        // out of the next upload.
        context_.table_sets = nullptr;
    }
}

// The link fails part way through the rows (the library's write cut: a
// server's cut could come after the sockets' buffers took the whole upload).
TEST_F(UploadWriterTest, ALinkThatFailsDuringTheRowsFailsTheUpload) {
    Group* g = group();
    context_.current_set = &g->set;
    // The long values alone come to 100 * 5000 = 500000 bytes, so a cut at 20000 lands long before
    // the last row.
    for (int k = 0; k < 100; ++k) insert7({g}, k, "row", std::string(5000, (char)('a' + k % 26)));
    std::vector<std::string> lines;
    bool ack_lost = false;
    EXPECT_EQ(send(plan(), &lines, &ack_lost, ";cut_write=20000"), 0);
    EXPECT_TRUE(run_.failed);
    // The failure may be reported through either callback; at least one of them must have been
    // called.
    EXPECT_FALSE(received().stream_errors.empty() && received().errors.empty());
    // The server may have recorded nothing or a part of the upload, but never a trailer, which
    // would mark it as complete.
    EXPECT_TRUE(server_->upload(conn_).empty() ||
                server_->upload(conn_).find("trailer") == std::string::npos);
}

// Three calls of the writer share one open and one close. send() can't be used, since it connects
// and disconnects around each upload.
TEST_F(UploadWriterTest, MultiPartIncrementsShareOneConnection) {
    std::vector<Group*> groups;
    for (int i = 0; i < 3; ++i) {
        groups.push_back(group());
        insert7({groups.back()}, 10 * i, "increment " + std::to_string(i), "");
    }
    syncserv::Options o;
    o.extra = {"-uploads", "1"};
    server_ = std::make_unique<syncserv::SyncServer>(o);
    ASSERT_TRUE(server_->started());
    ASSERT_EQ(open("TCPIP", server_->address()), 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        context_.current_set = &groups[(size_t)i]->set;
        UploadPlan p = plan();
        // The header's flag and the plan's own field are set together, so that what the server is
        // told agrees with how the writer behaves.
        p.header.flags2 |= UPLOAD_F2_MULTI_PART;
        p.multi_part = true;
        // True for the first two increments and false for the last, which gives more=1, more=1 and
        // more=0 in the trailers.
        p.stopped_early = i < 2;
        p.end_offset = 1000 + (uint64_t)i;
        run_ = UploadRun{};
        bool ack_lost = false;
        ASSERT_EQ(WriteUploadSections(&context_, p, &run_, &ack_lost), 1);
        EXPECT_FALSE(ack_lost);
    }
    // One event covers all three increments. The number is 1 because this server was started here
    // and has seen no other connection.
    ASSERT_TRUE(server_->wait_for_event("upload-done conn=1 "));
    CloseSyncConnection(&context_);
    const std::vector<std::string> lines = decoded_lines(server_->upload(1));
    // Each trailer repeats its own plan's end_offset, and only the last one, with more=0, carries
    // an error field.
    EXPECT_EQ(with_prefix(lines, "trailer "),
              (std::vector<std::string>{"trailer end_offset=1000 more=1", "trailer end_offset=1001 more=1",
                                        "trailer end_offset=1002 more=0 error=0"}));
    // Three increments give two such lines. The rows' own texts contain "increment" as well, but
    // their lines begin with "row " and are not counted.
    EXPECT_EQ(with_prefix(lines, "increment").size(), 2u);
    EXPECT_EQ(with_prefix(lines, "row ").size(), 3u);
}

TEST_F(UploadWriterTest, EachTablesRowsAreDumpedAsTheyGoOut) {
    Group* g = group();
    context_.current_set = &g->set;
    put({g}, t300_.id(), 1, op_part(1, image300(1, std::string("\x00\x01", 2)), {}), {});
    insert7({g}, 1, "one", "");
    SyncArticleTable* t300 = t300_.article();
    // The dump takes its names from the article, not from the plan's UploadColumn entries, so they
    // are filled in here.
    snprintf(t300->name, sizeof t300->name, "t300");
    for (uint32_t k = 0; k < t300->column_count; ++k)
        snprintf(t300->columns[k].name, sizeof t300->columns[k].name, "c%u", k);
    // t7 without its columns: announced, not dumped.
    const SyncArticleTable* articles[2] = {t300, nullptr};
    UploadPlan p = plan();
    p.articles = articles;
    verbose_ = SYNC_VERBOSE_WORD_ROW_VALUES;
    std::vector<std::string> lines;
    bool ack_lost = false;
    ASSERT_EQ(send(p, &lines, &ack_lost), 1);
    std::vector<std::string> dump;
    for (const std::string& m : received().messages)
        if (m.rfind("  <", 0) == 0 || m.rfind("ID 8929:", 0) == 0 || m.rfind("ID 8934:", 0) == 0) dump.push_back(m);
    EXPECT_EQ(dump, (std::vector<std::string>{id_text(8929, {"t300"}), id_text(8934, {"t300"}), "  <c0>: k1",
                                              "  <c1>: 1", "  <c2>: 0x0001", id_text(8929, {"t7"})}));
    // Without an article t7's row is left out of the dump only; it still goes to the server.
    EXPECT_EQ(with_prefix(lines, "row ").size(), 2u);
}

TEST_F(UploadWriterTest, ARowGoneOutOfScopeKeepsTheScanFromGoingOn) {
    Group* g = group();
    context_.current_set = &g->set;
    insert7({g}, 1, "in", "");
    std::vector<std::string> lines;
    bool ack_lost = false;
    ASSERT_EQ(send(plan(), &lines, &ack_lost), 1);
    EXPECT_FALSE(context_.keep_no_scan);
    // The same row changed outside the article after it was stored.
    put({g}, t7_.id(), 18, op_part(1, image7(1, "out", false), {}), {});
    ASSERT_TRUE(g->set.store->outOfScope());
    ASSERT_EQ(send(plan(), &lines, &ack_lost), 1);
    // The flag was still false after the first send, so it is the second upload, from a store that
    // is out of scope, that sets it.
    EXPECT_TRUE(context_.keep_no_scan);
}

TEST_F(UploadWriterTest, TheUploadBitNamesTheListAndTheSchema) {
    Group* g = group();
    context_.current_set = &g->set;
    // The progress text is caught by the warning callback so that it ends up in a list of its own,
    // apart from the messages compared below.
    status_.progress_message_callback = stream_test::on_warning;
    for (uint32_t words : {0u, (uint32_t)SYNC_VERBOSE_WORD_UPLOAD}) {
        SCOPED_TRACE(words);
        verbose_ = words;
        received() = Received{};
        std::vector<std::string> lines;
        bool ack_lost = false;
        ASSERT_EQ(send(plan(), &lines, &ack_lost), 1);
        std::vector<std::string> named;
        for (const std::string& m : received().messages) {
            // Keeps the wanted ids in the order they arrived and ignores the rest. The colon ends
            // the number, so an id can't match a longer one.
            for (int id : {8919, 8920, 9910, 8918, 9911, 8926, 8927, 11206, 8928})
                if (m.rfind("ID " + std::to_string(id) + ":", 0) == 0) named.push_back(m);
        }
        std::vector<std::string> expected = {id_text(8919), id_text(8918)};
        if (words != 0) {
            // With the bit set each table is followed by its three columns, in the plan's order,
            // and then the table order on one line.
            expected = {id_text(8919), id_text(8920, {"544"}), id_text(9910, {"u1"}), id_text(8918), id_text(9911),
                        id_text(8926, {"t300"}), id_text(8927, {"c0"}), id_text(8927, {"c1"}), id_text(8927, {"c2"}),
                        id_text(8926, {"t7"}), id_text(8927, {"c0"}), id_text(8927, {"c1"}), id_text(8927, {"c2"}),
                        id_text(11206, {"t300,t7"})};
        }
        expected.push_back(id_text(8928));
        EXPECT_EQ(named, expected);
        // The progress text once the upload_begin hook let the upload go.
        EXPECT_EQ(received().warnings, std::vector<std::string>{id_text(10090)});
    }
}

TEST_F(UploadWriterTest, AManyTableOrderKeepsItsLinesWithin255Characters) {
    Group* g = group();
    context_.current_set = &g->set;
    std::vector<std::string> names;
    std::vector<UploadTable> tables;
    std::vector<uint32_t> ids;
    // All names are in place before the next loop takes their c_str(): a vector that is still
    // growing may move its strings and invalidate those pointers.
    for (int k = 0; k < 40; ++k) names.push_back("a_table_of_a_rather_long_name_" + std::to_string(k));
    for (int k = 0; k < 40; ++k) {
        tables.push_back(UploadTable{names[(size_t)k].c_str(), nullptr, nullptr, 0});
        ids.push_back(1000 + (uint32_t)k);
    }
    UploadPlan p = plan();
    // The plan only points into these vectors, so they must stay alive and unchanged until send()
    // returns.
    p.tables = tables.data();
    p.table_ids = ids.data();
    p.table_count = (uint16_t)tables.size();
    verbose_ = SYNC_VERBOSE_WORD_UPLOAD;
    std::vector<std::string> lines;
    bool ack_lost = false;
    ASSERT_EQ(send(p, &lines, &ack_lost), 1);
    std::string joined;
    size_t pieces = 0;
    for (const std::string& m : received().messages) {
        if (m.rfind("ID 11206: ", 0) != 0) continue;
        // The limit holds for the whole message, its "ID 11206: " included. Each name has 31 or 32
        // characters, 1270 together and 1309 with commas, so one line can't hold them.
        EXPECT_LE(m.size(), 255u);
        // Skips the ten characters of "ID 11206: " and puts back the comma lost at each break. The
        // comparison at the end therefore also shows that no name is split or dropped.
        joined += (pieces++ > 0 ? "," : "") + m.substr(10);
    }
    EXPECT_GT(pieces, 1u);
    std::string want;
    for (const std::string& n : names) want += (want.empty() ? "" : ",") + n;
    EXPECT_EQ(joined, want);
}

int g_writes = 0;
// Hands back the length it was given, so the caller's result is 9 whether or not the upload was
// due.
int counting_writer(SyncContext*, uint32_t length) { return ++g_writes, (int)length; }

TEST_F(UploadWriterTest, TheScanEndStartsTheUploadWhenOneIsDue) {
    TempRecordInfo end{};
    end.type = SYNC_RECORD_END;
    end.length = 9;
    context_.write_upload = counting_writer;
    for (bool due : {false, true}) {
        SCOPED_TRACE(due);
        g_writes = 0;
        received() = Received{};
        // The end record takes the buffer away, so each round needs a new one from ut_malloc.
        context_.piece_data = static_cast<uint8_t*>(ut_malloc(64));
        context_.piece_capacity = 64;
        // Set to something other than 1024, otherwise the check below could not tell a reset from
        // a value left alone.
        context_.piece_step = 4096;
        context_.upload_due = due;
        EXPECT_EQ(SyncStatementCallback(&context_, nullptr, &end), 9);
        EXPECT_EQ(context_.piece_data, nullptr);
        EXPECT_EQ(context_.piece_capacity, 0u);
        EXPECT_EQ(context_.piece_step, 1024u);
        EXPECT_EQ(g_writes, due ? 1 : 0);
        EXPECT_EQ(received().events, due ? std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN} : std::vector<int32_t>{});
    }
}

// The indent counts towards the 255, so a piece holds 255 - indent characters: 251 behind 4
// blanks, which turns 252 into 251 and 1, and 245 behind 10, which turns 600 into 245, 245 and
// 110. An empty text still prints one empty line.
TEST_F(UploadWriterTest, TextPiecesKeepLinesWithin255Characters) {
    struct Case {
        uint32_t indent;
        size_t length;
        bool mask;
        std::vector<size_t> pieces;
    } cases[] = {{0, 0, false, {0}}, {0, 255, false, {255}}, {4, 251, false, {251}},
                 {4, 252, true, {251, 1}}, {10, 600, false, {245, 245, 110}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        received() = Received{};
        std::string text;
        for (size_t k = 0; k < c.length; ++k) text += (char)('a' + k % 26);
        PrintTextPieces(stream_test::on_message, c.indent, text.c_str(), c.mask, SYNC_MSG_UPLOAD_INSERTED);
        ASSERT_EQ(received().messages.size(), c.pieces.size());
        size_t at = 0;
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            // Masking replaces the characters one for one and leaves the indent alone, so the
            // pieces have the same lengths either way.
            const std::string piece = c.mask ? std::string(c.pieces[k], '*') : text.substr(at, c.pieces[k]);
            EXPECT_EQ(received().messages[k], std::string(c.indent, ' ') + piece);
            EXPECT_LE(received().messages[k].size(), 255u);
            at += c.pieces[k];
        }
    }
}

}  // namespace writer
}  // namespace upload_test
