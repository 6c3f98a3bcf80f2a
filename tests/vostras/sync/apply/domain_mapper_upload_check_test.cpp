// The row mapper's uploaded-row check against a real upload row store: a
// downloaded row whose key (the bit area masked to the key's bits, and the
// key values) the store holds is flagged, whatever the row's other bits and
// values; another key, or the check turned off, is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/rows/upload_store_fixture.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_domain_mappers.h"
#include "vostras/sync/sync_download_stream.h"

using vostras_test::trapped;

namespace {

using UploadCheck = sync_rows_test::UploadStoreTest;
using sync_rows_test::RowCol;
using sync_rows_test::RowVal;

// A download read from memory.
class MemoryStream : public RPInputSyncStream {
public:
    MemoryStream(std::vector<uint8_t> bytes, uint16_t bits) : RPInputSyncStream(bits), bytes_(std::move(bytes)) {}

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override {
        const size_t n = std::min<size_t>(count, bytes_.size() - at_);
        if (n > 0) memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        if (at_ == bytes_.size()) state_ |= kAtEnd;
        return static_cast<uint32_t>(n);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

TEST_F(UploadCheck, ADownloadedKeyTheUploadHoldsIsFlagged) {
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        // Table 300 uploads the row ("k5", 35).
        apply({&target}, 300, 5, op(1, 300, 5, "here", false, false), false);

        // Its download rows: the key columns (a text, a 16-bit integer with
        // its sign bit), then a nullable binary.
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
        table.columns = columns;
        table.column_count = table.column_capacity = 3;
        table.key_bits = 1;
        DomainKeyDescriptor key;
        DomainKeyDescriptorFor(&table, &key);
        EXPECT_EQ(key.last_key_column, 2);
        EXPECT_EQ(key.bit_count, 1u);
        const std::vector<RowCol> cols = {{COLUMN_DOMAIN_VARCHAR, false},
                                          {COLUMN_DOMAIN_SMALLINT, false},
                                          {COLUMN_DOMAIN_BINARY, true}};
        struct Case {
            const char* name;
            int16_t number;
            bool binary_null;
            bool check;
            int32_t uploaded;
        } cases[] = {
            {"k5", 35, false, true, 1},
            {"k5", 35, true, true, 1},  // the NULL bit beyond the key's is masked away
            {"k5", -35, false, true, 0},
            {"k6", 35, true, true, 0},
            {"k5", 35, false, false, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number) + (c.check ? "" : " unchecked"));
            RowVal binary = sync_rows_test::val_bytes("xy");
            binary.null = c.binary_null;
            std::vector<uint8_t> bytes = {1};
            const std::vector<uint8_t> image = sync_rows_test::encode_row(
                cols, {sync_rows_test::val_bytes(c.name), sync_rows_test::val_int(c.number), binary}, true);
            bytes.insert(bytes.end(), image.begin(), image.end());
            bytes.push_back(0);
            MemoryStream in(bytes, 1);
            ASSERT_EQ(in.open(nullptr, nullptr), 0);
            ASSERT_EQ(in.readTag(), 1);
            ASSERT_TRUE(in.beginRow(false));

            RowBuffer buffer{};
            ASSERT_TRUE(buffer.init(3, 1));
            uint8_t text[16], number[2], bin[16];
            int16_t indicators[3] = {};
            void* values[3] = {text, number, bin};
            for (int i = 0; i < 3; ++i) {
                buffer.cells[i].domain = columns[i].domain;
                buffer.cells[i].value = values[i];
                buffer.cells[i].indicator = &indicators[i];
                buffer.cells[i].flags = static_cast<uint8_t>(ROW_CELL_BOUND | (columns[i].nullable() ? ROW_CELL_NULLABLE : 0));
                buffer.cells[i].capacity = columns[i].width;
            }
            RPDomainMapper m(&buffer, &in);
            if (c.check) m.setKeyCheck(&key, target.store);
            EXPECT_EQ(m.map(), 1);
            in.endRow();
            EXPECT_EQ(m.uploadedRow(), c.uploaded);
            EXPECT_EQ(indicators[2], c.binary_null ? -1 : 0);
            EXPECT_EQ(in.readTag(), 0);
            buffer.release();
        }
    }), 0);
}

}  // namespace
