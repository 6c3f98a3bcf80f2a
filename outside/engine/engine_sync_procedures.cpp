// The synchronisation client's built-in procedures (engine_sync_procedures.h).
#include "outside/engine/engine_sync_procedures.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_str.h"

namespace {

// Answers the built-in procedures by turning their calls into SQL over helper functions.
// engine_sync_procedure matches a call's text against generated entries whose SELECTs use the zr_
// functions, while engine_sync_variable_call rewrites a call whose arguments are variable names
// into an UPDATE. Both need engine_sync_procedures_attach to have run on the handle that executes
// the result. Table locks are kept in one list for the process: engine_sync_lock_table adds to it,
// the authorizer lock_check refuses other connections' writes by it, and the release functions
// take a connection's entries out.
constexpr const char* kNames[] = {"qv_sync_sub", "qv_sync"};
constexpr const char* kVerbs[] = {"SET PROGRESS",       "SET LOG_SENT",         "SET EXTENDED_STATE",
                                  "SET LASTUPLOADTIME", "SET LASTDOWNLOADTIME", "SET GENERATION_NUMBER"};

// The verb is a literal of the call text, so each verb has its entries;
// the markers are the call's other arguments, in order.
c_engine_statement_answers* make(size_t which, bool off) {
    // Writes the entries as text and has them parsed. Two owners and two ways to open the bracket
    // make four spellings; with six verbs that is 24 entries for qv_sync and, with its NULL form,
    // 48 for qv_sync_sub.
    std::string text;
    for (const char* owner : {"dbo.", ""})
        for (const char* open : {"(", " ("}) {
            const std::string call = std::string("match call ") + owner + kNames[which] + open;
            // A procedure switched off needs four entries, as the error is the same for whatever
            // stands in the brackets.
            if (off) {
                text += call + "*\nerror=-265,42W20,Procedure '" + kNames[which] + "' not found\n";
                continue;
            }
            for (const char* verb : kVerbs) {
                const std::string v = std::string("'") + verb + "'";
                // qv_sync_sub names a site. A literal NULL publication is no marker, so that entry
                // has two, site and value; the general one has three, with the publication first.
                if (which == 0) {
                    text += call + " NULL,*" + v + "*\nparameters=in,in\nrows=SELECT zr_sync_set(NULL, ?1, " + v +
                            ", ?2, 1)\n";
                    text += call + "*" + v + "*\nparameters=in,in,in\nrows=SELECT zr_sync_set(?1, ?2, " + v +
                            ", ?3, 1)\n";
                } else {
                    // qv_sync has no site: ?1 is the publication, ?2 the value, and the closing 0
                    // tells sync_set to pick the row by publication.
                    text += call + "*" + v + "*\nparameters=in,in\nrows=SELECT zr_sync_set(?1, NULL, " + v +
                            ", ?2, 0)\n";
                }
            }
        }
    auto* answers = new c_engine_statement_answers;
    char error[256];
    // A parse error is printed and the object is returned all the same, so callers get no null
    // pointer.
    if (!answers->parse(text.data(), text.size(), error, sizeof error)) fprintf(stderr, "engine: %s\n", error);
    return answers;
}

// The column a verb sets; null for an unknown verb.
const char* column_of(const char* verb) {
    // The column goes into the SQL text and cannot be bound, so it comes from this table and not
    // from the caller. The table has to cover the verbs of the outer kVerbs, which it hides here;
    // one missing would match and then fail as unknown.
    static const struct {
        const char* verb;
        const char* column;
    } kVerbs[] = {{"SET PROGRESS", "progress"},
                  {"SET LOG_SENT", "log_sent"},
                  {"SET EXTENDED_STATE", "extended_state"},
                  {"SET LASTUPLOADTIME", "last_upload_time"},
                  {"SET LASTDOWNLOADTIME", "last_download_time"},
                  {"SET GENERATION_NUMBER", "generation_number"}};
    for (const auto& v : kVerbs)
        if (verb != nullptr && ut_stricmp(verb, v.verb) == 0) return v.column;
    return nullptr;
}

// Runs one statement with the parameters in sync_set's fixed places: ?1 the value, ?2 the
// publication, ?3 the site, bound just when the SQL has it. True when the statement ran to its
// end, even if it changed no row; changes tells that.
bool run(sqlite3* db, const std::string& sql, sqlite3_value** args, bool with_site, int* changes) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_value(q, 1, args[3]);
    sqlite3_bind_value(q, 2, args[0]);
    if (with_site) sqlite3_bind_value(q, 3, args[1]);
    const int rc = sqlite3_step(q);
    sqlite3_finalize(q);
    if (changes != nullptr) *changes = sqlite3_changes(db);
    return rc == SQLITE_DONE;
}

