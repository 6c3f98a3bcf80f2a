// The driver's handle records and their lifecycle. Every ODBC object handed
// to an application (environment, connection, statement, descriptor) begins
// with the common header odbc_handle: kind, state, the current call's return
// code, its place in the handle tree (environments in odbc_env_list,
// connections under their environment, statements and descriptors under
// their connection), its diagnostic area (odbc_diag.h), its attribute store
// (odbc_attr.h) and its name. Here are the records of the four kinds, their
// allocation and freeing, the entry checks with which each exported function
// validates its handle, and the process-wide state of the handle tree. The
// driver's start and stop are odbc_driver.h.
//
// A handle is reached only through pointers the application hands back, so
// every pointer is first looked up in the set of live records
// (odbc_live.h): a made-up or freed handle is refused without its memory
// being read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "odbc/odbc_api.h"
#include "odbc/odbc_attr.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_keywords.h"
#include "odbc/odbc_strbuf.h"

class a_cmdseq_conn;
class c_odbc_inifile;
struct odbc_stmt;
struct odbc_long_var;
struct odbc_desc_record;
struct odbc_desc;

// Handle kinds: the header's type, which is also the ODBC handle type.
enum : uint32_t {
    ODBC_HANDLE_ENV = SQL_HANDLE_ENV,
    ODBC_HANDLE_DBC = SQL_HANDLE_DBC,
    ODBC_HANDLE_STMT = SQL_HANDLE_STMT,
    ODBC_HANDLE_DESC = SQL_HANDLE_DESC,
};

// Handle states.
enum : int32_t {
    ODBC_ENV_ALLOCATED = 1,
    ODBC_DBC_ALLOCATED = 2,   // not connected
    ODBC_DBC_CONNECTING = 3,  // a browse-connect sequence is under way
    ODBC_DBC_CONNECTED = 4,
    ODBC_STMT_ALLOCATED = 6,
    ODBC_STMT_PREPARED = 7,
    ODBC_STMT_EXECUTED = 8,
    ODBC_STMT_POSITIONED = 9,  // on a fetched rowset
};

// "SQL_CUR_" and 16 hex digits fit, and so does the 32-character cursor
// name that replaces a statement's.
constexpr size_t ODBC_HANDLE_NAME_SIZE = 33;

struct odbc_handle {
    uint32_t type;
    int32_t state;
    SQLRETURN return_code;  // what the current call will return
    odbc_handle* parent;
    odbc_handle* first_child;
    odbc_handle* next_sibling;  // an environment: the next in odbc_env_list
    odbc_diag_area diag;
    odbc_attr_store attributes;
    char name[ODBC_HANDLE_NAME_SIZE];
};

struct odbc_env : odbc_handle {
    char* data_sources;           // "name=description" entries, an empty one last; owned
    size_t data_source_position;  // of the next entry; a list may pass 32 KB
    c_odbc_inifile* data_source_file;  // the own reader's open ".odbc.ini" (odbc_dsn.h)
    // Why the driver's client could not start when this environment was
    // made (owned); NULL for an environment that runs on the client. Such
    // an environment refuses connections with this text: a driver manager
    // shows a failed connection allocation's diagnostics, not a failed
    // environment allocation's, which has no handle to carry them.
    char* start_failure;
};

// Bits of odbc_dbc::flags.
constexpr uint8_t ODBC_DBC_CONNECTED_ONCE = 0x01;
constexpr uint8_t ODBC_DBC_NEWER_SERVER = 0x02 | 0x04;
constexpr uint8_t ODBC_DBC_CASE_SENSITIVE = 0x08;
constexpr uint8_t ODBC_DBC_UNCOMMITTED = 0x10;
constexpr uint8_t ODBC_DBC_ANALYTIC_SERVER = 0x20;
constexpr uint8_t ODBC_DBC_CHAR_NOT_VARCHAR = 0x40;
constexpr uint8_t ODBC_DBC_BINARY_AS_VARBINARY = 0x80;

