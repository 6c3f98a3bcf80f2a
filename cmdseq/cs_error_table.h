// The client error table: every error and warning code the client knows, with
// the message id of its text, its three states (the SQL state, then the ODBC 3
// and ODBC 2 states) in packed form, an alternative number and a level.
// Errors the client detects itself enter a request's status block
// (cs_status.h) as rows of this table; the embedded-SQL interface and the
// ODBC driver look rows up by code to format a code's text.
// The codes the client writes or acts on are named in cs_error_codes.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_error_codes.h"

struct a_cmdseq_error {
    int32_t code;
    int32_t message_id;
    int32_t state;         // packed; the SQL state
    int32_t state_odbc3;   // packed
    int32_t alt_code;
    int32_t level;
    int32_t state_odbc2;   // packed
};

constexpr size_t CS_ERROR_ROWS = 665;

// Sorted by code; code -103 has two rows.
extern const a_cmdseq_error error_table[CS_ERROR_ROWS];

// A state of five characters from '0' to 'o' (in practice digits and capital
// letters) as six bits each, the first character highest in the low 30 bits.
constexpr int32_t i_cs_PackState(const char (&state)[6]) {
    uint32_t word = 0;
    for (int i = 0; i < 5; ++i) {
        const uint32_t c = static_cast<unsigned char>(state[i]);
        word = (word << 6) | ((c - '0') & 0x3f);
    }
    return static_cast<int32_t>(word);
}

// Writes the five characters and a NUL into out (6 bytes); nothing for NULL.
void i_cs_UnpackState(int32_t packed, char* out);

// The row of a code, or NULL (for -103 its second row).
const a_cmdseq_error* db_find_error_by_code(int32_t code);
// The first row whose SQL state (packed) or alternative number is the value.
const a_cmdseq_error* db_find_error_by_state(int32_t packed_state);
const a_cmdseq_error* db_find_error_by_altcode(int32_t alt_code);
