// Rows damaged on their way from a real fenro9 to the ODBC driver under
// unixODBC's driver manager (the damaging proxy of tests/support), through
// every case of row_damage_cases.h and one oracle (row_damage::judge), on
// each fetch path: SQLFetch a row at a time into bound columns, on a
// forward-only cursor, the first batch read as it is fetched and the second
// through the row cache; SQLFetchScroll in rowsets of 100 with a row status
// array and a rows-fetched count, on a static cursor, the damaged row the
// first, middle or last of the fetch's own rows, of a rowset inside a
// prefetched batch, or of the batch, and on a forward-only cursor; and
// SQLGetData on unbound columns.
//
// A rowset may report the damaged row at its place with a row status (an
// error, a row gone) instead of failing the call: then every row after it
// must still come, once, at its place. Whatever a fetch does not write shows:
// the buffers and length words are filled with marks before every call.
#include <cstdio>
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

constexpr int kRows = 1200;
constexpr size_t kBatch = 1000;
constexpr SQLULEN kRowset = 100;
constexpr SQLLEN kMark = 77;  // a length word no fetch writes
constexpr SQLLEN kName = 64;

std::string name_of(int64_t id) { return "row " + std::to_string(id) + " of the table"; }

// A row at a time bound, rowsets of 100 on a static cursor or on a
// forward-only one, a row at a time read by SQLGetData; rowsets of one on a
// static and on a keyset-driven cursor, rowsets of 100 on a keyset-driven
// one; and walks of moves of every kind (next, absolute, relative, prior
// and back) in rowsets of one and of 100 on a static cursor.
enum class Path {
    fetch,
    rowsets,
    forward_rowsets,
    get_data,
    static_rows,
    keyset_rows,
    keyset_rowsets,
    walk_rows,
    walk_rowsets
};

struct PathShape {
    SQLULEN cursor;
    SQLULEN rowset;
    bool walk;
};

PathShape shape_of(Path path) {
    switch (path) {
    case Path::forward_rowsets: return {SQL_CURSOR_FORWARD_ONLY, 100, false};
    case Path::static_rows: return {SQL_CURSOR_STATIC, 1, false};
    case Path::keyset_rows: return {SQL_CURSOR_KEYSET_DRIVEN, 1, false};
    case Path::keyset_rowsets: return {SQL_CURSOR_KEYSET_DRIVEN, 100, false};
    case Path::walk_rows: return {SQL_CURSOR_STATIC, 1, true};
    case Path::walk_rowsets: return {SQL_CURSOR_STATIC, 100, true};
    default: return {SQL_CURSOR_STATIC, 100, false};
    }
}

bool by_rowsets(Path path) { return path != Path::fetch && path != Path::get_data; }

struct DamageRun {
    row_damage::Case k;
    Path path;
    size_t rows;  // the fewest rows of the list damaged
};

// A run as the oracle sees it, and what a rowset gave after a row it
// reported at its place with a row status.
struct Result {
    row_damage::Outcome o;
    bool row_status = false;     // the failure was a row's status, not the call's
    std::vector<int64_t> after;  // the rows after that row
    std::string first_wrong;     // what the first row not the server's looked like
};

