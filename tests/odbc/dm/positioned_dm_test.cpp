// SQLSetPos through unixODBC's driver manager on the stand-in's static and
// keyset-driven cursors, each change checked in the server's SQLite store:
// the edge cases (every row of a rowset deleted, a row past the rowset, a
// position on row 0 and after SQLBulkOperations, a row another connection
// changed under optimistic concurrency); a table of every operation on row
// 0 and on single rows, with and without a row operation array, bound
// row-wise and column-wise behind a bind offset, on both cursor types, with
// a row deleted inside the rowset; values put at execution; long text and
// numeric structures staged for an update; the autocommit rule after each
// change; the lock asked for with the moves of SQLSetPos and of the
// operations by bookmark, by the server's version and the concurrency, as
// the server's item log shows it; and the refusals of bad input.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "tests/odbc/dm/positioned_rig.h"

namespace {

using dm_fetch::Statement;
using dm_positioned::CursorStatement;
using dm_positioned::PositionedThroughTheManager;
using dm_positioned::Table;

// The rowset size of the table-driven tests. The literal expectations below count on 3: status
// lists have three entries, "every row" means ids 2, 3 and 4 after a fetch at absolute row 2, and
// row 4 is the first one refused as past the rowset.
constexpr size_t kRows = 3;

// (id, name, score) of kRows rows bound row-wise or column-wise, every
// address moved by a bind offset.
struct Buffers {
    // One element of the row-wise layout. The driver steps from row to row by sizeof(Row), so
    // padding between the members does no harm as long as that same size is given as the bind
    // type.
    struct Row {
        SQLINTEGER id;
        SQLLEN id_length;
        char name[21];
        SQLLEN name_length;
        SQLINTEGER score;
        SQLLEN score_length;
    };
    // Bytes that the column-wise addresses are moved by. A single bind offset applies to data and
    // length pointers alike, whatever the element size, so it has to be a multiple of 8 to keep
    // the SQLLEN elements aligned; 24 is also a multiple of 4 for the integers.
    static constexpr SQLLEN kColumnOffset = 24;
    bool row_wise;
    // One element more than the rowset. The columns are bound to rows[0] and the offset is one
    // whole Row, so the rowset lies in rows[1] to rows[3] and rows[0] is only the base of the
    // addresses.
    std::vector<Row> rows = std::vector<Row>(kRows + 1);
    // Column-wise storage is the array proper plus the offset in front of it. The ids take 3 * 4 +
    // 24 = 36 bytes, with row k at byte 24 + 4 * k.
    std::vector<uint8_t> ids = std::vector<uint8_t>(kRows * sizeof(SQLINTEGER) + kColumnOffset);
    std::vector<uint8_t> names = std::vector<uint8_t>(kRows * 21 + kColumnOffset);
    std::vector<uint8_t> scores = std::vector<uint8_t>(kRows * sizeof(SQLINTEGER) + kColumnOffset);
    std::vector<uint8_t> lengths[3] = {std::vector<uint8_t>(kRows * sizeof(SQLLEN) + kColumnOffset),
                                       std::vector<uint8_t>(kRows * sizeof(SQLLEN) + kColumnOffset),
                                       std::vector<uint8_t>(kRows * sizeof(SQLLEN) + kColumnOffset)};
    // The statement is given the address of this member, not its value, so a Buffers must stay
    // where it is for as long as the statement fetches or changes rows through it.
    SQLLEN offset = 0;

    explicit Buffers(bool by_row) : row_wise(by_row) {}
    // Binds id, name and score as columns 1 to 3 at their base addresses and leaves it to the
    // offset to reach the real elements. Returns void because the ASSERT macros of GoogleTest
    // leave the function with a plain return.
    void bind(Statement& s) {
        if (row_wise) {
            offset = sizeof(Row);
            // A bind type other than zero is what selects row-wise binding. The other branch sets
            // nothing, since binding by column is the ODBC default.
            ASSERT_EQ(s.set(SQL_ATTR_ROW_BIND_TYPE, sizeof(Row)), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_length), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, rows[0].name, 21, &rows[0].name_length), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 3, SQL_C_SLONG, &rows[0].score, 0, &rows[0].score_length), SQL_SUCCESS);
        } else {
            offset = kColumnOffset;
            ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids.data(), 0, length_array(0)), SQL_SUCCESS);
            // The buffer length of 21 is also the distance between two names in the array, so it
            // has to agree with the step in name_at and with the size of the vector.
            ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, names.data(), 21, length_array(1)), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(s.h, 3, SQL_C_SLONG, scores.data(), 0, length_array(2)), SQL_SUCCESS);
        }
        // Done last, once the branch taken has set the offset. The driver adds it at the time of
        // use, to the data addresses and the length addresses both.
        ASSERT_EQ(s.set(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
    }
    SQLLEN* length_array(int column) { return reinterpret_cast<SQLLEN*>(lengths[column].data()); }
    // The length or indicator of a column (0 to 2) in row k. Here k counts from 0, whereas
    // SQLSetPos counts the rows of a rowset from 1: length(2, 1) is the score's length in what
    // SQLSetPos calls row 2.
    SQLLEN& length(int column, size_t k) {
        if (row_wise) return column == 0 ? rows[k + 1].id_length : column == 1 ? rows[k + 1].name_length
                                                                               : rows[k + 1].score_length;
        return *reinterpret_cast<SQLLEN*>(lengths[column].data() + kColumnOffset + k * sizeof(SQLLEN));
    }
    // Column 0 gives the id and any other value the score, so column 1, the name, must go through
    // name_at instead.
    SQLINTEGER* int_at(int column, size_t k) {
        if (row_wise) return column == 0 ? &rows[k + 1].id : &rows[k + 1].score;
        return reinterpret_cast<SQLINTEGER*>((column == 0 ? ids : scores).data() + kColumnOffset +
                                             k * sizeof(SQLINTEGER));
    }
    char* name_at(size_t k) {
        if (row_wise) return rows[k + 1].name;
        return reinterpret_cast<char*>(names.data() + kColumnOffset + k * 21);
    }
    // Row k's values for an update or an add.
    void put(size_t k, SQLINTEGER id, const std::string& name, SQLINTEGER score) {
        *int_at(0, k) = id;
        // The length is written along with the value, because the last fetch or an earlier special
        // value such as SQL_COLUMN_IGNORE may still be there. A test that wants a special length
        // therefore sets it after calling put.
        length(0, k) = sizeof(SQLINTEGER);
        // Cuts the name at 20 characters and ends it with a null, which the SQL_NTS below relies
        // on.
        snprintf(name_at(k), 21, "%s", name.c_str());
        length(1, k) = SQL_NTS;
        *int_at(2, k) = score;
        length(2, k) = sizeof(SQLINTEGER);
    }
    std::string name(size_t k) { return name_at(k); }
};

