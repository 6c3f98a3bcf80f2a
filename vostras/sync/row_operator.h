// Row operators: how downloaded rows of one table reach the remote database.
// An operator prepares one statement for its table, ties the cells of its
// row buffer straight to the variables of the statement's input SQLDA (the
// domain mappers write values where the execution reads them), executes
// rows singly or in batches, and sends long values through SQL variables
// that the statement names. The framework is here and in row_operator.cpp;
// the concrete statements, their texts and factories in row_statements.cpp.
// Every statement runs on the owner's (SyncDatabase) connection through the
// tools' embedded-SQL layer (vostras/tool_sql.h); operators never commit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "vostras/grow_buffer.h"
#include "vostras/sync/sync_database.h"

// ---- Cells and the row buffer ----

enum : uint8_t {
    ROW_CELL_NULLABLE = 0x01,
    ROW_CELL_BOUND = 0x02,     // value and indicator lie in an SQLDA variable
    ROW_CELL_LONG_NULL = 0x04, // written by the domain mappers
};

struct RowCell {
    int32_t domain;
    int32_t column_class;
    uint16_t precision;  // decimals only
    uint16_t scale;
    void* value;
    int16_t* indicator;
    uint8_t flags;
    // The most bytes a text or binary value of the cell takes after its
    // 16-bit length (a text's NUL not counted): the column's width, or less
    // when the cell's storage is smaller. A value read for the cell never
    // goes past it.
    uint32_t capacity;
};

// A grid of cells, rows of equal width. It never shrinks; after every
// (re)allocation the current row is 0.
struct RowBuffer {
    int32_t count;
    int32_t columns;
    int32_t capacity;
    int32_t current_row;
    int32_t rows;
    RowCell* cells;

    // False when the cells cannot be allocated (the buffer is then empty).
    [[nodiscard]] bool init(int32_t columns, int32_t rows);
    [[nodiscard]] bool resize(int32_t columns, int32_t rows);
    void release();
    RowCell* row(int32_t index) { return cells + static_cast<ptrdiff_t>(index) * columns; }
};

// ---- Column classes ----

constexpr size_t ROW_DOMAIN_COUNT = 30;
constexpr int32_t ROW_CLASS_NONE = 0;
constexpr int32_t ROW_CLASS_DECIMAL = 3;
constexpr int32_t ROW_CLASS_LONG = 18;
constexpr int16_t ROW_LONG_NAME_SIZE = 128;

// The class of each domain (0 to 29); a domain beyond the table is class 0.
extern const uint8_t kRowDomainClass[ROW_DOMAIN_COUNT];
int32_t RowColumnClass(uint32_t domain);
// The SQLDA type and length of a column of the class, and the bytes a value
// of it takes outside an SQLDA.
int16_t RowSqldaType(int32_t column_class);
int16_t RowSqldaLength(int32_t column_class, const SyncColumn& column);
uint32_t RowScratchSize(int32_t column_class, const SyncColumn& column);
// The table column (its index in table order) that cell `cell` of a row
// of the shape holds (shapes below); -1 when there is none.
int64_t RowShapeColumn(const SyncArticleTable* table, int32_t shape, uint32_t cell);

// ---- Shapes and layouts ----

// Which columns a row buffer holds (shape) or an SQLDA has variables for
// (layout), and their order.
enum RowColumns : int32_t {
    ROW_ALL = 0,           // table order
    ROW_KEYS = 1,          // key columns only
    ROW_KEYS_THEN_REST = 2,
    ROW_NON_KEYS = 3,
    ROW_REST_THEN_KEYS = 4,
};

// ---- The operators ----

class RowOperator;
// Hears one row of a failed batch that failed again on its own; answers
// whether to go on without it (1) or stop (0).
using RowFailureFn = int (*)(void* context, RowOperator* op);

