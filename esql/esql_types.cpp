// The SQLDA type codes as the rest of the interface reads them: the buffer
// a variable of a code and length needs (its storage), the bytes its value
// takes as text (its display), the request layer's host type that carries
// it on the wire, and the code a described column of a host type becomes.
// esql_sqlda.cpp fills SQLDAs by the first two, esql_bind.cpp binds and
// describes by the others.
#include "cmdseq/cs_values.h"
#include "esql/esql.h"

namespace {

// The precision of a decimal's length: its low byte.
int32_t precision_of(int16_t length) { return static_cast<uint16_t>(length) & 0xFF; }

}  // namespace

// Computed from the code and length alone, with no failure value. The result is wider than the
// length because the additions can pass int16_t: a SQLDA_VARTEXT of length 32767 needs 32770
// bytes.
int32_t db_storage_size(int16_t code, int16_t length) {
    const int32_t len = length;
    switch (code) {
        case SQLDA_DATE:
        case SQLDA_TIME:
        case SQLDA_TIMESTAMP:
        case SQLDA_TEXT:
        case SQLDA_VARIABLE_REF: return len + 1;
        case SQLDA_TIMESTAMP_STRUCT: return 16;
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY: return len + 3;
        case SQLDA_FIXTEXT:
        case DB_SQLDA_STORAGE_LENGTH: return len;
        case SQLDA_LONGVARTEXT:
        case SQLDA_LONGVARBINARY: return len + DB_LONG_HEADER + 1;
        case SQLDA_DOUBLE:
        case SQLDA_BIGINT:
        case SQLDA_UBIGINT: return 8;
        case SQLDA_FLOAT:
        case SQLDA_INT:
        case SQLDA_UINT: return 4;
        // Two digits share a byte and the extra byte's half holds the sign, so precision 9 gives 5
        // and precision 10 gives 6. Only the low byte of the length counts: 0x020A is precision
        // 10, not 522.
        case SQLDA_DECIMAL: return precision_of(length) / 2 + 1;
        case DB_SQLDA_STORAGE_DECIMAL: return precision_of(length) / 2 + 3;
        case SQLDA_SMALLINT:
        case SQLDA_USMALLINT: return 2;
        case SQLDA_TINYINT:
        case SQLDA_BIT: return 1;
        // An unlisted code gets 10 bytes rather than an error, so a caller cannot use this result
        // to tell whether a code is known.
        default: return 10;
    }
}

// Codes without a case keep the starting value of 10; SQLDA_VARIABLE_REF is one of them, although
// its storage size does follow the length.
int32_t db_display_size(int16_t code, int16_t length) {
    const int32_t len = length;
    int32_t size = 10;
    switch (code) {
        case SQLDA_DATE:
        case SQLDA_TIME:
        case SQLDA_TIMESTAMP:
        case SQLDA_VARTEXT:
        case SQLDA_FIXTEXT:
        case SQLDA_LONGVARTEXT:
        case SQLDA_TEXT:
        case SQLDA_VARBINARY:
        case SQLDA_LONGVARBINARY: size = len + 1; break;
        case SQLDA_TIMESTAMP_STRUCT: size = 50; break;
        case SQLDA_DOUBLE: size = 18; break;
        case SQLDA_FLOAT:
        case SQLDA_INT:
        case SQLDA_UINT: size = 12; break;
        // Both decimal codes show the same digits, so they share a size here while their storage
        // differs by two bytes: precision 10 gives 13.
        case SQLDA_DECIMAL:
        case DB_SQLDA_STORAGE_DECIMAL: size = precision_of(length) + 3; break;
        case SQLDA_SMALLINT:
        case SQLDA_USMALLINT: size = 7; break;
        case SQLDA_TINYINT: size = 4; break;
        case SQLDA_BIGINT:
        case SQLDA_UBIGINT: size = 22; break;
        case SQLDA_BIT: size = 3; break;
        default: break;
    }
    // The cap comes after the switch so that it covers every branch. For a long text the result
    // can therefore be smaller than length + 1, while db_storage_size has no such limit.
    return size > SQLDA_MAX_VARIABLES ? SQLDA_MAX_VARIABLES : size;
}

