// Replication and synchronisation definitions kept in the replication
// catalogue (engine_publication_statements.h): reading the statements, the
// SQLite text that runs them, carrying them out, and the compound query.
// The texts come from clients: read within their lengths, every name and
// value reaching SQLite bound.
#include "outside/engine/engine_publication_statements.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_side_writes.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_statement_tokens.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_user_statements.h"
#include "outside/engine/engine_words.h"
#include "utils/ut_str.h"

// Carries replication and synchronisation statements from client text to rows in the zrcat
// catalogue tables. engine_publication_statement parses the text to decide whether it belongs here
// and prepares a call of the SQL function zr_publication_statement; publication_function then
// parses it again and lets c_runner write the rows. This struct is that function's state: attach
// it first, set log and who before a request's statements run, and collect the commit flag
// afterwards. Its pointers are borrowed. engine_publication_compound_query stands apart and shares
// just the token helpers.
struct a_engine_publications : public c_utils_base {
    a_engine_conn* conn = nullptr;
    c_engine_log* log = nullptr;
    const char* who = "";
    bool commit = false;
};

namespace {

using engine_side::a_value;
using engine_side::result_error;
using engine_side::run;

// Articles, columns, options and arguments of one statement: more is no
// script's.
constexpr size_t kListMax = 1000;

// Selects the c_runner method in carry_out. Some kinds share one: publication, definition and
// template go to publication() with a type letter, and site, user and subscription go to
// sync_row().
enum class e_kind {
    remote_type,
    comment_type,
    comment_publication,
    publish,
    remote_user,
    remote_reset,
    publication,
    drop_publication,
    sync_definition,
    sync_template,
    sync_site,
    sync_user,
    sync_subscription,
    call,
};

// One TABLE entry of an article list. Empty columns means that no column list was written, and
// then no SYSARTICLECOL rows are made for it.
struct a_article {
    std::string owner, table;
    std::vector<std::string> columns;
    bool has_where = false, has_subscribe = false;
    std::string where, subscribe;
};

// Starts as NULL, so code that stores a value must clear is_null too; arg() ignores the value
// while the flag is set.
struct a_argument {
    bool is_null = true;
    std::string value;
};

// What read_statement learns, for c_runner to act on. Fields that do not concern the statement's
// kind keep their defaults. The has_ flags are needed because an empty string is a possible value:
// a clause left out is stored as NULL, one written as '' as empty text.
struct a_statement {
    e_kind kind = e_kind::remote_type;
    // False for REVOKE; the publish and remote_user kinds serve both directions.
    bool grant = true;
    std::string owner, name;     // the object or user
    bool has_text = false;       // comment, address
    std::string text;
    std::string type;            // remote type
    // 'A' without a SEND clause, 'P' for SEND EVERY, 'D' for SEND AT. With 'A' the stored send
    // time is NULL.
    char frequency = 'A';
    std::string send_time;
    bool consolidate = false;
    std::vector<a_article> articles;
    // Synchronisation rows
    std::string site;
    bool has_site = false;
    std::string pub_owner, pub_name;
    bool has_pub = false;
    bool has_conn_type = false, has_address = false, has_option = false;
    std::string conn_type, address, option;
    // Calls
    std::string procedure;
    std::vector<a_argument> arguments;
};

using c_tokens = c_engine_tokens;

bool fail(char* why, size_t size, const char* text) {
    // snprintf cuts a long message to the buffer and terminates it. The constant false lets a
    // parser return this call directly.
    snprintf(why, size, "%s", text);
    return false;
}

// A quoted text's value at the current token.
bool literal(c_tokens* p, std::string* out) {
    if (p->done() || p->tok().kind != 'q') return false;
    // The literal reader gets a copy of the offset, so the token cursor itself moves only on
    // success, by next() below.
    size_t at = p->tok().at;
    c_engine_buf bytes;
    if (!engine_read_literal(p->text(), p->length(), &at, &bytes)) return false;
    out->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A NUL inside the text is refused, because values are later read through c_str() and would be
    // cut there.
    if (out->find('\0') != std::string::npos) return false;
    p->next();
    return true;
}

// The text of the tokens from `from` up to (not with) `to`.
std::string span(const c_tokens& p, size_t from, size_t to) {
    // Cuts the source from the first token's start to the last one's end, so the spacing between
    // them stays as written: "a  =  1" does not become "a=1".
    if (to <= from) return std::string();
    const a_engine_token& first = p.at(from);
    const a_engine_token& last = p.at(to - 1);
    return std::string(p.text() + first.at, last.at + last.n - first.at);
}

// An expression up to a ',' or ')' outside parentheses, or a word that ends
// it; false when none is there or it does not end.
bool expression(c_tokens* p, const char* stop, std::string* out) {
    // In "f(a, b) > 1, TABLE" the first comma is passed at depth 1 and the second ends the scan.
    // The cursor is left on the terminator for the caller to consume. Depth cannot go below zero,
    // as a ')' at depth 0 ends the loop before the decrement.
    const size_t from = p->index();
    int depth = 0;
    while (!p->done()) {
        if (depth == 0 && (p->symbol(',') || p->symbol(')') || (stop != nullptr && p->word(stop)))) break;
        if (p->symbol('(')) ++depth;
        if (p->symbol(')')) --depth;
        p->next();
    }
    if (p->done() || p->index() == from) return false;
    *out = span(*p, from, p->index());
    return true;
}

// ( TABLE [owner.]t [( c, ... )] [WHERE e] [SUBSCRIBE BY e], ... )
bool article_list(c_tokens* p, a_statement* st) {
    if (!p->symbol('(')) return false;
    p->next();
    do {
        a_article a;
        // The limit is tested before the entry is read, so article 1001 fails the statement
        // instead of being dropped silently.
        if (st->articles.size() == kListMax || !p->take("TABLE") || !p->qualified(&a.owner, &a.table)) return false;
        if (p->symbol('(')) {
            p->next();
            do {
                std::string c;
                if (a.columns.size() == kListMax || !p->name(&c)) return false;
                a.columns.push_back(c);
                if (!p->symbol(',')) break;
                p->next();
            } while (true);
            if (!p->symbol(')')) return false;
            p->next();
        }
        if (p->take("WHERE")) {
            // SUBSCRIBE must be a stop word here, or the scan would take the SUBSCRIBE BY clause
            // into the WHERE text.
            if (!expression(p, "SUBSCRIBE", &a.where)) return false;
            a.has_where = true;
        }
        if (p->take("SUBSCRIBE")) {
            // No stop word is needed: this is an entry's last clause, ended by the ',' before the
            // next TABLE or by the list's ')'.
            if (!p->take("BY") || !expression(p, nullptr, &a.subscribe)) return false;
            a.has_subscribe = true;
        }
        st->articles.push_back(std::move(a));
        if (!p->symbol(',')) break;
        p->next();
    } while (true);
    if (!p->symbol(')')) return false;
    p->next();
    return true;
}

// An option's value: a literal, a name or a number (its tokens up to the
// next ',').
bool option_value(c_tokens* p, std::string* out) {
    if (!p->done() && p->tok().kind == 'q') return literal(p, out);
    // The scan stops at '(' because an article list may follow, and at TYPE, ADDRESS and OPTION
    // because the clauses come in any order. Those words end a value only after its first token,
    // so "OPTION a = type" still reads type as the value.
    const size_t from = p->index();
    while (!p->done() && !p->symbol(',') && !p->symbol('(') && !p->symbol(';') &&
           !(p->index() > from && (p->word("TYPE") || p->word("ADDRESS") || p->word("OPTION"))))
        p->next();
    if (p->index() == from) return false;
    *out = span(*p, from, p->index());
    if (out->size() >= 2 && (*out)[0] == '"') {
        // A double-quoted name is tokenised again by itself to take off its quotes. If the name is
        // not the whole value, the text stays as written.
        c_tokens n(out->data(), out->size());
        std::string plain;
        if (n.name(&plain) && n.done()) *out = plain;
    }
    return true;
}

// [TYPE 't'|t] [ADDRESS 'a'] [OPTION n = v, ...], in any order.
bool sync_clauses(c_tokens* p, a_statement* st) {
    // Loops until none of the three clause words is next, so a statement without clauses passes
    // too. A clause given twice fails through its has_ flag.
    for (;;) {
        if (p->take("TYPE")) {
            if (st->has_conn_type) return false;
            if (!p->done() && p->tok().kind == 'q') {
                if (!literal(p, &st->conn_type)) return false;
            } else if (!p->name(&st->conn_type)) {
                return false;
            }
            st->has_conn_type = true;
        } else if (p->take("ADDRESS")) {
            if (st->has_address || !literal(p, &st->address)) return false;
            st->has_address = true;
        } else if (p->take("OPTION")) {
            if (st->has_option) return false;
            size_t n = 0;
            do {
                std::string name, value;
                if (++n > kListMax || !p->name(&name) || !p->symbol('=')) return false;
                p->next();
                if (!option_value(p, &value)) return false;
                // Options are joined into one text: "OPTION a = 1, b = 'x'" becomes "a=1;b=x;".
                st->option += name + "=" + value + ";";
                if (!p->symbol(',')) break;
                p->next();
            } while (true);
            st->has_option = true;
        } else {
            return true;
        }
    }
}

// CALL [owner.]name( literal | number | NULL, ... ): false when it is no
// such call (a marker among its arguments, say).
bool literal_call(c_tokens* p, a_statement* st) {
    if (!p->take("CALL")) return false;
    // The owner is read so that owner.name parses, but it is not kept; is_ours judges by the
    // procedure name alone.
    std::string owner;
    if (!p->qualified(&owner, &st->procedure) || !p->symbol('(')) return false;
    p->next();
    // An empty list is handled apart, because the loop below requires an argument before a ')'.
    if (p->symbol(')')) {
        p->next();
        return p->only_end();
    }
    for (;;) {
        a_argument a;
        if (st->arguments.size() == kListMax || p->done()) return false;
        if (p->tok().kind == 'q') {
            if (!literal(p, &a.value)) return false;
            a.is_null = false;
        } else if (p->take("NULL")) {
        } else {
            // A number is an optional sign, a token that starts with a digit, and an optional
            // fraction. It is kept as its source text, so no precision is lost here. A name or a
            // parameter marker fails the digit test.
            const size_t from = p->index();
            if (p->symbol('-') || p->symbol('+')) p->next();
            if (p->done() || p->tok().kind != 'w' || p->text()[p->tok().at] < '0' || p->text()[p->tok().at] > '9')
                return false;
            p->next();
            if (p->symbol('.')) {
                p->next();
                if (!p->done() && p->tok().kind == 'w') p->next();
            }
            a.value = span(*p, from, p->index());
            a.is_null = false;
        }
        // After NULL the argument goes in with is_null still true, as that branch does no more
        // than consume the word.
        st->arguments.push_back(std::move(a));
        if (p->symbol(',')) {
            p->next();
            continue;
        }
        if (!p->symbol(')')) return false;
        p->next();
        return p->only_end();
    }
}

// Declared early because is_ours asks it which verbs exist; the verb table is in the definition
// below.
const char* sync_column(const std::string& verb);

// The calls taken here: the two setters, and qv_sync and qv_sync_sub with
// a verb of ours (any other stays the synchronisation client's path's).
bool is_ours(const a_statement& st) {
    const char* p = st.procedure.c_str();
    if (ut_stricmp(p, "qv_setremoteuser") == 0 || ut_stricmp(p, "qv_setsubscription") == 0) return true;
    const bool by_site = ut_stricmp(p, "qv_sync_sub") == 0;
    if (!by_site && ut_stricmp(p, "qv_sync") != 0) return false;
    // The verb is the second argument of qv_sync and the third of qv_sync_sub, which has a site
    // name before it. A call too short to have a verb, or with NULL in its place, is not ours.
    const size_t at = by_site ? 2 : 1;
    if (st.arguments.size() <= at || st.arguments[at].is_null) return false;
    const std::string& verb = st.arguments[at].value;
    // The NEXTSYNCID verbs count for qv_sync alone, matching the !by_site tests in c_runner::call.
    return sync_column(verb) != nullptr ||
           (!by_site && (ut_stricmp(verb.c_str(), "SET NEXTSYNCID") == 0 ||
                         ut_stricmp(verb.c_str(), "RESET NEXTSYNCID") == 0));
}

// One statement read; *recognised says whether it is one of ours (so a
// failure is a syntax error rather than another's statement).
bool read_statement(const char* text, size_t length, a_statement* st, bool* recognised, char* why, size_t size) {
    // word() looks at the current token and take() also consumes it on a match, so the branches
    // can try one keyword after another. *recognised turns true once the leading words settle the
    // kind; a false return before that leaves why untouched and the text to other readers.
    c_tokens p(text, length);
    *recognised = false;
    const char* syntax = "Syntax error";
    if (p.word("CALL")) {
        // A call that does not fit stays unrecognised and without a message, since it may be a
        // proper call of another procedure.
        if (!literal_call(&p, st) || !is_ours(*st)) return false;
        st->kind = e_kind::call;
        *recognised = true;
        return true;
    }
    if (p.take("CREATE")) {
        if (p.take("REMOTE")) {
            if (!p.take("TYPE")) return false;
            *recognised = true;
            st->kind = e_kind::remote_type;
            if (!p.name(&st->name) || !p.take("ADDRESS") || !literal(&p, &st->text) || !p.only_end())
                return fail(why, size, "Syntax error in CREATE REMOTE TYPE");
            st->has_text = true;
            return true;
        }
        if (p.take("PUBLICATION")) {
            *recognised = true;
            st->kind = e_kind::publication;
            if (!p.qualified(&st->owner, &st->name) || !article_list(&p, st) || !p.only_end())
                return fail(why, size, "Syntax error in CREATE PUBLICATION");
            return true;
        }
        // SYNCHRONIZATION alone settles that the statement is ours, so an unknown word after it is
        // reported as a syntax error.
        if (!p.take("SYNCHRONIZATION")) return false;
        *recognised = true;
        if (p.take("DEFINITION")) {
            st->kind = e_kind::sync_definition;
            // A definition's site is a quoted text, while the SITE and USER forms below take a
            // name; both end up in st->site.
            if (!p.qualified(&st->owner, &st->name) || !p.take("SITE") || !literal(&p, &st->site))
                return fail(why, size, "Syntax error in CREATE SYNCHRONIZATION DEFINITION");
            st->has_site = true;
        } else if (p.take("TEMPLATE")) {
            st->kind = e_kind::sync_template;
            if (!p.qualified(&st->owner, &st->name)) return fail(why, size, syntax);
        } else if (p.take("SITE")) {
            st->kind = e_kind::sync_site;
            if (!p.name(&st->site) || !p.take("USING") || !p.qualified(&st->pub_owner, &st->pub_name))
                return fail(why, size, "Syntax error in CREATE SYNCHRONIZATION SITE");
            st->has_site = st->has_pub = true;
        } else if (p.take("USER")) {
            st->kind = e_kind::sync_user;
            if (!p.name(&st->site)) return fail(why, size, "Syntax error in CREATE SYNCHRONIZATION USER");
            st->has_site = true;
        } else if (p.take("SUBSCRIPTION")) {
            st->kind = e_kind::sync_subscription;
            if (!p.take("TO") || !p.qualified(&st->pub_owner, &st->pub_name))
                return fail(why, size, "Syntax error in CREATE SYNCHRONIZATION SUBSCRIPTION");
            st->has_pub = true;
            // Without FOR the row gets a NULL site, and such rows are the ones qv_sync updates;
            // qv_sync_sub finds rows by their site name.
            if (p.take("FOR")) {
                if (!p.name(&st->site)) return fail(why, size, syntax);
                st->has_site = true;
            }
        } else {
            return fail(why, size, syntax);
        }
        // The clauses stand between the head and the article list, so they are read here once for
        // the five synchronisation kinds. The list is then required for definitions and templates.
        if (!sync_clauses(&p, st)) return fail(why, size, "Syntax error in CREATE SYNCHRONIZATION");
        if (st->kind == e_kind::sync_definition || st->kind == e_kind::sync_template) {
            if (!article_list(&p, st)) return fail(why, size, "Syntax error in the articles");
        }
        if (!p.only_end()) return fail(why, size, syntax);
        return true;
    }
    if (p.take("COMMENT")) {
        if (!p.take("ON")) return false;
        if (p.take("REMOTE")) {
            if (!p.take("TYPE")) return false;
            st->kind = e_kind::comment_type;
            *recognised = true;
            if (!p.name(&st->name)) return fail(why, size, syntax);
        } else if (p.take("PUBLICATION")) {
            st->kind = e_kind::comment_publication;
            *recognised = true;
            if (!p.qualified(&st->owner, &st->name)) return fail(why, size, syntax);
        } else {
            return false;
        }
        if (!p.take("IS")) return fail(why, size, syntax);
        // IS NULL leaves has_text false, and the runner stores NULL, which clears the remark. IS
        // '' stores an empty text instead.
        if (!p.take("NULL")) {
            if (!literal(&p, &st->text)) return fail(why, size, syntax);
            st->has_text = true;
        }
        return p.only_end() || fail(why, size, syntax);
    }
    if (p.take("DROP")) {
        if (!p.take("PUBLICATION")) return false;
        *recognised = true;
        st->kind = e_kind::drop_publication;
        return (p.qualified(&st->owner, &st->name) && p.only_end()) || fail(why, size, syntax);
    }
    if (p.take("REMOTE")) {
        if (!p.take("RESET")) return false;
        *recognised = true;
        st->kind = e_kind::remote_reset;
        if (!p.name(&st->name) || !p.only_end()) return fail(why, size, "Syntax error in REMOTE RESET");
        return true;
    }
    // The word is looked at before it is consumed, because it also decides whether TO or FROM must
    // follow.
    const bool grant = p.word("GRANT");
    if (!grant && !p.word("REVOKE")) return false;
    p.next();
    st->grant = grant;
    const char* to = grant ? "TO" : "FROM";
    if (p.take("PUBLISH")) {
        *recognised = true;
        st->kind = e_kind::publish;
        return (p.take(to) && p.name(&st->name) && p.only_end()) || fail(why, size, syntax);
    }
    const size_t keep = p.index();
    if (p.take("REMOTE")) {
        st->consolidate = false;
    } else if (p.take("CONSOLIDATE")) {
        st->consolidate = true;
    } else {
        return false;
    }
    // GRANT REMOTE DBA is an authority (engine_user_statements.h).
    if (!p.word(to)) {
        p.seek(keep);
        return false;
    }
    p.next();
    *recognised = true;
    st->kind = e_kind::remote_user;
    if (!p.name(&st->name)) return fail(why, size, syntax);
    // A REVOKE ends after the user name; TYPE, ADDRESS or SEND after it is a syntax error.
    if (!grant) return p.only_end() || fail(why, size, syntax);
    if (!p.take("TYPE") || !p.name(&st->type) || !p.take("ADDRESS") || !literal(&p, &st->text))
        return fail(why, size, "Syntax error in GRANT REMOTE");
    st->has_text = true;
    if (p.take("SEND")) {
        if (p.take("EVERY")) st->frequency = 'P';
        else if (p.take("AT")) st->frequency = 'D';
        else return fail(why, size, syntax);
        if (!literal(&p, &st->send_time)) return fail(why, size, syntax);
    }
    return p.only_end() || fail(why, size, syntax);
}

// The option types of a remote type: a fixed list per message link.
const std::vector<const char*>& option_types(const std::string& type) {
    // The lists are static because they are returned by reference. A type name outside the three
    // gets the empty list, and remote_type then adds no option rows.
    static const std::vector<const char*> kFile = {"debug", "directory", "unlink_delay"};
    static const std::vector<const char*> kFtp = {"active_mode", "debug", "host", "password", "port",
                                                  "root_directory", "user"};
    static const std::vector<const char*> kSmtp = {"debug", "local_host", "pop3_host", "pop3_password",
                                                   "pop3_userid", "smtp_host", "top_line"};
    static const std::vector<const char*> kNone;
    if (ut_stricmp(type.c_str(), "FILE") == 0) return kFile;
    if (ut_stricmp(type.c_str(), "FTP") == 0) return kFtp;
    if (ut_stricmp(type.c_str(), "SMTP") == 0) return kSmtp;
    return kNone;
}

// The SYSSYNC columns the literal calls set.
const char* sync_column(const std::string& verb) {
    // c_runner::call pastes the column name into its UPDATE, where a name cannot be bound, so it
    // must come from this table and not from the client's text. is_ours and call both ask this
    // function, so a row added here makes the verb known to both.
    static const struct {
        const char* verb;
        const char* column;
    } kVerbs[] = {{"SET PROGRESS", "progress"},
                  {"SET LOG_SENT", "log_sent"},
                  {"SET CREATED", "created"},
                  {"SET EXTENDED_STATE", "extended_state"},
                  {"SET LASTUPLOADTIME", "last_upload_time"},
                  {"SET LASTDOWNLOADTIME", "last_download_time"},
                  {"SET GENERATION_NUMBER", "generation_number"}};
    for (const auto& v : kVerbs)
        if (ut_stricmp(verb.c_str(), v.verb) == 0) return v.column;
    return nullptr;
}

// Keeps SQL NULL apart from empty text when a call's argument is bound.
a_value arg(const a_argument& a) { return a.is_null ? a_value() : a_value(a.value); }

// Carries out one parsed statement within the SQL function call whose context it holds. A method
// ends through done(), failed() or refuse(), which set the function's result, so a new path must
// end in one of them as well.
class c_runner {
public:
    c_runner(sqlite3_context* c, a_engine_publications* d) : c_(c), d_(d), db_(sqlite3_context_db_handle(c)) {}

