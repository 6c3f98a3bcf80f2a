// Lookups in the client error table: by code (a binary search, since every
// request that fails formats its code's text through it), and by state and by
// alternative number (scans, which only the ODBC driver's mapping uses), and
// the unpacking of a packed state.
#include "cmdseq/cs_error_table.h"

void i_cs_UnpackState(int32_t packed, char* out) {
    if (out == nullptr) return;
    uint32_t word = static_cast<uint32_t>(packed);
    for (int i = 4; i >= 0; --i) {
        out[i] = static_cast<char>('0' + (word & 0x3f));
        word >>= 6;
    }
    out[5] = '\0';
}

const a_cmdseq_error* db_find_error_by_code(int32_t code) {
    if (code < error_table[0].code || code > error_table[CS_ERROR_ROWS - 1].code) return nullptr;
    // Signed bounds: high falls to -1 when the code lies below row 0.
    long low = 0;
    long high = static_cast<long>(CS_ERROR_ROWS) - 1;
    while (low <= high) {
        long middle = (low + high) / 2;
        int32_t at = error_table[middle].code;
        if (at == code) return &error_table[middle];
        if (at < code) low = middle + 1;
        else high = middle - 1;
    }
    return nullptr;
}

const a_cmdseq_error* db_find_error_by_state(int32_t packed_state) {
    for (const a_cmdseq_error& row : error_table)
        if (row.state == packed_state) return &row;
    return nullptr;
}

const a_cmdseq_error* db_find_error_by_altcode(int32_t alt_code) {
    for (const a_cmdseq_error& row : error_table)
        if (row.alt_code == alt_code) return &row;
    return nullptr;
}