class DamagedRows : public FetchThroughTheManager {
protected:
    void SetUp() override {
        start();
        dm_client::Connection c("zrvdsn");
        Statement s(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(40))"))) << s.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                         "FROM n WHERE x < " + std::to_string(kRows) +
                                         ") SELECT x, 'row ' || x || ' of the table' FROM n")))
            << s.diagnostic();
    }

    // Every row through the driver reached on `port`, along `path`.
    Result read(uint16_t port, Path path) {
        Result r;
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        const std::string text = "DRIVER=ZRV;ServerName=dmfetch;DatabaseName=dmfetch;UID=DBA;PWD=sql;"
                                 "PrefetchRows=1000;PrefetchBuffer=1024;CommLinks=tcpip{host=127.0.0.1:" +
                                 std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
        const std::string refused = dm_fetch::driver_connect(text, &env, &dbc);
        if (!refused.empty()) {
            r.o.failed = true;
            r.o.message = dm_fetch::diagnostic(SQL_HANDLE_DBC, dbc);
        } else {
            {
                // Freed before the disconnect, which takes its statements along.
                Statement s(dbc);
                if (by_rowsets(path))
                    rowsets(s, shape_of(path), &r);
                else
                    rows(s, path == Path::get_data, &r);
            }
            (void)SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return r;
    }

    // One row as the application got it: its own values, or a row that is
    // not the server's.
    static void take(Result* r, std::vector<int64_t>* into, SQLINTEGER id, SQLLEN id_length, const char* name,
                     SQLLEN name_length) {
        const bool whole = id_length == sizeof(SQLINTEGER) && name_length >= 0 && name_length < kName &&
                           std::string(name, static_cast<size_t>(name_length)) == name_of(id) &&
                           name[name_length] == '\0';
        if (whole) {
            into->push_back(id);
        } else {
            if (r->o.wrong++ == 0)
                r->first_wrong = "at place " + std::to_string(into->size() + 1) + ": id " + std::to_string(id) +
                                 " length " + std::to_string(id_length) + ", name length " +
                                 std::to_string(name_length);
        }
    }

    static bool call_failed(Result* r, SQLRETURN rc, const Statement& s) {
        if (SQL_SUCCEEDED(rc)) return false;
        r->o.failed = true;
        r->o.message = s.diagnostic();
        return true;
    }

    // A row a call on a forward-only cursor, bound (SQLFetch) or read by
    // SQLGetData.
    void rows(Statement& s, bool get_data, Result* r) {
        SQLINTEGER id = 0;
        SQLLEN id_length = 0, name_length = 0;
        char name[kName];
        SQLUSMALLINT status = 0;
        EXPECT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_STATUS_PTR, &status), SQL_SUCCESS);
        if (!get_data) {
            EXPECT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &id_length), SQL_SUCCESS);
            EXPECT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, name, kName, &name_length), SQL_SUCCESS);
        }
        if (call_failed(r, s.exec("SELECT id, name FROM t ORDER BY id"), s)) return;
        for (;;) {
            id = -1;
            memset(name, 'Q', sizeof name);
            id_length = name_length = kMark;
            status = 0x7777;
            const SQLRETURN rc = SQLFetch(s.h);
            if (rc == SQL_NO_DATA || call_failed(r, rc, s)) return;
            if (status != SQL_ROW_SUCCESS) {
                r->o.failed = true;
                r->o.message = "row status " + std::to_string(status) + ": " + s.diagnostic();
                return;
            }
            if (get_data) {
                if (call_failed(r, SQLGetData(s.h, 1, SQL_C_SLONG, &id, 0, &id_length), s) ||
                    call_failed(r, SQLGetData(s.h, 2, SQL_C_CHAR, name, kName, &name_length), s))
                    return;
            }
            take(r, &r->o.ids, id, id_length, name, name_length);
        }
    }

    // The move of step `step` of a walk over rowsets of `rowset` rows from
    // rowset `at` (from 0), `next` the first not read yet, and the rowset
    // it lands on; a move back lands on a rowset read already, and none
    // lands past `next`.
    static void walk_move(size_t step, size_t at, size_t next, SQLULEN rowset, SQLSMALLINT* orientation,
                          SQLLEN* offset, size_t* lands) {
        const auto r = static_cast<SQLLEN>(rowset);
        *orientation = SQL_FETCH_NEXT;
        *offset = 0;
        *lands = at + 1;
        // A row at a time moves otherwise only now and then: every move
        // that is no next one drops the batch the server sent ahead.
        const size_t stride = rowset == 1 ? 40 : 1;
        if (step % stride != 0) return;
        switch (step / stride % 5) {
        case 1:
            *orientation = SQL_FETCH_ABSOLUTE;
            *offset = static_cast<SQLLEN>(next) * r + 1;
            *lands = next;
            return;
        case 2: *orientation = SQL_FETCH_RELATIVE; *offset = r; return;
        case 3:
            if (at == 0) return;
            *orientation = SQL_FETCH_PRIOR;
            *lands = at - 1;
            return;
        case 4:
            if (at + 2 > next) return;
            *orientation = SQL_FETCH_RELATIVE;
            *offset = 2 * r;
            *lands = at + 2;
            return;
        default: return;
        }
    }

    // Rowsets: a row reported at its place with a row status is the failure
    // the oracle judges, and the rows after it are read on. A walk moves
    // every way; the rows of a rowset read again must be those of its
    // first reading.
    void rowsets(Statement& s, PathShape shape, Result* r) {
        const SQLULEN rowset = shape.rowset;
        std::vector<SQLINTEGER> ids(rowset);
        std::vector<SQLLEN> id_lengths(rowset), name_lengths(rowset);
        std::vector<char> names(rowset * kName);
        std::vector<SQLUSMALLINT> statuses(rowset);
        SQLULEN fetched = 0;
        EXPECT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, shape.cursor), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, rowset), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_STATUS_PTR, statuses.data()), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids.data(), 0, id_lengths.data()), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, names.data(), kName, name_lengths.data()), SQL_SUCCESS);
        if (call_failed(r, s.exec("SELECT id, name FROM t ORDER BY id"), s)) return;
        size_t next = 0;  // the next rowset not read yet
        size_t at = 0;    // the rowset the cursor stands on, once it stands on one
        for (size_t step = 0;; ++step) {
            std::fill(ids.begin(), ids.end(), -1);
            std::fill(names.begin(), names.end(), 'Q');
            std::fill(id_lengths.begin(), id_lengths.end(), kMark);
            std::fill(name_lengths.begin(), name_lengths.end(), kMark);
            std::fill(statuses.begin(), statuses.end(), 0x7777);
            fetched = 99999;
            SQLSMALLINT orientation = SQL_FETCH_NEXT;
            SQLLEN offset = 0;
            size_t lands = next;
            if (shape.walk && next >= 2) walk_move(step, at, next, rowset, &orientation, &offset, &lands);
            const bool again = lands < next;
            const SQLRETURN rc = SQLFetchScroll(s.h, orientation, offset);
            if (rc == SQL_NO_DATA) {
                if (again) {
                    ++r->o.wrong;
                    r->first_wrong = "no rows back at rowset " + std::to_string(lands);
                }
                return;
            }
            if (r->row_status && !SQL_SUCCEEDED(rc)) {
                r->first_wrong = "a call after the row status failed: " + s.diagnostic();
                ++r->o.wrong;
                return;
            }
            if (call_failed(r, rc, s)) return;
            if (fetched > rowset) {
                ++r->o.wrong;
                r->first_wrong = "rows fetched " + std::to_string(fetched);
                return;
            }
            std::vector<int64_t> scratch;
            for (SQLULEN k = 0; k < rowset; ++k) {
                if (k >= fetched) {
                    if (statuses[k] != SQL_ROW_NOROW) ++r->o.wrong;
                    continue;
                }
                if (statuses[k] == SQL_ROW_ERROR || statuses[k] == SQL_ROW_DELETED) {
                    // Its words say nothing is there.
                    if (id_lengths[k] != SQL_NULL_DATA || name_lengths[k] != SQL_NULL_DATA) ++r->o.wrong;
                    if (again) continue;
                    if (r->row_status) {
                        r->first_wrong = "a second row status after " + std::to_string(r->after.size()) + " rows";
                        ++r->o.wrong;
                        return;
                    }
                    r->o.failed = r->row_status = true;
                    r->o.message = "row status " + std::to_string(statuses[k]) + ": " + s.diagnostic();
                    continue;
                }
                if (statuses[k] != SQL_ROW_SUCCESS) {
                    ++r->o.wrong;
                    continue;
                }
                if (again) {
                    // A rowset read again holds its own rows.
                    const auto want = static_cast<int64_t>(lands * rowset + k + 1);
                    if (ids[k] != want || id_lengths[k] != sizeof(SQLINTEGER)) {
                        if (r->o.wrong++ == 0) r->first_wrong = "rowset " + std::to_string(lands) + " read again";
                    }
                    continue;
                }
                take(r, r->row_status ? &r->after : &r->o.ids, ids[k], id_lengths[k], &names[k * kName],
                     name_lengths[k]);
            }
            at = lands;
            if (!again) next = lands + 1;
        }
    }

    static std::string first_difference(const std::vector<int64_t>& got, const std::vector<int64_t>& want) {
        for (size_t i = 0; i < got.size() && i < want.size(); ++i)
            if (got[i] != want[i])
                return "at " + std::to_string(i) + " came " + std::to_string(got[i]) + " for " +
                       std::to_string(want[i]);
        return std::to_string(got.size()) + " rows for " + std::to_string(want.size());
    }

    // Damage no count on the wire can tell, with why; the runs name it and
    // go on.
    static const char* beyond_telling(const DamageRun& run) {
        // A fetch's own list of one row: "row not found" in its place is the
        // end of the rows.
        if (run.path == Path::walk_rows && run.k.part == row_damage::Part::fetch &&
            run.k.damage == row_damage::Damage::not_found)
            return "\"row not found\" in place of the one row asked for is an end";
        // A row error in place of a row the server sent reads as the row
        // error a server sends for a row gone: the client keeps the rows
        // after it and the server's cursor is taken to stand on it, as the
        // protocol has it; a cursor that only moves forward has no row
        // number to set that right.
        if (run.path == Path::forward_rowsets && run.k.part == row_damage::Part::fetch &&
            run.k.damage == row_damage::Damage::row_gone)
            return "a row error in place of a row reads as an honest one";
        return nullptr;
    }

    void run(const std::vector<DamageRun>& runs) {
        for (const DamageRun& run : runs) {
            const row_damage::Case& k = run.k;
            if (const char* why = beyond_telling(run)) {
                std::printf("not told: %s: %s\n", k.name.c_str(), why);
                continue;
            }
            const int64_t group = by_rowsets(run.path) ? static_cast<int64_t>(shape_of(run.path).rowset) : 1;
            SCOPED_TRACE(k.name);
            const DamagingProxy proxy(server->port(), k.target(run.rows));
            const Result r = read(proxy.port(), run.path);
            EXPECT_FALSE(proxy.saw_compressed());
            EXPECT_TRUE(row_damage::damaged_once(proxy.damaged()));
            if (!row_damage::told(k.damage, proxy.damaged_list_short())) {
                std::printf("not told: %s: a row twice in a list shorter than asked\n", k.name.c_str());
                continue;
            }
            EXPECT_TRUE(row_damage::judge(r.o, kRows, proxy.damaged_row(), group, k.damage)) << r.first_wrong;
            if (!r.row_status) continue;
            // A row reported at its place: every row after it, once, at its own.
            const auto place = static_cast<int64_t>(r.o.ids.size()) + 1;
            std::vector<int64_t> want;
            for (int64_t id = place + 1; id <= kRows; ++id) want.push_back(id);
            EXPECT_EQ(r.after, want) << "after the row status at " << place << ": " << r.o.message << "; "
                                     << first_difference(r.after, want);
        }
    }
};

