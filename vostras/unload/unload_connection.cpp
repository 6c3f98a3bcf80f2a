// The unload connection's lifetime and its cursor kinds (unload_connection.h):
// open, fetch with the refetch that makes cut values whole, the column
// accessors and the piecewise reads. Properties, settings and charsets are in
// unload_properties.cpp, the probes in unload_probes.cpp.
#include "vostras/unload/unload_connection.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"

namespace {

constexpr const char* kKindNames[] = {
#define UNLOAD_KIND_NAME(name) #name,
    UNLOAD_CURSOR_KINDS(UNLOAD_KIND_NAME)
#undef UNLOAD_KIND_NAME
};
static_assert(sizeof kKindNames / sizeof kKindNames[0] == UNLOAD_CURSOR_KIND_COUNT, "a name per kind");

constexpr int32_t kNotFound = 100;
constexpr int32_t kTruncated = 101;
// What the client answers for a cursor that is open, or not open.
constexpr int32_t kCursorOpen = -172;
constexpr int32_t kCursorNotOpen = -180;
constexpr size_t kVaryingHeader = 2;
// An indicator this large says only that the value is longer.
constexpr int16_t kIndicatorLongest = INT16_MAX;
// Sign, 17 digits, point, exponent and terminator, with room to spare.
constexpr uint32_t kFloatingTextWidth = 32;

// The records follow the header without a gap (tamso9.h).
sqlda_var* var(SQLDA* d, int i) {
    return reinterpret_cast<sqlda_var*>(reinterpret_cast<char*>(d) + SQLDA_HEADER_SIZE) + i;
}
const sqlda_var* var(const SQLDA* d, int i) {
    return reinterpret_cast<const sqlda_var*>(reinterpret_cast<const char*>(d) + SQLDA_HEADER_SIZE) + i;
}

bool valid_kind(int kind) { return kind >= 0 && kind < UNLOAD_CURSOR_KIND_COUNT; }

void raise_trap() {
    if (IsErrorTrapActive()) RaiseErrorTrap(1);
}

// Connected with the caller's text, asking for a bulk read where it leaves
// that open (UnloadBulkReadString).
bool connect_bulk(SQLCA* ca, const char* text, int flagger) {
    char* bulk = UnloadBulkReadString(text);
    const int connected = ToolSqlConnect(ca, bulk != nullptr ? bulk : text, flagger);
    i_cs_FreeConnString(bulk);
    return connected != 0;
}

}  // namespace

const char* UnloadCursorName(int kind) { return valid_kind(kind) ? kKindNames[kind] : nullptr; }

// ---- Lifetime ----

UnloadConnection* UnloadConnection::create(ToolMessageCallback error_callback, ToolMessageCallback message_callback,
                                           int verbose, const char* connection_string, int flagger) {
    void* block = ut_alloc_zeroed(sizeof(UnloadConnection));
    if (block == nullptr) {
        (void)ToolReportAllocFailure(sizeof(UnloadConnection), error_callback);
        return nullptr;
    }
    auto* c = new (block) UnloadConnection();
    c->error_callback_ = error_callback;
    c->message_callback_ = message_callback;
    c->verbose_ = verbose;
    auto release = [c] {
        c->~UnloadConnection();
        ut_free(c);
    };
    if (db_init(&c->ca_) == 0 || c->ca_.code == -740) {
        (void)ToolPrintMessage(error_callback, TOOL_MSG_CLIENT_START_FAILED);
        if (c->ca_.code == -740) (void)db_fini(&c->ca_);
        release();
        return nullptr;
    }
    // The bulk read's prefetch budget lasts as long as this connection's
    // SQLCA: the caller's own cursors keep the budget they had.
    db_interface_option(&c->ca_, DB_OPTION_KEEP_PREFETCH_BUFFER, 1);
    const char* text = connection_string != nullptr ? connection_string : "";
    c->connection_string_ = ToolStrdup(text, error_callback);
    if (c->connection_string_ == nullptr) {
        (void)db_fini(&c->ca_);
        release();
        return nullptr;
    }
    // The get-data descriptor first: short memory then costs no connect.
    c->get_data_ = alloc_sqlda(1);
    if (c->get_data_ == nullptr) {
        (void)ToolReportAllocFailure(SQLDA_HEADER_SIZE + sizeof(sqlda_var) + sizeof(int16_t), error_callback);
        (void)db_fini(&c->ca_);
        ut_free(c->connection_string_);
        release();
        return nullptr;
    }
    if (!connect_bulk(&c->ca_, text, flagger)) {
        (void)ToolReportSqlError(&c->ca_, error_callback);
        (void)db_fini(&c->ca_);
        free_sqlda(c->get_data_);
        ut_free(c->connection_string_);
        release();
        return nullptr;
    }
    c->get_data_->count = 1;
    var(c->get_data_, 0)->type = SQLDA_VARTEXT;
    return c;
}

