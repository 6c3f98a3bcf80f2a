// The connection's rule for backslashes in literals (engine_literal_rule.h).
#include "outside/engine/engine_literal_rule.h"

#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_property.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_charset.h"
#include "utils/ut_str.h"

namespace {

// Per thread: the shared-memory waker serves requests beside the main loop.
struct a_rule {
    a_engine_conn* conn = nullptr;
    signed char known = -1;  // -1: not looked up; 0: escapes off; 1: on
    bool looking = false;    // the look-up itself reads statements: by the default rule
    const char* charset = nullptr;  // the label read in without a connection
    bool lengths_known = false;
    CharLengths lengths{};
};
thread_local a_rule t_rule;

bool option_says_off(a_engine_conn* conn) {
    static constexpr char kName[] = "Escape_character";
    c_engine_buf kept;
    const c_engine_buf* v = engine_conn_option(conn, kName, &kept);
    return v != nullptr && v->size() == 3 && ut_strnicmp(reinterpret_cast<const char*>(v->data()), "off", 3) == 0;
}

// The charset table's label for a name the client may send (a label or
// an alias); the name itself when the table has neither.
const char* charset_label(const char* name) {
    const ut_charset_entry* row = ut_charset_by_label(name);
    if (ut_charset_index(row) == UT_CHARSET_UNKNOWN) row = ut_charset_by_alias(name);
    return ut_charset_index(row) > UT_CHARSET_UNKNOWN ? row->label : name;
}

void look_up_lengths(a_rule& r) {
    char database[64] = "";
    const char* label = r.charset;
    if (r.conn != nullptr) {
        label = r.conn->charset;
        // Texts sent unconverted are in the database's charset.
        if ((label[0] == '\0' || ut_charset_label_is_none(label)) &&
            !engine_database_property(r.conn->database, "CharSet", database, sizeof database))
            database[0] = '\0';
        if (label[0] == '\0' || ut_charset_label_is_none(label)) label = database;
    }
    CharLengthsForLabel(&r.lengths, label != nullptr ? charset_label(label) : nullptr);
    r.lengths_known = true;
}

}  // namespace

c_engine_literal_scope::c_engine_literal_scope(a_engine_conn* conn)
    : saved_conn_(t_rule.conn),
      saved_charset_(t_rule.charset),
      saved_known_(t_rule.known) {
    t_rule.conn = conn;
    t_rule.charset = nullptr;
    t_rule.known = -1;
    t_rule.lengths_known = false;
}

c_engine_literal_scope::c_engine_literal_scope(const char* charset)
    : c_engine_literal_scope(static_cast<a_engine_conn*>(nullptr)) {
    t_rule.charset = charset;
}

c_engine_literal_scope::~c_engine_literal_scope() {
    t_rule.conn = saved_conn_;
    t_rule.charset = saved_charset_;
    t_rule.known = saved_known_;
    // The lengths of the scope before are looked up again when asked.
    t_rule.lengths_known = false;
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

void engine_literal_rule_forget() {
    t_rule.known = -1;
    t_rule.lengths_known = false;
}

const CharLengths& engine_literal_lengths() {
    a_rule& r = t_rule;
    if (!r.lengths_known) look_up_lengths(r);
    return r.lengths;
}

size_t engine_char_length(const char* text, size_t i, size_t length) {
    const size_t n = engine_literal_lengths().length[static_cast<unsigned char>(text[i])];
    if (n > length - i) return 1;
    for (size_t k = 1; k < n; ++k)
        if (!IsLaterCharacterByte(static_cast<unsigned char>(text[i + k]))) return 1;
    return n;
}