TEST_F(DamagedRows, UndamagedEveryPathGivesEveryRow) {
    for (const Path path : {Path::fetch, Path::rowsets, Path::forward_rowsets, Path::get_data, Path::static_rows,
                            Path::keyset_rows, Path::keyset_rowsets, Path::walk_rows, Path::walk_rowsets}) {
        const Result r = read(server->port(), path);
        EXPECT_FALSE(r.o.failed) << r.o.message;
        EXPECT_EQ(r.o.wrong, 0) << r.first_wrong;
        EXPECT_EQ(r.o.ids.size(), static_cast<size_t>(kRows));
    }
}

// A row at a time: the first batch read as it is fetched, the second (its
// rows after the first 1000) through the row cache.
TEST_F(DamagedRows, SQLFetchEveryRowOrAnErrorAtTheDamagedRow) {
    std::vector<DamageRun> runs;
    for (const row_damage::Case& k : row_damage::cases({1})) runs.push_back({k, Path::fetch, kBatch});
    for (const row_damage::Case& k : row_damage::cases({2})) runs.push_back({k, Path::fetch, 150});
    run(runs);
}

// Rowsets of 100: the rows the fetch asks for itself (the first rowset), a
// rowset inside the prefetched batch, and the batch's first, middle and
// last rows.
TEST_F(DamagedRows, SQLFetchScrollEveryRowAtItsPlaceOrAStatusAtTheDamagedRow) {
    std::vector<DamageRun> runs;
    for (const row_damage::Case& k : row_damage::cases({1}, row_damage::Part::fetch))
        runs.push_back({k, Path::rowsets, kRowset});
    for (const row_damage::Case& k : row_damage::group_cases(1, kRowset, 2)) runs.push_back({k, Path::rowsets, 500});
    for (const row_damage::Case& k : row_damage::cases({1})) runs.push_back({k, Path::rowsets, 500});
    run(runs);
}

