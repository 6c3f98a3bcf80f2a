// The code objects' statements (engine_object_statements.h): reading them,
// the SQLite text that runs them, and carrying them out on the side store.
// Views and triggers are SQLite's own objects as well, so their records wait
// for their SQLite text (engine_table_statements_await); the rest run as a
// one-row update that calls zr_object_statement with the statement's bytes,
// which reads it again and writes its rows with every value bound.
#include "outside/engine/engine_object_statements.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_java_class.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_procedures.h"
#include "outside/engine/engine_side_writes.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_statement_tokens.h"
#include "outside/engine/engine_user_statements.h"
#include "outside/engine/engine_variables.h"
#include "utils/ut_str.h"

using engine_side::a_value;
using engine_side::result_error;
using engine_side::run;

// State of one connection's code-object statements, passed as user data to both SQL functions that
// engine_object_statements_attach registers. The request call sets the log and its label,
// c_runner::done raises the commit flag, and engine_object_take_commit hands that flag on and
// clears it.
struct a_engine_object_statements : public c_utils_base {
    a_engine_conn* conn = nullptr;
    // Null until the first engine_object_statements_request, so whoever logs tests it first.
    c_engine_log* log = nullptr;
    // A borrowed pointer: only the address is kept, so the text must stay alive as long as
    // statements may still log with it.
    const char* who = "";
    // Raised only when c_runner carried a statement out to its end. A refused statement leaves it
    // as it was, and so does zr_procedure_keep, which works in the connection's own transaction.
    bool commit = false;
};

