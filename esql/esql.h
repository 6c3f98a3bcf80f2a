// The embedded-SQL interface's own surface, shared by its exports: the rule
// by which codes enter the caller's SQLCA, the private context behind each
// SQLCA with its entry lock, the entry and exit guard, the mapping of request
// statuses into the SQLCA, and the connection records with the statement
// and cursor records they own. The public face is include/tamso9.h; below
// this layer everything goes through the request layer's facade
// (cmdseq/cs_client.h) and its headers.
//
// esql_sqlca.cpp holds the SQLCA rules, esql_context.cpp the contexts with
// db_init and db_fini, esql_records.cpp the records, esql_guard.cpp the
// guard, the mapping and the disconnect of a record, esql_connect.cpp and
// esql_parms.cpp the connection exports, esql_load.cpp the load-time work.
// esql_types.cpp holds the SQLDA type codes, esql_sqlda.cpp the SQLDA
// exports, esql_descriptor.cpp the descriptor exports, esql_bind.cpp the
// binding of SQLDAs to the request layer's bind sets, esql_statement.cpp
// the statement records with prepare and describe, esql_execute.cpp the
// execute, drop and connection-information exports. esql_cursor.cpp holds
// declare, open, fetch and close (esql_cursor_call.h the hold a call keeps
// on a cursor), esql_cursor_ops.cpp the other calls on open cursors,
// esql_messages.cpp the callbacks, interface options and code texts,
// esql_options.cpp the options, cancel and the small questions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "tamso9.h"

struct a_cmdseq_env;
class a_cmdseq_conn;

// ---- The SQLCA ----

// Writes the code and its state: a zero code always, any other only while
// the SQLCA holds code 0, so the first error or warning of a call wins.
void db_set_sqlca_code(SQLCA* ca, int32_t code, const char* state);
// The same with the state of the code's row in the client error table.
void db_set_sqlca_error(SQLCA* ca, int32_t code);
// Code 0 and "00000", no message parameters, counters 0, warnings blank.
void db_clear_sqlca(SQLCA* ca);
// Adds a count from a server's reply to the running total in counters[1]
// without overflow: the total stops at INT32_MAX, and a count that is
// negative as a signed 32-bit value (-1: not known) adds nothing.
void db_add_server_count(SQLCA* ca, uint32_t count);
// The list's strings one after the other, each with its NUL, into
// message_parms up to its 70 bytes (a string that does not fit is cut there
// without its NUL); message_length the bytes copied.
void db_copy_message_parms(SQLCA* ca, const a_cmdseq_status_parm* list);
// A single text copied the same way.
void db_copy_message_text(SQLCA* ca, const char* text);

// ---- Records of a connection ----

// A prepared statement of a connection record.
struct a_db_stmt_record {
    a_db_stmt_record* next;
    int16_t number;
    a_cmdseq_statement server;
    a_cmdseq_env* env;
    int32_t one_shot;  // goes away after one execution
    uint16_t described_columns;
    int32_t described;
};

// A cursor of a connection record.
struct a_db_cursor_record {
    a_db_cursor_record* next;
    char* name;  // owned; matched without regard to case
    a_cmdseq_cursor protocol;  // the request layer's; open while CS_CURSOR_OPEN is set
    a_cmdseq_bind_set receivers;
    uint16_t columns;
    uint16_t declare_options;
    uint16_t open_options;
    int32_t declared_explicitly;  // by dbpp_declare, not by dbpp_open
    int32_t block_set;
    uint16_t block_rows;
    int32_t* row_buffer;              // owned: the receivers' values array
    a_db_stmt_record* one_shot;       // owned, out of every statement list
};

// One connection of a context.
struct a_db_conn_record {
    char* name;  // owned; NULL for the unnamed connection
    a_cmdseq_conn* conn;  // one reference of the record's; NULL after a disconnect
    a_db_conn_record* next;
    a_db_stmt_record* statements;
    a_db_cursor_record* cursors;
    int32_t string_check;
};

// ---- Contexts ----

constexpr int DB_CALLBACK_COUNT = 10;
using db_callback = void (*)(void);