// zr_sync_set(publication, site, verb, value, by_site).
void sync_set(sqlite3_context* ctx, int, sqlite3_value** args) {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const char* column = column_of(reinterpret_cast<const char*>(sqlite3_value_text(args[2])));
    if (column == nullptr) return sqlite3_result_error(ctx, "unknown verb", -1);
    const bool by_site = sqlite3_value_int(args[4]) != 0;
    // The column is put in by name, the value stays a parameter and keeps its type.
    const std::string set = std::string("UPDATE zrcat.SYSSYNC SET \"") + column + "\" = ?1 WHERE type = 'D'";
    int changes = 0;
    bool ok;
    if (by_site) {
        // IS lets a NULL publication find the row that has NULL there; with = it would match
        // nothing, and the insert below would add another row at each call.
        ok = run(db, set + " AND publication_id IS ?2 AND site_name = ?3 COLLATE NOCASE", args, true, &changes);
        // A site without a site-level row gets one.
        if (ok && changes == 0 && sqlite3_value_type(args[0]) == SQLITE_NULL)
            ok = run(db,
                     std::string("INSERT INTO zrcat.SYSSYNC (sync_id, type, publication_id, site_name, \"") + column +
                         "\") VALUES ((SELECT IFNULL(MAX(sync_id), 0) + 1 FROM zrcat.SYSSYNC), 'D', ?2, ?3, ?1)",
                     args, true, nullptr);
    } else {
        // Without a matching row nothing is changed or inserted, and the call still succeeds with
        // 0.
        ok = run(db, set + " AND publication_id = ?2 AND site_name IS NULL", args, false, &changes);
    }
    if (!ok) return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    sqlite3_result_int(ctx, 0);
}

// ---- The other built-in procedures ----

constexpr const char* kOtherNames[] = {"qv_conn_set_status", "qv_locks"};
// In the order of kOtherNames, as make_other uses one index for both. The recursive query makes
// the numbers 0 to count - 1: three locks give i = 0, 1, 2, and no lock gives no row because the
// first SELECT already tests the count.
constexpr const char* kOtherAnswers[] = {
    "parameters=in\nrows=SELECT zr_conn_set_status(?1)\n",
    // One row per lock on the table (?1 "owner.table" or "table").
    "rows=WITH RECURSIVE n(i) AS (SELECT 0 WHERE zr_lock_count(?1) > 0 UNION ALL SELECT i + 1 FROM n"
    " WHERE i + 1 < zr_lock_count(?1)) SELECT CAST(zr_lock_field(?1, i, 0) AS INTEGER) AS connection,"
    " CAST(zr_lock_field(?1, i, 1) AS VARCHAR(128)) AS user_name,"
    " CAST(zr_lock_field(?1, i, 2) AS VARCHAR(128)) AS table_name,"
    " CAST(zr_lock_field(?1, i, 3) AS VARCHAR(32)) AS lock_type, CAST(NULL AS BIGINT) AS row_id FROM n\n",
};

// Like make(), but without verbs: four spellings of the call, each with the procedure's answer or
// its not-found error.
c_engine_statement_answers* make_other(size_t which, bool off) {
    std::string text;
    for (const char* owner : {"dbo.", ""})
        for (const char* open : {"(", " ("}) {
            text += std::string("match call ") + owner + kOtherNames[which] + open + "*\n";
            text += off ? std::string("error=-265,42W20,Procedure '") + kOtherNames[which] + "' not found\n"
                        : std::string(kOtherAnswers[which]);
        }
    auto* answers = new c_engine_statement_answers;
    char error[256];
    if (!answers->parse(text.data(), text.size(), error, sizeof error)) fprintf(stderr, "engine: %s\n", error);
    return answers;
}

// zr_conn_set_status(status): the connection's log records the status.
void conn_set_status(sqlite3_context* ctx, int, sqlite3_value** args) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    // The status is taken as 32 unsigned bits and returned that way: -1 is logged and answered as
    // 4294967295, NULL as 0.
    const auto status = static_cast<uint32_t>(sqlite3_value_int64(args[0]));
    if (conn != nullptr && conn->sql != nullptr) engine_txlog_app_status(conn->sql->txlog, status);
    sqlite3_result_int64(ctx, status);
}

