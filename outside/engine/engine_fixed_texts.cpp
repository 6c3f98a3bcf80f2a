// The stand-in's statement-text table (engine_fixed_texts.h).
#include "outside/engine/engine_fixed_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_fixed.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_property.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_str.h"

namespace {

// Recognises certain statement texts and answers them from the server's own state instead of
// running them as sent. engine_fixed_text first compares the whole text with the entries of
// kEntries, then tries to read it as a batch of option statements; the match gives a name under
// which settings are looked up. An error setting wins over everything, then a value setting, then
// the connection's or server's state. Settings live as packed pairs in the configuration's
// fixed_texts: engine_fixed_text_setting appends them, setting() reads them back, and
// engine_fixed_public_options turns the "option." ones into permanent options.
enum class Entry { setup, charset, user, dbo, mw_group, money, server_name, database_name, batch };

// The name builds the setting keys: an entry named "user" is governed by "fixed.user" and
// "fixed.user.error". The keys are formatted into 64-byte buffers, so a name has to stay short.
struct a_text_entry {
    const char* name;  // of its settings
    Entry entry;
    const char* text;  // blank runs single, as the driver sends it otherwise
};

// Punctuation counts in a match: the dbo text ends in ';' and matches only with it, while "SELECT
// CURRENT USER;" matches nothing. Blanks can be of any length but not missing, so
// "connection_property('CharSet')" without its inner blanks is no match either.
constexpr a_text_entry kEntries[] = {
    {"setup", Entry::setup,
     "SELECT @@version, if 'A'<>'a' then 1 else 0 endif, if property('IsZenda') = 'YES' then 1 else 0 endif"},
    {"charset", Entry::charset, "SELECT connection_property( 'CharSet' )"},
    {"user", Entry::user, "SELECT CURRENT USER"},
    {"servername", Entry::server_name, "SELECT @@SERVERNAME"},
    {"dbname", Entry::database_name, "SELECT db_name()"},
    {"dbo", Entry::dbo,
     "select user_name from SYS.SYSUSERPERM,SYS.SYSTABLE where table_name='RowGenerator' and creator=user_id and "
     "lower(user_name)='dbo';"},
    {"mwgroup", Entry::mw_group,
     "SELECT IF EXISTS( SELECT 1 FROM SYS.SYSUSERPERMS WHERE user_name = 'mw_systabgroup' ) THEN 'yes' else 'no' "
     "endif"},
    {"money", Entry::money,
     "SELECT (SELECT width FROM SYS.SYSUSERTYPE WHERE type_name = 'money'),(SELECT scale FROM SYS.SYSUSERTYPE WHERE "
     "type_name = 'money'),(SELECT width FROM SYS.SYSUSERTYPE WHERE type_name = 'smallmoney'),(SELECT scale FROM "
     "SYS.SYSUSERTYPE WHERE type_name = 'smallmoney') FROM SYS.DUMMY"},
};
// The batch has no row in the table because its text varies; it is found by parsing. The name
// still gives it a "fixed.batch.error" setting.
constexpr const char* kBatchName = "batch";

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Folds ASCII letters only, whatever the locale. Taking a uint8_t keeps bytes above 127 from
// turning negative in the comparison.
char lower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Equal ignoring case, with any run of blanks equal to any other and blanks
// at either end ignored.
bool same_text(const uint8_t* a, size_t an, const char* b) {
    const size_t bn = strlen(b);
    size_t i = 0, j = 0;
    while (i < an && blank(a[i])) ++i;
    while (j < bn && blank(static_cast<uint8_t>(b[j]))) ++j;
    for (;;) {
        const bool a_blank = i < an && blank(a[i]);
        const bool b_blank = j < bn && blank(static_cast<uint8_t>(b[j]));
        // A run of blanks on both sides is skipped as a whole, so "CURRENT \t USER" equals
        // "CURRENT USER". A run on one side only is a match just when nothing but blanks is left
        // on both sides.
        if (a_blank || b_blank) {
            if (!(a_blank && b_blank)) {
                // Blanks at the end of one only.
                size_t k = i, l = j;
                while (k < an && blank(a[k])) ++k;
                while (l < bn && blank(static_cast<uint8_t>(b[l]))) ++l;
                return k == an && l == bn;
            }
            while (i < an && blank(a[i])) ++i;
            while (j < bn && blank(static_cast<uint8_t>(b[j]))) ++j;
            continue;
        }
        // Reached with no blank on either side, so the texts are equal only if both end here; a
        // longer text that merely begins like the entry fails.
        if (i == an || j == bn) return i == an && j == bn;
        if (lower(a[i]) != lower(static_cast<uint8_t>(b[j]))) return false;
        ++i, ++j;
    }
}

// The setting's value for the key, or null.
const char* setting(const a_engine_config& config, const char* key) {
    // The buffer holds key, NUL, value, NUL, one pair after another. "fixed.user" with "bob" takes
    // 11 + 4 bytes, so the next key starts at 15. The result points into this buffer and is no
    // copy.
    const c_engine_buf& b = config.fixed_texts;
    const char* value = nullptr;
    for (size_t at = 0; at < b.size();) {
        const char* k = reinterpret_cast<const char*>(b.data() + at);
        const char* v = k + strlen(k) + 1;
        // The last setting of a key wins.
        if (ut_stricmp(k, key) == 0) value = v;
        at = static_cast<size_t>(v - reinterpret_cast<const char*>(b.data())) + strlen(v) + 1;
    }
    return value;
}

// Appends the value as an SQL string literal with each quote doubled: O'Brien becomes 'O''Brien'.
// On false the part already written stays in `out` without a NUL, so the caller has to discard it.
bool put_literal(char* out, size_t size, size_t* used, const char* value) {
    auto put = [&](char c) {
        // Keeps the last byte free for the NUL written at the end.
        if (*used + 1 >= size) return false;
        out[(*used)++] = c;
        return true;
    };
    if (!put('\'')) return false;
    for (const char* p = value; *p != '\0'; ++p)
        if (!put(*p) || (*p == '\'' && !put('\''))) return false;
    if (!put('\'')) return false;
    out[*used] = '\0';
    return true;
}

bool put_text(char* out, size_t size, size_t* used, const char* text) {
    const size_t n = strlen(text);
    if (*used + n >= size) return false;
    // The NUL is copied too but not counted in `used`, so the next piece overwrites it and the
    // text is terminated after every successful call.
    memcpy(out + *used, text, n + 1);
    *used += n;
    return true;
}

// "SELECT '<value>'".
bool select_value(char* out, size_t size, const char* value) {
    size_t used = 0;
    return put_text(out, size, &used, "SELECT ") && put_literal(out, size, &used, value);
}

// "<code>,<state>,<text>".
bool parse_error(const char* value, a_fixed_text_error* error) {
    char* end = nullptr;
    const long code = strtol(value, &end, 10);
    if (end == value || *end != ',') return false;
    const char* state = end + 1;
    const char* comma = strchr(state, ',');
    if (comma == nullptr || comma - state != 5) return false;
    error->code = static_cast<int32_t>(code);
    memcpy(error->state, state, 5);
    error->state[5] = '\0';
    snprintf(error->text, sizeof error->text, "%s", comma + 1);
    return true;
}

// Every statement of the text is "SET TEMPORARY OPTION <name> = <value>":
// each becomes a temporary option of the connection. False for any other
// text (nothing is set then). Comment lines may stand before each: a script
// runner sends a section's heading with the statement after it.
bool option_batch(const uint8_t* text, size_t length, a_engine_conn* conn, bool apply) {
    static const char* const kWords[] = {"set", "temporary", "option"};
    size_t at = 0;
    bool any = false;
    while (at < length) {
        at += engine_statement_start(reinterpret_cast<const char*>(text) + at, length - at);
        // Blanks or comments after the last statement end the batch normally.
        if (at == length) break;
        for (const char* word : kWords) {
            for (const char* w = word; *w != '\0'; ++w, ++at)
                if (at >= length || lower(text[at]) != *w) return false;
            // Each keyword needs at least one blank after it, so "SET TEMPORARY OPTIONS" is
            // refused.
            if (at >= length || !blank(text[at])) return false;
            while (at < length && blank(text[at])) ++at;
        }
        const size_t name_at = at;
        while (at < length && !blank(text[at]) && text[at] != '=' && text[at] != ';') ++at;
        const size_t name_end = at;
        while (at < length && blank(text[at])) ++at;
        if (name_end == name_at || at >= length || text[at] != '=') return false;
        ++at;
        while (at < length && blank(text[at])) ++at;
        // A quoted value may hold blanks and ';': 'x;y' gives x;y. It ends at the next quote, so a
        // doubled quote inside it leaves a character that the check for ';' below refuses, and
        // with it the whole text.
        size_t value_at = at, value_end = at;
        if (at < length && text[at] == '\'') {
            value_at = ++at;
            while (at < length && text[at] != '\'') ++at;
            if (at >= length) return false;
            value_end = at++;
        } else {
            while (at < length && !blank(text[at]) && text[at] != ';') ++at;
            value_end = at;
        }
        while (at < length && blank(text[at])) ++at;
        if (at < length && text[at] != ';') return false;
        // The ';' of the last statement may be left out.
        if (at < length) ++at;
        any = true;
        if (apply) {
            const a_engine_bytes name{text + name_at, name_end - name_at};
            const a_engine_bytes value{text + value_at, value_end - value_at};
            // The empty user means the option is set for no user in particular.
            if (!conn->temporary.set(a_engine_bytes{}, name, &value)) return false;
        }
    }
    // An empty text, or one of comments alone, is no batch.
    return any;
}

// The row of an entry from the server's state (or its setting).
bool answer(Entry entry, const char* given, const a_engine_config& config, const a_engine_conn& conn, char* out,
            size_t size) {
    switch (entry) {
    // A setting replaces the version only; the two flags still come from the connection's database
    // and the server's property.
    case Entry::setup: {
        const char* version = given != nullptr ? given : kEngineVersionText;
        size_t used = 0;
        // 'A'<>'a' holds on a database that respects case.
        const bool cased = engine_database_respects_case(conn.database);
        return put_text(out, size, &used, "SELECT ") && put_literal(out, size, &used, version) &&
               put_text(out, size, &used, cased ? ", 1" : ", 0") &&
               put_text(out, size, &used, engine_property_yes(config, "IsZenda") ? ", 1" : ", 0");
    }
    case Entry::charset: return select_value(out, size, given != nullptr ? given : conn.charset);
    case Entry::user: return select_value(out, size, given != nullptr ? given : conn.user);
    case Entry::dbo:
        if (given != nullptr) return select_value(out, size, given);
        // Gives a result with one column and no rows: no such owner was found. snprintf returns
        // the length it needed, so a result of `size` or more means the text was cut.
        return snprintf(out, size, "SELECT 'dbo' WHERE 0") < static_cast<int>(size);
    case Entry::mw_group: return select_value(out, size, given != nullptr ? given : "no");
    // Named as the answer table names them when no setting applies.
    case Entry::server_name: {
        size_t used = 0;
        return put_text(out, size, &used, "SELECT ") &&
               put_literal(out, size, &used, given != nullptr ? given : config.server_name) &&
               put_text(out, size, &used, " AS \"@@servername\"");
    }
    case Entry::database_name: {
        const char* name = conn.database != nullptr ? conn.database->name : "";
        size_t used = 0;
        return put_text(out, size, &used, "SELECT ") &&
               put_literal(out, size, &used, given != nullptr ? given : name) &&
               put_text(out, size, &used, " AS \"db_name()\"");
    }
    case Entry::money: {
        // Without a setting the query reads the catalogue's SYSUSERTYPE
        // (engine_catalog_objects.h). A setting gives
        // "<width>,<scale>,<width>,<scale>" (any of them empty for NULL).
        if (given == nullptr) return false;
        // Parts go into the SELECT unquoted, as numbers. "19,4,10,4" gives SELECT 19, 4, 10, 4,
        // and "19,,10" gives SELECT 19, NULL, 10, NULL. A part of 12 characters or more does not
        // fit and stays NULL as well.
        char parts[4][12] = {"NULL", "NULL", "NULL", "NULL"};
        {
            const char* p = given;
            for (int i = 0; i < 4 && p != nullptr; ++i) {
                const char* comma = strchr(p, ',');
                const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
                if (n != 0 && n < sizeof parts[i]) {
                    memcpy(parts[i], p, n);
                    parts[i][n] = '\0';
                }
                p = comma != nullptr ? comma + 1 : nullptr;
            }
        }
        const int n = snprintf(out, size, "SELECT %s, %s, %s, %s", parts[0], parts[1], parts[2], parts[3]);
        return n >= 0 && static_cast<size_t>(n) < size;
    }
    // engine_fixed_text answers a batch itself before it would come here.
    case Entry::batch: break;
    }
    return false;
}

}  // namespace

