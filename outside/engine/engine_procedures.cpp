// Stored procedures (engine_procedures.h): reading their definitions and
// calls, and SYSPROCEDURE in the side store. The texts come from clients:
// every reading stays within the length given.
#include "outside/engine/engine_procedures.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_side_writes.h"
#include "outside/engine/engine_statement_tokens.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

// The most parameters a procedure may have (the statement path's limit on
// a call's markers).
constexpr size_t kParametersMax = a_engine_statement_answer::kMaxParameters;

using c_parse = c_engine_tokens;
using a_token = a_engine_token;

// What read_definition finds in one text. The spans in `statements` are (offset, length) pairs
// into that text, not copies, so they mean something only beside the same bytes;
// engine_procedure_call therefore hands the text on together with them.
struct a_definition {
    std::string owner;
    std::string name;
    bool function = false;
    bool replace = false;
    std::vector<a_engine_procedure_parameter> parameters;
    // RESULT ( ... ) columns, and a function's return type.
    std::vector<a_engine_procedure_parameter> results;
    std::string returns;
    // A BEGIN ... END body the runner reads; a definition without one
    // (EXTERNAL NAME, another dialect's body) is kept and never runs.
    bool runnable = false;
    std::vector<std::pair<size_t, size_t>> statements;
};

// `text` is the format, with at most one %s for `name`; without a %s the name is ignored. Callers
// write "return say(...), false": the comma runs say first and returns what follows it.
void say(char* why, size_t size, const char* text, const std::string& name = "") {
    snprintf(why, size, text, name.c_str());
}

// The statements from the parser's place (after BEGIN) to the last END,
// each between ';'s; false when the text does not end with END (and ';'s).
bool read_body(const c_parse& p, std::vector<std::pair<size_t, size_t>>* statements) {
    const char* text = p.text();
    // `end` steps back over closing ';'s but not past the parser's place, so for a bare "BEGIN;"
    // it stops there and the test below refuses the text before at(end - 1) could look at BEGIN
    // itself.
    size_t end = p.count();
    while (end > p.index() && p.at(end - 1).kind == 'p' && text[p.at(end - 1).at] == ';') --end;
    if (end == p.index() || p.at(end - 1).kind != 'w' || p.at(end - 1).n != 3 ||
        ut_strnicmp(text + p.at(end - 1).at, "end", 3) != 0)
        return false;
    --end;
    size_t from = p.index();
    // `end` is now END's own index, and the pass at i == end closes the last statement as a ';'
    // would. In "BEGIN SELECT 1; SELECT 2 END" BEGIN is token 0 and END is 6: tokens 1 to 2 are
    // stored at i = 3, tokens 4 to 5 at i = 6. "BEGIN END" is a valid body with no statements.
    for (size_t i = from; i <= end; ++i) {
        if (i < end && !(p.at(i).kind == 'p' && text[p.at(i).at] == ';')) continue;
        // Two ';' in a row leave i == from, so an empty statement adds no span.
        if (i > from) {
            const a_token& last = p.at(i - 1);
            statements->push_back({p.at(from).at, last.at + last.n - p.at(from).at});
        }
        from = i + 1;
    }
    return true;
}

// The answer a call gives the statement path: the pattern for its log and
// the text SQLite prepares in the call's place, which selects the markers'
// values.
void set_answer(a_engine_procedure_call* c, const std::string& pattern) {
    a_engine_statement_answer& a = c->answer;
    a.procedure = true;
    std::string rows = "SELECT 1";
    // Markers were numbered in parameter order, so directions[n - 1] belongs to marker n. For the
    // arguments (?, 'x', ?) the markers are 1, 0 and 2: the literal is skipped and the text
    // becomes "SELECT 1, ?1, ?2". The leading 1 keeps the SELECT valid when there are no markers,
    // and puts marker n in result column n, counted from 0.
    for (const auto& parm : c->parameters) {
        if (parm.marker == 0) continue;
        a.directions[a.parameters++] = parm.mode;
        rows += ", ?" + std::to_string(parm.marker);
    }
    a.pattern = static_cast<char*>(ut_alloc(pattern.size() + 1));
    a.rows = static_cast<char*>(ut_alloc(rows.size() + 1));
    memcpy(a.pattern, pattern.c_str(), pattern.size() + 1);
    memcpy(a.rows, rows.c_str(), rows.size() + 1);
}

