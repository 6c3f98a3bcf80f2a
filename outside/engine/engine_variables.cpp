// Connection variables (engine_variables.h): a short list of named values
// and the SQLite functions the dialect's rewrites call.
#include "outside/engine/engine_variables.h"

#include <sqlite3.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

// A value is held as plain bytes whatever its type: a number set as 42 is kept as the two
// characters "42", and value() turns it back into a number by looking at `type`. While `null` is
// true the bytes count for nothing.
struct a_variable {
    char* name = nullptr;  // NUL-terminated, owned
    char kind[24] = {};    // for the log: "varchar", "binary", or the type's first word
    bool binary = false;   // the declared type is a binary one
    bool null = true;
    int type = SQLITE_NULL;  // what the value reads as when it is not NULL
    c_engine_buf value;
};

}  // namespace

// The list is an array of pointers to separately allocated variables, so a variable keeps its
// address when create() replaces the array or drop() closes a gap in it. `log` and `who` are
// borrowed from the caller and are never freed here.
struct a_engine_variables : public c_utils_base {
    a_variable** list = nullptr;
    size_t count = 0;
    c_engine_log* log = nullptr;
    const char* who = "";
};

namespace {

// The lengths are compared first, so "tot" does not find "total"; letter case makes no difference,
// so "TOTAL" does.
a_variable* find(const a_engine_variables* v, const char* name, size_t length) {
    for (size_t i = 0; i < v->count; ++i) {
        const char* n = v->list[i]->name;
        if (strlen(n) == length && ut_strnicmp(n, name, length) == 0) return v->list[i];
    }
    return nullptr;
}

void free_variable(a_variable* var) {
    delete[] var->name;
    delete var;
}

// The name argument of a call; false (and the call failed) without one.
bool name_of(sqlite3_context* ctx, sqlite3_value* arg, const char** name, size_t* length) {
    *name = reinterpret_cast<const char*>(sqlite3_value_text(arg));
    *length = static_cast<size_t>(sqlite3_value_bytes(arg));
    // NULL and the empty string are refused with the same error as an unknown name, in create()
    // too, so no variable can have an empty name.
    if (*name != nullptr && *length != 0) return true;
    sqlite3_result_error(ctx, kEngineNoSuchVariable, -1);
    return false;
}

// A named variable of the call's first argument; null (and the call
// failed, the refusal logged) when there is none.
a_variable* named(sqlite3_context* ctx, sqlite3_value* arg, const char* what) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    const char* name;
    size_t length;
    if (!name_of(ctx, arg, &name, &length)) return nullptr;
    a_variable* var = find(v, name, length);
    if (var == nullptr) {
        if (v->log != nullptr) v->log->line(v->who, "variable %s name=%s refused", what, name);
        sqlite3_result_error(ctx, kEngineNoSuchVariable, -1);
    }
    return var;
}

// Logs the size of the value but not its content.
void log_line(const a_engine_variables* v, const char* what, const a_variable* var) {
    if (v->log == nullptr) return;
    if (var->null)
        v->log->line(v->who, "variable %s name=%s kind=%s null", what, var->name, var->kind);
    else
        v->log->line(v->who, "variable %s name=%s kind=%s size=%zu", what, var->name, var->kind, var->value.size());
}

// Matches anywhere in the text and in any case, so "BINARY" is found in both "long binary" and
// "VARBINARY(10)".
bool contains(const char* text, const char* word) {
    const size_t w = strlen(word);
    for (const char* p = text; *p != '\0'; ++p)
        if (ut_strnicmp(p, word, w) == 0) return true;
    return false;
}

// The log's name of a declared type: the long-data kinds keep theirs.
void kind_of(const char* type, a_variable* var) {
    var->binary = contains(type, "BINARY");
    // Binary is tested ahead of CHAR and ends the choice. "LONG VARCHAR" then gives "varchar", and
    // any other type gives its first word in lower case: "NUMERIC(10,2)" becomes "numeric".
    if (var->binary) return (void)snprintf(var->kind, sizeof var->kind, "binary");
    if (contains(type, "CHAR")) return (void)snprintf(var->kind, sizeof var->kind, "varchar");
    size_t n = 0;
    // Stopping at n + 1 keeps one byte of the 24 for the terminator, so a longer word is cut to 23
    // characters.
    while (type[n] != '\0' && word_char(type[n]) && n + 1 < sizeof var->kind) {
        var->kind[n] = static_cast<char>(tolower(static_cast<unsigned char>(type[n])));
        ++n;
    }
    var->kind[n] = '\0';
    // Reached when the type is empty, NULL or does not begin with a word character.
    if (n == 0) snprintf(var->kind, sizeof var->kind, "value");
}

