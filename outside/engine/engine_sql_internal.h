// What the statement path shares with the cursor requests: a connection's
// SQLite side and its prepared statements, SQLite's verdicts in the
// server's codes, the writer of a reply's parts (items, headers, numbered
// values, an operation's reply settings), descriptions of columns and
// markers, input values bound to markers and result values in the forms
// receiving variables ask for. engine_sql.cpp holds these and the
// statements; engine_cursor.cpp the cursors. Nothing outside the two
// includes this header.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_items.h"

struct a_engine_conn;
struct a_engine_database;
struct a_engine_cursors;

struct a_engine_statement_answer;

namespace engine_sql_parts {

constexpr uint32_t kInRequest = 0xFFFFFFFFu;
constexpr size_t kStatementsMax = 4096;
constexpr uint8_t kItemPrepareTail = 136;
constexpr uint8_t kItemHandle = 29;
constexpr uint8_t kItemPrepareInfo = 30;
constexpr uint8_t kItemCursorHandle = 44;
constexpr uint8_t kItemRowEnd = 132;
constexpr uint8_t kItemFullLength = 102;
constexpr uint8_t kItemDropStatement = 23;
constexpr uint32_t kFlagKeepDescription = 0x01;
constexpr uint32_t kLongColumn = 32767;

struct a_statement {
    uint32_t handle;
    sqlite3_stmt* stmt;
    // The whole text prepared, every statement of it (the statement above
    // is its first): a cursor runs the rest as further result sets.
    uint8_t* text;
    size_t length;
    // The answer-file entry that made it a procedure call, or null.
    const a_engine_statement_answer* procedure;
    // A call of a stored procedure (owned; its answer is `procedure`), or null.
    struct a_engine_procedure_call* stored;
    // The answer-file entry whose error each execute answers, or null.
    const a_engine_statement_answer* failing = nullptr;
    // The answer-file entry whose warning each execute carries, or null.
    const a_engine_statement_answer* warning = nullptr;
};

}  // namespace engine_sql_parts

// The SQLite side of one client connection.
struct a_engine_sql : public c_utils_base {
    sqlite3* db = nullptr;
    const a_engine_database* on = nullptr;
    engine_sql_parts::a_statement* list = nullptr;
    size_t count = 0;
    uint32_t next = 1;
    a_engine_cursors* cursors = nullptr;  // engine_cursor.cpp
    // The catalogue and the statement families below are attached (only
    // the side store is before: see sql_bare_of).
    bool attached = false;
    sqlite3_stmt* option_read = nullptr;  // engine_sql_stored_option's, kept
    struct a_engine_txlog_conn* txlog = nullptr;  // engine_txlog.h
    struct a_engine_catalog* catalog = nullptr;   // engine_catalog.h
    struct a_engine_variables* variables = nullptr;  // engine_variables.h
    struct a_engine_file_statements* files = nullptr;  // engine_file_statements.h
    struct a_engine_remote* remote = nullptr;  // engine_remote_statements.h
    struct a_engine_data_statements* data = nullptr;  // engine_data_statements.h
    struct a_engine_table_statements* tables = nullptr;  // engine_table_statements.h
    struct a_engine_user_statements* users = nullptr;  // engine_user_statements.h
    struct a_engine_object_statements* objects = nullptr;  // engine_object_statements.h
    struct a_engine_publications* publications = nullptr;  // engine_publication_statements.h
};