// A translation library's conversion (SQLDriverToDataSource and
// SQLDataSourceToDriver).
using odbc_translate_fn = int (*)(SQLUINTEGER option, SQLSMALLINT sql_type, SQLPOINTER in, SQLINTEGER in_length,
                                  SQLPOINTER out, SQLINTEGER out_max, SQLINTEGER* out_length, SQLCHAR* error,
                                  SQLSMALLINT error_max, SQLSMALLINT* error_length);

struct odbc_dbc : odbc_handle {
    uint16_t open_cursors;
    a_cmdseq_conn* client_connection;  // NULL while not connected
    // The outcome of every client request made for the connection and its
    // statements; the source of client diagnostics.
    a_cmdseq_status status;
    odbc_keyword_slot keywords[ODBC_KEYWORD_SLOTS];
    void* translation_library;
    odbc_translate_fn to_data_source;
    odbc_translate_fn to_driver;
    uint32_t translation_option;
    uint8_t flags;
    uint8_t flags2;
    uint32_t server_version;  // major * 1000 + minor * 100 + patch
    uint32_t driver_options;
    uint16_t money_type[2];  // precision, scale; 0 until queried
    uint16_t small_money_type[2];
    odbc_stmt* current_statement;
    uint32_t client_code_page;
    uint32_t client_char_size;
    // Connection attribute 1904; pointer-wide, as it may hold a callback.
    SQLULEN message_callback;
};

// Bits of odbc_stmt::result_flags.
constexpr uint8_t ODBC_STMT_IN_CALL = 0x01;  // a statement function has not returned yet
constexpr uint8_t ODBC_STMT_DESCRIBED = 0x02;  // described since the cursor opened
constexpr uint8_t ODBC_STMT_DESCRIPTION_FINAL = 0x08;  // the prepare reply's description is final

// The statement record as far as the handle layer reads it; the statement
// code adds the rest.
struct odbc_stmt : odbc_handle {
    // APD, ARD, IPD, IRD in use, then the implicit APD and ARD.
    odbc_desc* descriptors[6];
    int32_t row_count;     // -1 unknown
    uint16_t cursor_lead;  // rows the client's cursor stands past the rowset's first
    uint8_t result_flags;
    // The text as the application gave it, and as the server gets it (its
    // escape clauses rewritten, odbc_native_sql.h); both freed with the
    // record.
    odbc_strbuf sql_text;
    odbc_strbuf translated;
    uint8_t insert_mark;  // the text begins with INSERT
    // The client side of the statement (odbc_request.h): the server's
    // statement, a second one for the statement code's helpers, the cursor,
    // the bind sets of parameters and columns (owned by the statement
    // code), the description the last reply brought and the rows fetched
    // ahead.
    a_cmdseq_statement client_statement;
    a_cmdseq_statement aux_statement;
    a_cmdseq_cursor cursor;
    a_cmdseq_bind_set* parameters;
    a_cmdseq_bind_set* output_parameters;
    a_cmdseq_bind_set* columns;
    a_cmdseq_bind_set* description;
    a_cmdseq_bind_set* fetch_cache;
    uint8_t kind;              // the statement kind the prepare reply gave
    uint8_t result_state;      // 3 or more: a result set is open
    uint8_t cursor_name_read;  // the application read the cursor's name
    uint32_t insert_position;  // of the last put
    // The statement side (odbc_stmt.h): options read at allocation, the
    // statement's own flags, and the descriptors' change counters (plus
    // one) for which the parameter and column bind sets were built.
    int32_t cursor_code;
    uint16_t concurrency;
    SQLULEN rowset_size;
    SQLULEN max_length;
    uint8_t stmt_flags;
    uint32_t bind_seen[2];
    // Staging of parameter and positioned values (odbc_param_convert.h,
    // odbc_long_var.h): the record whose value is staged or awaited (from
    // 0), the bytes put for it so far, a hexadecimal digit the last piece
    // left over (0: none), the execution flags (ODBC_EXEC_*), the
    // statement's long-data variables (owned) and the one whose append
    // statement the auxiliary statement holds (its number + 1; 0: none).
    uint32_t dae_index;
    SQLLEN dae_put;
    char dae_nibble;
    uint8_t exec_flags;
    odbc_long_var* long_vars;
    uint16_t long_var_count;
    uint16_t aux_append;
    // SQLGetData's one-entry bind set and its temporary record, made on
    // first use and freed with the statement (odbc_bindset.h).
    a_cmdseq_bind_set* get_data_set;
    odbc_desc_record* get_data_record;
    // The rows of the last run whose requests went through before one
    // failed (odbc_exec.h).
    uint32_t rows_run;
    // The fetch engine's side (odbc_fetch.h), set again when a cursor opens:
    // the rowset's first row (from 1; 0 before the first; negative counted
    // from the end), whether that row is the current one although the
    // client's cursor stands cursor_lead rows beyond it, the previous
    // rowset's size, the rows of the current rowset, the rows the open
    // reported (-1 unknown), which fetch functions were used, the status
    // array SQLExtendedFetch was last given, and SQLGetData's piece state
    // (made on first use, freed with the record).
    int32_t rowset_position;
    uint8_t lead_flag;
    uint16_t last_rowset_size;
    uint16_t rows_fetched;
    int32_t result_rows;
    uint8_t fetch_kind;
    SQLUSMALLINT* extended_status;
    struct odbc_get_data_state* get_data;
    // Positioned and bulk operations (odbc_positioned.h): the operation
    // under way (SQLSetPos's code, or the bulk add's), its flags
    // (ODBC_POS_*), the option bits of its moves, and the application row
    // of the first row of the batch being added.
    uint8_t pos_operation;
    uint8_t pos_flags;
    uint32_t pos_moves;
    uint32_t pos_batch_first;
};

