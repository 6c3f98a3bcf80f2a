// The stand-in server's cursor types, through the request layer against a
// real fenro9: which open options read the result whole (and tell its row
// count), where absolute fetches from either end land and what offset a
// move past either end leaves unserved, fetches by bookmark, the bookmark
// column, the lock flag, and a keyset-driven cursor reading its rows again
// while a second connection deletes and changes them.
#include "tests/cmdseq/fetch_rig.h"

namespace csrig {
namespace {

constexpr uint16_t kForward = 0x4000;
constexpr uint16_t kStatic = 0x0400;
constexpr uint16_t kKeyset = 0x0080;
constexpr uint16_t kDynamic = 0x0100;

// The output variables and a bookmark variable behind them.
struct BookmarkVars {
    std::unique_ptr<Vars> vars;
    uint16_t rows;
    explicit BookmarkVars(uint16_t array_rows) : rows(array_rows) {
        Vars::Shape id{CS_HOST_INT, 0, 4, Bytes(4)};
        Vars::Shape name{CS_HOST_CHARZ, 0, 20, Bytes(20)};
        Vars::Shape score{CS_HOST_INT, 0, 4, Bytes(4)};
        Vars::Shape mark{CS_HOST_BOOKMARK, 0, 4, Bytes(4)};
        vars = std::make_unique<Vars>(std::vector<Vars::Shape>{id, name, score, mark}, array_rows);
    }
    static int32_t word(const Bytes& b) {
        return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    int32_t id(uint16_t row) const { return word(vars->value(row)); }
    int32_t score(uint16_t row) const { return word(vars->value(2u * rows + row)); }
    int32_t bookmark(uint16_t row) const { return word(vars->value(3u * rows + row)); }
};

class CursorTypesTest : public FetchServerTest {
protected:
    a_cmdseq_cursor* open_typed(a_cmdseq_conn* conn, uint16_t options, a_cmdseq_open_req* out = nullptr) {
        a_cmdseq_statement* st = prepare_described(conn, kQuery);
        a_cmdseq_cursor* c = cursor_on(st);
        EXPECT_EQ(open(conn, c, "c1", options, nullptr, out), CS_REQ_OK) << status.code;
        return c;
    }
};

TEST_F(CursorTypesTest, TheOpenOptionsChooseHowTheResultIsRead) {
    a_cmdseq_conn* conn = start_with_table(25);
    ASSERT_NE(conn, nullptr);
    struct Case {
        const char* name;
        uint16_t options;
        const char* type;
        int32_t count;  // value 2 of the open reply: the result's rows, -1 unknown
    } cases[] = {
        {"no type", 0, "plain", -1},          {"forward-only", kForward, "forward", -1},
        {"static", kStatic, "static", 25},   {"keyset-driven", kKeyset, "keyset", 25},
        {"dynamic", kDynamic, "keyset", 25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t from = log_size();
        a_cmdseq_open_req r;
        a_cmdseq_cursor* c = open_typed(conn, k.options, &r);
        EXPECT_EQ(static_cast<int32_t>(r.value2), k.count);
        const std::vector<std::string> lines = log_from(from);
        EXPECT_EQ(count_with(lines, std::string("type=") + k.type + " rows=" + std::to_string(k.count)), 1u);
        RowVars vars(1, 20);
        EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
        EXPECT_EQ(vars.id(0), 1);
        EXPECT_EQ(close(conn, c, "c1"), CS_REQ_OK);
    }
}

TEST_F(CursorTypesTest, AReadWholeResultLetsAnotherConnectionCommit) {
    a_cmdseq_conn* conn = start_with_table(25);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_conn* other = connect();
    ASSERT_NE(other, nullptr);
    a_cmdseq_cursor* c = open_typed(conn, kStatic);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    ASSERT_EQ(immediate(other, "DELETE FROM t WHERE id = 2"), CS_REQ_OK) << status.code;
    uint32_t count = 0;
    i_cs_StatusReset(&status, other);
    EXPECT_EQ(i_cs_Commit(other, &status, &count), CS_REQ_OK) << status.code;
    // A static result does not see the change.
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 2);
}

TEST_F(CursorTypesTest, AbsoluteFetchesCountFromEitherEndAndTellTheOffsetLeft) {
    a_cmdseq_conn* conn = start_with_table(25, {}, "curs.db", "PROWS=0;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_typed(conn, kStatic);
    struct Case {
        bool absolute;
        int32_t offset;
        int32_t row;       // the row delivered (0: none)
        int32_t left;      // value 5 when none
    } cases[] = {
        {true, -1, 25, 0},  {true, -25, 1, 0},  {true, 25, 25, 0}, {true, 1, 1, 0},
        {true, -26, 0, -1}, {true, -30, 0, -5}, {true, 0, 0, -1},  {true, 26, 0, 0},
        {true, 30, 0, 4},   {true, 3, 3, 0},    {false, -5, 0, -3},
    };
    RowVars vars(1, 20);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.offset) + (k.absolute ? " absolute" : " relative"));
        // Each relative case starts from row 3.
        if (!k.absolute) {
            ASSERT_EQ(fetch(conn, c, vars.set(), 3, 1, 0, CS_FETCH_REQ_ABSOLUTE).result, CS_REQ_OK);
        }
        const FetchOutcome got =
            fetch(conn, c, vars.set(), k.offset, 1, 0, k.absolute ? CS_FETCH_REQ_ABSOLUTE : 0);
        if (k.row != 0) {
            EXPECT_EQ(got, (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
            EXPECT_EQ(vars.id(0), k.row);
        } else {
            EXPECT_EQ(got, (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0, static_cast<uint32_t>(k.left)}));
        }
    }
}

TEST_F(CursorTypesTest, BookmarksAreRowNumbersThatFetchTheirRow) {
    a_cmdseq_conn* conn = start_with_table(25, {}, "curs.db", "PROWS=0;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_conn* other = connect();
    ASSERT_NE(other, nullptr);
    a_cmdseq_cursor* c = open_typed(conn, kKeyset);
    // Rows before a bookmark going away keep every later bookmark.
    ASSERT_EQ(immediate(other, "DELETE FROM t WHERE id = 2"), CS_REQ_OK);
    uint32_t count = 0;
    i_cs_StatusReset(&status, other);
    ASSERT_EQ(i_cs_Commit(other, &status, &count), CS_REQ_OK);
    BookmarkVars vars(4);
    const FetchOutcome first = fetch(conn, c, &vars.vars->set, 3, 4, 0, CS_FETCH_REQ_ABSOLUTE);
    EXPECT_EQ(first, (FetchOutcome{CS_REQ_OK, 0, 4, 0}));
    for (uint16_t r = 0; r < 4; ++r) {
        EXPECT_EQ(vars.id(r), 3 + r);
        EXPECT_EQ(vars.bookmark(r), 3 + r);
    }
    const size_t from = log_size();
    // Bookmark 7 (absolute with the bookmark bit), one row, locked.
    const FetchOutcome by_mark =
        fetch(conn, c, &vars.vars->set, 7, 1, 0, CS_FETCH_REQ_ABSOLUTE | 0x0004 | 0x0008);
    EXPECT_EQ(by_mark, (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 7);
    EXPECT_EQ(vars.bookmark(0), 7);
    const std::vector<std::string> lines = log_from(from);
    EXPECT_EQ(count_with(lines, "flags=0x000d lock=yes bookmark=yes sent=1 position=7"), 1u);
}

TEST_F(CursorTypesTest, AKeysetDrivenCursorSeesRowsDeletedAndChangedSinceTheOpen) {
    a_cmdseq_conn* conn = start_with_table(12, {}, "curs.db", "PROWS=0;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_conn* other = connect();
    ASSERT_NE(other, nullptr);
    for (uint16_t options : {kKeyset, kStatic}) {
        SCOPED_TRACE(options == kKeyset ? "keyset-driven" : "static");
        a_cmdseq_cursor* c = open_typed(conn, options);
        ASSERT_EQ(immediate(other, "DELETE FROM t WHERE id = " + std::string(options == kKeyset ? "3" : "4")),
                  CS_REQ_OK);
        ASSERT_EQ(immediate(other, "UPDATE t SET score = score + 1 WHERE id = " +
                                       std::string(options == kKeyset ? "6" : "7")),
                  CS_REQ_OK);
        uint32_t count = 0;
        i_cs_StatusReset(&status, other);
        ASSERT_EQ(i_cs_Commit(other, &status, &count), CS_REQ_OK);
        BookmarkVars vars(10);
        const FetchOutcome block = fetch(conn, c, &vars.vars->set, 1, 10);
        if (options == kStatic) {
            // A static result is what the open read.
            // (Row 3 went in the keyset-driven round.)
            EXPECT_EQ(block, (FetchOutcome{CS_REQ_OK, 0, 10, 0}));
            EXPECT_EQ(vars.id(2), 4);
            EXPECT_EQ(vars.id(5), 7);
            EXPECT_EQ(vars.score(5), 70);
            EXPECT_EQ(close(conn, c, "c1"), CS_REQ_OK);
            continue;
        }
        // Rows 1 and 2, then the gone row 3 as a row error; the rows after it
        // wait in the cache.
        EXPECT_EQ(block, (FetchOutcome{CS_REQ_ERROR, CS_ERR_ROW_ERROR, 2, 0}));
        EXPECT_EQ(vars.id(1), 2);
        // Rows 4 to 6 (each from one further fetch), row 6 with its new score
        // and 104: the rows sent end with a changed row.
        const FetchOutcome changed = fetch(conn, c, &vars.vars->set, 1, 10);
        EXPECT_EQ(changed, (FetchOutcome{CS_REQ_WARNING, 104, 3, 0}));
        EXPECT_EQ(vars.id(2), 6);
        EXPECT_EQ(vars.score(2), 61);
        EXPECT_EQ(vars.bookmark(2), 6);
        // Read again the changed row is as it now is, and still changed.
        EXPECT_EQ(fetch(conn, c, &vars.vars->set, 0, 1), (FetchOutcome{CS_REQ_WARNING, 104, 1, 0}));
        EXPECT_EQ(vars.score(0), 61);
        const FetchOutcome rest = fetch(conn, c, &vars.vars->set, 1, 10);
        EXPECT_EQ(rest, (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 6, 0}));
        EXPECT_EQ(vars.id(5), 12);
        // The gone row by its bookmark is still a row error.
        EXPECT_EQ(fetch(conn, c, &vars.vars->set, 3, 1, 0, CS_FETCH_REQ_ABSOLUTE | 0x0004).result, CS_REQ_ERROR);
        EXPECT_EQ(status.code, CS_ERR_ROW_ERROR);
        EXPECT_EQ(close(conn, c, "c1"), CS_REQ_OK);
    }
}

TEST_F(CursorTypesTest, AForwardOnlyCursorLetsGoOfRowsBehindTheClient) {
    a_cmdseq_conn* conn = start_with_table(1000, {}, "curs.db", "PROWS=50;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_typed(conn, kForward);
    RowVars vars(25, 20);
    for (int block = 0; block < 40; ++block) {
        const FetchOutcome got = fetch(conn, c, vars.set(), 1, 25);
        ASSERT_EQ(got, (FetchOutcome{CS_REQ_OK, 0, 25, 0})) << block;
        EXPECT_EQ(vars.id(0), block * 25 + 1);
        EXPECT_EQ(vars.id(24), block * 25 + 25);
    }
    EXPECT_EQ(fetch(conn, c, vars.set(), 1, 25), (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0, 0}));
    // Going back is refused here already.
    EXPECT_EQ(fetch(conn, c, vars.set(), -1).result, CS_REQ_ERROR);
    EXPECT_EQ(status.code, CS_ERR_CURSOR_FORWARD_ONLY);
}

}  // namespace
}  // namespace csrig
