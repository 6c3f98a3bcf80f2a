// The domain mappers (sync_domain_mappers.h): each domain's read from the
// download stream into its cell's SQLDA form and its display text, the long
// values' assembly in SQL variables through appends of a fixed size, and
// the walks over a row that apply them cell by cell.
#include "vostras/sync/sync_domain_mappers.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "utils/ut_alloc.h"
#include "utils/ut_datetime.h"
#include "utils/ut_dtoa.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_minutes.h"
#include "utils/ut_str.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"

// Turns the rows of a download stream into values bound for SQL statements, and into text for
// display. RPDomainMapper reads a row's cells in column order, but takes only a reference for a
// long value, whose pieces follow the row. Those pieces must then be consumed, either by
// BlobDomainMapper, which appends them to SQL variables, or by SkipBlobDomainMapper, which drops
// them; otherwise the next record is read out of step. PrintDomainMapper works from the filled
// cells and from the print records that BlobDomainMapper leaves, one for each long column in cell
// order. The stream's failed and malformed flags carry read errors between the steps.
static_assert(sizeof(ut_dt_record) == 16, "the embedded-SQL date/time record is 16 bytes");

namespace {

// PrintDomainMapper's text buffer is one byte larger than this, so a formatter that writes 128
// characters still leaves room for the NUL.
constexpr uint32_t kPrintWidth = 128;
constexpr size_t kDateWidth = 127;
constexpr uint32_t kHexPerLine = 16;

bool IsLong(int32_t domain) { return domain == COLUMN_DOMAIN_LONG_VARCHAR || domain == COLUMN_DOMAIN_LONG_BINARY; }

// The readers below test this before they store a value, and RPDomainMapper::map tests it after
// each cell, so a bad read stops the row.
bool Sound(const RPInputSyncStream* s) { return !s->failed() && !s->malformed(); }

void SetLength(void* value, uint32_t length) {
    // The cast keeps the low 16 bits, so a caller's length must not exceed 65535. The memcpy asks
    // nothing of the pointer's alignment.
    const uint16_t word = (uint16_t)length;
    memcpy(value, &word, sizeof word);
}
uint16_t GetLength(const void* value) {
    uint16_t word;
    memcpy(&word, value, sizeof word);
    return word;
}

// A fixed-size value through the stream's plain or nullable read: true when
// the value is NULL (or the stream gave out before it).
template <typename T>
bool ReadFixed(RPInputSyncStream* s, bool nullable, bool (RPInputSyncStream::*plain)(T*),
               bool (RPInputSyncStream::*with_null)(T*), void* to) {
    // The read goes into a zeroed local first, so a read that gives out part-way leaves the cell's
    // old bytes untouched.
    T v{};
    if (nullable) {
        // On NULL the cell's value is not written; the caller records the NULL in the indicator.
        if ((s->*with_null)(&v)) return true;
    } else {
        (void)(s->*plain)(&v);
    }
    if (Sound(s)) memcpy(to, &v, sizeof v);
    return false;
}

// A time stamp (or a date's minute number) stored as the date/time record.
bool ReadStamp(RPInputSyncStream* s, bool nullable, bool (RPInputSyncStream::*plain)(ut_dt_stamp*),
               bool (RPInputSyncStream::*with_null)(ut_dt_stamp*), void* to) {
    ut_dt_stamp stamp;
    if (nullable) {
        if ((s->*with_null)(&stamp)) return true;
    } else {
        (void)(s->*plain)(&stamp);
    }
    if (Sound(s)) {
        // The record goes to the server whole, its padding included.
        ut_dt_record record;
        memset(static_cast<void*>(&record), 0, sizeof record);
        ut_dt_stamp_to_record(&stamp, &record);
        memcpy(to, &record, sizeof record);
    }
    return false;
}

// A date arrives as a count of minutes alone. It becomes a stamp with zero microseconds, so it
// ends in the same 16-byte record as a time stamp.
bool ReadDate(RPInputSyncStream* s, bool nullable, void* to) {
    uint32_t minutes = 0;
    if (nullable) {
        if (s->getDateNull(&minutes)) return true;
    } else {
        (void)s->getDate(&minutes);
    }
    if (Sound(s)) {
        ut_dt_stamp stamp;
        stamp.minute = minutes;
        stamp.microseconds = 0;
        // The record goes to the server whole, its padding included.
        ut_dt_record record;
        memset(static_cast<void*>(&record), 0, sizeof record);
        ut_dt_stamp_to_record(&stamp, &record);
        memcpy(to, &record, sizeof record);
    }
    return false;
}

// The record read whole into a work area, then packed into the cell's
// precision and scale. A value whose integer digits do not fit (a server
// column wider than ours) or that is no valid decimal is malformed: the
// cell would otherwise get a cut value.
bool ReadDecimal(RPInputSyncStream* s, bool nullable, RowCell& cell) {
    uint8_t work[kDecimalMaxBytes];
    if (nullable) {
        if (s->getDecimalNull(work, sizeof work)) return true;
    } else {
        (void)s->getDecimal(work, sizeof work);
    }
    // A result of 0 means that the value could not be packed. That is told through the stream's
    // malformed flag, because the return value only says whether the value is NULL.
    if (Sound(s) && decimal_to_bcd(work, static_cast<uint8_t*>(cell.value), cell.precision, cell.scale) == 0)
        s->markMalformed();
    return false;
}

// Texts and binaries land after their 16-bit length, bounded by the cell.
bool ReadVarying(RPInputSyncStream* s, bool nullable, RowCell& cell, bool text) {
    // The data starts two bytes in, after the length. With the NUL that follows a text, a text
    // cell's area needs capacity + 3 bytes: 13 for a capacity of 10.
    uint8_t* to = static_cast<uint8_t*>(cell.value) + sizeof(uint16_t);
    uint32_t length = 0;
    bool is_null = false;
    if (text) {
        char* out = reinterpret_cast<char*>(to);
        // The NUL lands after the text.
        const size_t capacity = (size_t)cell.capacity + 1;
        // The plain read has no NULL to tell of, so the comma expression runs it for its effect
        // and yields false.
        is_null = nullable ? s->getStringNull(out, capacity, &length) : (s->getString(out, capacity, &length), false);
    } else {
        is_null = nullable ? s->getBinaryNull(to, cell.capacity, &length)
                           : (s->getBinary(to, cell.capacity, &length), false);
    }
    // The length is written last and only for a sound read, so it does not announce bytes that did
    // not arrive.
    if (!is_null && Sound(s)) SetLength(cell.value, length);
    return is_null;
}

// A UUID is laid out like a binary, its length in front, though that length is the same for every
// value. PrintDomainMapper steps over the same two bytes.
bool ReadUuid(RPInputSyncStream* s, bool nullable, RowCell& cell) {
    uint8_t* to = static_cast<uint8_t*>(cell.value) + sizeof(uint16_t);
    const bool is_null = nullable ? s->getUuidNull(to, ROW_UUID_BYTES) : (s->getUuid(to, ROW_UUID_BYTES), false);
    if (!is_null && Sound(s)) SetLength(cell.value, ROW_UUID_BYTES);
    return is_null;
}

// One cell's value (and NULL bit): true when it is NULL.
bool ReadCell(RPInputSyncStream* s, RowCell& cell, int32_t* long_columns) {
    // The flag must agree with the way the row was written: a nullable value has a NULL bit in the
    // stream and a plain one has none, so the wrong read would put the following cells out of
    // step.
    const bool nullable = (cell.flags & ROW_CELL_NULLABLE) != 0;
    void* to = cell.value;
    using S = RPInputSyncStream;
    switch (cell.domain) {
    case COLUMN_DOMAIN_SMALLINT: return ReadFixed<int16_t>(s, nullable, &S::getInt16, &S::getInt16Null, to);
    case COLUMN_DOMAIN_INTEGER: return ReadFixed<int32_t>(s, nullable, &S::getInt32, &S::getInt32Null, to);
    case COLUMN_DOMAIN_NUMERIC:
    case COLUMN_DOMAIN_DECIMAL: return ReadDecimal(s, nullable, cell);
    case COLUMN_DOMAIN_FLOAT: return ReadFixed<float>(s, nullable, &S::getFloat, &S::getFloatNull, to);
    case COLUMN_DOMAIN_DOUBLE: return ReadFixed<double>(s, nullable, &S::getDouble, &S::getDoubleNull, to);
    case COLUMN_DOMAIN_DATE: return ReadDate(s, nullable, to);
    case COLUMN_DOMAIN_CHAR:
    case COLUMN_DOMAIN_VARCHAR:
    case COLUMN_DOMAIN_STRING: return ReadVarying(s, nullable, cell, true);
    case COLUMN_DOMAIN_LONG_VARCHAR:
    case COLUMN_DOMAIN_LONG_BINARY: {
        // The reference only numbers the value; its pieces follow the row.
        cell.flags = (uint8_t)(cell.flags & ~ROW_CELL_LONG_NULL);
        // NULL values are counted as well, because the count goes up before the reference is read.
        ++*long_columns;
        uint32_t reference = 0;
        bool is_null = false;
        if (nullable) is_null = s->getLongRefNull(&reference);
        else (void)s->getLongRef(&reference);
        // The flag outlives this read because SkipBlobDomainMapper needs it later: a NULL long
        // value has no pieces to pass over.
        if (is_null) cell.flags = (uint8_t)(cell.flags | ROW_CELL_LONG_NULL);
        return is_null;
    }
    case COLUMN_DOMAIN_BINARY:
    case COLUMN_DOMAIN_VARBINARY: return ReadVarying(s, nullable, cell, false);
    case COLUMN_DOMAIN_TIMESTAMP:
    case COLUMN_DOMAIN_ZONED_TIMESTAMP: return ReadStamp(s, nullable, &S::getTimestamp, &S::getTimestampNull, to);
    case COLUMN_DOMAIN_TIME: return ReadStamp(s, nullable, &S::getTime, &S::getTimeNull, to);
    case COLUMN_DOMAIN_TINYINT: return ReadFixed<uint8_t>(s, nullable, &S::getUInt8, &S::getUInt8Null, to);
    case COLUMN_DOMAIN_BIGINT: return ReadFixed<int64_t>(s, nullable, &S::getInt64, &S::getInt64Null, to);
    case COLUMN_DOMAIN_UNSIGNED_INT: return ReadFixed<uint32_t>(s, nullable, &S::getUInt32, &S::getUInt32Null, to);
    case COLUMN_DOMAIN_UNSIGNED_SMALLINT:
        return ReadFixed<uint16_t>(s, nullable, &S::getUInt16, &S::getUInt16Null, to);
    case COLUMN_DOMAIN_UNSIGNED_BIGINT:
        return ReadFixed<uint64_t>(s, nullable, &S::getUInt64, &S::getUInt64Null, to);
    case COLUMN_DOMAIN_BIT: {
        bool on = false;
        bool is_null = false;
        if (nullable) is_null = s->getBitNull(&on);
        else (void)s->getBit(&on);
        // A bit takes a whole byte in the cell, stored as exactly 0 or 1.
        if (!is_null && Sound(s)) *static_cast<uint8_t*>(to) = on ? 1 : 0;
        return is_null;
    }
    case COLUMN_DOMAIN_UUID: return ReadUuid(s, nullable, cell);
    default:
        // A domain the codec writes no bytes for keeps the row in step with
        // its NULL bit alone; one whose bytes we would not know how to pass
        // over leaves the rest of the row unreadable.
        if (cell.domain < 0 || cell.domain > 255 || RowKindOf((uint8_t)cell.domain) != RowValueKind::NONE) {
            // The range tests come before RowKindOf because it takes a byte: a domain of 256 would
            // be cut to 0 and looked up as a different one.
            s->markMalformed();
            return false;
        }
        return nullable ? s->getNullBit() : false;
    }
}

}  // namespace