    void carry_out(const a_statement& st) {
        switch (st.kind) {
        case e_kind::remote_type: return remote_type(st);
        case e_kind::comment_type: return comment_type(st);
        case e_kind::comment_publication: return comment_publication(st);
        case e_kind::publish: return publish(st);
        case e_kind::remote_user: return remote_user(st);
        case e_kind::remote_reset: return remote_reset(st);
        // The letter is stored as the publication's type, and a letter other than 'R' also brings
        // a SYSSYNC row.
        case e_kind::publication: return publication(st, 'R');
        case e_kind::drop_publication: return drop_publication(st);
        case e_kind::sync_definition: return publication(st, 'S');
        case e_kind::sync_template: return publication(st, 'T');
        case e_kind::sync_site:
        case e_kind::sync_user:
        case e_kind::sync_subscription: return sync_row(st);
        case e_kind::call: return call(st);
        }
    }

private:
    void done(bool commit = true) {
        // Overwrites the flag, so the last statement to succeed before
        // engine_publications_take_commit decides it. failed() and refuse() leave it as it was.
        // Remote reset and the qv_sync and qv_sync_sub calls pass false.
        d_->commit = commit;
        sqlite3_result_int(c_, 1);
    }
    // Call this before anything else runs on the connection, because sqlite3_errmsg describes the
    // most recent SQLite call. refuse() is for conditions that SQLite does not see as errors.
    void failed() { result_error(c_, -131, "42W04", sqlite3_errmsg(db_)); }
    void refuse(int32_t code, const char* state, const std::string& text) { result_error(c_, code, state, text); }

