// The concrete row operators (row_operator.h): each one's statement text and
// layout, what applying a row means for it, and the factories. Owner, table
// and column names go into the texts as quoted identifiers, so any name the
// catalogue holds makes a statement that names exactly it.
#include <cstdio>
#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/sync/row_operator.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// Owner and name are quoted separately and the dot is written between them, so a dot inside either
// name stays part of that name.
void put_table(GrowBuffer* text, const SyncArticleTable* table) {
    AppendSqlIdentifier(text, table->owner);
    text->appendChar('.');
    AppendSqlIdentifier(text, table->name);
}

// "<separator>"name"<suffix>" for every column of the kind, the first
// without its separator; false when there is none.
bool put_columns(GrowBuffer* text, const SyncArticleTable* table, int kind, const char* first, const char* separator,
                 const char* suffix) {
    // Tracks whether a column was written, not whether i is 0, because the filter may skip the
    // leading columns. With key column id followed by a and b, kOthers and the suffix " = ?", the
    // result is "a" = ?, "b" = ? with no separator in front of a.
    bool any = false;
    for (uint32_t i = 0; i < table->column_count; ++i) {
        const SyncColumn& c = table->columns[i];
        if ((kind == 1 && !c.key()) || (kind == 2 && c.key())) continue;
        text->appendText(any ? separator : first);
        AppendSqlIdentifier(text, c.name);
        text->appendText(suffix);
        any = true;
    }
    return any;
}
constexpr int kAll = 0, kKeys = 1, kOthers = 2;
// Log-scan status of an allocation that failed.
constexpr int kNoMemory = 4;

// Linear search by id. The result points into the table's own column array, so it is valid only as
// long as that array; null means the table has no column with this id.
const SyncColumn* column_by_id(const SyncArticleTable& table, uint32_t id) {
    for (uint32_t i = 0; i < table.column_count; ++i)
        if (table.columns[i].column_id == id) return &table.columns[i];
    return nullptr;
}

// Prepares the new operator: it, or null (destroyed) when that failed. An
// allocation failure raised from the prepare destroys it on the way out.
RowOperator* prepared(RowOperator* op) {
    if (op == nullptr) return nullptr;
    struct Guard {
        RowOperator* op;
        ~Guard() { delete op; }
    } guard{op};
    // The guard still holds the operator at this return, so a failed prepare deletes it here.
    // Clearing guard.op below is what hands ownership to the caller.
    if (op->prepare() == 0) return nullptr;
    guard.op = nullptr;
    return op;
}

}  // namespace

// ---- SQLInsert ----

SQLInsert::SQLInsert(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, int32_t rows)
    : SQLWideDMLStatement(owner, table, no_apply, rows),
      on_existing_update_((owner->bits & SYNC_DB_BIT_ON_EXISTING_UPDATE) != 0) {}

bool SQLInsert::buildStatement(GrowBuffer* text) {
    // The column list and the placeholders both run through table_->columns in the same order, so
    // the nth "?" belongs to the nth column and ROW_ALL must supply the variables in that order. A
    // table of three columns ends in values(?,?,?).
    layout_ = ROW_ALL;
    text->appendText("insert into ");
    put_table(text, table_);
    text->appendText(" (");
    (void)put_columns(text, table_, kAll, "", ", ", "");
    text->appendText(")");
    if (on_existing_update_) text->appendText(" on existing update ");
    text->appendText(" values(");
    for (uint32_t i = 0; i < table_->column_count; ++i) text->appendText(i == 0 ? "?" : ",?");
    text->appendText(")");
    return true;
}

// A 1 does not mean that the row has reached the database: while advance() answers false the call
// succeeds without executing anything. A failure of such a row shows up in the later call that
// runs executeBatch().
int SQLInsert::applyRow() {
    if (no_apply_) return 1;
    if (!advance()) return 1;
    return executeBatch();
}

