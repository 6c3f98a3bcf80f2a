// The ODBC interface as the driver defines it: unixODBC's 64-bit sql.h and
// sqlext.h, whose prototypes the exported entry points implement. Every file
// of the driver takes the ODBC types from here, so the entry points keep
// default visibility (the version script then decides what is exported) and
// the 64-bit widths are checked in one place.
#pragma once

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLULEN) == 8, "the driver uses unixODBC's 64-bit SQLLEN");
static_assert(sizeof(SQLHANDLE) == sizeof(void*), "handles are pointers");
static_assert(sizeof(SQLRETURN) == 2 && sizeof(SQLINTEGER) == 4, "ODBC's fixed widths");
