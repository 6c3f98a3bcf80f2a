// Server queries (odbc_query.h): each runs as a one-off statement through
// the request adapter with one receiving variable per value.
#include "odbc/odbc_query.h"

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"

// The extern declarations in the header give these constants external linkage; without them a
// const at namespace scope would be local to its source file.
const char ODBC_SQL_DATABASE_NAME[] = "SELECT db_name()";
// Yields the name of the RowGenerator table's creator, and only if it reads dbo in upper, lower or
// mixed case; otherwise there is no row.
const char ODBC_SQL_DBO_USER[] =
    "select user_name  from SYS.SYSUSERPERM,SYS.SYSTABLE where table_name='RowGenerator' and creator=user_id and "
    "lower(user_name)='dbo';";
const char ODBC_SQL_CHARSET[] = "SELECT connection_property( 'CharSet' )";
const char ODBC_SQL_SERVER_NAME[] = "SELECT @@SERVERNAME";
const char ODBC_SQL_CURRENT_USER[] = "SELECT CURRENT USER";
const char ODBC_SQL_MW_GROUP[] =
    "SELECT IF EXISTS( SELECT 1 FROM SYS.SYSUSERPERMS WHERE user_name = 'mw_systabgroup' ) THEN 'yes' else 'no' "
    "endif";
// Each value is its own subselect, so a missing type yields NULL in its column and the row still
// arrives. The column order is the one odbc_query_money_types relies on.
const char ODBC_SQL_MONEY_TYPES[] =
    "SELECT (SELECT width FROM SYS.SYSUSERTYPE WHERE type_name = 'money'),(SELECT scale FROM SYS.SYSUSERTYPE WHERE "
    "type_name = 'money'),(SELECT width FROM SYS.SYSUSERTYPE WHERE type_name = 'smallmoney'),(SELECT scale FROM "
    "SYS.SYSUSERTYPE WHERE type_name = 'smallmoney') FROM SYS.DUMMY";

namespace {

// Posts HY001 on the connection directly, whereas a failed request leaves its error in the status
// block.
int32_t no_memory(odbc_dbc* dbc) {
    odbc_diag_post_state(dbc, ODBC_HY001);
    return ODBC_REQ_NO_MEMORY;
}

}  // namespace

int32_t odbc_query_value(odbc_dbc* dbc, char* buffer, const char* sql, size_t size) {
    if (dbc->client_connection == nullptr) {
        // The reset clears what an earlier request left before the 08S01 is written. The buffer
        // has not been touched yet.
        i_cs_StatusReset(&dbc->status, nullptr);
        return odbc_req_not_connected(dbc);
    }
    // A size of 0 has no room even for the NUL.
    if (buffer == nullptr || size == 0) return ODBC_REQ_INTERNAL;
    // Emptied before anything can fail, so running out of memory below still leaves a valid
    // string.
    buffer[0] = '\0';
    odbc_receivers receivers(1);
    if (!receivers.ok()) return no_memory(dbc);
    int32_t indicator = 0;
    receivers.bind(0, CS_HOST_STRING, 1, buffer, static_cast<uint32_t>(size), &indicator);
    const int32_t code = odbc_req_run_text(dbc, receivers.set(), sql, SQL_NTS);
    // Only negative codes are errors, and bytes that arrived before one are discarded. A positive
    // code is a warning: the text is kept and the code returned with it.
    if (code < 0) {
        buffer[0] = '\0';
        return code;
    }
    odbc_query_finish_text(buffer, size, indicator < 0);
    return code;
}

void odbc_query_finish_text(char* buffer, size_t size, bool null_value) {
    // With size 0, the size - 1 below would wrap round to a huge length.
    if (size == 0) return;
    if (null_value) {
        buffer[0] = '\0';
        return;
    }
    // The server's bytes may hold no NUL within the buffer.
    size_t length = strnlen(buffer, size - 1);
    while (length > 0 && buffer[length - 1] == ' ') --length;
    // The length is at most size - 1, so the NUL fits. With size 8 and the bytes "dbo" plus five
    // blanks, 7 are scanned, 3 remain and the NUL goes to index 3.
    buffer[length] = '\0';
}

