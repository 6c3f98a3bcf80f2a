// Rows of a prefetched batch damaged on their way from a real fenro9 to the
// ODBC driver under unixODBC's driver manager (the damaging proxy of
// tests/support), through every case of row_damage_cases.h: a forward-only
// cursor with PrefetchRows 1000 read by SQLFetch a row at a time, and in
// rowsets of 100. Each run gives every row as the server holds it, or the
// rows before the damaged one and an error for the row (a rowset: for the
// rowset) that holds it; never a success over a row that is missing or a
// value the server never sent. One server and table serve every case.
#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/dm/fetch_rig.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/row_damage_cases.h"

namespace damaged_rows_dm_test {
namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;
using wire::DamagingProxy;

constexpr int kRows = 2250;
constexpr size_t kBatch = 1000;
constexpr SQLULEN kRowset = 100;

std::string name_of(int64_t id) { return "row " + std::to_string(id) + " of the table"; }

class DamagedRows : public FetchThroughTheManager {
protected:
    // Every row through the driver, reached on `port`, in rowsets of `rowset`.
    row_damage::Outcome fetch_all(uint16_t port, SQLULEN rowset) {
        row_damage::Outcome o;
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        const std::string text = "DRIVER=ZRV;ServerName=dmfetch;DatabaseName=dmfetch;UID=DBA;PWD=sql;"
                                 "PrefetchRows=1000;PrefetchBuffer=1024;CommLinks=tcpip{host=127.0.0.1:" +
                                 std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
        auto* in = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
        const SQLRETURN connected = SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(connected)) {
            o.failed = true;
            o.message = dm_fetch::diagnostic(SQL_HANDLE_DBC, dbc);
        } else {
            read(dbc, rowset, &o);
            (void)SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return o;
    }

    void read(SQLHDBC dbc, SQLULEN rowset, row_damage::Outcome* o) {
        Statement s(dbc);
        std::vector<SQLINTEGER> ids(rowset);
        std::vector<SQLLEN> id_lengths(rowset), name_lengths(rowset);
        std::vector<char> names(rowset * 64);
        std::vector<SQLUSMALLINT> statuses(rowset);
        SQLULEN fetched = 0;
        EXPECT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, rowset), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_STATUS_PTR, statuses.data()), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids.data(), 0, id_lengths.data()), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, names.data(), 64, name_lengths.data()), SQL_SUCCESS);
        if (!SQL_SUCCEEDED(s.exec("SELECT id, name FROM t ORDER BY id"))) {
            o->failed = true;
            o->message = s.diagnostic();
            return;
        }
        for (;;) {
            // What a fetch does not write shows.
            std::fill(ids.begin(), ids.end(), -1);
            std::fill(names.begin(), names.end(), 'Q');
            fetched = 0;
            const SQLRETURN rc = SQLFetch(s.h);
            if (rc == SQL_NO_DATA) return;
            if (!SQL_SUCCEEDED(rc)) {
                o->failed = true;
                o->message = s.diagnostic();
                return;
            }
            for (SQLULEN k = 0; k < fetched && k < rowset; ++k) {
                if (statuses[k] == SQL_ROW_ERROR) {
                    o->failed = true;
                    o->message = s.diagnostic();
                    return;
                }
                const char* name = &names[k * 64];
                const bool whole = statuses[k] == SQL_ROW_SUCCESS && id_lengths[k] == sizeof(SQLINTEGER) &&
                                   name_lengths[k] >= 0 && name_lengths[k] < 64 &&
                                   std::string(name, static_cast<size_t>(name_lengths[k])) == name_of(ids[k]) &&
                                   name[name_lengths[k]] == '\0';
                if (whole) o->ids.push_back(ids[k]);
                else ++o->wrong;
            }
        }
    }
};

TEST_F(DamagedRows, EveryRowOrAnErrorAtTheDamagedRow) {
    start();
    {
        dm_client::Connection c("zrvdsn");
        Statement s(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(40))"))) << s.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                         "FROM n WHERE x < " + std::to_string(kRows) +
                                         ") SELECT x, 'row ' || x || ' of the table' FROM n")))
            << s.diagnostic();
    }
    for (const SQLULEN rowset : {SQLULEN{1}, kRowset}) {
        SCOPED_TRACE("rowsets of " + std::to_string(rowset));
        const row_damage::Outcome whole = fetch_all(server->port(), rowset);
        EXPECT_FALSE(whole.failed) << whole.message;
        EXPECT_EQ(whole.ids.size(), static_cast<size_t>(kRows));
        // A row at a time, the first batch is read as it is fetched; in
        // rowsets, the second goes into the cache after its first rowset.
        for (const row_damage::Case& k : row_damage::cases({rowset == 1 ? 1 : 2})) {
            SCOPED_TRACE(k.name);
            const DamagingProxy proxy(server->port(), k.damage, k.at, kBatch, k.batch);
            const row_damage::Outcome o = fetch_all(proxy.port(), rowset);
            EXPECT_FALSE(proxy.saw_compressed());
            EXPECT_EQ(proxy.damaged(), 1);
            EXPECT_TRUE(row_damage::judge(o, kRows, proxy.damaged_row(), static_cast<int64_t>(rowset), k.damage));
        }
    }
}

}  // namespace
}  // namespace damaged_rows_dm_test