class RowOperator {
public:
    virtual void setRowShape(int32_t shape) = 0;
    virtual RowBuffer* rowBuffer() = 0;
    // 1 applied (or buffered), 0 failed.
    virtual int applyRow() = 0;
    virtual int prepare() = 0;
    virtual int flush() = 0;
    virtual int lastErrorIsMinus828() = 0;
    virtual int32_t lastSqlcode() = 0;
    virtual char* lastErrorText(char* buffer, int size) = 0;
    // After applyRow or flush failed on a batch of several rows: the batch's
    // rows again one at a time, `failed` told of each that fails on its own
    // (its code is the operator's last). 1 when every row went or was let
    // go, 0 when `failed` said stop; -1 when the failure was no batch of
    // several rows (nothing is executed).
    virtual int retryBatchRows(RowFailureFn, void*) { return -1; }
    virtual ~RowOperator() = default;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
};

enum : uint8_t {
    ROW_OUTPUT_ALLOCATED = 0x01,
    ROW_OUTPUT_FILLED = 0x02,
};

class SQLRowOperator : public RowOperator {
public:
    int flush() override { return 1; }
    int lastErrorIsMinus828() override { return ca_->code == -828 ? 1 : 0; }
    int32_t lastSqlcode() override { return ca_->code; }
    char* lastErrorText(char* buffer, int size) override { return sqlerror_message(ca_, buffer, size); }
    ~SQLRowOperator() override;

    // What tests and the applier look at.
    SQLDA* inputSqlda() const { return input_; }
    bool prepared() const { return prepared_; }
    const SyncArticleTable* table() const { return table_; }
    bool noApply() const { return no_apply_; }

protected:
    SQLRowOperator(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply);
    // Reports a failed call (8888) unless the code is 0 or `allowed`.
    void reportFailure(int32_t allowed = 0);
    // Keeps the current code as the owner's first failure when it is not 0
    // and none is kept yet.
    void noteFirstFailure();
    // Drops the prepared statement (a failure reported) and frees the output
    // SQLDA by its bits.
    void dropStatement();
    // Prepares the text on the owner's connection; 1 for code 0.
    int prepareText(const char* text);
    // A new long SQL variable ("create variable ... long binary") whose name
    // goes into `name` (ROW_LONG_NAME_SIZE bytes); false when the server
    // refused it (reported and noted, the name stays usable).
    bool createLongVariable(char* name);
    void dropLongVariable(const char* name);
    bool executeOnce(const char* text);

    SQLCA* owner_ca_;
    SyncDatabase* owner_;
    int32_t variable_counter_ = 0;
    RowBuffer buffer_{};
    int32_t shape_ = ROW_ALL;
    SQLCA* ca_;
    ToolMessageCallback error_callback_;
    int32_t message_id_;
    SQLDA* output_ = nullptr;
    uint8_t output_bits_ = 0;
    int16_t statement_ = 0;
    bool prepared_ = false;
    SQLDA* input_ = nullptr;
    int32_t layout_ = ROW_ALL;
    bool bound_ = false;
    uint32_t key_columns_ = 0;
    const SyncArticleTable* table_;
    const uint8_t* domain_classes_ = kRowDomainClass;
    void* scratch_ = nullptr;
    bool no_apply_;
    // Unique among the run's live operators: the middle of the variable names.
    uint32_t unique_;
};

class SQLDMLStatement : public SQLRowOperator {
public:
    void setRowShape(int32_t shape) override { shape_ = shape; }
    RowBuffer* rowBuffer() override;
    int applyRow() override;
    int prepare() override;
    ~SQLDMLStatement() override;

    // Builds the class's text into `text`; false when the class makes none
    // for the table.
    virtual bool buildStatement(GrowBuffer* text) = 0;
    virtual void bindRows();

protected:
    using SQLRowOperator::SQLRowOperator;
    // Variables per buffered row (1 for the single-row classes).
    virtual uint32_t sqldaRows() const { return 1; }
    // The class builds an input SQLDA after its prepare.
    virtual bool wantsInput() const { return true; }
    void buildInput();
    // Drops the SQL variables the input SQLDA names and frees it.
    void freeInput();
    // Called with the text after a successful prepare.
    virtual void afterPrepare(const char*) {}
    void bindRow(int32_t row, uint32_t sqlda_offset);
    // A single-row execution with the input SQLDA; the code afterwards.
    int32_t executeOnce(SQLDA* input);
    int32_t rowsAffected() const { return ca_->counters[2]; }
};