// A declared type: its tokens up to ',' or ')' (or one of the words that
// end it) outside parentheses; its text, or empty for none.
std::string read_type(c_parse& p, std::initializer_list<const char*> ends, std::string* dflt = nullptr) {
    const char* text = p.text();
    const size_t first = p.index();
    int depth = 0;
    auto ends_here = [&] {
        // Inside parentheses nothing ends the type: in "NUMERIC(10,2), b INT" the first comma is
        // met at depth 1 and passed, the second at depth 0 ends it, giving "NUMERIC(10,2)". A ')'
        // at depth 0 also ends it, so depth cannot go below zero in the loop.
        if (depth > 0) return false;
        if (p.symbol(',') || p.symbol(')') || p.symbol(';')) return true;
        for (const char* w : ends)
            if (p.word(w)) return true;
        return false;
    };
    while (!p.done() && !ends_here()) {
        if (p.symbol('(')) ++depth;
        if (p.symbol(')')) --depth;
        p.next();
    }
    if (p.index() == first) return std::string();
    const a_token& last = p.at(p.index() - 1);
    // Cut from the source text rather than joined from tokens, so blanks inside the type stay as
    // written.
    std::string type(text + p.at(first).at, last.at + last.n - p.at(first).at);
    if (dflt != nullptr && p.word("default")) {
        p.next();
        const size_t from = p.index();
        // The default runs to a ',' or ')' outside its own parentheses; the words in `ends` do not
        // stop it. From "INT DEFAULT f(1, 2), b INT" it takes "f(1, 2)". DEFAULT with nothing
        // after it leaves `dflt` untouched.
        depth = 0;
        while (!p.done() && (depth > 0 || (!p.symbol(',') && !p.symbol(')')))) {
            if (p.symbol('(')) ++depth;
            if (p.symbol(')')) --depth;
            p.next();
        }
        if (p.index() > from) {
            const a_token& end = p.at(p.index() - 1);
            dflt->assign(text + p.at(from).at, end.at + end.n - p.at(from).at);
        }
    }
    return type;
}

// "( [IN|OUT|INOUT] name type [DEFAULT v], ... )" into `out`.
bool read_parameters(c_parse& p, bool modes, std::vector<a_engine_procedure_parameter>* out,
                     const std::vector<a_engine_procedure_parameter>& others, char* why, size_t size) {
    // The caller has seen the '(' and this steps over it without a check; on success the parser
    // stands after the matching ')'.
    p.next();
    while (!p.symbol(')')) {
        a_engine_procedure_parameter parm;
        // With no mode word the struct's own value, 1 for in, stays. RESULT columns come with
        // `modes` false, so these words are not taken as modes there.
        if (modes && p.take("in")) parm.mode = 1;
        else if (modes && p.take("out")) parm.mode = 2;
        else if (modes && p.take("inout")) parm.mode = 3;
        if (!p.name(&parm.name)) return say(why, size, "Syntax error: parameter name"), false;
        parm.type = read_type(p, {"default"}, &parm.dflt);
        if (p.done() || parm.type.empty()) return say(why, size, "Syntax error: parameter %s", parm.name), false;
        // Names are compared without regard to case against both this list and `others`: a RESULT
        // column may not repeat a parameter's name, nor one of its own list.
        for (const std::vector<a_engine_procedure_parameter>* list : {static_cast<const std::vector<a_engine_procedure_parameter>*>(out), &others})
            for (const auto& other : *list)
                if (ut_stricmp(other.name.c_str(), parm.name.c_str()) == 0)
                    return say(why, size, "Parameter %s named twice", parm.name), false;
        // Tested before the push, so the list holds at most kParametersMax entries. A marker needs
        // a parameter to belong to, so this also bounds how many directions set_answer writes.
        if (out->size() == kParametersMax) return say(why, size, "Too many parameters"), false;
        out->push_back(parm);
        // A comma is passed and the loop then looks for ')' again, so "(a INT, )" is accepted with
        // one parameter.
        if (p.symbol(',')) p.next();
    }
    p.next();
    return true;
}