struct a_sqlca_context {
    a_sqlca_context* next;
    int32_t use_count;  // db_init calls not yet matched by db_fini
    SQLCA* sqlca;       // the key
    a_cmdseq_status status;
    int32_t busy;
    a_cmdseq_conn* current_conn;
    a_db_conn_record* records;  // newest first
    a_db_conn_record* current_record;
    int16_t next_statement;
    db_callback callbacks[DB_CALLBACK_COUNT];
    uint8_t options;
    bool holds_budget;  // one of the holders of db_connected_budget
};

// The context of the SQLCA: the cached one first, else the list (a context
// found there becomes the cached one). With lock 1 an idle context is made
// busy and returned and a busy one refused with -298; with lock 0 only a
// busy one is returned. NULL when there is none.
a_sqlca_context* db_find_context(SQLCA* ca, int lock);
// The same search without the busy mark; NULL for a null SQLCA.
a_sqlca_context* db_lookup_context(SQLCA* ca);
// The entry lock of every call: refuses a forked child (-85) and an SQLCA
// without context (-739); the context comes back busy.
a_sqlca_context* db_enter_context(SQLCA* ca);
// The busy context of the SQLCA (NULL in a forked child).
a_sqlca_context* db_busy_context(SQLCA* ca);
// The client environment the contexts share, NULL while none is built.
a_cmdseq_env* db_client_env();
// Why the environment's last start failed (the message file not found and
// where it was looked for); empty once one succeeded.
const char* db_client_start_failure();
// The bodies of db_init and db_fini, for the library's own callers: a call
// through the exported names would reach a program's own functions of
// those names, should it define them.
int db_init_sqlca(SQLCA* ca);
int db_fini_sqlca(SQLCA* ca);
// After a connect of the context; `before` the environment's prefetch budget
// ahead of it. A context with DB_OPTION_KEEPS_PREFETCH_BUDGET becomes one of
// the budget's holders: when the last of them ends, the budget goes back to
// the one before the first held connect, unless another connection has set
// one since the last held connect (that one stays).
void db_connected_budget(a_sqlca_context* ctx, uint32_t before);
// The environment's prefetch budget now (0 while there is none).
uint32_t db_prefetch_budget();
// Every context still registered ends as its last db_fini would end it, and
// the process half stops: the library's last unload in a process that did
// not finish its SQLCAs.
void db_end_left_contexts();

// ---- Guard and status mapping ----

// Opens a call: the entry lock, then code 0, state "00000" and counters[2]
// and [3] 0 (the message parameters and the other counters stay). With
// need_connection and no current connection: -101, and NULL.
a_sqlca_context* db_entry_guard(SQLCA* ca, int need_connection);
void db_exit_guard(a_sqlca_context* ctx);

// The guard for the length of a scope.
class DbGuard {
public:
    DbGuard(SQLCA* ca, int need_connection) : ctx_(db_entry_guard(ca, need_connection)) {}
    ~DbGuard() { db_exit_guard(ctx_); }
    DbGuard(const DbGuard&) = delete;
    DbGuard& operator=(const DbGuard&) = delete;
    a_sqlca_context* context() const { return ctx_; }
    explicit operator bool() const { return ctx_ != nullptr; }

private:
    a_sqlca_context* ctx_;
};

// Maps the status of a request on the current connection into the SQLCA.
void db_map_status(a_sqlca_context* ctx, int status);
// The same for a request that ran on the record's connection (NULL: on a
// connection no record holds, such as a connect's new one): a lost link or
// exhausted memory takes that record away, and the current connection only
// when it is that record's.
void db_map_status_for(a_sqlca_context* ctx, int status, a_db_conn_record* record);

// ---- Connection records ----

