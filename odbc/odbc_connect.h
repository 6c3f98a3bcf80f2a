// Connecting and disconnecting: a connection's keyword slots
// (odbc_keywords.h) become a live client connection and back. The three
// connect calls (SQLConnect, SQLDriverConnect, SQLBrowseConnect), the
// common connect step that hands the client a connection string, the
// set-up of a new connection (server version and flags, the session's
// formats and isolation, database options, the initial SQL string, the
// translation library, the character set) and SQLDisconnect.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"

struct odbc_dbc;

// The connection's second flag byte: a server past 9.0.1.
constexpr uint8_t ODBC_DBC2_SERVER_9002 = 0x01;

// The set-up query and the session batch the set-up runs.
extern const char ODBC_SQL_SETUP[];
extern const char ODBC_SQL_SESSION_BATCH[];
// Database options read after the batch.
extern const char ODBC_OPTION_CHAR_VARCHAR[];
extern const char ODBC_OPTION_BINARY_VARBINARY[];

// The common connect step; *need_more (when given) is set when the server
// refused the user or password. The call's return code.
SQLRETURN odbc_connect(odbc_dbc* dbc, int* need_more);
// What the set-up does after a client connect.
void odbc_connect_setup(odbc_dbc* dbc);
int odbc_load_charset_info(odbc_dbc* dbc);

// major * 1000 + minor * 100 + patch of a version text: the first number
// after any leading non-digits, the one after the next '.', the one after
// the '.' after that; absent numbers count 0, and each saturates instead of
// overflowing.
uint32_t odbc_server_version(const char* text, size_t length);
// The server's digit 0-3 of an SQL_ATTR_TXN_ISOLATION value.
char odbc_isolation_digit(SQLULEN isolation);

SQLRETURN odbc_sql_connect(odbc_dbc* dbc, const SQLCHAR* dsn, SQLSMALLINT dsn_length, const SQLCHAR* user,
                           SQLSMALLINT user_length, const SQLCHAR* password, SQLSMALLINT password_length);
SQLRETURN odbc_driver_connect(odbc_dbc* dbc, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                              SQLSMALLINT out_max, SQLSMALLINT* out_length, SQLUSMALLINT completion);
SQLRETURN odbc_browse_connect(odbc_dbc* dbc, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                              SQLSMALLINT out_max, SQLSMALLINT* out_length);
SQLRETURN odbc_disconnect(odbc_dbc* dbc);
