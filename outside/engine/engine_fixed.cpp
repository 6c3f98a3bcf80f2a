// The answer table of fixed statements (engine_fixed.h). A statement matches
// its entry word for word, in any case and with any white space between
// and around the words.
#include "outside/engine/engine_fixed.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "outside/engine/engine_backup_statement.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_state.h"

namespace {

enum class Answer { version, server_name, database_name };

struct a_fixed {
    const char* words[3];
    Answer answer;
    const char* column;
};

constexpr a_fixed kFixed[] = {
    {{"select", "@@version", nullptr}, Answer::version, "@@version"},
    {{"select", "@@servername", nullptr}, Answer::server_name, "@@servername"},
    {{"select", "db_name()", nullptr}, Answer::database_name, "db_name()"},
};

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool matches(const uint8_t* text, size_t length, const a_fixed& f) {
    size_t at = 0;
    for (const char* word : f.words) {
        if (word == nullptr) break;
        while (at < length && blank(text[at])) ++at;
        for (const char* w = word; *w != '\0'; ++w, ++at)
            if (at >= length || lower(text[at]) != *w) return false;
        // A word ends at white space or at the end of the text.
        if (at < length && !blank(text[at])) return false;
    }
    while (at < length && blank(text[at])) ++at;
    return at == length;
}

// Appends a text as an SQL string literal (quotes doubled); false when it
// does not fit.
bool put_literal(char* out, size_t size, size_t* used, const char* value) {
    auto put = [&](char c) {
        if (*used + 1 >= size) return false;
        out[(*used)++] = c;
        return true;
    };
    if (!put('\'')) return false;
    for (const char* p = value; *p != '\0'; ++p)
        if (!put(*p) || (*p == '\'' && !put('\''))) return false;
    return put('\'');
}

}  // namespace

bool engine_fixed_statement(const uint8_t* text, size_t length, const a_engine_config& config,
                            const a_engine_conn& conn, char* out, size_t size) {
    if (text == nullptr || size == 0) return false;
    // CHECKPOINT: the log's checkpoint, through the function the
    // transaction log gives every connection (engine_txlog.h); no rows.
    static constexpr a_fixed kCheckpoint = {{"checkpoint", nullptr, nullptr}, Answer::version, ""};
    if (matches(text, length, kCheckpoint)) {
        snprintf(out, size, "SELECT 1 WHERE zr_log_checkpoint() = 0");
        return true;
    }
    // BACKUP DATABASE: carried out by the server (engine_backup_statement.h);
    // no rows.
    if (engine_backup_statement_sql(text, length, out, size)) return true;
    for (const a_fixed& f : kFixed) {
        if (!matches(text, length, f)) continue;
        const char* value = "";
        switch (f.answer) {
            case Answer::version: value = kEngineVersionText; break;
            case Answer::server_name: value = config.server_name; break;
            case Answer::database_name: value = conn.database != nullptr ? conn.database->name : ""; break;
        }
        static const char kSelect[] = "SELECT ";
        size_t used = sizeof kSelect - 1;
        bool fits = used < size;
        if (fits) memcpy(out, kSelect, used);
        fits = fits && put_literal(out, size, &used, value);
        const int n = fits ? snprintf(out + used, size - used, " AS \"%s\"", f.column) : -1;
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            out[0] = '\0';
            return false;
        }
        return true;
    }
    return false;
}
