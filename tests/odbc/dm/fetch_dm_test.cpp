// Fetching through unixODBC's driver manager from the real stand-in server:
// random sequences of orientations, offsets and rowset sizes on static and
// keyset-driven cursors of 0, 1, 25 and 1000 rows, with and without a row
// limit, bound row-wise and column-wise with a bind offset, each fetch
// checked against the cursor rules (tests/odbc/fetch_model.h): return code,
// rows fetched, statuses and the rows in the buffers. Then the edge cases:
// SQLFetch and SQLExtendedFetch not mixed, the forward-only cursor, ABSOLUTE
// 0, PRIOR near the start, 25 rows in rowsets of 10, a row limit that ends a
// fetch without a request; a second connection deleting and changing rows of
// an open keyset-driven cursor; a row the server fails; bookmarks. And the
// fetch position as the statement attributes SQL_ATTR_ROW_NUMBER and
// SQL_GET_BOOKMARK read it after fetches and SQLSetPos.
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/odbc/dm/fetch_rig.h"
#include "tests/odbc/fetch_model.h"
#include "tests/support/test_util.h"

namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;

constexpr SQLULEN kMostRowset = 10;

// Whether the stand-in draws the choices the protocol leaves it
// (ZRV_STANDIN_SEED): among them, whether a row another connection changed
// comes with its new values or as a row error.
bool seeded_server() {
    const char* seed = getenv("ZRV_STANDIN_SEED");
    return seed != nullptr && seed[0] != '\0' && strcmp(seed, "0") != 0;
}

// Both bindings of (id, name) over kMostRowset rows, with a bind offset
// that moves every address.
struct Buffers {
    struct Row {
        SQLINTEGER id;
        SQLLEN id_length;
        char name[21];
        SQLLEN name_length;
    };
    bool row_wise;
    std::vector<Row> rows = std::vector<Row>(kMostRowset + 1);
    static constexpr SQLLEN kColumnOffset = 16;
    std::vector<uint8_t> ids = std::vector<uint8_t>(kMostRowset * sizeof(SQLINTEGER) + kColumnOffset);
    std::vector<uint8_t> id_lengths = std::vector<uint8_t>(kMostRowset * sizeof(SQLLEN) + kColumnOffset);
    std::vector<uint8_t> names = std::vector<uint8_t>(kMostRowset * 21 + kColumnOffset);
    std::vector<uint8_t> name_lengths = std::vector<uint8_t>(kMostRowset * sizeof(SQLLEN) + kColumnOffset);
    SQLLEN offset = 0;

    explicit Buffers(bool by_row) : row_wise(by_row) {}
    void bind(Statement& s) {
        if (row_wise) {
            offset = sizeof(Row);
            ASSERT_EQ(s.set(SQL_ATTR_ROW_BIND_TYPE, sizeof(Row)), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_length), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, rows[0].name, 21, &rows[0].name_length), SQL_SUCCESS);
        } else {
            offset = kColumnOffset;
            ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids.data(), 0, reinterpret_cast<SQLLEN*>(id_lengths.data())),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, names.data(), 21, reinterpret_cast<SQLLEN*>(name_lengths.data())),
                      SQL_SUCCESS);
        }
        ASSERT_EQ(s.set(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
    }
    int32_t id(size_t k) const {
        if (row_wise) return rows[k + 1].id;
        int32_t v = 0;
        memcpy(&v, ids.data() + kColumnOffset + k * sizeof(SQLINTEGER), sizeof v);
        return v;
    }
    std::string name(size_t k) const {
        if (row_wise) return rows[k + 1].name;
        return reinterpret_cast<const char*>(names.data() + kColumnOffset + k * 21);
    }
};

