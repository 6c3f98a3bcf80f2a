// Descriptors: the record store of a descriptor (records 1..count and the
// bookmark record 0), the roles of the implementation descriptors, the field
// getter that SQLGetDescField and SQLColAttribute share, and the change
// counter through which the statement code notices new bindings. The
// exported descriptor calls are odbc_desc_field.cpp's and odbc_desc_copy.cpp's.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"
#include "odbc/odbc_types.h"

// Bits of odbc_desc::role.
constexpr uint8_t ODBC_DESC_IPD = 0x02;  // has no record 0
constexpr uint8_t ODBC_DESC_IRD = 0x04;  // read-only but for two pointers

// Bits of odbc_desc_record::flags.
constexpr uint8_t ODBC_REC_BOUND = 0x01;
constexpr uint8_t ODBC_REC_NUL_TERMINATE = 0x02;
constexpr uint8_t ODBC_REC_RESULT_COLUMN = 0x04;
constexpr uint8_t ODBC_REC_LONG_DATA = 0x08;
constexpr uint8_t ODBC_REC_DATA_AT_EXEC = 0x10;
constexpr uint8_t ODBC_REC_DIRECT = 0x20;

struct odbc_desc_record {
    SQLSMALLINT concise_type;
    SQLSMALLINT interval_code;
    SQLINTEGER interval_precision;
    SQLULEN length;
    SQLINTEGER radix;
    SQLLEN octet_length;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    SQLSMALLINT type;
    SQLPOINTER data;
    SQLLEN* indicator;
    SQLLEN* octet_length_ptr;
    SQLINTEGER auto_unique;
    SQLSMALLINT row_version;
    char* name;  // owned, NUL-terminated; NULL: empty
    SQLSMALLINT nullable;
    SQLSMALLINT parameter_type;
    SQLSMALLINT bound_type;
    char* schema_name;
    char* table_name;
    SQLSMALLINT updatable;
    SQLSMALLINT column_flags;
    void* driver_buffer;  // owned
    uint32_t element_size;
    void* row_entry;
    void* rowset_entry;
    uint8_t flags;
    uint32_t converted_length;
};

// Slots of odbc_stmt::descriptors.
enum : int {
    ODBC_SLOT_APD,
    ODBC_SLOT_ARD,
    ODBC_SLOT_IPD,
    ODBC_SLOT_IRD,
    ODBC_SLOT_IMPLICIT_APD,
    ODBC_SLOT_IMPLICIT_ARD,
};

// ---- Store ----

// A descriptor under the connection with count 0 and array size 1; NULL
// with HY001 posted on the connection.
odbc_desc* odbc_desc_alloc(odbc_dbc* dbc, int16_t alloc_type);
// A zero-filled record; NULL with HY001 posted on the handle.
odbc_desc_record* odbc_desc_rec_new(odbc_handle* handle);
// Frees its texts, its driver buffer and the record; NULL is ignored.
void odbc_desc_rec_free(odbc_desc_record* record);
// Record n >= 1, the array grown to n (count n) and the record created when
// missing; NULL with HY001 posted and the descriptor as it was.
odbc_desc_record* odbc_desc_get_record(odbc_desc* desc, int n);
// Record n as it stands: 0 the bookmark record, NULL when not present.
odbc_desc_record* odbc_desc_record_at(const odbc_desc* desc, int n);
// Exactly n records (0 <= n), those above n freed and record n created when
// missing: 0, or -1 with HY001 posted and the descriptor as it was.
[[nodiscard]] int odbc_desc_set_count(odbc_desc* desc, int n);
// Frees record n when present and lowers the count to the highest record
// still present.
void odbc_desc_unbind(odbc_desc* desc, int n);
// Frees record 0; the change counter advances.
void odbc_desc_drop_bookmark(odbc_desc* desc);
// Frees record 0, every record and the array; count 0.
void odbc_desc_clear(odbc_desc* desc);
// odbc_desc_clear, then the handle freed.
void odbc_desc_destroy(odbc_desc* desc);

// The statement that uses the implementation descriptor, or NULL.
odbc_stmt* odbc_desc_statement(const odbc_desc* desc);

// The column size and decimal digits SQLDescribeCol and SQLDescribeParam
// report for a described record: the length of the long types and of sizes
// past 16 bits, a date's or time's by the rule of odbc_types.h from its
// fraction's digits, the precision and scale of the others
// (odbc_columns.cpp).
SQLULEN odbc_column_size(const odbc_desc_record* record);
SQLSMALLINT odbc_decimal_digits(const odbc_desc_record* record);
// The sizes of an implementation record of a date, time or timestamp, from
// the fraction's digits it keeps; false for a record of another type.
bool odbc_record_datetime(const odbc_desc_record* record, odbc_datetime_sizes* sizes);

// ---- Field getter ----

// How integers are written: at the width ODBC gives the field
// (SQLGetDescField), or every integer as an SQLLEN (SQLColAttribute).
enum class odbc_field_width { native, wide };

// The value of the field of record `record` (NULL: an all-zero record) into
// `value` (pointer, integer) or the string buffer; diagnostics on `handle`.
// The return code of the handle: HY009 for a NULL output of an integer or
// pointer, HY091 (HY092 above 999) for an identifier not known.
SQLRETURN odbc_desc_get_field(odbc_desc* desc, odbc_handle* handle, const odbc_desc_record* record,
                              SQLSMALLINT field, SQLPOINTER value, SQLINTEGER buffer_length,
                              SQLINTEGER* string_length, odbc_field_width width);
// The same in SQLColAttribute's form: a text field into the character
// buffer with its 16-bit length, any other as an SQLLEN through `number`.
SQLRETURN odbc_desc_column_attribute(odbc_desc* desc, odbc_handle* handle, const odbc_desc_record* record,
                                     SQLSMALLINT field, SQLPOINTER text, SQLSMALLINT buffer_length,
                                     SQLSMALLINT* text_length, SQLLEN* number);
// Whether the field belongs to the header (needs no record).
bool odbc_desc_is_header_field(SQLSMALLINT field);

// SQLCopyDesc's core after both entry checks.
SQLRETURN odbc_copy_desc(odbc_desc* source, odbc_desc* target);
