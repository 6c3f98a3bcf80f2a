// The row operator framework (row_operator.h): the row buffer, the column
// classes, preparing, the input SQLDA by layout, binding the row buffer's
// cells into the SQLDA, long values through SQL variables, and the shared
// reports. The concrete statements are in row_statements.cpp.
#include "vostras/sync/row_operator.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/sync/row_codec.h"
#include "vostras/tool_sql.h"

namespace {

// Log-scan status of an allocation that failed.
constexpr int kNoMemory = 4;

sqlda_var* vars(SQLDA* sqlda) { return sqlda->var; }

// A column's position in a shape or layout; -1 when it is left out.
int64_t position(int32_t order, bool key, uint32_t table_index, uint32_t keys_before, uint32_t others_before,
                 uint32_t keys, uint32_t others) {
    // Callers walk the table in order and pass how many keys and other columns they have gone by,
    // so a place is found without a search. With columns K1, A, K2, B (2 keys, 2 others), B lands
    // at 2 + 1 = 3 in ROW_KEYS_THEN_REST, and K2 at 2 + 1 = 3 in ROW_REST_THEN_KEYS.
    switch (order) {
    case ROW_ALL: return table_index;
    case ROW_KEYS: return key ? int64_t{keys_before} : -1;
    case ROW_KEYS_THEN_REST: return key ? int64_t{keys_before} : int64_t{keys} + others_before;
    case ROW_NON_KEYS: return key ? -1 : int64_t{others_before};
    case ROW_REST_THEN_KEYS: return key ? int64_t{others} + keys_before : int64_t{others_before};
    default: return -1;
    }
}

// The shapes that only reorder the table share the last return, since they hold every column.
uint32_t shape_width(int32_t shape, uint32_t keys, uint32_t columns) {
    if (shape == ROW_KEYS) return keys;
    if (shape == ROW_NON_KEYS) return columns - keys;
    return columns;
}

// The middle of every long variable name: a counter of the run's operators,
// so two live operators never name the same variable.
std::atomic<uint32_t> g_operator_serial{0};

}  // namespace

// ---- RowBuffer ----

bool RowBuffer::init(int32_t column_count, int32_t row_count) {
    // Widened before multiplying: 70000 by 70000 gives 4900000000 and fails the range test below
    // instead of wrapping. Old cells are not freed here, so the caller must have done that, as
    // resize does.
    const int64_t n = int64_t{column_count} * row_count;
    cells = nullptr;
    count = capacity = 0;
    columns = column_count;
    rows = row_count;
    current_row = 0;
    if (n < 0 || n > INT32_MAX) return false;
    // An empty grid still gets one cell, so null cells mean a failed or missing allocation and not
    // merely zero rows.
    cells = static_cast<RowCell*>(ut_alloc_zeroed((n != 0 ? n : 1) * sizeof(RowCell)));
    if (cells == nullptr) return false;
    count = capacity = static_cast<int32_t>(n);
    return true;
}

bool RowBuffer::resize(int32_t column_count, int32_t row_count) {
    const int64_t n = int64_t{column_count} * row_count;
    // Tested before anything is freed, so a size out of range leaves the old grid as it was.
    if (n < 0 || n > INT32_MAX) return false;
    if (cells == nullptr || capacity < n) {
        ut_free(cells);
        return init(column_count, row_count);
    }
    // Reused cells keep their old contents and current_row is not reset; only a fresh allocation
    // is zeroed. Code that fills the cells must therefore clear stale flags itself, as bindRow
    // does.
    columns = column_count;
    rows = row_count;
    count = static_cast<int32_t>(n);
    return true;
}

void RowBuffer::release() {
    ut_free(cells);
    cells = nullptr;
    count = capacity = columns = rows = current_row = 0;
}

// ---- Column classes ----