int SQLInsert::executeBatch() {
    // Cleared before anything else, so that a count left by an earlier batch cannot make
    // retryBatchRows() send rows again. It stays 0 when the statement is not prepared, which also
    // makes the retry answer -1.
    failed_batch_ = 0;
    if (!prepared_) return 0;
    (void)ToolSqlExecute(ca_, &statement_, input_, rows_per_execution_);
    // Success needs a code of exactly 0 and at least one affected row; a warning or an execution
    // that touched nothing is handled as a failed batch.
    if (ca_->code == 0 && rowsAffected() > 0) return 1;
    reportFailure();
    noteFirstFailure();
    failed_batch_ = rows_per_execution_;
    return 0;
}

// One failing row must not take its batch with it: each row goes again
// through a one-row view of its own variables. The statement is an upsert,
// so a row the batch did write is only written once more.
int SQLInsert::retryBatchRows(RowFailureFn failed, void* context) {
    // The count is taken and cleared at once, so one failed batch can be retried only once.
    const uint16_t rows = failed_batch_;
    failed_batch_ = 0;
    // The answer is -1 when there is nothing to split up, such as a batch of one row, 0 when the
    // retry stopped at a failed row, and 1 when it got through all rows. Running out of memory
    // leaves through LogScanThrow, not through these values.
    if (rows < 2 || !prepared_ || input_ == nullptr || vars_per_row_ == 0) return -1;
    SQLDA* view = alloc_sqlda(vars_per_row_);
    if (view == nullptr) LogScanThrow(kNoMemory);
    struct Guard {
        SQLDA* sqlda;
        ~Guard() { free_sqlda(sqlda); }
    } guard{view};
    view->count = static_cast<int16_t>(vars_per_row_);
    for (uint16_t row = 0; row < rows; ++row) {
        for (uint32_t i = 0; i < vars_per_row_; ++i) {
            // The batch's variables lie row after row: with three per row, variable 1 of row 2 is
            // var[2 * 3 + 1], which is var[7]. Only the pointers to data and indicator are copied,
            // so the batch's buffers must stay unchanged until the retry ends.
            const sqlda_var& from = input_->var[row * vars_per_row_ + i];
            sqlda_var& to = view->var[i];
            to.type = from.type;
            to.length = from.length;
            to.data = from.data;
            to.indicator = from.indicator;
            to.name_length = 0;
        }
        (void)ToolSqlExecute(ca_, &statement_, view, 1);
        if (ca_->code == 0 && rowsAffected() > 0) continue;
        reportFailure();
        noteFirstFailure();
        // The callback decides whether the rows after a failed one are still sent: 0 stops here,
        // anything else goes on. Without a callback the first failure stops the retry. A final 1
        // can therefore include rows that failed and that the callback let pass.
        if (failed == nullptr || failed(context, this) == 0) return 0;
    }
    return 1;
}

// ---- SQLPut ----

bool SQLPut::buildStatement(GrowBuffer* text) {
    // This select is only what the cursor is opened on; the rows go in through ToolSqlPut. It
    // names no columns, so the variables meet the cursor's columns by position.
    layout_ = ROW_ALL;
    text->appendText("select * from ");
    put_table(text, table_);
    return true;
}

int SQLPut::applyRow() {
    if (no_apply_) return 1;
    if (!advance()) return 1;
    return executeBatch();
}

int SQLPut::executeBatch() {
    if (!prepared_) return 0;
    static const char kCursor[] = "__SQLPut_Cursor";
    // When the open fails there is no cursor to close, so this path leaves before the put and the
    // close.
    if (!ToolSqlDeclareOpen(ca_, kCursor, &statement_, nullptr)) {
        reportFailure();
        noteFirstFailure();
        return 0;
    }
    const bool put = ToolSqlPut(ca_, kCursor, input_, rows_per_execution_) != 0;
    if (!put) reportFailure();
    // The close below writes to the same SQLCA, so the put's result is copied first. The close
    // also runs after a failed put, because the next batch opens a cursor under the same name.
    SQLCA kept = *ca_;
    const bool closed = ToolSqlClose(ca_, kCursor) != 0;
    // The put's failure is the one to keep.
    if (!put) *ca_ = kept;
    else if (!closed) reportFailure();
    // By now the SQLCA holds the put's failure if there was one, else the result of the close, so
    // the noted failure is the one that was reported.
    if (ca_->code != 0) noteFirstFailure();
    return put && closed ? 1 : 0;
}