// Bits of odbc_stmt::exec_flags.
constexpr uint8_t ODBC_EXEC_PIECES = 0x01;        // the awaited value has been started (put in pieces)
constexpr uint8_t ODBC_EXEC_AUX_PREPARED = 0x02;  // the auxiliary statement is prepared
constexpr uint8_t ODBC_EXEC_POSITIONED = 0x04;    // the values belong to a positioned or bulk operation
constexpr uint8_t ODBC_EXEC_ARRAY = 0x08;         // the pending need-data came from an array execution
constexpr uint8_t ODBC_EXEC_IN_VARIABLE = 0x10;   // the value being put went on into its long-data variable
constexpr uint8_t ODBC_EXEC_NEED_DATA = 0x20;     // the last execute or SQLParamData asked for data

enum : int16_t {
    ODBC_DESC_IMPLICIT = SQL_DESC_ALLOC_AUTO,
    ODBC_DESC_EXPLICIT = SQL_DESC_ALLOC_USER,
};

struct odbc_desc_record;

// The descriptor record: header fields at the widths ODBC's 64-bit headers
// give them, records 1..count (an entry may be NULL: not present) and the
// bookmark record 0 (odbc_desc.h).
struct odbc_desc : odbc_handle {
    int16_t count;
    int16_t alloc_type;
    SQLULEN array_size;
    SQLUSMALLINT* array_status;
    SQLINTEGER bind_type;
    SQLLEN* bind_offset;
    SQLULEN* rows_processed;
    odbc_desc_record** records;  // record_room entries, at least count
    int32_t record_room;
    odbc_desc_record* bookmark;
    uint32_t current_row;
    uint16_t operation_end_row;
    uint16_t operation_current_row;
    uint16_t batch_position;
    uint8_t role;
    uint32_t change_counter;
};

// ---- Process-wide state ----

// Live environments, newest first, linked through next_sibling.
extern odbc_env* odbc_env_list;
// Set once the driver's last unload has run: every entry check then fails.
extern bool odbc_module_finished;
// Neither finished nor in a forked child of the process that loaded the
// driver; the first test of every entry check.
bool odbc_module_usable();

// ---- Records ----

