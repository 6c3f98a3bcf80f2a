// The process-wide character-class table of the client charset: case forms
// and which bytes lead a two-byte character. Built on first use.
#pragma once
#include <cstdint>

struct ut_char_entry {
    uint8_t upper;   // 0 for a byte that is not a letter
    uint8_t lower;   // 0 for a byte that is not a letter
    uint8_t length;  // low 3 bits, signed: 1 single byte, 2 lead byte
    uint8_t unused;
};
static_assert(sizeof(ut_char_entry) == 4);

struct ut_char_table_t {
    ut_char_entry entries[256];
    uint8_t built;
    uint8_t multibyte;
};

extern ut_char_table_t ut_char_table;

void ut_char_table_init(ut_char_table_t* table);
void ut_char_table_reset(ut_char_table_t* table);
void ut_char_table_fini(ut_char_table_t* table);
const char* ut_char_table_prev(const ut_char_table_t* table, const char* start, const char* pos);
// Byte length of the character that begins with this byte (1 or 2); builds the
// global table on first use.
int ut_char_len(unsigned char lead);

// The client charset label the table is built for (the label of the current
// charset row; "unknown" when QNCHARSET names no charset of the table).
const char* ut_client_charset_label();
