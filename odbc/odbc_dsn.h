// Data sources: the ".odbc.ini" sections whose entries are connection
// keywords, listed in its section "ODBC Data Sources". The driver reads and
// writes them through unixODBC's installer library, loaded by name at the
// first environment (every call has a fallback for a process without it),
// and reads them without it through a reader of its own over the client
// code's ini classes (utils/ut_odbcini.h). Here: that binding, the profile
// reads (whole lists and values, however long), reading a data source into
// a connection's keyword slots (odbc_keywords.h) and writing one from them,
// and the environment's list behind SQLDataSources. The exported
// SQLDataSources and ConfigDSN live in odbc_dsn.cpp.
#pragma once
#include <cstddef>

#include "odbc/odbc_api.h"

#pragma GCC visibility push(default)
#include <odbcinst.h>
#pragma GCC visibility pop

struct odbc_handle;
struct odbc_dbc;
struct odbc_env;

// The data-source file's name as the installer takes it.
inline constexpr char ODBC_DSN_FILE[] = ".odbc.ini";
inline constexpr char ODBC_DSN_LIST_SECTION[] = "ODBC Data Sources";
// The section of a file data source.
inline constexpr char ODBC_FILE_DSN_SECTION[] = "ODBC";

// The installer's calls, bound by name; a NULL entry takes its fallback.
struct odbc_installer {
    void* library;
    decltype(&SQLWriteDSNToIni) write_dsn_to_ini;
    decltype(&SQLRemoveDSNFromIni) remove_dsn_from_ini;
    decltype(&SQLValidDSN) valid_dsn;
    decltype(&SQLSetConfigMode) set_config_mode;
    decltype(&SQLGetConfigMode) get_config_mode;
    decltype(&SQLPostInstallerError) post_installer_error;
    decltype(&SQLGetPrivateProfileString) get_private_profile_string;
    decltype(&SQLWritePrivateProfileString) write_private_profile_string;
};
// Process-wide. Tests swap it for an empty one to run without the library.
extern odbc_installer odbc_installer_calls;

// Loads "libodbcinst.so" and binds its calls; only the first call of the
// process acts, and the library stays loaded.
void odbc_installer_bind();

// ---- Profile reads ----
// The handle is an environment or a connection (its environment's data-
// source file serves the own reader); warnings go on it.

// The default copied in first, then the installer's read, or the own
// reader's without it. The length of the buffer's text, or for a key list
// (NULL key) of its names with their NULs.
int odbc_get_profile_string(odbc_handle* handle, const char* section, const char* key, const char* fallback,
                            char* buffer, int size, const char* file);
// The own reader. A size of 0 gives 0; a negative one empties the buffer and
// is given back. A missing file or section posts a warning (01000) unless
// the call has posted something already, and leaves the default. A key list
// holds whole names only, each NUL-terminated, and ends in two NULs.
int odbc_read_profile(odbc_handle* handle, const char* section, const char* key, const char* fallback, char* buffer,
                      int size, const char* file);
// A key list (NULL key) or a value read whole, however long: a block of the
// driver's allocator (wipe and odbc_free it) holding the text with two NULs
// behind it, its length through `length`. NULL with HY001 posted.
char* odbc_profile_text(odbc_handle* handle, const char* section, const char* key, const char* file, size_t* length);

// ---- Installer wrappers ----

// SQLRemoveDSNFromIni's result; FALSE without the library.
BOOL odbc_remove_dsn(const char* name);
// SQLPostInstallerError's result; nothing happens without the library.
RETCODE odbc_post_installer_error(DWORD code, const char* text);

// ---- Data sources ----

// The connection's data source (DSN in ".odbc.ini", else FILEDSN's file,
// section "ODBC") read into its unset slots, the source marked as the data
// source's; an empty password given by the application is read too.
void odbc_read_dsn(odbc_dbc* dbc);
// Writes the data source `name` for `driver` from the slots, under the key
// spellings its section already uses; keys outside the keyword table are
// kept. 1 written, 0 failed (the library absent, or the installer refused).
int odbc_write_dsn(odbc_dbc* dbc, const char* name, const char* driver);
// Reads the environment's data-source list ("name=description" entries and
// an empty one) when it has none. SQL_SUCCESS (or with a warning), or
// SQL_ERROR with HY001.
SQLRETURN odbc_dsn_list(odbc_env* env);
// Frees the list and closes the own reader's file (environment teardown).
void odbc_env_release_data_sources(odbc_env* env);