// A zero-filled record of the kind, named and linked at the head of the
// parent's children; NULL with HY001 posted on the parent.
odbc_handle* odbc_handle_new(odbc_handle* parent, uint32_t kind);
// Unlinks it from its parent (one missing there is left alone), frees its
// diagnostics and attributes, and frees it.
void odbc_handle_free(odbc_handle* handle);
// Whether the pointer is a record odbc_handle_new made and nobody freed.
bool odbc_handle_is_live(const void* pointer);
// The connection at or above the handle; NULL for an environment.
odbc_dbc* odbc_handle_dbc(odbc_handle* handle);
const odbc_dbc* odbc_handle_dbc(const odbc_handle* handle);
// The value of SQL_ATTR_ODBC_VERSION of the environment above the handle.
SQLULEN odbc_env_odbc_version(const odbc_handle* handle);

// ---- Entry checks ----
// SQL_ERROR after the last unload or in a forked child; SQL_INVALID_HANDLE
// for a pointer that is not a live record of the kind in its place in the
// tree; else the diagnostics are cleared, the return code is SQL_SUCCESS and
// so is the result.
SQLRETURN odbc_env_enter(SQLHANDLE handle);
SQLRETURN odbc_dbc_enter(SQLHANDLE handle);
// Also makes the statement its connection's current one and marks it in a
// call until odbc_stmt_leave.
SQLRETURN odbc_stmt_enter(SQLHANDLE handle);
SQLRETURN odbc_desc_enter(SQLHANDLE handle);
// The check of whatever kind the live record is.
SQLRETURN odbc_handle_enter(SQLHANDLE handle);
void odbc_stmt_leave(odbc_stmt* stmt);

// A statement function's call: enters on construction and, when that
// succeeded, leaves on every return path.
class odbc_stmt_call {
public:
    explicit odbc_stmt_call(SQLHSTMT handle) : result_(odbc_stmt_enter(handle)) {
        if (result_ == SQL_SUCCESS) stmt_ = static_cast<odbc_stmt*>(handle);
    }
    ~odbc_stmt_call() {
        if (stmt_ != nullptr) odbc_stmt_leave(stmt_);
    }
    odbc_stmt_call(const odbc_stmt_call&) = delete;
    odbc_stmt_call& operator=(const odbc_stmt_call&) = delete;
    SQLRETURN result() const { return result_; }
    odbc_stmt* stmt() const { return stmt_; }

private:
    SQLRETURN result_;
    odbc_stmt* stmt_ = nullptr;
};

// ---- Memory ----
// Blocks of the guarded allocator; a failure posts HY001 on the handle.

// Zero-filled; NULL for size 0 (nothing posted) and on failure.
void* odbc_alloc(odbc_handle* handle, size_t size);
void odbc_free(void* block);
// Moves the block to one of new_size bytes, keeping min(old, new) bytes.
// On failure the old block is released, HY001 posted and NULL returned. The
// runtime's own resize ends the process when memory is exhausted, which a
// driver cannot do to its application.
void* odbc_realloc(odbc_handle* handle, void* block, size_t old_size, size_t new_size);

// ---- Lifecycle cores ----

// A new environment, starting the driver's client environment when it is the
// first. `message` (size bytes) receives why it failed. SQL_SUCCESS or
// SQL_ERROR; *out is NULL on failure.
SQLRETURN odbc_env_alloc(odbc_env** out, char* message, size_t size);
// Refused with HY010 while connections remain; the last environment stops
// the client environment.
SQLRETURN odbc_env_free(SQLHENV handle);
SQLRETURN odbc_dbc_alloc(SQLHENV env, SQLHDBC* out);
// Refused with HY010 while connected or while descriptors remain.
SQLRETURN odbc_dbc_free(SQLHDBC handle);
// The last unload: every environment with everything under it.
void odbc_env_free_all();

// Statements and descriptors as far as this layer makes them (odbc_stmt.cpp,
// odbc_desc.cpp).
SQLRETURN odbc_stmt_alloc(SQLHDBC dbc, SQLHSTMT* out);
SQLRETURN odbc_stmt_drop(odbc_stmt* stmt);
// SQLFreeStmt(SQL_CLOSE): the statement's cursor closed.
SQLRETURN odbc_stmt_close(odbc_stmt* stmt);
SQLRETURN odbc_desc_alloc_explicit(SQLHDBC dbc, SQLHDESC* out);
SQLRETURN odbc_desc_free_explicit(odbc_desc* desc);