// zr_variable_create(name, declared type).
void create(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    const char* name;
    size_t length;
    if (!name_of(ctx, args[0], &name, &length)) return;
    // As find() ignores case, creating "Total" while "total" exists is refused as well.
    if (find(v, name, length) != nullptr) {
        if (v->log != nullptr) v->log->line(v->who, "variable create name=%s refused", name);
        sqlite3_result_error(ctx, kEngineVariableExists, -1);
        return;
    }
    // Everything is allocated before the list is touched, so running out of memory leaves the
    // existing variables as they were.
    auto** grown = new (std::nothrow) a_variable*[v->count + 1];
    auto* var = new (std::nothrow) a_variable;
    char* copy = new (std::nothrow) char[length + 1];
    if (grown == nullptr || var == nullptr || copy == nullptr) {
        delete[] grown;
        delete var;
        delete[] copy;
        sqlite3_result_error_nomem(ctx);
        return;
    }
    // The extra byte is the terminator that SQLite puts behind the text; find() and the log depend
    // on it.
    memcpy(copy, name, length + 1);
    var->name = copy;
    const unsigned char* type = sqlite3_value_text(args[1]);
    kind_of(type != nullptr ? reinterpret_cast<const char*>(type) : "", var);
    if (v->count != 0) memcpy(grown, v->list, v->count * sizeof *grown);
    grown[v->count++] = var;
    // Frees just the old array; the variables it pointed to now belong to the new one.
    delete[] v->list;
    v->list = grown;
    log_line(v, "create", var);
    sqlite3_result_int(ctx, 1);
}

// The bytes of a value as the variable keeps them.
bool take_bytes(a_variable* var, sqlite3_value* value) {
    // A text's bytes as they are: asking for text would have SQLite copy a
    // whole piece just to terminate it.
    const int type = sqlite3_value_type(value);
    const bool as_is = type == SQLITE_BLOB || type == SQLITE_TEXT;
    // Numbers go through their text form. The length must be asked for after this call, because
    // the conversion decides it: 3.5 becomes the text "3.5" and counts three bytes.
    const void* bytes = as_is ? sqlite3_value_blob(value) : sqlite3_value_text(value);
    const auto n = static_cast<size_t>(sqlite3_value_bytes(value));
    // An empty value succeeds without an append, as SQLite may hand out a null pointer for zero
    // bytes.
    return n == 0 || var->value.append(bytes, n);
}

// zr_variable_append(name, value): the value's bytes behind what the
// variable holds; NULL appends nothing, and appending to NULL starts from
// nothing.
void append(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    a_variable* var = named(ctx, args[0], "append");
    if (var == nullptr) return;
    if (sqlite3_value_type(args[1]) != SQLITE_NULL) {
        // The first append to a NULL variable settles its type from the declaration. Later text
        // leaves the type alone, while a blob turns it to binary for good, until the variable is
        // set again.
        if (var->null) {
            var->value.clear();
            var->null = false;
            var->type = var->binary ? SQLITE_BLOB : SQLITE_TEXT;
        }
        // Asked before take_bytes(), since SQLite no longer vouches for a value's type once it has
        // been converted to text.
        const bool blob = sqlite3_value_type(args[1]) == SQLITE_BLOB;
        if (!take_bytes(var, args[1])) return sqlite3_result_error_toobig(ctx);
        // Text and binary values make binary bytes together.
        if (blob) var->type = SQLITE_BLOB;
    }
    log_line(v, "append", var);
    sqlite3_result_int(ctx, 1);
}

// zr_variable_set(name, value).
void set(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    a_variable* var = named(ctx, args[0], "set");
    if (var == nullptr) return;
    // The old value goes first, so a set that fails leaves the variable NULL and not with its
    // former content.
    var->value.clear();
    const int type = sqlite3_value_type(args[1]);
    var->null = type == SQLITE_NULL;
    // A binary variable makes a blob of whatever it is given; any other takes the type of the
    // value and not of its declaration. Setting 5 in a varchar variable therefore reads back as
    // the integer 5.
    var->type = var->binary && type != SQLITE_NULL ? SQLITE_BLOB : type;
    if (!var->null && !take_bytes(var, args[1])) {
        var->null = true;
        return sqlite3_result_error_toobig(ctx);
    }
    log_line(v, "set", var);
    sqlite3_result_int(ctx, 1);
}

