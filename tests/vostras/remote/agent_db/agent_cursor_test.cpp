// The agent's cursor (vostras/remote/agent_database.h) against real fenro9
// processes: 25 columns; values cut by the first fetch and read again;
// long binary and long varchar values in pieces (zero bytes, a length of
// whole pieces, NULL); the apply cursor's long values through its
// variables, byte for byte; what closing drops; values too long for a
// column; display lengths the server gives as 0 and 32767 and a value no
// column buffer holds; and every allocation of the open and the fetch
// failed in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;
using agent_test::id_text;

using Bytes = std::string;

// Bytes 0..255 over and over from `seed` on: zero bytes among them.
Bytes pattern(size_t n, int seed = 0) {
    Bytes b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return b;
}

std::string hex(const Bytes& b) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

Bytes value_of(const AgentColumnValue& v) {
    return v.is_null ? "(null)" : Bytes(reinterpret_cast<const char*>(v.data), v.length);
}

class AgentCursor : public AgentTest {
protected:
    AgentConnection* open(const char* name = "Apply") {
        AgentConnection* c = OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, name, 0);
        EXPECT_NE(c, nullptr);
        return c;
    }
    // The long column's value in pieces, each checked to be a whole piece
    // but the last.
    Bytes pieces(AgentConnection* c, int column, int* result = nullptr) {
        Bytes all;
        for (uint32_t offset = 0;; offset += AGENT_PIECE_SIZE) {
            AgentColumnValue v;
            const int r = GetLongColumnPiece(c, column, offset, &v);
            if (result != nullptr) *result = r;
            if (r != AGENT_OK)
                return r == AGENT_NO_MORE_ROWS && all.empty() ? "(null)" : all + "<" + std::to_string(r) + ">";
            all += value_of(v);
            if (v.length < AGENT_PIECE_SIZE) return all;
            if (offset > 1000000) return all + "<runaway>";
        }
    }
};

