// Writing the side store's records from inside a SQLite function: the
// statements the stand-in carries out itself when they run (users and
// rights, code objects) bind every name and value, never splice them into
// SQL, and report the server's error code, state and text through the
// function's error (engine_file_statements.h's prefix).
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "outside/engine/engine_file_statements.h"

namespace engine_side {

inline void result_error(sqlite3_context* context, int32_t code, const char* state, const std::string& text) {
    char* message = sqlite3_mprintf("%s%d %s %s", kEngineErrorPrefix, code, state, text.c_str());
    sqlite3_result_error(context, message != nullptr ? message : "out of memory", -1);
    sqlite3_free(message);
}

// A bound value: text, a blob, an integer or NULL.
struct a_value {
    enum { null, text, blob, integer } kind = null;
    std::string s;
    int64_t i = 0;
    a_value() = default;
    a_value(const char* v) : kind(v != nullptr ? text : null), s(v != nullptr ? v : "") {}
    a_value(const std::string& v) : kind(text), s(v) {}
    a_value(int64_t v) : kind(integer), i(v) {}
    // Bytes as a binary value; null: NULL.
    static a_value bytes(const std::string* v) {
        a_value out;
        if (v != nullptr) out.kind = blob, out.s = *v;
        return out;
    }
};

// One statement with its values; the first column of the first row into
// `first` (text) or `id` (integer) when asked. False for an SQLite failure,
// or no row when a column was asked for.
inline bool run(sqlite3* db, const char* sql, std::initializer_list<a_value> values, std::string* first = nullptr,
         int64_t* id = nullptr) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    int n = 0;
    for (const a_value& v : values) {
        ++n;
        switch (v.kind) {
        case a_value::null: break;
        case a_value::text: sqlite3_bind_text(q, n, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
        case a_value::blob: sqlite3_bind_blob64(q, n, v.s.data(), v.s.size(), SQLITE_TRANSIENT); break;
        case a_value::integer: sqlite3_bind_int64(q, n, v.i); break;
        }
    }
    const int rc = sqlite3_step(q);
    const bool asked = first != nullptr || id != nullptr;
    if (rc == SQLITE_ROW && first != nullptr) {
        const unsigned char* t = sqlite3_column_text(q, 0);
        first->assign(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    }
    if (rc == SQLITE_ROW && id != nullptr) *id = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return asked ? rc == SQLITE_ROW : rc == SQLITE_DONE || rc == SQLITE_ROW;
}

}  // namespace engine_side
