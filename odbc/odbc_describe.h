// Describing into the implementation descriptors: the server's description
// list of a statement (one bind-set entry per result column and parameter,
// with its host type, length, precision, scale, subtype, qualified name,
// type name and flag word) becomes IRD and IPD records with ODBC types,
// lengths, nullability and split names. The bind sets (odbc_bindset.h) and
// the conversion (odbc_convert.h) read what this writes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_handle.h"

struct a_cmdseq_bind_set;
struct odbc_desc_record;

// Bits of a description entry's flag word.
constexpr uint16_t ODBC_DESCRIBE_NULLABLE = 0x0001;
constexpr uint16_t ODBC_DESCRIBE_COLUMN_FLAGS = 0x0400;
constexpr uint16_t ODBC_DESCRIBE_AUTO_UNIQUE = 0x0800;
constexpr uint16_t ODBC_DESCRIBE_PARAMETER = 0x1000;
constexpr uint16_t ODBC_DESCRIBE_UPDATABLE = 0x2000;
constexpr uint16_t ODBC_DESCRIBE_INPUT = 0x4000;
constexpr uint16_t ODBC_DESCRIBE_OUTPUT = 0x8000;

// The long types' length.
constexpr SQLULEN ODBC_LONG_LENGTH = 2000000000;

// The connection and environment facts the mapping reads.
struct odbc_describe_options {
    bool char_distinct;        // CHAR is described as CHAR, not VARCHAR
    bool binary_as_varbinary;  // untyped binary is described as VARBINARY
    bool vbrdo;                // untyped parameters are VARCHAR(512)
    bool odbc2;                // the application declared ODBC 2
};

// Appends one record per entry of `items` to the IRD (result columns) and
// the IPD (parameters), after making the IRD's bookmark record. A failed
// allocation posts HY001 on `handle` and ends the description at that item
// (the records before it stay). 1 when every item was described, else 0.
int odbc_describe_items(odbc_handle* handle, odbc_desc* ird, odbc_desc* ipd, const a_cmdseq_bind_set* items,
                        const odbc_describe_options& options);

// The statement's current description into its IRD and IPD, with the
// options of its connection and environment.
int odbc_describe_into_descriptors(odbc_stmt* stmt);

// A qualified name split at unquoted dots into schema, table and column
// (right-aligned: one part is the column, two are table and column; a
// fourth dot and beyond stay in the column). A doubled quote inside a quoted
// part stands for one quote; quotes are removed. The parts are written
// NUL-terminated into `buffer` (strlen(name) + 3 bytes) and parts[0..2]
// point at them (empty when absent).
void odbc_split_qualified_name(const char* name, char* buffer, const char* parts[3]);
