// The default-text table built from the state list, and the classes by which
// posting decides return codes and record order.
#include "odbc/odbc_states.h"

// The rows keep the order of the list. The closing {0, 0} row, the extra one in the array size,
// stops the scan in odbc_default_text_id.
#define ODBC_DEFAULT_TEXT_ROW(state3, state2, id) {id, i_cs_PackState(#state3)},
const odbc_default_text odbc_default_texts[ODBC_DEFAULT_TEXTS + 1] = {ODBC_STATES(ODBC_DEFAULT_TEXT_ROW){0, 0}};
#undef ODBC_DEFAULT_TEXT_ROW

#define ODBC_COUNT_STATE(state3, state2, id) +1
static_assert(0 ODBC_STATES(ODBC_COUNT_STATE) == ODBC_DEFAULT_TEXTS, "one default text per listed state");
#undef ODBC_COUNT_STATE

int32_t odbc_default_text_id(int32_t odbc3) {
    for (const odbc_default_text* row = odbc_default_texts; row->message_id != 0; ++row)
        if (row->odbc3 == odbc3) return row->message_id;
    return 0;
}

namespace {

// Index 0 is the leftmost character and sits in the highest six-bit group: it is shifted down by
// 24 bits, index 4 by none. Groups count from '0', so 17 gives 'A' and 24 gives 'H'.
char char_at(int32_t packed, int index) {
    const uint32_t word = static_cast<uint32_t>(packed);
    return static_cast<char>('0' + ((word >> (6 * (4 - index))) & 0x3f));
}

}  // namespace

bool odbc_state_char_is_standard(char c) { return (c >= '0' && c <= '4') || (c >= 'A' && c <= 'H'); }

// 01004 is a warning, HY000 standard by its 'H', IM009 other by its 'I'.
odbc_state_group odbc_state_group_of(int32_t packed) {
    const char first = char_at(packed, 0);
    const char second = char_at(packed, 1);
    if (first == '0' && second == '1') return ODBC_GROUP_WARNING;
    if (first == '0' && second == '2') return ODBC_GROUP_NO_DATA;
    return odbc_state_char_is_standard(first) ? ODBC_GROUP_STANDARD : ODBC_GROUP_OTHER;
}
