// Domain mappers: how one downloaded row moves between the download input
// stream and a row operator's row buffer, cell by cell, by each column's
// domain. The per-table applier runs them on the same row buffer for every
// row record:
//   RPDomainMapper       reads the row's values (and NULL bits) into the
//                        cells, optionally asking the upload row store
//                        whether this synchronisation uploads the same key;
//   BlobDomainMapper     reads the pieces of each long value after the row
//                        and assembles them in the cell's SQL variable;
//   SkipBlobDomainMapper passes over those pieces (rows to delete);
//   PrintDomainMapper    shows the row's values through a message callback.
// Every value is bounded by its cell: a text, binary or decimal that does
// not fit the cell it is meant for is refused as a malformed row, never
// written past the cell.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "vostra9.h"
#include "vostras/sync/row_operator.h"

class RPInputSyncStream;
class UploadRowStore;
struct SyncArticleTable;
struct SyncDatabase;

// What BlobDomainMapper keeps of each long value for PrintDomainMapper: its
// total length and its first bytes. 40 bytes, one per long column of a row.
constexpr uint32_t DOMAIN_PRINT_FIRST_BYTES = 32;
struct DomainPrintRecord {
    uint64_t total;
    uint8_t first[DOMAIN_PRINT_FIRST_BYTES];
};
static_assert(sizeof(DomainPrintRecord) == 40, "print records are 40 bytes apart");

// The uploaded-row check's view of a table: which cell ends the key (1-based,
// in row-buffer order, key columns first) and what the upload row store
// compares (the table's key prefix and the key's bit count).
struct DomainKeyDescriptor {
    int32_t last_key_column;
    uint32_t prefix_length;
    uint8_t prefix[8];
    uint32_t bit_count;
};
// The descriptor of a table whose row buffer holds its key columns first
// (row shapes 1 and 2).
void DomainKeyDescriptorFor(const SyncArticleTable* table, DomainKeyDescriptor* out);

// What a mapper leaves behind besides its result.
enum DomainMapOutcome : int32_t {
    DOMAIN_MAP_OK = 0,
    DOMAIN_MAP_STREAM_FAILED = 1,  // the stream failed or ended mid-row
    // A value longer than its cell, out of its cell's range or malformed.
    // The stream is left sound (not failed): the row is a protocol error
    // (8913, status 8), not a communication failure.
    DOMAIN_MAP_MALFORMED = 2,
    DOMAIN_MAP_SQL_FAILED = 3,     // BlobDomainMapper: a statement failed (8888 reported)
    DOMAIN_MAP_NO_MEMORY = 4,      // BlobDomainMapper: no piece buffer
};

class DomainMapper {
public:
    // 1 on success, 0 on failure (outcome() tells which).
    virtual int map() = 0;
    virtual ~DomainMapper() = default;

    DomainMapOutcome outcome() const { return outcome_; }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

protected:
    DomainMapper(RowBuffer* buffer, RPInputSyncStream* stream) : buffer_(buffer), stream_(stream) {}
    RowCell* currentRow() { return buffer_->row(buffer_->current_row); }

    RowBuffer* buffer_;
    RPInputSyncStream* stream_;
    DomainMapOutcome outcome_ = DOMAIN_MAP_OK;
};

class RPDomainMapper : public DomainMapper {
public:
    // The stream must have begun a row (RPInputSyncStream::beginRow).
    RPDomainMapper(RowBuffer* buffer, RPInputSyncStream* stream) : DomainMapper(buffer, stream) {}
    // Turns the uploaded-row check on; both must outlive the mapper.
    void setKeyCheck(const DomainKeyDescriptor* key, UploadRowStore* store) {
        key_ = key;
        store_ = store;
    }
    // Fills the current row; 1 when the stream is sound afterwards and every
    // value fitted its cell.
    int map() override;

    int32_t uploadedRow() const { return uploaded_row_; }
    int32_t longColumns() const { return long_columns_; }

private:
    const DomainKeyDescriptor* key_ = nullptr;
    UploadRowStore* store_ = nullptr;
    int32_t uploaded_row_ = 0;
    int32_t long_columns_ = 0;
};

class BlobDomainMapper : public DomainMapper {
public:
    // Every append but a value's last carries exactly this many bytes. The
    // piece goes as a long varying binary (sqlda_long): a varying binary's
    // 16-bit declared length cannot describe a buffer holding 32767 bytes
    // after its length word, and the client library refuses a value longer
    // than its buffer.
    static constexpr uint32_t kPieceMax = 32767;
    static constexpr uint32_t kPieceHeader = 12;  // sqlda_long's three lengths
    static constexpr uint32_t kPieceBufferSize = kPieceHeader + kPieceMax + 1;

    // `prints`: one record per long column of the row, or null.
    BlobDomainMapper(RowBuffer* buffer, RPInputSyncStream* stream, SyncDatabase* owner, DomainPrintRecord* prints);
    ~BlobDomainMapper() override;
    // 1 when every long value of the row was read and stored.
    int map() override;

private:
    int longValue(RowCell* cell, DomainPrintRecord* print);
    bool prepare(const char* text);
    bool execute(SQLDA* input);
    bool append(DomainPrintRecord* print, uint32_t length);
    void dropStatement();

    SyncDatabase* owner_;
    SQLCA* ca_;
    ToolMessageCallback error_callback_;
    int32_t message_id_;
    SQLDA* sqlda_ = nullptr;
    uint8_t sqlda_bits_ = 0;
    int16_t statement_ = 0;
    bool prepared_ = false;
    uint8_t* piece_ = nullptr;  // an sqlda_long of up to kPieceMax bytes
    DomainPrintRecord* prints_;
};

class SkipBlobDomainMapper : public DomainMapper {
public:
    SkipBlobDomainMapper(RowBuffer* buffer, RPInputSyncStream* stream) : DomainMapper(buffer, stream) {}
    // 1 when every non-NULL long value was passed over.
    int map() override;
};

class PrintDomainMapper : public DomainMapper {
public:
    // `shape` is the row shape the row buffer was filled in (ROW_KEYS_THEN_REST
    // for upserts, ROW_KEYS for deletes): it says which column each cell is.
    // `prints` as BlobDomainMapper filled them for the row, or null.
    PrintDomainMapper(RowBuffer* buffer, ToolMessageCallback warning_callback, SyncDatabase* owner,
                      const SyncArticleTable* table, int32_t shape, const DomainPrintRecord* prints);
    // Shows the row; always 1.
    int map() override;

private:
    ToolMessageCallback callback_;
    SyncDatabase* owner_;
    const SyncArticleTable* table_;
    int32_t shape_;
    const DomainPrintRecord* prints_;
};