const uint8_t kRowDomainClass[ROW_DOMAIN_COUNT] = {
    0, 1, 2, 3, 4, 5, 17, 9, 9, 9,       // 0 to 9
    18, 11, 18, 17, 17, 0, 0, 17, 0, 19, // 10 to 19
    20, 21, 22, 23, 24, 0, 0, 3, 11, 29, // 20 to 29
};

int32_t RowColumnClass(uint32_t domain) { return domain < ROW_DOMAIN_COUNT ? kRowDomainClass[domain] : 0; }

// Has to cover the same classes as RowSqldaLength: buildInput takes a variable's type from here
// and its length from there, and a class missing from either gets 0.
int16_t RowSqldaType(int32_t column_class) {
    switch (column_class) {
    case 1: return SQLDA_SMALLINT;
    case 2: return SQLDA_INT;
    case 3: return SQLDA_DECIMAL;
    case 4: return SQLDA_FLOAT;
    case 5: return SQLDA_DOUBLE;
    case 9: return SQLDA_VARTEXT;
    case 11: return SQLDA_VARBINARY;
    case 17: return SQLDA_TIMESTAMP_STRUCT;
    case 18: return SQLDA_VARIABLE_REF;
    case 19: return SQLDA_TINYINT;
    case 20: return SQLDA_BIGINT;
    case 21: return SQLDA_UINT;
    case 22: return SQLDA_USMALLINT;
    case 23: return SQLDA_UBIGINT;
    case 24: return SQLDA_BIT;
    case 29: return SQLDA_VARBINARY;
    default: return 0;
    }
}

int16_t RowSqldaLength(int32_t column_class, const SyncColumn& column) {
    switch (column_class) {
    case 1: return 2;
    case 2: case 4: case 21: return 4;
    // Precision goes in the low byte and scale in the high byte: width 10 with scale 2 gives 10 +
    // 2 * 256 = 522. bindRow splits the length the same way.
    case 3: return static_cast<int16_t>((column.width & 0xFF) | ((column.scale & 0xFF) << 8));
    case 5: case 20: case 23: return 8;
    case 9: case 11: return static_cast<int16_t>(column.width);
    case 17: case 29: return 16;
    // The variable's data holds the name of an SQL variable, not the long value, so the length is
    // that of the name buffer.
    case 18: return ROW_LONG_NAME_SIZE;
    case 19: case 24: return 1;
    case 22: return 2;
    default: return 0;
    }
}

uint32_t RowScratchSize(int32_t column_class, const SyncColumn& column) {
    switch (column_class) {
    // Packed digits, two to a byte, with a half byte for the sign: width 10 takes 6 bytes, width 5
    // takes 3.
    case 3: return column.width / 2u + 1;
    // Two bytes of length word, the text and its NUL.
    case 9: return column.width + 3u;
    case 11: return column.width + 2u;
    // The domain mapper stores a UUID as a varying value: its 16-bit length
    // and 16 bytes.
    case 29: return 18;
    // Adds nothing to the scratch size; bindRow still raises the block to 2 bytes for the
    // indicator.
    case 18: return 0;
    default: return static_cast<uint32_t>(RowSqldaLength(column_class, column));
    }
}

// ---- RowOperator ----

void* RowOperator::operator new(size_t size) noexcept { return ut_try_alloc(size); }
// Blocks come from ut_try_alloc through a noexcept operator new, so on a failed allocation the new
// expression yields null without running the constructor, and its caller must test for that.
void RowOperator::operator delete(void* block) { ut_free(block); }

// ---- SQLRowOperator ----

SQLRowOperator::SQLRowOperator(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply)
    : owner_ca_(&owner->ca),
      owner_(owner),
      ca_(&owner->ca),
      error_callback_(owner->error_callback),
      message_id_(SYNC_MSG_SQL_FAILURE),
      table_(table),
      no_apply_(no_apply),
      unique_(g_operator_serial.fetch_add(1, std::memory_order_relaxed)) {
    // The count splits the columns into keys and others for every later position call. Without a
    // table it stays 0.
    if (table != nullptr)
        for (uint32_t i = 0; i < table->column_count; ++i)
            if (table->columns[i].key()) ++key_columns_;
}