// ---- Table locks ----

struct a_table_lock {
    // Used for comparing addresses; a lock counts for connections of the same database object.
    const a_engine_database* database;
    const a_engine_conn* conn;
    // A copy, so engine_sync_locks_release_number can find the entry without the connection
    // object.
    uint32_t number;
    std::string user;
    // Without its owner, as table_part() gives it, so tables of one name under two owners share
    // their locks.
    std::string table;
    bool exclusive;
};

// Kept for the process's life (a static's destructor would run after the
// server's end).
std::vector<a_table_lock>& locks() {
    static auto* l = new std::vector<a_table_lock>;
    return *l;
}
// Remembers which connection a handle belongs to, so that engine_sync_lock_authorizer can be
// called later with the handle alone.
std::map<sqlite3*, a_engine_conn*>& handles() {
    static auto* h = new std::map<sqlite3*, a_engine_conn*>;
    return *h;
}

// The table part of "owner.table" (quotes of either part dropped).
std::string table_part(const char* name) {
    // Cuts after the last dot outside quotes. For "dbo"."a.b" with its quotes, the dot between the
    // parts counts and the one within the second does not, which leaves a.b. Null gives an empty
    // name.
    std::string t = name != nullptr ? name : "";
    bool quoted = false;
    size_t dot = std::string::npos;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '"') quoted = !quoted;
        else if (t[i] == '.' && !quoted) dot = i;
    }
    if (dot != std::string::npos) t = t.substr(dot + 1);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// The pointers lead into the list itself and hold until an entry is added or erased, so use them
// up before changing it. Names are compared without regard to case.
std::vector<const a_table_lock*> locks_on(const a_engine_database* database, const std::string& table) {
    std::vector<const a_table_lock*> found;
    for (const a_table_lock& l : locks())
        if (l.database == database && ut_stricmp(l.table.c_str(), table.c_str()) == 0) found.push_back(&l);
    return found;
}

// zr_lock_count(table), zr_lock_field(table, i, k): the locks on the table
// of the calling connection's database.
void lock_count(sqlite3_context* ctx, int, sqlite3_value** args) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    const std::string table = table_part(reinterpret_cast<const char*>(sqlite3_value_text(args[0])));
    sqlite3_result_int64(ctx, static_cast<int64_t>(locks_on(conn->database, table).size()));
}

void lock_field(sqlite3_context* ctx, int, sqlite3_value** args) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    const std::string table = table_part(reinterpret_cast<const char*>(sqlite3_value_text(args[0])));
    const auto found = locks_on(conn->database, table);
    const int64_t i = sqlite3_value_int64(args[1]);
    // The list is searched anew for each field, so an index that no longer exists gives NULL
    // instead of reading past the end.
    if (i < 0 || static_cast<size_t>(i) >= found.size()) return sqlite3_result_null(ctx);
    const a_table_lock& l = *found[static_cast<size_t>(i)];
    // The numbers are those used in qv_locks' answer: 0 connection, 1 user, 2 table, anything else
    // the lock's type.
    switch (sqlite3_value_int(args[2])) {
    case 0: return sqlite3_result_int64(ctx, l.number);
    case 1: return sqlite3_result_text(ctx, l.user.c_str(), -1, SQLITE_TRANSIENT);
    case 2: return sqlite3_result_text(ctx, l.table.c_str(), -1, SQLITE_TRANSIENT);
    default: return sqlite3_result_text(ctx, l.exclusive ? "Exclusive" : "Shared", -1, SQLITE_STATIC);
    }
}

// Another connection's write to a table it locked is refused while the
// statement is prepared.
int lock_check(void* context, int action, const char* table, const char*, const char* schema, const char*) {
    // Reads pass even under an exclusive lock; the check is about changes alone.
    if (action != SQLITE_INSERT && action != SQLITE_UPDATE && action != SQLITE_DELETE) return SQLITE_OK;
    // Tables of other schemas, temp for instance, are not subject to locks. A missing schema name
    // is treated as main.
    if (table == nullptr || (schema != nullptr && strcmp(schema, "main") != 0)) return SQLITE_OK;
    const auto* conn = static_cast<const a_engine_conn*>(context);
    // A shared lock of another connection refuses the write as an exclusive one does, also when
    // the caller holds a shared lock itself.
    for (const a_table_lock* l : locks_on(conn->database, table))
        if (l->conn != conn) return SQLITE_DENY;
    return SQLITE_OK;
}