// ---- SQLNonPKeyUpdate ----

SQLNonPKeyUpdate::SQLNonPKeyUpdate(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply)
    : SQLDMLStatement(owner, table, no_apply) {}

bool SQLNonPKeyUpdate::buildStatement(GrowBuffer* text) {
    // The set list comes before the where clause, so its placeholders come first and the variables
    // must follow as non-key columns, then keys. For key id and columns a and b the text ends in
    // set "a" = ?, "b" = ? where "id" = ?.
    layout_ = ROW_REST_THEN_KEYS;
    // Without a key the where clause would be empty, and with nothing but key columns the set list
    // would be; neither gives a valid statement.
    if (key_columns_ == 0 || key_columns_ == table_->column_count) return false;
    text->appendText("update ");
    put_table(text, table_);
    text->appendText(" set ");
    (void)put_columns(text, table_, kOthers, "", ", ", " = ?");
    text->appendText(" where ");
    (void)put_columns(text, table_, kKeys, "", " and ", " = ?");
    return true;
}

int SQLNonPKeyUpdate::applyRow() {
    // No-apply holds for updates too: a download file being made must not
    // change the database.
    if (no_apply_) return 1;
    if (!prepared_) return 0;
    // Stricter than SQLDelete: a positive code fails here even when rows were affected.
    if (executeOnce(input_) == 0 && rowsAffected() > 0) return 1;
    reportFailure();  // 100 too: the row was not there
    noteFirstFailure();
    return 0;
}

// ---- SQLDelete ----

SQLDelete::SQLDelete(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, bool missing_row_ok)
    : SQLDMLStatement(owner, table, no_apply), missing_row_ok_(missing_row_ok) {}

bool SQLDelete::buildStatement(GrowBuffer* text) {
    layout_ = ROW_KEYS;
    // A table without key columns is refused, since there would be no condition to pick out the
    // row.
    if (key_columns_ == 0) return false;
    text->appendText("delete ");
    put_table(text, table_);
    text->appendText(" where ");
    (void)put_columns(text, table_, kKeys, "", " and ", " = ?");
    return true;
}

int SQLDelete::applyRow() {
    if (no_apply_) return 1;
    if (!prepared_) return 0;
    const int32_t code = executeOnce(input_);
    // Code 100 with missing_row_ok_ set goes unreported and ends in 1. Every other result is
    // passed to reportFailure(), and a positive code that still deleted rows then returns 1, while
    // a negative one returns 0.
    if (!(code == 100 && missing_row_ok_)) reportFailure();
    // A warning does not undo the rows it deleted.
    if (rowsAffected() > 0 && code >= 0) return 1;
    noteFirstFailure();
    return code == 100 && missing_row_ok_ ? 1 : 0;
}

// ---- SQLDeleteAll ----

SQLDeleteAll::SQLDeleteAll(SyncDatabase* owner, const SyncArticleTable* table, bool no_apply, uint32_t* counter)
    : SQLDMLStatement(owner, table, no_apply), counter_(counter) {
    // Zeroed on construction, so the caller reads 0 even if the operator is never applied or runs
    // with no-apply. The pointer is kept, so the counter must outlive the operator.
    if (counter_ != nullptr) *counter_ = 0;
}

bool SQLDeleteAll::buildStatement(GrowBuffer* text) {
    text->appendText("delete ");
    put_table(text, table_);
    return true;
}

int SQLDeleteAll::applyRow() {
    if (no_apply_) return 1;
    if (!prepared_) return 0;
    // The statement has no placeholders, hence no variables to pass.
    const int32_t code = executeOnce(nullptr);
    reportFailure(100);
    if (code >= 0 && rowsAffected() > 0) {
        if (counter_ != nullptr) *counter_ = static_cast<uint32_t>(rowsAffected());
        return 1;
    }
    noteFirstFailure();
    // Code 100 means the table was already empty, which is the wanted end state: success with a
    // count of 0.
    if (code != 100) return 0;
    if (counter_ != nullptr) *counter_ = 0;
    return 1;
}

