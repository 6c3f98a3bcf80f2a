// Fuzz target for the stand-in server's reading of statement texts in the
// server's dialect (outside/engine/engine_dialect.h): the input is the text
// a client sends, translated as for a database that respects case and as
// for one that ignores it (the case rule). The translation must stay within
// the text's own bounds, give a NUL-terminated text when it changes
// anything, grow a text by a bounded factor only, and whatever it gives
// must be something SQLite can be asked to prepare (with the functions the
// rewrites call) without harm. The same text goes through the readers of
// compound statements and EXECUTE IMMEDIATE (engine_procedures.h), whose
// spans must lie within it, and the readers of the statements on users,
// rights, dbspaces and servers and of SETUSER (engine_user_statements.h):
// an answer is a NUL-terminated text or an error with a NUL-terminated
// reason, and a SETUSER user fits its place; and the readers of the code
// objects' statements (engine_object_statements.h), which refuse a text
// only with a reason; and the readers of the replication and
// synchronisation definitions and of the compound query
// (engine_publication_statements.h), whose answers are of the same kinds.
// A statement SQLite prepares has its markers typed as an insert's values
// (engine_result_types.h): one type, or none, for each marker.
// And the server's token reader must put every byte of every statement that
// a reload script's readers split the text into where they put it: in a
// literal, a quoted name, a comment or plain text, read in a single-byte
// charset and in the double-byte ones. The translation is read again as a
// cp932 connection's.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_object_statements.h"
#include "outside/engine/engine_procedures.h"
#include "outside/engine/engine_publication_statements.h"
#include "outside/engine/engine_result_types.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_user_statements.h"
#include "utils/ut_str.h"

#include "fuzz/fuzz_entry.h"
#include "tests/support/script_parts.h"

namespace engine_dialect_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

void zero(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 0); }

sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) fail();
        sqlite3_exec(d, "CREATE TEMP TABLE zr_one(v); INSERT INTO temp.zr_one VALUES (0);"
                        "CREATE TEMP VIEW DUMMY AS SELECT 0 AS dummy_col;"
                        "CREATE TEMP TABLE stamps(k INT, at TIMESTAMP, note VARCHAR(10));", nullptr, nullptr, nullptr);
        sqlite3_create_function(d, "zr_audit", 1, SQLITE_UTF8, nullptr, zero, nullptr, nullptr);
        sqlite3_create_function(d, "zr_drop_connection", 1, SQLITE_UTF8, nullptr, zero, nullptr, nullptr);
        return d;
    }();
    return db;
}

// One translation checked and handed to SQLite; `most`: the longest text it
// may give.
void check(const char* text, size_t size, bool ignore_case, size_t most) {
    c_engine_buf out;
    const e_dialect result = engine_dialect_translate(text, size, &out, ignore_case);
    const char* runnable = text;
    int length = static_cast<int>(size);
    if (result == e_dialect::translated) {
        if (out.empty() || out.data()[out.size() - 1] != 0) fail();
        if (strlen(reinterpret_cast<const char*>(out.data())) + 1 != out.size()) {
            // A NUL inside the client's text is carried over as it came.
            if (memchr(text, 0, size) == nullptr) fail();
        }
        if (out.size() > most) fail();
        runnable = reinterpret_cast<const char*>(out.data());
        length = -1;
    } else if (result == e_dialect::same) {
        if (!out.empty()) fail();
    }
    if (result != e_dialect::too_long && size < 4096) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(database(), runnable, length, &stmt, nullptr) == SQLITE_OK && stmt != nullptr) {
            if (engine_parameter_types(stmt).size() != static_cast<size_t>(sqlite3_bind_parameter_count(stmt))) fail();
        }
        sqlite3_finalize(stmt);
    }
}

void check_statements(const char* text, size_t size) {
    for (const auto& [at, n] : engine_statements_of(text, size))
        if (n == 0 || at > size || n > size - at) fail();
    bool literal = false;
    size_t at = 0, n = 0;
    if (engine_execute_immediate(text, size, &literal, &at, &n) && (n == 0 || at > size || n > size - at)) fail();
    a_engine_procedure_call* call = nullptr;
    if (engine_compound_statement(text, size, &call) == e_procedure_call::call) {
        if (call == nullptr || call->definition.size() != size) fail();
        for (const auto& [from, length] : call->statements)
            if (length == 0 || from > size || length > size - from) fail();
    }
    delete call;
}

void check_users(const char* text, size_t size) {
    c_engine_buf out;
    a_fixed_text_error error;
    switch (engine_user_statement(text, size, database(), &out, &error)) {
    case e_fixed_text::sql:
        if (out.empty() || out.data()[out.size() - 1] != 0) fail();
        break;
    case e_fixed_text::error:
        if (error.code >= 0 || memchr(error.text, 0, sizeof error.text) == nullptr) fail();
        break;
    case e_fixed_text::none: break;
    }
    a_engine_conn* conn = new a_engine_conn;
    ut_str_copy(conn->user, sizeof conn->user, "DBA", nullptr, nullptr);
    engine_user_setuser(conn, text, size);
    if (memchr(conn->owner, 0, sizeof conn->owner) == nullptr) fail();
    if (strlen(engine_user_owner(conn)) == 0) fail();
    delete conn;
}

void check_objects(const char* text, size_t size) {
    std::string why;
    const int r = engine_object_statement_read(text, size, &why);
    if (r < -1 || r > 1 || (r == -1 && why.empty())) fail();
}

void check_publications(const char* text, size_t size) {
    c_engine_buf out;
    a_fixed_text_error error;
    switch (engine_publication_statement(text, size, database(), &out, &error)) {
    case e_fixed_text::sql:
        if (out.empty() || out.data()[out.size() - 1] != 0) fail();
        break;
    case e_fixed_text::error:
        if (error.code >= 0 || memchr(error.text, 0, sizeof error.text) == nullptr) fail();
        break;
    case e_fixed_text::none: break;
    }
    (void)engine_publication_literal_call(text, size);
    std::string chosen;
    if (engine_publication_compound_query(text, size, database(), &chosen) &&
        (chosen.empty() || chosen.size() > size))
        fail();
}

void check_script_forms(const char* text, size_t size) {
    for (const char* charset : {"", "cp932", "cp936"})
        for (const script_parts::Statement& s : script_parts::reader_statements(text, size, charset))
            if (script_parts::server_parts(s.text, charset) != s.parts) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(engine_dialect)(const uint8_t* data, size_t size) {
    // An exact-size copy without a NUL, so a read past the text is caught.
    char* text = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (size > 0) memcpy(text, data, size);
    // Every rewrite turns a word of two or more letters into at most nine
    // characters, or wraps the rest of the text once; in a statement on the
    // catalogue, key joins and aliases add at most four times the text
    // more. UPDATE FIRST and DELETE FIRST FROM write what names the table
    // once more. The case rule adds a collation of 15 characters at most
    // after every two characters of what it reads.
    const size_t most = 2 * 9 * size + 128;
    check(text, size, false, most);
    check(text, size, true, 9 * most);
    {
        const c_engine_literal_scope cp932("cp932");
        check(text, size, false, most);
    }
    check_statements(text, size);
    check_users(text, size);
    check_objects(text, size);
    check_publications(text, size);
    check_script_forms(text, size);
    free(text);
    return 0;
}

}  // namespace engine_dialect_fuzz
