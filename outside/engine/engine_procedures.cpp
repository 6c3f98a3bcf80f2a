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
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

// The most parameters a procedure may have (the statement path's limit on
// a call's markers).
constexpr size_t kParametersMax = a_engine_statement_answer::kMaxParameters;

struct a_token {
    size_t at;
    size_t n;
    char kind;  // 'w' word, 'q' quoted text, 'i' quoted name, 'p' another character
};

// The tokens of a text without its blanks and comments.
std::vector<a_token> tokens_of(const char* text, size_t length) {
    std::vector<a_token> out;
    c_reader r(text, length, true);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        char kind = 'p';
        if (word_char(c)) kind = 'w';
        else if (c == '\'') kind = 'q';
        else if (c == '"' || c == '`' || c == '[') kind = 'i';
        else if (isspace(static_cast<unsigned char>(c)) || k > 1) kind = 'b';
        if (kind != 'b') out.push_back({r.at(), k, kind});
        r.skip(k);
    }
    return out;
}

class c_parse {
public:
    c_parse(const char* text, size_t length) : t_(text), n_(length), list_(tokens_of(text, length)) {}
    bool done() const { return i_ >= list_.size(); }
    const a_token& tok() const { return list_[i_]; }
    bool word(const char* w) const {
        return !done() && tok().kind == 'w' && strlen(w) == tok().n && ut_strnicmp(t_ + tok().at, w, tok().n) == 0;
    }
    bool symbol(char c) const { return !done() && tok().kind == 'p' && t_[tok().at] == c; }
    void next() { ++i_; }
    size_t index() const { return i_; }
    const a_token& at(size_t i) const { return list_[i]; }
    size_t count() const { return list_.size(); }
    const char* text() const { return t_; }

    // A name: a word, or a quoted one ("" inside is one ").
    bool name(std::string* out) {
        out->clear();
        if (done()) return false;
        const a_token& k = tok();
        if (k.kind == 'w') {
            out->assign(t_ + k.at, k.n);
        } else if (k.kind == 'i' && t_[k.at] == '"' && k.n >= 2 && t_[k.at + k.n - 1] == '"') {
            for (size_t j = k.at + 1; j + 1 < k.at + k.n; ++j) {
                if (t_[j] == '"') ++j;
                out->push_back(t_[j]);
            }
        } else {
            return false;
        }
        next();
        return !out->empty();
    }
    // [owner.]name
    bool qualified(std::string* owner, std::string* name) {
        if (!this->name(name)) return false;
        owner->clear();
        if (!symbol('.')) return true;
        next();
        *owner = *name;
        return this->name(name);
    }
    // Only ';' left.
    bool only_end() {
        while (symbol(';')) next();
        return done();
    }

private:
    const char* t_;
    size_t n_;
    std::vector<a_token> list_;
    size_t i_ = 0;
};

struct a_definition {
    std::string owner;
    std::string name;
    std::vector<a_engine_procedure_parameter> parameters;
    std::vector<std::pair<size_t, size_t>> statements;
};

void say(char* why, size_t size, const char* text, const std::string& name = "") {
    snprintf(why, size, text, name.c_str());
}

