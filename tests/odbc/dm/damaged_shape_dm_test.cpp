// Replies that tell a result's shape other than its rows have it, on their
// way from a real fenro9 to the ODBC driver under unixODBC's driver manager
// (the damaging proxy of tests/support): a description of one column more
// or one fewer over rows of three values, and an open whose result column
// count says 0. The application asks how many columns the
// result has and what each is (SQLNumResultCols, SQLDescribeCol), binds
// each and fetches a row at a time, after SQLExecDirect or after
// SQLPrepare and SQLExecute. Each run gives every row with every column as
// the server sent it, or an error with its diagnostic at a call, with
// every row before it right: never a success over a column no value wrote.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/dm/fetch_rig.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/shape_damage_cases.h"

namespace damaged_shape_dm_test {
namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;
using wire::DamagingProxy;

constexpr int kRows = 1200;
constexpr SQLLEN kText = 64;
constexpr SQLLEN kMark = 77;  // a length word no fetch writes

std::string value_of(int64_t id, int column) {
    if (column == 0) return std::to_string(id);
    if (column == 1) return "row " + std::to_string(id);
    return std::to_string(id * 10);
}

struct Outcome {
    int rows = 0;
    int wrong = 0;
    bool failed = false;
    std::string message;  // the call and its diagnostic
    std::string first_wrong;
};

class DamagedShape : public FetchThroughTheManager {
protected:
    void SetUp() override {
        start();
        dm_client::Connection c("zrvdsn");
        make_table(c.dbc(), kRows, "t");
    }

    Outcome read(uint16_t port, bool prepared) {
        Outcome o;
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        const std::string text = "DRIVER=ZRV;ServerName=dmfetch;DatabaseName=dmfetch;UID=DBA;PWD=sql;"
                                 "PrefetchRows=1000;CommLinks=tcpip{host=127.0.0.1:" +
                                 std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
        const std::string refused = dm_fetch::driver_connect(text, &env, &dbc);
        if (!refused.empty()) {
            o.failed = true;
            o.message = "connect: " + dm_fetch::diagnostic(SQL_HANDLE_DBC, dbc);
        } else {
            {
                Statement s(dbc);
                rows(s, prepared, &o);
            }
            (void)SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return o;
    }

    static bool failed(const Statement& s, const char* call, SQLRETURN rc, Outcome* o) {
        if (SQL_SUCCEEDED(rc)) return false;
        o->failed = true;
        o->message = std::string(call) + ": " + s.diagnostic();
        return true;
    }

    void run(bool prepared);

    static void rows(Statement& s, bool prepared, Outcome* o) {
        const char* sql = "SELECT id, name, score FROM t ORDER BY id";
        auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql));
        if (prepared) {
            if (failed(s, "prepare", SQLPrepare(s.h, text, SQL_NTS), o)) return;
        } else if (failed(s, "execute", SQLExecDirect(s.h, text, SQL_NTS), o)) {
            return;
        }
        SQLSMALLINT columns = 0;
        if (failed(s, "columns", SQLNumResultCols(s.h, &columns), o)) return;
        std::vector<char> values(static_cast<size_t>(columns) * kText);
        std::vector<SQLLEN> lengths(static_cast<size_t>(columns));
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            SQLCHAR name[64];
            SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (failed(s, "describe", SQLDescribeCol(s.h, c, name, sizeof name, &name_length, &type, &size, &digits,
                                                     &nullable),
                       o))
                return;
            if (failed(s, "bind", SQLBindCol(s.h, c, SQL_C_CHAR, &values[(size_t)(c - 1) * kText], kText,
                                             &lengths[(size_t)(c - 1)]),
                       o))
                return;
        }
        if (prepared && failed(s, "execute", SQLExecute(s.h), o)) return;
        for (int64_t id = 1;; ++id) {
            // What a fetch does not write shows.
            memset(values.data(), 'Q', values.size());
            for (SQLLEN& l : lengths) l = kMark;
            const SQLRETURN rc = SQLFetch(s.h);
            if (rc == SQL_NO_DATA) break;
            if (failed(s, "fetch", rc, o)) return;
            // The columns described, each the server's; one fewer than the
            // result has leaves the last unasked, not unwritten.
            bool whole = columns >= 1 && columns <= 3;
            for (SQLSMALLINT c = 0; c < columns; ++c) {
                const SQLLEN l = lengths[(size_t)c];
                const char* v = &values[(size_t)c * kText];
                if (l < 0 || l >= kText || std::string(v, (size_t)l) != value_of(id, c) || v[l] != '\0') {
                    whole = false;
                    if (o->first_wrong.empty())
                        o->first_wrong = "row " + std::to_string(id) + " column " + std::to_string(c + 1) +
                                         ": length " + std::to_string(l);
                }
            }
            if (whole) ++o->rows;
            else ++o->wrong;
        }
    }
};

// Undamaged, then each shape, along one path.
void DamagedShape::run(bool prepared) {
    const Outcome whole = read(server->port(), prepared);
    EXPECT_FALSE(whole.failed) << whole.message;
    EXPECT_EQ(whole.rows, kRows);
    EXPECT_EQ(whole.wrong, 0) << whole.first_wrong;
    for (const shape_damage::Case& k : shape_damage::kCases) {
        SCOPED_TRACE(k.name);
        const DamagingProxy proxy(server->port(), k.shape);
        const Outcome o = read(proxy.port(), prepared);
        EXPECT_GE(proxy.damaged(), 1);
        EXPECT_EQ(o.wrong, 0) << o.first_wrong;
        if (o.failed) {
            // A state and a text.
            EXPECT_GT(o.message.size(), o.message.find(": ") + 8) << o.message;
        } else {
            EXPECT_EQ(o.rows, kRows);
        }
    }
}

TEST_F(DamagedShape, ExecutedAtOnceEveryRowOrAnErrorWithItsDiagnostic) { run(false); }

// The description read at the prepare, the open at the execute.
TEST_F(DamagedShape, PreparedDescribedExecutedEveryRowOrAnErrorWithItsDiagnostic) { run(true); }

}  // namespace
}  // namespace damaged_shape_dm_test