// Describes a table's primary key for the lookup in RPDomainMapper::map. The key count doubles as
// the 1-based position of the last key column, which holds only while the key columns come first
// in the row.
void DomainKeyDescriptorFor(const SyncArticleTable* table, DomainKeyDescriptor* out) {
    *out = DomainKeyDescriptor{};
    uint32_t keys = 0;
    for (uint32_t i = 0; i < table->column_count; ++i)
        if (table->columns[i].key()) ++keys;
    out->last_key_column = (int32_t)keys;
    // The prefix is built by UploadRowStore itself, the class whose containsKey later receives it,
    // so both sides agree on its form.
    out->prefix_length = UploadRowStore::keyPrefix(table->table_id, out->prefix);
    out->bit_count = table->key_bits;
}

// Being noexcept, this lets a failed allocation make the new expression yield null without running
// the constructor, so whoever creates a mapper must test the pointer.
void* DomainMapper::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void DomainMapper::operator delete(void* block) { ut_free(block); }

// ---- RPDomainMapper ----

int RPDomainMapper::map() {
    // The row must be read strictly in cell order, because the stream has no column marks to find
    // a place again.
    RowCell* cells = currentRow();
    for (int32_t i = 0; i < buffer_->columns; ++i) {
        RowCell& cell = cells[i];
        const bool is_null = ReadCell(stream_, cell, &long_columns_);
        // Only nullable cells get their indicator written, -1 for NULL and 0 for a value; for the
        // others it stays as it was.
        if ((cell.flags & ROW_CELL_NULLABLE) != 0 && cell.indicator != nullptr) *cell.indicator = is_null ? -1 : 0;
        // Leaving here also keeps a broken row from reaching the key lookup below.
        if (!Sound(stream_)) break;
        // The lookup runs at the one moment when the key is complete and no later column has been
        // read. With two key columns that is after i = 1; a table without key columns has position
        // 0, which i + 1 cannot equal.
        if (key_ != nullptr && store_ != nullptr && i + 1 == key_->last_key_column) {
            uint32_t length = 0;
            const uint8_t* row = stream_->rowBytes(&length);
            const uint32_t bits = stream_->bitVectorSize();
            // The row begins with its bit vector and the key's bytes follow. The length test keeps
            // the unsigned length - bits from wrapping round.
            if (row != nullptr && length >= bits &&
                store_->containsKey(key_->prefix, key_->prefix_length, key_->bit_count, row, row + bits,
                                    length - bits))
                uploaded_row_ = 1;
        }
    }
    // A stream failure is reported ahead of a malformed row when both flags are set.
    if (stream_->failed()) outcome_ = DOMAIN_MAP_STREAM_FAILED;
    else if (stream_->malformed()) outcome_ = DOMAIN_MAP_MALFORMED;
    return outcome_ == DOMAIN_MAP_OK ? 1 : 0;
}