// The record of that name gets the connection and becomes current; without
// one a record is made. NULL when memory is short.
a_db_conn_record* db_add_connection(a_sqlca_context* ctx, const char* name, a_cmdseq_conn* conn, int32_t string_check);
// Names are matched without regard to case; NULL matches the unnamed record.
a_db_conn_record* db_find_connection(a_sqlca_context* ctx, const char* name);
void db_remove_connection(a_sqlca_context* ctx, const char* name);
// Unlinks and frees the record with its statements and cursors, releasing
// its reference; a current record leaves no current connection.
void db_drop_record(a_sqlca_context* ctx, a_db_conn_record* record);
// Ends the record's connection and maps the outcome; the record goes unless
// the disconnect failed with an error other than -85. -108 for no record.
void db_disconnect_record(a_sqlca_context* ctx, const char* name);
void db_disconnect_record_at(a_sqlca_context* ctx, a_db_conn_record* record);
// After the server closed cursors: the current record's cursors that are
// not open go, or (opened without a declare) are kept with their counts 0.
void db_cleanup_closed_cursors(a_sqlca_context* ctx);

void db_free_statement(a_db_stmt_record* statement);
// Frees the record with what it owns; a cursor still in the connection's
// list (conn, when given) leaves it first.
void db_free_cursor(a_cmdseq_conn* conn, a_db_cursor_record* cursor);

// ---- Cursors ----

inline bool db_cursor_open(const a_db_cursor_record* cursor) {
    return (cursor->protocol.state_flags & CS_CURSOR_OPEN) != 0;
}
// The cursor of that name (without regard to case) in the current
// connection record; NULL without one or for a NULL name.
a_db_cursor_record* db_find_cursor(a_sqlca_context* ctx, const char* name);
// Takes the cursor out of the current connection record's list (nothing
// freed).
void db_unlink_cursor(a_sqlca_context* ctx, a_db_cursor_record* cursor);

// ---- SQLDAs ----

// The code of a type word (its bits 1 to 9).
inline int16_t db_type_code(int16_t type) { return static_cast<int16_t>(type & SQLDA_TYPE_MASK); }
// Variable `i` (from 0) of the records after the header; no check against
// the capacity.
inline sqlda_var* db_var(SQLDA* sqlda, size_t i) {
    return reinterpret_cast<sqlda_var*>(reinterpret_cast<char*>(sqlda) + SQLDA_HEADER_SIZE) + i;
}
inline const sqlda_var* db_var(const SQLDA* sqlda, size_t i) {
    return reinterpret_cast<const sqlda_var*>(reinterpret_cast<const char*>(sqlda) + SQLDA_HEADER_SIZE) + i;
}
// The variables in use: the smaller of capacity and count, none for a
// negative one.
int db_sqlda_used(const SQLDA* sqlda);
// Whether the area begins with the SQLDA id.
bool db_is_sqlda(const SQLDA* sqlda);
// 1 for NULL or an SQLDA; else -155 into the SQLCA and 0.
int db_check_sqlda(SQLCA* ca, const SQLDA* sqlda);

// Codes that only size storage and display.
constexpr int16_t DB_SQLDA_STORAGE_LENGTH = 490;
constexpr int16_t DB_SQLDA_STORAGE_DECIMAL = 492;
// The three 32-bit words ahead of a long value's bytes.
constexpr int32_t DB_LONG_HEADER = 12;
// The 16-bit length ahead of a varying value's bytes.
constexpr int32_t DB_VARYING_HEADER = 2;

// The buffer a variable of the code and length needs (negative for a
// negative text length), and the bytes its value takes as text (at most
// 32767).
int32_t db_storage_size(int16_t code, int16_t length);
int32_t db_display_size(int16_t code, int16_t length);
// The request layer's host type that carries the code; false for a code
// that cannot be bound.
struct a_db_wire_type {
    int16_t type;
    int16_t qualifier;
};
bool db_wire_type(int16_t code, a_db_wire_type* out);
// The code a described column of the host type becomes (0 for none), with
// the length that replaces the column's (0: the column's own).
int16_t db_described_type(int16_t type, int16_t qualifier, int16_t* fixed_length);

// ---- Binding SQLDAs to bind sets ----

// A bind set with its values array: one 32-bit slot per bound variable that
// the variable's indicator and length results share. Released on scope end.
struct a_db_bound {
    a_cmdseq_bind_set set{};
    int32_t* values = nullptr;
    a_db_bound() { i_cs_BindSetInit(&set); }
    ~a_db_bound() { release(); }
    a_db_bound(const a_db_bound&) = delete;
    a_db_bound& operator=(const a_db_bound&) = delete;
    void release();
};