TEST_F(AgentCursor, TwentyFiveColumns) {
    start();
    {
        esqltest::ConnectedClient client(server());
        std::string create = "create table wide(c1 int";
        std::string insert = "insert into wide values (1";
        for (int i = 2; i <= 25; ++i) {
            create += ", c" + std::to_string(i) + (i % 2 == 0 ? " varchar(20)" : " int");
            insert += i % 2 == 0 ? ", 'text " + std::to_string(i) + "'" : ", " + std::to_string(i * 100);
        }
        client.run(create + ")");
        client.run(insert + ")");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select * from wide", &columns, 0, 0), AGENT_OK);
    EXPECT_EQ(columns, 25);
    ASSERT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_OK);
    for (int i = 0; i < 25; ++i) {
        AgentColumnValue v;
        ASSERT_EQ(GetAgentColumn(c.c, i, &v), AGENT_OK);
        const int n = i + 1;
        EXPECT_EQ(value_of(v), n == 1 ? "1" : n % 2 == 0 ? "text " + std::to_string(n) : std::to_string(n * 100)) << i;
    }
    EXPECT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_NO_MORE_ROWS);
    AgentColumnValue v;
    EXPECT_EQ(GetAgentColumn(c.c, 25, &v), AGENT_ERROR);
    EXPECT_EQ(GetAgentColumn(c.c, -1, &v), AGENT_ERROR);
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentCursor, AValueTheFirstFetchCutsIsReadAgain) {
    start();
    const Bytes long_text(300, 'x');
    {
        esqltest::ConnectedClient client(server());
        client.run("create table t(id int, v varchar(400), w varchar(10))");
        client.run("insert into t values (1, '" + long_text + "', 'short')");
        client.run("insert into t values (2, 'small', NULL)");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, v, w from t order by id", &columns, 0, 0), AGENT_OK);
    ASSERT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_OK);
    AgentColumnValue v;
    ASSERT_EQ(GetAgentColumn(c.c, 1, &v), AGENT_OK);
    EXPECT_EQ(value_of(v), long_text);
    ASSERT_EQ(GetAgentColumn(c.c, 2, &v), AGENT_OK);
    EXPECT_EQ(value_of(v), "short");
    // The row was fetched twice: once cut, once whole.
    EXPECT_EQ(server().count_log(" fetch cursor="), 2);
    ASSERT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_OK);
    ASSERT_EQ(GetAgentColumn(c.c, 1, &v), AGENT_OK);
    EXPECT_EQ(value_of(v), "small");
    ASSERT_EQ(GetAgentColumn(c.c, 2, &v), AGENT_OK);
    EXPECT_TRUE(v.is_null);
    EXPECT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_NO_MORE_ROWS);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentCursor, LongValuesAreReadInPieces) {
    start();
    const Bytes binary = pattern(10240, 3);
    const Bytes whole_pieces = pattern(3 * AGENT_PIECE_SIZE, 5);
    std::string text(10000 + 17, 'a');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    {
        esqltest::ConnectedClient client(server());
        client.run("create table blobs(id int, b long binary, t long varchar)");
        client.run("insert into blobs values (1, X'" + hex(binary) + "', '" + text + "')");
        client.run("insert into blobs values (2, X'" + hex(whole_pieces) + "', '')");
        client.run("insert into blobs values (3, NULL, NULL)");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, b, t from blobs order by id", &columns, 0, 0), AGENT_OK);
    ASSERT_EQ(columns, 3);
    const struct {
        Bytes b;
        Bytes t;
    } rows[] = {{binary, text}, {whole_pieces, ""}, {"(null)", "(null)"}};
    for (const auto& row : rows) {
        ASSERT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_OK);
        AgentColumnValue v;
        EXPECT_EQ(GetAgentColumn(c.c, 1, &v), AGENT_LONG_COLUMN);
        EXPECT_EQ(GetAgentColumn(c.c, 2, &v), AGENT_LONG_COLUMN);
        ASSERT_EQ(GetAgentColumn(c.c, 0, &v), AGENT_OK);
        const Bytes got_b = pieces(c.c, 1);
        EXPECT_EQ(got_b.size(), row.b.size());
        EXPECT_TRUE(got_b == row.b) << "row " << value_of(v);
        EXPECT_EQ(pieces(c.c, 2), row.t) << "row " << value_of(v);
    }
    EXPECT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_NO_MORE_ROWS);
    // A column that is no long one has no pieces.
    AgentColumnValue v;
    EXPECT_EQ(GetLongColumnPiece(c.c, 0, 0, &v), AGENT_ERROR);
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentCursor, TheApplyCursorPutsLongValuesThroughItsVariables) {
    start();
    {
        esqltest::ConnectedClient client(server());
        client.run("create table target(id int, name varchar(30), data long binary)");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, name, data from target", &columns, 1, 1), AGENT_OK);
    ASSERT_EQ(columns, 3);
    EXPECT_EQ(server().count_log(" variable create name=V2 kind=binary null"), 1);
    const Bytes data = pattern(10000 + 123, 11);
    auto set = [&](int column, const Bytes& value) {
        AgentColumnValue v;
        v.length = static_cast<uint32_t>(value.size());
        v.data = reinterpret_cast<const uint8_t*>(value.data());
        return SetAgentColumn(c.c, column, &v);
    };
    auto append = [&](const Bytes& piece) {
        AgentColumnValue v;
        v.length = static_cast<uint32_t>(piece.size());
        v.data = reinterpret_cast<const uint8_t*>(piece.data());
        return AppendLongColumnPiece(c.c, 2, &v);
    };
    // Row 1: the value in pieces of 2000, the last shorter.
    ASSERT_EQ(set(0, "1"), AGENT_OK);
    ASSERT_EQ(set(1, "first"), AGENT_OK);
    for (size_t at = 0; at < data.size(); at += AGENT_PIECE_SIZE)
        ASSERT_EQ(append(data.substr(at, AGENT_PIECE_SIZE)), AGENT_OK);
    ASSERT_EQ(PutAgentCursorRow(c.c, "Apply"), AGENT_OK) << testing::PrintToString(reports());
    // Row 2: a piece longer than the piece descriptor goes in parts.
    const Bytes big = pattern(4500, 29);
    ASSERT_EQ(set(0, "2"), AGENT_OK);
    ASSERT_EQ(set(1, "second"), AGENT_OK);
    ASSERT_EQ(append(big), AGENT_OK);
    ASSERT_EQ(PutAgentCursorRow(c.c, "Apply"), AGENT_OK);
    // Row 3: no pieces: NULL.
    ASSERT_EQ(set(0, "3"), AGENT_OK);
    AgentColumnValue null_value;
    null_value.is_null = 1;
    ASSERT_EQ(SetAgentColumn(c.c, 1, &null_value), AGENT_OK);
    ASSERT_EQ(PutAgentCursorRow(c.c, "Apply"), AGENT_OK);
    ASSERT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    ASSERT_EQ(CommitAgentConnection(c.c), AGENT_OK);
    // The 4500 bytes went as 2000, 2000 and 500.
    const std::vector<std::string> appends = log_after(" variable append name=V2 kind=binary size=");
    ASSERT_GE(appends.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(appends.end() - 3, appends.end()),
              (std::vector<std::string>{"2000", "4000", "4500"}));
    // Read back through a cursor of the layer's own.
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, name, data from target order by id", &columns, 0, 0), AGENT_OK);
    const struct {
        const char* name;
        Bytes data;
    } rows[] = {{"first", data}, {"second", big}, {"(null)", "(null)"}};
    for (const auto& row : rows) {
        ASSERT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_OK);
        AgentColumnValue v;
        ASSERT_EQ(GetAgentColumn(c.c, 1, &v), AGENT_OK);
        EXPECT_EQ(value_of(v), row.name);
        const Bytes got = pieces(c.c, 2);
        EXPECT_EQ(got.size(), row.data.size()) << row.name;
        EXPECT_TRUE(got == row.data) << row.name;
    }
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentCursor, ANullSetIntoAColumnGoesAsNull) {
    start();
    {
        esqltest::ConnectedClient client(server());
        client.run("create table strict(id int not null, v varchar(10) not null)");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, v from strict", &columns, 1, 1), AGENT_OK);
    const std::string one = "1", text = "kept";
    AgentColumnValue v;
    v.length = 1;
    v.data = reinterpret_cast<const uint8_t*>(one.data());
    ASSERT_EQ(SetAgentColumn(c.c, 0, &v), AGENT_OK);
    v.length = 4;
    v.data = reinterpret_cast<const uint8_t*>(text.data());
    ASSERT_EQ(SetAgentColumn(c.c, 1, &v), AGENT_OK);
    ASSERT_EQ(PutAgentCursorRow(c.c, "Apply"), AGENT_OK);
    // The buffer still holds "kept", yet NULL is what goes: the server
    // refuses it rather than taking the old bytes.
    AgentColumnValue null_value;
    null_value.is_null = 1;
    ASSERT_EQ(SetAgentColumn(c.c, 1, &null_value), AGENT_OK);
    EXPECT_EQ(PutAgentCursorRow(c.c, "Apply"), AGENT_ERROR);
    const std::vector<std::string> r = reports();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].rfind("ID 6678: -195|", 0), 0u) << r[0];
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    ASSERT_EQ(CommitAgentConnection(c.c), AGENT_OK);
    esqltest::ConnectedClient client(server());
    EXPECT_EQ(client.value("select count(*) || ':' || group_concat(v) from strict"), "1:kept");
}