    template <typename... A>
    void log(const char* format, A... args) {
        // Without a log from engine_publications_request the statement still runs, unlogged.
        if (d_->log != nullptr) d_->log->line(d_->who, format, args...);
    }

    // Presets *id to -1 and runs a query for one integer. Callers take false as "no such row" and
    // turn it into their own message.
    bool id_of(const char* sql, std::initializer_list<a_value> values, int64_t* id) {
        *id = -1;
        return run(db_, sql, values, nullptr, id);
    }
    bool user_id(const std::string& name, int64_t* id) {
        return id_of("SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE", {name}, id);
    }
    bool type_id(const std::string& name, int64_t* id) {
        return id_of("SELECT type_id FROM zrcat.SYSREMOTETYPE WHERE type_name = ?1 COLLATE NOCASE", {name}, id);
    }
    // A publication by owner (any, when none is named) and name.
    bool publication_id(const std::string& owner, const std::string& name, int64_t* id) {
        // An empty ?1 switches the owner test off, and the ordering then puts the lowest id of
        // that name first.
        return id_of("SELECT p.publication_id FROM zrcat.SYSPUBLICATION p JOIN zrcat.SYSUSERPERM u"
                     " ON u.user_id = p.creator WHERE p.publication_name = ?2 COLLATE NOCASE"
                     " AND (?1 = '' OR u.user_name = ?1 COLLATE NOCASE) ORDER BY p.publication_id",
                     {owner, name}, id);
    }
    const char* owner_or_user(const std::string& owner) const {
        // The result may point into the string passed in, so it must not outlive the statement.
        return !owner.empty() ? owner.c_str() : engine_user_owner(d_->conn);
    }
    uint64_t log_offset() const {
        // A missing conn or sql gives a null log connection, which is passed on as such.
        const a_engine_txlog_conn* tc =
            d_->conn != nullptr && d_->conn->sql != nullptr ? d_->conn->sql->txlog : nullptr;
        return engine_txlog_current_offset(tc);
    }