// A table t6 of 6 rows made afresh through `maker`.
void fresh_table(SQLHDBC maker) {
    // Goes through a statement of its own, which ends with the function, so the caller's cursors
    // are opened afterwards on a table nobody is reading here.
    Statement s(maker);
    (void)s.exec("DROP TABLE IF EXISTS t6");
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE t6(id INTEGER PRIMARY KEY, name VARCHAR(20), score INT)")));
    // The recursion counts x from 1 to 6 and yields (1, 'row 1', 10) up to (6, 'row 6', 60).
    // six_rows builds the same contents as text, so the two must be changed together.
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO t6 WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                     "WHERE x < 6) SELECT x, 'row ' || x, x * 10 FROM c")));
}

// What the store holds right after fresh_table, as strings. The tests derive the expected tables
// from it by with, without and plus.
Table six_rows() {
    Table t;
    for (int i = 1; i <= 6; ++i) t.push_back({std::to_string(i), "row " + std::to_string(i), std::to_string(i * 10)});
    return t;
}

// The blocks run in order on shared tables. The second one adds ids 100 and 101 to t6, which is
// why the later queries keep to id < 100 or to a single id.
TEST_F(PositionedThroughTheManager, EdgeCases) {
    start();
    dm_client::Connection c("zrvdsn");
    dm_client::Connection other("zrvdsn");
    make_table(c.dbc(), 5);
    {
        SCOPED_TRACE("row 0 deletes every row of a rowset of 3");
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 3);
        SQLINTEGER ids[3] = {};
        SQLLEN lengths[3] = {};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id, name FROM t5 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(s.fetched, 3u);
        // The two refusals come before the delete on purpose: the delete of all three rows that
        // follows shows that a refused call leaves the rowset usable.
        EXPECT_EQ(SQLSetPos(s.h, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY107"});
        // Row 0 stands for the whole rowset, and a cursor cannot be positioned on several rows at
        // once.
        EXPECT_EQ(SQLSetPos(s.h, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY109"});
        EXPECT_EQ(SQLSetPos(s.h, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_DELETED}));
        EXPECT_EQ(s.row_count(), 3);
    }
    EXPECT_EQ(store("SELECT id FROM t5 ORDER BY id"), (Table{{"4"}, {"5"}}));
    make_table(c.dbc(), 6);
    {
        SCOPED_TRACE("SQLSetPos after SQLBulkOperations waits for a fetch");
        CursorStatement s(c.dbc(), SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 2);
        SQLINTEGER ids[2] = {};
        SQLLEN lengths[2] = {};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        // The add takes as many rows from the bound buffers as the rowset size says, here 2, so
        // both elements must hold new ids. Otherwise the fetched ids 1 and 2 would be sent and
        // clash with the primary key.
        ids[0] = 100;
        ids[1] = 101;
        lengths[0] = lengths[1] = sizeof(SQLINTEGER);
        ASSERT_EQ(SQLBulkOperations(s.h, SQL_ADD), SQL_SUCCESS) << s.diagnostic();
        // ODBC leaves the cursor position undefined after SQLBulkOperations until the next fetch.
        // The driver answers with HY109, and the fetch below makes the same call succeed.
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY109"});
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
    }
    EXPECT_EQ(store("SELECT count(*) FROM t6 WHERE id >= 100"), (Table{{"2"}}));
    {
        SCOPED_TRACE("a row another connection changed, under optimistic concurrency on values");
        // With SQL_CONCUR_VALUES no lock holds the row; a conflict is found by comparing the row
        // with what was read. Hence the other connection's update has to come after the fetch and
        // before SQLSetPos.
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 3);
        SQLINTEGER ids[3] = {};
        SQLLEN id_lengths[3] = {};
        char names[3][21] = {};
        SQLLEN name_lengths[3] = {};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, names, 21, name_lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id, name FROM t6 WHERE id < 100 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        Statement changer(other.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(changer.exec("UPDATE t6 SET name = 'theirs' WHERE id = 2")));
        strcpy(names[1], "mine");
        name_lengths[1] = SQL_NTS;
        // The lost race shows as success with information and not as an error, so an application
        // has to look at the diagnostics or at the row's status to learn that its row was not
        // written.
        EXPECT_EQ(SQLSetPos(s.h, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(s.states(), std::vector<std::string>{"01001"});
        EXPECT_EQ(s.statuses[1], SQL_ROW_ERROR);
        EXPECT_EQ(store("SELECT name FROM t6 WHERE id = 2"), (Table{{"theirs"}}));
        // Once refreshed, the row is the one the application has seen.
        EXPECT_EQ(SQLSetPos(s.h, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        // The refresh has written over the "mine" still in the bound buffer, so the new value has
        // to be put there again before the second attempt.
        EXPECT_STREQ(names[1], "theirs");
        strcpy(names[1], "mine");
        EXPECT_EQ(SQLSetPos(s.h, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.statuses[1], SQL_ROW_UPDATED);
        EXPECT_EQ(store("SELECT name FROM t6 WHERE id = 2"), (Table{{"mine"}}));
    }
    {
        SCOPED_TRACE("a cursor whose name was read goes back to the rowset's first row after row 0");
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 3);
        SQLCHAR name[40] = "named";
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLSetCursorName(s.h, name, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
        // The name has to be read as well as set, since it is the cursor with a name the
        // application has asked for that must be moved back.
        ASSERT_EQ(SQLGetCursorName(s.h, name, sizeof name, &length), SQL_SUCCESS) << s.diagnostic();
        SQLINTEGER ids[3] = {};
        SQLLEN id_lengths[3] = {};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id FROM t6 WHERE id < 100 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        // The whole-rowset update ends on row 3, and going back to row 1 is a move of 1 - 3 = -2
        // that fetches no rows. The log keeps growing during the test, so the entries are counted
        // before and after.
        const size_t before = log_count(" offset=-2 rows=0");
        ASSERT_EQ(SQLSetPos(s.h, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(log_count(" offset=-2 rows=0"), before + 1);
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << s.diagnostic();
        // The rowset held ids 1 to 3, so the next one starts at 4 if the move back left the
        // position of the rowset intact.
        EXPECT_EQ(ids[0], 4);
    }
    {
        SCOPED_TRACE("the same change under row locks goes through");
        Statement changer(other.dbc());
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1);
        char name[21] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT name FROM t6 WHERE id = 3"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS);
        // The same order of events as in the optimistic case: fetch, foreign change, own update.
        // Here the values are not compared, so the own update replaces "theirs".
        ASSERT_TRUE(SQL_SUCCEEDED(changer.exec("UPDATE t6 SET name = 'theirs' WHERE id = 3")));
        strcpy(name, "mine");
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_UPDATE, SQL_LOCK_EXCLUSIVE), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(store("SELECT name FROM t6 WHERE id = 3"), (Table{{"mine"}}));
        // The move asked for the row locked.
        EXPECT_GT(log_count(" lock=yes"), 0u);
    }
}

// One SQLSetPos case of the table: what is done to rowset rows 2..4 of t6
// (ids 2, 3, 4) and what it gives.
struct Case {
    const char* what;
    SQLUSMALLINT operation;
    // Counted from 1 within the rowset, or 0 for the whole rowset. As the rowset starts at id 2,
    // row r is the one with id r + 1.
    SQLSETPOSIROW row;
    std::vector<SQLUSMALLINT> operations;  // the row operation array, or none
    bool delete_row3_first = false;        // another connection deletes id 3 after the fetch
    SQLRETURN rc;
    // What the row status array holds after the call, one entry for each rowset row, including the
    // rows the call did not touch.
    std::vector<SQLUSMALLINT> statuses;
    // The count of rows changed, or -1 for the operations that change nothing, where it is not
    // checked.
    SQLLEN row_count;
    std::function<Table()> table;  // t6 afterwards
};

// Takes the table by value and returns the changed copy, so calls can be nested. An id that is not
// in the table leaves it as it was.
Table with(Table t, int id, const std::string& name, const std::string& score) {
    for (auto& r : t)
        if (r[0] == std::to_string(id)) r = {std::to_string(id), name, score};
    return t;
}
// Erases the rows with the given ids and keeps the order of the rest, as the comparison with the
// store's ORDER BY id needs.
Table without(Table t, std::initializer_list<int> ids) {
    for (int id : ids)
        t.erase(std::remove_if(t.begin(), t.end(), [&](const auto& r) { return r[0] == std::to_string(id); }),
                t.end());
    return t;
}
// Appends at the end, which agrees with the store's order by id because the added ids, 100 and up,
// are above the six there. The names and scores follow what the test puts in the buffers for
// SQL_ADD: id 101 is "new 101" with 1010.
Table plus(Table t, std::initializer_list<int> ids) {
    for (int id : ids) t.push_back({std::to_string(id), "new " + std::to_string(id), std::to_string(id * 10)});
    return t;
}

TEST_F(PositionedThroughTheManager, EveryOperationOnRowZeroAndOnSingleRows) {
    // Short names to keep the table readable. kNo is the status expected of a row that turns out
    // to be gone from the table.
    constexpr SQLUSMALLINT kOk = SQL_ROW_SUCCESS, kUpd = SQL_ROW_UPDATED, kDel = SQL_ROW_DELETED,
                           kAdd = SQL_ROW_ADDED, kNo = SQL_ROW_NOROW;
    // Buffer row r, from 0, gets the name "changed r" and the score 1000 + r. So updating rowset
    // row 2 uses buffer row 1 and turns id 3 into ("changed 1", 1001). An ignored row keeps kOk
    // and is not counted, even when it is the single row asked for: that call succeeds with a
    // count of 0.
    const Case cases[] = {
        {"position row 2", SQL_POSITION, 2, {}, false, SQL_SUCCESS, {kOk, kOk, kOk}, -1, six_rows},
        {"update row 2", SQL_UPDATE, 2, {}, false, SQL_SUCCESS, {kOk, kUpd, kOk}, 1,
         [] { return with(six_rows(), 3, "changed 1", "1001"); }},
        {"update every row", SQL_UPDATE, 0, {}, false, SQL_SUCCESS, {kUpd, kUpd, kUpd}, 3,
         [] { return with(with(with(six_rows(), 2, "changed 0", "1000"), 3, "changed 1", "1001"), 4, "changed 2", "1002"); }},
        {"update rows 1 and 3", SQL_UPDATE, 0, {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED}, false, SQL_SUCCESS,
         {kUpd, kOk, kUpd}, 2, [] { return with(with(six_rows(), 2, "changed 0", "1000"), 4, "changed 2", "1002"); }},
        {"update row 2, its operation ignore", SQL_UPDATE, 2, {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED},
         false, SQL_SUCCESS, {kOk, kOk, kOk}, 0, six_rows},
        {"delete row 3", SQL_DELETE, 3, {}, false, SQL_SUCCESS, {kOk, kOk, kDel}, 1, [] { return without(six_rows(), {4}); }},
        {"delete rows 2 and 3", SQL_DELETE, 0, {SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED}, false, SQL_SUCCESS,
         {kOk, kDel, kDel}, 2, [] { return without(six_rows(), {3, 4}); }},
        {"add every row", SQL_ADD, 0, {}, false, SQL_SUCCESS, {kAdd, kAdd, kAdd}, 3,
         [] { return plus(six_rows(), {100, 101, 102}); }},
        {"add rows 1 and 3", SQL_ADD, 0, {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED}, false, SQL_SUCCESS,
         {kAdd, kOk, kAdd}, 2, [] { return plus(six_rows(), {100, 102}); }},
        {"add row 2", SQL_ADD, 2, {}, false, SQL_SUCCESS, {kOk, kAdd, kOk}, 1, [] { return plus(six_rows(), {101}); }},
        {"update every row, one deleted meanwhile", SQL_UPDATE, 0, {}, true, SQL_SUCCESS_WITH_INFO, {kUpd, kNo, kUpd}, 2,
         [] { return with(with(without(six_rows(), {3}), 2, "changed 0", "1000"), 4, "changed 2", "1002"); }},
        {"delete the row deleted meanwhile", SQL_DELETE, 2, {}, true, SQL_ERROR, {kOk, kNo, kOk}, 0,
         [] { return without(six_rows(), {3}); }},
        {"refresh every row", SQL_REFRESH, 0, {}, false, SQL_SUCCESS, {kOk, kOk, kOk}, -1, six_rows},
    };
    start();
    dm_client::Connection c("zrvdsn");
    dm_client::Connection other("zrvdsn");
    for (const Case& k : cases) {
        for (SQLULEN type : {SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}, SQLULEN{SQL_CURSOR_STATIC}}) {
            for (bool row_wise : {true, false}) {
                SCOPED_TRACE(std::string(k.what) + (type == SQL_CURSOR_STATIC ? " static" : " keyset") +
                             (row_wise ? " row-wise" : " column-wise"));
                // Made again for every combination, since most operations change t6 and the
                // expected tables start from the six rows.
                fresh_table(c.dbc());
                CursorStatement s(c.dbc(), type, SQL_CONCUR_LOCK, kRows);
                Buffers b(row_wise);
                b.bind(s);
                // A copy, because the attribute takes a pointer to non-const data and the cases
                // are const. It lives until the end of the loop body, past the SQLSetPos that
                // reads it.
                std::vector<SQLUSMALLINT> operations = k.operations;
                // With an empty list the attribute is not set, and no array means that every row
                // of the rowset is processed.
                if (!operations.empty()) {
                    ASSERT_EQ(s.set(SQL_ATTR_ROW_OPERATION_PTR, operations.data()), SQL_SUCCESS);
                }
                ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
                ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << s.diagnostic();
                // Also shows that the bind offset took effect: the id is read at its moved
                // address, which would still hold 0 if the driver had written to the base address.
                ASSERT_EQ(*b.int_at(0, 0), 2);
                // After the fetch, so that the row is still in the rowset although it is gone from
                // the table. It is id 3, hence rowset row 2.
                if (k.delete_row3_first) {
                    Statement d(other.dbc());
                    ASSERT_TRUE(SQL_SUCCEEDED(d.exec("DELETE FROM t6 WHERE id = 3")));
                }
                // Only adds and updates get new values. An update keeps the id it fetched, so the
                // key stays the same, and for a refresh the buffers are left as fetched to be
                // compared below.
                for (size_t r = 0; r < kRows; ++r)
                    if (k.operation == SQL_ADD)
                        b.put(r, static_cast<SQLINTEGER>(100 + r), "new " + std::to_string(100 + r),
                              static_cast<SQLINTEGER>((100 + r) * 10));
                    else if (k.operation == SQL_UPDATE)
                        b.put(r, *b.int_at(0, r), "changed " + std::to_string(r), static_cast<SQLINTEGER>(1000 + r));
                const SQLRETURN rc = SQLSetPos(s.h, k.row, k.operation, SQL_LOCK_NO_CHANGE);
                EXPECT_EQ(rc, k.rc) << s.diagnostic();
                // With row 0 the other two rows succeed, so the missing one's HY109 comes with
                // 01S01 and the call gives success with information. As the single row asked for,
                // it makes the call fail with HY109 alone.
                if (k.delete_row3_first) {
                    // The row gone has no current row; among others, it is an error in a row.
                    const std::vector<std::string> want = k.row == 0 ? std::vector<std::string>{"01S01", "HY109"}
                                                                     : std::vector<std::string>{"HY109"};
                    std::vector<std::string> posted = s.states();
                    // The records are compared as a set of states, so that the order in which they
                    // were posted does not matter.
                    std::sort(posted.begin(), posted.end());
                    EXPECT_EQ(posted, want);
                }
                EXPECT_EQ(s.status(kRows), k.statuses);
                if (k.row_count >= 0) {
                    EXPECT_EQ(s.row_count(), k.row_count);
                }
                EXPECT_EQ(store("SELECT id, name, score FROM t6 ORDER BY id"), k.table());
                if (k.operation == SQL_POSITION) {
                    // The row positioned on is the current one.
                    char name[21] = {};
                    SQLLEN length = 0;
                    // SQLGetData reads from the current row of the cursor, so the name tells where
                    // SQL_POSITION went: rowset row 2 is id 3, "row 3".
                    ASSERT_EQ(SQLGetData(s.h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << s.diagnostic();
                    EXPECT_STREQ(name, "row 3");
                }
                if (k.operation == SQL_REFRESH) {
                    for (size_t r = 0; r < kRows; ++r) EXPECT_EQ(b.name(r), "row " + std::to_string(r + 2));
                }
                // The cursor goes on from where it was.
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0))) << s.diagnostic();
                // The rowset was ids 2 to 4, so the next starts at 5, whether the operation
                // changed one row, deleted some or added new ones.
                EXPECT_EQ(*b.int_at(0, 0), 5);
            }
        }
    }
}

TEST_F(PositionedThroughTheManager, RefreshBringsAnotherConnectionsChangeToAKeysetCursor) {
    start();
    dm_client::Connection c("zrvdsn");
    dm_client::Connection other("zrvdsn");
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}, SQLULEN{SQL_CURSOR_STATIC}}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset");
        fresh_table(c.dbc());
        // Read-only on purpose: a refresh must work without any right to change rows, while the
        // update at the end of the loop must be refused.
        CursorStatement s(c.dbc(), type, SQL_CONCUR_READ_ONLY, kRows);
        Buffers b(true);
        b.bind(s);
        ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        Statement changer(other.dbc());
        // The new name differs from "row 2" for both types, so the comparison below can tell a row
        // read again from one kept.
        const std::string name = type == SQL_CURSOR_STATIC ? "static" : "keyset";
        ASSERT_TRUE(SQL_SUCCEEDED(changer.exec("UPDATE t6 SET name = '" + name + "' WHERE id = 2")));
        EXPECT_EQ(SQLSetPos(s.h, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        // A keyset-driven cursor reads the row again; a static one keeps
        // what it read at the open.
        EXPECT_EQ(b.name(1), type == SQL_CURSOR_STATIC ? "row 2" : name);
        EXPECT_EQ(s.statuses[1], SQL_ROW_SUCCESS);
        // A read-only cursor refreshes but changes nothing.
        EXPECT_EQ(SQLSetPos(s.h, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        // The cursor's concurrency rules out the operation itself, so this is a state for a bad
        // operation and not an error in the row.
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY092"});
    }
}

TEST_F(PositionedThroughTheManager, ValuesPutAtExecutionAndColumnsLeftOut) {
    start();
    dm_client::Connection c("zrvdsn");
    fresh_table(c.dbc());
    // One cursor and one rowset, ids 1 to 3, serve the three blocks, and the buffers carry over
    // from one to the next.
    CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kRows);
    Buffers b(false);
    b.bind(s);
    ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    {
        SCOPED_TRACE("the score left out of an update");
        // Buffer row 1 is rowset row 2, the row with id 2. The score of 0 put here must not reach
        // the table.
        b.put(1, 2, "renamed", 0);
        // Leaves the column out of the update, so the stored score stays 20 even though the buffer
        // says 0. It has to come after put, which sets an ordinary length.
        b.length(2, 1) = SQL_COLUMN_IGNORE;
        EXPECT_EQ(SQLSetPos(s.h, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(store("SELECT name, score FROM t6 WHERE id = 2"), (Table{{"renamed", "20"}}));
    }
    {
        SCOPED_TRACE("every row's name put at execution, two pieces each");
        for (size_t r = 0; r < kRows; ++r) {
            // Filling the row again also replaces the SQL_COLUMN_IGNORE left by the block above,
            // so the scores 500 to 502 are sent this time.
            b.put(r, *b.int_at(0, r), "", static_cast<SQLINTEGER>(500 + r));
            b.length(1, r) = SQL_LEN_DATA_AT_EXEC(0);
        }
        // The call stops to ask for data. From here until the last SQLParamData the statement
        // accepts just the calls of the data dialogue.
        ASSERT_EQ(SQLSetPos(s.h, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << s.diagnostic();
        // Nothing else runs on the statement meanwhile.
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY010"});
        // SQLParamData closes the value before and asks for the next, so there is one call for
        // each name wanted, in row order, and a last one after the loop.
        for (size_t r = 0; r < kRows; ++r) {
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(s.h, &token), SQL_NEED_DATA) << s.diagnostic();
            // The token is the column's element of the row asked for.
            EXPECT_EQ(token, static_cast<void*>(b.name_at(r)));
            char first[] = "put ";
            // The pieces are joined in the order sent: "put " and then "0" make "put 0". One piece
            // is given as a null-terminated string and the other by its byte count, so both forms
            // are covered.
            ASSERT_EQ(SQLPutData(s.h, first, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
            const std::string second = std::to_string(r);
            ASSERT_EQ(SQLPutData(s.h, const_cast<char*>(second.c_str()), static_cast<SQLLEN>(second.size())),
                      SQL_SUCCESS);
        }
        SQLPOINTER token = nullptr;
        // With no value left to ask for, this call ends the dialogue and returns the result of the
        // whole update, as SQLSetPos itself would have done.
        EXPECT_EQ(SQLParamData(s.h, &token), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.status(kRows), (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED}));
        EXPECT_EQ(s.row_count(), 3);
        EXPECT_EQ(store("SELECT id, name, score FROM t6 WHERE id <= 3 ORDER BY id"),
                  (Table{{"1", "put 0", "500"}, {"2", "put 1", "501"}, {"3", "put 2", "502"}}));
        // The dialogue is over.
        EXPECT_EQ(SQLParamData(s.h, &token), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY010"});
    }
    {
        SCOPED_TRACE("a row added with its name at execution");
        b.put(0, 50, "", 5);
        // The plain SQL_DATA_AT_EXEC, where the block above used the SQL_LEN_DATA_AT_EXEC macro.
        // Both mark a value as put at execution and both have to be recognized.
        b.length(1, 0) = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQLSetPos(s.h, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << s.diagnostic();
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(s.h, &token), SQL_NEED_DATA);
        char piece[] = "late";
        ASSERT_EQ(SQLPutData(s.h, piece, 4), SQL_SUCCESS);
        EXPECT_EQ(SQLParamData(s.h, &token), SQL_SUCCESS) << s.diagnostic();
        // The add took its values from buffer row 1 of the rowset, so it is that row's status that
        // changes, although id 1 itself stays in the table.
        EXPECT_EQ(s.statuses[0], SQL_ROW_ADDED);
        EXPECT_EQ(store("SELECT name, score FROM t6 WHERE id = 50"), (Table{{"late", "5"}}));
    }
}

TEST_F(PositionedThroughTheManager, LongTextAndNumericStructuresStagedForAnUpdate) {
    start();
    dm_client::Connection c("zrvdsn");
    {
        Statement m(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("CREATE TABLE w(id INTEGER PRIMARY KEY, body LONG VARCHAR, amount NUMERIC(10,2))")));
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("INSERT INTO w VALUES (1, 'short', 1.50)")));
    }
    CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1);
    // 102405 bytes, with a letter at each thousandth position so that lost or shifted parts show.
    // Position 0 has 'a'; position 100000 has letter 100 % 26 = 22, counted from 'a', which is
    // 'w'.
    std::string body(100 * 1024 + 5, 'x');
    for (size_t i = 0; i < body.size(); i += 1000) body[i] = static_cast<char>('a' + (i / 1000) % 26);
    std::vector<char> text(body.size() + 1, '\0');
    SQLLEN text_length = 0;
    SQL_NUMERIC_STRUCT amount{};
    SQLLEN amount_length = 0;
    // Column 1 is left unbound, so the update sends only body and amount and the key is not
    // touched.
    ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), &text_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.h, 3, SQL_C_NUMERIC, &amount, sizeof amount, &amount_length), SQL_SUCCESS);
    ASSERT_EQ(s.exec("SELECT id, body, amount FROM w"), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS) << s.diagnostic();
    // Copied with its terminating null, which the SQL_NTS length depends on. The text buffer was
    // made one byte longer than the body for it.
    memcpy(text.data(), body.c_str(), body.size() + 1);
    text_length = SQL_NTS;
    // 12345.67: precision 7, scale 2.
    amount = SQL_NUMERIC_STRUCT{};
    amount.precision = 7;
    amount.scale = 2;
    // In SQL_NUMERIC_STRUCT 1 means positive and 0 negative, so a zeroed structure would be a
    // negative number.
    amount.sign = 1;
    // The value without its decimal point: 1234567 with scale 2 is 12345.67. The val array holds
    // the number least significant byte first, 87 D6 12 00 in hexadecimal, which is how a
    // little-endian machine stores this integer; the bytes after it are zero from the reset above.
    const uint32_t digits = 1234567;
    memcpy(amount.val, &digits, sizeof digits);
    amount_length = sizeof amount;
    ASSERT_EQ(SQLSetPos(s.h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
    // SQLite counts characters from 1, so substr from 100001 is body.substr(100000), the "wxxxx"
    // near the end of the text.
    EXPECT_EQ(store("SELECT length(body), substr(body, 1, 3), substr(body, 100001, 5), amount FROM w"),
              (Table{{std::to_string(body.size()), body.substr(0, 3), body.substr(100000, 5), "12345.67"}}));
    // The application's buffers are only read.
    EXPECT_EQ(std::string(text.data()), body);
}

TEST_F(PositionedThroughTheManager, TheAutocommitRuleAfterEachChange) {
    struct Mode {
        const char* what;
        const char* dsn;
        bool autocommit;
    } modes[] = {
        {"autocommit", "zrvdsn", true},
        {"autocommit off", "zrvdsn", false},
        {"lazy autocommit", "zrvlazy", true},
    };
    start();
    // A second data source on the same server and database, differing in the LazyAutocommit
    // option, so the store looked at is the same for the three modes.
    sandbox.add_dsn("zrvlazy", "ZRV", dm_client::data_source(*server, "dmfetch", {{"LazyAutocommit", "YES"}}));
    sandbox.apply();
    // The table once the three changes are in: id 1 updated, id 2 deleted, id 77 added. 77 is the
    // highest id, so appending it keeps the order.
    Table changed = with(without(six_rows(), {2}), 1, "first", "1");
    changed.push_back({"77", "added", "7"});
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        const bool lazy = std::string(m.dsn) == "zrvlazy";
        dm_client::Connection c(m.dsn);
        dm_client::Connection other("zrvdsn");
        // Made through the other connection, so that the table is committed and is no part of the
        // transaction that the autocommit-off mode rolls back.
        fresh_table(other.dbc());
        if (!m.autocommit) {
            ASSERT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                      SQL_SUCCESS);
        }
        CursorStatement s(c.dbc(), SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, kRows);
        Buffers b(true);
        b.bind(s);
        ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        b.put(0, 1, "first", 1);
        ASSERT_EQ(SQLSetPos(s.h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLSetPos(s.h, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        // Overwrites the buffers that held id 3. For an add they are just the source of a new row,
        // so id 3 stays in the table as it was.
        b.put(2, 77, "added", 7);
        ASSERT_EQ(SQLSetPos(s.h, 3, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        // Each change committed at once, or none yet.
        EXPECT_EQ(store("SELECT id, name, score FROM t6 ORDER BY id"), m.autocommit && !lazy ? changed : six_rows());
        // Closing comes before the last look at the store, because with lazy autocommit it is this
        // call that ends the transaction.
        ASSERT_EQ(SQLCloseCursor(s.h), SQL_SUCCESS);
        if (!m.autocommit) {
            // Takes back the update, the delete and the add together, which shows that none of
            // them was committed by itself.
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
            EXPECT_EQ(store("SELECT id, name, score FROM t6 ORDER BY id"), six_rows());
        } else {
            // The close commits what the lazy rule left.
            EXPECT_EQ(store("SELECT id, name, score FROM t6 ORDER BY id"), changed);
        }
    }
}

// The moves of SQLSetPos and of the operations by bookmark ask for the row
// locked under SQL_CONCUR_LOCK only from a server before version 8, which
// does not lock the rows itself; an exclusive lock is asked of any server.
TEST_F(PositionedThroughTheManager, TheLockFlagOfTheMovesUnderRowLocksDependsOnTheServersVersion) {
    // The two servers report versions just on either side of the limit, 8.0.0 here and 7.9.99
    // below, so a comparison that is off by one would show.
    start({"-zr-reply", "fixed.setup=8.0.0.1000"});
    auto older = dm_client::server(sandbox, "dmolder", {"fixed.setup=7.9.99.1000"});
    ASSERT_TRUE(older->started());
    sandbox.add_dsn("older", "ZRV", dm_client::data_source(*older, "dmolder"));
    sandbox.apply();
    using Call = std::function<SQLRETURN(SQLHSTMT)>;
    const Call position = [](SQLHSTMT h) { return SQLSetPos(h, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE); };
    const Call exclusive = [](SQLHSTMT h) { return SQLSetPos(h, 2, SQL_POSITION, SQL_LOCK_EXCLUSIVE); };
    const Call refresh_all = [](SQLHSTMT h) { return SQLSetPos(h, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE); };
    const Call update = [](SQLHSTMT h) { return SQLSetPos(h, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE); };
    // The operations by bookmark find their rows through the bookmarks bound to column 0, not
    // through the rowset, so the fetch below must fill them first.
    const Call update_marked = [](SQLHSTMT h) { return SQLBulkOperations(h, SQL_UPDATE_BY_BOOKMARK); };
    const Call delete_marked = [](SQLHSTMT h) { return SQLBulkOperations(h, SQL_DELETE_BY_BOOKMARK); };
    struct Case {
        const char* what;
        Call call;
        // Three for the operations on the whole rowset, one for each row, and one for those that
        // name a single row.
        size_t moves;      // requests that move the client's cursor
        bool marked;       // the moves go by bookmark
        bool exclusive;    // the lock is asked for whatever the server
    } cases[] = {
        {"a position", position, 1, false, false},
        {"a position with an exclusive lock", exclusive, 1, false, true},
        {"a refresh of every row", refresh_all, 3, false, false},
        {"an update", update, 1, false, false},
        {"updates by bookmark", update_marked, 3, true, false},
        {"deletes by bookmark", delete_marked, 3, true, false},
    };
    struct Server {
        const char* dsn;
        // Each server keeps its own log, so the counts have to be taken from the server that the
        // connection goes to.
        const wire::StandInServer* server;
        bool older;
    } servers[] = {{"zrvdsn", server.get(), false}, {"older", older.get(), true}};
    for (const Server& v : servers) {
        dm_client::Connection c(v.dsn);
        for (SQLULEN concurrency : {SQLULEN{SQL_CONCUR_LOCK}, SQLULEN{SQL_CONCUR_VALUES}}) {
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(k.what) + " on " + v.dsn +
                             (concurrency == SQL_CONCUR_LOCK ? ", row locks" : ", values compared"));
                fresh_table(c.dbc());
                CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, concurrency, kRows);
                // Set before the query is executed, since the cursor has to be opened with
                // bookmarks for column 0 to be bound and filled.
                ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQLULEN{SQL_UB_VARIABLE}), SQL_SUCCESS);
                uint32_t marks[kRows] = {};
                SQLLEN mark_lengths[kRows] = {};
                ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_ULONG, marks, 0, mark_lengths), SQL_SUCCESS);
                SQLINTEGER ids[kRows] = {};
                SQLLEN id_lengths[kRows] = {};
                ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
                ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
                ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << s.diagnostic();
                // The fetch at absolute row 2 gives the same numbers on both servers, although
                // they come from different places, so the application sees no difference.
                ASSERT_EQ(std::vector<uint32_t>(marks, marks + kRows), (std::vector<uint32_t>{2, 3, 4}));
                const auto count = [&](const char* text) { return dm_client::log_count(*v.server, text); };
                // Taken after the fetch, so that the moves of the open and the fetch do not count
                // and the differences below belong to the one call.
                const size_t moves = count(" fetch cursor="), locked = count(" lock=yes"),
                             marked = count(" bookmark=yes");
                EXPECT_EQ(k.call(s.h), SQL_SUCCESS) << s.diagnostic();
                EXPECT_EQ(count(" fetch cursor=") - moves, k.moves);
                // The older server's bookmarks are the driver's row numbers:
                // moves to them go as absolute moves.
                EXPECT_EQ(count(" bookmark=yes") - marked, k.marked && !v.older ? k.moves : 0);
                // On the newer server just the explicit exclusive lock is asked for. On the older
                // one row-lock concurrency asks for it as well: a refresh of every row gives 3
                // locked moves there, 0 on the newer server, and 0 on either when values are
                // compared.
                const bool lock = k.exclusive || (v.older && concurrency == SQL_CONCUR_LOCK);
                EXPECT_EQ(count(" lock=yes") - locked, lock ? k.moves : 0);
            }
        }
    }
}

