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

}  // namespace esqltest
