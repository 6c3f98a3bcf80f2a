// The agent's named cursor (agent_database.h). Every column is bound as a
// varying text of its display length (at most 200 bytes at first, grown
// when a fetch says a value was cut, and when a value set needs more),
// except long columns: a fetch leaves them alone and their values are read
// in pieces through the connection's piece descriptor; on the apply cursor
// each is also bound to an SQL variable that its pieces are appended to
// and that the row put sends. The descriptors' data buffers are the
// layer's own; the client library's are the descriptors alone.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"

namespace {

constexpr int kFirstDescribe = 20;
constexpr int32_t kDisplayMax = 200;
constexpr int32_t kTruncated = 101;
constexpr int32_t kNotFound = 100;
constexpr int16_t kVaryingHeader = 2;
constexpr int16_t kLongestBuffer = static_cast<int16_t>(AGENT_COLUMN_MAX + kVaryingHeader);
// The piece descriptor's data: the length word and a piece.
constexpr int16_t kPieceBuffer = static_cast<int16_t>(AGENT_PIECE_SIZE + kVaryingHeader);
// Open arguments of dbpp_open (its last two): the pass-through and apply
// cursors', and the others'.
constexpr int kOpenModeWord = 3, kOpenModeOptions = 65;
constexpr int kOpenWord = 0, kOpenOptions = DB_OPEN_CLOSED_WITH_TRANSACTION;

int16_t type_code(const sqlda_var& v) { return static_cast<int16_t>(v.type & SQLDA_TYPE_MASK); }
bool long_type(int16_t code) { return code == SQLDA_LONGVARTEXT || code == SQLDA_LONGVARBINARY; }

// A failure's report; a report that says "nothing" (-288) still is no
// success of the operation.
int failed(AgentConnection* c, const char* statement = nullptr) {
    const int r = ReportAgentSqlError(c, statement);
    return r == AGENT_OK ? AGENT_ERROR : r;
}

int no_memory(AgentConnection* c) {
    ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_MEMORY);
    return AGENT_NO_MEMORY;
}

// The column's buffer made room for `length` bytes of data (its length
// word besides); false when memory is short, the old buffer kept.
bool grow(sqlda_var& v, size_t length) {
    const size_t room = length + kVaryingHeader;
    if (v.data != nullptr && static_cast<size_t>(v.length) >= room) return true;
    // One byte more, so a text can be ended in place. A new block, so a
    // failure leaves the old one as it was.
    auto* bigger = static_cast<uint8_t*>(ut_try_alloc(room + 1));
    if (bigger == nullptr) return false;
    if (v.data != nullptr) memcpy(bigger, v.data, static_cast<size_t>(v.length));
    else memset(bigger, 0, kVaryingHeader);
    ut_free(v.data);
    v.data = bigger;
    v.length = static_cast<int16_t>(room);
    return true;
}

uint16_t varying_length(const sqlda_var& v) {
    uint16_t n = 0;
    memcpy(&n, v.data, sizeof n);
    const auto room = static_cast<uint16_t>(v.length - kVaryingHeader);
    return n < room ? n : room;
}

void set_varying(sqlda_var& v, const void* bytes, size_t n) {
    const auto word = static_cast<uint16_t>(n);
    memcpy(v.data, &word, sizeof word);
    if (n != 0) memcpy(static_cast<uint8_t*>(v.data) + kVaryingHeader, bytes, n);
}

// The statement's result columns, described into a new descriptor: first
// for 20, again with room for all when there are more. Null with the
// SQLCA's code, or (*no_memory) when the descriptor could not be made.
SQLDA* describe(AgentConnection* c, bool* short_of_memory) {
    *short_of_memory = false;
    SQLDA* d = alloc_sqlda(kFirstDescribe);
    if (d == nullptr) return *short_of_memory = true, nullptr;
    dbpp_describe(&c->ca, nullptr, nullptr, &c->statement, d, DB_DESCRIBE_OUTPUT);
    if (c->ca.code >= 0 && d->count > kFirstDescribe) {
        const int n = d->count;
        free_sqlda(d);
        d = alloc_sqlda(static_cast<unsigned>(n));
        if (d == nullptr) return *short_of_memory = true, nullptr;
        dbpp_describe(&c->ca, nullptr, nullptr, &c->statement, d, DB_DESCRIBE_OUTPUT);
    }
    if (c->ca.code < 0) {
        free_sqlda(d);
        return nullptr;
    }
    return d;
}