// ---- BlobDomainMapper ----

BlobDomainMapper::BlobDomainMapper(RowBuffer* buffer, RPInputSyncStream* stream, SyncDatabase* owner,
                                   DomainPrintRecord* prints)
    : DomainMapper(buffer, stream),
      owner_(owner),
      ca_(&owner->ca),
      error_callback_(owner->error_callback),
      message_id_(SYNC_MSG_SQL_FAILURE),
      piece_(static_cast<uint8_t*>(ut_try_alloc(kPieceBufferSize))),
      prints_(prints) {}

// Dropping the statement goes through ca_, which points into the owning SyncDatabase, so that
// object must outlive the mapper.
BlobDomainMapper::~BlobDomainMapper() {
    ut_free(piece_);
    dropStatement();
}

// May be called at any time, with or without a statement, and leaves the mapper ready for the next
// prepare.
void BlobDomainMapper::dropStatement() {
    if (prepared_) {
        // Cleared before the drop, so a drop that fails is reported once and not tried again from
        // the destructor.
        prepared_ = false;
        if (!ToolSqlDropStatement(ca_, &statement_) && error_callback_ != nullptr)
            (void)ToolReportSqlFailure(message_id_, ca_, error_callback_);
    }
    // The bits record how the SQLDA was obtained, and the release must match: a filled one owns
    // more than its bare structure.
    if ((sqlda_bits_ & ROW_OUTPUT_FILLED) != 0) free_filled_sqlda(sqlda_);
    else if ((sqlda_bits_ & ROW_OUTPUT_ALLOCATED) != 0) free_sqlda(sqlda_);
    sqlda_ = nullptr;
    sqlda_bits_ = 0;
}

