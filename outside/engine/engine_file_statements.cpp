// The whole-file statements (engine_file_statements.h): reading them and
// carrying them out.
#include "outside/engine/engine_file_statements.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_database_file.h"
#include "outside/engine/engine_words.h"
#include "outside/engine/engine_literal_rule.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_str.h"

// Runs the statements that make, copy or change whole database files from inside SQLite. The
// rewrite step parses a text to accept or refuse it, then wraps the text as hex in an update that
// calls zr_file_statement. When that update runs, the function parses the same bytes again,
// carries the statement out and hands SQLite either 0 or an error text. Attach creates the
// connection's state and registers the function with it. The request call refreshes the log, name
// and page size before statements run, and detach must wait until the handle can no longer call
// the function.
struct a_engine_file_statements : public c_utils_base {
    a_engine_conn* conn = nullptr;
    c_engine_log* log = nullptr;
    // Borrowed like the log, not copied: the text must stay valid for as long as statements of the
    // current request can run.
    const char* who = "";
    uint32_t page_size = 4096;  // the server's "-gp": of databases made without PAGE SIZE
};

namespace {

// The value 0 to 15 of a hex digit in either case, so 'c' gives 12. The -1 for other characters
// lets callers test with >= 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// On false, *at is unchanged but out may already hold part of the literal, so callers must not use
// it. For the six characters 'a''b' the result is a'b and *at moves from 0 to 6.
bool engine_read_literal(const char* text, size_t length, size_t* at, c_engine_buf* out) {
    out->clear();
    size_t i = *at;
    if (i >= length || text[i] != '\'') return false;
    ++i;
    while (i < length) {
        const char c = text[i];
        if (c == '\'') {
            // A quote followed by another quote is one quote of the content. This has to be tested
            // before the literal is taken as ended.
            if (i + 1 < length && text[i + 1] == '\'') {
                if (!out->put_u8('\'')) return false;
                i += 2;
                continue;
            }
            *at = i + 1;
            return true;
        }
        // A backslash that is the last byte of the text, or any backslash while escapes are off,
        // is copied below as an ordinary character.
        if (c == '\\' && i + 1 < length && engine_literal_escapes()) {
            const char e = text[i + 1];
            int hi = -1, lo = -1;
            // Both digits must lie inside the text and be valid: \x41 gives hi 4 and lo 1, hence
            // the byte 0x41. With \x4G the test fails and the backslash is kept as written.
            if (e == 'x' && i + 3 < length && (hi = hex_digit(text[i + 2])) >= 0 &&
                (lo = hex_digit(text[i + 3])) >= 0) {
                if (!out->put_u8((uint8_t)(hi << 4 | lo))) return false;
                i += 4;
                continue;
            }
            // Zero means the pair is no escape. Then only the backslash is copied below, and the
            // next pass reads the character after it, so \q stays two characters.
            const char plain = e == '\\' ? '\\' : e == '\'' ? '\'' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : 0;
            if (plain != 0) {
                if (!out->put_u8((uint8_t)plain)) return false;
                i += 2;
                continue;
            }
        }
        // A character whole: its later byte is no quote and no backslash.
        const size_t n = engine_char_length(text, i, length);
        if (!out->append(text + i, n)) return false;
        i += n;
    }
    // The text ran out before a closing quote.
    return false;
}

namespace {

// ---- Reading ----

enum class e_kind { create, compressed, expanded, write_file, alter_write_file, upgrade, remove_java, start_java };

// These words go into the log line, so changing one changes what readers of the log see.
const char* kind_name(e_kind k) {
    switch (k) {
        case e_kind::create: return "create";
        case e_kind::compressed: return "compress";
        case e_kind::expanded: return "expand";
        case e_kind::write_file: return "create-writefile";
        case e_kind::alter_write_file: return "alter-writefile";
        case e_kind::upgrade: return "upgrade";
        case e_kind::remove_java: return "remove-java";
        case e_kind::start_java: return "start-java";
    }
    return "?";
}

// One statement as read: its names as NUL-terminated texts.
struct a_statement : public c_utils_base {
    e_kind kind = e_kind::create;
    char file[kEnginePathMax] = {};   // the file made, changed or copied to
    char other[kEnginePathMax] = {};  // FROM, FOR DATABASE, REFERENCES
    char new_name[kEnginePathMax] = {};
    char log[kEnginePathMax] = {};
    char mirror[kEnginePathMax] = {};
    // On by default, because CREATE DATABASE without a LOG clause still gets a log named after the
    // file. The write file reader turns it off before reading its clauses.
    bool log_given = false, log_on = true;
    uint32_t page_size = 0;  // 0: the server's
    // Only matters when there is no key: a key selects the stronger cipher whatever this says.
    bool encrypted = false;
    char key[kEngineDbKeyMax] = {};
    a_engine_dbprops props;  // the other clauses of CREATE DATABASE
    int java = -1;           // UPGRADE: -1 not said, 0 off, 1 on
    // The same three states as java, so that a clause left out keeps the recorded setting.
    int jorvalde = -1;
};

using c_words = c_engine_words;

// Returns false so that a reader can report and leave in one expression. In "at_end() ||
// fail(...)" the message is written only when text is left over.
bool fail(char* why, size_t size, const char* text) {
    snprintf(why, size, "%s", text);
    return false;
}

// "STORE TYPE" and what follows: a literal, or the rest of the text with a
// last "ZKE COMPATIBLE" taken off.
bool store_type(c_words* w, a_statement* st) {
    // A quoted type ends at its closing quote, so other clauses may follow it. An unquoted type
    // claims the remaining text and therefore has to come last, except for ZKE COMPATIBLE.
    if (w->peek_quote()) return w->literal(st->props.store_type, sizeof st->props.store_type);
    const char* p = nullptr;
    size_t len = 0;
    w->rest(&p, &len);
    static const char kZke[] = "ZKE COMPATIBLE";
    // Leaves out the terminating NUL, giving 14.
    const size_t z = sizeof kZke - 1;
    // The suffix counts only as separate words. "ABC ZKE COMPATIBLE" has 18 characters, the blank
    // at index 3 passes the test, and the type becomes "ABC" after trimming. "ABCZKE COMPATIBLE"
    // is kept whole as a type.
    if (len >= z && ut_strnicmp(p + len - z, kZke, z) == 0 &&
        (len == z || p[len - z - 1] == ' ' || p[len - z - 1] == '\t')) {
        st->props.bits |= kEngineDbZke;
        len -= z;
        while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t')) --len;
    }
    // Empty when the suffix was all there was: a type is still required. The upper bound leaves
    // room for the NUL.
    if (len == 0 || len >= sizeof st->props.store_type) return false;
    memcpy(st->props.store_type, p, len);
    st->props.store_type[len] = '\0';
    return true;
}

// After the file name the clauses may come in any order. Rules that tie two clauses together are
// therefore checked only after the loop.
bool read_create_database(c_words* w, a_statement* st, char* why, size_t size) {
    if (!w->literal(st->file, sizeof st->file)) return fail(why, size, "CREATE DATABASE needs a file name");
    bool on = false;
    while (!w->at_end()) {
        if (w->word("LOG")) {
            st->log_given = true;
            if (w->word("OFF")) {
                st->log_on = false;
            } else if (!w->word("ON") || !w->literal(st->log, sizeof st->log) || st->log[0] == '\0') {
                return fail(why, size, "LOG needs ON and a file name, or OFF");
            }
        } else if (w->word("MIRROR")) {
            if (!w->literal(st->mirror, sizeof st->mirror)) return fail(why, size, "MIRROR needs a file name");
        } else if (w->word("CASE")) {
            // IGNORE is the default, so it is consumed without setting a bit.
            if (w->word("RESPECT")) st->props.bits |= kEngineDbCaseRespect;
            else if (!w->word("IGNORE")) return fail(why, size, "CASE needs RESPECT or IGNORE");
        } else if (w->words("PASSWORD", "CASE")) {
            if (w->word("RESPECT")) st->props.bits |= kEngineDbPasswordCase;
            else if (!w->word("IGNORE")) return fail(why, size, "PASSWORD CASE needs RESPECT or IGNORE");
        } else if (w->words("PAGE", "SIZE")) {
            // Only the number is read here; create_database checks its range.
            if (!w->number(&st->page_size)) return fail(why, size, "PAGE SIZE needs a number");
        } else if (w->word("COLLATION")) {
            if (!w->literal(st->props.collation, sizeof st->props.collation))
                return fail(why, size, "COLLATION needs a label");
        } else if (w->word("ENCRYPTED")) {
            if (!w->on_off(&st->encrypted)) return fail(why, size, "ENCRYPTED needs ON or OFF");
        } else if (w->word("KEY")) {
            if (!w->literal(st->key, sizeof st->key)) return fail(why, size, "KEY needs a key");
        } else if (w->word("ALGORITHM")) {
            if (!w->literal(st->props.algorithm, sizeof st->props.algorithm))
                return fail(why, size, "ALGORITHM needs a name");
        } else if (w->words("BLANK", "PADDING")) {
            if (!w->on_off(&on)) return fail(why, size, "BLANK PADDING needs ON or OFF");
            if (on) st->props.bits |= kEngineDbBlankPadding;
        } else if (w->word("CHECKSUM")) {
            if (!w->on_off(&st->props.checksums)) return fail(why, size, "CHECKSUM needs ON or OFF");
        } else if (w->word("JAVA")) {
            // JDK is tried before ON and OFF, and naming a version also turns Java on.
            if (w->word("JDK")) {
                if (!w->literal(st->props.jdk, sizeof st->props.jdk)) return fail(why, size, "JDK needs a version");
                st->props.bits |= kEngineDbJava;
            } else if (!w->on_off(&on)) {
                return fail(why, size, "JAVA needs ON, OFF or JDK");
            } else if (on) {
                st->props.bits |= kEngineDbJava;
            }
        } else if (w->word("JORVALDE")) {
            if (!w->on_off(&on)) return fail(why, size, "JORVALDE needs ON or OFF");
            if (on) st->props.bits |= kEngineDbJorvalde;
        } else if (w->words("STORE", "TYPE")) {
            if (!store_type(w, st)) return fail(why, size, "STORE TYPE needs a type");
        } else if (w->words("ZKE", "COMPATIBLE")) {
            st->props.bits |= kEngineDbZke;
        } else {
            snprintf(why, size, "Syntax error near position %zu", w->where() + 1);
            return false;
        }
    }
    // A mirror needs a log named in the statement. With 'a.db' and a MIRROR clause alone the
    // statement is refused, even though a default log a.log would otherwise be made.
    if (st->mirror[0] != '\0' && !(st->log_on && st->log[0] != '\0'))
        return fail(why, size, "MIRROR needs a transaction log");
    // Placed after the loop, so ALGORITHM may be written before KEY.
    if (st->props.algorithm[0] != '\0' && st->key[0] == '\0') return fail(why, size, "ALGORITHM needs a KEY");
    return true;
}

// FROM '<in>' [KEY '<key>'] of a compressed or expanded copy.
bool read_copy(c_words* w, a_statement* st, char* why, size_t size) {
    // The output is named first and goes into file; the input goes into other. run has to hand
    // them to the copy in the opposite order.
    if (!w->literal(st->file, sizeof st->file) || !w->word("FROM") || !w->literal(st->other, sizeof st->other))
        return fail(why, size, "the statement needs '<output>' FROM '<input>'");
    if (w->word("KEY") && !w->literal(st->key, sizeof st->key)) return fail(why, size, "KEY needs a key");
    return w->at_end() || fail(why, size, "Syntax error after the file names");
}

bool read_write_file(c_words* w, a_statement* st, char* why, size_t size) {
    if (!w->literal(st->file, sizeof st->file) || !w->words("FOR", "DATABASE") ||
        !w->literal(st->other, sizeof st->other))
        return fail(why, size, "CREATE WRITEFILE needs '<file>' FOR DATABASE '<database>'");
    // Replaces the record's default: a write file has a log only when LOG ON names one, and MIRROR
    // without it is refused below.
    st->log_on = false;
    while (!w->at_end()) {
        if (w->word("KEY")) {
            if (!w->literal(st->key, sizeof st->key)) return fail(why, size, "KEY needs a key");
        } else if (w->word("LOG")) {
            // ON without a readable file name ends in the same error as a missing ON or OFF.
            if (w->word("OFF")) st->log_on = false;
            else if (w->word("ON") && w->literal(st->log, sizeof st->log)) st->log_on = true;
            else return fail(why, size, "LOG needs ON and a file name, or OFF");
        } else if (w->word("MIRROR")) {
            if (!w->literal(st->mirror, sizeof st->mirror)) return fail(why, size, "MIRROR needs a file name");
        } else {
            snprintf(why, size, "Syntax error near position %zu", w->where() + 1);
            return false;
        }
    }
    if (st->mirror[0] != '\0' && !(st->log_on && st->log[0] != '\0'))
        return fail(why, size, "MIRROR needs a write log");
    return true;
}

bool read_alter_write_file(c_words* w, a_statement* st, char* why, size_t size) {
    if (!w->literal(st->file, sizeof st->file) || !w->word("REFERENCES") || !w->literal(st->other, sizeof st->other))
        return fail(why, size, "ALTER WRITEFILE needs '<file>' REFERENCES '<database>'");
    while (!w->at_end()) {
        if (w->word("KEY")) {
            if (!w->literal(st->key, sizeof st->key)) return fail(why, size, "KEY needs a key");
        } else if (w->word("RENAME")) {
            // An empty name is refused because empty is how the record says that no RENAME was
            // given.
            if (!w->literal(st->new_name, sizeof st->new_name) || st->new_name[0] == '\0')
                return fail(why, size, "RENAME needs a file name");
        } else {
            snprintf(why, size, "Syntax error near position %zu", w->where() + 1);
            return false;
        }
    }
    return true;
}

// Every clause is optional. With none, java and jorvalde stay at -1 and the recorded settings are
// kept.
bool read_upgrade(c_words* w, a_statement* st, char* why, size_t size) {
    bool on = false;
    while (!w->at_end()) {
        if (w->word("JAVA")) {
            if (w->word("JDK")) {
                if (!w->literal(st->props.jdk, sizeof st->props.jdk)) return fail(why, size, "JDK needs a version");
                st->java = 1;
            } else if (w->on_off(&on)) {
                st->java = on ? 1 : 0;
            } else {
                return fail(why, size, "JAVA needs ON, OFF or JDK");
            }
        } else if (w->word("JORVALDE")) {
            if (!w->on_off(&on)) return fail(why, size, "JORVALDE needs ON or OFF");
            st->jorvalde = on ? 1 : 0;
        } else {
            snprintf(why, size, "Syntax error near position %zu", w->where() + 1);
            return false;
        }
    }
    return true;
}

// The statement, or none for a text of another kind (and nothing in why).
bool read_statement(const char* text, size_t length, a_statement* st, bool* recognised, char* why, size_t size) {
    // Three outcomes leave this function: true for a good statement, false with recognised set for
    // a malformed one, and false with recognised cleared for somebody else's text. Only the second
    // is an error to the rewrite step.
    c_words w(text, length);
    *recognised = true;
    if (w.words("CREATE", "DATABASE")) {
        st->kind = e_kind::create;
        return read_create_database(&w, st, why, size);
    }
    // Tried on the same reader, which relies on a failed words() leaving the position at the
    // start. CREATE TABLE gets this far and is then handed back as not recognised.
    if (w.word("CREATE")) {
        if (w.words("COMPRESSED", "DATABASE")) {
            st->kind = e_kind::compressed;
            return read_copy(&w, st, why, size);
        }
        if (w.words("EXPANDED", "DATABASE")) {
            st->kind = e_kind::expanded;
            return read_copy(&w, st, why, size);
        }
        if (w.word("WRITEFILE")) {
            st->kind = e_kind::write_file;
            return read_write_file(&w, st, why, size);
        }
        *recognised = false;
        return false;
    }
    c_words a(text, length);
    if (a.words("ALTER", "WRITEFILE")) {
        st->kind = e_kind::alter_write_file;
        return read_alter_write_file(&a, st, why, size);
    }
    c_words d(text, length);
    if (d.words("ALTER", "DATABASE")) {
        if (d.word("UPGRADE")) {
            st->kind = e_kind::upgrade;
            return read_upgrade(&d, st, why, size);
        }
        if (d.words("REMOVE", "JAVA")) {
            st->kind = e_kind::remove_java;
            return d.at_end() || fail(why, size, "Syntax error after REMOVE JAVA");
        }
        *recognised = false;
        return false;
    }
    c_words j(text, length);
    // Text after START JAVA makes the statement not recognised, whereas text after REMOVE JAVA
    // makes it malformed.
    if (j.words("START", "JAVA") && j.at_end()) {
        st->kind = e_kind::start_java;
        return true;
    }
    *recognised = false;
    return false;
}

// ---- Carrying out ----

struct a_outcome {
    // Zero is success; a negative code becomes an SQLite error in file_statement.
    int32_t code = 0;
    const char* state = "00000";
    char text[600] = {};
};

// The text is copied, so callers may pass a local buffer. The state is kept as a pointer and must
// outlive the record, which string literals do.
void outcome(a_outcome* o, int32_t code, const char* state, const char* text) {
    o->code = code;
    o->state = state;
    ut_str_copy(o->text, sizeof o->text, text, nullptr, nullptr);
}

// The server's record for a file that could not be used.
void file_outcome(a_outcome* o, e_engine_dbfile how, const char* why) {
    // With ok the record keeps its initial success values. Key problems have their own code and
    // state, apart from files that are missing, present already or of another format.
    switch (how) {
        case e_engine_dbfile::ok: return;
        case e_engine_dbfile::no_key:
        case e_engine_dbfile::wrong_key: return outcome(o, -840, "08001", why);
        case e_engine_dbfile::exists: return outcome(o, -602, "58030", why);
        case e_engine_dbfile::missing:
        case e_engine_dbfile::not_format: return outcome(o, -602, "58030", why);
        case e_engine_dbfile::failed: return outcome(o, -603, "58030", why);
    }
}

// An empty path counts as no file, which lets create_database pass an unused log or mirror path
// through its check.
bool file_exists(const char* path) {
    struct stat st;
    return path[0] != '\0' && stat(path, &st) == 0;
}

// A log named without a folder lies in the database file's folder.
void beside(const char* database, const char* name, char* out, size_t size) {
    // An empty name stays empty, so "no log" does not turn into the path of a folder.
    if (name[0] == '\0' || strchr(name, '/') != nullptr) {
        snprintf(out, size, "%s", name);
        return;
    }
    // The count includes the slash: for /d/a.db it is 3, and a.log becomes /d/a.log. Without a
    // slash it is 0 and the name is used alone.
    const char* slash = strrchr(database, '/');
    const int folder = slash != nullptr ? (int)(slash - database + 1) : 0;
    snprintf(out, size, "%.*s%s", folder, database, name);
}

void create_database(const a_statement& st, uint32_t server_page_size, a_outcome* o) {
    a_engine_dbplan plan;
    plan.props = st.props;
    plan.props.page_size = st.page_size != 0 ? st.page_size : server_page_size;
    // Only a size given in the statement is checked; the server's own is taken as it is. A power
    // of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 & 4999 is not,
    // so 5000 is refused.
    if (st.page_size != 0 && (st.page_size < 512 || st.page_size > 32768 || (st.page_size & (st.page_size - 1)) != 0))
        return outcome(o, -131, "42W04", "Invalid page size");
    // A key selects AES even without ENCRYPTED ON; ENCRYPTED ON without a key selects the
    // scramble.
    if (st.encrypted || st.key[0] != '\0')
        plan.props.cipher = st.key[0] != '\0' ? e_dbfile_cipher::aes : e_dbfile_cipher::scramble;
    ut_str_copy(plan.key, sizeof plan.key, st.key, nullptr, nullptr);
    if (st.log_on) {
        if (st.log[0] != '\0') {
            ut_str_copy(plan.props.log_name, sizeof plan.props.log_name, st.log, nullptr, nullptr);
        } else {
            // The dot is searched in the last path part only, so one in a folder name does not cut
            // the name. /d.x/sales.db gives sales.log, and a.b.db gives a.b.log.
            const char* base = strrchr(st.file, '/');
            base = base != nullptr ? base + 1 : st.file;
            const char* dot = strrchr(base, '.');
            snprintf(plan.props.log_name, sizeof plan.props.log_name, "%.*s.log",
                     dot != nullptr ? (int)(dot - base) : (int)strlen(base), base);
        }
        ut_str_copy(plan.props.mirror_name, sizeof plan.props.mirror_name, st.mirror, nullptr, nullptr);
    }
    char log_path[kEnginePathMax + 8], mirror_path[kEnginePathMax + 8], why[kEnginePathMax + 64];
    // The plan keeps the names as the statement gave them or as derived; the joined paths serve
    // for the file operations here.
    beside(st.file, plan.props.log_name, log_path, sizeof log_path);
    beside(st.file, plan.props.mirror_name, mirror_path, sizeof mirror_path);
    // These checks must come before anything is made, because the failure path below unlinks the
    // same paths and must not hit files that were there already.
    if (file_exists(st.file)) {
        snprintf(why, sizeof why, "Database file '%s' already exists", st.file);
        return outcome(o, -602, "58030", why);
    }
    for (const char* p : {log_path, mirror_path}) {
        if (!file_exists(p)) continue;
        snprintf(why, sizeof why, "Transaction log file '%s' already exists", p);
        return outcome(o, -602, "58030", why);
    }
    uint32_t stamp = 0;
    const e_engine_dbfile how = engine_dbfile_create(st.file, plan, &stamp, why, sizeof why);
    if (how != e_engine_dbfile::ok) return file_outcome(o, how, why);
    if (log_path[0] != '\0') {
        // The properties are read back from the new file, so the log is made from what the file
        // records and not from the plan. If either step fails, the pieces made so far are removed
        // and the statement fails.
        a_engine_dbprops made;
        if (engine_dbfile_read(st.file, plan.key, &made, why, sizeof why) != e_engine_dbfile::ok ||
            !engine_txlog_make(log_path, mirror_path, made, plan.key, why, sizeof why)) {
            (void)unlink(st.file);
            engine_dbfile_remove_store(st.file);
            (void)unlink(log_path);
            if (mirror_path[0] != '\0') (void)unlink(mirror_path);
            return outcome(o, -603, "58030", why);
        }
    }
    // DBA's password in the new database is the reload's and the rebuild's.
    a_engine_database made;
    // By now the database and its log exist. The catalog entry needs both the recorded properties
    // and the resolved path, and its result does not change the statement's outcome.
    if (engine_dbfile_read(st.file, plan.key, &made.props, why, sizeof why) == e_engine_dbfile::ok &&
        realpath(st.file, made.real) != nullptr)
        (void)engine_catalog_new_database(made, kEngineUtilityPassword);
}

void run(a_engine_file_statements* f, const a_statement& st, a_outcome* o) {
    char why[kEnginePathMax + 64] = "";
    // Null when the connection has no database. The statements that name their files do not need
    // one.
    const a_engine_database* db = f->conn != nullptr ? f->conn->database : nullptr;
    switch (st.kind) {
        case e_kind::create: return create_database(st, f->page_size, o);
        case e_kind::compressed:
        case e_kind::expanded:
            // The source comes first in this call, the reverse of the statement's order. The kind
            // decides whether the copy is compressed or expanded.
            return file_outcome(o,
                                engine_dbfile_copy(st.other, st.file, st.key, st.kind == e_kind::compressed, why,
                                                   sizeof why),
                                why);
        case e_kind::write_file:
            // LOG ON 'x' followed by LOG OFF leaves the name in the record, so log_on decides
            // whether the names are passed on or replaced by empty texts.
            return file_outcome(o,
                                engine_dbfile_create_write_file(st.file, st.other, st.key, st.log_on ? st.log : "",
                                                                st.log_on ? st.mirror : "", why, sizeof why),
                                why);
        case e_kind::alter_write_file:
            return file_outcome(o,
                                engine_dbfile_alter_write_file(st.file, st.other, st.key, st.new_name, why,
                                                               sizeof why),
                                why);
        case e_kind::upgrade:
        case e_kind::remove_java:
        case e_kind::start_java: {
            // Without a database file to change, the statement ends with code 0 and changes
            // nothing.
            if (db == nullptr || db->real[0] == '\0') return;
            // What the database's file records of Java follows the statement.
            a_engine_dbprops p = db->props;
            // REMOVE JAVA leaves java at -1, so its kind is tested as well. For START JAVA and a
            // plain UPGRADE neither branch applies and the Java settings stay.
            if (st.kind == e_kind::remove_java || st.java == 0) {
                p.bits &= ~kEngineDbJava;
                p.jdk[0] = '\0';
            } else if (st.java == 1) {
                p.bits |= kEngineDbJava;
                // JAVA ON without a version keeps the version already recorded.
                if (st.props.jdk[0] != '\0') ut_str_copy(p.jdk, sizeof p.jdk, st.props.jdk, nullptr, nullptr);
            }
            if (st.jorvalde >= 0) p.bits = st.jorvalde ? p.bits | kEngineDbJorvalde : p.bits & ~kEngineDbJorvalde;
            // The file is written before the values in memory change, so a failed write leaves the
            // connection's view as it was. START JAVA changes no property and skips the write.
            if (st.kind != e_kind::start_java && !engine_dbfile_set_properties(db->real, db->key, p)) {
                snprintf(why, sizeof why, "Cannot write the database file '%s'", db->real);
                return outcome(o, -603, "58030", why);
            }
            // Only the bits and the JDK version are copied back, the two fields changed above.
            const_cast<a_engine_database*>(db)->props.bits = p.bits;
            ut_str_copy(const_cast<a_engine_database*>(db)->props.jdk, sizeof p.jdk, p.jdk, nullptr, nullptr);
            return;
        }
    }
}

void file_statement(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* f = static_cast<a_engine_file_statements*>(sqlite3_user_data(context));
    // SQLite wants the blob fetched before its length, as fetching may convert the value. An empty
    // blob comes back as null and is reported as a syntax error.
    const void* text = argc == 1 ? sqlite3_value_blob(argv[0]) : nullptr;
    const int length = argc == 1 ? sqlite3_value_bytes(argv[0]) : 0;
    // The record holds several path buffers, so it lives on the heap instead of the stack of an
    // SQLite callback.
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[256] = "";
    a_outcome* o = new a_outcome;
    if (text == nullptr || !read_statement(static_cast<const char*>(text), (size_t)length, st, &recognised, why,
                                           sizeof why))
        outcome(o, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
    else
        run(f, *st, o);
    // Logged after the outcome is known and before it is reported, so failed and malformed
    // statements get a line too.
    if (f->log != nullptr)
        f->log->line(f->who, "file statement=%s file=%s result=%d", kind_name(st->kind),
                     st->file[0] != '\0' ? st->file : "-", o->code);
    if (o->code < 0) {
        // The extra 64 bytes hold the prefix, the code and the state in front of the text.
        char message[sizeof o->text + 64];
        snprintf(message, sizeof message, "%s%d %s %s", kEngineErrorPrefix, o->code, o->state, o->text);
        // SQLite copies the message, so the local buffer may go out of scope; -1 tells it to read
        // up to the NUL.
        sqlite3_result_error(context, message, -1);
    } else {
        // The rewritten update asks for = 1, so 0 makes its condition false: a successful
        // statement changes no row.
        sqlite3_result_int(context, 0);
    }
    delete o;
    delete st;
}

}  // namespace

// Nothing is carried out here. For none, the caller still has an ordinary statement to handle, and
// out is empty.
e_file_statement engine_file_statement_rewrite(const char* text, size_t length, c_engine_buf* out, char* why,
                                               size_t why_size) {
    out->clear();
    if (why_size != 0) why[0] = '\0';
    // Nearly every text is none of these, which its first word shows before
    // the statement's large record is made and cleared.
    c_words first(text, length);
    if (!first.word("CREATE") && !first.word("ALTER") && !first.word("START")) return e_file_statement::none;
    a_statement* st = new a_statement;
    bool recognised = false;
    const bool ok = read_statement(text, length, st, &recognised, why, why_size);
    // Only the verdict is needed at this point; the function parses the text again when the update
    // runs.
    delete st;
    // Has to precede the test of ok, which is false for unrecognised texts as well.
    if (!recognised) return e_file_statement::none;
    if (!ok) return e_file_statement::malformed;
    // Hex lets quotes, backslashes and any other bytes pass through the SQL text unchanged. START
    // JAVA, ten characters, becomes twenty digits beginning 5354.
    static const char kHead[] = "UPDATE temp.zr_one SET v = v WHERE zr_file_statement(X'";
    static const char kTail[] = "') = 1";
    if (!out->append_text(kHead) || !engine_append_hex(out, reinterpret_cast<const uint8_t*>(text), length) ||
        !out->append_text(kTail) || !out->put_u8(0)) {
        // Reached when the buffer refuses to grow, whether in the head, the digits, the tail or
        // the final NUL.
        snprintf(why, why_size, "Statement too long");
        return e_file_statement::malformed;
    }
    return e_file_statement::rewritten;
}

a_engine_file_statements* engine_file_statements_attach(sqlite3* db, a_engine_conn* conn) {
    auto* f = new a_engine_file_statements;
    f->conn = conn;
    // The function is not registered as deterministic, so SQLite does not treat the call as a
    // constant to be computed ahead of the row. No destructor is given, so freeing the state is
    // left to detach.
    sqlite3_create_function(db, "zr_file_statement", 1, SQLITE_UTF8, f, file_statement, nullptr, nullptr);
    return f;
}

void engine_file_statements_detach(a_engine_file_statements* files) { delete files; }

// Stores the pointers without copying, and the values hold until the next call. A null state is
// accepted and ignored.
void engine_file_statements_request(a_engine_file_statements* files, c_engine_log* log, const char* who,
                                    uint32_t page_size) {
    if (files == nullptr) return;
    files->log = log;
    files->who = who;
    files->page_size = page_size;
}
