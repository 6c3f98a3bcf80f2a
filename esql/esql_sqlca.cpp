// The caller's SQLCA: the library's own instance with the current-SQLCA
// pointer, and the rules by which codes, states and message parameters are
// written into any SQLCA (esql.h).
#include <algorithm>
#include <cstring>

#include "cmdseq/cs_error_table.h"
#include "esql/esql.h"

// Declared with their export in tamso9.h.
SQLCA sqlca = {{'S', 'Q', 'L', 'C', 'A', ' ', ' ', '\0'}, SQLCA_LENGTH, 0, 0, {}, {}, {}, {}, {}, {}};
SQLCA* sqlcaptr = &sqlca;

namespace {

constexpr char kNoState[] = "00000";
constexpr size_t kStateChars = 5;

}  // namespace

void db_set_sqlca_code(SQLCA* ca, int32_t code, const char* state) {
    if (ca == nullptr) return;
    if (code != 0 && ca->code != 0) return;
    ca->code = code;
    const size_t n = state != nullptr ? strnlen(state, kStateChars) : 0;
    if (n > 0) memcpy(ca->state, state, n);
    memset(ca->state + n, 0, sizeof ca->state - n);
}

void db_set_sqlca_error(SQLCA* ca, int32_t code) {
    char state[SQLCA_STATE_SIZE] = "";
    const a_cmdseq_error* row = db_find_error_by_code(code);
    // Every code this layer writes has its row; a missing one keeps the
    // general state rather than a stale one.
    if (row != nullptr) i_cs_UnpackState(row->state, state);
    else memcpy(state, "HY000", sizeof state);
    db_set_sqlca_code(ca, code, state);
}

void db_clear_sqlca(SQLCA* ca) {
    if (ca == nullptr) return;
    db_set_sqlca_code(ca, 0, kNoState);
    ca->message_length = 0;
    ca->message_parms[0] = '\0';
    ca->message_parms[1] = '\0';
    memset(ca->counters, 0, sizeof ca->counters);
    memset(ca->warnings, ' ', sizeof ca->warnings);
}

void db_add_server_count(SQLCA* ca, uint32_t count) {
    if (ca == nullptr) return;
    // The value is signed on the wire: a server sends -1 for a count it does
    // not know (an open's rows), and no negative count stands for rows done.
    const auto rows = static_cast<int32_t>(count);
    if (rows <= 0) return;
    // An application may have put any total there: the sum is taken in 64
    // bits, where it cannot overflow, and held at the counter's top.
    const int64_t sum = int64_t{ca->counters[1]} + rows;
    ca->counters[1] = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

namespace {

// Appends one string behind the `used` bytes: with its NUL when it fits, a
// cut string ends at the area's end. The bytes in use after it.
size_t append_parm(SQLCA* ca, size_t used, const char* text) {
    const size_t room = sizeof ca->message_parms - used;
    if (room == 0) return used;
    const size_t n = std::min(strnlen(text, room) + 1, room);
    memcpy(ca->message_parms + used, text, n);
    return used + n;
}

}  // namespace

void db_copy_message_parms(SQLCA* ca, const a_cmdseq_status_parm* list) {
    if (ca == nullptr) return;
    size_t used = 0;
    for (const a_cmdseq_status_parm* p = list; p != nullptr; p = p->next) used = append_parm(ca, used, p->text());
    ca->message_length = static_cast<int16_t>(used);
}

void db_copy_message_text(SQLCA* ca, const char* text) {
    if (ca == nullptr) return;
    ca->message_length = static_cast<int16_t>(append_parm(ca, 0, text != nullptr ? text : ""));
}