void UnloadConnection::destroy(UnloadConnection* c) {
    if (c == nullptr) return;
    for (int kind = 0; kind < UNLOAD_CURSOR_KIND_COUNT; ++kind) c->closeCursor(kind);
    free_sqlda(c->get_data_);
    (void)db_string_disconnect(&c->ca_, c->connection_string_);
    ut_free(c->connection_string_);
    (void)db_fini(&c->ca_);
    c->~UnloadConnection();
    ut_free(c);
}

int UnloadConnection::reconnect(const char* connection_string, int flagger) {
    if (connect_bulk(&ca_, connection_string != nullptr ? connection_string : "", flagger)) return 1;
    (void)ToolReportSqlError(&ca_, error_callback_);
    return 0;
}

// ---- Reports ----

void UnloadConnection::echo(const char* text) {
    if (verbose_ != 0) (void)ToolPrintf(message_callback_, "%1!s!", text);
}

void UnloadConnection::report() {
    char server[kToolSqlTextSize];
    (void)ToolPrintMessage(error_callback_, ca_.code < 0 ? TOOL_MSG_SQL_ERROR : TOOL_MSG_SQL_WARNING,
                           ToolSqlServerText(&ca_, server));
}

void UnloadConnection::fail() {
    report();
    raise_trap();
}

void UnloadConnection::callerError(int kind, int32_t code) {
    // The client's own code and text for the cursor, as if it had been asked.
    ca_.code = code;
    ut_str_copy(ca_.state, sizeof ca_.state, code == kCursorOpen ? "24502" : "24501", nullptr, nullptr);
    const char* name = valid_kind(kind) ? kKindNames[kind] : "?";
    ut_str_copy(ca_.message_parms, sizeof ca_.message_parms, name, nullptr, nullptr);
    ca_.message_length = static_cast<int16_t>(strlen(ca_.message_parms) + 1);
    fail();
}

// ---- Cursor kinds ----

bool UnloadConnection::isOpen(int kind) const { return valid_kind(kind) && slots_[kind].sqlda != nullptr; }

const UnloadConnection::Slot* UnloadConnection::openSlot(int kind) const {
    return isOpen(kind) ? &slots_[kind] : nullptr;
}

bool UnloadConnection::allocColumns(Slot& slot) {
    SQLDA* d = slot.sqlda;
    const int count = d->count;
    slot.blocks = static_cast<uint32_t*>(ut_alloc_zeroed(sizeof(uint32_t) * (count > 0 ? count : 1)));
    if (slot.blocks == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        sqlda_var* v = var(d, i);
        const int16_t nullable = static_cast<int16_t>(v->type & SQLDA_NULLABLE);
        const int16_t type = static_cast<int16_t>(v->type & SQLDA_TYPE_MASK);
        // A floating value's display size leaves no room for the 17 digits
        // that some doubles need to read back as themselves: in it, the
        // reload would get a rounded value.
        uint32_t shown = sqlda_string_length(d, i);
        if ((type == SQLDA_DOUBLE || type == SQLDA_FLOAT) && shown < kFloatingTextWidth) shown = kFloatingTextWidth;
        v->type = static_cast<int16_t>(
            (type == SQLDA_VARBINARY || type == SQLDA_LONGVARBINARY ? SQLDA_VARBINARY : SQLDA_VARTEXT) | nullable);
        const uint32_t length = shown + kVaryingHeader < static_cast<uint32_t>(kUnloadColumnCap)
                                    ? shown + static_cast<uint32_t>(kVaryingHeader)
                                    : static_cast<uint32_t>(kUnloadColumnCap);
        v->length = static_cast<int16_t>(length);
        v->data = DBAlloc(length);
        if (v->data == nullptr) return false;
        // A block no fetch has filled yet reads as an empty value, never as
        // a length left in the memory.
        memset(v->data, 0, length);
        slot.blocks[i] = length;
    }
    return true;
}

void UnloadConnection::freeSlot(Slot& slot) {
    free_filled_sqlda(slot.sqlda);
    ut_free(slot.blocks);
    slot = Slot{};
}