TEST_F(FetchThroughTheManager, RandomSequencesFollowTheCursorRules) {
    start();
    dm_client::Connection maker("zrvdsn");
    for (int n : {0, 1, 25, 1000}) make_table(maker.dbc(), n);
    dm_client::Connection changer("zrvdsn");
    const int sequences = testing_util::loop_count(1, 10);
    for (int n : {0, 1, 25, 1000}) {
        for (SQLULEN type : {SQLULEN{SQL_CURSOR_STATIC}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
            for (SQLULEN most : {SQLULEN{0}, SQLULEN{20}}) {
                for (int seq = 0; seq < sequences; ++seq) {
                    const bool row_wise = (seq + n + static_cast<int>(most)) % 2 == 0;
                    const uint32_t seed = static_cast<uint32_t>(n * 31 + type * 7 + most + seq * 1009);
                    SCOPED_TRACE("n " + std::to_string(n) + (type == SQL_CURSOR_STATIC ? " static" : " keyset") +
                                 " limit " + std::to_string(most) + (row_wise ? " row-wise" : " column-wise") +
                                 " seed " + std::to_string(seed));
                    std::mt19937 rng(seed);
                    Statement s(maker.dbc());
                    ASSERT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, type), SQL_SUCCESS);
                    ASSERT_EQ(s.set(SQL_ATTR_MAX_ROWS, most), SQL_SUCCESS);
                    SQLUSMALLINT statuses[kMostRowset + 2];
                    SQLULEN fetched = 0;
                    ASSERT_EQ(s.set(SQL_ATTR_ROW_STATUS_PTR, statuses), SQL_SUCCESS);
                    ASSERT_EQ(s.set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
                    Buffers buffers(row_wise);
                    buffers.bind(s);
                    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name FROM t" + std::to_string(n) + " ORDER BY id")))
                        << s.diagnostic();
                    // The result was read whole at the open: its row count is known.
                    SQLLEN count = -2;
                    ASSERT_EQ(SQLRowCount(s.h, &count), SQL_SUCCESS);
                    EXPECT_EQ(count, n);
                    fetch_model::Model model(n, most);
                    // Rows another connection deletes and changes after the
                    // open: a keyset-driven cursor sees them, a static one not.
                    const bool changes = n == 25 && seq == 0;
                    // A server may send a changed row as a row error: a
                    // seeded one does now and then, so only rows deleted.
                    const bool change_row = changes && !seeded_server();
                    if (changes) {
                        Statement c(changer.dbc());
                        ASSERT_TRUE(SQL_SUCCEEDED(c.exec("DELETE FROM t25 WHERE id IN (2, 12)"))) << c.diagnostic();
                        if (change_row) {
                            ASSERT_TRUE(SQL_SUCCEEDED(c.exec("UPDATE t25 SET name = 'changed' WHERE id = 3")));
                        }
                        if (type == SQL_CURSOR_KEYSET_DRIVEN) {
                            model.deleted = {2, 12};
                            if (change_row) model.changed = {3};
                        }
                    }
                    for (const fetch_model::Step& step :
                         fetch_model::random_steps(rng, n, {1, 3, kMostRowset}, 5, false, 25)) {
                        SCOPED_TRACE(fetch_model::describe(step) + " from " + std::to_string(model.current()));
                        const fetch_model::Outcome want = model.apply(step);
                        ASSERT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, step.rowset), SQL_SUCCESS);
                        statuses[step.rowset] = 0x7777;
                        const SQLRETURN rc = SQLFetchScroll(s.h, step.orientation, step.offset);
                        ASSERT_EQ(rc, want.rc) << s.diagnostic();
                        ASSERT_EQ(statuses[step.rowset], 0x7777);
                        if (rc == SQL_NO_DATA) continue;
                        ASSERT_EQ(fetched, want.fetched);
                        for (SQLULEN k = 0; k < step.rowset; ++k) {
                            ASSERT_EQ(statuses[k], want.statuses[k]) << "row " << k;
                            if (k >= want.rows.size() || want.statuses[k] == SQL_ROW_DELETED) continue;
                            const int64_t row = want.rows[k];
                            ASSERT_EQ(buffers.id(k), row) << "row " << k;
                            const bool renamed = want.statuses[k] == SQL_ROW_UPDATED;
                            ASSERT_EQ(buffers.name(k), renamed ? "changed" : "row " + std::to_string(row));
                        }
                    }
                    if (changes) {
                        Statement c(changer.dbc());
                        ASSERT_TRUE(SQL_SUCCEEDED(s.set(SQL_ATTR_ROW_STATUS_PTR, nullptr)));
                        (void)SQLCloseCursor(s.h);
                        ASSERT_TRUE(SQL_SUCCEEDED(c.exec("INSERT INTO t25 VALUES (2, 'row 2', 20), (12, 'row 12', 120)")));
                        ASSERT_TRUE(SQL_SUCCEEDED(c.exec("UPDATE t25 SET name = 'row 3' WHERE id = 3")));
                    }
                }
            }
        }
    }
    EXPECT_GT(log_count(" fetch cursor="), 100u);
    EXPECT_GT(log_count("type=keyset rows=1000"), 0u);
}

}  // namespace