    void remote_type(const a_statement& st) {
        int64_t id = -1;
        // Creating a type that exists changes its address and keeps its id and option rows. A new
        // type gets the highest id plus one, or -1 + 1 = 0 in an empty table, and is then looked
        // up because the option rows need that id.
        if (type_id(st.name, &id)) {
            if (!run(db_, "UPDATE zrcat.SYSREMOTETYPE SET publisher_address = ?2 WHERE type_id = ?1", {id, st.text}))
                return failed();
        } else {
            if (!run(db_, "INSERT INTO zrcat.SYSREMOTETYPE (type_id, type_name, publisher_address) VALUES"
                          " ((SELECT IFNULL(MAX(type_id), -1) + 1 FROM zrcat.SYSREMOTETYPE), ?1, ?2)",
                     {st.name, st.text}) ||
                !type_id(st.name, &id))
                return failed();
            // Option ids run on across the types and begin at 1, so a FILE type created first gets
            // 1, 2 and 3 for its options.
            for (const char* option : option_types(st.name))
                if (!run(db_, "INSERT INTO zrcat.SYSREMOTEOPTIONTYPE (option_id, type_id, \"option\") VALUES"
                              " ((SELECT IFNULL(MAX(option_id), 0) + 1 FROM zrcat.SYSREMOTEOPTIONTYPE), ?1, ?2)",
                         {id, option}))
                    return failed();
        }
        log("create remote type=%lld", static_cast<long long>(id));
        done();
    }

