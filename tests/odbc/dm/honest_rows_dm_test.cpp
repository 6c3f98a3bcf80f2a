// Replies an honest server may send, from a real fenro9 to the ODBC driver
// under unixODBC's driver manager, through every case of
// honest_rows_cases.h and its one oracle: rows deleted under a keyset-driven
// cursor after it opened, reply value 1 of any size, and a server drawing
// the choices the protocol leaves it (prefetch replies shorter than asked,
// replies cut into packets anywhere). Paths: SQLFetch a row at a time into
// bound columns and with SQLGetData, SQLFetchScroll in rowsets of 10 and
// 100, on keyset-driven, static, dynamic and forward-only cursors; and
// SQLMoreResults over two and three result sets. Every row comes once at
// its place, each deleted row as SQL_ROW_DELETED at its place, and the
// connection stays.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/dm/fetch_rig.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/honest_rows_cases.h"

namespace honest_rows_dm_test {
namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;
using honest_rows::Outcome;

// With rowsets of 100 the 250 rows arrive as 100, 100 and 50, so the last rowset is a partial one;
// with rowsets of 10 they fill 25 whole rowsets and the end shows only as SQL_NO_DATA.
constexpr int64_t kRows = 250;
// Bytes per name slot, terminator included. The longest name, "row 250", takes 8 of them.
constexpr SQLLEN kName = 32;

struct Path {
    const char* name;
    SQLULEN cursor;
    SQLULEN rowset;
    bool get_data;  // columns read by SQLGetData, none bound
};

// The keyset-driven paths have names because the deletion test picks them one by one; kAllPaths
// holds copies of them.
constexpr Path kKeysetRows{"keyset-driven, a row at a time", SQL_CURSOR_KEYSET_DRIVEN, 1, false};
constexpr Path kKeysetGetData{"keyset-driven, a row at a time by SQLGetData", SQL_CURSOR_KEYSET_DRIVEN, 1, true};
constexpr Path kKeyset10{"keyset-driven, rowsets of 10", SQL_CURSOR_KEYSET_DRIVEN, 10, false};
constexpr Path kKeyset100{"keyset-driven, rowsets of 100", SQL_CURSOR_KEYSET_DRIVEN, 100, false};
const Path kAllPaths[] = {
    kKeysetRows,
    kKeysetGetData,
    kKeyset10,
    kKeyset100,
    {"static, rowsets of 10", SQL_CURSOR_STATIC, 10, false},
    {"dynamic, rowsets of 10", SQL_CURSOR_DYNAMIC, 10, false},
    {"forward-only, rowsets of 100", SQL_CURSOR_FORWARD_ONLY, 100, false},
    {"forward-only, a row at a time by SQLGetData", SQL_CURSOR_FORWARD_ONLY, 1, true},
};

// Must spell the name exactly as the INSERT in fresh_table does ('row ' || x), since take()
// compares against it: id 7 gives "row 7".
std::string name_of(int64_t id) { return "row " + std::to_string(id); }

// The server's environment for one case: its seed, or none.
class Seeded {
public:
    // Seed 0 means no seed: the variable is removed, so that a value inherited from the test's own
    // environment cannot reach the server.
    explicit Seeded(uint64_t seed) {
        if (seed != 0) setenv("ZRV_STANDIN_SEED", std::to_string(seed).c_str(), 1);
        else unsetenv("ZRV_STANDIN_SEED");
    }
    ~Seeded() { unsetenv("ZRV_STANDIN_SEED"); }
    Seeded(const Seeded&) = delete;
    Seeded& operator=(const Seeded&) = delete;
};

class Connected {
public:
    explicit Connected(uint16_t port) {
        // Small prefetches, so that the rows go in several batches.
        const std::string text = "DRIVER=ZRV;ServerName=dmfetch;DatabaseName=dmfetch;UID=DBA;PWD=sql;"
                                 "PrefetchRows=5;CommLinks=tcpip{host=127.0.0.1:" +
                                 std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
        message = dm_fetch::driver_connect(text, &env, &dbc);
        ok = message.empty();
    }
    // Disconnects only what was connected, then frees the connection before the environment it was
    // allocated from, the order ODBC demands. Statements on dbc must be gone by then, which is why
    // the users of this class declare them after it or in an inner scope.
    ~Connected() {
        if (ok) (void)SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Connected(const Connected&) = delete;
    Connected& operator=(const Connected&) = delete;
    // The connection still answers.
    bool alive() {
        // A new statement, so the answer does not depend on the state any earlier cursor was left
        // in.
        Statement s(dbc);
        return SQL_SUCCEEDED(s.exec("SELECT 1"));
    }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    bool ok = false;
    std::string message;
};

class HonestRows : public FetchThroughTheManager {
protected:
    // The seed is in the environment only while start() runs: Seeded sets it first and removes it
    // on return. The previous server is dropped before the next one starts.
    void start_server(uint64_t seed) {
        Seeded seeded(seed);
        server.reset();
        start();
    }

