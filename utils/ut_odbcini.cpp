// The process-wide data-source file and the readers built on it.
#include "utils/ut_odbcini.h"

#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"

namespace {

const char kDsnFile[] = ".odbc.ini";
const char kFileDsnSection[] = "ODBC";

// Set only after openForRead has succeeded, so a non-null pointer means an open file. This file
// owns the object, and both readers share it.
c_odbc_inifile* g_ini = nullptr;

// The first non-empty value among the row's names.
const char* row_value(const c_cfg_section* s, const a_cs_keyword& row) {
    // The long name wins over the short one, and that over the alias. An empty value counts as
    // missing, so the next name is still tried.
    for (const char* key : {row.long_name, row.short_name, row.alias}) {
        if (key == nullptr) continue;
        const char* v = s->getValue(key);
        if (v != nullptr && v[0] != '\0') return v;
    }
    return nullptr;
}

// The data-source file for a name: a file data source names its file, which
// is taken as given when it can be read there.
size_t locate(const char* name, int file_dsn, char* out, size_t size) {
    if (file_dsn && ut_file_readable(name) == 1) {
        // A name that does not fit counts as not found, since a cut path could name another file.
        if (strlen(name) >= size) return 0;
        ut_str_copy(out, size, name, nullptr, nullptr);
        return strlen(out);
    }
    size_t n = ut_odbc_ini_path(file_dsn ? name : kDsnFile, out, size, 1);
    // The length returned is that of the whole path even when it did not fit, so n >= size means
    // out holds no path.
    return n < size ? n : 0;
}

}  // namespace

int i_cs_OpenOdbcIni(const char* path) {
    if (path == nullptr) return CS_PARSE_DSN_FILE_OPEN;
    if (g_ini != nullptr && strcmp(g_ini->fileName(), path) == 0) return 0;
    // The old instance goes before the new file is tried, so after a failed open there is none.
    i_cs_ReleaseOdbcIni();
    auto* ini = new c_odbc_inifile(path);
    if (!ini->openForRead()) {
        delete ini;
        return CS_PARSE_DSN_FILE_OPEN;
    }
    g_ini = ini;
    return 0;
}

c_odbc_inifile* i_cs_OdbcIni() { return g_ini; }

void i_cs_ReleaseOdbcIni() {
    if (g_ini == nullptr) return;
    g_ini->close();
    delete g_ini;
    g_ini = nullptr;
}

int i_cs_ReadOdbcDataSource(const char* name, char** out, int file_dsn) {
    // Cleared first, so every later failure leaves the caller with NULL.
    if (out != nullptr) *out = nullptr;
    if (name == nullptr || out == nullptr) return CS_PARSE_NO_DSN;
    char path[UT_PATH_SIZE];
    if (locate(name, file_dsn, path, sizeof path) == 0) return CS_PARSE_NO_DSN_FILE;
    if (i_cs_OpenOdbcIni(path) != 0) return CS_PARSE_DSN_FILE_OPEN;
    c_cfg_section* s = g_ini->getSection(file_dsn ? kFileDsnSection : name);
    if (s == nullptr) {
        // Dropping the instance makes the next call open the file anew instead of reusing this
        // one.
        i_cs_ReleaseOdbcIni();
        return CS_PARSE_NO_DSN;
    }
    // Starts at 1 for the terminator, and each item adds its size plus a ";". Items of 5 and 7
    // bytes give 1 + 6 + 8 = 15.
    size_t len = 1;
    for (uint16_t i = 0; i < CS_CONN_ROWS; ++i) {
        if (i == CS_CONN_DATA_SOURCE_NAME || i == CS_CONN_FILE_DATA_SOURCE_NAME) continue;
        const a_cs_keyword& row = i_cs_ConnKeywords[i];
        const char* v = row_value(s, row);
        if (v != nullptr) len += i_cs_WrittenItemSize(&row, v) + 1;
    }
    auto* text = static_cast<char*>(ut_try_alloc(len));
    if (text == nullptr) {
        delete s;
        return CS_PARSE_NO_MEMORY;
    }
    char* p = text;
    // Must skip the same rows and pick the same values as the sizing pass, or the text would
    // outgrow its buffer.
    for (uint16_t i = 0; i < CS_CONN_ROWS; ++i) {
        if (i == CS_CONN_DATA_SOURCE_NAME || i == CS_CONN_FILE_DATA_SOURCE_NAME) continue;
        const a_cs_keyword& row = i_cs_ConnKeywords[i];
        const char* v = row_value(s, row);
        if (v == nullptr) continue;
        p = i_cs_PutItem(p, &row, v);
        *p++ = ';';
    }
    // With no values p still equals text, and the result is an empty string with return code 0.
    if (p > text) --p;  // the final ";"
    *p = '\0';
    delete s;
    *out = text;
    return 0;
}

void i_cs_GetOdbcDriver(const char* dsn, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (dsn == nullptr) return;
    char path[UT_PATH_SIZE];
    if (locate(kDsnFile, 0, path, sizeof path) == 0 || i_cs_OpenOdbcIni(path) != 0) return;
    c_cfg_section* s = g_ini->getSection(dsn);
    if (s == nullptr) return;
    const char* v = s->getValue("Driver");
    if (v != nullptr && strlen(v) < size) ut_str_copy(buffer, size, v, nullptr, nullptr);
    delete s;
}