namespace engine_sql_parts {

struct a_error {
    int32_t code = 0;
    const char* state = "";
    char text[256] = {};
    uint32_t position = 0;  // where in the text SQLite failed, from 1; 0: unknown
};

void set_error(a_error* e, int32_t code, const char* state, const char* text);
// SQLite's verdict in the server's codes.
void sqlite_error(sqlite3* db, int rc, a_error* e);

// The connection's SQLite side, opened on first use; null with the error
// when the connection has no database or it cannot be opened.
a_engine_sql* sql_of(a_engine_conn* conn, a_error* e);
// The same for a statement that reads nothing of the catalogue and calls
// none of the server's functions (the driver's connect-time queries): the
// handle is opened with the side store alone, the costly rest waits for
// the first sql_of.
a_engine_sql* sql_bare_of(a_engine_conn* conn, a_error* e);
const a_statement* find_statement(const a_engine_sql* s, uint32_t handle);
// Whether the text is data definition, which commits on its own.
bool is_definition(sqlite3_stmt* stmt);
// A write starts a transaction when none is open.
bool begin_write(a_engine_sql* s, a_error* e);

// One reply message under construction: its items go into the answer of
// the request's operation, whose finish() sends them with the settings'
// delay and cut.
class c_out {
public:
    explicit c_out(c_engine_answer* answer) : a_(answer) {}
    bool item(uint8_t tag, const void* data, size_t n) { return ok_ = ok_ && a_->item(tag, data, n); }
    bool u32(uint8_t tag, uint32_t v);
    // Room for short plain items written in place (c_engine_message::put_at).
    uint8_t* reserve(size_t bytes, size_t count) {
        uint8_t* at = ok_ ? a_->reserve(bytes, count) : nullptr;
        ok_ = at != nullptr;
        return at;
    }
    // The header of one part: the error's record, or 'B'.
    bool header(const a_error* e);
    // Numbered values (slot 17 always), then the end item.
    bool values(uint32_t flags, int n = 0, const uint8_t* slots = nullptr, const uint32_t* v = nullptr);
    bool part_end(const a_error* e, uint32_t flags = 0) { return header(e) && values(flags); }
    // A prepare's end: value 1 when given, the position of a failure in
    // slot 4 when it is known.
    bool prepare_end(const a_error* e, const uint32_t* count = nullptr);
    // Header and values of a part that an operation's reply settings may
    // change: their records replace the header (for the requests they
    // count, `index` being this one's number), their values go over the
    // handler's.
    bool settled(const a_engine_op_settings* settings, uint64_t index, const a_error* e, uint32_t flags, int n = 0,
                 const uint8_t* slots = nullptr, const uint32_t* v = nullptr);
    bool ok() const { return ok_; }

private:
    c_engine_answer* a_;
    bool ok_ = true;
};

// The rows the statement just stepped changed, from the connection's total
// before it: 0 for one that changed none, whatever SQLite's last count says.
uint32_t changed_rows(sqlite3* db, int64_t total_before);
// The description tag and data of a column of a declared type.
// `attributes`: the description's attribute word (bit 0 nullable).
uint8_t describe_type(const char* decl, uint8_t data[6], size_t* n, uint16_t attributes = 0);
// Description lists of the statement's result columns and of its markers,
// each closed by 0 and followed by its header and values.
bool describe_output(c_out* out, sqlite3_stmt* stmt, bool final = true);
// The markers as input parameters; for a procedure call with the
// directions its answer gives (bit 1 input, bit 2 output).
bool describe_input(c_out* out, sqlite3_stmt* stmt, const a_engine_statement_answer* procedure = nullptr);
// Binds one value item; false with the error for an item that is no value.
// A variable reference (126) binds the value of the connection's variable.
bool bind_value(const a_engine_sql* s, sqlite3_stmt* stmt, int index, const a_engine_item& it, a_error* e);
// A value in the form of the description tag; NULL as 103, a form this
// server has none of as 101. A text or binary value longer than `cut`
// bytes (0: no limit) goes cut, behind a 102 item with its full length.
bool put_value(c_out* out, sqlite3_value* value, uint8_t desc, uint32_t cut);
// A value of a decimal column of scale `scale` (engine_decimal.h), so that
// every form shows the digits it keeps: asked for as text, its text at that
// scale; as a decimal, packed from that text; in any other form (or when it
// holds no number) as put_value sends it.
bool put_decimal_value(c_out* out, sqlite3_value* value, uint8_t desc, uint32_t cut, unsigned scale);
// The scale of the decimal column `i` of a statement's result; -1 for a
// column of any other type.
int decimal_scale_of(sqlite3_stmt* stmt, int i);

}  // namespace engine_sql_parts
