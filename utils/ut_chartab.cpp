// The character-class table: one process-wide record of case forms and
// lead bytes for the client charset. The string and path routines (ut_str,
// ut_path) step through text by character with it; it is filled once on first
// use and cleared again at every library load.
#include "utils/ut_chartab.h"

#include <cctype>

#include "utils/ut_locale_defaults.h"
#include "utils/ut_str.h"

ut_char_table_t ut_char_table;

namespace {

// Each copy of the runtime (client library, driver) starts with an empty table
// of its own, so every process builds it afresh from its own settings.
struct clear_at_load {
    clear_at_load() { ut_char_table_reset(&ut_char_table); }
} g_clear_at_load;

bool is_lead_byte(const char* label, unsigned c) {
    if (ut_stricmp(label, "sjis") == 0) return (c >= 129 && c <= 159) || (c >= 224 && c <= 239);
    if (ut_stricmp(label, "cp936") == 0) return c >= 129 && c <= 254;
    return false;
}

// The length bits are a signed 3-bit field; anything that is not 2 counts as a
// single byte, so a damaged entry can never make a caller step backwards.
inline int entry_length(const ut_char_entry& e) {
    return (e.length & 0x07) == 2 ? 2 : 1;
}

}  // namespace

const char* ut_client_charset_label() { return ut_charset_current()->label; }

void ut_char_table_init(ut_char_table_t* table) {
    if (table == nullptr || table->built) return;
    const char* label = ut_client_charset_label();
    table->multibyte = 0;
    for (unsigned c = 0; c < 256; ++c) {
        ut_char_entry& e = table->entries[c];
        const bool lead = is_lead_byte(label, c);
        if (isalpha((int)c)) {
            e.upper = (uint8_t)toupper((int)c);
            e.lower = (uint8_t)tolower((int)c);
        } else {
            e.upper = 0;
            e.lower = 0;
        }
        e.length = (uint8_t)((e.length & ~0x07u) | (lead ? 2u : 1u));
        if (lead) table->multibyte = 1;
    }
    table->built = 1;
}

void ut_char_table_reset(ut_char_table_t* table) {
    if (table != nullptr) table->built = 0;
}

void ut_char_table_fini(ut_char_table_t*) {}

const char* ut_char_table_prev(const ut_char_table_t* table, const char* start, const char* pos) {
    if (pos <= start) return pos;
    if (!table->multibyte) return pos - 1;
    const char* p = start;
    for (;;) {
        const char* next = p + entry_length(table->entries[(unsigned char)*p]);
        if (next >= pos) return p;
        p = next;
    }
}

int ut_char_len(unsigned char lead) {
    if (!ut_char_table.built) ut_char_table_init(&ut_char_table);
    return entry_length(ut_char_table.entries[lead]);
}