int odbc_table_exists(odbc_dbc* dbc, const char* table) {
    if (dbc->client_connection == nullptr) {
        i_cs_StatusReset(&dbc->status, nullptr);
        (void)odbc_req_not_connected(dbc);
        return 0;
    }
    static const char kHead[] = "SELECT COUNT(*) FROM ";
    // sizeof kHead already counts a NUL: 22 for the head plus 9 for "SYS.DUMMY" makes 31 bytes,
    // exactly the joined text and its terminator.
    const size_t length = sizeof kHead + strlen(table);
    char* text = static_cast<char*>(odbc_alloc(dbc, length));
    if (text == nullptr) return 0;
    memcpy(text, kHead, sizeof kHead - 1);
    memcpy(text + sizeof kHead - 1, table, strlen(table) + 1);
    int result = 0;
    {
        odbc_receivers receivers(1);
        // The count needs a place to arrive but is never read: an empty table exists too. Whether
        // the query ran decides, so a lost connection also gives 0.
        int16_t count = 0;
        int32_t indicator = 0;
        if (receivers.ok()) {
            receivers.bind(0, CS_HOST_SMALLINT, 0, &count, sizeof count, &indicator);
            result = odbc_req_run_text(dbc, receivers.set(), text, SQL_NTS) >= 0 ? 1 : 0;
        } else {
            (void)no_memory(dbc);
        }
    }
    odbc_free(text);
    return result;
}

void odbc_query_money_types(odbc_dbc* dbc) {
    // The money precision doubles as the mark that the query was made; 0 means not yet.
    if (dbc->money_type[0] != 0) return;
    // The defaults go in before anything can fail, so a failed attempt leaves usable values and is
    // not repeated on later calls.
    dbc->money_type[0] = 19;
    dbc->money_type[1] = 4;
    dbc->small_money_type[0] = 10;
    dbc->small_money_type[1] = 4;
    if (dbc->client_connection == nullptr) {
        i_cs_StatusReset(&dbc->status, nullptr);
        (void)odbc_req_not_connected(dbc);
        return;
    }
    odbc_receivers receivers(4);
    if (!receivers.ok()) {
        (void)no_memory(dbc);
        return;
    }
    int16_t values[4] = {};
    int32_t indicators[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
        receivers.bind(i, CS_HOST_SMALLINT, 0, &values[i], sizeof values[i], &indicators[i]);
    if (odbc_req_run_text(dbc, receivers.set(), ODBC_SQL_MONEY_TYPES, SQL_NTS) < 0) return;
    // Same order as the columns of ODBC_SQL_MONEY_TYPES. Negative values are skipped below, as the
    // cast to unsigned would turn -1 into 65535.
    uint16_t* targets[4] = {&dbc->money_type[0], &dbc->money_type[1], &dbc->small_money_type[0],
                            &dbc->small_money_type[1]};
    // A type the database lacks answers NULL: its default stays.
    for (int i = 0; i < 4; ++i)
        if (indicators[i] >= 0 && values[i] >= 0) *targets[i] = static_cast<uint16_t>(values[i]);
}

int32_t odbc_query_database_name(odbc_dbc* dbc, char* buffer, size_t size) {
    return odbc_query_value(dbc, buffer, ODBC_SQL_DATABASE_NAME, size);
}
int32_t odbc_query_dbo_user(odbc_dbc* dbc, char* buffer, size_t size) {
    return odbc_query_value(dbc, buffer, ODBC_SQL_DBO_USER, size);
}
int32_t odbc_query_charset(odbc_dbc* dbc, char* buffer, size_t size) {
    return odbc_query_value(dbc, buffer, ODBC_SQL_CHARSET, size);
}
int32_t odbc_query_server_name(odbc_dbc* dbc, char* buffer, size_t size) {
    return odbc_query_value(dbc, buffer, ODBC_SQL_SERVER_NAME, size);
}
int32_t odbc_query_current_user(odbc_dbc* dbc, char* buffer, size_t size) {
    return odbc_query_value(dbc, buffer, ODBC_SQL_CURRENT_USER, size);
}

int odbc_has_mw_group(odbc_dbc* dbc) {
    char answer[8];
    // The code must be checked before the answer is read: when not connected, the array is still
    // uninitialized. A warning counts as a failure here as well.
    if (odbc_query_value(dbc, answer, ODBC_SQL_MW_GROUP, sizeof answer) != 0) return 100;
    // 0 means found, the reverse of odbc_table_exists, which returns 1.
    return strncmp(answer, "yes", 3) == 0 ? 0 : 100;
}
