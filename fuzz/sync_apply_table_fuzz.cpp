// Arbitrary bytes applied as one table's section of a download: the leading
// bytes draw a table (up to eight columns of any domain, nullable or not,
// of any width, the first ones its key), whether the rows are shown, and a
// small read buffer; the rest is the section, read through a memory input
// stream by the per-table applier into the cells of recording operators
// that execute no SQL (long values passed over). Every value must stay
// within the cell it was read for, and the applier must answer one of its
// statuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/sync_memory_stream.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/row_operator.h"
#include "vostras/sync/sync_apply_table.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"

namespace sync_apply_table_fuzz {

namespace {

constexpr size_t kHeader = 2;
constexpr size_t kColumnBytes = 3;
constexpr uint32_t kMaxColumns = 8;

// Cells over storage of exactly the size a real operator's SQLDA gives
// them, so a value past its cell is a read or write out of bounds.
class RecordingOperator : public RowOperator {
public:
    RecordingOperator(const SyncArticleTable* table, uint32_t* counter) : table_(table), counter_(counter) {}
    ~RecordingOperator() override {
        for (uint8_t* p : storage_) delete[] p;
        buffer_.release();
    }
    void setRowShape(int32_t shape) override { shape_ = shape; }
    RowBuffer* rowBuffer() override {
        if (buffer_.cells != nullptr) return &buffer_;
        std::vector<uint32_t> order;
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t i = 0; i < table_->column_count; ++i)
                if (table_->columns[i].key() == (pass == 0) && (pass == 0 || shape_ != ROW_KEYS)) order.push_back(i);
        if (!buffer_.init(static_cast<int32_t>(order.size()), 1)) abort();
        indicators_.assign(order.size(), 0);
        for (size_t k = 0; k < order.size(); ++k) {
            const SyncColumn& c = table_->columns[order[k]];
            RowCell& cell = buffer_.cells[k];
            cell.domain = c.domain;
            cell.column_class = RowColumnClass(c.domain);
            uint32_t size = cell.column_class == ROW_CLASS_LONG ? ROW_LONG_NAME_SIZE
                                                                : RowScratchSize(cell.column_class, c);
            if (size == 0) size = 1;
            uint8_t* p = new uint8_t[size]();
            storage_.push_back(p);
            cell.value = p;
            cell.indicator = &indicators_[k];
            cell.flags = static_cast<uint8_t>(ROW_CELL_BOUND | (c.nullable() ? ROW_CELL_NULLABLE : 0));
            cell.precision = c.width;
            cell.scale = c.scale;
            cell.capacity = c.width;
            if (cell.column_class == ROW_CLASS_LONG) memcpy(p, "v", 2);
        }
        return &buffer_;
    }
    // Records the row: every varying value's length within its cell.
    int applyRow() override {
        if (counter_ != nullptr) *counter_ = 0;
        for (int32_t k = 0; k < buffer_.columns; ++k) {
            const RowCell& cell = buffer_.cells[k];
            if ((cell.column_class == 9 || cell.column_class == 11) && *cell.indicator == 0) {
                uint16_t length = 0;
                memcpy(&length, cell.value, sizeof length);
                if (length > cell.capacity) abort();
            }
        }
        ++rows_;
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

private:
    const SyncArticleTable* table_;
    uint32_t* counter_;
    int32_t shape_ = ROW_ALL;
    RowBuffer buffer_{};
    std::vector<uint8_t*> storage_;
    std::vector<int16_t> indicators_;
    uint32_t rows_ = 0;
};

RowOperator* make_row(SyncDatabase*, const SyncArticleTable* table, int) { return new RecordingOperator(table, nullptr); }
RowOperator* make_all(SyncDatabase*, const SyncArticleTable* table, int, uint32_t* counter) {
    return new RecordingOperator(table, counter);
}
int skip_longs(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase* db, DomainPrintRecord*) {
    return SkipDownloadRowLongValues(context, in, buffer, db);
}
constexpr SyncApplySeams kSeams = {make_row, make_row, make_all, skip_longs};

// Every domain the row format knows, and one it does not.
constexpr uint8_t kDomains[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 19, 20, 21, 22, 23, 24, 27, 28, 29, 31};

}  // namespace

ZRV_FUZZ_ENTRY(sync_apply_table)(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint32_t columns = 1 + data[0] % kMaxColumns;
    const uint32_t keys = 1 + (data[1] & 7) % columns;
    const bool show = (data[1] & 0x08) != 0;
    const bool small_buffer = (data[1] & 0x10) != 0;
    if (size < kHeader + columns * kColumnBytes) return 0;
    std::vector<SyncColumn> cs(columns);
    uint32_t bits = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        const uint8_t* d = data + kHeader + i * kColumnBytes;
        SyncColumn& c = cs[i];
        c = SyncColumn{};
        c.column_id = i + 1;
        c.domain = kDomains[d[0] % sizeof kDomains];
        c.width = static_cast<uint16_t>(1 + d[1] % 64);
        c.scale = static_cast<uint16_t>(d[2] % (c.width + 1));
        c.flags = static_cast<uint8_t>((i < keys ? SYNC_COLUMN_KEY : 0) |
                                       ((d[2] & 0x80) != 0 && i >= keys ? SYNC_COLUMN_NULLABLE : 0));
        snprintf(c.name, sizeof c.name, "c%u", i);
        bits += RowColumnBits(static_cast<uint8_t>(c.domain), c.nullable());
    }
    SyncArticleTable table{};
    table.columns = cs.data();
    table.column_count = columns;
    snprintf(table.name, sizeof table.name, "t");
    snprintf(table.owner, sizeof table.owner, "DBA");
    const size_t at = kHeader + columns * kColumnBytes;

    MemorySyncStream in(data + at, size - at, RowBitAreaBytes(bits));
    if (small_buffer) in.setBufferLimitForTest(0x10000 + 64);
    if (in.open(nullptr, nullptr) != 0) return 0;
    SyncDatabase db{};
    uint32_t verbose = show ? SYNC_VERBOSE_WORD_ROW_VALUES | SYNC_VERBOSE_WORD_ROW_COUNTS : 0;
    SyncContext context{};
    context.db = &db;
    context.verbose_word = &verbose;
    int32_t server_error = 0;
    uint32_t upserts = 0, deletes = 0;
    const int status =
        ApplyDownloadTableWith(&kSeams, &db, nullptr, &table, &in, &context, &server_error, &upserts, &deletes);
    if (status != 0 && status != 1 && status != 5 && status != 6 && status != 8) abort();
    return 0;
}

}  // namespace sync_apply_table_fuzz