    void comment_type(const a_statement& st) {
        int64_t id = -1;
        if (!type_id(st.name, &id)) return refuse(-141, "42W33", "Remote type '" + st.name + "' not found");
        if (!run(db_, "UPDATE zrcat.SYSREMOTETYPE SET remarks = ?2 WHERE type_id = ?1",
                 {id, st.has_text ? a_value(st.text) : a_value()}))
            return failed();
        done();
    }

    void comment_publication(const a_statement& st) {
        int64_t id = -1;
        if (!publication_id(st.owner, st.name, &id))
            return refuse(-141, "42W33", "Publication '" + st.name + "' not found");
        if (!run(db_, "UPDATE zrcat.SYSPUBLICATION SET remarks = ?2 WHERE publication_id = ?1",
                 {id, st.has_text ? a_value(st.text) : a_value()}))
            return failed();
        done();
    }

    // A database has one publisher.
    void publish(const a_statement& st) {
        int64_t id = -1;
        if (!user_id(st.name, &id)) return refuse(-140, "28000", "User '" + st.name + "' not found");
        // The user was looked up first, so an unknown name leaves the present publisher in place.
        // A grant clears the old holder before setting the new one; a revoke touches just the
        // named user's row.
        if (st.grant && !run(db_, "UPDATE zrcat.SYSUSERPERM SET publishauth = 'N' WHERE publishauth = 'Y'", {}))
            return failed();
        if (!run(db_, "UPDATE zrcat.SYSUSERPERM SET publishauth = ?2 WHERE user_id = ?1",
                 {id, st.grant ? "Y" : "N"}))
            return failed();
        log("%s publish user=%lld", st.grant ? "grant" : "revoke", static_cast<long long>(id));
        done();
    }

    // Revoking deletes the user's subscriptions along with the remote row, for REMOTE and
    // CONSOLIDATE alike. Granting first makes sure that a row exists and then updates the granted
    // columns, so a repeated GRANT changes type, address and schedule without recreating the row.
    void remote_user(const a_statement& st) {
        int64_t user = -1, type = -1;
        if (!user_id(st.name, &user)) return refuse(-140, "28000", "User '" + st.name + "' not found");
        if (!st.grant) {
            if (!run(db_, "DELETE FROM zrcat.SYSREMOTEUSER WHERE user_id = ?1", {user}) ||
                !run(db_, "DELETE FROM zrcat.SYSSUBSCRIPTION WHERE user_id = ?1", {user}))
                return failed();
            log("revoke remote user=%lld", static_cast<long long>(user));
            return done();
        }
        if (!type_id(st.type, &type)) return refuse(-141, "42W33", "Remote type '" + st.type + "' not found");
        const std::string frequency(1, st.frequency);
        const a_value send_time = st.frequency == 'A' ? a_value() : a_value(st.send_time);
        const char* consolidate = st.consolidate ? "Y" : "N";
        // An existing remote user keeps its counts.
        if (!run(db_, "INSERT OR IGNORE INTO zrcat.SYSREMOTEUSER (user_id) VALUES (?1)", {user}) ||
            !run(db_, "UPDATE zrcat.SYSREMOTEUSER SET consolidate = ?2, type_id = ?3, address = ?4, frequency = ?5,"
                      " send_time = ?6 WHERE user_id = ?1",
                 {user, consolidate, type, st.text, frequency, send_time}))
            return failed();
        log("grant %s user=%lld type=%lld frequency=%s", st.consolidate ? "consolidate" : "remote",
            static_cast<long long>(user), static_cast<long long>(type), frequency.c_str());
        done();
    }

    void remote_reset(const a_statement& st) {
        int64_t user = -1;
        // Through the join, a known user who has no remote row is refused just like an unknown
        // one.
        if (!id_of("SELECT r.user_id FROM zrcat.SYSREMOTEUSER r JOIN zrcat.SYSUSERPERM u ON u.user_id = r.user_id"
                   " WHERE u.user_name = ?1 COLLATE NOCASE",
                   {st.name}, &user))
            return refuse(-140, "28000", "User '" + st.name + "' is not a remote user");
        // Read once so that the three positions agree: at offset 4096, log_send, log_sent and
        // confirm_sent all become 4096, while log_received goes to 0.
        const int64_t at = static_cast<int64_t>(log_offset());
        if (!run(db_, "UPDATE zrcat.SYSREMOTEUSER SET log_send = ?2, log_sent = ?2, confirm_sent = ?2,"
                      " send_count = 0, resend_count = 0, time_sent = NULL, log_received = 0, confirm_received = NULL,"
                      " receive_count = 0, rereceive_count = 0, time_received = NULL WHERE user_id = ?1",
                 {user, at}))
            return failed();
        log("remote reset user=%lld at=%lld", static_cast<long long>(user), static_cast<long long>(at));
        done(false);
    }

    // The highest publication id ever made, so a dropped one's id is not
    // used again.
    bool next_publication_id(int64_t* id) {
        // The highest id is remembered in a one-row table of its own. If 3 is dropped from
        // publications 1 to 3, MAX(3, 2) + 1 gives 4, where the catalogue alone would give 3
        // again. The old row is replaced only after the new id has been computed from it, and the
        // && chain keeps that order.
        return run(db_, "CREATE TABLE IF NOT EXISTS zrcat.zr_publication_ids(last INTEGER)", {}) &&
               id_of("SELECT MAX(IFNULL((SELECT MAX(last) FROM zrcat.zr_publication_ids), 0),"
                     " IFNULL((SELECT MAX(publication_id) FROM zrcat.SYSPUBLICATION), 0)) + 1",
                     {}, id) &&
               run(db_, "DELETE FROM zrcat.zr_publication_ids", {}) &&
               run(db_, "INSERT INTO zrcat.zr_publication_ids VALUES (?1)", {*id});
    }

    // The sync_id of a new synchronisation row: the one SET NEXTSYNCID
    // asked for (the one after it next), else the next free one.
    bool next_sync_id(int64_t* id) {
        if (!run(db_, "CREATE TABLE IF NOT EXISTS zrcat.zr_next_sync_id(next INTEGER)", {})) return false;
        int64_t asked = -1;
        // After SET NEXTSYNCID with 50, the next row gets 50 and the table holds 51, and so on
        // until RESET NEXTSYNCID empties it. A value of 0 or less is passed over as if none had
        // been asked for.
        if (id_of("SELECT next FROM zrcat.zr_next_sync_id", {}, &asked) && asked > 0) {
            *id = asked;
            return run(db_, "UPDATE zrcat.zr_next_sync_id SET next = next + 1", {});
        }
        return id_of("SELECT IFNULL(MAX(sync_id), 0) + 1 FROM zrcat.SYSSYNC", {}, id);
    }