// zr_variable_value(name): the value as SQLite reads it.
void value(sqlite3_context* ctx, int, sqlite3_value** args) {
    const a_variable* var = named(ctx, args[0], "read");
    if (var == nullptr) return;
    if (var->null) return sqlite3_result_null(ctx);
    const auto n = static_cast<int>(var->value.size());
    // SQLite takes a null pointer as a NULL result, so an empty value needs a real pointer to stay
    // an empty string or blob.
    const char* text = var->value.empty() ? "" : reinterpret_cast<const char*>(var->value.data());
    switch (var->type) {
    case SQLITE_BLOB: return sqlite3_result_blob(ctx, var->value.empty() ? "" : text, n, SQLITE_TRANSIENT);
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        // The stored bytes carry no terminator, which strtoll() and strtod() need, so up to 63 of
        // them are copied here and terminated.
        char number[64];
        snprintf(number, sizeof number, "%.*s", n < 63 ? n : 63, text);
        if (var->type == SQLITE_INTEGER) return sqlite3_result_int64(ctx, strtoll(number, nullptr, 10));
        return sqlite3_result_double(ctx, strtod(number, nullptr));
    }
    default: return sqlite3_result_text(ctx, text, n, SQLITE_TRANSIENT);
    }
}

// zr_variable_drop(name).
void drop(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    a_variable* var = named(ctx, args[0], "drop");
    if (var == nullptr) return;
    for (size_t i = 0; i < v->count; ++i) {
        if (v->list[i] != var) continue;
        // Must come before the variable is freed, as the log line reads its name and size.
        log_line(v, "drop", var);
        free_variable(var);
        // Closes the gap and keeps the order: dropping index 1 of 4 moves two pointers down. The
        // array keeps its size until the next create() builds a new one.
        memmove(v->list + i, v->list + i + 1, (v->count - i - 1) * sizeof *v->list);
        --v->count;
        break;
    }
    sqlite3_result_int(ctx, 1);
}

// zr_current_timestamp(): the server's CURRENT TIMESTAMP, local time with
// microseconds; on the server's clock when one was given (whole seconds).
void current_timestamp(sqlite3_context* ctx, int, sqlite3_value**) {
    struct timeval now{};
    gettimeofday(&now, nullptr);
    // Replaces both parts of the time, so the text then ends in ".000000".
    if (engine_clock_given()) now = timeval{static_cast<time_t>(engine_clock_now()), 0};
    struct tm local{};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(now.tv_usec));
    sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
}

// The next non-blank character from `at`, or '\0'.
char next_char(const char* text, size_t length, size_t at) {
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at < length ? text[at] : '\0';
}

}  // namespace

a_engine_variables* engine_variables_attach(sqlite3* db) {
    auto* v = new a_engine_variables;
    // The functions share `v` as their user data and are registered without SQLITE_DETERMINISTIC.
    // With that flag SQLite could reuse one result for several calls, although the variables and
    // the clock change between them.
    sqlite3_create_function(db, "zr_variable_create", 2, SQLITE_UTF8, v, create, nullptr, nullptr);
    sqlite3_create_function(db, "zr_variable_append", 2, SQLITE_UTF8, v, append, nullptr, nullptr);
    sqlite3_create_function(db, "zr_variable_set", 2, SQLITE_UTF8, v, set, nullptr, nullptr);
    sqlite3_create_function(db, "zr_variable_value", 1, SQLITE_UTF8, v, value, nullptr, nullptr);
    sqlite3_create_function(db, "zr_variable_drop", 1, SQLITE_UTF8, v, drop, nullptr, nullptr);
    sqlite3_create_function(db, "zr_current_timestamp", 0, SQLITE_UTF8, nullptr, current_timestamp, nullptr, nullptr);
    return v;
}

// The functions registered on the handle still hold this pointer, so no statement that calls them
// may run afterwards.
void engine_variables_detach(a_engine_variables* variables) {
    if (variables == nullptr) return;
    for (size_t i = 0; i < variables->count; ++i) free_variable(variables->list[i]);
    delete[] variables->list;
    delete variables;
}

