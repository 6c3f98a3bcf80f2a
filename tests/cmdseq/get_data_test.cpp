// Long values read in pieces against the real stand-in server: text and
// binary values of the sizes around the item limits reassembled from
// pieces and read whole, the current row served from the cache and when it
// must not be, the prefetch switched off by a piece read, NULL, a second
// variable, and columns out of range.
#include <sqlite3.h>

#include <algorithm>

#include "tests/cmdseq/cursor_rig.h"
#include "tests/cmdseq/fetch_rig.h"

namespace csrig {
namespace {

const uint32_t kSizes[] = {0, 1, 250, 251, 65536, 1048576};

class GetDataTest : public FetchServerTest {
protected:
    // b(id, txt, bin): row k has text and binary values of kSizes[k - 1]
    // bytes, and one row of NULLs after them.
    void make_values(a_cmdseq_conn* conn) {
        ASSERT_EQ(immediate(conn, "CREATE TABLE b(id INTEGER PRIMARY KEY, txt TEXT, bin BLOB)"), CS_REQ_OK);
        int id = 1;
        for (uint32_t n : kSizes) {
            const std::string k = std::to_string(n);
            // randomblob() gives one byte for 0.
            const std::string text = n == 0 ? "''" : "substr(hex(randomblob(" + k + ")), 1, " + k + ")";
            const std::string blob = n == 0 ? "X''" : "randomblob(" + k + ")";
            ASSERT_EQ(immediate(conn, "INSERT INTO b VALUES(" + std::to_string(id++) + ", " + text + ", " + blob + ")"),
                      CS_REQ_OK)
                << status.code;
        }
        ASSERT_EQ(immediate(conn, "INSERT INTO b VALUES(" + std::to_string(id) + ", NULL, NULL)"), CS_REQ_OK);
        uint32_t count = 0;
        i_cs_StatusReset(&status, conn);
        ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    }
    // The bytes SQLite itself holds in the column of row `id`.
    Bytes stored(const char* column, int id) const {
        Bytes out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(wire::database_store(db_file()).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = std::string("SELECT ") + column + " FROM b WHERE id = " + std::to_string(id);
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
            out.assign(p, p + sqlite3_column_bytes(stmt, 0));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }
    struct Piece {
        int result = 0;
        int32_t code = 0;
        Bytes bytes;
        uint32_t out_length = 0;
        int32_t indicator = 0;
    };
    // One get data of `column` at `offset` into a variable of the type and
    // length (and a second variable when given).
    Piece get(a_cmdseq_conn* conn, a_cmdseq_cursor* c, uint16_t column, uint32_t offset, int16_t type,
              uint32_t length, bool indicator = true, Vars* second = nullptr) {
        Vars::Shape shape{type, 0, length, Bytes(length)};
        shape.indicator = indicator;
        Vars v({shape});
        a_cmdseq_get_data_req r;
        r.cursor = c;
        r.column = column;
        r.offset = offset;
        r.value = v.at(1);
        r.second = second != nullptr ? second->at(1) : nullptr;
        i_cs_StatusReset(&status, conn);
        Piece p;
        p.result = i_cs_GetData(conn, &status, &r);
        p.code = status.code;
        p.out_length = r.out_length;
        p.indicator = v.indicators[0];
        const Bytes all = v.value(0);
        // A text or binary piece is as long as its length result says, up
        // to its variable (a cut one's says what was left); a fixed value
        // fills its variable. Value 1 is the server's count, not the piece's.
        uint32_t n = static_cast<uint32_t>(all.size());
        if (i_cs_IsVariableType(type)) n = v.lengths[0] != 77 ? std::min(v.lengths[0], length) : 0;
        p.bytes.assign(all.begin(), all.begin() + (n < all.size() ? n : all.size()));
        EXPECT_TRUE(v.guarded(0));
        return p;
    }
};

TEST_F(GetDataTest, PiecesAndWholeValuesReassembleToTheSource) {
    start();
    ASSERT_TRUE(server->started());
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    make_values(conn);
    a_cmdseq_cursor* c = open_query(conn, "SELECT txt, bin FROM b ORDER BY id");
    for (size_t k = 0; k < std::size(kSizes); ++k) {
        const uint32_t size = kSizes[k];
        SCOPED_TRACE("value of " + std::to_string(size) + " bytes");
        ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK) << status.code;
        const struct {
            uint16_t column;
            const char* name;
            int16_t type;
        } columns[] = {{1, "txt", CS_HOST_LONG_CHAR}, {2, "bin", CS_HOST_LONG_BINARY}};
        for (const auto& col : columns) {
            SCOPED_TRACE(col.name);
            const Bytes source = stored(col.name, static_cast<int>(k + 1));
            ASSERT_EQ(source.size(), size);
            // In pieces of 250 bytes, up to "row not found" past the end.
            Bytes joined;
            for (uint32_t offset = 0;; offset += 250) {
                const Piece p = get(conn, c, col.column, offset, col.type, 250);
                if (p.result == CS_REQ_WARNING && p.code == CS_WARN_ROW_NOT_FOUND) break;
                // A piece the value goes on after is cut by its variable.
                const bool more = size > offset + 250;
                ASSERT_EQ(p.result, more ? CS_REQ_WARNING : CS_REQ_OK) << p.code << " at " << offset;
                if (more) {
                    EXPECT_EQ(p.code, CS_WARN_TRUNCATED);
                }
                EXPECT_EQ(p.out_length, size);
                joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
                if (size == 0) break;
                ASSERT_LT(offset, size + 250u);
            }
            EXPECT_TRUE(joined == source);
            // Whole, into a variable as long as the value.
            const Piece whole = get(conn, c, col.column, 0, col.type, size == 0 ? 1 : size);
            ASSERT_EQ(whole.result, CS_REQ_OK) << whole.code;
            EXPECT_TRUE(whole.bytes == source);
            EXPECT_EQ(whole.out_length, size);
        }
        // Pieces stop the prefetch for the cursor.
        if (size > 250) {
            EXPECT_TRUE(c->fetch_flags & CS_FETCH_NO_PREFETCH);
        }
    }
    // The row of NULLs: -1 with an indicator, -181 without.
    ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK);
    const Piece null_value = get(conn, c, 1, 0, CS_HOST_LONG_CHAR, 10);
    EXPECT_EQ(null_value.result, CS_REQ_OK);
    EXPECT_EQ(null_value.indicator, -1);
    const Piece no_indicator = get(conn, c, 2, 0, CS_HOST_LONG_BINARY, 10, false);
    EXPECT_EQ(no_indicator.result, CS_REQ_ERROR);
    EXPECT_EQ(no_indicator.code, CS_ERR_NO_INDICATOR);
}

TEST_F(GetDataTest, TheCurrentRowFromTheCacheAndWhenItMustNotBe) {
    start();
    ASSERT_TRUE(server->started());
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(immediate(conn, "CREATE TABLE s(id INTEGER PRIMARY KEY, v VARCHAR(40))"), CS_REQ_OK);
    for (int k = 1; k <= 4; ++k)
        ASSERT_EQ(
            immediate(conn, "INSERT INTO s VALUES(" + std::to_string(k) + ", '" + std::string(30, 'a' + k) + "')"),
            CS_REQ_OK);
    a_cmdseq_cursor* c = open_query(conn, "SELECT v, id FROM s ORDER BY id");
    LogFollower log(server->log_path());
    ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK);
    // The first read goes to the server and asks for the column, cut at 20
    // bytes, with every later row.
    Piece p = get(conn, c, 1, 0, CS_HOST_LONG_CHAR, 20);
    ASSERT_EQ(p.result, CS_REQ_WARNING) << p.code;
    EXPECT_EQ(p.bytes, Bytes(20, 'b'));
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_ROW_THROUGH);
    // The next row comes into the cache, its value cut at 20 of 30 bytes.
    ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK);
    ASSERT_NE(c->row_cache, nullptr);
    ASSERT_EQ(c->row_cache->rows_cached, 1u);
    (void)log.fresh();
    // Into 10 bytes the cached value does, cut: 101.
    p = get(conn, c, 1, 0, CS_HOST_LONG_CHAR, 10);
    EXPECT_EQ(p.result, CS_REQ_WARNING);
    EXPECT_EQ(p.code, CS_WARN_TRUNCATED);
    EXPECT_EQ(p.bytes, Bytes(10, 'c'));
    EXPECT_EQ(p.out_length, 30u);
    EXPECT_EQ(log.count(" getdata cursor="), 0u);
    // Into 50 bytes the cut value will not do: the server sends it whole.
    p = get(conn, c, 1, 0, CS_HOST_LONG_CHAR, 50);
    EXPECT_EQ(p.result, CS_REQ_OK);
    EXPECT_EQ(p.bytes, Bytes(30, 'c'));
    EXPECT_EQ(p.out_length, 30u);
    EXPECT_EQ(log.count(" getdata cursor="), 1u);
    // A second variable reads the value whole besides the piece.
    Vars second({{CS_HOST_LONG_CHAR, 0, 40, Bytes(40)}});
    p = get(conn, c, 1, 5, CS_HOST_LONG_CHAR, 4, true, &second);
    EXPECT_EQ(p.result, CS_REQ_WARNING);
    EXPECT_EQ(p.bytes, Bytes(4, 'c'));
    Bytes whole(30, 'c');
    whole.resize(40, 0);
    EXPECT_EQ(second.value(0), whole);
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_NO_PREFETCH);
    // Offset 1 goes to the server and stops prefetching too.
    c->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_NO_PREFETCH);
    (void)log.fresh();
    p = get(conn, c, 1, 1, CS_HOST_LONG_CHAR, 10);
    EXPECT_EQ(p.code, CS_WARN_TRUNCATED);
    EXPECT_EQ(p.bytes, Bytes(10, 'c'));
    EXPECT_EQ(log.count(" getdata cursor="), 1u);
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_NO_PREFETCH);
    // Columns 0 and past the last: -159 and nothing sent.
    for (uint16_t column : {0, 3}) {
        p = get(conn, c, column, 0, CS_HOST_LONG_CHAR, 10);
        EXPECT_EQ(p.result, CS_REQ_ERROR);
        EXPECT_EQ(p.code, CS_ERR_BAD_COLUMN_NUMBER);
    }
    EXPECT_EQ(log.count(" getdata cursor="), 0u);
    // Before the first row there is none to read from.
    a_cmdseq_cursor* fresh = open_query(conn, "SELECT v FROM s");
    p = get(conn, fresh, 1, 0, CS_HOST_LONG_CHAR, 10);
    EXPECT_EQ(p.result, CS_REQ_ERROR);
    EXPECT_EQ(p.code, CS_ERR_ROW_ERROR);
}

TEST_F(GetDataTest, AFixedValueFromTheCacheStaysWithinTheVariable) {
    // The cached integer goes into a variable of its own width only; a
    // variable of another fixed type is not served from the cache.
    start();
    ASSERT_TRUE(server->started());
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    make_table(conn, 4);
    a_cmdseq_cursor* c = open_query(conn, "SELECT score, name FROM t ORDER BY id");
    ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK);
    Piece p = get(conn, c, 1, 0, CS_HOST_INT, 4);
    ASSERT_EQ(p.result, CS_REQ_OK);
    ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK);
    LogFollower log(server->log_path());
    (void)log.fresh();
    p = get(conn, c, 1, 0, CS_HOST_INT, 4);
    EXPECT_EQ(p.result, CS_REQ_OK);
    EXPECT_EQ(p.bytes, le(20, 4));
    EXPECT_EQ(log.count(" getdata cursor="), 0u);
    p = get(conn, c, 1, 0, CS_HOST_SMALLINT, 2);
    EXPECT_EQ(p.result, CS_REQ_OK);
    EXPECT_EQ(p.bytes, le(20, 2));
    EXPECT_EQ(log.count(" getdata cursor="), 1u);
}

}  // namespace
}  // namespace csrig