TEST_F(PositionedThroughTheManager, StatusesOfSQLExtendedFetchAndOfAddsTheServerWarnsAbout) {
    // Has the server answer the insert with a warning, state 01W00, which the adds at the end of
    // this test need.
    start({"-zr-reply", "put.error=200,01W00"});
    dm_client::Connection c("zrvdsn");
    fresh_table(c.dbc());
    CursorStatement s(c.dbc(), SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, kRows);
    Buffers b(true);
    b.bind(s);
    ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
    SQLULEN rows = 0;
    SQLUSMALLINT extended[kRows + 1];
    // A mark one element past the rowset, to show that the driver writes no more statuses than
    // there are rows.
    extended[kRows] = 0xEEEE;
    // Starts at row 5 of 6, so the rowset of 3 holds two rows and the third status is
    // SQL_ROW_NOROW.
    ASSERT_EQ(SQLExtendedFetch(s.h, SQL_FETCH_ABSOLUTE, 5, &rows, extended), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(rows, 2u);
    // The statement's own status array gets the same mark, so that a write to it in place of the
    // array of SQLExtendedFetch would be seen.
    s.statuses.assign(s.statuses.size(), 0xEEEE);
    // SQLSetPos writes SQLExtendedFetch's array, for the rows it fetched.
    EXPECT_EQ(SQLSetPos(s.h, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(std::vector<SQLUSMALLINT>(extended, extended + kRows + 1),
              (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_NOROW, 0xEEEE}));
    EXPECT_EQ(s.statuses[0], 0xEEEE);
    // Every row of the buffers added; the server's warning on the insert
    // marks the rows the array has room for.
    b.put(0, 60, "sixty", 600);
    // The add takes rows up to the rowset size of 3, more than the 2 that were fetched. The third
    // row is inserted and counted, but its status entry stays SQL_ROW_NOROW.
    b.put(1, 61, "sixty-one", 610);
    b.put(2, 62, "sixty-two", 620);
    EXPECT_EQ(SQLSetPos(s.h, 0, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << s.diagnostic();
    EXPECT_EQ(s.states(), std::vector<std::string>{"01W00"});
    EXPECT_EQ(std::vector<SQLUSMALLINT>(extended, extended + kRows + 1),
              (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_NOROW, 0xEEEE}));
    EXPECT_EQ(s.row_count(), 3);
    // Ids 5 and 6 were deleted above, so the three added rows are what is left from 5 on.
    EXPECT_EQ(store("SELECT id, name FROM t6 WHERE id >= 5 ORDER BY id"),
              (Table{{"60", "sixty"}, {"61", "sixty-one"}, {"62", "sixty-two"}}));
}

TEST_F(PositionedThroughTheManager, BadInputIsRefusedBeforeAnyRowIsTouched) {
    start();
    dm_client::Connection c("zrvdsn");
    fresh_table(c.dbc());
    {
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kRows);
        // Nothing has been executed yet, so the call is out of sequence; after the execution but
        // before a fetch the state is a different one, 24000.
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY010"});
        Buffers b(true);
        b.bind(s);
        ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        // No rowset yet: only an add.
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"24000"});
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        // The middle entry is neither proceed nor ignore. The whole call must be refused with
        // HY024, not just the row it stands for.
        SQLUSMALLINT operations[kRows] = {SQL_ROW_PROCEED, 7, SQL_ROW_PROCEED};
        struct Refusal {
            SQLSETPOSIROW row;
            SQLUSMALLINT operation;
            SQLUSMALLINT lock;
            bool operation_array;
            const char* state;
        } refusals[] = {
            {1, SQL_ADD + 1, SQL_LOCK_NO_CHANGE, false, "HY092"},
            {1, 0xFFFF, SQL_LOCK_NO_CHANGE, false, "HY092"},
            {1, SQL_UPDATE, SQL_LOCK_UNLOCK + 1, false, "HY092"},
            {4, SQL_DELETE, SQL_LOCK_NO_CHANGE, false, "HY107"},
            {~SQLSETPOSIROW{0}, SQL_REFRESH, SQL_LOCK_NO_CHANGE, false, "HY107"},
            {kRows + 1, SQL_ADD, SQL_LOCK_NO_CHANGE, false, "HY107"},
            {0, SQL_UPDATE, SQL_LOCK_NO_CHANGE, true, "HY024"},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::to_string(r.row) + " " + std::to_string(r.operation) + " " + std::to_string(r.lock));
            // Set or cleared for each case, so the bad array counts for the last one alone and
            // cannot change the state the others give.
            ASSERT_EQ(s.set(SQL_ATTR_ROW_OPERATION_PTR, r.operation_array ? static_cast<void*>(operations) : nullptr),
                      SQL_SUCCESS);
            // If a refused call had got as far as the rows, it would have written a status over
            // this mark.
            s.statuses.assign(s.statuses.size(), 0xEEEE);
            EXPECT_EQ(SQLSetPos(s.h, r.row, r.operation, r.lock), SQL_ERROR);
            EXPECT_EQ(s.states(), std::vector<std::string>{r.state});
            EXPECT_EQ(s.statuses[0], 0xEEEE);
        }
        ASSERT_EQ(s.set(SQL_ATTR_ROW_OPERATION_PTR, nullptr), SQL_SUCCESS);
        // Nothing bound to send.
        ASSERT_EQ(SQLFreeStmt(s.h, SQL_UNBIND), SQL_SUCCESS);
        // Without a bound column there is no value for an update to send. The cursor and its
        // rowset are still there, so the state is about the column list and not about the
        // position.
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"21S02"});
    }
    {
        // A forward-only cursor has no rowset of more than one row to
        // position in.
        CursorStatement s(c.dbc(), SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 2);
        Buffers b(true);
        b.bind(s);
        ASSERT_EQ(s.exec("SELECT id, name, score FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS);
        EXPECT_EQ(SQLSetPos(s.h, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY109"});
    }
    // After the refusals on both cursors the table is still as it was made, so none of them
    // reached the server's data.
    EXPECT_EQ(store("SELECT id, name, score FROM t6 ORDER BY id"), six_rows());
}

}  // namespace