SQLRowOperator::~SQLRowOperator() {
    // input_ is not freed here: the SQLDMLStatement destructor has already run and dropped the
    // variables it names.
    ut_free(scratch_);
    scratch_ = nullptr;
    dropStatement();
    buffer_.release();
}

void SQLRowOperator::reportFailure(int32_t allowed) {
    // Positive codes are warnings, and they are reported too unless the caller allows that code.
    if (ca_->code == 0 || ca_->code == allowed || error_callback_ == nullptr) return;
    (void)ToolReportSqlFailure(message_id_, ca_, error_callback_);
}

void SQLRowOperator::noteFirstFailure() {
    if (ca_->code != 0 && owner_->first_error == 0) owner_->first_error = ca_->code;
}

void SQLRowOperator::dropStatement() {
    // Cleared before the call, so a drop that fails is reported once and not tried again.
    if (prepared_) {
        prepared_ = false;
        if (!ToolSqlDropStatement(ca_, &statement_)) reportFailure();
    }
    // The filled bit is tested first because free_filled_sqlda frees the data buffers and the
    // SQLDA together; running both calls would free the SQLDA twice.
    if ((output_bits_ & ROW_OUTPUT_FILLED) != 0) free_filled_sqlda(output_);
    else if ((output_bits_ & ROW_OUTPUT_ALLOCATED) != 0) free_sqlda(output_);
    output_ = nullptr;
    output_bits_ = 0;
}

int SQLRowOperator::prepareText(const char* text) {
    if (!ToolSqlPrepare(ca_, text, &statement_) || ca_->code != 0) {
        reportFailure();
        return 0;
    }
    prepared_ = true;
    return 1;
}

bool SQLRowOperator::createLongVariable(char* name) {
    // Serial 0x1a with counter 3 gives "__V000000000000001a3". The counter moves on even when the
    // server refuses the variable, so an operator does not try the same name twice.
    snprintf(name, ROW_LONG_NAME_SIZE, "__V%08x%08x%d", 0u, unique_, variable_counter_++);
    char text[ROW_LONG_NAME_SIZE + 48];
    snprintf(text, sizeof text, "create variable %s long binary", name);
    return executeOnce(text);
}

void SQLRowOperator::dropLongVariable(const char* name) {
    char text[ROW_LONG_NAME_SIZE + 32];
    // The precision stops the read at 127 characters, which also keeps the statement within the
    // text buffer.
    snprintf(text, sizeof text, "drop variable %.*s", static_cast<int>(ROW_LONG_NAME_SIZE - 1), name);
    (void)executeOnce(text);
}

// The variables' statements run once each, on a statement of their own so
// the operator's prepared one stays.
bool SQLRowOperator::executeOnce(const char* text) {
    int16_t number = 0;
    bool ok = ToolSqlPrepare(ca_, text, &number) != 0;
    if (ok) {
        (void)ToolSqlExecute(ca_, &number, nullptr, 1);
        // Warnings pass here, unlike in prepareText, where any code but 0 is a failure.
        ok = ca_->code >= 0;
    }
    // Noted and reported before the drop below, which runs on the same SQLCA and can replace the
    // code.
    if (!ok) {
        noteFirstFailure();
        reportFailure();
    }
    if (number != 0) (void)ToolSqlDropStatement(ca_, &number);
    return ok;
}

// ---- SQLDMLStatement ----

SQLDMLStatement::~SQLDMLStatement() {
    freeInput();
}