TEST_F(AgentCursor, ClosingDropsTheVariablesAndStatements) {
    start();
    {
        esqltest::ConnectedClient client(server());
        client.run("create table two(id int, a long binary, b long varchar)");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, a, b from two", &columns, 1, 1), AGENT_OK);
        ASSERT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
        // The drops go with the next request.
        ASSERT_EQ(ExecuteAgentStatement(c.c, "select 1"), AGENT_OK);
        EXPECT_EQ(server().count_log(" variable create name=V1 "), round);
        EXPECT_EQ(server().count_log(" variable drop name=V1 "), round);
        EXPECT_EQ(server().count_log(" variable drop name=V2 "), round);
        // The cursor's statement and the four of its variables.
        EXPECT_EQ(server().count_log(" drop statement="), 5 * round);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentCursor, AValueTooLongForItsColumnIsRefused) {
    start();
    {
        esqltest::ConnectedClient client(server());
        client.run("create table t(id int, v varchar(40000))");
        client.commit();
    }
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select id, v from t", &columns, 1, 1), AGENT_OK);
    const struct {
        size_t length;
        int result;
    } cases[] = {{AGENT_COLUMN_MAX, AGENT_OK}, {AGENT_COLUMN_MAX + 1, AGENT_ERROR}, {40000, AGENT_ERROR},
                 {65536 + 5, AGENT_ERROR}, {300, AGENT_OK}};
    for (const auto& k : cases) {
        const Bytes value(k.length, 'v');
        AgentColumnValue v;
        v.length = static_cast<uint32_t>(value.size());
        v.data = reinterpret_cast<const uint8_t*>(value.data());
        EXPECT_EQ(SetAgentColumn(c.c, 1, &v), k.result) << k.length;
        const std::vector<std::string> r = reports();
        if (k.result == AGENT_OK) {
            EXPECT_TRUE(r.empty());
            // What the column holds now is the value, whole.
            AgentColumnValue back;
            ASSERT_EQ(GetAgentColumn(c.c, 1, &back), AGENT_OK);
            EXPECT_EQ(back.length, k.length);
        } else {
            EXPECT_EQ(r, (std::vector<std::string>{id_text(6680, {std::to_string(k.length), "1", "32765"})}));
            // The column keeps what it had: nothing cut, nothing wrapped.
            AgentColumnValue back;
            ASSERT_EQ(GetAgentColumn(c.c, 1, &back), AGENT_OK);
            EXPECT_EQ(back.length, AGENT_COLUMN_MAX);
        }
    }
    // The one that fitted goes in whole.
    const Bytes value(AGENT_COLUMN_MAX, 'w');
    AgentColumnValue v;
    v.length = static_cast<uint32_t>(value.size());
    v.data = reinterpret_cast<const uint8_t*>(value.data());
    ASSERT_EQ(SetAgentColumn(c.c, 1, &v), AGENT_OK);
    const Bytes one = "9";
    AgentColumnValue id;
    id.length = 1;
    id.data = reinterpret_cast<const uint8_t*>(one.data());
    ASSERT_EQ(SetAgentColumn(c.c, 0, &id), AGENT_OK);
    ASSERT_EQ(PutAgentCursorRow(c.c, "Apply"), AGENT_OK);
    ASSERT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    ASSERT_EQ(CommitAgentConnection(c.c), AGENT_OK);
    esqltest::ConnectedClient client(server());
    EXPECT_EQ(client.value("select length(v) from t where id = 9"), std::to_string(AGENT_COLUMN_MAX));
}

TEST_F(AgentCursor, DisplayLengthsAndValuesTheServerGives) {
    // A column described with room for nothing, one with 32767, and one
    // whose value no column buffer holds.
    start("match select narrow\nrows=SELECT CAST('a little text' AS VARCHAR(0)), CAST('wide' AS VARCHAR(32767))\n"
          "match select huge\nrows=SELECT 1, CAST(printf('%.40000c', 'h') AS VARCHAR(40000))\n");
    Connection c(open());
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select narrow", &columns, 0, 0), AGENT_OK);
    ASSERT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_OK);
    AgentColumnValue v;
    ASSERT_EQ(GetAgentColumn(c.c, 0, &v), AGENT_OK);
    EXPECT_EQ(value_of(v), "a little text");
    ASSERT_EQ(GetAgentColumn(c.c, 1, &v), AGENT_OK);
    EXPECT_EQ(value_of(v), "wide");
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
    // Read again at the largest size, still cut: reported, 1.
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply", "select huge", &columns, 0, 0), AGENT_OK);
    EXPECT_EQ(FetchAgentCursor(c.c, "Apply"), AGENT_ERROR);
    const std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind(id_text(6678, {"101", ""}), 0), 0u) << r[0];
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);
}