    // A fresh table of kRows rows.
    void fresh_table() {
        Connected c(server->port());
        ASSERT_TRUE(c.ok) << c.message;
        // The result of the DROP is ignored because on a newly started server there is no table t
        // yet.
        Statement s(c.dbc);
        (void)s.exec("DROP TABLE t");
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(20))"))) << s.diagnostic();
        // The recursion starts at 1 and adds a row while x < 250, so the ids are 1 to 250 without
        // gaps, and a row's id is also its place in the ordered result.
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                         "FROM n WHERE x < " + std::to_string(kRows) +
                                         ") SELECT x, 'row ' || x FROM n")))
            << s.diagnostic();
    }

    // Files one delivered row: its id if both columns are right, otherwise a count in `wrong`. The
    // name's length is checked before it is used, since SQL_NULL_DATA is negative and would become
    // a huge size_t. A length still at the filler 77 fails too: it is neither 4 nor below 32.
    static void take(Outcome* o, SQLINTEGER id, SQLLEN id_length, const char* name, SQLLEN name_length) {
        const bool whole = id_length == sizeof(SQLINTEGER) && name_length >= 0 && name_length < kName &&
                           std::string(name, static_cast<size_t>(name_length)) == name_of(id);
        if (whole) o->ids.push_back(id);
        else ++o->wrong;
    }

    // SQL_SUCCESS_WITH_INFO passes as success, but SQL_NO_DATA does not, so the fetch loop has to
    // test for the end of the rows before it calls this.
    static bool failed(Outcome* o, SQLRETURN rc, const Statement& s) {
        if (SQL_SUCCEEDED(rc)) return false;
        o->failed = true;
        o->message = s.diagnostic();
        return true;
    }

    // Every row of t along `path`, the rows `deleted` deleted by another
    // connection once the cursor is open; through a proxy changing value 1
    // when the case asks for one.
    Outcome read(const Path& path, const honest_rows::Case& k, bool* connection_kept) {
        Outcome o;
        std::unique_ptr<wire::DamagingProxy> proxy;
        // Only the reading connection goes through the proxy; the one that deletes uses the
        // server's own port. The proxy is declared before `c` and so outlives it, leaving the way
        // to the server open until the disconnect.
        if (k.recount) proxy = std::make_unique<wire::DamagingProxy>(server->port(), k.count);
        Connected c(proxy != nullptr ? proxy->port() : server->port());
        if (!c.ok) {
            o.failed = true;
            o.message = c.message;
            return o;
        }
        {
            // The inner scope ends the statement, and its cursor with it, before alive() asks the
            // connection for another answer.
            Statement s(c.dbc);
            const SQLULEN rowset = path.rowset;
            // One element per row of the rowset. The driver keeps these addresses across fetches,
            // so the vectors must not be resized once they are bound.
            std::vector<SQLINTEGER> ids(rowset);
            std::vector<SQLLEN> id_lengths(rowset), name_lengths(rowset);
            std::vector<char> names(rowset * kName);
            std::vector<SQLUSMALLINT> statuses(rowset);
            SQLULEN fetched = 0;
            // Set before the statement runs, since ODBC does not let the cursor type change while
            // a cursor is open. Exactly SQL_SUCCESS is expected: a driver that puts another cursor
            // type in place of the one asked for answers SQL_SUCCESS_WITH_INFO.
            EXPECT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, path.cursor), SQL_SUCCESS);
            EXPECT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, rowset), SQL_SUCCESS);
            EXPECT_EQ(s.set(SQL_ATTR_ROW_STATUS_PTR, statuses.data()), SQL_SUCCESS);
            EXPECT_EQ(s.set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
            if (!path.get_data) {
                EXPECT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids.data(), 0, id_lengths.data()), SQL_SUCCESS);
                // Binding is by column, so kName is also the step between rows: the name of row r
                // lies at names[r * kName], for r = 3 at byte 96.
                EXPECT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, names.data(), kName, name_lengths.data()), SQL_SUCCESS);
            }
            if (failed(&o, s.exec("SELECT id, name FROM t ORDER BY id"), s)) return o;
            if (!k.deleted.empty()) {
                // The rows go only after the SELECT has opened its cursor, and over a second
                // connection, which is closed again at the end of this block, before the first
                // fetch.
                Connected other(server->port());
                Statement d(other.dbc);
                std::string list;
                // Joins the ids with commas: 3 and 7 become "3, 7".
                for (int64_t r : k.deleted) list += (list.empty() ? "" : ", ") + std::to_string(r);
                EXPECT_TRUE(SQL_SUCCEEDED(d.exec("DELETE FROM t WHERE id IN (" + list + ")"))) << d.diagnostic();
            }
            for (;;) {
                // Every output is filled with a value no correct fetch leaves there, so that
                // something the driver did not write is noticed and not taken for the previous
                // rowset's data. An unwritten `fetched` of 99999, for example, exceeds any rowset
                // used here.
                std::fill(ids.begin(), ids.end(), -1);
                std::fill(id_lengths.begin(), id_lengths.end(), 77);
                std::fill(name_lengths.begin(), name_lengths.end(), 77);
                std::fill(statuses.begin(), statuses.end(), 0x7777);
                fetched = 99999;
                const SQLRETURN rc = rowset == 1 ? SQLFetch(s.h) : SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0);
                if (rc == SQL_NO_DATA) break;
                if (failed(&o, rc, s)) break;
                // Checked before the loop below, which would otherwise index past the end of the
                // arrays.
                if (fetched > rowset) {
                    ++o.wrong;
                    break;
                }
                for (SQLULEN r = 0; r < fetched; ++r) {
                    // A deleted row carries no data to compare. kGone takes its place in the list,
                    // so the rows after it keep their positions.
                    if (statuses[r] == SQL_ROW_DELETED) {
                        o.ids.push_back(Outcome::kGone);
                        continue;
                    }
                    if (statuses[r] != SQL_ROW_SUCCESS) {
                        o.failed = true;
                        o.message = "row status " + std::to_string(statuses[r]) + ": " + s.diagnostic();
                        // Leaves only the loop over the rows; the test of o.failed after it ends
                        // the fetching.
                        break;
                    }
                    if (path.get_data) {
                        char name[kName] = {};
                        // Column 1 is read before column 2, as ODBC requires of applications that
                        // do not ask the driver for more freedom. If the first call fails, the
                        // second is not made.
                        if (failed(&o, SQLGetData(s.h, 1, SQL_C_SLONG, &ids[r], 0, &id_lengths[r]), s) ||
                            failed(&o, SQLGetData(s.h, 2, SQL_C_CHAR, name, kName, &name_lengths[r]), s))
                            break;
                        take(&o, ids[r], id_lengths[r], name, name_lengths[r]);
                    } else {
                        take(&o, ids[r], id_lengths[r], &names[r * kName], name_lengths[r]);
                    }
                }
                if (o.failed) break;
            }
        }
        *connection_kept = c.alive();
        return o;
    }

    // Cases without a seed share one server, while a seeded case gets its own and drops it
    // afterwards. For seeds 0, 0, 5, 0 that makes three starts: the second case reuses the first
    // server, and the last finds none and starts another.
    void run(const std::vector<const Path*>& paths, const std::vector<honest_rows::Case>& cases) {
        for (const honest_rows::Case& k : cases) {
            if (k.seed != 0 || server == nullptr) start_server(k.seed);
            for (const Path* path : paths) {
                SCOPED_TRACE(std::string(path->name) + ": " + k.name);
                // Made anew for each path, because read() deletes rows from it.
                fresh_table();
                bool kept = false;
                const Outcome o = read(*path, k, &kept);
                EXPECT_TRUE(honest_rows::judge(o, kRows, k.deleted));
                EXPECT_TRUE(kept);
            }
            if (k.seed != 0) server.reset();
        }
    }
};