// "CREATE [OR REPLACE] PROCEDURE|FUNCTION [owner.]name [( parameters )]
// [RETURNS type] [RESULT ( columns )] ... [BEGIN ... END]"; false with the
// reason for a heading it cannot read. A body it cannot run leaves
// `runnable` clear.
bool read_definition(const char* text, size_t length, a_definition* d, char* why, size_t size) {
    c_parse p(text, length);
    // This return and the one for a text that is neither a function nor a procedure leave `why` as
    // it was; the failures further down fill it.
    if (!p.take("create")) return false;
    if (p.word("or")) {
        p.next();
        if (!p.take("replace")) return say(why, size, "Syntax error: OR REPLACE"), false;
        d->replace = true;
    }
    if (p.take("function")) d->function = true;
    else if (!p.take("procedure")) return false;
    if (!p.qualified(&d->owner, &d->name)) return say(why, size, "Syntax error: procedure name"), false;
    if (p.symbol('(') && !read_parameters(p, true, &d->parameters, {}, why, size)) return false;
    const std::initializer_list<const char*> kEnds = {"begin", "deterministic", "not", "external", "on", "as",
                                                           "result", "sql", "language", "at", "dynamic", "returns"};
    // The clauses before the body, in any order.
    for (;;) {
        // RESULT counts as a clause only with '(' right after it. The first token that starts
        // neither clause ends the loop, and what lies between it and BEGIN is passed over unread:
        // "RETURNS INT NOT DETERMINISTIC BEGIN" gives the type "INT", stops at NOT and goes on to
        // BEGIN.
        if (p.take("returns")) {
            d->returns = read_type(p, kEnds);
            if (d->returns.empty()) return say(why, size, "Syntax error: RETURNS"), false;
        } else if (p.word("result") && p.index() + 1 < p.count() && p.at(p.index() + 1).kind == 'p' &&
                   text[p.at(p.index() + 1).at] == '(') {
            p.next();
            if (!read_parameters(p, false, &d->results, d->parameters, why, size)) return false;
        } else {
            break;
        }
    }
    if (d->function && d->returns.empty()) return say(why, size, "Syntax error: RETURNS expected"), false;
    // The body: from the first BEGIN to the last END.
    while (!p.done() && !p.word("begin")) p.next();
    // No BEGIN is still a successful reading: the heading is good and `runnable` stays false,
    // which engine_procedure_call turns into an error when the procedure is called.
    if (p.done()) return true;
    p.next();
    d->runnable = read_body(p, &d->statements);
    if (!d->runnable) d->statements.clear();
    return true;
}

// One row's integer from a query with up to two texts bound; -1 for none.
int64_t query_int(sqlite3* db, const char* sql, const char* a, const char* b = nullptr) {
    sqlite3_stmt* q = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, a, -1, SQLITE_TRANSIENT);
        // Without `b` the second parameter stays unbound, which SQLite reads as NULL; in
        // kProcedureId that makes "?2 IS NULL" true, so any owner matches.
        if (b != nullptr) sqlite3_bind_text(q, 2, b, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) v = sqlite3_column_int64(q, 0);
    }
    // Reached on every path, also after a failed prepare, where `q` is null and finalizing does
    // nothing. A failed query therefore looks the same to callers as one with no row: -1.
    sqlite3_finalize(q);
    return v;
}