// Rowsets of 100 on a forward-only cursor, the damaged row among the rows
// the fetch asks for itself: a cursor that cannot go back gives every row
// after a row reported with a status, or fails.
TEST_F(DamagedRows, ForwardOnlyRowsetsEveryRowAtItsPlaceOrAFailure) {
    std::vector<DamageRun> runs;
    for (const row_damage::Case& k : row_damage::cases({1}, row_damage::Part::fetch))
        runs.push_back({k, Path::forward_rowsets, kRowset});
    run(runs);
}

// A row error the server itself sends stands where its cursor does: on that
// row, the rows after it sent ahead (a fetch's own, or a prefetch's). On
// either cursor every row after it comes once, at its place.
TEST_F(DamagedRows, ARowErrorTheServerSendsLeavesEveryRowAfterItAtItsPlace) {
    // The first, middle and last row of the first rowset's own reply, and a
    // row of a prefetched batch.
    for (const int64_t at : {1, 50, 100, 150}) {
        server.reset();
        start({"-zr-fetch-fault", "row=" + std::to_string(at) + ":-197"});
        for (const Path path : {Path::rowsets, Path::forward_rowsets}) {
            SCOPED_TRACE("row " + std::to_string(at) + (path == Path::rowsets ? ", static" : ", forward-only"));
            const Result r = read(server->port(), path);
            EXPECT_TRUE(row_damage::judge(r.o, kRows, at, kRowset, row_damage::Damage::row_gone)) << r.first_wrong;
            ASSERT_TRUE(r.row_status) << r.o.message;
            std::vector<int64_t> want;
            for (int64_t id = at + 1; id <= kRows; ++id) want.push_back(id);
            EXPECT_EQ(r.after, want) << first_difference(r.after, want);
        }
    }
}

