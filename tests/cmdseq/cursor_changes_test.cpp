// The stand-in server's cursors under positioned changes and puts, through
// the request layer against a real fenro9: a move alone (no values) to a
// row another connection changed answers 104 on static and keyset-driven
// cursors alike, without taking the new values, until a fetch has sent
// them or the client changed the row itself; rows put through a static or
// keyset-driven cursor join its result, value 23 giving the first one's
// bookmark, by which it is then fetched; a value left out of a put leaves
// its column to its default; a positioned update of a join is refused.
#include "tests/cmdseq/fetch_rig.h"

namespace csrig {
namespace {

constexpr uint16_t kStatic = 0x0400;
constexpr uint16_t kKeyset = 0x0080;
constexpr uint16_t kBookmark = CS_FETCH_REQ_ABSOLUTE | 0x0004;

Bytes int_bytes(int32_t v) {
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}
Bytes text_bytes(const std::string& s, size_t size) {
    Bytes b(size, 0);
    memcpy(b.data(), s.data(), std::min(s.size(), size - 1));
    return b;
}

class CursorChangesTest : public FetchServerTest {
protected:
    // A move of the client's cursor alone: its result and code.
    std::pair<int, int32_t> move(a_cmdseq_conn* conn, a_cmdseq_cursor* c, int32_t offset) {
        const FetchOutcome o = fetch(conn, c, nullptr, offset, 1);
        return {o.result, o.code};
    }
    int put(a_cmdseq_conn* conn, a_cmdseq_cursor* c, Vars* in, uint16_t rows, a_cmdseq_put_req* out) {
        out->cursor = c;
        out->input = &in->set;
        out->rows = rows;
        i_cs_StatusReset(&status, conn);
        return i_cs_PutRow(conn, &status, out);
    }
    void commit(a_cmdseq_conn* conn) {
        uint32_t count = 0;
        i_cs_StatusReset(&status, conn);
        ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK) << status.code;
    }
};

TEST_F(CursorChangesTest, AMoveAloneTellsARowChangedSinceTheClientWasSentIt) {
    a_cmdseq_conn* conn = start_with_table(6, {}, "curs.db", "PROWS=0;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_conn* other = connect();
    ASSERT_NE(other, nullptr);
    for (uint16_t options : {kKeyset, kStatic}) {
        SCOPED_TRACE(options == kKeyset ? "keyset-driven" : "static");
        const std::string id = options == kKeyset ? "2" : "3";
        a_cmdseq_cursor* c = open_query(conn, kQuery, options);
        RowVars vars(3, 20);
        ASSERT_EQ(fetch(conn, c, vars.set(), 1, 3).result, CS_REQ_OK) << status.code;
        ASSERT_EQ(immediate(other, "UPDATE t SET name = 'theirs " + id + "' WHERE id = " + id), CS_REQ_OK);
        commit(other);
        // From row 3 to the changed row, twice: nothing was taken.
        const int32_t back = options == kKeyset ? -1 : 0;
        EXPECT_EQ(move(conn, c, back), std::make_pair(int{CS_REQ_WARNING}, int32_t{104}));
        EXPECT_EQ(move(conn, c, 0), std::make_pair(int{CS_REQ_WARNING}, int32_t{104}));
        // A row unchanged beside it.
        EXPECT_EQ(move(conn, c, -1), std::make_pair(int{CS_REQ_OK}, int32_t{0}));
        RowVars one(1, 20);
        ASSERT_TRUE(cs_reply_received(fetch(conn, c, one.set(), 1).result));
        if (options == kKeyset) {
            // A keyset-driven cursor sent the row as it now is: the client
            // has seen it.
            EXPECT_EQ(one.name(0), "theirs 2");
            EXPECT_EQ(move(conn, c, 0), std::make_pair(int{CS_REQ_OK}, int32_t{0}));
        } else {
            // A static one sends what the open read; the row stays changed
            // until the client changes it itself.
            EXPECT_EQ(one.name(0), "row 3");
            EXPECT_EQ(move(conn, c, 0), std::make_pair(int{CS_REQ_WARNING}, int32_t{104}));
            Vars values({{CS_HOST_INT, 0, 4, int_bytes(3)},
                         {CS_HOST_CHARZ, 0, 20, text_bytes("mine 3", 20)},
                         {CS_HOST_INT, 0, 4, Bytes(4), false}});
            EXPECT_EQ(update(conn, c, &values), CS_REQ_OK) << status.code;
            EXPECT_EQ(move(conn, c, 0), std::make_pair(int{CS_REQ_OK}, int32_t{0}));
        }
        EXPECT_EQ(close(conn, c, "c1"), CS_REQ_OK);
    }
    commit(conn);
    EXPECT_EQ(sqlite_rows("SELECT name, score FROM t WHERE id IN (2, 3) ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"theirs 2", "20"}, {"mine 3", "30"}}));
}

TEST_F(CursorChangesTest, RowsPutThroughAReadWholeCursorJoinItsResult) {
    a_cmdseq_conn* conn = start_with_table(4);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(immediate(conn, "CREATE TABLE d(id INTEGER PRIMARY KEY, name VARCHAR(20) DEFAULT 'dflt', score INT)"),
              CS_REQ_OK);
    for (uint16_t options : {kKeyset, kStatic}) {
        SCOPED_TRACE(options == kKeyset ? "keyset-driven" : "static");
        const int32_t base = options == kKeyset ? 10 : 20;
        a_cmdseq_cursor* c = open_query(conn, "SELECT id, name, score FROM d ORDER BY id", options);
        // Two rows, the second's name left out.
        Vars in({{CS_HOST_INT, 0, 4, int_bytes(base)},
                 {CS_HOST_CHARZ, 0, 20, text_bytes("put", 20)},
                 {CS_HOST_INT, 0, 4, int_bytes(base * 10)},
                 {CS_HOST_INT, 0, 4, int_bytes(base + 1)},
                 {CS_HOST_CHARZ, 0, 20, Bytes(20), false},
                 {CS_HOST_INT, 0, 4, int_bytes(base * 10 + 10)}});
        a_cmdseq_put_req r;
        ASSERT_EQ(put(conn, c, &in, 2, &r), CS_REQ_OK) << status.code;
        // The result held the keyset round's rows before (none the first time).
        const uint32_t before = options == kKeyset ? 0 : 2;
        EXPECT_EQ(r.value23, before + 1);
        for (uint32_t k = 0; k < 2; ++k) {
            RowVars vars(1, 20);
            ASSERT_TRUE(cs_reply_received(
                fetch(conn, c, vars.set(), static_cast<int32_t>(r.value23 + k), 1, 0, kBookmark).result))
                << status.code;
            EXPECT_EQ(vars.id(0), base + static_cast<int32_t>(k));
            EXPECT_EQ(vars.name(0), k == 0 ? "put" : "dflt");
        }
        EXPECT_EQ(close(conn, c, "c1"), CS_REQ_OK);
    }
    // A result read as it is needed answers the last rowid, as before.
    a_cmdseq_cursor* plain = open_query(conn, "SELECT id, name, score FROM d ORDER BY id", 0);
    Vars in({{CS_HOST_INT, 0, 4, int_bytes(99)}, {CS_HOST_CHARZ, 0, 20, text_bytes("p", 20)},
             {CS_HOST_INT, 0, 4, int_bytes(1)}});
    a_cmdseq_put_req r;
    ASSERT_EQ(put(conn, plain, &in, 1, &r), CS_REQ_OK) << status.code;
    EXPECT_EQ(r.value23, 99u);
    EXPECT_EQ(close(conn, plain, "c1"), CS_REQ_OK);
}

TEST_F(CursorChangesTest, APositionedUpdateOfAJoinIsRefused) {
    a_cmdseq_conn* conn = start_with_table(3);
    ASSERT_NE(conn, nullptr);
    make_table(conn, 3, "u");
    a_cmdseq_cursor* c =
        open_query(conn, "SELECT t.id, t.name, u.score FROM t, u WHERE u.id = t.id ORDER BY t.id", kStatic);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    Vars values({{CS_HOST_INT, 0, 4, int_bytes(1)},
                 {CS_HOST_CHARZ, 0, 20, text_bytes("joined", 20)},
                 {CS_HOST_INT, 0, 4, int_bytes(5)}});
    EXPECT_EQ(update(conn, c, &values), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -300);
    EXPECT_EQ(sqlite_rows("SELECT name FROM t WHERE id = 1"), (std::vector<std::vector<std::string>>{{"row 1"}}));
}

}  // namespace
}  // namespace csrig