// ---- RIResolver ----

RIResolver::RIResolver(SyncDatabase* owner, const SyncArticleTable* table, const SyncForeignKey* key)
    : SQLDMLStatement(owner, table, false), key_(key), verbose_(owner->verbose) {}

// Deletes the rows of table_ whose foreign key finds no row in the primary table. In the outer
// statement ft stands for the row under test, and inside the subquery pt is the candidate parent;
// the column pairs are joined with "and", so a parent must match in every pair.
bool RIResolver::buildStatement(GrowBuffer* text) {
    const SyncDbTable* parent = FindSyncTable(owner_, key_->primary_table_id);
    if (parent == nullptr) return false;
    const SyncArticleTable* pt = &parent->table;
    text->appendText("delete from ");
    put_table(text, table_);
    text->appendText(" from ");
    put_table(text, table_);
    text->appendText(" ft where not exists ( select 1 from ");
    put_table(text, pt);
    text->appendText(" pt where ");
    for (uint32_t i = 0; i < key_->pair_count; ++i) {
        const SyncColumn* f = column_by_id(*table_, key_->pairs[i].foreign_column_id);
        const SyncColumn* p = column_by_id(*pt, key_->pairs[i].primary_column_id);
        // Checking both columns here is what lets the second loop use f without testing it again,
        // as it looks up the same ids.
        if (f == nullptr || p == nullptr) return false;
        text->appendText(" ( ft.");
        AppendSqlIdentifier(text, f->name);
        text->appendText(" = pt.");
        AppendSqlIdentifier(text, p->name);
        text->appendText(" ) ");
        if (i + 1 < key_->pair_count) text->appendText(" and ");
    }
    text->appendText(" ) ");
    text->appendText(" and ");
    text->appendText(" ( ");
    // A null never compares equal, so a row with a null key column would pass the "not exists"
    // test and be deleted. Requiring each foreign column to be not null keeps such rows, even if
    // only one column of several is null.
    for (uint32_t i = 0; i < key_->pair_count; ++i) {
        const SyncColumn* f = column_by_id(*table_, key_->pairs[i].foreign_column_id);
        text->appendText(" ft.");
        AppendSqlIdentifier(text, f->name);
        text->appendText(" is not null ");
        if (i + 1 < key_->pair_count) text->appendText(" and ");
    }
    text->appendText(" ) ");
    return true;
}

void RIResolver::afterPrepare(const char* text) {
    if (verbose_ != nullptr && (*verbose_ & SYNC_VERBOSE_MIN) != 0)
        (void)ToolPrintf(owner_->message_callback, "%1", text);
}

int RIResolver::applyRow() {
    // Reset first, so deleted() cannot return the count of an earlier run when this one fails or
    // finds nothing.
    deleted_ = 0;
    if (no_apply_) return 1;
    if (!prepared_) return 0;
    const int32_t code = executeOnce(nullptr);
    reportFailure(100);
    const int32_t deleted = rowsAffected();
    if (code >= 0 && deleted > 0) deleted_ = deleted;
    if (!(code >= 0 && deleted > 0)) noteFirstFailure();
    // Code 100 means no row lacked its parent, so it is a success with deleted_ left at 0.
    const bool ok = (code >= 0 && deleted > 0) || code == 100;
    if (ok && verbose_ != nullptr && (*verbose_ & SYNC_VERBOSE_MIN) != 0) {
        // The message's formatting reads the current SQLCA.
        SQLCA* previous = sqlcaptr;
        sqlcaptr = ca_;
        (void)ToolPrintMessage(owner_->message_callback, SYNC_MSG_RI_ROWS_DELETED, code == 100 ? 0 : deleted);
        sqlcaptr = previous;
    }
    return ok ? 1 : 0;
}

// ---- ScriptExecutor ----