// The mapper holds one statement at a time, so the new text replaces the one before it together
// with its SQLDA.
bool BlobDomainMapper::prepare(const char* text) {
    dropStatement();
    if (!ToolSqlPrepare(ca_, text, &statement_) || ca_->code != 0) {
        if (error_callback_ != nullptr) (void)ToolReportSqlFailure(message_id_, ca_, error_callback_);
        return false;
    }
    // Set before the SQLDA is allocated, so that if the allocation fails the next dropStatement
    // still drops the prepared statement.
    prepared_ = true;
    sqlda_ = alloc_sqlda(1);
    if (sqlda_ == nullptr) return false;
    sqlda_bits_ = ROW_OUTPUT_ALLOCATED;
    return true;
}

bool BlobDomainMapper::execute(SQLDA* input) {
    (void)ToolSqlExecute(ca_, &statement_, input, 1);
    // Only code 0 passes: a positive code, which elsewhere is a mere warning, fails the value
    // here.
    if (ca_->code == 0) return true;
    if (error_callback_ != nullptr) (void)ToolReportSqlFailure(message_id_, ca_, error_callback_);
    return false;
}

bool BlobDomainMapper::append(DomainPrintRecord* print, uint32_t length) {
    if (print != nullptr) {
        // A total of 0 marks the value's first append, whose opening bytes are kept for display;
        // later appends only add to the total. longValue must therefore reset the total for each
        // value.
        if (print->total == 0)
            memcpy(print->first, piece_ + kPieceHeader, length < DOMAIN_PRINT_FIRST_BYTES ? length : DOMAIN_PRINT_FIRST_BYTES);
        print->total += length;
    }
    // The header goes into the space kept free in front of the data, so header and piece form one
    // block without a second copy. The stored and untruncated lengths are equal because nothing
    // was cut.
    sqlda_long header;
    header.buffer_size = (int32_t)kPieceMax;
    header.stored_length = (int32_t)length;
    header.untruncated_length = (int32_t)length;
    static_assert(offsetof(sqlda_long, bytes) == kPieceHeader, "the piece follows the three lengths");
    memcpy(piece_, &header, kPieceHeader);
    sqlda_var* v = &sqlda_->var[0];
    v->type = SQLDA_LONGVARBINARY;
    v->length = 0;
    v->data = piece_;
    if (v->indicator != nullptr) *v->indicator = 0;
    sqlda_->count = 1;
    return execute(sqlda_);
}

