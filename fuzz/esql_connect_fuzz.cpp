// Fuzz target for connection strings as the embedded-SQL interface takes
// them from the caller: the input (up to its first NUL) is parsed by
// db_parse_string_parms_ex, and a string that does not parse goes through
// db_string_connect on a started SQLCA, whose parse-error path never
// reaches the network.
// - The parse result is a parse code; a parsed record holds the connection
//   table's slots and gives them back through db_free_string_parms.
// - The two parse exports agree (1 exactly when the other gives 0).
// - A string that does not parse is refused with -95 or -754 and the
//   parser's text in message_parms (1 to 70 bytes), and leaves the SQLCA's
//   context idle.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "esql/esql.h"
#include "utils/ut_keywords.h"

#include "fuzz/fuzz_entry.h"

namespace esql_connect_fuzz {

namespace {

SQLCA g_ca;

// The client started once for the whole run; without the message file it
// cannot start, and only the parse exports are exercised.
bool started() {
    static const bool ok = [] {
        // No outside settings: no data source file, no SQLCONNECT.
        setenv("ODBCINI", "/nonexistent/zrv-fuzz-odbc.ini", 1);
        unsetenv("SQLCONNECT");
        return db_init(&g_ca) == 1 && g_ca.code == 0;
    }();
    return ok;
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_connect)(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();

    a_db_string_parms parms{};
    const int code = db_parse_string_parms_ex(s, &parms);
    if (code < CS_PARSE_OK || code > CS_PARSE_BAD_VALUE) abort();
    if (code == CS_PARSE_OK && (parms.values == nullptr || parms.count != CS_CONN_ROWS)) abort();
    if (db_free_string_parms(&parms) != 1 || parms.values != nullptr) abort();
    if (db_parse_string_parms(s, nullptr) != (code == CS_PARSE_OK ? 1 : 0)) abort();

    if (code == CS_PARSE_OK || !started()) return 0;
    if (db_string_connect(&g_ca, s) != 0) abort();
    if (g_ca.code != -95 && g_ca.code != -754) abort();
    if (g_ca.message_length < 1 || g_ca.message_length > 70) abort();
    if (db_is_working(&g_ca) != 0) abort();
    return 0;
}

}  // namespace esql_connect_fuzz