int UnloadConnection::openCursor(int kind, const char* text) {
    if (!valid_kind(kind) || slots_[kind].sqlda != nullptr) {
        callerError(kind, kCursorOpen);
        return 0;
    }
    const char* name = kKindNames[kind];
    echo(text);
    Slot slot{};
    if (ToolSqlPrepare(&ca_, text, &slot.statement) == 0) {
        fail();
        return 0;
    }
    // A failure after the prepare is reported first, while the SQLCA still
    // holds the server's text, then the statement goes, then the trap.
    auto abandon = [&](bool report_sql) {
        if (report_sql) {
            report();
        } else {
            (void)ToolPrintMessage(error_callback_, UNLOAD_MSG_NO_COLUMN_BUFFERS, name);
        }
        const SQLCA kept = ca_;
        dbpp_close(&ca_, name);
        (void)ToolSqlDropStatement(&ca_, &slot.statement);
        if (slot.sqlda != nullptr) freeSlot(slot);
        ca_ = kept;
        raise_trap();
        return 0;
    };
    if (ToolSqlDeclareOpen(&ca_, name, &slot.statement, nullptr) == 0) return abandon(true);
    slot.open_rows = ca_.counters[2];
    SQLDA* probe = alloc_sqlda(0);
    if (probe == nullptr) return abandon(false);
    dbpp_describe(&ca_, nullptr, nullptr, &slot.statement, probe, DB_DESCRIBE_OUTPUT);
    const int count = probe->count;
    free_sqlda(probe);
    if (ca_.code < 0) return abandon(true);
    slot.sqlda = alloc_sqlda(static_cast<unsigned>(count));
    if (slot.sqlda == nullptr) return abandon(false);
    dbpp_describe(&ca_, nullptr, nullptr, &slot.statement, slot.sqlda, DB_DESCRIBE_OUTPUT);
    if (ca_.code < 0) return abandon(true);
    if (slot.sqlda->count > slot.sqlda->capacity) slot.sqlda->count = slot.sqlda->capacity;
    // Fetching into missing blocks is never possible: without every block
    // the open fails and the kind stays closed.
    if (!allocColumns(slot)) return abandon(false);
    slots_[kind] = slot;
    return 1;
}

void UnloadConnection::closeCursor(int kind) {
    if (!isOpen(kind)) return;
    Slot& slot = slots_[kind];
    dbpp_close(&ca_, kKindNames[kind]);
    (void)ToolSqlDropStatement(&ca_, &slot.statement);
    freeSlot(slot);
}

// A new block of length + 1 bytes for the column, its bytes carried over;
// false (the old block kept) when memory is short.
bool UnloadConnection::growColumn(Slot& slot, int column, int16_t length) {
    sqlda_var* v = var(slot.sqlda, column);
    const uint32_t size = static_cast<uint32_t>(length) + 1;
    void* block = DBAlloc(size);
    if (block == nullptr) {
        (void)ToolReportAllocFailure(size, error_callback_);
        return false;
    }
    memcpy(block, v->data, slot.blocks[column] < size ? slot.blocks[column] : size);
    DBFree(v->data);
    v->data = block;
    v->length = length;
    slot.blocks[column] = size;
    return true;
}