e_fixed_text engine_fixed_text(const uint8_t* text, size_t length, const a_engine_config& config,
                               a_engine_conn* conn, char* out, size_t size, a_fixed_text_error* error) {
    if (text == nullptr || size == 0) return e_fixed_text::none;
    const char* name = nullptr;
    Entry entry = Entry::batch;
    for (const a_text_entry& e : kEntries) {
        if (!same_text(text, length, e.text)) continue;
        name = e.name;
        entry = e.entry;
        break;
    }
    if (name == nullptr) {
        // A check only: a text that is no batch must leave the connection untouched.
        if (!option_batch(text, length, conn, false)) return e_fixed_text::none;
        name = kBatchName;
    }
    char key[64];
    snprintf(key, sizeof key, "fixed.%s.error", name);
    // Looked up before any option is applied, so a batch set to fail changes nothing on the
    // connection.
    if (const char* failure = setting(config, key); failure != nullptr && parse_error(failure, error))
        return e_fixed_text::error;
    if (entry == Entry::batch) {
        // The text passed the same parse above, so false here can only come from storing an
        // option.
        if (!option_batch(text, length, conn, true)) {
            error->code = -300;
            memcpy(error->state, "40000", 6);
            snprintf(error->text, sizeof error->text, "Out of memory for options");
            return e_fixed_text::error;
        }
        // The options are already in place; SQLite just needs something to run that returns no
        // rows.
        snprintf(out, size, "SELECT 1 WHERE 0");
        return e_fixed_text::sql;
    }
    snprintf(key, sizeof key, "fixed.%s", name);
    if (!answer(entry, setting(config, key), config, *conn, out, size)) {
        // Clears what a failed answer may have left half written. The money query without a
        // setting also comes this way and is then run as the client sent it.
        out[0] = '\0';
        return e_fixed_text::none;
    }
    return e_fixed_text::sql;
}