    // Works in two passes: lookups that may refuse the statement, then the writes. found[i]
    // carries the ids of st.articles[i] from one to the other, so the two lists must stay in step.
    void publication(const a_statement& st, char type) {
        const char* owner = owner_or_user(st.owner);
        int64_t creator = -1, id = -1;
        if (!user_id(owner, &creator)) return refuse(-140, "28000", std::string("User '") + owner + "' not found");
        // The test is made within one owner, so two users may each have a publication of this
        // name.
        if (publication_id(owner, st.name, &id))
            return refuse(-110, "52W04", "Publication '" + st.name + "' already exists");
        // The articles' tables and columns first: nothing is kept for a
        // publication that names one the database lacks.
        struct a_found {
            int64_t table = -1;
            std::vector<int64_t> columns;
        };
        std::vector<a_found> found;
        for (const a_article& a : st.articles) {
            a_found f;
            if (!id_of("SELECT table_id FROM temp.zr_all_tables WHERE table_name = ?1 COLLATE NOCASE"
                       " AND store = 'main'",
                       {a.table}, &f.table)) {
                // RowGenerator is accepted even when it is not among the stored tables: it gets
                // table -1, and its article is passed over when the rows are written.
                if (ut_stricmp(a.table.c_str(), "RowGenerator") != 0)
                    return refuse(-141, "42W33", "Table '" + a.table + "' not found");
                f.table = -1;
            }
            for (const std::string& c : a.columns) {
                int64_t column = -1;
                // cid counts from 0 and the stored column ids from 1, so a table's first column is
                // recorded as 1. The table test stands first, so a column list on an article with
                // table -1 is refused without a query.
                if (f.table < 0 || !id_of("SELECT cid + 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE",
                                          {a.table, c}, &column))
                    return refuse(-143, "52003", "Column '" + c + "' not found");
                f.columns.push_back(column);
            }
            found.push_back(std::move(f));
        }
        if (!next_publication_id(&id) ||
            !run(db_, "INSERT INTO zrcat.SYSPUBLICATION (publication_id, creator, publication_name, type)"
                      " VALUES (?1, ?2, ?3, ?4)",
                 {id, creator, st.name, std::string(1, type)}))
            return failed();
        for (size_t i = 0; i < st.articles.size(); ++i) {
            const a_article& a = st.articles[i];
            if (found[i].table < 0) continue;
            if (!run(db_, "INSERT OR REPLACE INTO zrcat.SYSARTICLE (publication_id, table_id, where_expr,"
                          " subscribe_by_expr, query) VALUES (?1, ?2, ?3, ?4, 'N')",
                     {id, found[i].table, a.has_where ? a_value(a.where) : a_value(),
                      a.has_subscribe ? a_value(a.subscribe) : a_value()}))
                return failed();
            // Does nothing for an article without a column list, which leaves its SYSARTICLE row
            // alone.
            for (const int64_t c : found[i].columns)
                if (!run(db_, "INSERT OR IGNORE INTO zrcat.SYSARTICLECOL (publication_id, table_id, column_id)"
                              " VALUES (?1, ?2, ?3)",
                         {id, found[i].table, c}))
                    return failed();
        }
        // A definition or template is a publication plus one synchronisation row, where 'S' is
        // recorded as "D" and 'T' as "T".
        if (type != 'R') {
            int64_t sync = -1;
            if (!next_sync_id(&sync) ||
                !run(db_, "INSERT INTO zrcat.SYSSYNC (sync_id, type, publication_id, site_name, \"option\","
                          " server_connect, server_conn_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     {sync, type == 'S' ? "D" : "T", id, st.has_site ? a_value(st.site) : a_value(),
                      st.has_option ? a_value(st.option) : a_value(),
                      st.has_address ? a_value(st.address) : a_value(),
                      st.has_conn_type ? a_value(st.conn_type) : a_value()}))
                return failed();
        }
        log("create publication=%lld type=%c articles=%zu", static_cast<long long>(id), type, st.articles.size());
        done();
    }

    void drop_publication(const a_statement& st) {
        int64_t id = -1;
        if (!publication_id(st.owner, st.name, &id))
            return refuse(-141, "42W33", "Publication '" + st.name + "' not found");
        // Dependent rows go first and the publication's own row last, so the publication is still
        // there while rows that carry its id are being removed.
        for (const char* sql : {"DELETE FROM zrcat.SYSARTICLECOL WHERE publication_id = ?1",
                                "DELETE FROM zrcat.SYSARTICLE WHERE publication_id = ?1",
                                "DELETE FROM zrcat.SYSSUBSCRIPTION WHERE publication_id = ?1",
                                "DELETE FROM zrcat.SYSSYNC WHERE publication_id = ?1",
                                "DELETE FROM zrcat.SYSPUBLICATION WHERE publication_id = ?1"})
            if (!run(db_, sql, {id})) return failed();
        log("drop publication=%lld", static_cast<long long>(id));
        done();
    }