void SQLDMLStatement::freeInput() {
    if (input_ == nullptr) return;
    // Every variable named so far goes, also when binding stopped half way
    // (a failed allocation): the data buffers start zeroed.
    for (int i = 0; i < input_->count; ++i) {
        const sqlda_var& v = vars(input_)[i];
        // Only data of this type is a variable's name; the bytes of other types must not be read
        // as text.
        if ((v.type & SQLDA_TYPE_MASK) == SQLDA_VARIABLE_REF && v.data != nullptr &&
            *static_cast<const char*>(v.data) != '\0')
            dropLongVariable(static_cast<const char*>(v.data));
    }
    free_filled_sqlda(input_);
    input_ = nullptr;
    // The cells still point into the freed SQLDA, so the next rowBuffer call has to bind them
    // again.
    bound_ = false;
}

int SQLDMLStatement::prepare() {
    GrowBuffer text{};
    if (!buildStatement(&text)) {
        // Nothing to prepare for this table: the operator stays unprepared
        // and executes nothing.
        text.release();
        return 1;
    }
    text.terminate();
    dropStatement();
    if (prepareText(text.data)) {
        // The text is released right after this call, so an override that needs it later must copy
        // it.
        afterPrepare(text.data);
        text.release();
        if (wantsInput()) buildInput();
    } else {
        text.release();
    }
    if (ca_->code != 0) noteFirstFailure();
    return ca_->code == 0 ? 1 : 0;
}

void SQLDMLStatement::buildInput() {
    const uint32_t columns = table_->column_count;
    // Room for every column in every row, even if the layout leaves some out; the count is cut to
    // the real number below.
    const uint64_t total = uint64_t{columns} * sqldaRows();
    // Prepared again: the old variables go with the old statement.
    freeInput();
    SQLDA* sqlda = total <= SQLDA_MAX_VARIABLES ? alloc_sqlda(static_cast<unsigned>(total)) : nullptr;
    if (sqlda == nullptr) LogScanThrow(kNoMemory);
    // Stored before the filling, so that freeInput can find the SQLDA from here on.
    input_ = sqlda;
    const uint32_t keys = key_columns_, others = columns - key_columns_;
    uint32_t keys_before = 0, others_before = 0, described = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        const SyncColumn& c = table_->columns[i];
        const int64_t at = position(layout_, c.key(), i, keys_before, others_before, keys, others);
        (c.key() ? keys_before : others_before) += 1;
        if (at < 0) continue;
        const int32_t column_class = domain_classes_[c.domain < ROW_DOMAIN_COUNT ? c.domain : 0];
        sqlda_var& v = vars(sqlda)[at];
        v.type = RowSqldaType(column_class);
        v.length = RowSqldaLength(column_class, c);
        v.data = nullptr;
        v.name_length = 0;
        ++described;
    }
    // Every buffered row has its own copy of the first row's variables.
    for (uint32_t row = 1; row < sqldaRows(); ++row)
        for (uint32_t i = 0; i < described; ++i) {
            // position gives places without gaps, so row 0 fills variables 0 to described - 1 and
            // later rows follow directly. With 3 described columns, row 2 takes variables 6 to 8.
            sqlda_var& to = vars(sqlda)[row * described + i];
            const sqlda_var& from = vars(sqlda)[i];
            to.type = from.type;
            to.length = from.length;
            to.name_length = from.name_length;
            memcpy(to.name, from.name, sizeof to.name);
        }
    // Must be set before fill_sqlda, which allocates buffers for the variables within the count.
    // The cast fits because the total was held to SQLDA_MAX_VARIABLES.
    sqlda->count = static_cast<int16_t>(described * sqldaRows());
    if (fill_sqlda(sqlda) == nullptr) LogScanThrow(kNoMemory);
}

RowBuffer* SQLDMLStatement::rowBuffer() {
    // Binding waits for the first call after the input SQLDA is built, so the shape must be set
    // before then: setRowShape only stores it and does not rearrange bound cells.
    if (bound_ || input_ == nullptr) return &buffer_;
    const uint32_t n = shape_width(shape_, key_columns_, table_->column_count);
    if (!buffer_.resize(static_cast<int32_t>(n), 1)) LogScanThrow(kNoMemory);
    bindRows();
    bound_ = true;
    return &buffer_;
}

