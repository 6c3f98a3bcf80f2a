// The connection's rule for backslashes in literals (engine_literal_rule.h).
#include "outside/engine/engine_literal_rule.h"

#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_handlers.h"
#include "utils/ut_str.h"

namespace {

// Per thread: the shared-memory waker serves requests beside the main loop.
struct a_rule {
    a_engine_conn* conn = nullptr;
    signed char known = -1;  // -1: not looked up; 0: escapes off; 1: on
    bool looking = false;    // the look-up itself reads statements: by the default rule
};
thread_local a_rule t_rule;

bool option_says_off(a_engine_conn* conn) {
    static constexpr char kName[] = "Escape_character";
    c_engine_buf kept;
    const c_engine_buf* v = engine_conn_option(conn, kName, &kept);
    return v != nullptr && v->size() == 3 && ut_strnicmp(reinterpret_cast<const char*>(v->data()), "off", 3) == 0;
}

}  // namespace

c_engine_literal_scope::c_engine_literal_scope(a_engine_conn* conn)
    : saved_conn_(t_rule.conn), saved_known_(t_rule.known) {
    t_rule.conn = conn;
    t_rule.known = -1;
}

c_engine_literal_scope::~c_engine_literal_scope() {
    t_rule.conn = saved_conn_;
    t_rule.known = saved_known_;
}

bool engine_literal_escapes() {
    a_rule& r = t_rule;
    if (r.conn == nullptr || r.looking) return true;
    if (r.known < 0) {
        r.looking = true;
        r.known = option_says_off(r.conn) ? 0 : 1;
        r.looking = false;
    }
    return r.known != 0;
}

void engine_literal_rule_forget() { t_rule.known = -1; }