bool engine_fixed_text_plain(const uint8_t* text, size_t length, const a_engine_config& config) {
    if (text == nullptr) return false;
    for (const a_text_entry& e : kEntries) {
        if (!same_text(text, length, e.text)) continue;
        // Without a setting the money query reads the catalogue.
        if (e.entry != Entry::money) return true;
        char key[64];
        snprintf(key, sizeof key, "fixed.%s", e.name);
        return setting(config, key) != nullptr;
    }
    // Passing a null connection is fine because nothing is applied.
    return option_batch(text, length, nullptr, false);
}

const char* engine_fixed_setting(const a_engine_config& config, const char* key) { return setting(config, key); }

// Prefixes are compared without regard to case, as setting() compares whole keys.
bool engine_fixed_text_key(const char* key) {
    return ut_strnicmp(key, "fixed.", 6) == 0 || ut_strnicmp(key, "option.", 7) == 0;
}

bool engine_fixed_text_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                               size_t error_size) {
    // Expects a key that engine_fixed_text_key accepted: the fixed offsets 6 and 7 rely on one of
    // the two prefixes being there. A prefix with no name after it is refused.
    if (ut_strnicmp(key, "option.", 7) == 0 ? key[7] == '\0' : key[6] == '\0') {
        snprintf(error, error_size, "bad setting %s", key);
        return false;
    }
    if (ut_strnicmp(key, "fixed.", 6) == 0) {
        const char* dot = strchr(key + 6, '.');
        a_fixed_text_error parsed;
        // Under "fixed." a second dot may only introduce ".error", and its value must parse now,
        // so a mistake shows when the setting is given and not at the first request. Names under
        // "option." may contain dots.
        if (dot != nullptr && (ut_stricmp(dot, ".error") != 0 || !parse_error(value, &parsed))) {
            snprintf(error, error_size, "bad setting %s=%s", key, value);
            return false;
        }
    }
    // Both NULs are stored, since the readers find the next pair by them. A repeated key is
    // appended again, and setting() takes the later one.
    if (cfg->fixed_texts.append(key, strlen(key) + 1) && cfg->fixed_texts.append(value, strlen(value) + 1))
        return true;
    snprintf(error, error_size, "out of memory");
    return false;
}