void SQLDMLStatement::bindRows() { bindRow(buffer_.current_row, 0); }

void SQLDMLStatement::bindRow(int32_t row, uint32_t sqlda_offset) {
    const uint32_t columns = table_->column_count;
    const uint32_t keys = key_columns_, others = columns - key_columns_;
    // Cells the statement has no variable for point at a scratch value big
    // enough for the largest of them; the indicator shares it.
    uint32_t scratch = 0;
    // A first walk only finds the largest such value, so that the block has its final size before
    // this row's cells take its address.
    bool needs_scratch = false;
    {
        uint32_t kb = 0, ob = 0;
        for (uint32_t i = 0; i < columns; ++i) {
            const SyncColumn& c = table_->columns[i];
            const bool in_shape = position(shape_, c.key(), i, kb, ob, keys, others) >= 0;
            const bool in_layout = position(layout_, c.key(), i, kb, ob, keys, others) >= 0;
            (c.key() ? kb : ob) += 1;
            if (!in_shape || in_layout) continue;
            needs_scratch = true;
            const uint32_t size = RowScratchSize(domain_classes_[c.domain < ROW_DOMAIN_COUNT ? c.domain : 0], c);
            if (size > scratch) scratch = size;
        }
    }
    if (needs_scratch) {
        // The indicator is a 16-bit word at the start of the block, so even one-byte values need
        // two bytes.
        if (scratch < 2) scratch = 2;
        void* block = ut_realloc(scratch_, scratch);
        if (block == nullptr) LogScanThrow(kNoMemory);
        scratch_ = block;
        memset(scratch_, 0, scratch);
    }
    RowCell* cells = buffer_.row(row);
    uint32_t kb = 0, ob = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        const SyncColumn& c = table_->columns[i];
        const int64_t cell_at = position(shape_, c.key(), i, kb, ob, keys, others);
        const int64_t var_at = position(layout_, c.key(), i, kb, ob, keys, others);
        (c.key() ? kb : ob) += 1;
        if (cell_at < 0) continue;
        RowCell& cell = cells[cell_at];
        cell.domain = c.domain;
        cell.column_class = domain_classes_[c.domain < ROW_DOMAIN_COUNT ? c.domain : 0];
        if (var_at >= 0) {
            sqlda_var& v = vars(input_)[sqlda_offset + var_at];
            // The name is written straight into the variable's data, where the execution reads it
            // and freeInput later finds it. The result is ignored because a refusal has already
            // been reported and noted.
            if (cell.column_class == ROW_CLASS_LONG && v.data != nullptr)
                (void)createLongVariable(static_cast<char*>(v.data));
            cell.value = v.data;
            cell.indicator = v.indicator;
            cell.flags = static_cast<uint8_t>(cell.flags | ROW_CELL_BOUND);
            // A filled varying variable's length is its buffer: the length
            // word, the value and a NUL.
            cell.capacity = c.width;
            if (cell.column_class == 9 || cell.column_class == 11) {
                const int32_t room = static_cast<int32_t>(v.length) - 3;
                // With width 20, a length of 23 leaves the full 20, while 18 cuts the capacity to
                // 15. A length of 3 or less gives 0.
                if (room < static_cast<int32_t>(c.width)) cell.capacity = room > 0 ? static_cast<uint32_t>(room) : 0;
            }
            if (cell.column_class == ROW_CLASS_DECIMAL) {
                // Undoes the packing of RowSqldaLength: 522 gives precision 10 and scale 2.
                cell.precision = static_cast<uint16_t>(v.length & 0xFF);
                cell.scale = static_cast<uint16_t>((v.length >> 8) & 0xFF);
            }
        } else {
            cell.value = scratch_;
            cell.indicator = static_cast<int16_t*>(scratch_);
            cell.flags = static_cast<uint8_t>(cell.flags & ~ROW_CELL_BOUND);
            cell.capacity = c.width;
            if (cell.column_class == ROW_CLASS_DECIMAL) {
                cell.precision = c.width;
                cell.scale = c.scale;
            }
        }
        // Set or cleared each time since the cell may be reused; the other flag bits are kept.
        cell.flags = static_cast<uint8_t>(c.nullable() ? cell.flags | ROW_CELL_NULLABLE
                                                       : cell.flags & ~ROW_CELL_NULLABLE);
    }
}

