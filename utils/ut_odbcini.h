// The ODBC data-source file (".odbc.ini", located through ODBCINI, ODBC_INI,
// ODBCHOME or the home directory) as the client reads it: one process-wide
// ini object kept open between uses, a data source read into connection-string
// text, and the Driver of a data source. Writing data sources is the ODBC
// driver's installer code, on top of the same ini classes (ut_cfg.h).
#pragma once
#include <cstddef>

#include "utils/ut_cfg.h"

class c_odbc_inifile : public c_cfg_inifile {
public:
    // The path is searched for as a product file when it does not open as
    // given.
    explicit c_odbc_inifile(const char* path) : c_cfg_inifile(path, 0, 1, 0) {}
};

// 0, or 8 when the file does not open. The instance is reused for the same
// path; another path replaces it.
[[nodiscard]] int i_cs_OpenOdbcIni(const char* path);
// The open instance, or NULL.
c_odbc_inifile* i_cs_OdbcIni();
void i_cs_ReleaseOdbcIni();

// The data source `name` (with `file_dsn`: the file `name`, section "ODBC")
// as "SHORT=value;..." over the connection keywords, each value written by
// the keyword parser's quoting rule. 0 with the text in *out (free with
// i_cs_FreeConnString); 7 file not found, 8 file does not open, 9 no such
// data source, 1 out of memory.
[[nodiscard]] int i_cs_ReadOdbcDataSource(const char* name, char** out, int file_dsn);

// The Driver value of the data source's section in ".odbc.ini" into buffer;
// an empty text when the file, the section or the value is missing, or when
// the value does not fit (a cut path would name some other library).
void i_cs_GetOdbcDriver(const char* dsn, char* buffer, size_t size);
