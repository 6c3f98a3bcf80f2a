// The domain mappers' tests: table sections made by syncserv's own download
// writer from script text, read through a file-based download stream (or
// through a real syncserv and the stand-in stream library), into cells a
// test lays out by hand or into the cells of real row operators on a real
// fenro9 server.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/download_fixture.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "utils/ut_minutes.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/row_operator.h"
#include "vostras/sync/sync_domain_mappers.h"
#include "vostras/sync/sync_download_stream.h"

namespace domain_mapper_rig {

using download_fixture::Bytes;

using sync_db_test::column;
using sync_db_test::K;
using sync_db_test::N;

// A table descriptor over its own column vector, its bit counts set as the
// catalogue sets them.
struct Table {
    std::vector<SyncColumn> columns;
    SyncArticleTable t{};
    Table(const char* name, std::vector<SyncColumn> c, uint32_t id = 7) : columns(std::move(c)) {
        snprintf(t.owner, sizeof t.owner, "%s", "DBA");
        snprintf(t.name, sizeof t.name, "%s", name);
        t.table_id = id;
        t.columns = columns.data();
        t.column_count = static_cast<uint32_t>(columns.size());
        t.column_capacity = t.column_count;
        uint32_t bits = 0, key_bits = 0;
        for (const SyncColumn& col : columns) {
            const unsigned b = RowColumnBits(static_cast<uint8_t>(col.domain), col.nullable());
            bits += b;
            if (col.key()) {
                key_bits += b;
                ++t.key_count;
            }
        }
        t.row_bytes = RowBitAreaBytes(bits);
        t.key_bits = static_cast<uint16_t>(key_bits);
    }
};

// The minute number of a calendar date and time.
inline uint32_t minute_of(int year, int month, int day, int hour = 0, int minute = 0) {
    ut_dt_record r;
    r.year = static_cast<uint16_t>(year);
    r.month = static_cast<uint8_t>(month - 1);
    r.day = static_cast<uint8_t>(day);
    r.hour = static_cast<uint8_t>(hour);
    r.minute = static_cast<uint8_t>(minute);
    ut_dt_stamp s;
    ut_dt_stamp_from_record(&r, &s);
    return s.minute;
}

// A download section's bytes read from a file, positioned after its first
// tag when one is asked for.
struct Section {
    download_fixture::TempFile file;
    FileBasedSyncStream stream;
    Section(const Bytes& bytes, uint16_t bits) : file(bytes), stream(file.fd, bits) {
        EXPECT_EQ(stream.open(nullptr, nullptr), 0);
    }
    explicit Section(const std::string& script, uint16_t bits) : Section(download_fixture::download(script), bits) {}
    // The next row record begun: its tag.
    int nextRow() {
        const int tag = stream.readTag();
        if (tag == 1 || tag == 2) {
            EXPECT_TRUE(stream.beginRow(false));
        }
        return tag;
    }
};

// One row of cells laid out by hand, each with storage of its own followed
// by guard bytes that nothing may touch.
class HandRow {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;

    struct ColumnShape {
        int32_t domain;
        bool nullable;
        uint32_t capacity = 0;  // texts and binaries
        uint16_t precision = 0;
        uint16_t scale = 0;
    };
    explicit HandRow(const std::vector<ColumnShape>& shapes) {
        EXPECT_TRUE(buffer_.init(static_cast<int32_t>(shapes.size()), 1));
        storage_.resize(shapes.size());
        indicators_.assign(shapes.size(), 7);
        for (size_t i = 0; i < shapes.size(); ++i) {
            const ColumnShape& s = shapes[i];
            size_t size = 16;
            if (s.domain == 7 || s.domain == 8 || s.domain == 9) size = s.capacity + 3;
            if (s.domain == 11 || s.domain == 28) size = s.capacity + 2;
            if (s.domain == 29) size = 18;
            if (s.domain == 3 || s.domain == 27) size = s.precision / 2u + 1;
            if (s.domain == 10 || s.domain == 12) size = ROW_LONG_NAME_SIZE;
            sizes_.push_back(size);
            storage_[i].assign(size + kGuard, kGuardByte);
            RowCell& c = buffer_.cells[i];
            c.domain = s.domain;
            c.column_class = RowColumnClass(static_cast<uint32_t>(s.domain));
            c.precision = s.precision;
            c.scale = s.scale;
            c.value = storage_[i].data();
            c.indicator = &indicators_[i];
            c.flags = static_cast<uint8_t>(ROW_CELL_BOUND | (s.nullable ? ROW_CELL_NULLABLE : 0));
            c.capacity = s.capacity;
        }
    }
    ~HandRow() { buffer_.release(); }
    HandRow(const HandRow&) = delete;
    HandRow& operator=(const HandRow&) = delete;

    RowBuffer* buffer() { return &buffer_; }
    RowCell& cell(size_t i) { return buffer_.cells[i]; }
    int16_t indicator(size_t i) const { return indicators_[i]; }
    const uint8_t* value(size_t i) const { return storage_[i].data(); }
    template <typename T>
    T as(size_t i) const {
        T v;
        memcpy(&v, storage_[i].data(), sizeof v);
        return v;
    }
    std::string text(size_t i) const {
        uint16_t n;
        memcpy(&n, storage_[i].data(), 2);
        return std::string(reinterpret_cast<const char*>(storage_[i].data()) + 2, n);
    }
    // Every cell's guard bytes as they were made.
    bool guardsWhole() const {
        for (size_t i = 0; i < storage_.size(); ++i)
            for (size_t k = sizes_[i]; k < storage_[i].size(); ++k)
                if (storage_[i][k] != kGuardByte) return false;
        return true;
    }

private:
    RowBuffer buffer_{};
    std::vector<std::vector<uint8_t>> storage_;
    std::vector<size_t> sizes_;
    std::vector<int16_t> indicators_;
};

// Runs the row mapper on the stream's begun row and ends the row.
inline int map_row(RowBuffer* buffer, RPInputSyncStream* s, DomainMapOutcome* outcome = nullptr,
                   int32_t* longs = nullptr) {
    RPDomainMapper m(buffer, s);
    const int r = m.map();
    s->endRow();
    if (outcome != nullptr) *outcome = m.outcome();
    if (longs != nullptr) *longs = m.longColumns();
    return r;
}

}  // namespace domain_mapper_rig
