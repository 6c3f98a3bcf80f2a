// Connection attributes: the cores of SQLSetConnectAttr/SQLSetConnectOption
// and SQLGetConnectAttr/SQLGetConnectOption, and the driver's own attributes
// (1901 always 0, 1902 the current statement, 1904 the message callback,
// 1906 the connection itself, 1907 the isolation level sent with every
// cursor open). Statement attributes set on a connection are kept there as
// the defaults of its statements.
#pragma once
#include <cstdint>

#include "odbc/odbc_api.h"

struct odbc_dbc;

// The driver's own connection attributes.
constexpr SQLINTEGER ODBC_ATTR_ALWAYS_ZERO = 1901;
constexpr SQLINTEGER ODBC_ATTR_CURRENT_STMT = 1902;
constexpr SQLINTEGER ODBC_ATTR_MESSAGE_CALLBACK = 1904;
constexpr SQLINTEGER ODBC_ATTR_SELF = 1906;
constexpr SQLINTEGER ODBC_ATTR_ISOLATION_ON_OPEN = 1907;

// What an application installs as attribute 1904: called for every message
// the server sends on the connection.
using odbc_message_callback = void (*)(SQLHDBC connection, uint8_t type, int32_t code, uint16_t length,
                                       const char* text);

// After the connection entry check. length: the string attributes' byte
// count or SQL_NTS.
SQLRETURN odbc_set_connect_attr(odbc_dbc* dbc, SQLINTEGER attribute, SQLULEN value, SQLINTEGER length);
SQLRETURN odbc_get_connect_attr(odbc_dbc* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                SQLINTEGER* out_length);

// The hook installed in the client environment while some connection has a
// callback: owner is the connection the message came on.
void odbc_message_trampoline(void* owner, uint8_t type, int32_t code, uint16_t length, const char* text);
// A connection going away gives back its share of the hook.
void odbc_message_callback_release(odbc_dbc* dbc);
// The connections whose callback is set.
uint32_t odbc_message_callback_count();

// SQL_TXN_* bits to the server's isolation digit 0..3.
int odbc_isolation_level(SQLULEN bits);