int UnloadConnection::fetch(int kind) {
    if (!isOpen(kind)) {
        callerError(kind, kCursorNotOpen);
        return 0;
    }
    Slot& slot = slots_[kind];
    SQLDA* d = slot.sqlda;
    const char* name = kKindNames[kind];
    // 1. Columns grown for an earlier row go back to the cap; a block that
    // cannot be replaced by a smaller one stays, larger than needed.
    for (int i = 0; i < d->count; ++i) {
        sqlda_var* v = var(d, i);
        if (v->length <= kUnloadColumnCap) continue;
        v->length = kUnloadColumnCap;
        if (void* block = DBAlloc(static_cast<size_t>(kUnloadColumnCap))) {
            DBFree(v->data);
            v->data = block;
            slot.blocks[i] = kUnloadColumnCap;
        }
    }
    // 2. A warning that came in place of the row delivers none: there is
    // nothing to copy, and going on would lose the row.
    const auto no_row = [&]() { return ca_.code > 0 && ca_.code != kNotFound && ca_.counters[2] == 0; };
    dbpp_fetch(&ca_, name, DB_FETCH_RELATIVE, 1, d, 0, 0);
    if (ca_.code < 0 || no_row()) {
        fail();
        return 0;
    }
    if (ca_.code == kNotFound) return 0;
    // 3. One refetch of the row per round, however many columns were cut.
    if (kind != UNLOAD_CURSOR_TABLEDATA && kind != UNLOAD_CURSOR_LONGDEFN) {
        while (ca_.code == kTruncated) {
            int cut = 0, at_limit = 0;
            for (int i = 0; i < d->count; ++i) {
                sqlda_var* v = var(d, i);
                if (v->indicator == nullptr || *v->indicator <= 0) continue;
                ++cut;
                if (v->length >= kUnloadColumnMax) {
                    ++at_limit;
                    continue;
                }
                // A failed growth is no end of the rows: the walk stops here.
                if (!growColumn(slot, i, *v->indicator > v->length ? *v->indicator : kUnloadColumnMax)) {
                    raise_trap();
                    return 0;
                }
            }
            if (cut == at_limit) break;
            dbpp_fetch(&ca_, name, DB_FETCH_RELATIVE, 0, d, 0, 0);
            if (ca_.code < 0 || no_row()) {
                fail();
                return 0;
            }
            if (ca_.code == kNotFound) return 0;
        }
    }
    // 4.
    if (ca_.code > 0 && ca_.code != kTruncated) report();
    // 5. The NUL goes after the value, inside the block.
    if (kind == UNLOAD_CURSOR_TABLEDATA) return 1;
    for (int i = 0; i < d->count; ++i) {
        sqlda_var* v = var(d, i);
        if (v->indicator != nullptr && *v->indicator < 0) continue;
        auto* bytes = static_cast<uint8_t*>(v->data);
        uint16_t length = 0;
        memcpy(&length, bytes, sizeof length);
        size_t end = kVaryingHeader + length;
        if (end >= slot.blocks[i]) {
            const int16_t grown = v->length < kUnloadColumnMax ? static_cast<int16_t>(v->length + 1) : v->length;
            if (!growColumn(slot, i, grown)) {
                raise_trap();
                return 0;
            }
            bytes = static_cast<uint8_t*>(v->data);
            if (end >= slot.blocks[i]) end = slot.blocks[i] - 1;
        }
        bytes[end] = 0;
    }
    return 1;
}

int UnloadConnection::fetchRelative(int kind, int32_t offset) {
    if (!isOpen(kind)) {
        callerError(kind, kCursorNotOpen);
        return 0;
    }
    dbpp_fetch(&ca_, kKindNames[kind], DB_FETCH_RELATIVE, offset, nullptr, 0, 0);
    if (ca_.code < 0) {
        fail();
        return 0;
    }
    return ca_.code == 0 || ca_.code == kNotFound ? 1 : 0;
}

// ---- Columns ----

namespace {
const sqlda_var* column_var(const SQLDA* d, int column) {
    return d != nullptr && column >= 0 && column < d->count ? var(d, column) : nullptr;
}
}  // namespace

const char* UnloadConnection::columnText(int kind, int column) const {
    const Slot* s = openSlot(kind);
    const sqlda_var* v = s != nullptr ? column_var(s->sqlda, column) : nullptr;
    if (v == nullptr) return nullptr;
    // A NULL leaves the block as it was (never written at all on the first
    // row): it reads as the empty text, never as the block's bytes.
    if (v->indicator != nullptr && *v->indicator < 0) return "";
    return static_cast<const char*>(v->data) + kVaryingHeader;
}

const char* UnloadConnection::columnTextOrNull(int kind, int column) const {
    return isNull(kind, column) ? nullptr : columnText(kind, column);
}

int16_t UnloadConnection::indicator(int kind, int column) const {
    const Slot* s = openSlot(kind);
    const sqlda_var* v = s != nullptr ? column_var(s->sqlda, column) : nullptr;
    return v != nullptr && v->indicator != nullptr ? *v->indicator : 0;
}

bool UnloadConnection::isNull(int kind, int column) const { return indicator(kind, column) < 0; }
bool UnloadConnection::isTruncated(int kind, int column) const { return indicator(kind, column) > 0; }

const sqlda_varying* UnloadConnection::columnData(int kind, int column) const {
    const Slot* s = openSlot(kind);
    const sqlda_var* v = s != nullptr ? column_var(s->sqlda, column) : nullptr;
    if (v == nullptr) return nullptr;
    const auto* data = static_cast<const sqlda_varying*>(v->data);
    // A length word the block cannot hold was never a fetched value's.
    const uint32_t block = s->blocks[column];
    if (data == nullptr || block < kVaryingHeader || data->length > block - kVaryingHeader) return nullptr;
    return data;
}

int16_t UnloadConnection::columnLength(int kind, int column) const {
    const Slot* s = openSlot(kind);
    const sqlda_var* v = s != nullptr ? column_var(s->sqlda, column) : nullptr;
    return v != nullptr ? v->length : 0;
}

bool UnloadConnection::isBinaryColumn(int kind, int column) const {
    const Slot* s = openSlot(kind);
    const sqlda_var* v = s != nullptr ? column_var(s->sqlda, column) : nullptr;
    return v != nullptr && (v->type & SQLDA_TYPE_MASK) == SQLDA_VARBINARY;
}

