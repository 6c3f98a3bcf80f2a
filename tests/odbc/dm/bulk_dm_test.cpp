// SQLBulkOperations through unixODBC's driver manager on the stand-in's
// keyset-driven and static cursors, each change checked in the server's
// SQLite store: 10000 rows of 5 values added in one call (sent in requests
// of fewer than 32767 values) whose bookmarks then drive updates, fetches
// and deletes by bookmark; values put at execution for an add and for an
// update by bookmark; an add whose first, middle or last row (or a row after
// one put at execution) fails to stage, which adds nothing and tells how
// many rows were staged; a bookmark whose row is gone; truncation in a fetch by
// bookmark; bad input (operations, bookmark columns too short to hold a
// bookmark, bookmarks that name no row); and a table of what a fetch by
// bookmark reports: refusals on dynamic and forward-only cursors, text and
// other values cut, a value out of range, each with its rows' statuses.
#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/dm/positioned_rig.h"

namespace {

using dm_fetch::Statement;
using dm_positioned::CursorStatement;
using dm_positioned::PositionedThroughTheManager;
using dm_positioned::Table;

// Three pieces must agree on the columns id, a, b, c, d and their order: the table that
// make_wide() creates, the select in open_wide() and the buffers that Columns::bind() attaches as
// columns 1 to 5. Change one and the other two have to follow. The tests call start() before they
// connect, then compare what the driver reported with what the store holds.
class BulkThroughTheManager : public PositionedThroughTheManager {
protected:
    // Rebuilds the table, so what an earlier call left in it does not count. Row x is (x, x, 'b
    // x', -x, x / 2), so row 3 is (3, 3, 'b 3', -3, 1.5). A failed assertion in here returns from
    // this helper only; the calling test runs on.
    void make_wide(SQLHDBC dbc, int rows) {
        Statement s(dbc);
        (void)s.exec("DROP TABLE IF EXISTS wide");
        ASSERT_TRUE(SQL_SUCCEEDED(
            s.exec("CREATE TABLE wide(id INTEGER PRIMARY KEY, a INT, b VARCHAR(20), c INT, d DOUBLE)")));
        // Without this test the recursive select would still produce its first row, so 0 rows has
        // to skip the insert.
        if (rows > 0) {
            ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO wide WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                             "FROM n WHERE x < " + std::to_string(rows) +
                                             ") SELECT x, x, 'b ' || x, -x, x / 2.0 FROM n")));
        }
    }
    // A cursor on `wide` with bookmarks, `rows` rows a rowset.
    static void open_wide(CursorStatement& s) {
        // Ordering by id makes positions follow the keys: in a freshly filled table bookmark n
        // names the row whose id is n, which the tests rely on when they choose bookmarks.
        ASSERT_EQ(s.exec("SELECT id, a, b, c, d FROM wide ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
    }
};

// Five columns and the bookmark of `n` rows, bound column-wise.
struct Columns {
    // The text column takes 21 bytes a row, the 20 characters of VARCHAR(20) and a terminator.
    // `lengths` is indexed by column number, with 0 for the bookmark, hence six arrays for five
    // columns.
    explicit Columns(size_t n)
        : marks(n), ids(n), as(n), bs(n * 21), cs(n), ds(n), lengths(6, std::vector<SQLLEN>(n)) {}
    // Binding hands over the vectors' addresses, which are read and written at later calls. The
    // vectors must therefore not grow or be destroyed while the statement still uses them.
    void bind(Statement& s, SQLSMALLINT mark_type = SQL_C_BOOKMARK) {
        ASSERT_EQ(SQLBindCol(s.h, 0, mark_type, marks.data(), sizeof(SQLULEN), lengths[0].data()), SQL_SUCCESS)
            << s.diagnostic();
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids.data(), 0, lengths[1].data()), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_SLONG, as.data(), 0, lengths[2].data()), SQL_SUCCESS);
        // In column-wise binding the buffer length of a character column is also the step from one
        // row to the next, so this 21 has to match the 21 used in the constructor, put() and b().
        ASSERT_EQ(SQLBindCol(s.h, 3, SQL_C_CHAR, bs.data(), 21, lengths[3].data()), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 4, SQL_C_SLONG, cs.data(), 0, lengths[4].data()), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 5, SQL_C_DOUBLE, ds.data(), 0, lengths[5].data()), SQL_SUCCESS);
    }
    // Derives a whole row from its id, so a value that lands in the wrong row or column shows up:
    // id 100 gives a = 300, b = "bulk 100", c = -100 and d = 25.0. It also resets the row's
    // lengths, so a data-at-execution length has to be set after this call. The bookmark and its
    // length are left alone.
    void put(size_t k, SQLINTEGER id) {
        ids[k] = id;
        as[k] = id * 3;
        snprintf(&bs[k * 21], 21, "bulk %d", static_cast<int>(id));
        cs[k] = -id;
        ds[k] = id / 4.0;
        lengths[1][k] = lengths[2][k] = lengths[4][k] = sizeof(SQLINTEGER);
        lengths[3][k] = SQL_NTS;
        lengths[5][k] = sizeof(double);
    }
    std::string b(size_t k) const { return &bs[k * 21]; }
    std::vector<SQLULEN> marks;
    std::vector<SQLINTEGER> ids, as;
    std::vector<char> bs;
    std::vector<SQLINTEGER> cs;
    std::vector<double> ds;
    std::vector<std::vector<SQLLEN>> lengths;
};