class SQLWideDMLStatement : public SQLDMLStatement {
public:
    int flush() override;
    void bindRows() override;
    uint16_t rowsPerExecution() const { return rows_per_execution_; }

protected:
    SQLWideDMLStatement(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, int32_t rows);
    uint32_t sqldaRows() const override { return rows_per_execution_; }
    // Moves to the next row; true when the batch is full and must go.
    bool advance();
    virtual int executeBatch() = 0;
    uint16_t rows_per_execution_;
    // The input SQLDA's variables per buffered row, fixed when bound.
    uint32_t vars_per_row_ = 0;
};

class SQLInsert : public SQLWideDMLStatement {
public:
    SQLInsert(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, int32_t rows);
    bool buildStatement(GrowBuffer* text) override;
    int applyRow() override;
    int retryBatchRows(RowFailureFn failed, void* context) override;

protected:
    int executeBatch() override;
    bool on_existing_update_;
    // Rows of the last execution when it failed, else 0.
    uint16_t failed_batch_ = 0;
};

class SQLPut : public SQLWideDMLStatement {
public:
    SQLPut(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, int32_t rows)
        : SQLWideDMLStatement(owner, table, no_apply, rows) {}
    bool buildStatement(GrowBuffer* text) override;
    int applyRow() override;

protected:
    int executeBatch() override;
};

class SQLNonPKeyUpdate : public SQLDMLStatement {
public:
    SQLNonPKeyUpdate(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply);
    bool buildStatement(GrowBuffer* text) override;
    int applyRow() override;
};

class SQLDelete : public SQLDMLStatement {
public:
    SQLDelete(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, bool missing_row_ok);
    bool buildStatement(GrowBuffer* text) override;
    int applyRow() override;

private:
    bool missing_row_ok_;
};

class SQLDeleteAll : public SQLDMLStatement {
public:
    SQLDeleteAll(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, uint32_t* counter);
    bool buildStatement(GrowBuffer* text) override;
    int applyRow() override;

protected:
    bool wantsInput() const override { return false; }

private:
    uint32_t* counter_;
};

class RIResolver : public SQLDMLStatement {
public:
    RIResolver(SyncDatabase* owner, const SyncArticleTable* table, const SyncForeignKey* key);
    bool buildStatement(GrowBuffer* text) override;
    int applyRow() override;
    // Rows the last apply deleted.
    int32_t deleted() const { return deleted_; }

protected:
    bool wantsInput() const override { return false; }
    void afterPrepare(const char* text) override;

private:
    const SyncForeignKey* key_;
    uint32_t* verbose_;
    int32_t deleted_ = 0;
};

class ScriptExecutor : public SQLRowOperator {
public:
    explicit ScriptExecutor(SyncDatabase* owner);
    ~ScriptExecutor() override;
    void setRowShape(int32_t) override {}
    RowBuffer* rowBuffer() override { return &buffer_; }
    int applyRow() override;
    int prepare() override;

private:
    int32_t value_ = 0;
    int16_t value_indicator_ = 0;
    char name_[ROW_LONG_NAME_SIZE] = {};
    int16_t name_indicator_ = 0;
};

// ---- Factories ----

// Each prepares its operator: null when that failed. rows -1: the owner's
// rows per execution. An SQLDA that cannot be allocated raises the log-scan
// error 4 through the error trap.
RowOperator* CreateSQLInsert(SyncDatabase* owner, const SyncArticleTable* table, int no_apply, int32_t rows);
RowOperator* CreateSQLPut(SyncDatabase* owner, const SyncArticleTable* table, int no_apply, int32_t rows);
RowOperator* CreateSQLNonPKeyUpdate(SyncDatabase* owner, const SyncArticleTable* table, int no_apply);
RowOperator* CreateSQLDelete(SyncDatabase* owner, const SyncArticleTable* table, int no_apply, int missing_row_ok);
RowOperator* CreateSQLDeleteAll(SyncDatabase* owner, const SyncArticleTable* table, int no_apply,
                                uint32_t* counter);
RowOperator* CreateScriptExecutor(SyncDatabase* owner);
// Deletes the rows of `table` that the foreign key finds without a parent:
// 1 done (none there included), 0 failed. `deleted` (may be null): the rows
// it deleted.
int ResolveForeignKey(SyncDatabase* owner, const SyncArticleTable* table, const SyncForeignKey* key,
                      int32_t* deleted = nullptr);