int UnloadConnection::columnCount(int kind) const {
    const Slot* s = openSlot(kind);
    if (s == nullptr) return 0;
    return s->batch_rows != 0 ? s->row_columns : s->sqlda->count;
}

int32_t UnloadConnection::openRowCount(int kind) const {
    const Slot* s = openSlot(kind);
    return s != nullptr ? s->open_rows : 0;
}

int32_t UnloadConnection::describedRowWidth(int kind, int use_open_descriptor) {
    if (!isOpen(kind)) {
        callerError(kind, kCursorNotOpen);
        return 0;
    }
    Slot& slot = slots_[kind];
    // A decimal's length word holds its precision and scale: it counts by
    // the bytes it takes, or a batch sized by the sum would shrink for it.
    auto width = [](const SQLDA* d) {
        int32_t sum = 0;
        for (int i = 0; i < d->count && i < d->capacity; ++i) {
            const sqlda_var* v = var(d, i);
            sum += (v->type & SQLDA_TYPE_MASK) == SQLDA_DECIMAL ? static_cast<int32_t>(sqlda_storage(d, i)) : v->length;
        }
        return sum;
    };
    if (use_open_descriptor != 0) return width(slot.sqlda);
    SQLDA* fresh = alloc_sqlda(static_cast<unsigned>(slot.sqlda->count));
    if (fresh == nullptr) {
        (void)ToolReportAllocFailure(SQLDA_HEADER_SIZE + sizeof(sqlda_var) * slot.sqlda->count, error_callback_);
        raise_trap();
        return 0;
    }
    dbpp_describe(&ca_, nullptr, nullptr, &slot.statement, fresh, DB_DESCRIBE_OUTPUT);
    if (ca_.code < 0) {
        free_sqlda(fresh);
        fail();
        return 0;
    }
    const int32_t sum = width(fresh);
    free_sqlda(fresh);
    return sum;
}

int UnloadConnection::getData(int kind, int column, int32_t offset, void* buffer, int16_t size, bool set_type) {
    if (!isOpen(kind)) {
        callerError(kind, kCursorNotOpen);
        return 0;
    }
    sqlda_var* v = var(get_data_, 0);
    if (set_type) {
        const sqlda_var* source = column_var(slots_[kind].sqlda, column - 1);
        if (source != nullptr) v->type = static_cast<int16_t>(source->type & SQLDA_TYPE_MASK);
    }
    v->length = size;
    v->data = buffer;
    *v->indicator = 0;
    dbpp_get_data(&ca_, kKindNames[kind], column, offset, get_data_, 0);
    v->data = nullptr;
    if (ca_.code < 0) {
        fail();
        return 0;
    }
    if (ca_.code == kNotFound) return 0;
    // A NULL leaves the buffer as it was: its length word is no piece.
    return *v->indicator < 0 ? kUnloadPieceNull : 1;
}

void UnloadConnection::badPiece(int kind, int column) {
    (void)ToolPrintMessage(error_callback_, UNLOAD_MSG_BAD_LONG_VALUE, column,
                           valid_kind(kind) ? kKindNames[kind] : "?");
    raise_trap();
}

int UnloadConnection::getColumnData(int kind, int column, int32_t offset, void* buffer, int16_t size) {
    return getData(kind, column, offset, buffer, size, true);
}

int UnloadConnection::getDataAsType(int kind, int column, int32_t offset, void* buffer, int16_t size) {
    return getData(kind, column, offset, buffer, size, false);
}

// ---- Batches ----