namespace {

// A static cursor over t<rows> with (id) bound column-wise for rowsets of
// up to kMostRowset rows and the statuses and rows fetched pointed at.
struct Cursor {
    Statement s;
    SQLINTEGER ids[kMostRowset] = {};
    SQLLEN lengths[kMostRowset] = {};
    SQLUSMALLINT statuses[kMostRowset] = {};
    SQLULEN fetched = 0;
    Cursor(SQLHDBC dbc, SQLULEN type, const std::string& table, SQLULEN rowset = 1) : s(dbc) {
        EXPECT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, type), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, rowset), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROW_STATUS_PTR, statuses), SQL_SUCCESS);
        EXPECT_EQ(s.set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, lengths), SQL_SUCCESS);
    }
    void open(const std::string& table) {
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name, score FROM " + table + " ORDER BY id"))) << s.diagnostic();
    }
    std::vector<SQLUSMALLINT> status_list(size_t n) const { return {statuses, statuses + n}; }
    std::vector<SQLINTEGER> id_list(size_t n) const { return {ids, ids + n}; }
};

TEST_F(FetchThroughTheManager, TheEdgeCasesOfScrolling) {
    start();
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 25);
    {
        SCOPED_TRACE("SQLFetch and SQLExtendedFetch do not mix");
        Cursor k(c.dbc(), SQL_CURSOR_STATIC, "t25");
        k.open("t25");
        ASSERT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        SQLULEN rows = 0;
        SQLUSMALLINT status[1];
        EXPECT_EQ(SQLExtendedFetch(k.s.h, SQL_FETCH_NEXT, 0, &rows, status), SQL_ERROR);
        EXPECT_EQ(k.s.states(), std::vector<std::string>{"HY010"});
        ASSERT_EQ(SQLCloseCursor(k.s.h), SQL_SUCCESS);
        k.open("t25");
        ASSERT_EQ(SQLExtendedFetch(k.s.h, SQL_FETCH_NEXT, 0, &rows, status), SQL_SUCCESS);
        EXPECT_EQ(rows, 1u);
        EXPECT_EQ(SQLFetch(k.s.h), SQL_ERROR);
        EXPECT_EQ(k.s.states(), std::vector<std::string>{"HY010"});
    }
    {
        SCOPED_TRACE("a forward-only cursor goes forward only");
        Cursor k(c.dbc(), SQL_CURSOR_FORWARD_ONLY, "t25");
        k.open("t25");
        EXPECT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_PRIOR, 0), SQL_ERROR);
        EXPECT_EQ(k.s.states(), std::vector<std::string>{"HY106"});
        EXPECT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        EXPECT_EQ(k.ids[0], 1);
    }
    {
        SCOPED_TRACE("ABSOLUTE 0, and PRIOR from row 3 with rowsets of 10");
        Cursor k(c.dbc(), SQL_CURSOR_STATIC, "t25", 10);
        k.open("t25");
        EXPECT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_ABSOLUTE, 0), SQL_NO_DATA);
        ASSERT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
        EXPECT_EQ(k.ids[0], 3);
        EXPECT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_PRIOR, 0), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(k.s.states(), std::vector<std::string>{"01S06"});
        EXPECT_EQ(k.id_list(10), (std::vector<SQLINTEGER>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
    {
        SCOPED_TRACE("25 rows in rowsets of 10");
        Cursor k(c.dbc(), SQL_CURSOR_STATIC, "t25", 10);
        k.open("t25");
        ASSERT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        EXPECT_EQ(k.fetched, 5u);
        EXPECT_EQ(k.status_list(10), (std::vector<SQLUSMALLINT>{0, 0, 0, 0, 0, 3, 3, 3, 3, 3}));
        EXPECT_EQ(k.id_list(5), (std::vector<SQLINTEGER>{21, 22, 23, 24, 25}));
        EXPECT_EQ(SQLFetch(k.s.h), SQL_NO_DATA);
    }
    {
        SCOPED_TRACE("a row limit of 20 ends the third rowset of 10 without a request");
        Cursor k(c.dbc(), SQL_CURSOR_STATIC, "t25", 10);
        ASSERT_EQ(k.s.set(SQL_ATTR_MAX_ROWS, 20), SQL_SUCCESS);
        k.open("t25");
        ASSERT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        EXPECT_EQ(k.ids[9], 20);
        const size_t requests = log_count(" fetch cursor=") + log_count(" prefetch cursor=");
        const size_t items = server->log_lines().size();
        EXPECT_EQ(SQLFetch(k.s.h), SQL_NO_DATA);
        EXPECT_EQ(log_count(" fetch cursor=") + log_count(" prefetch cursor="), requests);
        EXPECT_EQ(server->log_lines().size(), items);
    }
}

TEST_F(FetchThroughTheManager, AnotherConnectionDeletesAndChangesRowsOfAKeysetCursor) {
    // Row 9 fails on the server whenever it is sent.
    start({"-zr-fetch-fault", "row=9:-300"});
    dm_client::Connection c("zrvdsn");
    dm_client::Connection other("zrvdsn");
    make_table(c.dbc(), 25);
    Cursor k(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, "t25", 10);
    SQLINTEGER scores[10] = {};
    SQLLEN score_lengths[10] = {};
    ASSERT_EQ(SQLBindCol(k.s.h, 3, SQL_C_SLONG, scores, 0, score_lengths), SQL_SUCCESS);
    k.open("t25");
    {
        Statement s(other.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DELETE FROM t25 WHERE id = 4"))) << s.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("UPDATE t25 SET score = 61 WHERE id = 6"))) << s.diagnostic();
    }
    EXPECT_EQ(SQLFetch(k.s.h), SQL_SUCCESS_WITH_INFO) << k.s.diagnostic();
    EXPECT_EQ(k.fetched, 10u);
    std::vector<SQLUSMALLINT> statuses = k.status_list(10);
    // The changed row comes with its new values, or (a server's choice) as
    // a row error.
    const bool changed_gone = seeded_server() && statuses[5] == SQL_ROW_DELETED;
    if (changed_gone) statuses[5] = SQL_ROW_UPDATED;
    EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS,
                                                   SQL_ROW_DELETED, SQL_ROW_SUCCESS, SQL_ROW_UPDATED,
                                                   SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR,
                                                   SQL_ROW_SUCCESS}));
    if (!changed_gone) {
        EXPECT_EQ(scores[5], 61);
    }
    EXPECT_EQ(k.ids[9], 10);
    // The failing row's error, with its row.
    SQLLEN row = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, k.s.h, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, 9);
    const std::vector<std::string> states = k.s.states();
    EXPECT_EQ(states.size(), 1u);
    // The next rowset is whole.
    EXPECT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
    EXPECT_EQ(k.id_list(10), (std::vector<SQLINTEGER>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
}

// The row the cursor stands on, by number and by bookmark: the rowset's
// first row after a fetch, the row SQLSetPos moved to; a bookmark read this
// way fetches its row again. Without a current row (no cursor, none fetched
// yet, past the end) the manager answers 24000 itself.
TEST_F(FetchThroughTheManager, RowNumberAndBookmarkFollowTheFetches) {
    start();
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 25);
    for (const SQLULEN type : {SQLULEN{SQL_CURSOR_STATIC}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset-driven");
        Cursor k(c.dbc(), type, "t25", 10);
        ASSERT_EQ(k.s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
        SQLINTEGER marks[10] = {};
        SQLLEN mark_lengths[10] = {};
        ASSERT_EQ(SQLBindCol(k.s.h, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], mark_lengths), SQL_SUCCESS);
        const auto number = [&k] {
            SQLULEN n = 0xdead;
            EXPECT_EQ(SQLGetStmtAttr(k.s.h, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_SUCCESS) << k.s.diagnostic();
            return n;
        };
        const auto bookmark = [&k] {
            SQLULEN b = 0xdead;
            EXPECT_EQ(SQLGetStmtOption(k.s.h, SQL_GET_BOOKMARK, &b), SQL_SUCCESS) << k.s.diagnostic();
            return b;
        };
        const auto no_row = [&k] {
            SQLULEN n = 0;
            EXPECT_EQ(SQLGetStmtAttr(k.s.h, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_ERROR);
            EXPECT_EQ(k.s.states(), std::vector<std::string>{"24000"});
        };
        no_row();
        k.open("t25");
        no_row();
        ASSERT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << k.s.diagnostic();
        EXPECT_EQ(number(), 3u);
        EXPECT_EQ(bookmark(), static_cast<SQLULEN>(marks[0]));
        ASSERT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        EXPECT_EQ(number(), 13u);
        ASSERT_EQ(SQLSetPos(k.s.h, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << k.s.diagnostic();
        EXPECT_EQ(number(), 16u);
        const SQLULEN sixteenth = bookmark();
        EXPECT_EQ(sixteenth, static_cast<SQLULEN>(marks[3]));
        ASSERT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_LAST, 0), SQL_SUCCESS);
        EXPECT_EQ(k.ids[0], 16);
        EXPECT_EQ(number(), 16u);
        EXPECT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
        no_row();
        // The bookmark read for row 16 fetches row 16 again.
        SQLINTEGER target = static_cast<SQLINTEGER>(sixteenth);
        ASSERT_EQ(k.s.set(SQL_ATTR_FETCH_BOOKMARK_PTR, &target), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(k.s.h, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << k.s.diagnostic();
        EXPECT_EQ(k.ids[0], 16);
        EXPECT_EQ(number(), 16u);
        ASSERT_EQ(SQLCloseCursor(k.s.h), SQL_SUCCESS);
        // Without bookmarks there is no bookmark to read.
        ASSERT_EQ(SQLBindCol(k.s.h, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(k.s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_OFF}), SQL_SUCCESS);
        k.open("t25");
        ASSERT_EQ(SQLFetch(k.s.h), SQL_SUCCESS);
        EXPECT_EQ(number(), 1u);
        SQLULEN b = 0;
        EXPECT_EQ(SQLGetStmtOption(k.s.h, SQL_GET_BOOKMARK, &b), SQL_ERROR);
        EXPECT_EQ(k.s.states(), std::vector<std::string>{"HY011"});
    }
}

// A data source with PrefetchOnOpen: the same rows, the open carrying the
// first rowset's fetch, so the first SQLFetch sends nothing and the cursor
// as a whole costs no more requests.
TEST_F(FetchThroughTheManager, PrefetchOnOpenOpensAndFetchesInOneRequest) {
    start();
    sandbox.add_dsn("prefetching", "ZRV", dm_client::data_source(*server, "dmfetch", {{"PrefetchOnOpen", "YES"}}));
    {
        dm_client::Connection c("zrvdsn");
        make_table(c.dbc(), 25);
    }
    const auto requests = [this] { return log_count(" packet type=24 "); };
    struct Run {
        std::vector<std::string> rows;
        size_t requests = 0;
        size_t first_fetch_requests = 0;
    };
    const auto run = [&](const std::string& dsn) {
        Run out;
        dm_client::Connection c(dsn);
        Cursor k(c.dbc(), SQL_CURSOR_FORWARD_ONLY, "t25", 10);
        char names[10][21] = {};
        SQLLEN name_lengths[10] = {};
        SQLINTEGER scores[10] = {};
        SQLLEN score_lengths[10] = {};
        EXPECT_EQ(SQLBindCol(k.s.h, 2, SQL_C_CHAR, names, sizeof names[0], name_lengths), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(k.s.h, 3, SQL_C_SLONG, scores, 0, score_lengths), SQL_SUCCESS);
        SQLCHAR select[] = "SELECT id, name, score FROM t25 ORDER BY id";
        EXPECT_EQ(SQLPrepare(k.s.h, select, SQL_NTS), SQL_SUCCESS);
        const size_t before = requests();
        EXPECT_EQ(SQLExecute(k.s.h), SQL_SUCCESS) << k.s.diagnostic();
        for (bool first = true;; first = false) {
            const size_t at = requests();
            const SQLRETURN r = SQLFetch(k.s.h);
            if (first) out.first_fetch_requests = requests() - at;
            if (r == SQL_NO_DATA) break;
            EXPECT_EQ(r, SQL_SUCCESS) << k.s.diagnostic();
            if (r != SQL_SUCCESS) break;
            for (SQLULEN i = 0; i < k.fetched; ++i)
                out.rows.push_back(std::to_string(k.ids[i]) + "|" + names[i] + "|" + std::to_string(scores[i]));
        }
        out.requests = requests() - before;
        EXPECT_EQ(SQLCloseCursor(k.s.h), SQL_SUCCESS);
        return out;
    };
    const Run plain = run("zrvdsn");
    const Run prefetching = run("prefetching");
    ASSERT_EQ(plain.rows.size(), 25u);
    EXPECT_EQ(plain.rows.front(), "1|row 1|10");
    EXPECT_EQ(plain.rows.back(), "25|row 25|250");
    EXPECT_EQ(prefetching.rows, plain.rows);
    EXPECT_EQ(plain.first_fetch_requests, 1u);
    // The first rowset came with the open; the first SQLFetch at most
    // starts the next prefetch, whose reply it does not wait for.
    EXPECT_LE(prefetching.first_fetch_requests, 1u);
    EXPECT_LE(prefetching.requests, plain.requests);
    // The server took the open and the first rowset's fetch as one request.
    const std::vector<std::string> lines = server->log_lines();
    size_t opens_with_rows = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].find(" open cursor=") == std::string::npos) continue;
        // A seeded server logs its choices in between.
        size_t next = i + 1;
        while (next + 1 < lines.size() && lines[next].find(" choice ") != std::string::npos) ++next;
        if (lines[next].find(" prefetch cursor=") != std::string::npos &&
            lines[next].find(" rows=10 ") != std::string::npos)
            ++opens_with_rows;
    }
    EXPECT_EQ(opens_with_rows, 1u);
}

}  // namespace