// A row twice in a prefetched batch (the first, read as the rows are
// fetched, and the second), on static and keyset-driven cursors a row at a
// time and a keyset-driven one in rowsets of 100: the batch is longer than
// asked, so none of its rows is handed over and they come again by their
// number.
TEST_F(DamagedRows, ARowTwiceOnEveryCursorKind) {
    std::vector<DamageRun> runs;
    for (const Path path : {Path::static_rows, Path::keyset_rows})
        for (const row_damage::Case& k : row_damage::cases({1, 2}))
            if (k.damage == row_damage::Damage::twice) runs.push_back({k, path, 150});
    // Keyset rowsets: one prefetched batch, then the rowsets' own fetches.
    for (const row_damage::Case& k : row_damage::cases({1}))
        if (k.damage == row_damage::Damage::twice) runs.push_back({k, Path::keyset_rowsets, 150});
    for (const row_damage::Case& k : row_damage::cases({1}, row_damage::Part::fetch))
        if (k.damage == row_damage::Damage::twice) runs.push_back({k, Path::keyset_rowsets, kRowset});
    run(runs);
}

// Walks of moves of every kind over a static cursor, in rowsets of one and
// of 100, every shape of damage in the first prefetched batch and in a
// fetch's own rows.
TEST_F(DamagedRows, ScrollMovesEveryRowAtItsPlaceOrAnErrorAtTheDamagedRow) {
    std::vector<DamageRun> runs;
    for (const Path path : {Path::walk_rows, Path::walk_rowsets}) {
        for (const row_damage::Case& k : row_damage::cases({1})) runs.push_back({k, path, 150});
        for (const row_damage::Case& k : row_damage::cases({1}, row_damage::Part::fetch))
            runs.push_back({k, path, path == Path::walk_rows ? 1 : kRowset});
    }
    run(runs);
}

// SQLGetData on the current row of each SQLFetch, no column bound.
TEST_F(DamagedRows, SQLGetDataEveryRowOrAnErrorAtTheDamagedRow) {
    std::vector<DamageRun> runs;
    for (const row_damage::Case& k : row_damage::cases({1})) runs.push_back({k, Path::get_data, kBatch});
    run(runs);
}

// A reply out of form takes the connection: the call that meets it, and
// every later call that fails for it, tells so with a diagnostic (08S01),
// on the statement that met it and on any other.
TEST_F(DamagedRows, AConnectionGivenUpTellsEveryCallThatFailsForIt) {
    // A fetch's own list of one row, which no server cuts shorter.
    const DamagingProxy proxy(server->port(), DamagingProxy::RowTarget{row_damage::Damage::twice,
                                                                       row_damage::At::first, 0, 1, 1,
                                                                       row_damage::Part::fetch});
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string text = "DRIVER=ZRV;ServerName=dmfetch;DatabaseName=dmfetch;UID=DBA;PWD=sql;"
                             "CommLinks=tcpip{host=127.0.0.1:" +
                             std::to_string(proxy.port()) + ";DoBroadcast=NONE;LDAP=OFF}";
    auto* in = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    {
        Statement s(dbc);
        ASSERT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, SQLULEN{SQL_CURSOR_STATIC}), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name FROM t ORDER BY id"))) << s.diagnostic();
        SQLINTEGER id = 0;
        SQLLEN id_length = 0;
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &id_length), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(s.h), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"08S01"}) << s.diagnostic();
        EXPECT_EQ(proxy.damaged(), 1);
        // Every later call on the connection fails, each with its word.
        EXPECT_EQ(SQLFetch(s.h), SQL_ERROR);
        EXPECT_FALSE(s.states().empty());
        EXPECT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 3), SQL_ERROR);
        EXPECT_FALSE(s.states().empty());
        Statement other(dbc);
        EXPECT_EQ(other.exec("SELECT 1"), SQL_ERROR);
        EXPECT_EQ(other.states(), std::vector<std::string>{"08S01"}) << other.diagnostic();
    }
    (void)SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace damaged_rows_dm_test