// ---- Calls whose arguments are connection variables ----

bool set_variable(sqlite3* db, const char* name, sqlite3_value* value, const char* text, std::string* why) {
    // Sets a connection variable through the SQL function zr_variable_set, from value when that is
    // given and else from text. On failure the message is copied into why before the statement is
    // finalized.
    sqlite3_stmt* q = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT zr_variable_set(?1, ?2)", -1, &q, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(q, 1, name, -1, SQLITE_TRANSIENT);
        if (value != nullptr) sqlite3_bind_value(q, 2, value);
        else sqlite3_bind_text(q, 2, text, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(q) == SQLITE_ROW;
    }
    if (!ok) *why = sqlite3_errmsg(db);
    sqlite3_finalize(q);
    return ok;
}

// zr_variable_sync_call(procedure, variable, ...).
void variable_call(sqlite3_context* ctx, int argc, sqlite3_value** args) {
    // The first argument is the procedure, the rest are names of variables to fill, not values.
    // Procedure names are compared exactly, since engine_sync_variable_call writes them in its own
    // spelling.
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const char* procedure = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    std::string why;
    const auto name = [&](int i) { return reinterpret_cast<const char*>(sqlite3_value_text(args[i])); };
    if (procedure != nullptr && strcmp(procedure, "qv_check_commit") == 0) {
        // argc counts the procedure's name too: two variables make 3.
        if (argc != 3) return sqlite3_result_error(ctx, "qv_check_commit takes two variables", -1);
        std::string table, parent;
        sqlite3_stmt* q = nullptr;
        // One step is enough, as the first violation is what gets reported. Column 0 is the table
        // with the offending row, column 2 the table it refers to; without a violation both
        // variables are set to empty text.
        if (sqlite3_prepare_v2(db, "PRAGMA main.foreign_key_check", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW) {
            // These pointers end with the statement, so the names are copied before the finalize.
            const unsigned char* t = sqlite3_column_text(q, 0);
            const unsigned char* p = sqlite3_column_text(q, 2);
            table = t != nullptr ? reinterpret_cast<const char*>(t) : "";
            // SYSFOREIGNKEY's role is the primary table's name.
            parent = p != nullptr ? reinterpret_cast<const char*>(p) : "";
        }
        sqlite3_finalize(q);
        if (!set_variable(db, name(1), nullptr, table.c_str(), &why) ||
            !set_variable(db, name(2), nullptr, parent.c_str(), &why))
            return sqlite3_result_error(ctx, why.c_str(), -1);
    } else if (procedure != nullptr && strcmp(procedure, "qv_start_recording_commits") == 0) {
        if (argc != 2) return sqlite3_result_error(ctx, "qv_start_recording_commits takes one variable", -1);
        sqlite3_stmt* q = nullptr;
        bool ok = sqlite3_prepare_v2(db, "SELECT db_property('CurrentRedoPos')", -1, &q, nullptr) == SQLITE_OK &&
                  sqlite3_step(q) == SQLITE_ROW;
        // The column's value belongs to q and holds while q stands on this row, so it is bound to
        // the variable before q is finalized.
        ok = ok && set_variable(db, name(1), sqlite3_column_value(q, 0), nullptr, &why);
        // set_variable has filled why if it was the one to fail; an empty why means the query did,
        // and its message must be read before the finalize.
        if (!ok && why.empty()) why = sqlite3_errmsg(db);
        sqlite3_finalize(q);
        if (!ok) return sqlite3_result_error(ctx, why.c_str(), -1);
    } else if (procedure == nullptr || strcmp(procedure, "qv_stop_recording_commits") != 0 || argc != 1) {
        // qv_stop_recording_commits without variables is the one call to get past this test; it
        // has nothing to do and ends with 0 below.
        return sqlite3_result_error(ctx, "unknown procedure", -1);
    }
    // Not NULL, so the IS NULL test of the generated UPDATE fails and no row is touched.
    sqlite3_result_int(ctx, 0);
}

// A name at `at` (blanks first): a word or a double-quoted name; false when
// none.
bool call_name(const char* t, size_t length, size_t* at, std::string* name) {
    // Reads on a copy of the position and moves *at on success alone, so a caller may try
    // something else from the same place.
    size_t i = *at;
    while (i < length && isspace(static_cast<unsigned char>(t[i]))) ++i;
    name->clear();
    if (i < length && t[i] == '"') {
        for (++i; i < length; ++i) {
            // A doubled quote stands for one: "a""b" gives a"b. An empty quoted name, or one
            // without its closing quote, is no name.
            if (t[i] != '"') {
                name->push_back(t[i]);
            } else if (i + 1 < length && t[i + 1] == '"') {
                name->push_back('"');
                ++i;
            } else {
                *at = i + 1;
                return !name->empty();
            }
        }
        return false;
    }
    const size_t from = i;
    // The @ is accepted as part of a word, so a variable may be written with it. A ? marker or a
    // string in single quotes is no name.
    while (i < length && (isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' || t[i] == '$' || t[i] == '@'))
        ++i;
    if (i == from) return false;
    name->assign(t + from, i - from);
    *at = i;
    return true;
}

// Skips blanks and takes the one character c. Like call_name, it leaves *at alone when the
// character is not there.
bool symbol(const char* t, size_t length, size_t* at, char c) {
    size_t i = *at;
    while (i < length && isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= length || t[i] != c) return false;
    *at = i + 1;
    return true;
}

}  // namespace

const a_engine_statement_answer* engine_sync_procedure(const a_engine_config& config, const char* text,
                                                       size_t length) {
    // Indexed by procedure and by whether it is off. Both forms are built at the first call and
    // kept, so a change of the setting needs no rebuilding.
    static c_engine_statement_answers* answers[2][2] = {{make(0, false), make(0, true)},
                                                        {make(1, false), make(1, true)}};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        // The setting is looked up at each call under the name builtin. plus the procedure;
        // nothing set means on.
        const std::string key = std::string("builtin.") + kNames[i];
        const char* off = engine_fixed_setting(config, key.c_str());
        const bool is_off = off != nullptr && ut_stricmp(off, "off") == 0;
        if (const a_engine_statement_answer* a = answers[i][is_off ? 1 : 0]->match(text, length)) return a;
    }
    static c_engine_statement_answers* others[2][2] = {{make_other(0, false), make_other(0, true)},
                                                       {make_other(1, false), make_other(1, true)}};
    for (size_t i = 0; i < std::size(kOtherNames); ++i) {
        const std::string key = std::string("builtin.") + kOtherNames[i];
        const char* off = engine_fixed_setting(config, key.c_str());
        const bool is_off = off != nullptr && ut_stricmp(off, "off") == 0;
        if (const a_engine_statement_answer* a = others[i][is_off ? 1 : 0]->match(text, length)) return a;
    }
    return nullptr;
}

bool engine_sync_variable_call(const char* text, size_t length, c_engine_buf* out) {
    // Accepts call, an optional dbo., one of these names and a bracketed list of variable names,
    // and returns false for anything else. 'call dbo.qv_check_commit(a, b);' becomes UPDATE
    // temp.zr_one SET v = v WHERE zr_variable_sync_call('qv_check_commit', 'a', 'b') IS NULL.
    static const char* const kProcedures[] = {"qv_check_commit", "qv_start_recording_commits",
                                              "qv_stop_recording_commits"};
    size_t at = 0;
    std::string word;
    if (!call_name(text, length, &at, &word) || ut_stricmp(word.c_str(), "call") != 0) return false;
    if (!call_name(text, length, &at, &word)) return false;
    // The dot has to follow dbo directly; blanks are allowed after it, as call_name skips them.
    if (ut_stricmp(word.c_str(), "dbo") == 0 && at < length && text[at] == '.') {
        ++at;
        if (!call_name(text, length, &at, &word)) return false;
    }
    const char* procedure = nullptr;
    // Keeps the table's own spelling, not the caller's, because variable_call compares with regard
    // to case.
    for (const char* p : kProcedures)
        if (ut_stricmp(word.c_str(), p) == 0) procedure = p;
    if (procedure == nullptr || !symbol(text, length, &at, '(')) return false;
    std::vector<std::string> variables;
    // Tries for an empty list with a second position, so that at still stands behind the bracket
    // when there are variables to read.
    size_t after = at;
    if (!symbol(text, length, &after, ')')) {
        for (;;) {
            std::string v;
            // An argument that is no plain name, such as a ? marker or a string, makes the whole
            // call not ours.
            if (!call_name(text, length, &at, &v)) return false;
            variables.push_back(v);
            if (symbol(text, length, &at, ',')) continue;
            if (!symbol(text, length, &at, ')')) return false;
            break;
        }
        after = at;
    }
    while (after < length && (isspace(static_cast<unsigned char>(text[after])) || text[after] == ';')) ++after;
    // Blanks and semicolons may follow the bracket; with any other text this is not a single call
    // and is left alone.
    if (after != length) return false;
    std::string sql = std::string("UPDATE temp.zr_one SET v = v WHERE zr_variable_sync_call('") + procedure + "'";
    for (const std::string& v : variables) {
        sql += ", '";
        // A quoted name may hold a single quote, which is doubled to stay inside the SQL string:
        // a'b becomes 'a''b'.
        for (const char c : v) sql += c == '\'' ? std::string("''") : std::string(1, c);
        sql += "'";
    }
    sql += ") IS NULL";
    out->clear();
    // The closing zero is part of the buffer, so its size is one more than the SQL's length.
    return out->append(sql.data(), sql.size()) && out->put_u8(0);
}

// Shared locks of several connections go together, an exclusive one goes with no other
// connection's. False means a conflict, and then nothing was added.
bool engine_sync_lock_table(const a_engine_conn* conn, const char* table, bool exclusive) {
    const std::string name = table_part(table);
    bool held = false;
    for (const a_table_lock* l : locks_on(conn->database, name)) {
        if (l->conn == conn) {
            // An own exclusive lock covers any request and an own shared one covers a shared
            // request. Going from shared to exclusive adds a second entry beside the first.
            held = held || l->exclusive || !exclusive;
            continue;
        }
        // With a shared lock held by another connection a shared request passes and an exclusive
        // one is refused; an exclusive lock there refuses both.
        if (exclusive || l->exclusive) return false;
    }
    if (!held)
        locks().push_back(a_table_lock{conn->database, conn, conn->number, conn->user, name, exclusive});
    return true;
}

// Forgets the connection's locks and its handles. Entries are found by address, so call this
// before the object is freed; a later connection at the same address would otherwise take them
// over.
void engine_sync_locks_release(const a_engine_conn* conn) {
    std::vector<a_table_lock>& l = locks();
    // Runs backwards because an erase moves the later entries down by one; going forwards would
    // skip the one after each erased entry.
    for (size_t i = l.size(); i-- > 0;)
        if (l[i].conn == conn) l.erase(l.begin() + static_cast<long>(i));
    for (auto h = handles().begin(); h != handles().end();)
        h = h->second == conn ? handles().erase(h) : std::next(h);
}

// For a caller that has just the number. It removes the locks under that number in whatever
// database they are and leaves the handles' entries in place.
void engine_sync_locks_release_number(uint32_t number) {
    std::vector<a_table_lock>& l = locks();
    for (size_t i = l.size(); i-- > 0;)
        if (l[i].number == number) l.erase(l.begin() + static_cast<long>(i));
}

void engine_sync_lock_authorizer(sqlite3* db, a_engine_conn* conn) {
    // A call with a connection records it for the handle; a call with null installs the check
    // again for the recorded one and does nothing for a handle not known here.
    if (conn != nullptr) handles()[db] = conn;
    const auto found = handles().find(db);
    if (found == handles().end()) return;
    // SQLite holds one authorizer per handle, so this replaces one set before, and one set later
    // by others would switch the lock check off until the next call.
    sqlite3_set_authorizer(db, lock_check, found->second);
}

// conn is user data for the status and lock functions and must stay valid as long as the handle
// uses them.
void engine_sync_procedures_attach(sqlite3* db, a_engine_conn* conn) {
    sqlite3_create_function(db, "zr_conn_set_status", 1, SQLITE_UTF8, conn, conn_set_status, nullptr, nullptr);
    sqlite3_create_function(db, "zr_lock_count", 1, SQLITE_UTF8, conn, lock_count, nullptr, nullptr);
    sqlite3_create_function(db, "zr_lock_field", 3, SQLITE_UTF8, conn, lock_field, nullptr, nullptr);
    engine_sync_lock_authorizer(db, conn);
    // The last two get no connection: they work on the handle they are called from, through
    // sqlite3_context_db_handle.
    sqlite3_create_function(db, "zr_sync_set", 5, SQLITE_UTF8, nullptr, sync_set, nullptr, nullptr);
    // -1 accepts any number of arguments; variable_call checks the count for each procedure
    // itself.
    sqlite3_create_function(db, "zr_variable_sync_call", -1, SQLITE_UTF8, nullptr, variable_call, nullptr, nullptr);
}