// Returns false for a code without a row and leaves *out untouched, so the caller must test the
// result before reading it. Code 0 does have a row and succeeds with CS_HOST_NONE.
bool db_wire_type(int16_t code, a_db_wire_type* out) {
    struct Row {
        int16_t code;
        int16_t type;
        int16_t qualifier;
    };
    // Date, time and timestamp all travel as CS_HOST_STRING, and only the qualifiers 1, 2 and 3
    // tell them apart. db_described_type relies on the same numbers to turn them back, so the two
    // tables must change together.
    static constexpr Row kRows[] = {
        {0, CS_HOST_NONE, 0},
        {SQLDA_DATE, CS_HOST_STRING, 1},
        {SQLDA_TIME, CS_HOST_STRING, 2},
        {SQLDA_TIMESTAMP, CS_HOST_STRING, 3},
        {SQLDA_TIMESTAMP_STRUCT, CS_HOST_DATETIME, 0},
        {SQLDA_VARTEXT, CS_HOST_VARBINARY, 0},
        {SQLDA_FIXTEXT, CS_HOST_CHAR, 0},
        {SQLDA_LONGVARTEXT, CS_HOST_LONG_CHAR, 0},
        {SQLDA_TEXT, CS_HOST_CHARZ, 0},
        {SQLDA_DOUBLE, CS_HOST_DOUBLE, 0},
        {SQLDA_FLOAT, CS_HOST_REAL, 0},
        {SQLDA_DECIMAL, CS_HOST_DECIMAL, 0},
        {SQLDA_INT, CS_HOST_INT, 0},
        {SQLDA_SMALLINT, CS_HOST_SMALLINT, 0},
        {SQLDA_VARBINARY, CS_HOST_BINARY, 0},
        {SQLDA_LONGVARBINARY, CS_HOST_LONG_BINARY, 0},
        {SQLDA_VARIABLE_REF, CS_HOST_BYTES, 0},
        {SQLDA_TINYINT, CS_HOST_TINYINT, 0},
        {SQLDA_BIGINT, CS_HOST_BIGINT, 0},
        {SQLDA_UINT, CS_HOST_UINT, 0},
        {SQLDA_USMALLINT, CS_HOST_USMALLINT, 0},
        {SQLDA_UBIGINT, CS_HOST_UBIGINT, 0},
        {SQLDA_BIT, CS_HOST_BIT, 0},
    };
    for (const Row& r : kRows) {
        if (r.code != code) continue;
        out->type = r.type;
        out->qualifier = r.qualifier;
        return true;
    }
    return false;
}

// Not a strict inverse of db_wire_type: CS_HOST_NUMERIC becomes SQLDA_DECIMAL, which goes out as
// CS_HOST_DECIMAL, and CS_HOST_FLOAT likewise comes back as CS_HOST_REAL. fixed_length must not be
// null, as it is written on every call.
int16_t db_described_type(int16_t type, int16_t qualifier, int16_t* fixed_length) {
    struct Row {
        int16_t type;
        int16_t qualifier;  // 0: any
        int16_t code;
        int16_t length;     // 0: the column's own
    };
    // Each nonzero length equals what db_storage_size gives for the same code, for example 16 for
    // SQLDA_TIMESTAMP_STRUCT; keep the two in step.
    static constexpr Row kRows[] = {
        {CS_HOST_CHAR, 0, SQLDA_FIXTEXT, 0},        {CS_HOST_NUMERIC, 0, SQLDA_DECIMAL, 0},
        {CS_HOST_DECIMAL, 0, SQLDA_DECIMAL, 0},     {CS_HOST_INT, 0, SQLDA_INT, 4},
        {CS_HOST_SMALLINT, 0, SQLDA_SMALLINT, 2},   {CS_HOST_REAL, 0, SQLDA_FLOAT, 4},
        {CS_HOST_FLOAT, 0, SQLDA_FLOAT, 4},         {CS_HOST_DOUBLE, 0, SQLDA_DOUBLE, 8},
        {CS_HOST_STRING, 1, SQLDA_DATE, 0},         {CS_HOST_STRING, 2, SQLDA_TIME, 0},
        {CS_HOST_STRING, 3, SQLDA_TIMESTAMP, 0},    {CS_HOST_VARBINARY, 0, SQLDA_VARTEXT, 0},
        {CS_HOST_LONG_CHAR, 0, SQLDA_LONGVARTEXT, 0}, {CS_HOST_BINARY, 0, SQLDA_VARBINARY, 0},
        {CS_HOST_LONG_BINARY, 0, SQLDA_LONGVARBINARY, 0}, {CS_HOST_BIGINT, 0, SQLDA_BIGINT, 8},
        {CS_HOST_TINYINT, 0, SQLDA_TINYINT, 1},     {CS_HOST_BIT, 0, SQLDA_BIT, 1},
        {CS_HOST_CHARZ, 0, SQLDA_TEXT, 0},          {CS_HOST_DATETIME, 0, SQLDA_TIMESTAMP_STRUCT, 16},
        {CS_HOST_USMALLINT, 0, SQLDA_USMALLINT, 2}, {CS_HOST_UINT, 0, SQLDA_UINT, 4},
        {CS_HOST_UBIGINT, 0, SQLDA_UBIGINT, 8},
    };
    *fixed_length = 0;
    for (const Row& r : kRows) {
        // A CS_HOST_STRING column with qualifier 2 skips the date row and stops at SQLDA_TIME;
        // with qualifier 0 it matches none of the three string rows.
        if (r.type != type || (r.qualifier != 0 && r.qualifier != qualifier)) continue;
        *fixed_length = r.length;
        return r.code;
    }
    // The caller has to check for this 0 itself, since db_wire_type accepts code 0 as valid.
    return 0;
}