namespace {

// Chosen by read_statement and switched on by c_runner::carry_out, so a new kind needs a branch in
// both. Views and triggers have no kind here because their headings are read separately and SQLite
// runs their text.
enum class e_kind {
    message,
    event,
    alter_event,
    service,
    comment,
    preserve,
    grant_execute,
    replicate,
    install_java,
};

// One schedule of an event. The definition is kept as written and is not checked beyond being
// non-empty; the name falls back to the event's own.
struct a_schedule {
    std::string name;
    std::string definition;
};

// One flat record for all the kinds: a reader fills only the fields of its statement, and the
// initial values are what an omitted clause means. A CREATE EVENT without ENABLE or DISABLE, for
// example, is stored as enabled 'Y'.
struct a_object {
    e_kind kind = e_kind::message;
    // The object's kind word for comments: VIEW, PROCEDURE, TRIGGER, EVENT, SERVICE.
    std::string what;
    // Up to three names as written: [owner.][table.]name.
    std::vector<std::string> names;
    // Tells IS NULL from IS '': both leave the text empty, but only with this flag set does the
    // column get an empty text instead of NULL.
    bool has_text = false;
    std::string text;
    // The number of CREATE MESSAGE, at most ten characters as written.
    int64_t number = 0;
    // CREATE EVENT
    std::string type, condition, external, action;
    // Zero stands for no AT clause; c_runner::event then writes 'A', the same letter AT ALL gives.
    char location = 0;
    bool enabled = true;
    std::vector<a_schedule> schedules;
    // CREATE SERVICE
    std::string service_type, user, parameter, statement;
    // A service written without these clauses asks for authorization ('Y') and not for a secure
    // connection ('N').
    bool auth = true, secure = false;
    // Goes into the url_path column as it is: 'Y' for ON, 'N' for OFF or no clause, 'E' for
    // ELEMENTS.
    char url = 'N';
    // GRANT EXECUTE, ALTER PROCEDURE
    std::vector<std::string> users;
    bool on = false;
    // INSTALL JAVA
    std::string jar, variable;
    // Set by INSTALL JAVA UPDATE. It lets a class of the same name be replaced; without it an
    // existing class is refused with -110.
    bool update = false;
};

// The most names one GRANT lists, and schedules one event has: more is no script's.
constexpr size_t kListMax = 1000;

// Returns false whatever the text, so a reader can give its reason and leave in one expression, as
// in "p.only_end() || fail(...)".
bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// A heading reader's answer to a text of its statement that it cannot read.
int unread(std::string* why, const std::string& text) {
    *why = text;
    return -1;
}

// The text of tokens [from, to) as written.
std::string span(const c_engine_tokens& p, size_t from, size_t to) {
    // Must come first: with an empty range there is no last token, and to - 1 would wrap around
    // when to is 0.
    if (to <= from) return std::string();
    const a_engine_token& last = p.at(to - 1);
    // Runs from the first token's start to the last one's end, so the spacing between tokens
    // survives. With a first token at 10 and a last one at 20 of 3 bytes the length is 20 + 3 - 10
    // = 13.
    return std::string(p.text() + p.at(from).at, last.at + last.n - p.at(from).at);
}

// Tokens up to one of the words (outside parentheses) or the end; their text.
std::string until_words(c_engine_tokens& p, std::initializer_list<const char*> words) {
    // The token that stops the walk is not taken, so the caller's loop sees the clause word next.
    // In "f(at) > 1 handler" the word "at" lies at depth 1 and stays in the text, while "handler"
    // at depth 0 ends it.
    const size_t from = p.index();
    int depth = 0;
    for (; !p.done(); p.next()) {
        if (depth == 0 && p.symbol(';')) break;
        bool stop = false;
        for (const char* w : words) stop = stop || (depth == 0 && p.word(w));
        if (stop) break;
        if (p.symbol('(')) ++depth;
        // A closing parenthesis too many leaves the depth at 0. Below zero, neither the stop words
        // nor the semicolon would match again and the text would swallow the clauses after it.
        if (p.symbol(')') && depth > 0) --depth;
    }
    return span(p, from, p.index());
}

// A literal token's bytes (the server's rules).
bool literal(c_engine_tokens& p, std::string* out) {
    if (p.done() || p.tok().kind != 'q') return false;
    // A copy of the offset, which the reader moves instead of the token position. The tokens
    // advance only after success, so a caller can try another reading on failure, as USING does
    // with a name.
    size_t at = p.tok().at;
    c_engine_buf bytes;
    if (!engine_read_literal(p.text(), p.length(), &at, &bytes)) return false;
    out->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    p.next();
    return true;
}

// Up to three names separated by dots.
bool names(c_engine_tokens& p, std::vector<std::string>* out) {
    out->clear();
    for (;;) {
        std::string n;
        if (!p.name(&n)) return false;
        out->push_back(n);
        // Stops at the third name even when a dot follows; that dot is left for the caller's next
        // check to trip over. A dot with no name after it fails on the next round.
        if (!p.symbol('.') || out->size() == 3) return true;
        p.next();
    }
}

// Functions are filed as PROCEDURE, since both live in SYSPROCEDURE. SERVICE is accepted only for
// COMMENT ON and VIEW only for PRESERVE FORMAT. A false answer means "not ours" for COMMENT ON,
// but a syntax error after PRESERVE FORMAT ON.
bool comment_kind(c_engine_tokens& p, a_object* o, bool preserve) {
    if (p.take("procedure") || p.take("function")) o->what = "PROCEDURE";
    else if (p.take("trigger")) o->what = "TRIGGER";
    else if (p.take("event")) o->what = "EVENT";
    else if (!preserve && p.take("service")) o->what = "SERVICE";
    else if (preserve && p.take("view")) o->what = "VIEW";
    else return false;
    return true;
}

// "IS {text}" (from the brace to the text's last one; the line feed the
// writer puts before it is not the source's) or "IS 'text'".
bool preserved_text(c_engine_tokens& p, a_object* o, std::string* why) {
    if (!p.take("is")) return fail(why, "Syntax error: COMMENT TO PRESERVE FORMAT without IS");
    const char* t = p.text();
    const size_t n = p.length();
    // The brace form is cut from the raw bytes and not from tokens, because the source between the
    // braces may hold quotes and braces of its own.
    const size_t at = p.offset();
    if (at < n && t[at] == '{') {
        // Searches backwards from the end, so a } inside the source does not end it. Only blanks,
        // line ends and semicolons may follow the last brace; anything else is refused. On success
        // close is one past that brace.
        size_t close = n;
        while (close > at + 1 && t[close - 1] != '}') {
            const char c = t[close - 1];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return fail(why, "Syntax error: after }");
            --close;
        }
        // The search ran back to the opening brace without meeting its partner. For "{}" close is
        // at + 2, which passes and gives an empty text with has_text set.
        if (close <= at + 1) return fail(why, "Syntax error: { without }");
        size_t end = close - 1;
        // Takes off at most one line end, either LF or CR LF. In "{x\r\n}" with the opening brace
        // at 0 the closing one is at 4, so end goes from 4 to 3 to 2 and the text is "x".
        if (end > at + 1 && t[end - 1] == '\n') --end;
        if (end > at + 1 && t[end - 1] == '\r') --end;
        o->text.assign(t + at + 1, end - (at + 1));
        o->has_text = true;
        return true;
    }
    if (!literal(p, &o->text) || !p.only_end()) return fail(why, "Syntax error: COMMENT TO PRESERVE FORMAT ... IS");
    o->has_text = true;
    return true;
}

bool read_comment(c_engine_tokens& p, a_object* o, std::string* why) {
    // read_statement only looks at TO but has already taken ON and the object's kind, so the
    // PRESERVE form reads its kind here while the ON form goes straight to the names.
    if (p.take("to")) {
        if (!p.take("preserve") || !p.take("format") || !p.take("on")) return fail(why, "Syntax error: COMMENT TO");
        o->kind = e_kind::preserve;
        if (!comment_kind(p, o, true)) return fail(why, "Syntax error: COMMENT TO PRESERVE FORMAT ON");
        if (!names(p, &o->names)) return fail(why, "Syntax error: COMMENT TO PRESERVE FORMAT names");
        return preserved_text(p, o, why);
    }
    o->kind = e_kind::comment;
    if (!names(p, &o->names)) return fail(why, "Syntax error: COMMENT ON");
    if (!p.take("is")) return fail(why, "Syntax error: COMMENT ON without IS");
    // The bare word NULL clears the remark, while a quoted text, even an empty one, replaces it.
    if (p.take("null")) o->has_text = false;
    else if (literal(p, &o->text)) o->has_text = true;
    else return fail(why, "Syntax error: COMMENT ON ... IS");
    if (!p.only_end()) return fail(why, "Syntax error: after COMMENT ON ... IS");
    return true;
}

// The words that end a WHERE condition. One of them used inside the condition has to stand in
// parentheses, or until_words cuts the condition short there.
constexpr std::initializer_list<const char*> kEventClauses = {"type",    "where",   "enable", "disable",
                                                              "at",      "handler", "schedule"};

bool read_schedule(c_engine_tokens& p, const std::string& fallback, a_schedule* s, std::string* why) {
    // A name unless the schedule's own words come first.
    if (!p.done() && (p.tok().kind == 'i' || (p.tok().kind == 'w' && !p.word("start") && !p.word("between") &&
                                              !p.word("every") && !p.word("on"))))
        (void)p.name(&s->name);
    // For "CREATE EVENT e SCHEDULE START TIME '1:00'" the first word belongs to the schedule
    // itself, so no name was read; the schedule is named e and its definition begins at START.
    if (s->name.empty()) s->name = fallback;
    // Ends at the next event clause or at a semicolon outside parentheses, without taking it, so
    // several schedules can follow each other.
    s->definition = until_words(p, {"handler", "enable", "disable", "schedule", "at", "type", "where"});
    if (s->definition.empty()) return fail(why, "Syntax error: SCHEDULE");
    return true;
}

// Reads the clauses in whatever order they come. A repeated clause overwrites the earlier one,
// except SCHEDULE, which adds to the list.
bool read_event(c_engine_tokens& p, a_object* o, std::string* why) {
    o->kind = e_kind::event;
    o->names.resize(1);
    if (!p.name(&o->names[0])) return fail(why, "Syntax error: event name");
    while (!p.only_end()) {
        if (p.take("type")) {
            if (!p.name(&o->type)) return fail(why, "Syntax error: TYPE");
        } else if (p.take("where")) {
            o->condition = until_words(p, kEventClauses);
            if (o->condition.empty()) return fail(why, "Syntax error: WHERE");
        } else if (p.take("enable")) {
            o->enabled = true;
        } else if (p.take("disable")) {
            o->enabled = false;
        } else if (p.take("at")) {
            if (p.take("consolidated")) o->location = 'C';
            else if (p.take("remote")) o->location = 'R';
            else if (p.take("all")) o->location = 'A';
            else return fail(why, "Syntax error: AT");
        } else if (p.take("schedule")) {
            // Tested before the new one is read, so 1000 schedules pass and the next one is
            // refused.
            if (o->schedules.size() == kListMax) return fail(why, "Too many schedules");
            a_schedule s;
            if (!read_schedule(p, o->names[0], &s, why)) return false;
            o->schedules.push_back(s);
        } else if (p.take("handler")) {
            // An external handler is a single literal and other clauses may follow it. The plain
            // handler takes all that is left, so clauses meant for the event have to stand before
            // it.
            if (p.take("external")) {
                if (!literal(p, &o->external)) return fail(why, "Syntax error: HANDLER EXTERNAL");
            } else {
                // The action is the rest of the text.
                o->action = p.rest();
                if (o->action.empty()) return fail(why, "Syntax error: HANDLER");
                // Moves behind the last token, which ends the loop; otherwise the action's own
                // words would be read as event clauses.
                p.seek(p.count());
            }
        } else {
            return fail(why, "Syntax error: CREATE EVENT");
        }
    }
    return true;
}

// Reads the service's clauses in whatever order they come. AS takes the rest of the text as the
// statement, so it has to be the last one.
bool read_service(c_engine_tokens& p, a_object* o, std::string* why) {
    o->kind = e_kind::service;
    o->names.resize(1);
    if (!p.name(&o->names[0])) return fail(why, "Syntax error: service name");
    // Sets the value and answers true for ON or OFF. For another word it takes nothing and leaves
    // the value alone, so the caller can report its own clause.
    auto on_off = [&](bool* v) {
        if (p.take("on")) return *v = true, true;
        if (p.take("off")) return *v = false, true;
        return false;
    };
    while (!p.only_end()) {
        if (p.take("type")) {
            if (!literal(p, &o->service_type)) return fail(why, "Syntax error: TYPE");
        } else if (p.take("authorization")) {
            if (!on_off(&o->auth)) return fail(why, "Syntax error: AUTHORIZATION");
        } else if (p.take("secure")) {
            if (!on_off(&o->secure)) return fail(why, "Syntax error: SECURE");
        } else if (p.take("url")) {
            (void)p.take("path");
            // ELEMENTS is tried before ON and OFF, as it is the third setting and no truth value
            // can hold it.
            bool v = false;
            if (p.take("elements")) o->url = 'E';
            else if (on_off(&v)) o->url = v ? 'Y' : 'N';
            else return fail(why, "Syntax error: URL PATH");
        } else if (p.take("user")) {
            // USER NULL leaves the name empty, which c_runner::service stores as a NULL user_id,
            // the same as no USER clause.
            if (!p.take("null") && !p.name(&o->user)) return fail(why, "Syntax error: USER");
        } else if (p.take("using")) {
            if (!literal(p, &o->parameter) && !p.name(&o->parameter)) return fail(why, "Syntax error: USING");
        } else if (p.take("as")) {
            o->statement = p.rest();
            if (o->statement.empty()) return fail(why, "Syntax error: AS");
            p.seek(p.count());
        } else {
            return fail(why, "Syntax error: CREATE SERVICE");
        }
    }
    // TYPE is the one clause a service cannot do without; an empty literal counts as missing too.
    if (o->service_type.empty()) return fail(why, "Syntax error: CREATE SERVICE without TYPE");
    return true;
}

// NEW is the default and may be left out. JAR names the archive the class is filed under; the
// class bytes themselves come from a connection variable that is looked up only when the statement
// is carried out.
bool read_install(c_engine_tokens& p, a_object* o, std::string* why) {
    o->kind = e_kind::install_java;
    if (p.take("update")) o->update = true;
    else (void)p.take("new");
    if (p.take("jar")) {
        if (!literal(p, &o->jar) || o->jar.empty()) return fail(why, "Syntax error: JAR");
        (void)p.take("component");
    }
    if (!p.take("from")) return fail(why, "Syntax error: INSTALL JAVA without FROM");
    if (p.word("file")) return fail(why, "INSTALL JAVA FROM FILE is not served here");
    // A connection variable: its name as written (an @ included).
    o->variable = p.rest();
    if (o->variable.empty()) return fail(why, "Syntax error: INSTALL JAVA FROM");
    // Whatever follows FROM must be one word, since the whole rest is used as the variable's name.
    // A blank in it means that further text follows.
    for (char c : o->variable)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return fail(why, "Syntax error: INSTALL JAVA FROM");
    return true;
}

// 1 read, 0 none of these statements, -1 one that cannot be read.
int read_statement(const char* text, size_t length, a_object* o, std::string* why) {
    // Called twice for one statement: first by engine_object_statement to recognise it, then by
    // object_function to carry it out. It answers 0 while the words may still belong to a
    // statement handled elsewhere and -1 once they can only be one of these.
    c_engine_tokens p(text, length);
    // Turns a reader's yes or no into this function's 1 or -1; the reason is already in why by
    // then.
    auto done = [&](bool ok) { return ok ? 1 : -1; };
    if (p.take("comment")) {
        if (p.take("on")) {
            if (!comment_kind(p, o, false)) return 0;
            return done(read_comment(p, o, why));
        }
        if (!p.word("to")) return 0;
        return done(read_comment(p, o, why));
    }
    if (p.take("create")) {
        if (p.take("message")) {
            o->kind = e_kind::message;
            std::string n;
            // Digits arrive as a word token, so the number is read as a name and converted below.
            if (p.done() || p.tok().kind != 'w' || !p.name(&n)) return done(fail(why, "Syntax error: CREATE MESSAGE"));
            char* end = nullptr;
            o->number = strtoll(n.c_str(), &end, 10);
            // Characters left after the digits, as in "17x", are refused. Ten characters at most
            // keep the value, up to 9999999999, well inside 64 bits.
            if (*end != '\0' || n.size() > 10) return done(fail(why, "Syntax error: message number"));
            if (!p.take("as") || !literal(p, &o->text) || !p.only_end())
                return done(fail(why, "Syntax error: CREATE MESSAGE ... AS"));
            o->has_text = true;
            return 1;
        }
        if (p.take("event")) return done(read_event(p, o, why));
        if (p.take("service")) return done(read_service(p, o, why));
        return 0;
    }
    if (p.take("alter")) {
        if (p.take("event")) {
            o->kind = e_kind::alter_event;
            o->names.resize(1);
            // ADD SCHEDULE is the only change accepted, and one per statement, so the list holds
            // exactly one entry for c_runner::alter_event.
            a_schedule s;
            if (!p.name(&o->names[0]) || !p.take("add") || !p.take("schedule"))
                return done(fail(why, "Syntax error: ALTER EVENT"));
            if (!read_schedule(p, o->names[0], &s, why)) return -1;
            if (!p.only_end()) return done(fail(why, "Syntax error: ALTER EVENT ... ADD SCHEDULE"));
            o->schedules.push_back(s);
            return 1;
        }
        if (p.take("procedure") || p.take("function")) {
            // Other ALTER PROCEDURE and ALTER FUNCTION texts answer 0 and not an error, so they go
            // on to whoever handles them.
            if (!names(p, &o->names) || !p.take("replicate")) return 0;
            o->kind = e_kind::replicate;
            if (p.take("on")) o->on = true;
            else if (p.take("off")) o->on = false;
            else return done(fail(why, "Syntax error: REPLICATE"));
            return done(p.only_end() || fail(why, "Syntax error: after REPLICATE"));
        }
        return 0;
    }
    if (p.take("grant")) {
        if (!p.take("execute")) return 0;
        o->kind = e_kind::grant_execute;
        // Only owner and name are allowed here, although names would read three parts.
        if (!p.take("on") || !names(p, &o->names) || o->names.size() > 2 || !p.take("to"))
            return done(fail(why, "Syntax error: GRANT EXECUTE"));
        do {
            std::string u;
            // The limit is tested before the user is added: the 1000th still goes in, and one more
            // fails the whole statement.
            if (!p.name(&u) || o->users.size() == kListMax) return done(fail(why, "Syntax error: GRANT EXECUTE TO"));
            o->users.push_back(u);
        } while (p.symbol(',') && (p.next(), true));
        return done(p.only_end() || fail(why, "Syntax error: after GRANT EXECUTE"));
    }
    if (p.take("install")) {
        if (!p.take("java")) return 0;
        return done(read_install(p, o, why));
    }
    return 0;
}

// ---- Views and triggers: SQLite's objects with records ----

// "CREATE VIEW [owner.]v ...": 1 with the owner and the name, 0 for another
// text, -1 with the reason for one without a name.
int view_heading(const char* text, size_t length, std::string* owner, std::string* name, std::string* why) {
    // Looks no further than the view's name, since SQLite judges the rest. Whatever stands between
    // CREATE and VIEW, such as OR REPLACE, makes the answer 0.
    c_engine_tokens p(text, length);
    if (!p.take("create")) return 0;
    if (!p.take("view")) return 0;
    // SQLite's own IF NOT EXISTS form stays SQLite's.
    if (p.word("if")) return 0;
    return p.qualified(owner, name) ? 1 : unread(why, "Syntax error: CREATE VIEW");
}

struct a_trigger {
    std::string owner, name, table_owner, table;
    char event = 'I';
    char time = 'A';
};

// "CREATE TRIGGER [owner.]t {BEFORE|AFTER|INSTEAD OF} ... ON [owner.]table":
// 1 read, 0 another text, -1 with the reason for a heading not of this form.
int trigger_heading(const char* text, size_t length, a_trigger* t, std::string* why) {
    c_engine_tokens p(text, length);
    if (!p.take("create")) return 0;
    if (!p.take("trigger")) return 0;
    if (p.word("if")) return 0;
    if (!p.qualified(&t->owner, &t->name)) return unread(why, "Syntax error: trigger name");
    // The first event word wins and later ones are passed over, so in "UPDATE OF a, delete ON t"
    // the event stays 'U' and delete is merely a column. BEGIN before ON stops the scan, because
    // an ON found later would belong to the body.
    bool event = false;
    while (!p.done() && !p.word("on")) {
        if (p.word("before")) t->time = 'B';
        else if (p.word("after")) t->time = 'A';
        else if (p.word("instead")) t->time = 'I';
        else if (!event && p.word("insert")) t->event = 'I', event = true;
        else if (!event && p.word("delete")) t->event = 'D', event = true;
        else if (!event && p.word("update")) t->event = 'U', event = true;
        else if (p.word("begin")) return unread(why, "Syntax error: CREATE TRIGGER without ON");
        p.next();
    }
    if (!p.take("on")) return unread(why, "Syntax error: CREATE TRIGGER without ON");
    // The scan passes over words it does not know, so a heading that names no event is caught only
    // here.
    if (!event) return unread(why, "Syntax error: CREATE TRIGGER without INSERT, DELETE or UPDATE");
    return p.qualified(&t->table_owner, &t->table) ? 1 : unread(why, "Syntax error: CREATE TRIGGER ... ON");
}

// "DROP TRIGGER [owner.][table.]t": -1 with the reason for other names.
int drop_trigger(const char* text, size_t length, std::string* name, std::string* why) {
    c_engine_tokens p(text, length);
    if (!p.take("drop") || !p.take("trigger")) return 0;
    std::vector<std::string> n;
    if (!names(p, &n) || !p.only_end()) return unread(why, "Syntax error: DROP TRIGGER");
    *name = n.back();
    return 1;
}

// Gives a single-quoted SQL literal with inner quotes doubled: it's becomes 'it''s'. It reads up
// to the first zero byte, which engine_object_statement has ruled out for its texts. When memory
// is short the result is the word NULL.
std::string quoted(const std::string& v) {
    char* q = sqlite3_mprintf("%Q", v.c_str());
    std::string out = q != nullptr ? q : "NULL";
    sqlite3_free(q);
    return out;
}

// Gives a double-quoted identifier with inner double quotes doubled, so a"b becomes "a""b". It is
// for names in SQL text; values go through quoted.
std::string quoted_name(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Compiles the text without running it, so nothing is changed. The answer depends on the schema at
// this moment: a trigger on a table that does not exist yet is not taken. Finalizing the null
// statement of a failed compile does nothing.
bool sqlite_takes(sqlite3* db, const char* sql) {
    sqlite3_stmt* q = nullptr;
    const bool ok = sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK;
    sqlite3_finalize(q);
    return ok;
}

// The column that comes back is thrown away; only whether a row matched counts.
bool exists(sqlite3* db, const char* sql, const std::string& name) {
    std::string seen;
    return run(db, sql, {name}, &seen);
}

// ---- Carrying out ----

class c_runner {
public:
    // Made for one call of zr_object_statement. The handle is the connection that is running the
    // outer update, so the rows are written through the same connection and with its attached side
    // store.
    c_runner(sqlite3_context* context, a_engine_object_statements* d)
        : c_(context), d_(d), db_(sqlite3_context_db_handle(context)) {}

    // Each branch has to end in exactly one SQL result: done, failed or result_error. There is no
    // default branch, which lets the compiler point out a kind that was added but not handled.
    void carry_out(const a_object& o) {
        switch (o.kind) {
        case e_kind::message: return message(o);
        case e_kind::event: return event(o);
        case e_kind::alter_event: return alter_event(o);
        case e_kind::service: return service(o);
        case e_kind::comment:
        case e_kind::preserve: return comment(o);
        case e_kind::grant_execute: return grant_execute(o);
        case e_kind::replicate: return replicate(o);
        case e_kind::install_java: return install_java(o);
        }
    }

private:
    void done() {
        // Asks for the commit that engine_object_take_commit reports, so this must run only after
        // the last write has succeeded.
        d_->commit = true;
        // The update made by function_call tests the result against 1, so 0 matches no row: the
        // statement succeeds while zr_one itself stays unchanged.
        sqlite3_result_int(c_, 0);
    }
    // Reads the connection's latest error message, so it has to be called directly after the write
    // that failed, before another call on the connection replaces the message.
    void failed() { result_error(c_, -300, "40000", sqlite3_errmsg(db_)); }
    // The line goes in as an argument and not as the format, so a percent sign in an object's name
    // prints as it is.
    void log(const std::string& line) {
        if (d_->log != nullptr) d_->log->line(d_->who, "%s", line.c_str());
    }
    // The user new objects are filed under; DBA when no connection is attached.
    const char* owner() const { return d_->conn != nullptr ? engine_user_owner(d_->conn) : "DBA"; }

    // A user's id, made a user when the catalogue lacks it.
    bool user_id(const std::string& name, int64_t* id, bool make) {
        if (run(db_, "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1", {name}, nullptr, id)) return true;
        // With make false a missing user is simply a no, which callers answer with -140. Creators
        // of new objects are made on demand, whereas grantees and a service's USER must exist
        // already.
        if (!make) return false;
        // Its result is not looked at here; the second lookup decides whether the user is there
        // now.
        engine_catalog_add_user(db_, "zrcat", name.c_str(), false);
        return run(db_, "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1", {name}, nullptr, id);
    }
    // Runs one of the "highest id plus one" queries. With ids 1, 2 and 5 it gives 6, with an empty
    // table 1. The row must be inserted before the next id of that table is asked for, or both
    // would get the same one.
    bool next_id(const char* sql, int64_t* id) { return run(db_, sql, {}, nullptr, id); }

    void message(const a_object& o) {
        int64_t uid = 0;
        if (!user_id(owner(), &uid, true)) return failed();
        std::string seen;
        // Looks the number up before the insert so that a duplicate gets the server's "already
        // exists" error and not a second row.
        if (run(db_, "SELECT error FROM zrcat.SYSUSERMESSAGES WHERE error = ?1", {o.number}, &seen))
            return result_error(c_, -110, "52W07", "Item '" + std::to_string(o.number) + "' already exists");
        if (!run(db_, "INSERT INTO zrcat.SYSUSERMESSAGES(error, uid, description, langid) VALUES (?1, ?2, ?3, 0)",
                 {o.number, uid, o.text}))
            return failed();
        log("create message number=" + std::to_string(o.number));
        done();
    }

    // Event names match without regard to case, so Nightly and nightly are one event to CREATE,
    // ALTER and COMMENT alike.
    bool event_id(const std::string& name, int64_t* id) {
        return run(db_, "SELECT event_id FROM zrcat.SYSEVENT WHERE event_name = ?1 COLLATE NOCASE", {name}, nullptr,
                   id);
    }

    // Inserts in the order written, and qv_event_schedules lists by rowid, so the order survives.
    // It stops at the first row that cannot be written.
    bool add_schedules(int64_t event, const std::vector<a_schedule>& list) {
        for (const a_schedule& s : list)
            if (!run(db_, "INSERT INTO zrcat.SYSSCHEDULE(event_id, sched_name, sched_def) VALUES (?1, ?2, ?3)",
                     {event, s.name, s.definition}))
                return false;
        return true;
    }

    void event(const a_object& o) {
        const std::string& name = o.names[0];
        int64_t id = 0, creator = 0, type = 0;
        if (event_id(name, &id)) return result_error(c_, -110, "52W07", "Item '" + name + "' already exists");
        if (!user_id(owner(), &creator, true)) return failed();
        // Stays NULL when the event has no TYPE clause, so event_type_id tells "no type" from
        // every registered one.
        a_value type_value;
        if (!o.type.empty()) {
            // A type name not seen before is registered with the next free id instead of being
            // refused; later events with that name, in whatever case, share it.
            if (!run(db_, "SELECT event_type_id FROM zrcat.SYSEVENTTYPE WHERE name = ?1 COLLATE NOCASE", {o.type},
                     nullptr, &type)) {
                if (!next_id("SELECT coalesce(max(event_type_id), 0) + 1 FROM zrcat.SYSEVENTTYPE", &type) ||
                    !run(db_, "INSERT INTO zrcat.SYSEVENTTYPE(event_type_id, name) VALUES (?1, ?2)", {type, o.type}))
                    return failed();
            }
            type_value = a_value(type);
        }
        // An omitted clause left its text empty and is stored as NULL, so an event with a plain
        // handler has no external action and the other way round.
        auto text_or_null = [](const std::string& v) { return v.empty() ? a_value() : a_value(v); };
        const std::string location(1, o.location != 0 ? o.location : 'A');
        // The order of this chain matters: the id is drawn first, the event row uses it, and the
        // schedules refer to it. The first failure skips the rest.
        if (!next_id("SELECT coalesce(max(event_id), 0) + 1 FROM zrcat.SYSEVENT", &id) ||
            !run(db_,
                 "INSERT INTO zrcat.SYSEVENT(event_id, creator, event_name, enabled, location, event_type_id,"
                 " action, external_action, condition, remarks, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9,"
                 " NULL, NULL)",
                 {id, creator, name, o.enabled ? "Y" : "N", location, type_value, text_or_null(o.action),
                  text_or_null(o.external), text_or_null(o.condition)}) ||
            !add_schedules(id, o.schedules))
            return failed();
        log("create event name=" + name);
        done();
    }

    void alter_event(const a_object& o) {
        int64_t id = 0;
        if (!event_id(o.names[0], &id)) return result_error(c_, -141, "42W33", "Event '" + o.names[0] + "' not found");
        if (!add_schedules(id, o.schedules)) return failed();
        // The first schedule exists because read_statement accepts ALTER EVENT only with one.
        log("alter event name=" + o.names[0] + " schedule=" + o.schedules[0].name);
        done();
    }

    void service(const a_object& o) {
        const std::string& name = o.names[0];
        int64_t id = 0, uid = 0;
        if (run(db_, "SELECT service_id FROM zrcat.SYSWEBSERVICE WHERE service_name = ?1 COLLATE NOCASE", {name},
                nullptr, &id))
            return result_error(c_, -110, "52W07", "Item '" + name + "' already exists");
        a_value user;
        if (!o.user.empty()) {
            // The user a service runs as has to be known already; unlike a creator, it is not made
            // here.
            if (!user_id(o.user, &uid, false)) return result_error(c_, -140, "28000", "User ID '" + o.user + "' does not exist");
            user = a_value(uid);
        }
        const std::string url(1, o.url);
        if (!next_id("SELECT coalesce(max(service_id), 0) + 1 FROM zrcat.SYSWEBSERVICE", &id) ||
            !run(db_,
                 "INSERT INTO zrcat.SYSWEBSERVICE(service_id, service_name, service_type, auth_required,"
                 " secure_required, url_path, user_id, parameter, statement, remarks) VALUES (?1, ?2, ?3, ?4, ?5,"
                 " ?6, ?7, ?8, ?9, NULL)",
                 {id, name, o.service_type, o.auth ? "Y" : "N", o.secure ? "Y" : "N", url, user,
                  o.parameter.empty() ? a_value() : a_value(o.parameter),
                  o.statement.empty() ? a_value() : a_value(o.statement)}))
            return failed();
        log("create service name=" + name);
        done();
    }

    // A procedure's id by [owner.]name.
    bool procedure_id(const std::vector<std::string>& n, int64_t* id) {
        const std::string& name = n.back();
        // The owner is the last name but one: {dba, p} gives dba, and a single name gives NULL.
        // NULL switches the owner test in the query off, and the lowest proc_id then wins among
        // procedures of the same name.
        const a_value owner = n.size() >= 2 ? a_value(n[n.size() - 2]) : a_value();
        return run(db_,
                   "SELECT p.proc_id FROM zrcat.SYSPROCEDURE p JOIN zrcat.SYSUSERPERM u ON u.user_id = p.creator"
                   " WHERE p.proc_name = ?1 COLLATE NOCASE AND (?2 IS NULL OR u.user_name = ?2) ORDER BY p.proc_id"
                   " LIMIT 1",
                   {name, owner}, nullptr, id);
    }

    // COMMENT ON (remarks) and COMMENT TO PRESERVE FORMAT (source): the
    // object's column, by its last name.
    void comment(const a_object& o) {
        const bool source = o.kind == e_kind::preserve;
        // A column's name cannot be bound as a parameter, so it is formatted into the SQL. It is
        // always one of these two words, while the text and the id are bound.
        const char* column = source ? "source" : "remarks";
        const a_value value = o.has_text ? a_value(o.text) : a_value();
        const std::string& name = o.names.back();
        char* sql = nullptr;
        int64_t id = 0;
        if (o.what == "PROCEDURE") {
            if (!procedure_id(o.names, &id))
                return result_error(c_, -265, "42W20", "Procedure '" + name + "' not found");
            sql = sqlite3_mprintf("UPDATE zrcat.SYSPROCEDURE SET %s = ?1 WHERE proc_id = ?2", column);
        } else if (o.what == "TRIGGER") {
            if (!run(db_, "SELECT trigger_id FROM zrcat.zr_triggers WHERE trigger_name = ?1", {name}, nullptr, &id))
                return result_error(c_, -141, "42W33", "Trigger '" + name + "' not found");
            sql = sqlite3_mprintf("UPDATE zrcat.zr_triggers SET %s = ?1 WHERE trigger_id = ?2", column);
        } else if (o.what == "EVENT") {
            if (!event_id(name, &id)) return result_error(c_, -141, "42W33", "Event '" + name + "' not found");
            sql = sqlite3_mprintf("UPDATE zrcat.SYSEVENT SET %s = ?1 WHERE event_id = ?2", column);
        } else if (o.what == "SERVICE") {
            if (!run(db_, "SELECT service_id FROM zrcat.SYSWEBSERVICE WHERE service_name = ?1 COLLATE NOCASE", {name},
                     nullptr, &id))
                return result_error(c_, -141, "42W33", "Service '" + name + "' not found");
            sql = sqlite3_mprintf("UPDATE zrcat.SYSWEBSERVICE SET %s = ?1 WHERE service_id = ?2", column);
        } else {
            // A view's source; its row in the records when CREATE VIEW made none.
            std::string seen;
            // Asks SQLite whether the view exists, and takes its name back as SQLite spells it, so
            // the record and the log line carry that spelling and not the one in the comment.
            if (!run(db_,
                     "SELECT name FROM main.sqlite_master WHERE type = 'view' AND name = ?1 COLLATE NOCASE", {name},
                     &seen))
                return result_error(c_, -141, "42W33", "Table '" + name + "' not found");
            // Only the source changes when the row exists; the view_def that CREATE VIEW recorded
            // stays. The conflict is found through the primary key, which ignores case.
            if (!run(db_,
                     "INSERT INTO zrcat.zr_view_defs(view_name, source) VALUES (?1, ?2) ON CONFLICT(view_name) DO"
                     " UPDATE SET source = excluded.source",
                     {seen, value}))
                return failed();
            log("preserve format view=" + seen);
            return done();
        }
        // A null text means that memory ran out while formatting. The text is freed before the
        // outcome is examined, so both ways out release it.
        const bool ok = sql != nullptr && run(db_, sql, {value, id});
        sqlite3_free(sql);
        if (!ok) return failed();
        log(std::string(source ? "preserve format " : "comment ") + o.what + "=" + name);
        done();
    }

    void grant_execute(const a_object& o) {
        int64_t id = 0;
        if (!procedure_id(o.names, &id))
            return result_error(c_, -265, "42W20", "Procedure '" + o.names.back() + "' not found");
        // Users are handled one after the other, and the first unknown name ends the statement
        // with an error, so done is reached only when all of them were found.
        for (const std::string& u : o.users) {
            int64_t grantee = 0;
            if (!user_id(u, &grantee, false)) return result_error(c_, -140, "28000", "User ID '" + u + "' does not exist");
            // The NOT EXISTS test keeps one row for each procedure and user, so granting the same
            // right again adds nothing.
            if (!run(db_,
                     "INSERT INTO zrcat.SYSPROCPERM(proc_id, grantee) SELECT ?1, ?2 WHERE NOT EXISTS (SELECT 1 FROM"
                     " zrcat.SYSPROCPERM WHERE proc_id = ?1 AND grantee = ?2)",
                     {id, grantee}))
                return failed();
            log("grant execute procedure=" + o.names.back() + " user=" + u);
        }
        done();
    }

    void replicate(const a_object& o) {
        int64_t id = 0;
        if (!procedure_id(o.names, &id))
            return result_error(c_, -265, "42W20", "Procedure '" + o.names.back() + "' not found");
        if (!run(db_, "UPDATE zrcat.SYSPROCEDURE SET replicate = ?1 WHERE proc_id = ?2", {o.on ? "Y" : "N", id}))
            return failed();
        log("alter procedure=" + o.names.back() + " replicate=" + (o.on ? "on" : "off"));
        done();
    }

    void install_java(const a_object& o) {
        a_engine_sql* s = d_->conn != nullptr ? d_->conn->sql : nullptr;
        bool binary = false, is_null = false;
        const uint8_t* data = nullptr;
        size_t size = 0;
        // The variable is found by its full name as written, in the connection that runs the
        // statement. The bytes come back as a pointer and a length, with no copy made yet.
        if (s == nullptr || !engine_variable_value(s->variables, o.variable.data(), o.variable.size(), &binary,
                                                   &is_null, &data, &size))
            return result_error(c_, -260, "42W14", "Variable '" + o.variable + "' not found");
        std::string name, why;
        // NULL is ruled out before the bytes are examined. The class name comes from the class
        // file itself, as the statement never gives it.
        if (is_null || !engine_java_class_name(data, size, &name, &why))
            return result_error(c_, -131, "42W04", "Not a Java class file: " + (is_null ? "NULL" : why));
        int64_t creator = 0, jar = 0, component = 0, class_id = 0, old = 0;
        if (!user_id(owner(), &creator, true)) return failed();
        // The current version of a class is the row whose replaced_by is NULL; older versions stay
        // in the table. UPDATE for a class that is not there yet simply installs it.
        const bool had = run(db_,
                             "SELECT class_id FROM zrcat.SYSJAVACLASS WHERE class_name = ?1 AND replaced_by IS NULL",
                             {name}, nullptr, &old);
        if (had && !o.update) return result_error(c_, -110, "52W07", "Item '" + name + "' already exists");
        // Remains NULL without a JAR clause; the component and the class are then filed under no
        // archive. A jar already known by name is used again, so its later classes join it.
        a_value jar_value;
        if (!o.jar.empty()) {
            if (!run(db_, "SELECT jar_id FROM zrcat.SYSJAR WHERE jar_name = ?1", {o.jar}, nullptr, &jar)) {
                if (!next_id("SELECT coalesce(max(jar_id), 0) + 1 FROM zrcat.SYSJAR", &jar) ||
                    !run(db_,
                         "INSERT INTO zrcat.SYSJAR(jar_id, creator, jar_name, create_time, update_time) VALUES (?1,"
                         " ?2, ?3, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                         {jar, creator, o.jar}))
                    return failed();
            }
            jar_value = a_value(jar);
        }
        // A named copy, because the value is made from its address and the string must live until
        // the insert has run.
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        // The component goes in first, as the class row carries its id. For an update the new
        // class row must exist before the old one is marked: with row 3 current, row 4 is inserted
        // and row 3 then gets replaced_by 4, leaving one current row.
        if (!next_id("SELECT coalesce(max(component_id), 0) + 1 FROM zrcat.SYSJARCOMPONENT", &component) ||
            !run(db_,
                 "INSERT INTO zrcat.SYSJARCOMPONENT(component_id, jar_id, component_name, component_type,"
                 " create_time, contents) VALUES (?1, ?2, ?3, 'C', CURRENT_TIMESTAMP, ?4)",
                 {component, jar_value, name, a_value::bytes(&bytes)}) ||
            !next_id("SELECT coalesce(max(class_id), 0) + 1 FROM zrcat.SYSJAVACLASS", &class_id) ||
            !run(db_,
                 "INSERT INTO zrcat.SYSJAVACLASS(class_id, replaced_by, creator, jar_id, type_id, class_name,"
                 " public, component_id, create_time, update_time) VALUES (?1, NULL, ?2, ?3, NULL, ?4, 'Y', ?5,"
                 " CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                 {class_id, creator, jar_value, name, component}))
            return failed();
        // An update leaves the class it replaces listed as replaced.
        if (had && !run(db_, "UPDATE zrcat.SYSJAVACLASS SET replaced_by = ?1 WHERE class_id = ?2", {class_id, old}))
            return failed();
        log("install java class=" + name + " jar=" + o.jar);
        done();
    }

    sqlite3_context* c_;
    a_engine_object_statements* d_;
    sqlite3* db_;
};

void object_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* d = static_cast<a_engine_object_statements*>(sqlite3_user_data(context));
    // Null for a NULL or empty argument as well as for a wrong argument count; all of them end as
    // a syntax error below.
    const char* text = argc == 1 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 1 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    auto* o = new a_object;
    std::string why;
    // Reads the statement a second time from its bytes, because nothing parsed is carried over
    // from engine_object_statement. Answer 0 leaves no reason behind, hence the plain "Syntax
    // error".
    if (text == nullptr || read_statement(text, length, o, &why) != 1)
        result_error(context, -131, "42W04", why.empty() ? "Syntax error" : why);
    else
        c_runner(context, d).carry_out(*o);
    delete o;
}

// zr_procedure_keep(text, owner): CREATE PROCEDURE and FUNCTION carried out
// (engine_procedures.h); in the connection's transaction, as before.
void procedure_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* d = static_cast<a_engine_object_statements*>(sqlite3_user_data(context));
    const char* text = argc == 2 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 2 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    // A NULL or empty owner falls back to DBA, since the blob pointer is null for both.
    const std::string user = argc == 2 && sqlite3_value_blob(argv[1]) != nullptr
                                 ? std::string(static_cast<const char*>(sqlite3_value_blob(argv[1])),
                                               static_cast<size_t>(sqlite3_value_bytes(argv[1])))
                                 : std::string("DBA");
    int32_t code = 0;
    const char* state = "";
    std::string why;
    if (text == nullptr) return result_error(context, -131, "42W04", "Syntax error");
    // The code, state and reason come from the procedure reader and are passed on unchanged. The
    // commit flag is not touched on either way out.
    if (!engine_procedure_keep(sqlite3_context_db_handle(context), text, length, user.c_str(), &code, &state, &why))
        return result_error(context, code, state, why);
    if (d->log != nullptr) d->log->line(d->who, "keep procedure owner=%s", user.c_str());
    sqlite3_result_int(context, 0);
}

// Run each time the tables are ensured, so every entry carries IF NOT EXISTS. A column added here
// reaches new side stores only; existing ones need an ALTER as for SYSPROCEDURE. COLLATE NOCASE on
// the view and trigger names is what makes lookups without a collation of their own ignore case.
constexpr char kTables[] =
    "CREATE TABLE IF NOT EXISTS zrcat.zr_view_defs(view_name TEXT COLLATE NOCASE PRIMARY KEY, view_def TEXT,"
    " source TEXT);"
    "CREATE TABLE IF NOT EXISTS zrcat.zr_triggers(trigger_id INTEGER, trigger_name TEXT COLLATE NOCASE,"
    " table_name TEXT COLLATE NOCASE, event CHAR(1), trigger_time CHAR(1), trigger_defn TEXT, remarks TEXT,"
    " source TEXT, fires INTEGER);"
    "CREATE TABLE IF NOT EXISTS zrcat.zr_proc_parms(proc_id INTEGER, parm_id INTEGER, parm_type INTEGER, mode TEXT,"
    " declared TEXT, parm_name TEXT, dflt TEXT);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSPROCPERM(proc_id INTEGER, grantee INTEGER);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSUSERMESSAGES(error INTEGER, uid INTEGER, description VARCHAR(255),"
    " langid SMALLINT);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSEVENT(event_id INTEGER, creator INTEGER, event_name VARCHAR(128),"
    " enabled CHAR(1), location CHAR(1), event_type_id INTEGER, action LONG VARCHAR, external_action LONG VARCHAR,"
    " condition LONG VARCHAR, remarks LONG VARCHAR, source LONG VARCHAR);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSEVENTTYPE(event_type_id INTEGER, name VARCHAR(128),"
    " description LONG VARCHAR);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSSCHEDULE(event_id INTEGER, sched_name VARCHAR(128),"
    " sched_def LONG VARCHAR);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSWEBSERVICE(service_id INTEGER, service_name VARCHAR(128),"
    " service_type VARCHAR(40), auth_required CHAR(1), secure_required CHAR(1), url_path CHAR(1), user_id INTEGER,"
    " parameter LONG VARCHAR, statement LONG VARCHAR, remarks LONG VARCHAR);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSJARCOMPONENT(component_id INTEGER, jar_id INTEGER,"
    " component_name LONG VARCHAR, component_type CHAR(1), create_time TIMESTAMP, contents LONG BINARY,"
    " remarks LONG VARCHAR);";

// Per connection: a procedure's parameters and grants go with it (a
// trigger's statements name their tables without the schema).
constexpr char kTriggers[] =
    "CREATE TEMP TRIGGER IF NOT EXISTS zr_procedure_gone AFTER DELETE ON zrcat.SYSPROCEDURE BEGIN"
    " DELETE FROM zr_proc_parms WHERE proc_id = OLD.proc_id;"
    " DELETE FROM SYSPROCPERM WHERE proc_id = OLD.proc_id; END;";

bool has_column(sqlite3* db, const char* table, const char* column) {
    std::string seen;
    char* sql = sqlite3_mprintf("SELECT name FROM pragma_table_info(%Q, 'zrcat') WHERE name = ?1", table);
    const bool found = sql != nullptr && run(db, sql, {column}, &seen);
    sqlite3_free(sql);
    return found;
}

// Fills in the caller's code, state and reason and returns error, so a refusal is one return
// statement. A reason longer than the buffer is cut to why_size.
e_table_statement refuse(int32_t* code, const char** state, char* why, size_t why_size, int32_t c, const char* s,
                         const std::string& text) {
    *code = c;
    *state = s;
    ut_snprintf(why, why_size, "%s", text.c_str());
    return e_table_statement::error;
}

// The one-row update that hands the statement's bytes to `function`.
bool function_call(const char* function, const char* text, size_t length, c_engine_buf* sql) {
    // The text travels as a hex literal, so quotes, comments and semicolons in it mean nothing to
    // SQLite: abc becomes X'616263'. The SQL is therefore somewhat longer than twice the
    // statement. The zero byte at the end makes it a C string; false means that memory ran out.
    sql->clear();
    return sql->append_text("UPDATE temp.zr_one SET v = v WHERE ") && sql->append_text(function) &&
           sql->append_text("(X'") && engine_append_hex(sql, reinterpret_cast<const uint8_t*>(text), length) &&
           sql->append_text("') = 1") && sql->put_u8(0);
}

// Replaces whatever the buffer held, including a translated text, so the new text has to be built
// completely before this call.
bool set_text(c_engine_buf* sql, const std::string& text) {
    sql->clear();
    return sql->append(text.data(), text.size()) && sql->put_u8(0);
}

// "CALL [dbo.]qv_event_schedules( n )" (qv_recompile_views is the users'
// statements' built-in).
int builtin_call(const char* text, size_t length, std::string* sql, std::string* why) {
    c_engine_tokens p(text, length);
    if (!p.take("call")) return 0;
    // A leading dbo counts only with its dot; "CALL dbo" followed by something else is another
    // statement and answers 0.
    if (p.take("dbo") && !(p.symbol('.') && (p.next(), true))) return 0;
    if (!p.take("qv_event_schedules")) return 0;
    const auto bad = [&] { return unread(why, "Syntax error: procedure call"); };
    if (!p.symbol('(')) return bad();
    p.next();
    if (p.done() || p.tok().kind != 'w') return bad();
    const std::string n(p.text() + p.tok().at, p.tok().n);
    p.next();
    // The number is pasted into the query, so only digits are let through, ten at most. "CALL
    // dbo.qv_event_schedules(7)" becomes a select with "event_id = 7", in the order the schedules
    // were added.
    for (char c : n)
        if (c < '0' || c > '9' || n.size() > 10) return bad();
    if (!p.symbol(')')) return bad();
    p.next();
    if (!p.only_end()) return bad();
    *sql = "SELECT sched_name, sched_def FROM zrcat.SYSSCHEDULE WHERE event_id = " + n + " ORDER BY rowid";
    return 1;
}

}  // namespace

bool engine_object_tables(sqlite3* db) {
    // Needs the side store attached under the name zrcat. The first table that cannot be made ends
    // it with false, whereas a failed ALTER further down is passed over.
    if (sqlite3_exec(db, kTables, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // A side store made before procedures kept their source gains the column.
    if (!has_column(db, "SYSPROCEDURE", "source"))
        (void)sqlite3_exec(db, "ALTER TABLE zrcat.SYSPROCEDURE ADD COLUMN source TEXT", nullptr, nullptr, nullptr);
    return true;
}

// Only reads: it needs no connection and changes nothing. The answers are 1 for a statement of
// this file, 0 for others and -1 with the reason in why. The readers run in turn and the first
// that knows the text decides.
int engine_object_statement_read(const char* text, size_t length, std::string* why) {
    if (text == nullptr) return 0;
    a_object o;
    const int r = read_statement(text, length, &o, why);
    if (r != 0) return r;
    std::string owner, name, sql;
    a_trigger t;
    if (const int v = view_heading(text, length, &owner, &name, why); v != 0) return v;
    if (const int v = trigger_heading(text, length, &t, why); v != 0) return v;
    if (const int v = drop_trigger(text, length, &name, why); v != 0) return v;
    return builtin_call(text, length, &sql, why);
}

e_table_statement engine_object_statement(a_engine_object_statements* o, a_engine_table_statements* tables,
                                          const char* text, size_t length, const char* user,
                                          const a_dialect_owners* owners, bool ignore_case, c_engine_buf* sql,
                                          int32_t* code, const char** state, char* why, size_t why_size) {
    // Without the connection's state there is nothing to record into, so the text counts as none
    // of these statements.
    if (o == nullptr || tables == nullptr || text == nullptr) return e_table_statement::none;
    // Most statements are none of these: their first word says so before
    // the text is read any further.
    size_t first = 0, first_n = 0;
    if (!engine_first_word(text, length, &first, &first_n)) return e_table_statement::none;
    bool candidate = false;
    // The lengths are compared first, so "created" does not pass for "create". A statement added
    // to the readers with a new first word has to be listed here as well, or it never reaches
    // them.
    for (const char* w : {"comment", "create", "alter", "grant", "install", "call", "drop"})
        candidate = candidate || (strlen(w) == first_n && ut_strnicmp(text + first, w, first_n) == 0);
    if (!candidate) return e_table_statement::none;
    // The texts below are handled as C strings, which a zero byte would cut short, so such a
    // statement is left alone.
    if (memchr(text, 0, length) != nullptr) return e_table_statement::none;
    sqlite3* db = o->conn != nullptr && o->conn->sql != nullptr ? o->conn->sql->db : nullptr;
    if (db == nullptr) return e_table_statement::none;
    const std::string creator = user != nullptr && user[0] != '\0' ? user : "DBA";
    auto oom = [&] { return refuse(code, state, why, why_size, -300, "40000", "Out of memory"); };
    auto syntax = [&](const std::string& w) { return refuse(code, state, why, why_size, -131, "42W04", w); };

    std::string builtin, reason;
    // Tried first because it needs no side effects: the call is turned into a plain select and the
    // rows come from running that.
    switch (builtin_call(text, length, &builtin, &reason)) {
    case 1: return set_text(sql, builtin) ? e_table_statement::sql : oom();
    case -1: return syntax(reason);
    default: break;
    }

    a_object object;
    switch (read_statement(text, length, &object, &reason)) {
    case 1:
        // A literal the text ends in would take the clauses after it (an
        // event's handler into its condition) and keep them as its text. A
        // preserved source between braces is no statement's text.
        if (object.kind != e_kind::preserve && !engine_text_closed(text, length))
            return syntax("Syntax error: a quoted text, name or comment is not closed");
        // Nothing is written yet. The caller gets SQL whose run calls object_function, and that
        // carries the statement out.
        return function_call("zr_object_statement", text, length, sql) ? e_table_statement::sql : oom();
    case -1: return syntax(reason);
    default: break;
    }

    // SQLite's text of a view or trigger: the dialect's, owners gone.
    auto translate = [&](c_engine_buf* out) {
        // An unchanged text is not in the buffer, so it is copied there with its closing zero
        // byte. False covers both a statement that is too long and a failed copy.
        out->clear();
        switch (engine_dialect_translate(text, length, out, ignore_case, owners)) {
        case e_dialect::translated: return true;
        case e_dialect::same: return out->append(text, length) && out->put_u8(0);
        case e_dialect::too_long: break;
        }
        return false;
    };
    // Kept apart from the translated text: the records store the statement as the user wrote it,
    // owners included, while SQLite runs the translation.
    const std::string given(text, length);
    std::string owner, name;
    switch (view_heading(text, length, &owner, &name, &reason)) {
    case 1: {
        // A view without a qualifier belongs to the user who creates it.
        if (owner.empty()) owner = creator;
        // The owner is a user from now on, so the dialect takes its qualifier off.
        engine_catalog_add_user(db, "zrcat", owner.c_str(), false);
        if (!translate(sql)) return syntax("Statement too long");
        // The creator's row is replaced outright, but the view's row is updated in place, so a
        // source stored earlier by COMMENT TO PRESERVE FORMAT is not lost when the view is made
        // again.
        const std::string records = "INSERT OR REPLACE INTO zrcat.zr_creators(name, creator) VALUES (" +
                                    quoted(name) + ", " + quoted(owner) +
                                    ");\nINSERT INTO zrcat.zr_view_defs(view_name, view_def) VALUES (" +
                                    quoted(name) + ", " + quoted(given) +
                                    ") ON CONFLICT(view_name) DO UPDATE SET view_def = excluded.view_def;\n";
        const std::string runs = engine_table_statements_await(tables, reinterpret_cast<const char*>(sql->data()),
                                                               records);
        return set_text(sql, runs) ? e_table_statement::sql : oom();
    }
    case -1: return syntax(reason);
    default: break;
    }

    a_trigger t;
    switch (trigger_heading(text, length, &t, &reason)) {
    case 1: {
        // Has to come before the translation, so that the table's qualifier is known as a user's
        // name and is taken off.
        if (!t.table_owner.empty()) engine_catalog_add_user(db, "zrcat", t.table_owner.c_str(), false);
        if (!translate(sql)) return syntax("Statement too long");
        std::string runs = reinterpret_cast<const char*>(sql->data());
        // A text SQLite does not take is kept and never fires.
        const bool fires = sqlite_takes(db, runs.c_str());
        // With an empty text only the record is written. Its fires column then holds 0, which
        // tells a kept trigger from one that SQLite also has.
        if (!fires) runs.clear();
        if (exists(db, "SELECT trigger_name FROM zrcat.zr_triggers WHERE trigger_name = ?1", t.name))
            return refuse(code, state, why, why_size, -110, "52W07", "Item '" + t.name + "' already exists");
        // The id is computed inside the insert itself; an aggregate without GROUP BY gives one row
        // even from an empty table, so the first trigger gets 1. Names and the statement go in as
        // quoted literals, the two letters come from the fixed set of trigger_heading.
        const std::string records =
            "INSERT INTO zrcat.zr_triggers(trigger_id, trigger_name, table_name, event, trigger_time, trigger_defn,"
            " fires) SELECT coalesce(max(trigger_id), 0) + 1, " +
            quoted(t.name) + ", " + quoted(t.table) + ", '" + std::string(1, t.event) + "', '" +
            std::string(1, t.time) + "', " + quoted(given) + ", " + (fires ? "1" : "0") +
            " FROM zrcat.zr_triggers;\n";
        runs = engine_table_statements_await(tables, runs, records);
        return set_text(sql, runs) ? e_table_statement::sql : oom();
    }
    case -1: {
        // SQLite's own form without the server's heading stays SQLite's.
        return e_table_statement::none;
    }
    default: break;
    }

    switch (drop_trigger(text, length, &name, &reason)) {
    case 1: {
        // The two places can differ: a trigger that never fires is in the records only, and one
        // made in SQLite's own form is in SQLite only.
        const bool sqlite_has =
            exists(db, "SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND name = ?1 COLLATE NOCASE", name);
        const bool kept = exists(db, "SELECT trigger_name FROM zrcat.zr_triggers WHERE trigger_name = ?1", name);
        // Without a record the statement is SQLite's to carry out, and so is its error for a name
        // that does not exist.
        if (!kept) return e_table_statement::none;
        const std::string records = "DELETE FROM zrcat.zr_triggers WHERE trigger_name = " + quoted(name) + ";\n";
        // A trigger SQLite never took has nothing to drop there, so the text is empty and only its
        // record goes.
        const std::string runs =
            engine_table_statements_await(tables, sqlite_has ? "DROP TRIGGER " + quoted_name(name) : "", records);
        return set_text(sql, runs) ? e_table_statement::sql : oom();
    }
    default: break;
    }
    return e_table_statement::none;
}

// Registers the two functions on this database handle and returns their shared state, which the
// caller owns and gives back through engine_object_statements_detach.
a_engine_object_statements* engine_object_statements_attach(sqlite3* db, a_engine_conn* conn) {
    auto* o = new a_engine_object_statements;
    o->conn = conn;
    // SQLite keeps the bare pointer and is given no destructor, so the state must not be deleted
    // while a statement on this handle can still call the function.
    sqlite3_create_function(db, "zr_object_statement", 1, SQLITE_UTF8, o, object_function, nullptr, nullptr);
    sqlite3_create_function(db, "zr_procedure_keep", 2, SQLITE_UTF8, o, procedure_function, nullptr, nullptr);
    // Without a side store the trigger is not made; nothing needs it then.
    (void)sqlite3_exec(db, kTriggers, nullptr, nullptr, nullptr);
    return o;
}

void engine_object_statements_detach(a_engine_object_statements* o) { delete o; }

// Called ahead of a request's statements so that their log lines go to the right place. Both
// pointers are borrowed and stay in use until the next call replaces them.
void engine_object_statements_request(a_engine_object_statements* o, c_engine_log* log, const char* who) {
    if (o == nullptr) return;
    o->log = log;
    o->who = who;
}

// Reads the flag and clears it in one step, so a successful statement leads to one commit; a
// second call without a new statement answers false.
bool engine_object_take_commit(a_engine_object_statements* o) {
    if (o == nullptr || !o->commit) return false;
    o->commit = false;
    return true;
}