TEST_F(HonestRows, RowsDeletedUnderAKeysetCursorComeAsDeletedAtTheirPlaces) {
    for (const Path* path : {&kKeysetRows, &kKeysetGetData, &kKeyset10, &kKeyset100}) {
        // The cases depend on the rowset, so each path runs alone with its own: rowsets of 10 pass
        // 10, 50 and 250, rowsets of 100 pass 100, 500 and 250.
        run({path}, honest_rows::deletions(static_cast<int64_t>(path->rowset), 5 * static_cast<int64_t>(path->rowset),
                                           kRows));
    }
}

TEST_F(HonestRows, EveryChoiceOfTheServerGivesEveryRowOnEveryPath) {
    std::vector<const Path*> paths;
    // `p` has to be a reference: its address is then that of the element in kAllPaths, which
    // outlives the loop.
    for (const Path& p : kAllPaths) paths.push_back(&p);
    run(paths, honest_rows::choices());
}

// Two and three result sets of one statement: each delivered whole after
// SQLMoreResults, then SQL_NO_DATA.
TEST_F(HonestRows, SQLMoreResultsDeliversEveryResultSetWhole) {
    start_server(0);
    Connected c(server->port());
    ASSERT_TRUE(c.ok) << c.message;
    {
        Statement s(c.dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE m(id INT PRIMARY KEY, part INT)"))) << s.diagnostic();
        // Integer division cuts the 4500 ids into three parts of 1500: ids 1 to 1500 get part 0,
        // 1501 gives 1500 / 1500 = 1, and 4500 gives 4499 / 1500 = 2.
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO m WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                         "FROM n WHERE x < 4500) SELECT x, (x - 1) / 1500 FROM n")))
            << s.diagnostic();
    }
    for (const int sets : {2, 3}) {
        SCOPED_TRACE(std::to_string(sets) + " result sets");
        Statement s(c.dbc);
        std::string text;
        for (int part = 0; part < sets; ++part)
            text += "SELECT id, part FROM m WHERE part = " + std::to_string(part) + " ORDER BY id;";
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec(text))) << s.diagnostic();
        for (int part = 0; part < sets; ++part) {
            // Executing the text already opens the first result set, so SQLMoreResults is called
            // only between sets.
            if (part > 0) {
                ASSERT_EQ(SQLMoreResults(s.h), SQL_SUCCESS) << s.diagnostic();
            }
            SQLSMALLINT columns = 0;
            ASSERT_EQ(SQLNumResultCols(s.h, &columns), SQL_SUCCESS);
            EXPECT_EQ(columns, 2);
            SQLINTEGER id = 0, got_part = 0;
            SQLLEN id_length = 0, part_length = 0;
            // Bound again for each set because the variables live in the body of this loop.
            ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &id_length), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_SLONG, &got_part, 0, &part_length), SQL_SUCCESS);
            // The first id of the part: 1, 1501 or 3001.
            int64_t next = part * 1500 + 1;
            for (SQLRETURN rc = SQLFetch(s.h); rc != SQL_NO_DATA; rc = SQLFetch(s.h)) {
                // An assertion that ends the test, so a fetch that keeps failing cannot loop
                // forever waiting for SQL_NO_DATA.
                ASSERT_EQ(rc, SQL_SUCCESS) << s.diagnostic();
                ASSERT_EQ(id, next) << "set " << part;
                EXPECT_EQ(got_part, part);
                ++next;
            }
            // Catches a set that ends early: after part 1, `next` must have reached 3001.
            EXPECT_EQ(next, (part + 1) * 1500 + 1) << "set " << part;
        }
        EXPECT_EQ(SQLMoreResults(s.h), SQL_NO_DATA);
    }
    EXPECT_TRUE(c.alive());
}

}  // namespace
}  // namespace honest_rows_dm_test