ScriptExecutor::ScriptExecutor(SyncDatabase* owner) : SQLRowOperator(owner, nullptr, false) {}

// Its SQL variable would otherwise stay on the connection as long as the
// connection does. The statement that names it goes first.
ScriptExecutor::~ScriptExecutor() {
    dropStatement();
    // An empty name means there is no variable to drop.
    if (name_[0] != '\0') dropLongVariable(name_);
}

int ScriptExecutor::prepare() {
    (void)createLongVariable(name_);
    char text[ROW_LONG_NAME_SIZE + 40];
    // The script is not part of the text, only the name of the connection variable that holds it,
    // so the one prepared statement runs whatever the variable contains at each applyRow(). The
    // fixed words take 29 characters, which the 40 extra bytes cover along with the terminator.
    snprintf(text, sizeof text, "begin execute immediate %s end;", name_);
    dropStatement();
    (void)prepareText(text);
    if (ca_->code != 0) {
        noteFirstFailure();
        return 0;
    }
    if (!buffer_.init(2, 1)) return 0;
    RowCell* c = buffer_.cells;
    // Both cells point at this object's own members, so they are usable only while the operator
    // lives. The second is the long cell and carries the variable's name instead of a value.
    c[0] = RowCell{2, 2, 0, 0, &value_, &value_indicator_, ROW_CELL_BOUND, 0};
    c[1] = RowCell{10, ROW_CLASS_LONG, 0, 0, name_, &name_indicator_, ROW_CELL_BOUND, 0};
    return 1;
}

int ScriptExecutor::applyRow() {
    if (!prepared_) return 0;
    (void)ToolSqlExecute(ca_, &statement_, nullptr, 1);
    // Unlike the row statements, affected rows are not checked, because a script may succeed
    // without touching any.
    if (ca_->code == 0) return 1;
    reportFailure();
    noteFirstFailure();
    return 0;
}

// ---- Factories ----

RowOperator* CreateSQLInsert(SyncDatabase* owner, const SyncArticleTable* table, int no_apply, int32_t rows) {
    return prepared(new SQLInsert(owner, table, no_apply != 0, rows));
}

RowOperator* CreateSQLPut(SyncDatabase* owner, const SyncArticleTable* table, int no_apply, int32_t rows) {
    return prepared(new SQLPut(owner, table, no_apply != 0, rows));
}

RowOperator* CreateSQLNonPKeyUpdate(SyncDatabase* owner, const SyncArticleTable* table, int no_apply) {
    return prepared(new SQLNonPKeyUpdate(owner, table, no_apply != 0));
}

RowOperator* CreateSQLDelete(SyncDatabase* owner, const SyncArticleTable* table, int no_apply, int missing_row_ok) {
    return prepared(new SQLDelete(owner, table, no_apply != 0, missing_row_ok != 0));
}

RowOperator* CreateSQLDeleteAll(SyncDatabase* owner, const SyncArticleTable* table, int no_apply,
                                uint32_t* counter) {
    // The counter is zeroed even when the prepare then fails and null is returned.
    return prepared(new SQLDeleteAll(owner, table, no_apply != 0, counter));
}

RowOperator* CreateScriptExecutor(SyncDatabase* owner) { return prepared(new ScriptExecutor(owner)); }

// Builds, runs and destroys one resolver. If three rows lack a parent the result is 1 with
// *deleted at 3; if none does it is 1 with 0. The early returns also leave 0 there, so the return
// value is what tells failure from nothing to do.
int ResolveForeignKey(SyncDatabase* owner, const SyncArticleTable* table, const SyncForeignKey* key,
                      int32_t* deleted) {
    if (deleted != nullptr) *deleted = 0;
    RIResolver* resolver = new RIResolver(owner, table, key);
    if (resolver == nullptr) return 0;
    struct Guard {
        RIResolver* op;
        ~Guard() { delete op; }
    } guard{resolver};
    if (resolver->prepare() == 0) return 0;
    const int ok = resolver->applyRow();
    if (deleted != nullptr) *deleted = resolver->deleted();
    return ok;
}