// Both pointers are kept as they are and must stay valid until the next call here or the detach; a
// null `log` turns logging off.
void engine_variables_request(a_engine_variables* variables, c_engine_log* log, const char* who) {
    if (variables == nullptr) return;
    variables->log = log;
    variables->who = who;
}

// `data` points into the variable's own buffer, so it holds until that variable is changed or
// dropped. A NULL variable reports size 0 and is binary by its declaration; otherwise the type of
// the current value decides. When false is returned the outputs are not written.
bool engine_variable_value(const a_engine_variables* variables, const char* name, size_t length, bool* binary,
                           bool* is_null, const uint8_t** data, size_t* size) {
    if (variables == nullptr) return false;
    const a_variable* var = find(variables, name, length);
    if (var == nullptr) return false;
    *binary = var->type == SQLITE_BLOB || (var->null && var->binary);
    *is_null = var->null;
    *data = var->value.data();
    *size = var->null ? 0 : var->value.size();
    return true;
}

// Copies the statement token by token and puts a zr_variable_value() call where a variable is
// named. False means that `out` could not grow and holds part of the text.
bool engine_variables_substitute(const a_engine_variables* variables, const char* text, size_t length,
                                 c_engine_buf* out, bool* changed) {
    out->clear();
    *changed = false;
    // Nothing is copied in this case: `out` stays empty while the result is true, so a caller has
    // to look at `changed` before using `out`.
    if (variables == nullptr || variables->count == 0 || text == nullptr) return true;
    c_reader r(text, length);
    char before = '\0';       // the last character before this token that is no blank
    bool after_as = false;    // the last word was AS
    bool ok = true;
    while (ok && !r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        const size_t at = r.at();
        // "@name": a variable the server's scripts name with its '@'
        // (SQLite would read it as a parameter of its own).
        if (c == '@' && k == 1 && at + 1 < length && word_char(text[at + 1])) {
            size_t end = at + 1;
            while (end < length && word_char(text[end])) ++end;
            // The '@' belongs to the name that is looked up, so "@n" is found if the variable was
            // created as "@n" and becomes zr_variable_value('@n').
            const a_variable* var = find(variables, text + at, end - at);
            if (var != nullptr) {
                ok = out->append_text("zr_variable_value('");
                for (const char* p = var->name; ok && *p != '\0'; ++p)
                    ok = (*p != '\'' || out->put_u8('\'')) && out->put_u8(static_cast<uint8_t>(*p));
                ok = ok && out->append_text("')");
                *changed = true;
                // 'w' stands for any word; what matters later is that it is not a dot.
                before = 'w';
                after_as = false;
                r.skip(end - at);
                continue;
            }
        }
        // Tokens that do not begin with a word character go out unchanged. Blanks and comments
        // leave `before` and `after_as` alone, so a name is still known to follow a dot or AS when
        // a comment stands between them.
        if (!word_char(c)) {
            ok = out->append(r.here(), k);
            if (!isspace(static_cast<unsigned char>(c)) && !r.comment()) {
                before = c;
                after_as = false;
            }
            r.skip(k);
            continue;
        }
        const char after = next_char(text, length, at + k);
        const a_variable* var = find(variables, r.here(), k);
        // A word is replaced where it can be a value of its own. With a variable "total", the text
        // "select total, t.total, total (1), 1 as total" has just the first one replaced: the
        // others are a column after a dot, a function call and an alias. A word before a dot is
        // taken as a qualifier, and one beginning with a digit as a number.
        if (var != nullptr && before != '.' && after != '(' && after != '.' && !after_as &&
            !isdigit(static_cast<unsigned char>(c))) {
            ok = out->append_text("zr_variable_value('");
            for (const char* p = var->name; ok && *p != '\0'; ++p)
                ok = (*p != '\'' || out->put_u8('\'')) && out->put_u8(static_cast<uint8_t>(*p));
            ok = ok && out->append_text("')");
            *changed = true;
        } else {
            ok = out->append(r.here(), k);
        }
        // Worked out before the skip, while the reader still stands on this word. It protects one
        // word: the alias itself sets it back to false.
        after_as = r.is_word(k, "as");
        before = 'w';
        r.skip(k);
    }
    return ok;
}