    void sync_row(const a_statement& st) {
        int64_t pub = -1, sync = -1;
        // A user row names no publication: has_pub is false, the lookup is skipped and NULL is
        // stored instead of the -1.
        if (st.has_pub && !publication_id(st.pub_owner, st.pub_name, &pub))
            return refuse(-141, "42W33", "Publication '" + st.pub_name + "' not found");
        // Users and subscriptions share "D" with the rows that publication() makes for
        // definitions; site rows are told apart by "S".
        const char* type = st.kind == e_kind::sync_site ? "S" : "D";
        if (!next_sync_id(&sync) ||
            !run(db_, "INSERT INTO zrcat.SYSSYNC (sync_id, type, publication_id, site_name, \"option\","
                      " server_connect, server_conn_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 {sync, type, st.has_pub ? a_value(pub) : a_value(), st.has_site ? a_value(st.site) : a_value(),
                  st.has_option ? a_value(st.option) : a_value(), st.has_address ? a_value(st.address) : a_value(),
                  st.has_conn_type ? a_value(st.conn_type) : a_value()}))
            return failed();
        log("create synchronization sync_id=%lld type=%s", static_cast<long long>(sync), type);
        done();
    }

    void call(const a_statement& st) {
        const std::vector<a_argument>& a = st.arguments;
        const char* p = st.procedure.c_str();
        if (ut_stricmp(p, "qv_setremoteuser") == 0) {
            // The first argument picks the user id and the other eight replace the log positions
            // and counts, in the order of the placeholders.
            if (a.size() != 9) return refuse(-131, "42W04", "qv_setremoteuser takes 9 arguments");
            if (!run(db_, "UPDATE zrcat.SYSREMOTEUSER SET log_sent = ?2, confirm_sent = ?3, send_count = ?4,"
                          " resend_count = ?5, log_received = ?6, confirm_received = ?7, receive_count = ?8,"
                          " rereceive_count = ?9 WHERE user_id = ?1",
                     {arg(a[0]), arg(a[1]), arg(a[2]), arg(a[3]), arg(a[4]), arg(a[5]), arg(a[6]), arg(a[7]),
                      arg(a[8])}))
                return failed();
            // SQLite counts the rows an UPDATE matched even when their values stay the same, so 0
            // means that no such remote user exists, not that nothing changed.
            if (sqlite3_changes(db_) == 0) return refuse(-140, "28000", "User " + a[0].value + " is not a remote user");
            log("set remote user=%s", a[0].value.c_str());
            return done();
        }
        if (ut_stricmp(p, "qv_setsubscription") == 0) {
            if (a.size() != 5) return refuse(-131, "42W04", "qv_setsubscription takes 5 arguments");
            // NULL and '' mean the same subscription here. The argument is turned into '' and
            // ifnull does so for the column, because = would not match a NULL.
            const a_value by(a[2].is_null ? std::string() : a[2].value);
            if (!run(db_, "UPDATE zrcat.SYSSUBSCRIPTION SET created = ?4, started = ?5 WHERE publication_id = ?1"
                          " AND user_id = ?2 AND ifnull(subscribe_by, '') = ?3",
                     {arg(a[0]), arg(a[1]), by, arg(a[3]), arg(a[4])}))
                return failed();
            // When the update found no row, the subscription is new and is inserted with the same
            // five values. Repeating the call updates that row and adds no second one.
            if (sqlite3_changes(db_) == 0 &&
                !run(db_, "INSERT INTO zrcat.SYSSUBSCRIPTION (publication_id, user_id, subscribe_by, created,"
                          " started) VALUES (?1, ?2, ?3, ?4, ?5)",
                     {arg(a[0]), arg(a[1]), by, arg(a[3]), arg(a[4])}))
                return failed();
            log("set subscription pub=%s user=%s", a[0].value.c_str(), a[1].value.c_str());
            return done();
        }
        const bool by_site = ut_stricmp(p, "qv_sync_sub") == 0;
        // The size test must come before the index into the arguments: qv_sync takes three and
        // qv_sync_sub four.
        if (a.size() != (by_site ? 4u : 3u) || a[by_site ? 2 : 1].is_null)
            return refuse(-131, "42W04", std::string("Wrong arguments of ") + p);
        const std::string& verb = a[by_site ? 2 : 1].value;
        if (!by_site && ut_stricmp(verb.c_str(), "SET NEXTSYNCID") == 0) {
            // An earlier request is deleted first, so the table holds the one row that
            // next_sync_id reads and advances. The id is the first argument, where the column
            // verbs have the publication. CAST turns text without a leading number into 0, which
            // next_sync_id passes over.
            if (!run(db_, "CREATE TABLE IF NOT EXISTS zrcat.zr_next_sync_id(next INTEGER)", {}) ||
                !run(db_, "DELETE FROM zrcat.zr_next_sync_id", {}) ||
                !run(db_, "INSERT INTO zrcat.zr_next_sync_id VALUES (CAST(?1 AS INTEGER))", {arg(a[0])}))
                return failed();
            log("next sync_id=%s", a[0].value.c_str());
            return done(false);
        }
        if (!by_site && ut_stricmp(verb.c_str(), "RESET NEXTSYNCID") == 0) {
            // The table may not have been made yet, and the DELETE would fail without it.
            if (!run(db_, "CREATE TABLE IF NOT EXISTS zrcat.zr_next_sync_id(next INTEGER)", {}) ||
                !run(db_, "DELETE FROM zrcat.zr_next_sync_id", {}))
                return failed();
            log("next sync_id reset");
            return done(false);
        }
        const char* column = sync_column(verb);
        if (column == nullptr) return refuse(-131, "42W04", "Unknown verb '" + verb + "'");
        // IS lets a NULL publication match the rows that have none, where = would match nothing.
        // qv_sync touches just the rows without a site. An update that matches no row still
        // succeeds, as the change count is not looked at.
        const std::string sql = std::string("UPDATE zrcat.SYSSYNC SET \"") + column +
                                "\" = ?1 WHERE publication_id IS ?2 AND site_name " +
                                (by_site ? "= ?3 COLLATE NOCASE" : "IS NULL");
        // ?1 is the new value, the last argument of either call; ?2 is the publication and ?3 the
        // site.
        if (!(by_site ? run(db_, sql.c_str(), {arg(a[3]), arg(a[0]), arg(a[1])})
                      : run(db_, sql.c_str(), {arg(a[2]), arg(a[0])})))
            return failed();
        log("%s %s pub=%s", p, column, a[0].is_null ? "(null)" : a[0].value.c_str());
        done(false);
    }

    sqlite3_context* c_;
    a_engine_publications* d_;
    sqlite3* db_;
};

// Body of the SQL function zr_publication_statement. It finds its state in the function's user
// data, parses the statement text afresh and reports a failure through the SQLite context.
void publication_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* d = static_cast<a_engine_publications*>(sqlite3_user_data(context));
    // The pointer is fetched before the length, the order SQLite asks for, since fetching may
    // convert the value. An empty argument gives a null pointer and ends as a syntax error.
    const char* text = argc == 1 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 1 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[256] = "";
    if (text == nullptr || !read_statement(text, length, st, &recognised, why, sizeof why))
        result_error(context, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
    else
        c_runner(context, d).carry_out(*st);
    delete st;
}

// A comparison of two integers by its operator's text.
bool compare(int64_t a, const std::string& op, int64_t b, bool* known) {
    *known = true;
    // An operator not listed here returns false with *known false, so a caller must look at *known
    // before it trusts the result.
    if (op == "=") return a == b;
    if (op == "<>" || op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    *known = false;
    return false;
}

}  // namespace

e_fixed_text engine_publication_statement(const char* text, size_t length, sqlite3* db, c_engine_buf* out,
                                          a_fixed_text_error* error) {
    if (text == nullptr || db == nullptr) return e_fixed_text::none;
    {
        // Turns other statements away by their first word, before a full parse. A new statement
        // form in read_statement needs its first word in this list too, or it is not reached from
        // here.
        c_engine_words first(text, length);
        if (!first.word("CREATE") && !first.word("COMMENT") && !first.word("DROP") && !first.word("REMOTE") &&
            !first.word("GRANT") && !first.word("REVOKE") && !first.word("CALL"))
            return e_fixed_text::none;
    }
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[sizeof error->text] = "";
    const bool read = read_statement(text, length, st, &recognised, why, sizeof why);
    // Just the verdict and the message are needed here; publication_function builds its own
    // a_statement when the call runs.
    delete st;
    return engine_fixed_call("zr_publication_statement", read, recognised, why, text, length, out, error);
}