int BlobDomainMapper::longValue(RowCell* cell, DomainPrintRecord* print) {
    // A NULL value has no pieces on the stream, so nothing is read for it and only the stream's
    // state decides the result.
    if (cell->indicator == nullptr || *cell->indicator != 0) return Sound(stream_) ? 1 : 0;
    const bool bound = (cell->flags & ROW_CELL_BOUND) != 0;
    if (bound) {
        if (print != nullptr) print->total = 0;
        // The variable's name as the operator wrote it, bounded by its area.
        const char* name = static_cast<const char*>(cell->value);
        const int name_length = (int)strnlen(name, ROW_LONG_NAME_SIZE - 1);
        // Large enough for the longer statement: the name appears twice, and the fixed text around
        // it takes 12 characters and a NUL out of the 32 spare.
        char text[2 * ROW_LONG_NAME_SIZE + 32];
        // The variable is set afresh before any append, so that the value does not grow out of
        // what an earlier row left there.
        snprintf(text, sizeof text, "set %.*s = ''", name_length, name);
        if (!prepare(text) || !execute(sqlda_)) {
            outcome_ = DOMAIN_MAP_SQL_FAILED;
            return 0;
        }
        // Prepared once for the value and executed for each full buffer, with the piece as its
        // parameter.
        snprintf(text, sizeof text, "set %.*s = %.*s || ?", name_length, name, name_length, name);
        if (!prepare(text)) {
            outcome_ = DOMAIN_MAP_SQL_FAILED;
            return 0;
        }
    }
    // A cell without a variable still has its pieces on the stream: they
    // are passed over so the next record stays in step.
    uint32_t free = kPieceMax;
    // Each piece has its length in front as a big-endian 16-bit number, and a length of 0 ends the
    // value.
    for (uint16_t piece = stream_->readBE16(); piece != 0 && !stream_->failed(); piece = stream_->readBE16()) {
        uint32_t remaining = piece;
        while (remaining > 0) {
            // The amount is bounded by the piece's 16-bit length, so the cast in the read below
            // loses nothing.
            const uint32_t n = remaining < free ? remaining : free;
            // New bytes go after those already waiting: with 30 bytes in the buffer, free is
            // kPieceMax - 30 and the write starts 30 bytes into the data area.
            uint8_t* to = bound ? piece_ + kPieceHeader + (kPieceMax - free) : nullptr;
            if (stream_->readBytes(to, (uint16_t)n) != n) break;
            remaining -= n;
            free -= n;
            if (free == 0) {
                if (bound && !append(print, kPieceMax)) {
                    outcome_ = DOMAIN_MAP_SQL_FAILED;
                    return 0;
                }
                // Reset for a cell without a variable as well: with free left at 0, n would be 0
                // and the inner loop would not end.
                free = kPieceMax;
            }
        }
        if (stream_->failed()) break;
    }
    // Tested again after the loop, since a length that could not be read may look like the 0 that
    // ends a value.
    if (stream_->failed()) {
        outcome_ = DOMAIN_MAP_STREAM_FAILED;
        return 0;
    }
    // Sends what is left in the buffer. A value that filled it exactly has free back at kPieceMax
    // and needs no further append: twice kPieceMax bytes make two appends, not three.
    if (bound && free < kPieceMax && !append(print, kPieceMax - free)) {
        outcome_ = DOMAIN_MAP_SQL_FAILED;
        return 0;
    }
    return 1;
}