// The statements from the parser's place (after BEGIN) to the last END,
// each between ';'s; false when the text does not end with END (and ';'s).
bool read_body(const c_parse& p, std::vector<std::pair<size_t, size_t>>* statements) {
    const char* text = p.text();
    size_t end = p.count();
    while (end > p.index() && p.at(end - 1).kind == 'p' && text[p.at(end - 1).at] == ';') --end;
    if (end == p.index() || p.at(end - 1).kind != 'w' || p.at(end - 1).n != 3 ||
        ut_strnicmp(text + p.at(end - 1).at, "end", 3) != 0)
        return false;
    --end;
    size_t from = p.index();
    for (size_t i = from; i <= end; ++i) {
        if (i < end && !(p.at(i).kind == 'p' && text[p.at(i).at] == ';')) continue;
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

// "CREATE PROCEDURE ... BEGIN ... END"; false with the reason.
bool read_definition(const char* text, size_t length, a_definition* d, char* why, size_t size) {
    c_parse p(text, length);
    if (!p.word("create")) return false;
    p.next();
    if (!p.word("procedure")) return false;
    p.next();
    if (!p.qualified(&d->owner, &d->name)) return say(why, size, "Syntax error: procedure name"), false;
    if (p.symbol('(')) {
        p.next();
        while (!p.symbol(')')) {
            a_engine_procedure_parameter parm;
            if (p.word("in")) p.next();
            else if (p.word("out")) parm.mode = 2, p.next();
            else if (p.word("inout")) parm.mode = 3, p.next();
            if (!p.name(&parm.name)) return say(why, size, "Syntax error: parameter name"), false;
            // The type: up to ',' or ')' outside parentheses.
            const size_t first = p.index();
            int depth = 0;
            while (!p.done() && (depth > 0 || (!p.symbol(',') && !p.symbol(')')))) {
                if (p.symbol('(')) ++depth;
                if (p.symbol(')')) --depth;
                p.next();
            }
            if (p.done() || p.index() == first) return say(why, size, "Syntax error: parameter %s", parm.name), false;
            const a_token& last = p.at(p.index() - 1);
            parm.type.assign(text + p.at(first).at, last.at + last.n - p.at(first).at);
            for (const auto& other : d->parameters)
                if (ut_stricmp(other.name.c_str(), parm.name.c_str()) == 0)
                    return say(why, size, "Parameter %s named twice", parm.name), false;
            if (d->parameters.size() == kParametersMax) return say(why, size, "Too many parameters"), false;
            d->parameters.push_back(parm);
            if (p.symbol(',')) p.next();
        }
        p.next();
    }
    if (!p.word("begin")) return say(why, size, "Syntax error: BEGIN expected"), false;
    p.next();
    if (!read_body(p, &d->statements)) return say(why, size, "Syntax error: END expected"), false;
    return true;
}

// One row's integer from a query with up to two texts bound; -1 for none.
int64_t query_int(sqlite3* db, const char* sql, const char* a, const char* b = nullptr) {
    sqlite3_stmt* q = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, a, -1, SQLITE_TRANSIENT);
        if (b != nullptr) sqlite3_bind_text(q, 2, b, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) v = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    return v;
}

constexpr char kProcedureId[] =
    "SELECT p.proc_id FROM zrcat.SYSPROCEDURE p JOIN zrcat.SYSUSERPERM u ON u.user_id = p.creator"
    " WHERE p.proc_name = ?1 COLLATE NOCASE AND (?2 IS NULL OR u.user_name = ?2 COLLATE NOCASE)"
    " ORDER BY p.proc_id LIMIT 1";
constexpr char kUserId[] = "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE";

// Whether the text's first word (after blanks and comment lines) is one of the words given:
// most statements are none of these and are not read any further.
bool starts_with_any(const char* text, size_t length, std::initializer_list<const char*> words) {
    const size_t at = engine_statement_start(text, length);
    size_t end = at;
    while (end < length && word_char(text[end])) ++end;
    for (const char* w : words)
        if (strlen(w) == end - at && ut_strnicmp(text + at, w, end - at) == 0) return true;
    return false;
}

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
        if (!p.word("procedure")) return e_procedure_text::none;
        p.next();
        std::string owner, name;
        if (!p.qualified(&owner, &name) || !p.only_end())
            return say(why, why_size, "Syntax error: DROP PROCEDURE"), fail(-131, "42W04");
        const int64_t id = query_int(db, kProcedureId, name.c_str(), owner.empty() ? nullptr : owner.c_str());
        if (id < 0) return say(why, why_size, "Procedure '%s' not found", name), fail(-265, "42W20");
        if (!set_sql(sql, sqlite3_mprintf("DELETE FROM zrcat.SYSPROCEDURE WHERE proc_id = %lld",
                                          static_cast<long long>(id))))
            return say(why, why_size, "Out of memory"), fail(-300, "40000");
        return e_procedure_text::sql;
    }
    if (!p.word("create")) return e_procedure_text::none;
    p.next();
    if (!p.word("procedure")) return e_procedure_text::none;
    a_definition d;
    if (memchr(text, 0, length) != nullptr) return say(why, why_size, "Syntax error: NUL"), fail(-131, "42W04");
    if (!read_definition(text, length, &d, why, why_size)) return fail(-131, "42W04");
    if (d.owner.empty()) d.owner = user != nullptr ? user : "DBA";
    if (query_int(db, kProcedureId, d.name.c_str(), d.owner.c_str()) >= 0)
        return say(why, why_size, "Item '%s' already exists", d.name), fail(-110, "52W07");
    int64_t creator = query_int(db, kUserId, d.owner.c_str());
    if (creator < 0) {
        engine_catalog_add_user(db, "zrcat", d.owner.c_str(), false);
        creator = query_int(db, kUserId, d.owner.c_str());
    }
    if (creator < 0) return say(why, why_size, "User '%s' not found", d.owner), fail(-140, "28000");
    const std::string defn(text, length);
    if (!set_sql(sql, sqlite3_mprintf("INSERT INTO zrcat.SYSPROCEDURE(proc_id, creator, proc_name, proc_defn, remarks,"
                                      " replicate) SELECT coalesce(max(proc_id), 0) + 1, %lld, %Q, %Q, NULL, 'N'"
                                      " FROM zrcat.SYSPROCEDURE",
                                      static_cast<long long>(creator), d.name.c_str(), defn.c_str())))
        return say(why, why_size, "Out of memory"), fail(-300, "40000");
    return e_procedure_text::sql;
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
    if (!owner.empty()) sqlite3_bind_text(q, 2, owner.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) {
        defn.assign(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), sqlite3_column_bytes(q, 0));
        kept_owner = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        kept_name = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
    }
    sqlite3_finalize(q);
    if (!found) return e_procedure_call::none;

    auto* c = new a_engine_procedure_call;
    auto fail = [&](const char* reason) {
        say(why, why_size, reason, name);
        delete c;
        return e_procedure_call::error;
    };
    a_definition d;
    if (!read_definition(defn.data(), defn.size(), &d, why, why_size)) {
        delete c;
        return e_procedure_call::error;
    }
    c->owner = kept_owner;
    c->name = kept_name;
    c->definition = defn;
    c->parameters = d.parameters;
    c->statements = d.statements;
    // The arguments, in the parameters' order.
    size_t markers = 0;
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
    if (!read_body(p, &statements)) return e_procedure_call::none;
    auto* c = new a_engine_procedure_call;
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
    if (p.done() || (p.tok().kind != 'w' && p.tok().kind != 'q')) return false;
    *literal = p.tok().kind == 'q';
    *at = p.tok().at;
    *n = p.tok().n;
    p.next();
    return p.only_end();
}

std::vector<std::pair<size_t, size_t>> engine_statements_of(const char* text, size_t length) {
    std::vector<std::pair<size_t, size_t>> out;
    const std::vector<a_token> list = tokens_of(text, length);
    size_t from = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && !(list[i].kind == 'p' && text[list[i].at] == ';')) continue;
        if (i > from) out.push_back({list[from].at, list[i - 1].at + list[i - 1].n - list[from].at});
        from = i + 1;
    }
    return out;
}
