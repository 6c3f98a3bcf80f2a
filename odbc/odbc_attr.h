// The per-handle attribute store: environment, connection and statement
// attributes as identifier/value pairs in order of first use, each a plain
// value, a statement attribute's default kept on the connection, or an owned
// string. A statement's lookup that misses continues in its connection, so
// statement attributes default to what the connection holds. Values are
// pointer-wide: later attributes keep pointers and SQLULEN values here.
#pragma once
#include <cstdint>

#include "odbc/odbc_api.h"

struct odbc_handle;

enum : uint32_t {
    ODBC_ATTR_PLAIN = 0,
    ODBC_ATTR_STMT_DEFAULT = 1,  // a statement attribute set on the connection
    ODBC_ATTR_STRING = 2,
};

struct odbc_attr_entry {
    SQLINTEGER attribute;
    uint32_t kind;
    uint32_t length;  // ODBC_ATTR_STRING: the text's bytes
    SQLULEN value;    // the other kinds
    char* text;       // ODBC_ATTR_STRING: exactly length bytes, no NUL; NULL when empty
};

struct odbc_attr_store {
    uint32_t count;
    uint32_t capacity;
    odbc_attr_entry* entries;
};

// The entry of the identifier, or NULL. Without create a statement's miss
// repeats the search on its connection; with create a miss appends a zeroed
// entry (NULL with HY001 posted when the store cannot grow).
odbc_attr_entry* odbc_attr_find(odbc_handle* handle, SQLINTEGER attribute, bool create);
// Room for `count` entries in all, so that the sets that follow cannot fail:
// 0, or -1 with HY001 posted.
int odbc_attr_reserve(odbc_handle* handle, uint32_t count);
// Each gives 0, or -1 with HY001 posted. Setting a value over a string
// frees the string.
int odbc_attr_set(odbc_handle* handle, SQLINTEGER attribute, SQLULEN value);
int odbc_attr_set_default(odbc_handle* handle, SQLINTEGER attribute, SQLULEN value);
// length SQL_NTS: measured; a NULL text or length 0 stores an empty string.
// An entry whose copy could not be made holds an empty string.
int odbc_attr_set_string(odbc_handle* handle, SQLINTEGER attribute, const char* text, SQLINTEGER length);
// 1 found, 0 absent, 2 found and cut. A string copies min(length, buffer
// length - 1) bytes and a NUL (nothing for a buffer length below 1) and
// reports its whole length, so a caller can tell it was cut (and post
// 01004); any other kind writes its value as a 32-bit word.
int odbc_attr_get(odbc_handle* handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                  SQLINTEGER* out_length);
// The value; 0 when absent.
SQLULEN odbc_attr_value(odbc_handle* handle, SQLINTEGER attribute);
// Drops the identifier's own entry (not its connection's), keeping the
// order of the others: a set that must be undone leaves no trace.
void odbc_attr_remove(odbc_handle* handle, SQLINTEGER attribute);
// Frees every owned string and the entries.
void odbc_attr_clear(odbc_attr_store* store);