// One statement carries the whole sequence, and the steps depend on their order: the add fills in
// the bookmarks, the update marks three of the rows, the fetch reads them back, and the delete
// removes them so that their bookmarks then name rows that are gone.
TEST_F(BulkThroughTheManager, TenThousandRowsAddedThenChangedByTheirBookmarks) {
    // At five values a row, at most 6553 whole rows (32765 values) stay below 32767 values, so
    // 10000 rows cannot go in one request but fit in two, for example 6553 and 3447.
    constexpr size_t kMany = 10000;
    start();
    dm_client::Connection c("zrvdsn");
    make_wide(c.dbc(), 2);
    // SQL_ADD adds one rowset a call, so the rowset size is what makes a single call add all the
    // rows.
    CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kMany);
    // Bookmarks have to be on before the cursor is opened; with them off there is no column 0 to
    // return the new rows' bookmarks in.
    ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
    SQLULEN processed = 0;
    ASSERT_EQ(s.set(SQL_ATTR_ROWS_FETCHED_PTR, &processed), SQL_SUCCESS);
    Columns cols(kMany);
    cols.bind(s);
    open_wide(s);
    // Ids 100 to 10099 stay clear of the keys 1 and 2 that are already in the table.
    for (size_t k = 0; k < kMany; ++k) cols.put(k, static_cast<SQLINTEGER>(100 + k));
    ASSERT_EQ(SQLBulkOperations(s.h, SQL_ADD), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(processed, kMany);
    EXPECT_EQ(s.row_count(), static_cast<SQLLEN>(kMany));
    // ASSERT stops at the first wrong row, where EXPECT could print ten thousand failures.
    for (size_t k = 0; k < kMany; ++k) ASSERT_EQ(s.statuses[k], SQL_ROW_ADDED) << k;
    // 50000 values went in requests of fewer than 32767.
    EXPECT_EQ(log_count(" put cursor="), 2u);
    // The ids 100 to 10099 sum to 50995000, so a sums to three times that, c to its negative and d
    // to a quarter, 12748750.0. As text "bulk 100" is the smallest, since it is a prefix of "bulk
    // 1000" and sorts before "bulk 101".
    EXPECT_EQ(store("SELECT count(*), sum(a), min(b), sum(c), sum(d) FROM wide WHERE id >= 100"),
              (Table{{"10000", std::to_string(3 * (100 * 10000 + 9999 * 10000 / 2)), "bulk 100",
                      std::to_string(-(100 * 10000 + 9999 * 10000 / 2)), "12748750.0"}}));
    // The new rows follow the result's two rows: their bookmarks are 3 on.
    for (size_t k = 0; k < kMany; ++k) ASSERT_EQ(cols.marks[k], 3 + k) << k;

    // Three of them by their bookmarks, in rowsets of three.
    const size_t picked[3] = {17, 6600, 9999};
    // The buffers stay bound; only their first three elements take part from here on.
    ASSERT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{3}), SQL_SUCCESS);
    for (size_t i = 0; i < 3; ++i) {
        // Picks 17, 6600 and 9999 give the bookmarks 20, 6603 and 10002, for the ids 117, 6700 and
        // 10099.
        cols.marks[i] = 3 + picked[i];
        // The update writes every bound column, the key included. Slot 0 still holds the values of
        // id 100, so without this refill row 117 would be given a key that another row has.
        cols.put(i, static_cast<SQLINTEGER>(100 + picked[i]));
        // put() gives these rows a positive a, so -1 picks out exactly the updated rows in the
        // store.
        cols.as[i] = -1;
    }
    ASSERT_EQ(SQLBulkOperations(s.h, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED}));
    EXPECT_EQ(s.row_count(), 3);
    EXPECT_EQ(store("SELECT id FROM wide WHERE a = -1 ORDER BY id"), (Table{{"117"}, {"6700"}, {"10099"}}));

    // The buffers still hold what the update sent. Clearing them makes the checks below depend on
    // what the fetch brings back; the bookmarks stay, as they are its input.
    for (size_t i = 0; i < 3; ++i) {
        cols.ids[i] = cols.as[i] = 0;
        cols.bs[i * 21] = '\0';
    }
    ASSERT_EQ(SQLBulkOperations(s.h, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}));
    EXPECT_EQ(processed, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cols.ids[i], static_cast<SQLINTEGER>(100 + picked[i]));
        EXPECT_EQ(cols.as[i], -1);
        EXPECT_EQ(cols.b(i), "bulk " + std::to_string(100 + picked[i]));
    }

    ASSERT_EQ(SQLBulkOperations(s.h, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_DELETED}));
    // 10000 added rows less the three deleted.
    EXPECT_EQ(store("SELECT count(*) FROM wide WHERE a = -1 OR id >= 100"), (Table{{"9997"}}));

    // A bookmark whose row is gone has no row; the others are fetched.
    cols.marks[1] = 3 + 42;
    // Slots 0 and 2 still carry the bookmarks of the deleted ids 117 and 10099, while slot 1 now
    // holds 45, the bookmark of id 142.
    ASSERT_EQ(SQLBulkOperations(s.h, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << s.diagnostic();
    EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_NOROW, SQL_ROW_SUCCESS, SQL_ROW_NOROW}));
    EXPECT_EQ(cols.ids[1], 142);

    // The cursor scrolls on from wherever the bookmarks took it.
    ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << s.diagnostic();
    // Position 2 is the last of the two original rows and position 3 the first added one, so the
    // added rows belong to the open cursor's result. The scroll also writes the bookmark column,
    // which for bookmark operations is input.
    EXPECT_EQ(cols.ids[0], 2);
    EXPECT_EQ(cols.ids[1], 100);
    EXPECT_EQ(cols.marks[0], 2u);
}

