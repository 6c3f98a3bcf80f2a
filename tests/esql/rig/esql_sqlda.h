// SQLDAs as the embedded-SQL tests make them: an owning pointer that gives
// one back with free_sqlda, an SQLDA of n variables all in use, and one
// variable set in a line. Header only, so each test program binds it to the
// client library it links (the real libtamso9.so, or the static layer).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tamso9.h"

namespace esqltest {

struct SqldaFree {
    void operator()(SQLDA* s) const { free_sqlda(s); }
};
using Sqlda = std::unique_ptr<SQLDA, SqldaFree>;

// n variables with the library's indicators, all in use.
inline Sqlda sqlda(int n) {
    Sqlda s(alloc_sqlda(static_cast<unsigned>(n)));
    if (s != nullptr) s->count = static_cast<int16_t>(n);
    return s;
}

inline void set_var(SQLDA* s, int i, int type, int length, void* data) {
    s->var[i].type = static_cast<int16_t>(type);
    s->var[i].length = static_cast<int16_t>(length);
    s->var[i].data = data;
}

// The first column of the statement's one row as text: "<null>", or
// "<code n>" when the statement failed.
inline std::string one(SQLCA* ca, const std::string& sql) {
    int16_t n = 0;
    dbpp_prepare(ca, nullptr, nullptr, &n, sql.c_str(), nullptr, 0);
    if (ca->code < 0) return "<code " + std::to_string(ca->code) + ">";
    char value[4096] = "";
    Sqlda out = sqlda(1);
    set_var(out.get(), 0, SQLDA_TEXT | SQLDA_NULLABLE, sizeof value, value);
    dbpp_execute_into(ca, nullptr, nullptr, &n, nullptr, out.get());
    const int32_t code = ca->code;
    const int16_t ind = *out->var[0].indicator;
    dbpp_dropstmt(ca, nullptr, nullptr, &n);
    if (code != 0) return "<code " + std::to_string(code) + ">";
    return ind < 0 ? "<null>" : value;
}

// The rows of a query whose columns are named c0, c1, ... as
// "a|b|...;" texts, NULL as "<null>" (through one(): 4 KiB at most).
inline std::string rows_text(SQLCA* ca, const std::string& sql, int columns) {
    std::string expr = "coalesce(c0, '<null>')";
    for (int i = 1; i < columns; ++i) expr += " || '|' || coalesce(c" + std::to_string(i) + ", '<null>')";
    return one(ca, "select coalesce(group_concat(" + expr + ", ';'), '') from (" + sql + ")");
}

// The rows a cursor on the statement gives (a query or a procedure call's
// result set), its first two columns as "a|b;" texts; "<code n>" or
// "<open n>" when it fails.
inline std::string cursor_rows(SQLCA* ca, const char* sql) {
    int16_t n = 0;
    dbpp_prepare(ca, nullptr, nullptr, &n, sql, nullptr, 0);
    if (ca->code < 0) return "<code " + std::to_string(ca->code) + ">";
    dbpp_open(ca, "rowsc", nullptr, nullptr, &n, nullptr, 0, 0, 0);
    if (ca->code < 0) return "<open " + std::to_string(ca->code) + ">";
    std::string out;
    for (;;) {
        char a[256] = "", b[256] = "";
        Sqlda into = sqlda(2);
        set_var(into.get(), 0, SQLDA_TEXT, sizeof a, a);
        set_var(into.get(), 1, SQLDA_TEXT, sizeof b, b);
        dbpp_fetch(ca, "rowsc", 0, 1, into.get(), 0, 0);
        if (ca->code != 0) break;
        out += std::string(a) + "|" + b + ";";
    }
    dbpp_close(ca, "rowsc");
    dbpp_dropstmt(ca, nullptr, nullptr, &n);
    return out;
}

}  // namespace esqltest
