// SQLDAs as the embedded-SQL tests make them: an owning pointer that gives
// one back with free_sqlda, an SQLDA of n variables all in use, and one
// variable set in a line. Header only, so each test program binds it to the
// client library it links (the real libtamso9.so, or the static layer).
#pragma once
#include <cstdint>
#include <memory>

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

}  // namespace esqltest