int32_t SQLDMLStatement::executeOnce(SQLDA* input) {
    (void)ToolSqlExecute(ca_, &statement_, input, 1);
    return ca_->code;
}

int SQLDMLStatement::applyRow() {
    if (!prepared_) return 0;
    // Only code 0 counts as applied, so a warning also fails the row.
    if (executeOnce(input_) == 0) return 1;
    reportFailure();
    noteFirstFailure();
    return 0;
}

// ---- SQLWideDMLStatement ----

SQLWideDMLStatement::SQLWideDMLStatement(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply,
                                         int32_t rows)
    : SQLDMLStatement(owner, table, no_apply),
      rows_per_execution_(rows < 0 ? owner->batch_size : static_cast<uint16_t>(rows)) {
    // Zero rows would leave the SQLDA without variables and make bindRows divide by zero.
    if (rows_per_execution_ == 0) rows_per_execution_ = 1;
}

void SQLWideDMLStatement::bindRows() {
    const int32_t columns = buffer_.columns;
    if (!buffer_.resize(columns, rows_per_execution_)) LogScanThrow(kNoMemory);
    // buildInput made the count a multiple of the rows, so this is exact: 40 variables for 10 rows
    // give 4 each, and row 3 starts at variable 12.
    const uint32_t per_row = input_->count / rows_per_execution_;
    vars_per_row_ = per_row;
    for (int32_t i = 0; i < rows_per_execution_; ++i) {
        buffer_.current_row = i;
        bindRow(i, static_cast<uint32_t>(i) * per_row);
    }
    // The loop moved the current row along; filling has to start at the first.
    buffer_.current_row = 0;
}

bool SQLWideDMLStatement::advance() {
    ++buffer_.current_row;
    // Both limits count, because after a short flush the batch size is smaller than the grid: with
    // 10 rows and a batch size of 3, the batch is full once the third row is done.
    if (buffer_.current_row < buffer_.rows && buffer_.current_row < rows_per_execution_) return false;
    buffer_.current_row = 0;
    return true;
}

int SQLWideDMLStatement::flush() {
    const int32_t pending = buffer_.current_row;
    // With no row waiting there is nothing to send, and this counts as success.
    if (pending == 0 || pending >= buffer_.rows) return 1;
    // Exactly the pending rows go; the smaller count stays for the operator.
    rows_per_execution_ = static_cast<uint16_t>(pending);
    // Puts the row past the end, so the next advance reports a full batch and starts again at 0.
    // With 3 of 10 rows pending, the row becomes 10 and advance sees 11.
    buffer_.current_row = buffer_.rows;
    return applyRow();
}

int64_t RowShapeColumn(const SyncArticleTable* table, int32_t shape, uint32_t cell) {
    if (table == nullptr) return -1;
    uint32_t keys = 0;
    for (uint32_t i = 0; i < table->column_count; ++i)
        if (table->columns[i].key()) ++keys;
    const uint32_t others = table->column_count - keys;
    uint32_t kb = 0, ob = 0;
    for (uint32_t i = 0; i < table->column_count; ++i) {
        const bool key = table->columns[i].key();
        // Inverts position by trying each column. For K1, A, K2, B in ROW_REST_THEN_KEYS, cell 3
        // gives index 2, which is K2. Comparing as int64_t keeps a left-out column's -1 from
        // matching any cell number.
        if (position(shape, key, i, kb, ob, keys, others) == static_cast<int64_t>(cell)) return i;
        (key ? kb : ob) += 1;
    }
    return -1;
}
