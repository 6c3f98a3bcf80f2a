// Logs the stand-in's server cannot write - transactions open on two
// connections at once - made with the fixture writer, their table with its
// article in the definition, and scanned with the upload handler: the
// increment stops the scan only at a transaction end at which no
// transaction is open anywhere, and the store then holds whole
// transactions.
#include <gtest/gtest.h>

#include "outside/txlog/txlog_file.h"
#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/sync/scan/sync_scan_rig.h"

namespace sync_scan_test {
namespace {

using namespace txlog;

constexpr int32_t kTable = 10;
constexpr uint16_t kA = 5, kB = 7;

class SyncScanFixture : public SyncScanTest {
protected:
    void SetUp() override {
        SyncScanTest::SetUp();
        columns_[0] = SyncColumn{1, COLUMN_DOMAIN_INTEGER, 4, 0, "k", SYNC_COLUMN_KEY};
        columns_[1] = SyncColumn{2, COLUMN_DOMAIN_VARCHAR, 80, 0, "v", SYNC_COLUMN_NULLABLE};
        article_ = SyncArticleTable{};
        article_.table_id = kTable;
        article_.columns = columns_;
        article_.column_count = 2;
        article_.column_capacity = 2;
        article_.row_bytes = RowBitAreaBytes(RowColumnBits(COLUMN_DOMAIN_INTEGER, false) +
                                             RowColumnBits(COLUMN_DOMAIN_VARCHAR, true));
        article_.first_change = article_.first_ddl = SYNC_ALL_ONES;
        strcpy(article_.name, "t");
        strcpy(article_.owner, "main");
    }

    // Rows of 60 bytes of text: about 70 bytes each to the upload.
    void insert(txlog_fixture::StreamBuilder& b, uint16_t connection, int32_t key) {
        static const std::string text(60, 'v');
        a_value row[2] = {int_value(key), text_value(text.c_str())};
        a_article_value in[1];
        in[0].kind = 1;
        b.op(kInsert).insert(table_, connection, row, in);
    }
    void commit(txlog_fixture::StreamBuilder& b, uint16_t connection) {
        b.op(kCommit).simple(kCommit, connection);
    }

    // The log: connection B opens a transaction first when `b_open`; A
    // commits two rows, then one more; B commits last.
    void writeLog(bool b_open) {
        const uint32_t when = c_ops::stored_time(2026, 12, 13, 10, 0);
        txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
        table_ = txlog_fixture::keyed_table(80, kTable, "main", "t");
        static const a_article articles[] = {{1, nullptr, nullptr, nullptr, 0}};
        table_.articles = articles;
        table_.article_count = 1;
        b.op(kStartup).timed(kStartup, 0, when);
        b.op(kConnect).connect(kA, "DBA", when);
        b.op(kConnect).connect(kB, "DBA", when);
        b.op(kDefineTable).define_table(table_, kA);
        if (b_open) insert(b, kB, 100);
        insert(b, kA, 1);
        insert(b, kA, 2);
        commit(b, kA);
        insert(b, kA, 3);
        commit(b, kA);
        if (b_open) commit(b, kB);
        const txlog_fixture::OpStream stream = b.finish();
        txlog::a_options options = txlog_fixture::options_of(stream.format, 1024);
        const txlog_fixture::Bytes image = txlog_fixture::log_file(options, stream.bytes);
        log_path_ = dir_.file("fixture.log");
        testing_util::write_file(log_path_, std::string(image.begin(), image.end()));
    }

    testing_util::TempDir dir_;
    a_table table_{};
    SyncColumn columns_[2];
    SyncArticleTable article_{};
};

TEST_F(SyncScanFixture, IncrementWaitsForEveryOpenTransaction) {
    struct Case {
        bool b_open;
        uint32_t increment;
        int status;
        uint32_t rows;
    };
    for (const Case& c : {Case{true, 100, 249, 4}, Case{false, 100, 249, 2}, Case{false, 1000, 0, 3},
                          Case{true, 0, 0, 4}}) {
        closeRun();
        writeLog(c.b_open);
        openRunOver({&article_}, {{{1, 0}}}, c.increment);
        EXPECT_EQ(scan(), c.status) << c.b_open << " " << c.increment;
        EXPECT_EQ(sets_.set(0)->store->rowCount(), c.rows) << c.b_open << " " << c.increment;
        EXPECT_EQ(SyncOpenTransactionCount(), 0u);
    }
}

// A row whose image outgrows the static buffer, its text spilled by the
// scanner into its value stream: written from the heap, read back whole.
TEST_F(SyncScanFixture, ImageLargerThanTheStaticBuffer) {
    const uint32_t when = c_ops::stored_time(2026, 12, 13, 10, 0);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    table_ = txlog_fixture::keyed_table(50000, kTable, "main", "t");
    static const a_article articles[] = {{1, nullptr, nullptr, nullptr, 0}};
    table_.articles = articles;
    table_.article_count = 1;
    columns_[1].width = 50000;
    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(kA, "DBA", when);
    b.op(kDefineTable).define_table(table_, kA);
    std::string big(40000, 'x');
    for (size_t i = 0; i < big.size(); i += 97) big[i] = (char)('a' + i % 26);
    a_value row[2] = {int_value(1), text_value(big.c_str())};
    a_article_value in[1];
    in[0].kind = 1;
    b.op(kInsert).insert(table_, kA, row, in);
    commit(b, kA);
    const txlog_fixture::OpStream stream = b.finish();
    const txlog_fixture::Bytes image =
        txlog_fixture::log_file(txlog_fixture::options_of(stream.format, 1024), stream.bytes);
    log_path_ = dir_.file("big.log");
    testing_util::write_file(log_path_, std::string(image.begin(), image.end()));
    openRunOver({&article_}, {{{1, 0}}});
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(sets_.set(0)->store->rowCount(), 1u);
    std::string record;
    sets_.set(0)->store->forEachRow([&](const UploadRowView& r) {
        EXPECT_EQ(sets_.stream(0, kTable)->replayRecord(r.record, collect, &record, nullptr), 1);
        return true;
    });
    ASSERT_GT(record.size(), big.size());
    RowReader reader;
    const auto* at = (const uint8_t*)record.data();
    ASSERT_TRUE(reader.startChecked(at + UPLOAD_PART_HEADER, at + record.size(), article_.row_bytes, true));
    int32_t key = 0;
    ASSERT_TRUE(reader.getInt32(&key));
    std::vector<char> text(50001);
    uint32_t length = 0;
    ASSERT_TRUE(reader.getStringN(1, text.data(), text.size(), &length));
    EXPECT_EQ(key, 1);
    EXPECT_EQ(std::string(text.data(), length), big);
}

}  // namespace
}  // namespace sync_scan_test