bool engine_publication_literal_call(const char* text, size_t length) {
    if (text == nullptr) return false;
    c_tokens p(text, length);
    if (!p.word("CALL")) return false;
    a_statement st;
    // The same two tests as in the CALL branch of read_statement, so both agree on which calls are
    // ours.
    return literal_call(&p, &st) && is_ours(st);
}

// Reads a batch of one fixed shape, runs its condition query at once and returns the text of the
// branch to use. For "IF @n > 0 THEN SELECT a FROM t ELSE SELECT b FROM t END IF; END" and a count
// of 3, *chosen is "SELECT a FROM t". Another shape gives false and leaves *chosen alone.
bool engine_publication_compound_query(const char* text, size_t length, sqlite3* db, std::string* chosen) {
    if (text == nullptr || db == nullptr) return false;
    c_tokens p(text, length);
    // BEGIN DECLARE @v <type>;
    if (!p.take("BEGIN") || !p.take("DECLARE")) return false;
    // A variable: '@' and its name.
    auto variable_at = [&p](std::string* out) {
        // '@' and the name are two tokens; the text given back is the name without the '@'.
        if (!p.symbol('@')) return false;
        p.next();
        if (p.done() || p.tok().kind != 'w') return false;
        out->assign(p.text() + p.tok().at, p.tok().n);
        p.next();
        return true;
    };
    std::string variable, named;
    if (!variable_at(&variable)) return false;
    while (!p.done() && !p.symbol(';')) p.next();
    if (!p.symbol(';')) return false;
    p.next();
    // SELECT <x> INTO @v FROM ...;
    if (!p.word("SELECT")) return false;
    const size_t select = p.index();
    p.next();
    while (!p.done() && !p.word("INTO") && !p.symbol(';')) p.next();
    const size_t into = p.index();
    // INTO must name the declared variable, and so must the IF below, so the value queried is the
    // value compared.
    if (!p.take("INTO") || !variable_at(&named) || ut_stricmp(named.c_str(), variable.c_str()) != 0) return false;
    const size_t from = p.index();
    while (!p.done() && !p.symbol(';')) p.next();
    if (!p.symbol(';')) return false;
    // Leaves out the INTO part: "SELECT count(*) INTO @n FROM t" becomes "SELECT count(*) FROM t".
    const std::string query = span(p, select, into) + " " + span(p, from, p.index());
    p.next();
    // IF @v <op> <n> THEN <select> ELSE <select> END IF; END
    if (!p.take("IF") || !variable_at(&named) || ut_stricmp(named.c_str(), variable.c_str()) != 0) return false;
    std::string op;
    // Takes one character from each of at most two tokens, so '<' and '=' give "<=". Whether the
    // result is an operator is settled by compare further down.
    while (!p.done() && p.tok().kind == 'p' && op.size() < 2) {
        op += p.text()[p.tok().at];
        p.next();
    }
    if (p.done() || p.tok().kind != 'w') return false;
    const int64_t against = strtoll(std::string(p.text() + p.tok().at, p.tok().n).c_str(), nullptr, 10);
    p.next();
    if (!p.take("THEN")) return false;
    // The branches: up to the ELSE and the END IF outside parentheses and
    // the branches' own if ... endif expressions.
    auto branch = [&p](const char* end, const char* second, std::string* out) {
        const size_t first = p.index();
        int depth = 0;
        while (!p.done()) {
            if (depth == 0 && p.word(end)) {
                if (second == nullptr) break;
                // END alone does not end the ELSE branch, since a CASE expression has its own; the
                // word after it must be IF. The cursor goes back to END in either case, for the
                // caller or the rest of the scan to consume.
                const size_t keep = p.index();
                p.next();
                if (p.word(second)) {
                    p.seek(keep);
                    break;
                }
                p.seek(keep);
            }
            // An IF ... ENDIF expression counts like a pair of parentheses, so its own ELSE, at
            // depth 1, does not end the THEN branch.
            if (p.symbol('(') || p.word("IF")) ++depth;
            else if (p.symbol(')') || p.word("ENDIF")) --depth;
            p.next();
        }
        if (p.done() || p.index() == first) return false;
        *out = span(p, first, p.index());
        return true;
    };
    std::string then_select, else_select;
    if (!branch("ELSE", nullptr, &then_select) || !p.take("ELSE") || !branch("END", "IF", &else_select) ||
        !p.take("END") || !p.take("IF"))
        return false;
    while (p.symbol(';')) p.next();
    if (!p.take("END") || !p.only_end()) return false;
    bool known = false;
    (void)compare(0, op, 0, &known);
    // The call with dummy operands was made to learn whether the operator exists, so an unknown
    // one is turned down before the query runs.
    if (!known) return false;
    // The condition's query, in SQLite's form.
    c_engine_buf sql;
    // The original text is run unless the translator reports a translation.
    const char* run_text = query.c_str();
    if (engine_dialect_translate(query.data(), query.size(), &sql) == e_dialect::translated)
        run_text = reinterpret_cast<const char*>(sql.data());
    // Stays 0 when the query cannot be prepared or gives no row, and a NULL reads as 0 too; the
    // comparison is then made with 0. sqlite3_finalize accepts the null statement that a failed
    // prepare leaves.
    int64_t value = 0;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, run_text, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
        value = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    *chosen = compare(value, op, against, &known) ? then_select : else_select;
    return true;
}

a_engine_publications* engine_publications_attach(sqlite3* db, a_engine_conn* conn) {
    auto* d = new a_engine_publications;
    d->conn = conn;
    // The struct is registered as user data without a destructor, so engine_publications_detach
    // has to free it, and the function must not be called after that.
    sqlite3_create_function(db, "zr_publication_statement", 1, SQLITE_UTF8, d, publication_function, nullptr,
                            nullptr);
    return d;
}

void engine_publications_detach(a_engine_publications* p) { delete p; }

void engine_publications_request(a_engine_publications* p, c_engine_log* log, const char* who) {
    if (p == nullptr) return;
    // Both pointers are stored as given, so the log and the text of who must stay valid while
    // statements may still log through them.
    p->log = log;
    p->who = who;
}

bool engine_publications_take_commit(a_engine_publications* p) {
    if (p == nullptr || !p->commit) return false;
    // Clears the flag as it is handed out, so asking again gives false until another statement
    // sets it.
    p->commit = false;
    return true;
}
