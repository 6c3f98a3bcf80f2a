// The applier's uploaded-row check against a real upload row store: in a
// download-only synchronisation a downloaded row whose key this
// synchronisation uploads fails the table (11217) before it is applied,
// upserts and deletes alike; another key goes through, and without
// download-only nothing is checked. The operators record the rows instead
// of executing SQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/download_fixture.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "tests/vostras/sync/rows/upload_store_fixture.h"
#include "vostras/sync/row_operator.h"
#include "vostras/sync/sync_apply_table.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"

using vostras_test::trapped;

namespace apply_uploaded_test {
namespace {

using UploadedRows = sync_rows_test::UploadStoreTest;

// Feeds a download section to the applier from bytes held in a vector, in one forward pass with no
// way to rewind, so each section needs a new object.
class Memory : public RPInputSyncStream {
public:
    Memory(std::vector<uint8_t> bytes, uint16_t bits) : RPInputSyncStream(bits), bytes_(std::move(bytes)) {}

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override {
        // The read is clipped to what is left: with 10 bytes held and 8 already read, a request
        // for 4 returns 2, and the next returns 0. Because at_ never passes the size, the
        // subtraction cannot wrap.
        const size_t n = std::min<size_t>(count, bytes_.size() - at_);
        if (n > 0) memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<uint32_t>(n);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// Cells over storage of their own; each row applied is counted.
class Recorder : public RowOperator {
public:
    explicit Recorder(const SyncArticleTable* table) : table_(table) {}
    ~Recorder() override { buffer_.release(); }
    void setRowShape(int32_t shape) override { shape_ = shape; }
    RowBuffer* rowBuffer() override {
        // The cells are built on the first call and kept. The shape therefore has to be set before
        // that call; a later setRowShape leaves the existing cells as they are.
        if (buffer_.cells != nullptr) return &buffer_;
        // A keys-only row takes the first two columns, which works because the test's table puts
        // its two key columns first. Any other shape takes every column, and the storage has room
        // for three at most.
        const uint32_t n = shape_ == ROW_KEYS ? 2 : table_->column_count;
        EXPECT_TRUE(buffer_.init(static_cast<int32_t>(n), 1));
        for (uint32_t i = 0; i < n; ++i) {
            RowCell& c = buffer_.cells[i];
            c.domain = table_->columns[i].domain;
            c.column_class = RowColumnClass(c.domain);
            // The cell points into this object's own arrays, so the row buffer is usable only
            // while the operator lives. Each column has 32 bytes, ample for the widest one here,
            // which is 10.
            c.value = storage_[i];
            c.indicator = &indicators_[i];
            c.capacity = table_->columns[i].width;
            c.flags = static_cast<uint8_t>(ROW_CELL_BOUND | (table_->columns[i].nullable() ? ROW_CELL_NULLABLE : 0));
        }
        return &buffer_;
    }
    int applyRow() override {
        ++applied();
        return 1;
    }
    int prepare() override { return 1; }
    int flush() override { return 1; }
    int lastErrorIsMinus828() override { return 0; }
    int32_t lastSqlcode() override { return 0; }
    char* lastErrorText(char* buffer, int size) override {
        if (size > 0) buffer[0] = '\0';
        return buffer;
    }
    // The applier creates its operators through the seams, so the test holds no pointer to them. A
    // static count lets it see rows applied by whichever operator was used, but it also carries
    // over from one run to the next.
    static int& applied() {
        static int n = 0;
        return n;
    }

private:
    const SyncArticleTable* table_;
    int32_t shape_ = ROW_ALL;
    RowBuffer buffer_{};
    uint8_t storage_[3][32] = {};
    int16_t indicators_[3] = {};
};

RowOperator* make(SyncDatabase*, const SyncArticleTable* table, int) { return new Recorder(table); }
// Nothing is deleted here, so the caller's counter is simply set to zero.
RowOperator* make_all(SyncDatabase*, const SyncArticleTable* table, int, uint32_t* counter) {
    *counter = 0;
    return new Recorder(table);
}
int skip(SyncContext* c, RPInputSyncStream* in, RowBuffer* b, SyncDatabase* db, DomainPrintRecord*) {
    return SkipDownloadRowLongValues(c, in, b, db);
}
// The same factory fills the first two places, so upserts and deletes both end in the one shared
// count.
constexpr SyncApplySeams kSeams = {make, make, make_all, skip};

TEST_F(UploadedRows, ADownloadOnlyRowWhoseKeyIsUploadedFailsTheTable) {
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        // Table 300 uploads the row ("k5", 35).
        apply({&target}, 300, 5, op(1, 300, 5, "here", false, false), false);
        // The key columns must stay at the front, since the recorder's keys-only row is cut from
        // the start of this array.
        SyncColumn columns[3] = {};
        columns[0].domain = COLUMN_DOMAIN_VARCHAR;
        columns[0].width = 10;
        columns[0].flags = SYNC_COLUMN_KEY;
        columns[1].domain = COLUMN_DOMAIN_SMALLINT;
        columns[1].flags = SYNC_COLUMN_KEY;
        columns[2].domain = COLUMN_DOMAIN_BINARY;
        columns[2].width = 10;
        columns[2].flags = SYNC_COLUMN_NULLABLE;
        SyncArticleTable table{};
        table.table_id = 300;
        snprintf(table.name, sizeof table.name, "t300");
        table.columns = columns;
        table.column_count = table.column_capacity = 3;
        table.key_bits = 1;
        UploadTableSet set;
        set.store = target.store;
        SyncDatabase db{};
        SyncContext context{};
        context.db = &db;
        context.current_set = &set;
        // Messages go to the recorder that take_texts empties, which is how the 11217 report is
        // checked below.
        context.error_callback = vostras_test::record_text;
        // The third case changes only the text half of the key, so a check that compared just the
        // number 35 would wrongly refuse it. The fourth repeats the first record with only the
        // flag changed.
        struct Case {
            const char* name;
            const char* record;
            bool download_only;
            int status;
            int applied;
        } cases[] = {
            {"upsert of the uploaded key", "upsert 'k5' | 35 | 0x01", true, 1, 0},
            {"delete of the uploaded key", "delete 'k5' | 35", true, 1, 0},
            {"another key", "upsert 'k6' | 35 | NULL", true, 0, 1},
            {"not download-only", "upsert 'k5' | 35 | 0x01", false, 0, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            (void)vostras_test::take_texts();
            // The count is static, so without this reset a case would also see the rows of those
            // before it.
            Recorder::applied() = 0;
            context.download_only = c.download_only;
            const auto bytes = download_fixture::download(std::string("table t300 8 1 / 11?\n") + c.record + "\nend\n");
            Memory in(bytes, 1);
            ASSERT_EQ(in.open(nullptr, nullptr), 0);
            int32_t flag = 0;
            uint32_t upserts = 0, deletes = 0;
            EXPECT_EQ(ApplyDownloadTableWith(&kSeams, &db, nullptr, &table, &in, &context, &flag, &upserts, &deletes),
                      c.status);
            // Zero on the refused cases shows that the check came before the row reached an
            // operator, not merely that the table failed afterwards.
            EXPECT_EQ(Recorder::applied(), c.applied);
            const std::vector<std::string> reports = vostras_test::take_texts();
            if (c.status == 1) {
                EXPECT_EQ(reports, std::vector<std::string>{vostras_test::id_text(11217, {"t300"})});
            } else {
                EXPECT_TRUE(reports.empty());
            }
        }
    }), 0);
}

}  // namespace
}  // namespace apply_uploaded_test