// The piece descriptor, made by the first long column: binary when that
// column is, else text.
bool make_piece(AgentConnection* c, bool binary) {
    if (c->piece != nullptr) return true;
    SQLDA* p = alloc_sqlda(1);
    void* data = ut_try_alloc(kPieceBuffer + 1);
    if (p == nullptr || data == nullptr) {
        free_sqlda(p);
        ut_free(data);
        return false;
    }
    p->count = 1;
    sqlda_var& v = p->var[0];
    v.type = static_cast<int16_t>((binary ? SQLDA_VARBINARY : SQLDA_VARTEXT) | SQLDA_NULLABLE);
    v.length = kPieceBuffer;
    v.data = data;
    memset(data, 0, kVaryingHeader);
    c->piece = p;
    return true;
}

// A long column's variable "V<n>": made, and its reset and append
// statements prepared.
int bind_variable(AgentConnection* c, int column) {
    AgentColumn& col = c->columns[column];
    char name[sizeof col.variable];
    snprintf(name, sizeof name, "V%d", column);
    char create[64], reset[64], append[64];
    snprintf(create, sizeof create, "CREATE VARIABLE %s LONG BINARY", name);
    snprintf(reset, sizeof reset, "SET %s = NULL", name);
    snprintf(append, sizeof append, "SET %s = %s || ? ", name, name);
    const int made = ExecuteTrackedStatement(c, create);
    if (made != AGENT_OK || c->ca.code < 0) return made == AGENT_OK ? AGENT_ERROR : made;
    // The name is the column's from here on, so closing drops the variable.
    memcpy(col.variable, name, sizeof name);
    if (!ToolSqlPrepare(&c->ca, reset, &col.reset_statement)) {
        col.reset_statement = 0;
        return failed(c, reset);
    }
    if (!ToolSqlPrepare(&c->ca, append, &col.append_statement)) {
        col.append_statement = 0;
        return failed(c, append);
    }
    return AGENT_OK;
}

// Binds every column of the descriptor; 0 or the failure's result.
int bind_columns(AgentConnection* c, int long_as_variables) {
    SQLDA* d = c->output;
    for (int i = 0; i < c->column_count; ++i) {
        sqlda_var& v = d->var[i];
        const int16_t code = type_code(v);
        const int16_t nullable = static_cast<int16_t>(v.type & SQLDA_NULLABLE);
        if (long_type(code)) {
            c->columns[i].long_value = true;
            if (!make_piece(c, code == SQLDA_LONGVARBINARY)) return no_memory(c);
            v.data = nullptr;
            if (long_as_variables) {
                const int r = bind_variable(c, i);
                if (r != AGENT_OK) return r;
                v.type = static_cast<int16_t>(SQLDA_VARIABLE_REF | nullable);
                v.length = static_cast<int16_t>(sizeof c->columns[i].variable);
                v.data = c->columns[i].variable;
            }
        } else {
            int32_t display = static_cast<int32_t>(sqlda_string_length(d, i));
            if (display > kDisplayMax) display = kDisplayMax;
            v.type = static_cast<int16_t>(SQLDA_VARTEXT | nullable);
            v.data = nullptr;
            if (!grow(v, static_cast<size_t>(display))) return no_memory(c);
        }
        if (v.indicator != nullptr) *v.indicator = 0;
    }
    return AGENT_OK;
}

// The column's record, or null for a number the cursor has not.
sqlda_var* column_var(AgentConnection* c, int column) {
    if (c->output == nullptr || column < 0 || column >= c->column_count) return nullptr;
    return &c->output->var[column];
}

// Ends the cursor: closed (when `open`), its variables dropped, its
// statements dropped, its buffers freed. The first failure is reported and
// returned when `report`.
int end_cursor(AgentConnection* c, const char* cursor, bool open, bool report) {
    int result = AGENT_OK;
    auto step = [&](const char* statement) {
        if (c->ca.code >= 0 || !report || result != AGENT_OK) return;
        result = failed(c, statement);
    };
    if (open) {
        dbpp_close(&c->ca, cursor);
        step(nullptr);
    }
    for (int i = 0; c->columns != nullptr && i < c->column_count; ++i) {
        AgentColumn& col = c->columns[i];
        if (col.variable[0] != '\0') {
            char drop[48];
            snprintf(drop, sizeof drop, "DROP VARIABLE %s", col.variable);
            AgentForgetVariable(c, col.variable);
            dbpp_execute_imm(&c->ca, drop);
            step(drop);
        }
        for (int16_t* number : {&col.reset_statement, &col.append_statement}) {
            if (*number == 0) continue;
            dbpp_dropstmt(&c->ca, nullptr, nullptr, number);
            step(nullptr);
            *number = 0;
        }
    }
    if (c->statement != 0) {
        // The cursor's statement goes too: a run that opens cursor after
        // cursor must not pile up statements on the server.
        dbpp_dropstmt(&c->ca, nullptr, nullptr, &c->statement);
        step(nullptr);
        c->statement = 0;
    }
    AgentFreeCursor(c);
    return result;
}

}  // namespace

