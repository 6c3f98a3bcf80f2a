// The set-up of a new connection (odbc_connect.h): what the server is (its
// version text, case sensitivity and product), the session's date and time
// formats with the isolation level, the two database options that change
// how columns are described, and the character set. Every answer comes from
// the server, so the version text is read defensively: numbers saturate and
// a text of any bytes gives some version.
#include <cstring>

#include "cmdseq/cs_values.h"
#include "odbc/odbc_connect.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_query.h"
#include "odbc/odbc_request.h"
#include "utils/ut_charset.h"

const char ODBC_SQL_SETUP[] =
    "SELECT @@version, if 'A'<>'a' then 1 else 0 endif, if property('IsZenda') = 'YES' then 1 else 0 endif";
const char ODBC_SQL_SESSION_BATCH[] =
    "SET TEMPORARY OPTION Time_format = 'hh:nn:ss';SET TEMPORARY OPTION Timestamp_format = 'yyyy-mm-dd "
    "hh:nn:ss.ssssss';SET TEMPORARY OPTION Date_format = 'yyyy-mm-dd';SET TEMPORARY OPTION Date_order = 'ymd';SET "
    "TEMPORARY OPTION Isolation_level = 0;";
const char ODBC_OPTION_CHAR_VARCHAR[] = "ODBC_distinguish_char_and_varchar";
const char ODBC_OPTION_BINARY_VARBINARY[] = "ODBC_describe_binary_as_varbinary";

namespace {

constexpr size_t kVersionSize = 100;  // 99 bytes and the NUL
constexpr size_t kOptionSize = 20;
constexpr size_t kCharsetSize = 31;
// Large enough for any real part, small enough that the sum fits.
constexpr uint32_t kPartMax = 999999;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The number at `at` (saturated), `at` moved past its digits.
uint32_t number(const char* text, size_t length, size_t* at) {
    uint32_t n = 0;
    while (*at < length && digit(text[*at])) {
        n = n >= kPartMax / 10 + 1 ? kPartMax : n * 10 + static_cast<uint32_t>(text[*at] - '0');
        if (n > kPartMax) n = kPartMax;
        ++*at;
    }
    return n;
}

// After a '.' that follows at once, the next number; else 0 and nothing
// more is read.
uint32_t next_part(const char* text, size_t length, size_t* at, bool* going) {
    if (!*going || *at >= length || text[*at] != '.') {
        *going = false;
        return 0;
    }
    ++*at;
    return number(text, length, at);
}

bool option_on(odbc_dbc* dbc, const char* name) {
    char value[kOptionSize];
    if (odbc_req_get_option(dbc, name, value, sizeof value) < 0) return false;
    return (value[0] == 'O' || value[0] == 'o') && (value[1] == 'N' || value[1] == 'n');
}

}  // namespace

uint32_t odbc_server_version(const char* text, size_t length) {
    size_t at = 0;
    while (at < length && !digit(text[at])) ++at;
    const uint32_t major = number(text, length, &at);
    bool going = true;
    const uint32_t minor = next_part(text, length, &at, &going);
    const uint32_t patch = next_part(text, length, &at, &going);
    const uint64_t version = uint64_t{major} * 1000 + uint64_t{minor} * 100 + patch;
    return version > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(version);
}

char odbc_isolation_digit(SQLULEN isolation) {
    switch (isolation) {
    case SQL_TXN_READ_COMMITTED: return '1';
    case SQL_TXN_REPEATABLE_READ: return '2';
    case SQL_TXN_SERIALIZABLE: return '3';
    default: return '0';
    }
}

void odbc_connect_setup(odbc_dbc* dbc) {
    {
        odbc_receivers receivers(3);
        char version[kVersionSize] = "";
        int16_t case_sensitive = 0, analytic = 0;
        int32_t indicators[3] = {};
        if (receivers.ok()) {
            receivers.bind(0, CS_HOST_STRING, 1, version, sizeof version, &indicators[0]);
            receivers.bind(1, CS_HOST_SMALLINT, 0, &case_sensitive, sizeof case_sensitive, &indicators[1]);
            receivers.bind(2, CS_HOST_SMALLINT, 0, &analytic, sizeof analytic, &indicators[2]);
            if (odbc_req_run_text(dbc, receivers.set(), ODBC_SQL_SETUP, SQL_NTS) >= 0) {
                version[sizeof version - 1] = '\0';
                if (indicators[0] < 0) version[0] = '\0';
                dbc->server_version = odbc_server_version(version, strlen(version));
                dbc->flags &= static_cast<uint8_t>(~(ODBC_DBC_CASE_SENSITIVE | ODBC_DBC_ANALYTIC_SERVER));
                if (indicators[1] >= 0 && case_sensitive >= 1) dbc->flags |= ODBC_DBC_CASE_SENSITIVE;
                if (indicators[2] >= 0 && analytic >= 1) dbc->flags |= ODBC_DBC_ANALYTIC_SERVER;
            }
        }
    }
    dbc->flags |= ODBC_DBC_CONNECTED_ONCE;
    dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_NEWER_SERVER);
    dbc->flags2 &= static_cast<uint8_t>(~ODBC_DBC2_SERVER_9002);
    if (dbc->server_version > 7999) dbc->flags |= ODBC_DBC_NEWER_SERVER;
    if (dbc->server_version > 9001) dbc->flags2 |= ODBC_DBC2_SERVER_9002;

    char batch[sizeof ODBC_SQL_SESSION_BATCH];
    memcpy(batch, ODBC_SQL_SESSION_BATCH, sizeof batch);
    // The digit before the final ';'.
    batch[sizeof batch - 3] = odbc_isolation_digit(odbc_attr_value(dbc, SQL_ATTR_TXN_ISOLATION));
    (void)odbc_req_run_text(dbc, nullptr, batch, SQL_NTS);

    dbc->flags &= static_cast<uint8_t>(~(ODBC_DBC_CHAR_NOT_VARCHAR | ODBC_DBC_BINARY_AS_VARBINARY));
    if (option_on(dbc, ODBC_OPTION_CHAR_VARCHAR)) dbc->flags |= ODBC_DBC_CHAR_NOT_VARCHAR;
    if (option_on(dbc, ODBC_OPTION_BINARY_VARBINARY)) dbc->flags |= ODBC_DBC_BINARY_AS_VARBINARY;
}

int odbc_load_charset_info(odbc_dbc* dbc) {
    char name[kCharsetSize];
    if (odbc_query_charset(dbc, name, sizeof name) < 0) return 0;
    int32_t max_bytes = 1;
    dbc->client_code_page = static_cast<uint32_t>(ut_charset_codepage(name, &max_bytes));
    dbc->client_char_size = static_cast<uint32_t>(max_bytes);
    return 0;
}