// When several owners have a procedure of this name and no owner is given, the lowest proc_id
// wins. The query in engine_procedure_call orders the same way; keep the two in step, or DROP and
// CALL of a bare name could pick different procedures.
constexpr char kProcedureId[] =
    "SELECT p.proc_id FROM zrcat.SYSPROCEDURE p JOIN zrcat.SYSUSERPERM u ON u.user_id = p.creator"
    " WHERE p.proc_name = ?1 COLLATE NOCASE AND (?2 IS NULL OR u.user_name = ?2 COLLATE NOCASE)"
    " ORDER BY p.proc_id LIMIT 1";
constexpr char kUserId[] = "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE";

// Whether the text's first word (after blanks and comment lines) is one of the words given:
// most statements are none of these and are not read any further.
bool starts_with_any(const char* text, size_t length, std::initializer_list<const char*> words) {
    // The lengths must be equal too, so "created" does not pass for "create".
    size_t at = 0, n = 0;
    if (!engine_first_word(text, length, &at, &n)) return false;
    for (const char* w : words)
        if (strlen(w) == n && ut_strnicmp(text + at, w, n) == 0) return true;
    return false;
}

// Takes over a string made by sqlite3_mprintf and frees it whether or not the copy succeeds. Null,
// which sqlite3_mprintf returns when memory runs out, gives false. The added zero byte ends the
// text for SQLite.
bool set_sql(c_engine_buf* sql, char* text) {
    const bool ok = text != nullptr && sql->append_text(text) && sql->put_u8(0);
    sqlite3_free(text);
    return ok;
}

}  // namespace

e_procedure_text engine_procedure_definition(const char* text, size_t length, sqlite3* db, const char* user,
                                             c_engine_buf* sql, int32_t* code, const char** state, char* why,
                                             size_t why_size) {
    sql->clear();
    if (text == nullptr || db == nullptr || !starts_with_any(text, length, {"create", "drop"}))
        return e_procedure_text::none;
    c_parse p(text, length);
    auto fail = [&](int32_t c, const char* s) {
        *code = c;
        *state = s;
        return e_procedure_text::error;
    };
    if (p.word("drop")) {
        p.next();
        // DROP of anything else, DROP FUNCTION included, is answered with none and no error.
        if (!p.word("procedure")) return e_procedure_text::none;
        p.next();
        std::string owner, name;
        if (!p.qualified(&owner, &name) || !p.only_end())
            return say(why, why_size, "Syntax error: DROP PROCEDURE"), fail(-131, "42W04");
        // The name is resolved to an id now, so the DELETE carries a number and needs no quoting
        // of client text. A missing procedure is reported here, before any SQL is handed back.
        const int64_t id = query_int(db, kProcedureId, name.c_str(), owner.empty() ? nullptr : owner.c_str());
        if (id < 0) return say(why, why_size, "Procedure '%s' not found", name), fail(-265, "42W20");
        if (!set_sql(sql, sqlite3_mprintf("DELETE FROM zrcat.SYSPROCEDURE WHERE proc_id = %lld",
                                          static_cast<long long>(id))))
            return say(why, why_size, "Out of memory"), fail(-300, "40000");
        return e_procedure_text::sql;
    }
    if (!p.take("create")) return e_procedure_text::none;
    if (p.take("or") && !p.take("replace")) return e_procedure_text::none;
    if (!p.word("procedure") && !p.word("function")) return e_procedure_text::none;
    // This reading only finds errors early; `d` is then dropped. engine_procedure_keep reads the
    // same text again when the statement made below runs, and does the writing.
    a_definition d;
    if (memchr(text, 0, length) != nullptr) return say(why, why_size, "Syntax error: NUL"), fail(-131, "42W04");
    if (!read_definition(text, length, &d, why, why_size)) return fail(-131, "42W04");
    // Kept when it runs: the text goes as it came, the owner as the
    // connection has it now.
    sql->clear();
    // Text and user travel as hex blob literals, so quotes, line breaks and other bytes in them
    // cannot end the literal: "a'b" becomes X'612762'. With no user the owner passed is DBA.
    if (!sql->append_text("UPDATE temp.zr_one SET v = v WHERE zr_procedure_keep(X'") ||
        !engine_append_hex(sql, reinterpret_cast<const uint8_t*>(text), length) || !sql->append_text("', X'") ||
        !engine_append_hex(sql, reinterpret_cast<const uint8_t*>(user != nullptr ? user : "DBA"),
                           strlen(user != nullptr ? user : "DBA")) ||
        !sql->append_text("') = 1") || !sql->put_u8(0))
        return say(why, why_size, "Out of memory"), fail(-300, "40000");
    return e_procedure_text::sql;
}