int BlobDomainMapper::map() {
    // The constructor cannot report that the piece buffer was not obtained, so it is tested here
    // before anything is read.
    if (piece_ == nullptr) {
        outcome_ = DOMAIN_MAP_NO_MEMORY;
        return 0;
    }
    RowCell* cells = currentRow();
    DomainPrintRecord* print = prints_;
    for (int32_t i = 0; i < buffer_->columns; ++i) {
        if (!IsLong(cells[i].domain)) continue;
        if (longValue(&cells[i], print) == 0) {
            // longValue can return 0 without an outcome when the stream was already unsound at a
            // NULL cell; that is counted as a stream failure.
            if (outcome_ == DOMAIN_MAP_OK) outcome_ = DOMAIN_MAP_STREAM_FAILED;
            return 0;
        }
        // Moves on for every long column, NULL and unbound ones included. PrintDomainMapper steps
        // in the same way, and a difference would show one column's length under another's name.
        if (print != nullptr) ++print;
    }
    return 1;
}

// ---- SkipBlobDomainMapper ----

int SkipBlobDomainMapper::map() {
    RowCell* cells = currentRow();
    for (int32_t i = 0; i < buffer_->columns; ++i) {
        const RowCell& cell = cells[i];
        // The test uses the flag that ReadCell sets, not the indicator, so RPDomainMapper::map
        // must have read this same row first.
        if (!IsLong(cell.domain) || (cell.flags & ROW_CELL_LONG_NULL) != 0) continue;
        for (uint16_t piece = stream_->readBE16(); piece != 0 && !stream_->failed(); piece = stream_->readBE16())
            (void)stream_->readBytes(nullptr, piece);
        if (stream_->failed()) {
            outcome_ = DOMAIN_MAP_STREAM_FAILED;
            return 0;
        }
    }
    return 1;
}

// ---- PrintDomainMapper ----

