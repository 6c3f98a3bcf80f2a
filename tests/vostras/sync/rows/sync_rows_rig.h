// The rig of the blob manager's and the upload row store's tests: a
// temporary store opened on the temporary store's rig (logged callbacks,
// the tools' fatal handler that raises the error trap, a folder of the
// test's own), the blob manager over its pages, and log table definitions
// bound to upload tables the way the log scan binds them.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/temp_store_rig.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/temp_store.h"

namespace sync_rows_test {

// One column of a test table: its domain, whether it allows NULL, whether
// it is a key column of the log's definition, and whether the upload table
// has it.
struct ColumnSpec {
    uint8_t domain;
    bool nullable = false;
    bool key = false;
    bool bound = true;
};

// A log table definition whose columns are bound to an article table's
// columns, with the pointers the binding needs kept in place.
class BoundTable {
public:
    BoundTable(uint32_t id, const std::vector<ColumnSpec>& specs) : specs_(specs) {
        const size_t n = specs.size();
        sync_columns_.resize(n);
        resolve_columns_.resize(n);
        schema_columns_.resize(n);
        names_.resize(n);
        unsigned bits = 0;
        for (size_t k = 0; k < n; ++k) {
            names_[k] = "c" + std::to_string(k);
            SyncColumn& s = sync_columns_[k];
            s = SyncColumn{};
            s.column_id = (uint32_t)k + 1;
            s.domain = specs[k].domain;
            s.flags = (uint8_t)((specs[k].nullable ? SYNC_COLUMN_NULLABLE : 0) | (specs[k].key ? SYNC_COLUMN_KEY : 0));
            resolve_columns_[k] = LogResolveColumn{names_[k].c_str(), &s};
            SchemaColumn& c = schema_columns_[k];
            c = SchemaColumn{};
            c.index = (uint32_t)k;
            c.info = specs[k].bound ? &resolve_columns_[k] : nullptr;
            c.flags = (uint8_t)((specs[k].key ? SCHEMA_COLUMN_KEY : 0) |
                                (specs[k].nullable ? SCHEMA_COLUMN_NULLABLE : 0));
            if (specs[k].bound) bits += RowColumnBits(specs[k].domain, specs[k].nullable);
        }
        article_ = SyncArticleTable{};
        article_.table_id = id;
        article_.columns = sync_columns_.data();
        article_.column_count = (uint32_t)n;
        article_.row_bytes = RowBitAreaBytes(bits);
        article_.first_change = article_.first_ddl = UPLOAD_NO_OFFSET;
        resolve_table_ = LogResolveTable{id, &article_, resolve_columns_.data(), (uint32_t)n};
        table_ = SchemaTable{};
        table_.id = id;
        table_.column_count = (uint32_t)n;
        table_.columns = schema_columns_.data();
        table_.info = &resolve_table_;
    }
    BoundTable(const BoundTable&) = delete;
    BoundTable& operator=(const BoundTable&) = delete;

    const SchemaTable* table() const { return &table_; }
    SyncArticleTable* article() { return &article_; }
    uint32_t id() const { return table_.id; }
    uint16_t rowBytes() const { return article_.row_bytes; }
    const std::vector<ColumnSpec>& specs() const { return specs_; }

private:
    std::vector<ColumnSpec> specs_;
    std::vector<std::string> names_;
    std::vector<SyncColumn> sync_columns_;
    std::vector<LogResolveColumn> resolve_columns_;
    std::vector<SchemaColumn> schema_columns_;
    SyncArticleTable article_{};
    LogResolveTable resolve_table_{};
    SchemaTable table_{};
};

// A part of operation data: header, image, blob positions.
inline std::string op_part(uint32_t data_code, const std::vector<uint8_t>& image,
                           const std::vector<TempRowPosition>& blobs) {
    std::string part(UPLOAD_PART_HEADER, '\0');
    const uint32_t image_end = UPLOAD_PART_HEADER + (uint32_t)image.size();
    const uint32_t end = image_end + SYNC_BLOB_POSITION_BYTES * (uint32_t)blobs.size();
    for (int i = 0; i < 4; ++i) {
        part[i] = (char)(data_code >> (8 * i));
        part[4 + i] = (char)(image_end >> (8 * i));
        part[8 + i] = (char)(end >> (8 * i));
    }
    part.append((const char*)image.data(), image.size());
    for (TempRowPosition p : blobs) {
        char bytes[SYNC_BLOB_POSITION_BYTES];
        SyncBlobPositionStore((uint8_t*)bytes, p);
        part.append(bytes, sizeof bytes);
    }
    return part;
}

// The records of a stream, deleted ones left out, joined piece by piece.
inline int collect_records(void* context, void*, TempRecordInfo* r) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    if (r->continuation && !out->empty()) out->back().append((const char*)r->data, r->length);
    else out->emplace_back((const char*)r->data, r->length);
    return (int)r->length;
}

class SyncRowsTest : public vostras_test::TempStoreTest {
protected:
    void SetUp() override {
        TempStoreTest::SetUp();
        ASSERT_EQ(openStore(0), 1);
    }
    void TearDown() override {
        closeAll();
        EXPECT_EQ(tmp_files(), 0u);
        TempStoreTest::TearDown();
    }
    int openStore(size_t cache_bytes) {
        return store_.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error, vostras_test::log_info,
                           vostras_test::log_fatal, nullptr, 0, 0, 0, cache_bytes, nullptr);
    }
    void closeAll() {
        for (UploadRowStore* s : stores_) UploadRowStore::destroy(s);
        stores_.clear();
        for (TempStream* s : streams_) (void)TempStream::discard(s);
        streams_.clear();
        // The driver deletes the manager through the interface.
        delete blobs_;
        blobs_ = nullptr;
        store_.close();
    }
    TempPageStore* pages() { return store_.pages; }
    SyncBlobMgr* blobs() {
        if (blobs_ == nullptr) blobs_ = SyncBlobMgrLite::create(pages());
        return blobs_;
    }
    TempStream* stream() {
        TempStream* s = store_.createStream(TEMP_POOL_STREAMS);
        if (s != nullptr) streams_.push_back(s);
        return s;
    }
    UploadRowStore* rowStore(uint32_t estimate = 0) {
        UploadRowStore* s = UploadRowStore::create(pages(), blobs(), estimate);
        if (s != nullptr) stores_.push_back(s);
        return s;
    }
    // A blob of the bytes, one reference.
    TempRowPosition blob(const std::string& bytes) {
        blobs()->beginBlob();
        blobs()->appendBytes(bytes.data(), (uint32_t)bytes.size());
        uint32_t length = 0;
        return blobs()->endBlob(&length);
    }
    static std::vector<std::string> records(TempStream* s) {
        std::vector<std::string> out;
        EXPECT_EQ(s->replay(0, 0, 0, collect_records, &out, nullptr), 1);
        return out;
    }

    TempStore store_{};
    SyncBlobMgr* blobs_ = nullptr;
    std::vector<TempStream*> streams_;
    std::vector<UploadRowStore*> stores_;
};

}  // namespace sync_rows_test