// Follows the order of calls for late values: the bulk call returns SQL_NEED_DATA, SQLParamData
// names the value wanted, SQLPutData supplies it, and the SQLParamData after the last value
// carries out the operation.
TEST_F(BulkThroughTheManager, ValuesPutAtExecutionForAnAddAndForUpdatesByBookmark) {
    start();
    dm_client::Connection c("zrvdsn");
    make_wide(c.dbc(), 4);
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_STATIC}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset");
        CursorStatement s(c.dbc(), type, SQL_CONCUR_LOCK, 3);
        ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
        Columns cols(3);
        cols.bind(s);
        open_wide(s);
        // The rows of the static pass stay in the table for the keyset pass, so the two need
        // different keys. The lower base has to come first, because the checks count every id from
        // the base up.
        const SQLINTEGER base = type == SQL_CURSOR_STATIC ? 200 : 300;
        for (size_t k = 0; k < 3; ++k) {
            cols.put(k, base + static_cast<SQLINTEGER>(k));
            // Overrides the SQL_NTS that put() has just stored. This form announces a length of 20
            // along with the request; the update further down uses plain SQL_DATA_AT_EXEC, which
            // announces none.
            cols.lengths[3][k] = SQL_LEN_DATA_AT_EXEC(20);
        }
        ASSERT_EQ(SQLBulkOperations(s.h, SQL_ADD), SQL_NEED_DATA) << s.diagnostic();
        for (size_t k = 0; k < 3; ++k) {
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(s.h, &token), SQL_NEED_DATA) << s.diagnostic();
            // The token is the address of the row's own element in the bound buffer, which is how
            // an application tells which row is being asked for.
            EXPECT_EQ(token, static_cast<void*>(&cols.bs[k * 21]));
            const std::string text = "late " + std::to_string(k);
            ASSERT_EQ(SQLPutData(s.h, const_cast<char*>(text.c_str()), SQL_NTS), SQL_SUCCESS) << s.diagnostic();
            // Nothing is in before the last value is.
            EXPECT_EQ(store("SELECT count(*) FROM wide WHERE id >= " + std::to_string(base)), (Table{{"0"}}));
        }
        SQLPOINTER token = nullptr;
        // No value is outstanding any more, so this call sends the rows instead of asking again.
        ASSERT_EQ(SQLParamData(s.h, &token), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_ADDED, SQL_ROW_ADDED, SQL_ROW_ADDED}));
        const std::string b = std::to_string(base);
        EXPECT_EQ(store("SELECT id, b FROM wide WHERE id >= " + b + " ORDER BY id"),
                  (Table{{b, "late 0"}, {std::to_string(base + 1), "late 1"}, {std::to_string(base + 2), "late 2"}}));

        // Updated by their bookmarks, the name put at execution row by row.
        for (size_t k = 0; k < 3; ++k) cols.lengths[3][k] = SQL_DATA_AT_EXEC;
        // Slots 0 and 1 keep the bookmarks that the add wrote for its new rows. Replacing the
        // third means that row base + 2 is not updated and keeps "late 2".
        cols.marks[2] = 2;  // an old row among them
        // Loads id 2 into the slot, as the key is written too; the old base + 2 would clash with
        // the row added above.
        cols.put(2, 2);
        cols.lengths[3][2] = SQL_NTS;
        snprintf(&cols.bs[2 * 21], 21, "not at execution");
        ASSERT_EQ(SQLBulkOperations(s.h, SQL_UPDATE_BY_BOOKMARK), SQL_NEED_DATA) << s.diagnostic();
        // Two rounds for three rows: the third row has its text in the buffer already and is not
        // asked for.
        for (size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(SQLParamData(s.h, &token), SQL_NEED_DATA) << s.diagnostic();
            EXPECT_EQ(token, static_cast<void*>(&cols.bs[k * 21]));
            const std::string text = "again " + std::to_string(k);
            ASSERT_EQ(SQLPutData(s.h, const_cast<char*>(text.c_str()), SQL_NTS), SQL_SUCCESS);
        }
        ASSERT_EQ(SQLParamData(s.h, &token), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED}));
        EXPECT_EQ(s.row_count(), 3);
        EXPECT_EQ(store("SELECT id, b FROM wide WHERE id = 2 OR id >= " + b + " ORDER BY id"),
                  (Table{{"2", "not at execution"}, {b, "again 0"}, {std::to_string(base + 1), "again 1"},
                         {std::to_string(base + 2), "late 2"}}));
        ASSERT_EQ(SQLCloseCursor(s.h), SQL_SUCCESS);
    }
}