bool engine_procedure_keep(sqlite3* db, const char* text, size_t length, const char* user, int32_t* code,
                           const char** state, std::string* why) {
    using engine_side::a_value;
    using engine_side::run;
    char reason[256] = "";
    auto fail = [&](int32_t c, const char* s, const std::string& w) {
        *code = c;
        *state = s;
        *why = w;
        return false;
    };
    a_definition d;
    if (!read_definition(text, length, &d, reason, sizeof reason)) return fail(-131, "42W04", reason);
    // An owner named in the text wins over the connection's user; a null or empty user falls back
    // to DBA.
    if (d.owner.empty()) d.owner = user != nullptr && user[0] != '\0' ? user : "DBA";
    int64_t creator = query_int(db, kUserId, d.owner.c_str());
    if (creator < 0) {
        // The outcome of adding the user is judged by asking for its id again: if there is still
        // none, the procedure is refused with -140 before anything is written to SYSPROCEDURE.
        engine_catalog_add_user(db, "zrcat", d.owner.c_str(), false);
        creator = query_int(db, kUserId, d.owner.c_str());
    }
    if (creator < 0) return fail(-140, "28000", "User '" + d.owner + "' not found");
    // Looked up with the owner filled in, so a procedure of the same name under another owner does
    // not count as existing. OR REPLACE for a name not yet kept goes on to the insert below.
    int64_t id = query_int(db, kProcedureId, d.name.c_str(), d.owner.c_str());
    if (id >= 0 && !d.replace) return fail(-110, "52W07", "Item '" + d.name + "' already exists");
    const std::string defn(text, length);
    const char* failed = "Out of memory";
    if (id >= 0) {
        // Replaced in place: its id, remarks, grants and REPLICATE stay.
        if (!run(db, "UPDATE zrcat.SYSPROCEDURE SET proc_defn = ?2, proc_name = ?3 WHERE proc_id = ?1",
                 {id, defn, d.name}) ||
            !run(db, "DELETE FROM zrcat.zr_proc_parms WHERE proc_id = ?1", {id}))
            return fail(-300, "40000", sqlite3_errmsg(db));
    } else if (!run(db, "SELECT coalesce(max(proc_id), 0) + 1 FROM zrcat.SYSPROCEDURE", {}, nullptr, &id) ||
               !run(db,
                    "INSERT INTO zrcat.SYSPROCEDURE(proc_id, creator, proc_name, proc_defn, remarks, replicate)"
                    " VALUES (?1, ?2, ?3, ?4, NULL, 'N')",
                    {id, creator, d.name, defn})) {
        return fail(-300, "40000", failed);
    }
    // SYSPROCPARM's rows: the parameters (kind 0), the result columns (1)
    // and a function's return value (4), numbered in that order.
    int64_t parm = 0;
    // `id` is by now either the replaced procedure's or the newly computed one. `parm` grows with
    // each call across all three kinds, so a function with two parameters gets rows 1 and 2 of
    // kind 0 and row 3 of kind 4. The old rows of a replaced procedure must be gone before this,
    // since numbering starts from 1 again. An empty default is stored as a default-made a_value
    // instead of a text.
    auto add = [&](int64_t kind, const char* mode, const std::string& name, const std::string& type,
                   const std::string& dflt) {
        return run(db,
                   "INSERT INTO zrcat.zr_proc_parms(proc_id, parm_id, parm_type, mode, declared, parm_name, dflt)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   {id, ++parm, kind, mode, type, name, dflt.empty() ? a_value() : a_value(dflt)});
    };
    for (const auto& q : d.parameters)
        if (!add(0, q.mode == 1 ? "in" : q.mode == 2 ? "out" : "inout", q.name, q.type, q.dflt))
            return fail(-300, "40000", sqlite3_errmsg(db));
    for (const auto& q : d.results)
        if (!add(1, "out", q.name, q.type, "")) return fail(-300, "40000", sqlite3_errmsg(db));
    // The return value is listed under the function's own name, with the RETURNS text as its type;
    // read_definition has made sure that text is not empty.
    if (d.function && !add(4, "out", d.name, d.returns, "")) return fail(-300, "40000", sqlite3_errmsg(db));
    return true;
}

e_procedure_call engine_procedure_call(const char* text, size_t length, sqlite3* db, a_engine_procedure_call** call,
                                       char* why, size_t why_size) {
    *call = nullptr;
    if (text == nullptr || db == nullptr || !starts_with_any(text, length, {"call", "exec", "execute"}))
        return e_procedure_call::none;
    c_parse p(text, length);
    const bool execute = p.word("exec") || p.word("execute");
    if (!execute && !p.word("call")) return e_procedure_call::none;
    p.next();
    std::string owner, name;
    if (!p.qualified(&owner, &name)) return e_procedure_call::none;
    // The procedure's text, when one of the name is kept.
    sqlite3_stmt* q = nullptr;
    std::string defn, kept_owner, kept_name;
    if (sqlite3_prepare_v2(db,
                           "SELECT p.proc_defn, u.user_name, p.proc_name FROM zrcat.SYSPROCEDURE p JOIN"
                           " zrcat.SYSUSERPERM u ON u.user_id = p.creator WHERE p.proc_name = ?1 COLLATE NOCASE"
                           " AND (?2 IS NULL OR u.user_name = ?2 COLLATE NOCASE) AND p.proc_defn IS NOT NULL"
                           " ORDER BY p.proc_id LIMIT 1",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return e_procedure_call::none;
    }
    sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    // Left unbound, so NULL, when the call names no owner; the query then takes a procedure of any
    // owner.
    if (!owner.empty()) sqlite3_bind_text(q, 2, owner.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) {
        // The columns are copied into strings before the finalize below, which ends the life of
        // SQLite's own pointers. The definition takes its length from SQLite instead of looking
        // for a NUL.
        defn.assign(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), sqlite3_column_bytes(q, 0));
        kept_owner = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        kept_name = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
    }
    sqlite3_finalize(q);
    if (!found) return e_procedure_call::none;

    // From here on each failure must delete `c`; the lambda does so, and the one return that
    // bypasses it deletes by hand. *call stays null until the whole call has been read, so the
    // caller receives an object only together with e_procedure_call::call.
    auto* c = new a_engine_procedure_call;
    auto fail = [&](const char* reason) {
        say(why, why_size, reason, name);
        delete c;
        return e_procedure_call::error;
    };
    a_definition d;
    // The kept text is read anew at each call. The spans in `d` are offsets into `defn`, and they
    // stay right for c->definition because it gets the same bytes.
    if (!read_definition(defn.data(), defn.size(), &d, why, why_size)) {
        delete c;
        return e_procedure_call::error;
    }
    if (!d.runnable) return fail("Procedure '%s' has no body the server can run");
    // The spelling from the catalogue is used, not the caller's, so the log pattern is the same
    // however the call was capitalised.
    c->owner = kept_owner;
    c->name = kept_name;
    c->definition = defn;
    c->parameters = d.parameters;
    c->statements = d.statements;
    // The arguments, in the parameters' order.
    size_t markers = 0;
    // Arguments are matched by position. In CALL p(?, 'x', NULL, ?) the first parameter gets
    // marker 1, the second the value x, the third stays null and the fourth gets marker 2.
    // Parameters past the last argument keep marker 0 and is_null true, as NULL does.
    size_t argument = 0;
    if (p.symbol('(')) {
        p.next();
        while (!p.symbol(')')) {
            if (p.done()) return fail("Syntax error: arguments of %s");
            if (argument == c->parameters.size()) return fail("Too many arguments for %s");
            a_engine_procedure_parameter& parm = c->parameters[argument++];
            if (p.symbol('?')) {
                parm.marker = static_cast<int>(++markers);
                p.next();
            } else if (p.tok().kind == 'q') {
                // The literal is decoded from the call's raw text at the token's offset, using a
                // copy of that offset; the parser itself moves on by p.next() below, as one token.
                size_t at = p.tok().at;
                c_engine_buf bytes;
                if (!engine_read_literal(text, length, &at, &bytes)) return fail("Syntax error: arguments of %s");
                parm.is_null = false;
                parm.value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                p.next();
            } else if (p.word("null")) {
                p.next();
            } else {
                // A number: its text up to the next ',' or ')'.
                const size_t first = p.index();
                while (!p.done() && !p.symbol(',') && !p.symbol(')')) p.next();
                if (p.done()) return fail("Syntax error: arguments of %s");
                const a_token& last = p.at(p.index() - 1);
                parm.is_null = false;
                parm.value.assign(text + p.at(first).at, last.at + last.n - p.at(first).at);
            }
            if (p.symbol(',')) p.next();
            else if (!p.symbol(')')) return fail("Syntax error: arguments of %s");
        }
        p.next();
    }
    // Anything left after the name or the closing ')' is an error, so arguments written without
    // parentheses, as in "EXEC p 1", are refused.
    if (!p.only_end()) return fail("Syntax error: call of %s");
    set_answer(c, c->owner + "." + c->name);
    *call = c;
    return e_procedure_call::call;
}

e_procedure_call engine_compound_statement(const char* text, size_t length, a_engine_procedure_call** call) {
    *call = nullptr;
    if (text == nullptr || !starts_with_any(text, length, {"begin"})) return e_procedure_call::none;
    c_parse p(text, length);
    p.next();
    std::vector<std::pair<size_t, size_t>> statements;
    // A text that starts with BEGIN but has no closing END, such as "BEGIN TRANSACTION", fails
    // here and is answered with none, not as an error.
    if (!read_body(p, &statements)) return e_procedure_call::none;
    auto* c = new a_engine_procedure_call;
    // The whole text becomes the definition, BEGIN included, because the spans from read_body are
    // counted from its start.
    c->definition.assign(text, length);
    c->statements = std::move(statements);
    set_answer(c, "begin");
    *call = c;
    return e_procedure_call::call;
}

bool engine_execute_immediate(const char* text, size_t length, bool* literal, size_t* at, size_t* n) {
    if (text == nullptr || !starts_with_any(text, length, {"execute"})) return false;
    c_parse p(text, length);
    p.next();
    if (!p.word("immediate")) return false;
    p.next();
    // One operand is allowed, a word or a quoted text, and only_end below refuses anything after
    // it. The span of a quoted text is the token as it stands in the source; it is not decoded
    // here. The outputs may already be set when the result is false, so use them only after true.
    if (p.done() || (p.tok().kind != 'w' && p.tok().kind != 'q')) return false;
    *literal = p.tok().kind == 'q';
    *at = p.tok().at;
    *n = p.tok().n;
    p.next();
    return p.only_end();
}

std::vector<std::pair<size_t, size_t>> engine_statements_of(const char* text, size_t length) {
    std::vector<std::pair<size_t, size_t>> out;
    const std::vector<a_token> list = engine_tokens_of(text, length);
    size_t from = 0;
    // The extra pass at i == list.size() closes a last statement that has no ';'. For "a; ; b" the
    // tokens are a, ;, ;, b: a is stored at i = 1, nothing at i = 2 because from is also 2, and b
    // at i = 4. A text without tokens gives an empty list.
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && !(list[i].kind == 'p' && text[list[i].at] == ';')) continue;
        if (i > from) out.push_back({list[from].at, list[i - 1].at + list[i - 1].n - list[from].at});
        from = i + 1;
    }
    return out;
}