namespace {

// Describe gives texts their own forms: in a batch each becomes a
// length-prefixed text, so every text reaches the target as the source
// sent it; fill_sqlda turns the long forms into the short ones. Dates and
// times too: a NUL-terminated time cut to its buffer reads as a whole
// shorter time, and its rest could not be read on as a text's can.
int16_t batch_type(int16_t type) {
    const int16_t code = static_cast<int16_t>(type & SQLDA_TYPE_MASK);
    const int16_t nullable = static_cast<int16_t>(type & SQLDA_NULLABLE);
    if (code == SQLDA_DATE || code == SQLDA_TIME || code == SQLDA_TIMESTAMP || code == SQLDA_FIXTEXT ||
        code == SQLDA_TEXT)
        return static_cast<int16_t>(SQLDA_VARTEXT | nullable);
    return type;
}

// A batch variable's length for the described type and length. A date or
// time holds the whole form the source shows it in (setDateTimeFormats),
// whatever width the server describes: a server may describe a time 8
// characters wide and still send its fraction, and a value cut in a batch
// costs a round of its own. A decimal's length is its precision and scale.
int16_t batch_length(int16_t described, int16_t length) {
    size_t least = 0;
    switch (described & SQLDA_TYPE_MASK) {
        case SQLDA_DECIMAL: return length;
        case SQLDA_DATE: least = sizeof kUnloadDateFormat - 1; break;
        case SQLDA_TIME: least = sizeof kUnloadTimeFormat - 1; break;
        case SQLDA_TIMESTAMP: least = sizeof kUnloadTimestampFormat - 1; break;
        default: break;
    }
    if (length < static_cast<int16_t>(least)) length = static_cast<int16_t>(least);
    return length > kUnloadBatchPiece ? kUnloadBatchPiece : length;
}

// The piece of a varying buffer: its length word.
uint16_t piece_length(const void* data) {
    uint16_t n = 0;
    memcpy(&n, data, sizeof n);
    return n;
}

// A word of a long-form buffer's header.
int32_t word32(const uint8_t* at) {
    int32_t n = 0;
    memcpy(&n, at, sizeof n);
    return n;
}
void put_word32(uint8_t* at, int32_t n) { memcpy(at, &n, sizeof n); }

}  // namespace

const SQLDA* UnloadConnection::batchDescriptor(int kind) const {
    const Slot* s = openSlot(kind);
    return s != nullptr && s->batch_rows != 0 ? s->sqlda : nullptr;
}

bool UnloadConnection::buildBatch(int kind, int columns, int rows, const SQLDA* names) {
    Slot& slot = slots_[kind];
    const int64_t wanted = int64_t{columns} * rows;
    SQLDA* d = wanted > 0 && wanted <= SQLDA_MAX_VARIABLES ? alloc_sqlda(static_cast<unsigned>(wanted)) : nullptr;
    if (d == nullptr) {
        (void)ToolReportAllocFailure(SQLDA_HEADER_SIZE + (sizeof(sqlda_var) + sizeof(int16_t)) * size_t(wanted),
                                     error_callback_);
        return false;
    }
    dbpp_describe(&ca_, nullptr, nullptr, &slot.statement, d, DB_DESCRIBE_OUTPUT);
    if (ca_.code < 0) {
        free_sqlda(d);
        fail();
        return false;
    }
    const int n = d->count < columns ? d->count : columns;
    for (int i = 0; i < n; ++i) {
        sqlda_var* v = var(d, i);
        const int16_t described = v->type;
        v->type = batch_type(described);
        v->length = batch_length(described, v->length);
        if (const sqlda_var* named = names != nullptr ? column_var(names, i) : nullptr) {
            v->name_length = named->name_length;
            memcpy(v->name, named->name, sizeof v->name);
        }
    }
    for (int row = 1; row < rows; ++row) {
        for (int i = 0; i < n; ++i) {
            const sqlda_var* from = var(d, i);
            sqlda_var* to = var(d, row * n + i);
            to->type = from->type;
            to->length = from->length;
            to->name_length = from->name_length;
            memcpy(to->name, from->name, sizeof to->name);
        }
    }
    d->count = static_cast<int16_t>(n * rows);
    if (fill_sqlda(d) == nullptr) {
        size_t size = 0;
        for (int i = 0; i < d->count; ++i) size += sqlda_storage(d, i);
        free_sqlda(d);
        (void)ToolReportAllocFailure(size, error_callback_);
        return false;
    }
    free_filled_sqlda(slot.sqlda);
    ut_free(slot.blocks);
    slot.blocks = nullptr;
    slot.sqlda = d;
    slot.batch_rows = rows;
    slot.row_columns = static_cast<int16_t>(n);
    return true;
}

