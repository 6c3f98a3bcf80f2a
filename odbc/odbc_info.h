// What the driver tells an application about itself: the functions it
// supports (SQLGetFunctions, odbc_functions.cpp) and the driver and data
// source information (SQLGetInfo, odbc_info.cpp). Almost every answer is a
// constant; the few that depend on the connection read its record
// (odbc_handle.h): the server's version number and analytic-server flag,
// the data source's option bits and name, and values the server is asked for.
#pragma once
#include <cstdint>

#include "odbc/odbc_api.h"

// Words SQLGetFunctions writes for SQL_API_ALL_FUNCTIONS and for
// SQL_API_ODBC3_ALL_FUNCTIONS.
constexpr int ODBC_FUNCTIONS_V2_WORDS = 100;
constexpr int ODBC_FUNCTIONS_V3_WORDS = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE;

// Whether the driver carries the function of that id.
bool odbc_function_supported(SQLUSMALLINT id);
SQLRETURN odbc_get_functions(SQLHDBC handle, SQLUSMALLINT id, SQLUSMALLINT* supported);

// The kinds of answer SQLGetInfo gives.
enum odbc_info_kind : int {
    ODBC_INFO_TEXT,
    ODBC_INFO_U16,
    ODBC_INFO_U32,
    ODBC_INFO_HANDLE,  // pointer-wide (SQLULEN): the driver's handles
};

// The kind of the info type's answer; -1 for a type the driver does not
// answer.
int odbc_info_kind_of(SQLUSMALLINT info_type);
SQLRETURN odbc_get_info(SQLHDBC handle, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                        SQLSMALLINT* out_length);