bool engine_fixed_public_options(const a_engine_config& config, c_engine_state* state) {
    const c_engine_buf& b = config.fixed_texts;
    for (size_t at = 0; at < b.size();) {
        const char* k = reinterpret_cast<const char*>(b.data() + at);
        const char* v = k + strlen(k) + 1;
        at = static_cast<size_t>(v - reinterpret_cast<const char*>(b.data())) + strlen(v) + 1;
        if (ut_strnicmp(k, "option.", 7) != 0) continue;
        const a_engine_bytes name{reinterpret_cast<const uint8_t*>(k + 7), strlen(k + 7)};
        const a_engine_bytes value{reinterpret_cast<const uint8_t*>(v), strlen(v)};
        // Set under the empty user, which engine_conn_option looks up last, after the
        // connection's, the user's and the stored options. Pairs are taken in the order given.
        if (!state->permanent().set(a_engine_bytes{}, name, &value)) return false;
    }
    return true;
}

e_fixed_text engine_fixed_call(const char* function, bool read, bool recognised, const char* why,
                               const char* text, size_t length, c_engine_buf* out, a_fixed_text_error* error) {
    if (!read) {
        // Not this kind of statement, so the caller can go on trying others.
        if (!recognised) return e_fixed_text::none;
        error->code = -131;
        snprintf(error->state, sizeof error->state, "42W04");
        snprintf(error->text, sizeof error->text, "%s", why[0] != '\0' ? why : "Syntax error");
        return e_fixed_text::error;
    }
    out->clear();
    // The function runs as part of the WHERE, and setting v to itself changes no data; a row
    // counts as updated only when the function returns 1. Hex spares any quoting of the statement:
    // "ab" travels as X'6162'. The final zero byte terminates the text for use as a C string.
    if (out->append_text("UPDATE temp.zr_one SET v = v WHERE ") && out->append_text(function) &&
        out->append_text("(X'") && engine_append_hex(out, reinterpret_cast<const uint8_t*>(text), length) &&
        out->append_text("') = 1") && out->put_u8(0))
        return e_fixed_text::sql;
    error->code = -131;
    snprintf(error->state, sizeof error->state, "42W04");
    snprintf(error->text, sizeof error->text, "Statement too long");
    return e_fixed_text::error;
}