int32_t UnloadConnection::fetchArray(int kind, int redescribe, int rows) {
    if (!isOpen(kind)) {
        callerError(kind, kCursorNotOpen);
        return kUnloadFetchFailed;
    }
    if (rows < 1) rows = 1;
    Slot& slot = slots_[kind];
    if (redescribe != 0 || slot.batch_rows < rows) {
        const int columns = slot.batch_rows != 0 ? slot.row_columns : slot.sqlda->count;
        if (!buildBatch(kind, columns, rows, nullptr)) return kUnloadFetchFailed;
    }
    SQLDA* d = slot.sqlda;
    dbpp_fetch_array(&ca_, kKindNames[kind], DB_FETCH_RELATIVE, 1, d, 0, 0, rows);
    if (ca_.code < 0) {
        fail();
        return kUnloadFetchFailed;
    }
    if (ca_.code == kNotFound) return 0;
    int32_t fetched = ca_.counters[2];
    if (fetched < 0) fetched = 0;
    if (fetched > rows) fetched = rows;
    // A batch cut short by a warning stopped at a row that came as the
    // warning alone: its values never came, and going on would copy the
    // table without it.
    if (ca_.code > 0 && ca_.code != kTruncated && fetched < rows) {
        fail();
        return kUnloadFetchFailed;
    }
    // Only "not found" ends the rows: a batch that came with another warning
    // is delivered, or the table would be copied short.
    if (ca_.code > 0 && ca_.code != kTruncated) report();
    bool cut = ca_.code == kTruncated;
    for (int i = 0; !cut && i < fetched * slot.row_columns; ++i) {
        const sqlda_var* v = var(d, i);
        cut = v->indicator != nullptr && *v->indicator > 0;
    }
    return cut ? -fetched : fetched;
}

int UnloadConnection::putArray(UnloadConnection* source, int kind, int redescribe, int columns, int rows,
                               int count) {
    if (count == 0) return 1;
    if (count < -1 || source == nullptr || !isOpen(kind)) return 0;
    const SQLDA* from = source->batchDescriptor(kind);
    if (from == nullptr || count > source->slots_[kind].batch_rows) return 0;
    if (redescribe != 0 && !buildBatch(kind, columns, rows, from)) return 0;
    if (count == -1) return putLongRow(source, kind);
    dbpp_put_array(&ca_, kKindNames[kind], const_cast<SQLDA*>(from), nullptr, static_cast<unsigned>(count));
    if (ca_.code < 0) {
        fail();
        return 0;
    }
    if (ca_.code > 0) report();
    return 1;
}