TEST_F(AgentCursor, EveryAllocationOfTheOpenAndTheFetchFailedInTurn) {
    start();
    {
        esqltest::ConnectedClient client(server());
        client.run("create table t(id int, v varchar(400), d long binary)");
        client.run("insert into t values (1, '" + std::string(300, 'q') + "', X'00FF')");
        client.commit();
    }
    Connection c(open());
    int created_before = 0;
    for (int long_as_variables : {0, 1}) {
        for (int n = 1;; ++n) {
            int r = 0, columns = 0;
            bool reached = false;
            {
                vostras_test::NthAllocation fail(n);
                r = OpenAgentCursor(c.c, "Apply", "select id, v, d from t", &columns, long_as_variables,
                                    long_as_variables);
                if (r == AGENT_OK) r = FetchAgentCursor(c.c, "Apply");
                reached = fail.reached();
            }
            const std::vector<std::string> said = reports();
            EXPECT_TRUE(r == AGENT_OK || r == AGENT_NO_MEMORY) << n << " " << r << testing::PrintToString(said);
            if (r == AGENT_OK) {
                AgentColumnValue v;
                EXPECT_EQ(GetAgentColumn(c.c, 1, &v), AGENT_OK);
                EXPECT_EQ(value_of(v), std::string(300, 'q'));
            }
            EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK) << n << testing::PrintToString(reports());
            if (!reached) break;
            ASSERT_LT(n, 100);
        }
        // Every variable made was dropped again.
        ASSERT_EQ(ExecuteAgentStatement(c.c, "select 1"), AGENT_OK);
        const int created = server().count_log(" variable create name=");
        EXPECT_EQ(created, server().count_log(" variable drop name="));
        EXPECT_GE(created, created_before);
        created_before = created;
    }
}

}  // namespace
