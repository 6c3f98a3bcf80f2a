// Connection-level services: ending transactions (SQLEndTran, SQLTransact)
// with the driver's lazy autocommit taken into account, and the ODBC
// translation library, a shared library named by SQL_ATTR_TRANSLATE_LIB or
// the TranslationDLL keyword whose two conversions the driver applies to
// character data between application and server.
#pragma once
#include <cstddef>

#include "odbc/odbc_api.h"

struct odbc_dbc;

// The core of SQLEndTran: an environment ends each of its connections'
// transactions, anything else is taken for a connection.
SQLRETURN odbc_end_tran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion);

// The longest library name taken; a longer one is refused, never cut.
constexpr size_t ODBC_TRANSLATE_LIB_MAX = 256;

// 1 loaded (or none named), 0 failed (nothing stays loaded).
int odbc_load_translator(odbc_dbc* dbc);
void odbc_unload_translator(odbc_dbc* dbc);
// The library's data-source-to-driver conversion in place on a text of
// `size` bytes with its NUL (the result cut to fit). 1 done or no library;
// 0 failed, with the library's message in `error`.
int odbc_translate_to_driver(odbc_dbc* dbc, SQLSMALLINT sql_type, char* text, size_t size, char* error,
                             size_t error_size);