void AgentFreeCursor(AgentConnection* c) {
    if (c->output != nullptr) {
        for (int i = 0; i < c->column_count; ++i)
            if (c->columns == nullptr || !c->columns[i].long_value) ut_free(c->output->var[i].data);
        free_sqlda(c->output);
    }
    if (c->piece != nullptr) {
        ut_free(c->piece->var[0].data);
        free_sqlda(c->piece);
    }
    ut_free(c->columns);
    ut_free(c->cursor);
    c->output = nullptr;
    c->piece = nullptr;
    c->columns = nullptr;
    c->cursor = nullptr;
    c->column_count = 0;
}

int OpenAgentCursor(AgentConnection* c, const char* cursor, const char* query, int* columns, int open_mode,
                    int long_as_variables) {
    if (columns != nullptr) *columns = 0;
    // Every column is bound again: one cursor at a time.
    if (c->cursor != nullptr) (void)CloseAgentCursor(c, c->cursor);
    AgentFreeCursor(c);
    c->cursor = AgentStrdup(cursor != nullptr ? cursor : "");
    if (c->cursor == nullptr) return no_memory(c);
    if (!ToolSqlPrepare(&c->ca, query, &c->statement)) {
        c->statement = 0;
        const int r = failed(c, query);
        AgentFreeCursor(c);
        return r;
    }
    bool short_of_memory = false;
    c->output = describe(c, &short_of_memory);
    if (c->output == nullptr) {
        const int r = short_of_memory ? no_memory(c) : failed(c, query);
        (void)end_cursor(c, cursor, false, false);
        return r;
    }
    c->column_count = c->output->count;
    if (c->column_count > 0) {
        void* block = ut_try_alloc(sizeof(AgentColumn) * static_cast<size_t>(c->column_count));
        if (block == nullptr) {
            (void)end_cursor(c, cursor, false, false);
            return no_memory(c);
        }
        c->columns = static_cast<AgentColumn*>(block);
        for (int i = 0; i < c->column_count; ++i) new (&c->columns[i]) AgentColumn;
    }
    int r = bind_columns(c, long_as_variables);
    if (r == AGENT_OK) {
        dbpp_open(&c->ca, cursor, nullptr, nullptr, &c->statement, nullptr, 0, open_mode ? kOpenModeWord : kOpenWord,
                  open_mode ? kOpenModeOptions : kOpenOptions);
        if (c->ca.code < 0) r = failed(c, query);
    }
    if (r != AGENT_OK) {
        (void)end_cursor(c, cursor, false, false);
        return r;
    }
    if (columns != nullptr) *columns = c->column_count;
    return AGENT_OK;
}

// A fetch leaves long columns alone: for its length the columns bound to
// variables receive nothing either.
class LongColumnsAside {
public:
    explicit LongColumnsAside(AgentConnection* c) : c_(c) {
        for (int i = 0; i < c->column_count; ++i)
            if (c->columns[i].variable[0] != '\0') c->output->var[i].data = nullptr;
    }
    ~LongColumnsAside() {
        for (int i = 0; i < c_->column_count; ++i)
            if (c_->columns[i].variable[0] != '\0') c_->output->var[i].data = c_->columns[i].variable;
    }
    LongColumnsAside(const LongColumnsAside&) = delete;
    LongColumnsAside& operator=(const LongColumnsAside&) = delete;

private:
    AgentConnection* c_;
};

int FetchAgentCursor(AgentConnection* c, const char* cursor) {
    if (c->output == nullptr) return AGENT_ERROR;
    LongColumnsAside aside(c);
    dbpp_fetch(&c->ca, cursor, DB_FETCH_RELATIVE, 1, c->output, 0, 0);
    if (c->ca.code == kNotFound) return AGENT_NO_MORE_ROWS;
    if (c->ca.code < 0) return failed(c);
    if (c->ca.code != kTruncated) return AGENT_OK;
    // Values were cut: each buffer grows to what its indicator asks (never
    // past what its length word can carry) and the row is read again.
    for (int i = 0; i < c->column_count; ++i) {
        sqlda_var& v = c->output->var[i];
        if (c->columns[i].long_value || v.indicator == nullptr || *v.indicator <= v.length) continue;
        const int16_t wanted = *v.indicator < kLongestBuffer ? *v.indicator : kLongestBuffer;
        if (!grow(v, static_cast<size_t>(wanted - kVaryingHeader))) return no_memory(c);
    }
    dbpp_fetch(&c->ca, cursor, DB_FETCH_RELATIVE, 0, c->output, 0, 0);
    if (c->ca.code == kNotFound) return AGENT_NO_MORE_ROWS;
    if (c->ca.code < 0) return failed(c);
    if (c->ca.code == kTruncated) {
        char text[kAgentErrorTextSize];
        ToolPrintMessage(c->info->error_callback, AGENT_MSG_SQL_ERROR, c->ca.code, AgentErrorText(c, text));
        return AGENT_ERROR;
    }
    return AGENT_OK;
}

