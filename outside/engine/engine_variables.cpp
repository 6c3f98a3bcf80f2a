// Connection variables (engine_variables.h): a short list of named values
// and the three SQLite functions the dialect's rewrites call.
#include "outside/engine/engine_variables.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_log.h"
#include "utils/ut_str.h"

namespace {

struct a_variable {
    char* name = nullptr;  // NUL-terminated, owned
    bool binary = false;
    c_engine_buf value;
};

}  // namespace

struct a_engine_variables : public c_utils_base {
    a_variable** list = nullptr;
    size_t count = 0;
    c_engine_log* log = nullptr;
    const char* who = "";
};

namespace {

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
    if (*name != nullptr && *length != 0) return true;
    sqlite3_result_error(ctx, kEngineNoSuchVariable, -1);
    return false;
}

void log_line(const a_engine_variables* v, const char* what, const char* name, const a_variable* var) {
    if (v->log == nullptr) return;
    if (var != nullptr)
        v->log->line(v->who, "variable %s name=%s kind=%s size=%zu", what, name, var->binary ? "binary" : "varchar",
                     var->value.size());
    else
        v->log->line(v->who, "variable %s name=%s refused", what, name);
}

// zr_variable_create(name, kind): kind 1 long binary, else long varchar.
void create(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    const char* name;
    size_t length;
    if (!name_of(ctx, args[0], &name, &length)) return;
    if (find(v, name, length) != nullptr) {
        log_line(v, "create", name, nullptr);
        sqlite3_result_error(ctx, kEngineVariableExists, -1);
        return;
    }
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
    memcpy(copy, name, length + 1);
    var->name = copy;
    var->binary = sqlite3_value_int(args[1]) == 1;
    if (v->count != 0) memcpy(grown, v->list, v->count * sizeof *grown);
    grown[v->count++] = var;
    delete[] v->list;
    v->list = grown;
    log_line(v, "create", name, var);
    sqlite3_result_int(ctx, 1);
}

// zr_variable_append(name, value): the value's bytes behind what the
// variable holds; NULL appends nothing.
void append(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    const char* name;
    size_t length;
    if (!name_of(ctx, args[0], &name, &length)) return;
    a_variable* var = find(v, name, length);
    if (var == nullptr) {
        log_line(v, "append", name, nullptr);
        sqlite3_result_error(ctx, kEngineNoSuchVariable, -1);
        return;
    }
    const bool blob = sqlite3_value_type(args[1]) == SQLITE_BLOB;
    const void* bytes = blob ? sqlite3_value_blob(args[1]) : sqlite3_value_text(args[1]);
    const auto n = static_cast<size_t>(sqlite3_value_bytes(args[1]));
    if (n != 0 && !var->value.append(bytes, n)) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    log_line(v, "append", name, var);
    sqlite3_result_int(ctx, 1);
}

// zr_variable_drop(name).
void drop(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* v = static_cast<a_engine_variables*>(sqlite3_user_data(ctx));
    const char* name;
    size_t length;
    if (!name_of(ctx, args[0], &name, &length)) return;
    for (size_t i = 0; i < v->count; ++i) {
        a_variable* var = v->list[i];
        if (strlen(var->name) != length || ut_strnicmp(var->name, name, length) != 0) continue;
        log_line(v, "drop", name, var);
        free_variable(var);
        memmove(v->list + i, v->list + i + 1, (v->count - i - 1) * sizeof *v->list);
        --v->count;
        sqlite3_result_int(ctx, 1);
        return;
    }
    log_line(v, "drop", name, nullptr);
    sqlite3_result_error(ctx, kEngineNoSuchVariable, -1);
}

}  // namespace

a_engine_variables* engine_variables_attach(sqlite3* db) {
    auto* v = new a_engine_variables;
    sqlite3_create_function(db, "zr_variable_create", 2, SQLITE_UTF8, v, create, nullptr, nullptr);
    sqlite3_create_function(db, "zr_variable_append", 2, SQLITE_UTF8, v, append, nullptr, nullptr);
    sqlite3_create_function(db, "zr_variable_drop", 1, SQLITE_UTF8, v, drop, nullptr, nullptr);
    return v;
}

void engine_variables_detach(a_engine_variables* variables) {
    if (variables == nullptr) return;
    for (size_t i = 0; i < variables->count; ++i) free_variable(variables->list[i]);
    delete[] variables->list;
    delete variables;
}

void engine_variables_request(a_engine_variables* variables, c_engine_log* log, const char* who) {
    if (variables == nullptr) return;
    variables->log = log;
    variables->who = who;
}

bool engine_variable_value(const a_engine_variables* variables, const char* name, size_t length, bool* binary,
                           const uint8_t** data, size_t* size) {
    if (variables == nullptr) return false;
    const a_variable* var = find(variables, name, length);
    if (var == nullptr) return false;
    *binary = var->binary;
    *data = var->value.data();
    *size = var->value.size();
    return true;
}