namespace {

// Hexadecimal lines of 16 bytes: the first after the column's name (or
// without one), the rest indented under it. An empty value is one first
// line without digits.
void ShowHex(ToolMessageCallback callback, const char* name, const uint8_t* bytes, uint32_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint32_t at = 0;
    do {
        char digits[2 * kHexPerLine + 1];
        // A value of 20 bytes gives a line of 16 and a line of 4; for an empty one n is 0, and the
        // do loop still prints its single line.
        const uint32_t n = length - at < kHexPerLine ? length - at : kHexPerLine;
        for (uint32_t k = 0; k < n; ++k) {
            digits[2 * k] = kDigits[bytes[at + k] >> 4];
            digits[2 * k + 1] = kDigits[bytes[at + k] & 15];
        }
        digits[2 * n] = '\0';
        ToolSetLastMessageId(SYNC_MSG_ROW_VALUE);
        if (at > 0) (void)ToolPrintf(callback, "         %1!s!", digits);
        else if (name != nullptr) (void)ToolPrintf(callback, "  <%1!s!>: 0x%2!s!", name, digits);
        else (void)ToolPrintf(callback, "       0x%1!s!", digits);
        at += n;
    } while (at < length);
}

void ShowText(ToolMessageCallback callback, const char* name, const char* text) {
    ToolSetLastMessageId(SYNC_MSG_ROW_VALUE);
    (void)ToolPrintf(callback, "  <%1!s!>: %2!s!", name, text);
}

// `text` must hold at least 128 bytes, as the NUL may land at index 127. The record is copied out
// first so that the cell's alignment does not matter.
void FormatRecord(const void* value, const char* picture, char* text) {
    ut_dt_record record;
    memcpy(&record, value, sizeof record);
    size_t n = ut_dt_format(&record, text, kDateWidth, picture, nullptr);
    text[n < kDateWidth ? n : kDateWidth] = '\0';
}

// `text` needs kPrintWidth + 1 bytes, because the NUL is put after the characters written.
void FormatDouble(double value, char* text) {
    const size_t n = ut_double_to_text(value, text, kPrintWidth);
    text[n] = '\0';
}

template <typename T>
T Load(const void* value) {
    T v;
    memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

// The base gets a null stream because printing works from the cells alone; map must not use
// stream_.
PrintDomainMapper::PrintDomainMapper(RowBuffer* buffer, ToolMessageCallback warning_callback, SyncDatabase* owner,
                                     const SyncArticleTable* table, int32_t shape, const DomainPrintRecord* prints)
    : DomainMapper(buffer, nullptr),
      callback_(warning_callback),
      owner_(owner),
      table_(table),
      shape_(shape),
      prints_(prints) {}

int PrintDomainMapper::map() {
    RowCell* cells = currentRow();
    const DomainPrintRecord* print = prints_;
    for (int32_t i = 0; i < buffer_->columns; ++i) {
        const RowCell& cell = cells[i];
        // A cell's position in the row need not be its column's position in the table, so the
        // shape translates it; a negative answer is printed with an empty name.
        const int64_t column = RowShapeColumn(table_, shape_, (uint32_t)i);
        const char* name = column >= 0 ? table_->columns[column].name : "";
        const bool is_long = IsLong(cell.domain);
        // The record is taken and the pointer moved on before the NULL and unbound tests, since
        // both leave the loop body early and would otherwise skip the step.
        const DomainPrintRecord* own = print;
        if (is_long && print != nullptr) ++print;
        // NULL is tested before the bound flag, so a NULL is shown even for a cell that has no
        // value area, while an unbound cell with a value prints nothing.
        if (cell.indicator != nullptr && *cell.indicator == -1) {
            ShowText(callback_, name, "NULL");
            continue;
        }
        if ((cell.flags & ROW_CELL_BOUND) == 0) continue;
        const void* v = cell.value;
        // Cases that break leave their result here for the ShowText after the switch; cases that
        // continue have printed for themselves.
        char text[kPrintWidth + 1] = "";
        switch (cell.domain) {
        case COLUMN_DOMAIN_SMALLINT: ut_i64_to_text(Load<int16_t>(v), text, 10); break;
        case COLUMN_DOMAIN_INTEGER: ut_i64_to_text(Load<int32_t>(v), text, 10); break;
        case COLUMN_DOMAIN_BIGINT: ut_i64_to_text(Load<int64_t>(v), text, 10); break;
        case COLUMN_DOMAIN_TINYINT: ut_u64_to_text(Load<uint8_t>(v), text, 10); break;
        case COLUMN_DOMAIN_UNSIGNED_INT: ut_u64_to_text(Load<uint32_t>(v), text, 10); break;
        case COLUMN_DOMAIN_UNSIGNED_SMALLINT: ut_u64_to_text(Load<uint16_t>(v), text, 10); break;
        case COLUMN_DOMAIN_UNSIGNED_BIGINT: ut_u64_to_text(Load<uint64_t>(v), text, 10); break;
        case COLUMN_DOMAIN_BIT: ut_u64_to_text(Load<uint8_t>(v), text, 10); break;
        case COLUMN_DOMAIN_FLOAT: FormatDouble(Load<float>(v), text); break;
        case COLUMN_DOMAIN_DOUBLE: FormatDouble(Load<double>(v), text); break;
        case COLUMN_DOMAIN_NUMERIC:
        case COLUMN_DOMAIN_DECIMAL: {
            // The packed value is unpacked into a work area first, the reverse of ReadDecimal, and
            // then formatted with the cell's own scale.
            uint8_t work[kDecimalMaxBytes];
            (void)decimal_from_bcd_pairs(static_cast<const uint8_t*>(v), cell.precision, cell.scale, work,
                                         kDecimalMaxPairs);
            const size_t n = decimal_format(work, text, (int)kPrintWidth, cell.scale);
            text[n] = '\0';
            break;
        }
        case COLUMN_DOMAIN_DATE: FormatRecord(v, "YYYY-MM-DD", text); break;
        case COLUMN_DOMAIN_TIMESTAMP:
        case COLUMN_DOMAIN_ZONED_TIMESTAMP: FormatRecord(v, "YYYY-MM-DD HH:NN:SS.Ssssss", text); break;
        case COLUMN_DOMAIN_TIME: FormatRecord(v, "HH:NN:SS.Ssssss", text); break;
        case COLUMN_DOMAIN_CHAR:
        case COLUMN_DOMAIN_VARCHAR:
        case COLUMN_DOMAIN_STRING: {
            // The stored text, bounded by its length and the cell.
            uint32_t length = GetLength(v);
            if (length > cell.capacity) length = cell.capacity;
            // The stored text has no reliable NUL within its length and may be longer than the
            // local buffer, so it is shown from a terminated copy. If the copy cannot be made, the
            // column is shown with an empty value.
            char* copy = static_cast<char*>(ut_try_alloc((size_t)length + 1));
            if (copy == nullptr) break;
            memcpy(copy, static_cast<const uint8_t*>(v) + sizeof(uint16_t), length);
            copy[length] = '\0';
            ShowText(callback_, name, copy);
            ut_free(copy);
            continue;
        }
        case COLUMN_DOMAIN_BINARY:
        case COLUMN_DOMAIN_VARBINARY: {
            uint32_t length = GetLength(v);
            if (length > cell.capacity) length = cell.capacity;
            ShowHex(callback_, name, static_cast<const uint8_t*>(v) + sizeof(uint16_t), length);
            continue;
        }
        case COLUMN_DOMAIN_UUID: {
            static const char kDigits[] = "0123456789abcdef";
            const uint8_t* b = static_cast<const uint8_t*>(v) + sizeof(uint16_t);
            char* out = text;
            for (uint32_t k = 0; k < ROW_UUID_BYTES; ++k) {
                // Hyphens go in before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12
                // digits, 36 characters in all.
                if (k == 4 || k == 6 || k == 8 || k == 10) *out++ = '-';
                *out++ = kDigits[b[k] >> 4];
                *out++ = kDigits[b[k] & 15];
            }
            *out = '\0';
            break;
        }
        case COLUMN_DOMAIN_LONG_VARCHAR:
        case COLUMN_DOMAIN_LONG_BINARY: {
            // The full length is printed, but only the opening bytes were kept, so the dump stops
            // at DOMAIN_PRINT_FIRST_BYTES. Without print records the length reads as 0 and no
            // bytes are shown.
            const uint64_t total = own != nullptr ? own->total : 0;
            ToolPrintMessage(callback_, SYNC_MSG_ROW_LONG_VALUE, name, (unsigned long long)total);
            if (own != nullptr)
                ShowHex(callback_, nullptr, own->first,
                        (uint32_t)(total < DOMAIN_PRINT_FIRST_BYTES ? total : DOMAIN_PRINT_FIRST_BYTES));
            continue;
        }
        default:
            ShowText(callback_, name, "???");
            continue;
        }
        ShowText(callback_, name, text);
    }
    return 1;
}
