// Statement attributes and options: the cores of SQLSetStmtAttr /
// SQLSetStmtOption and SQLGetStmtAttr / SQLGetStmtOption, SQLParamOptions
// and SQLSetScrollOptions. Some attributes live in the statement's
// descriptors or fields rather than in its store; the cursor attributes
// (type, concurrency, sensitivity, scrollability) keep one another
// consistent; a statement that never set an attribute reads its
// connection's.
#pragma once
#include "odbc/odbc_api.h"

struct odbc_stmt;

// SQL_SUCCESS, or the result posted on the statement. A refused value
// leaves every attribute as it was.
SQLRETURN odbc_set_stmt_attr(odbc_stmt* stmt, SQLINTEGER attribute, SQLULEN value);
// Integers are written as SQLULEN, handles and pointers whole. An attribute
// neither the statement nor its connection holds leaves the value alone.
SQLRETURN odbc_get_stmt_attr(odbc_stmt* stmt, SQLINTEGER attribute, SQLPOINTER value);
// The statement's descriptors take what its connection holds for them
// (row array size, row bind type); at allocation.
void odbc_stmt_attr_inherit(odbc_stmt* stmt);