int GetAgentColumn(AgentConnection* c, int column, AgentColumnValue* value) {
    *value = AgentColumnValue{};
    sqlda_var* v = column_var(c, column);
    if (v == nullptr) return AGENT_ERROR;
    if (c->columns[column].long_value) return AGENT_LONG_COLUMN;
    if (v->indicator != nullptr && *v->indicator < 0) {
        value->is_null = 1;
        return AGENT_OK;
    }
    value->length = varying_length(*v);
    value->data = static_cast<const uint8_t*>(v->data) + kVaryingHeader;
    return AGENT_OK;
}

int SetAgentColumn(AgentConnection* c, int column, const AgentColumnValue* value) {
    sqlda_var* v = column_var(c, column);
    if (v == nullptr) return AGENT_ERROR;
    if (c->columns[column].long_value) return AGENT_LONG_COLUMN;
    if (value == nullptr || value->is_null) {
        // Nullable from now on, so the NULL goes to the server rather than
        // the buffer's bytes; the server decides whether the column takes it.
        v->type = static_cast<int16_t>(v->type | SQLDA_NULLABLE);
        if (v->indicator != nullptr) *v->indicator = -1;
        return AGENT_OK;
    }
    // A length word cannot carry more: never cut, never wrapped.
    if (value->length > AGENT_COLUMN_MAX) {
        ToolPrintMessage(c->info->error_callback, AGENT_MSG_VALUE_TOO_LONG, value->length, column,
                         static_cast<uint32_t>(AGENT_COLUMN_MAX));
        return AGENT_ERROR;
    }
    if (!grow(*v, value->length)) return no_memory(c);
    set_varying(*v, value->data, value->length);
    if (v->indicator != nullptr) *v->indicator = 0;
    return AGENT_OK;
}

int GetLongColumnPiece(AgentConnection* c, int column, uint32_t offset, AgentColumnValue* value) {
    *value = AgentColumnValue{};
    if (column_var(c, column) == nullptr || !c->columns[column].long_value || c->piece == nullptr)
        return AGENT_ERROR;
    sqlda_var& p = c->piece->var[0];
    set_varying(p, nullptr, 0);
    if (p.indicator != nullptr) *p.indicator = 0;
    dbpp_get_data(&c->ca, c->name, column + 1, static_cast<int32_t>(offset), c->piece, 0);
    if (c->ca.code < 0) return failed(c);
    if (p.indicator != nullptr && *p.indicator < 0) return AGENT_NO_MORE_ROWS;
    // Past the value's end there is nothing more: an empty piece.
    if (c->ca.code == kNotFound) return AGENT_OK;
    value->length = varying_length(p);
    value->data = static_cast<const uint8_t*>(p.data) + kVaryingHeader;
    return AGENT_OK;
}

int AppendLongColumnPiece(AgentConnection* c, int column, const AgentColumnValue* value) {
    if (column_var(c, column) == nullptr || c->columns[column].append_statement == 0 || c->piece == nullptr)
        return AGENT_ERROR;
    sqlda_var& p = c->piece->var[0];
    if (value == nullptr || value->is_null) return AGENT_OK;  // appending NULL adds nothing
    // More than a piece goes in parts of a piece each: the descriptor holds
    // no more, and nothing is left out.
    size_t done = 0;
    do {
        const size_t part = value->length - done < AGENT_PIECE_SIZE ? value->length - done : AGENT_PIECE_SIZE;
        set_varying(p, value->data + done, part);
        if (p.indicator != nullptr) *p.indicator = 0;
        dbpp_execute_into(&c->ca, nullptr, nullptr, &c->columns[column].append_statement, c->piece, nullptr);
        if (c->ca.code < 0) return failed(c);
        done += part;
    } while (done < value->length);
    return AGENT_OK;
}

int PutAgentCursorRow(AgentConnection* c, const char* cursor) {
    if (c->output == nullptr) return AGENT_ERROR;
    dbpp_put_into(&c->ca, cursor, c->output, nullptr);
    if (c->ca.code < 0) return failed(c);
    for (int i = 0; i < c->column_count; ++i) {
        if (c->columns[i].reset_statement == 0) continue;
        dbpp_execute_into(&c->ca, nullptr, nullptr, &c->columns[i].reset_statement, nullptr, nullptr);
        if (c->ca.code < 0) return failed(c);
    }
    return AGENT_OK;
}

int CloseAgentCursor(AgentConnection* c, const char* cursor) {
    if (c->output == nullptr && c->statement == 0) return AGENT_OK;
    return end_cursor(c, cursor, true, true);
}