// Binds `count` variables of the SQLDA (a negative count: its own count) as
// rows of count / rows variables each, row after row; the values array is
// made when *values is NULL. 1, or 0 with the error in the SQLCA and the set
// cleared (and an array made here freed).
int db_bind_sqlda(a_sqlca_context* ctx, SQLDA* sqlda, a_cmdseq_bind_set* set, int32_t** values, uint16_t rows,
                  int32_t count);
// Binds again over a cursor's kept receivers: entries whose variable
// changed get a new change stamp; *changed is set when the stamps wrapped.
int db_rebind_sqlda(a_sqlca_context* ctx, SQLDA* sqlda, a_cmdseq_bind_set* set, int32_t** values, uint16_t rows,
                    int32_t count, int* changed);
// Before sending: each bound input variable's entry takes its value's
// length. 1, or 0 with the error in the SQLCA.
int db_measure_input(a_sqlca_context* ctx, SQLDA* sqlda, a_cmdseq_bind_set* set);
// After receiving: indicators and length words of the first `count`
// variables (negative: the SQLDA's count) from the values array.
void db_finish_values(SQLDA* sqlda, const int32_t* values, int32_t count);
// Fills the SQLDA from a description: names (the user-type names with
// `usertypes`), types, lengths, the nullable bit, the attribute flags in the
// indicators.
void db_describe_into_sqlda(const a_cmdseq_bind_set* description, SQLDA* sqlda, int usertypes);
// Writes the description's column names (user-type names with
// `usertypes`) into the SQLDA's variables by their types; count becomes the
// columns described. -157 for a variable that cannot take a name.
void db_names_into_sqlda(a_sqlca_context* ctx, const a_cmdseq_bind_set* description, SQLDA* sqlda, int usertypes);
// Interface option bit 0: a text's full length in its indicator leaves out
// the NUL when the call was cut (101).
constexpr uint8_t DB_OPTION_FULL_LENGTH_WITHOUT_NUL = 0x01;
// Interface option bit 2: the prefetch budget the context's connections set
// lasts only as long as the context (db_connected_budget).
constexpr uint8_t DB_OPTION_KEEPS_PREFETCH_BUDGET = 0x04;
// What a describe adds to a column's flags in its indicator.
constexpr uint16_t DB_DESCRIBED_USER_TYPE = SQLDA_DESCRIBED_USER_TYPE;
// The last step of every call with an output SQLDA.
void db_adjust_indicators(const a_sqlca_context* ctx, SQLDA* sqlda);

// ---- Statements ----

// The statement of that number on the current connection, or NULL.
a_db_stmt_record* db_find_statement(a_sqlca_context* ctx, int16_t number);
// The statement a call names, or NULL after -760 for a NULL number or -130
// for a number the current connection has not prepared.
a_db_stmt_record* db_named_statement(a_sqlca_context* ctx, const int16_t* number);
// Unlinks the statement from the current connection's list and frees it.
void db_unlink_statement(a_sqlca_context* ctx, a_db_stmt_record* statement);
// The bodies of dbpp_prepare and dbpp_execute_into for a context already
// entered (db_connection_info runs them under its own guard).
void db_prepare_body(a_sqlca_context* ctx, int16_t* number, const char* text, SQLDA* sqlda, int kind, int width,
                     bool describe);
void db_execute_body(a_sqlca_context* ctx, int16_t* number, SQLDA* input, SQLDA* output, uint32_t rows);

// ---- Load-time work ----

// What the library runs at its first load and last unload.
struct a_db_load_actions {
    int (*record_owner)();
    void (*load_hook)();
    int (*install_signal_handlers)(int wait_for_init);
    int (*is_forked_child)();
    void (*unload_hook)();
};
extern const a_db_load_actions db_library_actions;
// Counted: the first load records the process for fork protection, runs the
// request layer's load hook and installs the fatal-signal handlers; the last
// unload runs the unload hook unless in a forked child.
void db_library_load(const a_db_load_actions* actions);
void db_library_unload(const a_db_load_actions* actions);
int db_library_loads();