// The values are "b 1" and "b 3", three characters each, and a buffer of 3 has room for two and
// the terminator. The length still reports the full 3. The call as a whole succeeds with
// information, yet the cut rows have the status SQL_ROW_ERROR.
TEST_F(BulkThroughTheManager, TruncationInAFetchByBookmarkMarksTheRow) {
    start();
    dm_client::Connection c("zrvdsn");
    make_wide(c.dbc(), 3);
    CursorStatement s(c.dbc(), SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 2);
    ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
    // A variable-length bookmark of 4 bytes, and a name buffer of 3.
    uint8_t marks[2][4] = {};
    SQLLEN mark_lengths[2] = {};
    char names[2][3] = {};
    SQLLEN name_lengths[2] = {};
    // The length 4 is both the size of a bookmark and the step to the next row's, matching the
    // inner dimension of `marks`.
    ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_VARBOOKMARK, marks, 4, mark_lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.h, 3, SQL_C_CHAR, names, 3, name_lengths), SQL_SUCCESS);
    ASSERT_EQ(s.exec("SELECT id, a, b FROM wide ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
    // The remaining bytes are zero, so on a little-endian machine the two bookmarks read as 1 and
    // 3.
    marks[0][0] = 1;
    marks[1][0] = 3;
    ASSERT_EQ(SQLBulkOperations(s.h, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << s.diagnostic();
    EXPECT_EQ(s.status(2), (std::vector<SQLUSMALLINT>{SQL_ROW_ERROR, SQL_ROW_ERROR}));
    EXPECT_EQ(s.states(), (std::vector<std::string>{"01004", "01004"}));
    EXPECT_STREQ(names[0], "b ");
    EXPECT_STREQ(names[1], "b ");
    EXPECT_EQ(name_lengths[1], 3);
}

// The blocks share one table of three rows, and a single delete in the first block is meant to
// change it. The last check of the store therefore also shows that the refused calls changed
// nothing.
TEST_F(BulkThroughTheManager, BadInputGivesItsErrorOrStatusWithoutReadingPastTheRowset) {
    start();
    dm_client::Connection c("zrvdsn");
    make_wide(c.dbc(), 3);
    {
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 4);
        ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
        Columns cols(4);
        cols.bind(s);
        // The columns are bound but no cursor is open yet, which is an error in the sequence of
        // calls.
        EXPECT_EQ(SQLBulkOperations(s.h, SQL_ADD), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY010"});
        open_wide(s);
        // Operations that are none.
        for (SQLSMALLINT op : {SQLSMALLINT{-1}, SQLSMALLINT{3}, SQLSMALLINT{8}, SQLSMALLINT{99}}) {
            // The valid operations are numbered 4 (SQL_ADD) to 7 (SQL_FETCH_BY_BOOKMARK), so 3 and
            // 8 lie just outside on either side.
            EXPECT_EQ(SQLBulkOperations(s.h, op), SQL_ERROR) << op;
            EXPECT_EQ(s.states(), std::vector<std::string>{"HY092"}) << op;
        }
        // Bookmarks that name no row, 8 bytes wide.
        cols.marks = {0, 1, 12345, SQLULEN{1} << 40};
        // Of the four, 0 lies before the first row, 12345 past the third, and 1 << 40 does not fit
        // in 32 bits. The list must not be longer than four, or the assignment would move the
        // storage that bind() handed over.
        ASSERT_EQ(SQLBulkOperations(s.h, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << s.diagnostic();
        EXPECT_EQ(s.status(4), (std::vector<SQLUSMALLINT>{SQL_ROW_NOROW, SQL_ROW_SUCCESS, SQL_ROW_NOROW, SQL_ROW_NOROW}));
        EXPECT_EQ(cols.ids[1], 1);
        // Ids 2 and 3 now sit in slots whose bookmarks name no row. That both survive shows that
        // the delete goes by the bookmarks and not by the bound keys.
        for (size_t k = 0; k < 4; ++k) cols.put(k, static_cast<SQLINTEGER>(k));
        ASSERT_EQ(SQLBulkOperations(s.h, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << s.diagnostic();
        EXPECT_EQ(s.status(4), (std::vector<SQLUSMALLINT>{SQL_ROW_NOROW, SQL_ROW_DELETED, SQL_ROW_NOROW, SQL_ROW_NOROW}));
        EXPECT_EQ(s.row_count(), 1);
        // The bookmark attribute cannot be changed while a cursor is open.
        ASSERT_EQ(SQLCloseCursor(s.h), SQL_SUCCESS);
        // Bookmarks off: nothing is done by bookmark.
        ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_OFF}), SQL_SUCCESS);
        // A null target unbinds column 0; columns 1 to 5 stay bound.
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_BOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id, a, b, c, d FROM wide ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(SQLBulkOperations(s.h, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY092"});
    }
    {
        // A variable-length bookmark column of 2 bytes cannot hold one: it
        // is neither read nor written past.
        CursorStatement s(c.dbc(), SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 2);
        ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
        // Two elements of 2 bytes, then 4 guard bytes that keep the 0xAB pattern unless something
        // writes past the bound part.
        uint8_t marks[2 * 2 + 4];
        memset(marks, 0xAB, sizeof marks);
        SQLLEN lengths[2] = {};
        SQLINTEGER ids[2] = {};
        SQLLEN id_lengths[2] = {};
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_VARBOOKMARK, marks, 2, lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id FROM wide ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        for (SQLSMALLINT op : {SQLSMALLINT{SQL_FETCH_BY_BOOKMARK}, SQLSMALLINT{SQL_DELETE_BY_BOOKMARK}}) {
            EXPECT_EQ(SQLBulkOperations(s.h, op), SQL_ERROR);
            EXPECT_EQ(s.states(), std::vector<std::string>{"HY090"});
        }
        // Starts at 4, the first byte after the two bound elements.
        for (size_t i = 4; i < sizeof marks; ++i) EXPECT_EQ(marks[i], 0xAB) << i;
    }
    {
        // A read-only cursor adds nothing.
        CursorStatement s(c.dbc(), SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 2);
        // Neither key is in the table, so an add that got through would show in the last check of
        // the store.
        SQLINTEGER ids[2] = {50, 51};
        SQLLEN lengths[2] = {4, 4};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id FROM wide ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(SQLBulkOperations(s.h, SQL_ADD), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY092"});
    }
    // Only id 1 is missing, deleted through its bookmark in the first block.
    EXPECT_EQ(store("SELECT id FROM wide ORDER BY id"), (Table{{"2"}, {"3"}}));
}

// Each case fails an add on one bad row, then repeats it on the same cursor with the row mended.
// The repeat uses the same keys, so a row left over from the failed add would clash with it.
TEST_F(BulkThroughTheManager, AnAddWhoseRowFailsToStageAddsNothing) {
    constexpr size_t kRows = 5;
    start();
    dm_client::Connection c("zrvdsn");
    Statement m(c.dbc());
    ASSERT_TRUE(SQL_SUCCEEDED(m.exec("CREATE TABLE stamps(id INTEGER PRIMARY KEY, at TIMESTAMP, note VARCHAR(20))")))
        << m.diagnostic();
    // Rows are staged from the first up to the bad one, so `staged` equals the index of the bad
    // row: with row 3 bad, rows 0, 1 and 2 were staged.
    struct Case {
        const char* what;
        size_t bad;      // the row whose timestamp has month 13
        int late = -1;   // a row whose note comes at execution
        SQLULEN staged;  // the rows processed
    } cases[] = {
        {"the first row", 0, -1, 0},
        {"a middle row", 2, -1, 2},
        {"the last row", 4, -1, 4},
        {"a middle row after one whose note came at execution", 3, 1, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kRows);
        SQLINTEGER ids[kRows];
        SQLLEN id_lengths[kRows];
        SQL_TIMESTAMP_STRUCT ats[kRows];
        SQLLEN at_lengths[kRows];
        char notes[kRows][21];
        SQLLEN note_lengths[kRows];
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_TYPE_TIMESTAMP, ats, sizeof ats[0], at_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 3, SQL_C_CHAR, notes, 21, note_lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id, at, note FROM stamps"), SQL_SUCCESS) << s.diagnostic();
        for (size_t r = 0; r < kRows; ++r) {
            ids[r] = static_cast<SQLINTEGER>(10 + r);
            // February 29, 2024 is a real date, and the row number as seconds makes the timestamps
            // differ.
            ats[r] = SQL_TIMESTAMP_STRUCT{2024, 2, 29, 13, 45, static_cast<SQLUSMALLINT>(r), 0};
            snprintf(notes[r], sizeof notes[r], "note %zu", r);
            id_lengths[r] = sizeof(SQLINTEGER);
            at_lengths[r] = sizeof(SQL_TIMESTAMP_STRUCT);
            note_lengths[r] = SQL_NTS;
        }
        // Binding takes any struct contents, so the month is found wrong only when the row's
        // values are converted.
        ats[k.bad].month = 13;
        if (k.late >= 0) note_lengths[k.late] = SQL_DATA_AT_EXEC;
        // No case expects 99, so the count has to be written by the call, also where it is 0.
        s.fetched = 99;
        SQLRETURN rc = SQLBulkOperations(s.h, SQL_ADD);
        if (k.late >= 0) {
            ASSERT_EQ(rc, SQL_NEED_DATA) << s.diagnostic();
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(s.h, &token), SQL_NEED_DATA) << s.diagnostic();
            EXPECT_EQ(token, static_cast<void*>(notes[k.late]));
            char late[] = "late";
            ASSERT_EQ(SQLPutData(s.h, late, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
            // The outcome of the add now comes from this call, and replaces SQL_NEED_DATA so that
            // the checks below serve both kinds of case.
            rc = SQLParamData(s.h, &token);
        }
        // The rows before the bad one were staged, none was added.
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(s.states(), std::vector<std::string>{"22008"});
        EXPECT_EQ(s.fetched, k.staged);
        // Every row is marked as failed, those staged before the bad one and those after it alike.
        EXPECT_EQ(s.status(kRows), std::vector<SQLUSMALLINT>(kRows, SQL_ROW_ERROR));
        EXPECT_EQ(store("SELECT count(*) FROM stamps"), (Table{{"0"}}));
        // Nothing of it is left behind: with the value mended every row goes in.
        ats[k.bad].month = 3;
        // The note now comes from the buffer, which still holds the text written in the loop
        // above.
        if (k.late >= 0) note_lengths[k.late] = SQL_NTS;
        EXPECT_EQ(SQLBulkOperations(s.h, SQL_ADD), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.fetched, kRows);
        EXPECT_EQ(s.status(kRows), std::vector<SQLUSMALLINT>(kRows, SQL_ROW_ADDED));
        // Characters 6 and 7 of the stored timestamp are the month. The sum is 1 because only the
        // mended row has month 03; the other four have 02.
        EXPECT_EQ(store("SELECT count(*), min(id), max(id), sum(substr(at, 6, 2) = '03') FROM stamps"),
                  (Table{{"5", "10", "14", "1"}}));
        ASSERT_EQ(SQLCloseCursor(s.h), SQL_SUCCESS);
        // The next case adds the keys 10 to 14 again and expects an empty table after its failed
        // add.
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("DELETE FROM stamps"))) << m.diagnostic();
    }
}

// The first diagnostic record's row and column numbers.
std::pair<SQLLEN, SQLINTEGER> first_place(SQLHSTMT h) {
    // ODBC uses -1 and -2 for row and column numbers that do not apply or are unknown, so -9 can
    // only mean that the field was not written.
    SQLLEN row = -9;
    SQLINTEGER column = -9;
    (void)SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    (void)SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
    return {row, column};
}

// Runs a table of cases over the same two rows. Each case opens its own cursor with one data
// column bound beside the bookmark, makes one call, and compares the return code, the diagnostic
// states, the row statuses and, where given, the place of the first record.
TEST_F(BulkThroughTheManager, EachStateOfAFetchByBookmark) {
    start();
    dm_client::Connection c("zrvdsn");
    {
        Statement m(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("CREATE TABLE k(id INTEGER PRIMARY KEY, name VARCHAR(20), dt DATE, "
                                         "bin VARBINARY(20), amount DECIMAL(10,2))")))
            << m.diagnostic();
        // Row 1 has 20 bytes in `bin` and row 2 has one, so a 16-byte GUID cuts the first and not
        // the second; that case expects one error and one success.
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("INSERT INTO k VALUES (1, 'first', '2024-02-29', "
                                         "x'000102030405060708090a0b0c0d0e0f10111213', 12345.67), "
                                         "(2, 'second', '2024-03-01', x'01', 5.5)")))
            << m.diagnostic();
    }
    enum Call { kBulkFetch, kFetchScroll, kBulkDelete };
    constexpr SQLUSMALLINT kOk = SQL_ROW_SUCCESS, kError = SQL_ROW_ERROR, kNo = SQL_ROW_NOROW;
    struct Case {
        const char* what;
        SQLULEN cursor;
        SQLULEN concurrency;
        SQLUSMALLINT column;  // bound for both rows with
        SQLSMALLINT type;     // this type
        // For text this counts the terminator: with 5, both 'first' (needs 6) and 'second' (needs
        // 7) are cut.
        SQLLEN buffer_length;
        SQLULEN max_length;  // 0: the default
        Call call;
        SQLRETURN rc;
        std::vector<std::string> states;
        std::vector<SQLUSMALLINT> statuses;
        std::pair<SQLLEN, SQLINTEGER> place;  // the first record's row and column; {0, 0}: not checked
    } cases[] = {
        {"a dynamic cursor", SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, 1, SQL_C_SLONG, 4, 0, kBulkFetch, SQL_ERROR,
         {"HYC00"}, {kError, kError}, {0, 0}},
        {"a dynamic cursor, by SQLFetchScroll", SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, 1, SQL_C_SLONG, 4, 0,
         kFetchScroll, SQL_ERROR, {"HYC00"}, {kNo, kNo}, {0, 0}},
        {"a forward-only cursor, deleting two rows", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 1, SQL_C_SLONG, 4, 0,
         kBulkDelete, SQL_ERROR, {"HY109"}, {kError, kError}, {0, 0}},
        {"text cut", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 2, SQL_C_CHAR, 5, 0, kBulkFetch, SQL_SUCCESS_WITH_INFO,
         {"01004", "01004"}, {kError, kError}, {1, 2}},
        {"a GUID cut from 20 bytes", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 4, SQL_C_GUID, 16, 0, kBulkFetch,
         SQL_SUCCESS_WITH_INFO, {"01S07"}, {kError, kOk}, {1, 4}},
        {"a date by its default type into 4 bytes", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 3, SQL_C_DEFAULT,
         4, 0, kBulkFetch, SQL_SUCCESS_WITH_INFO, {"01S07", "01S07"}, {kError, kError}, {1, 3}},
        {"a decimal cut by the maximum length", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 5, SQL_C_NUMERIC, 19, 4,
         kBulkFetch, SQL_SUCCESS_WITH_INFO, {"22003", "22003"}, {kError, kError}, {1, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CursorStatement s(c.dbc(), k.cursor, k.concurrency, 2);
        ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
        if (k.max_length != 0) {
            ASSERT_EQ(s.set(SQL_ATTR_MAX_LENGTH, k.max_length), SQL_SUCCESS) << s.diagnostic();
        }
        // Four-byte bookmarks bound as SQL_C_ULONG, where the tests above use SQL_C_BOOKMARK and
        // SQL_C_VARBOOKMARK.
        uint32_t marks[2] = {};
        SQLLEN mark_lengths[2] = {};
        // 64 bytes a row is far more than the largest element, 19 bytes, so a write past the bound
        // values lands in the 0xEE filling and is seen below.
        std::vector<unsigned char> values(2 * 64, 0xEE);
        SQLLEN lengths[2] = {-7, -7};
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_ULONG, marks, 0, mark_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, k.column, k.type, values.data(), k.buffer_length, lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id, name, dt, bin, amount FROM k ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        marks[0] = 1;
        marks[1] = 2;
        uint64_t mark = 1;
        // Only SQLFetchScroll with SQL_FETCH_BOOKMARK starts from this pointer; the bulk calls
        // take their rows from column 0.
        ASSERT_EQ(s.set(SQL_ATTR_FETCH_BOOKMARK_PTR, &mark), SQL_SUCCESS);
        const SQLRETURN rc = k.call == kBulkFetch    ? SQLBulkOperations(s.h, SQL_FETCH_BY_BOOKMARK)
                             : k.call == kBulkDelete ? SQLBulkOperations(s.h, SQL_DELETE_BY_BOOKMARK)
                                                     : SQLFetchScroll(s.h, SQL_FETCH_BOOKMARK, 0);
        EXPECT_EQ(rc, k.rc);
        EXPECT_EQ(s.states(), k.states);
        EXPECT_EQ(s.status(2), k.statuses);
        if (k.place.first != 0) {
            EXPECT_EQ(first_place(s.h), k.place);
        }
        // Nothing past the two values.
        const size_t element = k.type == SQL_C_GUID ? 16 : k.type == SQL_C_NUMERIC ? 19 : k.buffer_length;
        // The GUID and numeric elements are sized by their type and the others by the buffer
        // length. For text of 5 bytes the filling has to be whole from byte 10 on.
        for (size_t i = 2 * element; i < values.size(); ++i) ASSERT_EQ(values[i], 0xEE) << i;
    }
    // One case asks for both rows to be deleted on a forward-only cursor; both still being there
    // shows that the refusal came before any change.
    EXPECT_EQ(store("SELECT id FROM k ORDER BY id"), (Table{{"1"}, {"2"}}));
}

}  // namespace