// The first row of the source's batch, each cut value moved whole into a
// connection variable of its own (V__i for texts, B__i for binary) piece by
// piece and put by the variable's name.
int UnloadConnection::putLongRow(UnloadConnection* source, int kind) {
    SQLDA* from = source->slots_[kind].sqlda;
    const int columns = source->slots_[kind].row_columns;
    struct Moved {
        int column;
        int16_t type;
        void* data;
        char name[16];
        bool created;
    };
    int cut = 0;
    for (int i = 0; i < columns; ++i)
        if (var(from, i)->indicator != nullptr && *var(from, i)->indicator > 0) ++cut;
    if (cut == 0) {
        dbpp_put_into(&ca_, kKindNames[kind], from, nullptr);
        if (ca_.code < 0) {
            fail();
            return 0;
        }
        return 1;
    }
    // The descriptor is the source's again however this ends, the trap's
    // unwinding included; variables left on a failed path are dropped.
    struct Restore {
        SQLDA* d;
        Moved* moved = nullptr;
        int count = 0;
        UnloadConnection* target;
        uint8_t* piece = nullptr;
        ~Restore() {
            for (int k = 0; k < count; ++k) {
                sqlda_var* v = var(d, moved[k].column);
                v->type = moved[k].type;
                v->data = moved[k].data;
                if (moved[k].created) {
                    char text[32];
                    snprintf(text, sizeof text, "DROP VARIABLE %s", moved[k].name);
                    const SQLCA kept = target->ca_;
                    dbpp_execute_imm(&target->ca_, text);
                    target->ca_ = kept;
                }
            }
            ut_free(moved);
            ut_free(piece);
        }
    } restore{from, nullptr, 0, this};
    restore.moved = static_cast<Moved*>(ut_alloc_zeroed(sizeof(Moved) * size_t(cut)));
    if (restore.moved == nullptr) {
        (void)ToolReportAllocFailure(sizeof(Moved) * size_t(cut), error_callback_);
        return 0;
    }
    // One buffer of the long form for every piece read on.
    constexpr size_t kPieceBlock = offsetof(sqlda_long, bytes) + kUnloadBatchPiece;
    restore.piece = static_cast<uint8_t*>(ut_alloc(kPieceBlock));
    if (restore.piece == nullptr) {
        (void)ToolReportAllocFailure(kPieceBlock, error_callback_);
        return 0;
    }
    uint8_t* const piece = restore.piece;
    put_word32(piece, kUnloadBatchPiece);
    SQLDA* input = get_data_;
    sqlda_var* in = var(input, 0);
    sqlda_var* got = var(source->get_data_, 0);
    for (int i = 0; i < columns; ++i) {
        sqlda_var* v = var(from, i);
        if (v->indicator == nullptr || *v->indicator <= 0) continue;
        // Only a length-prefixed value can be read on from where it was cut
        // (batch_type gives every other cut form one); another would be put
        // short.
        const int16_t code = static_cast<int16_t>(v->type & SQLDA_TYPE_MASK);
        if (code != SQLDA_VARTEXT && code != SQLDA_VARBINARY) {
            source->badPiece(kind, i + 1);
            return 0;
        }
        // The row gives the value's length while its indicator can hold it;
        // past that, the first piece read on says what is left. Either way
        // no piece may take the value past it.
        int64_t length = *v->indicator < kIndicatorLongest ? *v->indicator - int64_t{kVaryingHeader} : -1;
        const bool told = length >= 0;
        const bool binary = code == SQLDA_VARBINARY;
        Moved& m = restore.moved[restore.count];
        m.column = i;
        m.type = v->type;
        m.data = v->data;
        snprintf(m.name, sizeof m.name, "%s__%d", binary ? "B" : "V", i);
        ++restore.count;
        char text[64];
        snprintf(text, sizeof text, "CREATE VARIABLE %s %s", m.name, binary ? "LONG BINARY" : "LONG VARCHAR");
        if (execute(text) == 0) return 0;
        m.created = true;
        snprintf(text, sizeof text, "SET %s = %s || :?", m.name, m.name);
        int16_t statement = 0;
        echo(text);
        if (ToolSqlPrepare(&ca_, text, &statement) == 0) {
            fail();
            return 0;
        }
        // A value that goes past its length, ends short of it, or has not
        // ended where get data can still reach: reported, never put.
        auto bad = [&] {
            (void)ToolSqlDropStatement(&ca_, &statement);
            source->badPiece(kind, i + 1);
            return 0;
        };
        auto append = [&](int16_t type, void* data) {
            in->type = type;
            in->length = v->length;
            in->data = data;
            *in->indicator = 0;
            dbpp_execute_into(&ca_, nullptr, nullptr, &statement, input, nullptr);
            in->data = nullptr;
            if (ca_.code >= 0) return true;
            report();
            const SQLCA kept = ca_;
            (void)ToolSqlDropStatement(&ca_, &statement);
            ca_ = kept;
            raise_trap();
            return false;
        };
        // The fetched piece first, then each further one, read in the long
        // form: its header carries what is left of the value from the
        // piece's offset, which the 16-bit indicator cannot.
        if (!append(code, v->data)) return 0;
        const int16_t long_code = binary ? SQLDA_LONGVARBINARY : SQLDA_LONGVARTEXT;
        int64_t offset = piece_length(v->data);
        while (offset != length) {
            got->type = long_code;
            const int read = source->getDataAsType(kind, i + 1, static_cast<int32_t>(offset), piece, 0);
            // A NULL is no piece of a value that has begun.
            if (read == kUnloadPieceNull) return bad();
            if (read == 0) {
                // Without a trap frame a failed read comes back as "none
                // left"; else none left is an end short of the length.
                if (source->ca_.code < 0) {
                    (void)ToolSqlDropStatement(&ca_, &statement);
                    return 0;
                }
                return bad();
            }
            const int64_t stored = word32(piece + sizeof(int32_t));
            const int64_t left = word32(piece + 2 * sizeof(int32_t));
            // An indicator at its largest said the value is at least that
            // long: a shorter length is no length of the row's value.
            if (length < 0 && offset + left >= kIndicatorLongest - int64_t{kVaryingHeader}) length = offset + left;
            if (stored <= 0 || left < stored || offset + left != length || length > INT32_MAX) return bad();
            if (!append(long_code, piece)) return 0;
            offset += stored;
        }
        // A length only a piece told is that piece's word alone: the server
        // is asked once more where it says the value ends, and a real end
        // has nothing there.
        if (!told) {
            got->type = long_code;
            const int read = source->getDataAsType(kind, i + 1, static_cast<int32_t>(offset), piece, 0);
            if (read != 0) return bad();
            if (source->ca_.code < 0) {
                (void)ToolSqlDropStatement(&ca_, &statement);
                return 0;
            }
        }
        (void)ToolSqlDropStatement(&ca_, &statement);
        v->type = SQLDA_VARIABLE_REF;
        v->data = m.name;
    }
    dbpp_put_into(&ca_, kKindNames[kind], from, nullptr);
    if (ca_.code < 0) {
        fail();
        return 0;
    }
    // Dropped here, where a failure reports and raises; the rest on the
    // way out has nothing left to drop.
    for (int k = 0; k < restore.count; ++k) {
        Moved& m = restore.moved[k];
        char text[32];
        snprintf(text, sizeof text, "DROP VARIABLE %s", m.name);
        m.created = false;
        (void)execute(text);
    }
    return 1;
}
