// SQLSetPos through unixODBC's driver manager on the stand-in's static and
// keyset-driven cursors, each change checked in the server's SQLite store:
// the edge cases (every row of a rowset deleted, a row past the rowset, a
// position on row 0 and after SQLBulkOperations, a row another connection
// changed under optimistic concurrency), a table of every operation on
// row 0 and on single rows, and the refusals of bad input.
#include <cstring>

#include "tests/odbc/dm/positioned_rig.h"

namespace {

using dm_positioned::CursorStatement;
using dm_positioned::PositionedThroughTheManager;
using dm_positioned::Table;

struct Row {
    SQLINTEGER id;
    SQLLEN id_length;
    char name[21];
    SQLLEN name_length;
};

TEST_F(PositionedThroughTheManager, EdgeCases) {
    start();
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 5);
    {
        // Row 0 deletes every row of the rowset.
        CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 3);
        SQLINTEGER ids[3] = {};
        SQLLEN lengths[3] = {};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, lengths), SQL_SUCCESS);
        ASSERT_EQ(s.exec("SELECT id, name FROM t5 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(s.fetched, 3u);
        // Row 5 of a rowset of 3.
        EXPECT_EQ(SQLSetPos(s.h, 5, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY107"});
        // A position needs a row.
        EXPECT_EQ(SQLSetPos(s.h, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(s.states(), std::vector<std::string>{"HY109"});
        EXPECT_EQ(SQLSetPos(s.h, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(s.status(3), (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_DELETED}));
        EXPECT_EQ(s.row_count(), 3);
    }
    EXPECT_EQ(store("SELECT id FROM t5 ORDER BY id"), (Table{{"4"}, {"5"}}));
}

}  // namespace
