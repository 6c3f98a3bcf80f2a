// The client request adapter: the status rule as a table, the rules of
// what chunked and cursor requests send, and the wrappers against a real
// stand-in server (a link lost mid-reply, -308 without a request after it,
// 10,000 parameter rows sent in chunks, chunks after one that matched
// nothing or changed many rows).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_desc.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::OdbcEnv;
using odbc_test::ServerEnv;

class RequestRules : public OdbcEnv {};

TEST_F(RequestRules, ClientStatusesAsCodes) {
    struct Case {
        int client_status;
        int32_t code_before;  // what the block held
        int32_t result;
        const char* odbc3;    // the block's state after; NULL: as before
        bool released;
    };
    const Case cases[] = {
        {CS_REQ_OK, 0, 0, nullptr, false},
        {CS_REQ_LOST, 0, -85, "08S01", true},
        {CS_REQ_PROTOCOL, 0, -85, "08S01", true},
        {CS_REQ_ENDED, 0, -85, "08S01", true},
        // A server error already in the block is kept.
        {CS_REQ_LOST, -131, -131, "42000", true},
        {CS_REQ_LOST, 100, -85, "08S01", true},
        {CS_REQ_ERROR, -131, -131, "42000", false},
        {CS_REQ_WARNING, 100, 100, "42000", false},
        {CS_REQ_CLIENT_ERROR, -157, -157, "42000", false},
        {CS_REQ_NO_MEMORY, 0, -876, "HY001", true},
        {CS_REQ_INTERRUPTED, 0, -299, "HY008", false},
        {CS_REQ_FAILED, 0, -300, nullptr, false},
        {7, 0, -300, nullptr, false},
        {42, 0, -300, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.client_status << " over " << c.code_before);
        odbc_dbc* dbc = new_dbc();
        // The driver's reference alone: a connection with no session, whose
        // drop has nothing to close.
        auto* conn = new a_cmdseq_conn();
        conn->flags &= static_cast<uint8_t>(~CS_CONN_CONNECTED);
        dbc->client_connection = conn;
        dbc->status.code = c.code_before;
        memcpy(dbc->status.state_odbc3, "42000", 6);
        EXPECT_EQ(odbc_req_status(c.client_status, dbc, false), c.result);
        EXPECT_STREQ(dbc->status.state_odbc3, c.odbc3 != nullptr ? c.odbc3 : "42000");
        EXPECT_EQ(dbc->client_connection == nullptr, c.released);
        // Keeping the connection is the caller's choice.
        if (!c.released) {
            EXPECT_EQ(odbc_req_status(c.client_status, dbc, true), c.result);
        } else {
            auto* kept = new a_cmdseq_conn();
            kept->flags &= static_cast<uint8_t>(~CS_CONN_CONNECTED);
            dbc->client_connection = kept;
            dbc->status.code = 0;
            (void)odbc_req_status(c.client_status, dbc, true);
            EXPECT_EQ(dbc->client_connection, kept);
        }
        if (dbc->client_connection != nullptr) dbc->client_connection->release();
        dbc->client_connection = nullptr;
        EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
    }
}

TEST_F(RequestRules, EveryWrapperWithoutAClientConnectionAnswersNotConnected) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    char buffer[8] = "x";
    uint32_t affected = 7;
    const std::vector<std::pair<const char*, int32_t>> results = {
        {"commit", odbc_req_commit(dbc)},
        {"rollback", odbc_req_rollback(dbc)},
        {"disconnect", odbc_req_disconnect(dbc)},
        {"set option", odbc_req_set_option(dbc, "a", "b")},
        {"get option", odbc_req_get_option(dbc, "a", buffer, sizeof buffer)},
        {"run text", odbc_req_run_text(dbc, nullptr, "select 1", SQL_NTS)},
        {"prepare", odbc_req_prepare(stmt, "select 1", SQL_NTS, false, nullptr, nullptr)},
        {"execute", odbc_req_execute(stmt, 1, &affected)},
        {"open", odbc_req_open(stmt, 0, nullptr, nullptr, false)},
        {"close", odbc_req_close(stmt)},
        {"resume", odbc_req_resume(stmt)},
        {"update", odbc_req_update_row(stmt)},
        {"delete", odbc_req_delete_row(stmt)},
        {"put", odbc_req_put_rows(stmt, 2)},
        {"drop", odbc_req_drop_statement(stmt)},
        {"prepare aux", odbc_req_prepare_aux(stmt, "select 1")},
        {"execute aux", odbc_req_execute_aux(stmt, nullptr)},
        {"drop aux", odbc_req_drop_aux(stmt)},
        {"describe cursor", odbc_req_describe_cursor(stmt)},
    };
    for (const auto& [name, code] : results) EXPECT_EQ(code, -308) << name;
    EXPECT_STREQ(dbc->status.state_odbc3, "08S01");
    EXPECT_STREQ(dbc->status.state_odbc2, "08S01");
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(affected, 0u);
    odbc_req_cancel(dbc);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
}

// Put-rows without a client connection sends nothing and marks every row
// an error in the application's row-status array.
TEST_F(RequestRules, PutRowsWithoutAConnectionMarksEveryRow) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    auto* ird = static_cast<odbc_desc*>(odbc_handle_new(dbc, ODBC_HANDLE_DESC));
    ASSERT_NE(ird, nullptr);
    ird->alloc_type = ODBC_DESC_IMPLICIT;
    stmt->descriptors[3] = ird;
    SQLUSMALLINT statuses[4] = {77, 77, 77, 77};
    ASSERT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    EXPECT_EQ(odbc_req_put_rows(stmt, 3), -308);
    EXPECT_EQ(statuses[0], SQL_ROW_ERROR);
    EXPECT_EQ(statuses[2], SQL_ROW_ERROR);
    EXPECT_EQ(statuses[3], 77);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
}

TEST(RequestChunks, RowsPerChunk) {
    struct Case {
        uint32_t per_row, rows, threshold, chunk;
    };
    const Case cases[] = {
        {5, 10000, 32767, 6553},   // 32767 / 5
        {5, 6553, 32767, 6553},    // fits: one chunk
        {1, 32767, 32767, 32767},  // exactly at the limit
        {1, 32768, 32767, 32767},
        {0, 9, 32767, 9},          // no values: one request
        {32767, 3, 32767, 1},
        {40000, 3, 32767, 1},      // more values than a request holds: still a row
        {70000, 1, 32767, 1},
        {2, 16383, 32766, 16383},  // put: 32766 values still go at once
        {2, 16384, 32766, 16383},
    };
    for (const Case& c : cases)
        EXPECT_EQ(odbc_req_chunk_rows(c.per_row, c.rows, c.threshold), c.chunk)
            << c.per_row << " x " << c.rows << " over " << c.threshold;
}

TEST(RequestChunks, ResultOfTheChunks) {
    struct Case {
        std::vector<int32_t> codes;
        int32_t result;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0},
        {{100, 100}, 100},        // every chunk matched nothing
        {{100, 0}, 0},            // some matched
        {{0, 100}, 0},
        {{100, 0, 100}, 0},
        {{0, 121, 101}, 121},     // the first warning
        {{100, 101, 121}, 101},
        {{0, -131, 0}, -131},     // a negative code wins
        {{101, -85}, -85},
        {{-194}, -194},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        for (size_t i = 0; i < c.codes.size(); ++i) result = odbc_req_fold_chunk(result, c.codes[i], i == 0);
        EXPECT_EQ(result, c.result) << testing::PrintToString(c.codes);
    }
}

TEST(RequestCursor, OpenFlags) {
    struct Case {
        SQLULEN cursor_type, concurrency;
        bool newer, attr_1907;
        int32_t flags;
        bool isolation;
    };
    const Case cases[] = {
        {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, true, false, 0x4002, false},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, true, false, 0x1300, false},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, false, false, 0x1000, false},  // an older server: no dynamic bit
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER, true, false, 0x3080, false},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, true, false, 0x3600, false},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, false, false, 0x1400, false},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, false, true, 0x00C2, true},
        {SQL_CURSOR_FORWARD_ONLY, 0, true, false, -1, false},
        {SQL_CURSOR_FORWARD_ONLY, 5, true, false, -1, false},
        {7, SQL_CONCUR_READ_ONLY, true, false, -1, false},
    };
    for (const Case& c : cases) {
        bool isolation = !c.isolation;
        EXPECT_EQ(odbc_req_open_flags(odbc_cursor_code(c.cursor_type), c.concurrency, c.newer, c.attr_1907,
                                      &isolation),
                  c.flags)
            << c.cursor_type << "/" << c.concurrency << " newer " << c.newer;
        EXPECT_EQ(isolation, c.isolation && c.flags >= 0);
    }
}

TEST(RequestCursor, FetchBitsAndTheForUpdateMark) {
    struct Bits {
        uint32_t options;
        bool bookmarks;
        uint16_t bits;
    };
    const Bits bits[] = {
        {0x1, false, 0x1}, {0x2, true, 0x0},  {0x4, true, 0x5},   {0x4, false, 0x1},
        {0x8, false, 0x8}, {0x10, false, 0x10}, {0x1 | 0x8 | 0x10, true, 0x19}, {0x2 | 0x10, true, 0x10},
    };
    for (const Bits& b : bits)
        EXPECT_EQ(odbc_req_fetch_bits(b.options, b.bookmarks), b.bits) << b.options << " " << b.bookmarks;
    struct Mark {
        bool asked;
        uint32_t count;
        bool name_read;
        int code;
        bool mark;
    };
    const Mark marks[] = {
        {true, 0, false, ODBC_CURSOR_CODE_FORWARD, true},
        {false, 1, true, ODBC_CURSOR_CODE_KEYSET, true},
        {false, 1, true, ODBC_CURSOR_CODE_FORWARD, false},
        {false, 0, true, ODBC_CURSOR_CODE_KEYSET, false},
        {false, 1, false, ODBC_CURSOR_CODE_STATIC, false},
    };
    for (const Mark& m : marks)
        EXPECT_EQ(odbc_req_for_update(m.asked, m.count, m.name_read, m.code), m.mark)
            << m.asked << m.count << m.name_read << m.code;
}

TEST(RequestHelpers, BoundAddress) {
    char buffer[400] = {};
    const SQLLEN offset = 8;
    EXPECT_EQ(odbc_bound_address(buffer, 4, 3, SQL_BIND_BY_COLUMN, nullptr), buffer + 12);
    EXPECT_EQ(odbc_bound_address(buffer, 4, 3, 20, nullptr), buffer + 60);
    EXPECT_EQ(odbc_bound_address(buffer, 4, 3, 20, &offset), buffer + 68);
    EXPECT_EQ(odbc_bound_address(buffer, 4, 0, SQL_BIND_BY_COLUMN, &offset), buffer + 8);
    EXPECT_EQ(odbc_bound_address(nullptr, 4, 3, 20, &offset), nullptr);
}

// ---- Against the stand-in ----

class RequestServer : public ServerEnv {
protected:
    // A statement of the connection prepared with the text.
    odbc_stmt* prepared(odbc_dbc* dbc, const char* text) {
        odbc_stmt* stmt = new_stmt(dbc);
        EXPECT_EQ(odbc_req_prepare(stmt, text, SQL_NTS, false, nullptr, nullptr), 0) << describe(dbc);
        return stmt;
    }
    // Integer parameters, `rows` rows of `values` each, entry after entry.
    struct Parameters {
        a_cmdseq_bind_set set{};
        std::vector<int32_t> data;
        Parameters(uint32_t rows, uint32_t values, const std::function<int32_t(uint32_t, uint32_t)>& value) {
            i_cs_BindSetInit(&set);
            EXPECT_EQ(i_cs_BindSetAlloc(&set, rows * values, 1), CS_BIND_OK);
            data.resize(size_t{rows} * values);
            uint32_t i = 0;
            for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
                data[i] = value(i / values, i % values);
                e->type = CS_HOST_INT;
                e->length = 4;
                e->row(0)->data = &data[i];
            }
        }
        ~Parameters() { i_cs_BindSetClear(&set); }
    };
    void run(odbc_dbc* dbc, const char* sql) {
        ASSERT_GE(odbc_req_run_text(dbc, nullptr, sql, SQL_NTS), 0) << sql << ": " << describe(dbc);
    }
};

TEST_F(RequestServer, TenThousandRowsOfFiveValuesGoInChunksOf6553) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a int, b int, c int, d int, e int)");
    odbc_stmt* stmt = prepared(dbc, "INSERT INTO t VALUES(?,?,?,?,?)");
    ASSERT_EQ(stmt->client_statement.input_count, 5);
    Parameters p(10000, 5, [](uint32_t row, uint32_t column) { return static_cast<int32_t>(row * 10 + column); });
    stmt->parameters = &p.set;
    a_cmdseq_bind_entry* first = p.set.first;
    const size_t executes = log_count(" tag=24 ");
    uint32_t affected = 0;
    EXPECT_EQ(odbc_req_execute(stmt, 10000, &affected), 0) << describe(dbc);
    EXPECT_EQ(affected, 10000u);
    EXPECT_EQ(log_count(" tag=24 ") - executes, 2u);
    // The rows of each execute request: its row ends.
    std::vector<size_t> chunk_rows;
    for (const std::string& line : server->log_lines()) {
        if (line.find(" tag=24 ") != std::string::npos) chunk_rows.push_back(0);
        else if (line.find(" tag=132 ") != std::string::npos && !chunk_rows.empty()) ++chunk_rows.back();
    }
    ASSERT_GE(chunk_rows.size(), 2u);
    EXPECT_EQ(chunk_rows[chunk_rows.size() - 2], 6553u);
    EXPECT_EQ(chunk_rows.back(), 3447u);
    // The set is as it was.
    EXPECT_EQ(p.set.count, 50000u);
    EXPECT_EQ(p.set.first, first);
    EXPECT_EQ(value(dbc, "SELECT COUNT(*) FROM t"), "10000");
    EXPECT_EQ(value(dbc, "SELECT SUM(e) FROM t WHERE a = 99990"), "99994");
    EXPECT_EQ(value(dbc, "SELECT COUNT(*) FROM t WHERE b = 65531"), "1");  // row 6553, the second chunk's first
    stmt->parameters = nullptr;
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

// Chunks after one that changed more rows than it had parameter rows, or
// one that matched nothing, still go.
TEST_F(RequestServer, EveryChunkGoesWhateverTheEarlierOnesChanged) {
    // Every statement request up to the first chunk is answered 100: the
    // connect's three, the table, its nine rows, then the first chunk.
    start({"execute.error=100,02000", "execute.count=14"});
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE u(k int, v int)");
    int32_t last = 0;
    for (int k = 1; k <= 3; ++k)
        for (int copy = 0; copy < 3; ++copy)
            last = odbc_req_run_text(dbc, nullptr, ("INSERT INTO u VALUES(" + std::to_string(k) + ", 0)").c_str(),
                                     SQL_NTS);
    // The count lines up: the last row's request was the 13th.
    ASSERT_EQ(last, 100);
    odbc_stmt* stmt = prepared(dbc, "UPDATE u SET v = v + 1 WHERE k = ?");
    // 40,000 rows of one value: chunks of 32767 and 7233 rows, the first
    // all for key 1 (3 rows each), the second for key 2.
    Parameters p(40000, 1, [](uint32_t row, uint32_t) { return row < 32767 ? 1 : 2; });
    stmt->parameters = &p.set;
    uint32_t affected = 0;
    const size_t executes = log_count(" tag=24 ");
    // The server's first chunk is answered 100: the result is the second's.
    EXPECT_EQ(odbc_req_execute(stmt, 40000, &affected), 0) << describe(dbc);
    EXPECT_EQ(log_count(" tag=24 ") - executes, 2u);
    EXPECT_EQ(value(dbc, "SELECT MIN(v) FROM u WHERE k = 2"), "7233");
    EXPECT_EQ(value(dbc, "SELECT MAX(v) FROM u WHERE k = 3"), "0");
    stmt->parameters = nullptr;
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

TEST_F(RequestServer, AChunkThatFailsEndsTheExecute) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE w(k int PRIMARY KEY)");
    odbc_stmt* stmt = prepared(dbc, "INSERT INTO w VALUES(?)");
    // Row 5 repeats row 4's key: the first chunk fails.
    Parameters p(40000, 1, [](uint32_t row, uint32_t) { return static_cast<int32_t>(row == 5 ? 4 : row); });
    stmt->parameters = &p.set;
    uint32_t affected = 0;
    const size_t executes = log_count(" tag=24 ");
    EXPECT_EQ(odbc_req_execute(stmt, 40000, &affected), -193) << describe(dbc);
    EXPECT_EQ(log_count(" tag=24 ") - executes, 1u);
    stmt->parameters = nullptr;
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

TEST_F(RequestServer, ALinkLostMidReplyReleasesTheConnectionOnce) {
    // The commit's reply stops after its first item and the link closes.
    start({"commit.close=1"});
    odbc_dbc* dbc = connected();
    ASSERT_NE(dbc->client_connection, nullptr);
    // The client records the loss itself (its -308 row, "08S01"); the rule
    // keeps that error.
    EXPECT_EQ(odbc_req_commit(dbc), -308);
    EXPECT_STREQ(dbc->status.state_odbc3, "08S01");
    EXPECT_EQ(dbc->client_connection, nullptr);
    // The server's own account of the close is written after the client
    // saw it.
    ASSERT_TRUE(server->wait_for_log(" closed by="));
    const size_t lines = server->log_lines().size();
    EXPECT_EQ(odbc_req_commit(dbc), -308);
    EXPECT_STREQ(dbc->status.state_odbc3, "08S01");
    EXPECT_STREQ(dbc->status.state_odbc2, "08S01");
    char option[20] = "x";
    EXPECT_EQ(odbc_req_get_option(dbc, "Isolation_level", option, sizeof option), -308);
    EXPECT_STREQ(option, "");
    // Nothing more reached the server.
    EXPECT_EQ(server->log_lines().size(), lines);
    // The handle connects again.
    (void)odbc_dbc_enter(dbc);
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"01002"});
    EXPECT_EQ(driver_connect(dbc, connection_string()), SQL_SUCCESS) << describe(dbc);
}

TEST_F(RequestServer, AServerErrorInTheBlockOutlivesTheLossBehindIt) {
    start({"commit.error=-210,42W18", "commit.close=2"});
    odbc_dbc* dbc = connected();
    EXPECT_EQ(odbc_req_commit(dbc), -210);
    EXPECT_EQ(dbc->client_connection, nullptr);
    EXPECT_EQ(odbc_req_commit(dbc), -308);
}

// A cursor opened, read in rowsets, moved and read in pieces, and closed.
TEST_F(RequestServer, CursorRowsThroughTheWrappers) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE f(a int, b varchar(40))");
    for (int i = 1; i <= 5; ++i)
        run(dbc, ("INSERT INTO f VALUES(" + std::to_string(i) + ", 'row " + std::to_string(i) + "')").c_str());
    odbc_stmt* stmt = prepared(dbc, "SELECT a, b FROM f ORDER BY a");
    // Fetching before the cursor is open asks nothing of the server.
    int32_t result = -1;
    const size_t lines = server->log_lines().size();
    EXPECT_EQ(odbc_req_fetch_rows(stmt, 1, 0x10, 1, &result, 0, false), -300);
    EXPECT_EQ(server->log_lines().size(), lines);
    uint32_t rows = 0;
    uint16_t granted = 0;
    ASSERT_EQ(odbc_req_open(stmt, 0, &rows, &granted, false), 0) << describe(dbc);
    stmt->result_state = 3;
    // A rowset of three rows of the first column.
    a_cmdseq_bind_set columns{};
    i_cs_BindSetInit(&columns);
    ASSERT_EQ(i_cs_BindSetAlloc(&columns, 1, 3), CS_BIND_OK);
    int32_t values[3] = {}, indicators[3] = {};
    for (int r = 0; r < 3; ++r) {
        columns.first->type = CS_HOST_INT;
        columns.first->length = 4;
        columns.first->row(r)->data = &values[r];
        columns.first->row(r)->indicator = &indicators[r];
    }
    stmt->columns = &columns;
    EXPECT_EQ(odbc_req_fetch_rows(stmt, 1, 0x10, 3, &result, 0, false), 0) << describe(dbc);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[2], 3);
    // On to the fourth row without values, then its text in pieces.
    EXPECT_EQ(odbc_req_fetch_position(stmt, 1, 0, 1), 0) << describe(dbc);
    a_cmdseq_bind_set piece{};
    i_cs_BindSetInit(&piece);
    ASSERT_EQ(i_cs_BindSetAlloc(&piece, 1, 1), CS_BIND_OK);
    char text[4] = {};
    int32_t indicator = 0;
    piece.first->type = CS_HOST_STRING;
    piece.first->qualifier = 1;
    piece.first->length = sizeof text;
    piece.first->row(0)->data = text;
    piece.first->row(0)->indicator = &indicator;
    uint32_t length = 0;
    EXPECT_EQ(odbc_req_get_data(stmt, 2, 0, piece.first, &length), 101) << describe(dbc);
    EXPECT_STREQ(text, "row");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(odbc_req_get_data(stmt, 2, 3, piece.first, &length), 0) << describe(dbc);
    EXPECT_STREQ(text, " 4");
    // One row is left, then none.
    const int32_t code = odbc_req_fetch_rows(stmt, 1, 0x10, 3, &result, 0, false);
    EXPECT_TRUE(code == 0 || code == 100) << code;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(odbc_req_fetch_rows(stmt, 1, 0x10, 3, &result, 0, false), 100);
    EXPECT_EQ(odbc_req_close(stmt), 0) << describe(dbc);
    i_cs_BindSetClear(&piece);
    stmt->columns = nullptr;
    i_cs_BindSetClear(&columns);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

// The status rule on what a real server answers to a commit.
TEST_F(RequestServer, WhatACommitReplyBecomes) {
    struct Case {
        const char* setting;
        int32_t code;
        const char* odbc3;
        bool kept;  // the client connection stays
    };
    const Case cases[] = {
        {"commit.error=-210,42W18", -210, "42W18", true},
        {"commit.error=200,01000", 200, "01000", true},
        // The server ends the connection with its record.
        {"commit.end=0", -308, "08003", false},
        // The link closes before the reply.
        {"commit.close=0", -308, "08S01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        start({c.setting});
        odbc_dbc* dbc = connected();
        EXPECT_EQ(odbc_req_commit(dbc), c.code);
        EXPECT_STREQ(dbc->status.state_odbc3, c.odbc3);
        EXPECT_EQ(dbc->client_connection != nullptr, c.kept);
        EXPECT_EQ(odbc_req_commit(dbc), c.kept ? c.code : -308);
    }
}

// A request cancelled from another thread while the server holds its reply
// back: -299, and the connection stays.
TEST_F(RequestServer, ACancelledRequestKeepsTheConnection) {
    // Long enough that a loaded machine cannot finish the commit before the
    // cancel reaches the server; the cancel cuts it short.
    start({"commit.delay=60000"});
    odbc_dbc* dbc = connected();
    // Cancelled once the server has this commit (the connect may have logged
    // one of its own); asked again until the commit returns, since a cancel
    // that meets no running request is dropped.
    const size_t commits_before = log_count(" tag=58 ");
    std::atomic<bool> done{false};
    std::thread canceller([this, dbc, commits_before, &done] {
        for (int i = 0; i < 1000 && log_count(" tag=58 ") <= commits_before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done.load()) {
            odbc_req_cancel(dbc);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const int32_t code = odbc_req_commit(dbc);
    done = true;
    canceller.join();
    EXPECT_EQ(code, -299);
    EXPECT_STREQ(dbc->status.state_odbc3, "HY008");
    EXPECT_STREQ(dbc->status.state_odbc2, "S1008");
    EXPECT_NE(dbc->client_connection, nullptr);
    char option[20] = "";
    EXPECT_EQ(odbc_req_get_option(dbc, "Isolation_level", option, sizeof option), 0) << describe(dbc);
}

// Rows put through an insert cursor, each with its row status.
TEST_F(RequestServer, PutRowsThroughACursor) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE p(a int)");
    odbc_stmt* stmt = prepared(dbc, "SELECT a FROM p");
    auto* ird = static_cast<odbc_desc*>(odbc_handle_new(dbc, ODBC_HANDLE_DESC));
    ASSERT_NE(ird, nullptr);
    ird->alloc_type = ODBC_DESC_IMPLICIT;
    stmt->descriptors[ODBC_SLOT_IRD] = ird;
    SQLUSMALLINT statuses[3] = {77, 77, 77};
    ASSERT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    uint32_t rows = 0;
    uint16_t granted = 0;
    ASSERT_EQ(odbc_req_open(stmt, 0, &rows, &granted, false), 0) << describe(dbc);
    Parameters p(3, 1, [](uint32_t row, uint32_t) { return static_cast<int32_t>(10 + row); });
    stmt->columns = &p.set;
    EXPECT_EQ(odbc_req_put_rows(stmt, 3), 0) << describe(dbc);
    for (SQLUSMALLINT s : statuses) EXPECT_EQ(s, SQL_ROW_ADDED);
    stmt->columns = nullptr;
    EXPECT_EQ(odbc_req_close(stmt), 0) << describe(dbc);
    EXPECT_EQ(value(dbc, "SELECT SUM(a) FROM p"), "33");
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

// A disconnect with a statement whose cursor is open closes the cursor and
// gives the statement back before the statement goes.
TEST_F(RequestServer, ADisconnectClosesAnOpenCursor) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE g(a int)");
    run(dbc, "INSERT INTO g VALUES(1)");
    odbc_stmt* stmt = prepared(dbc, "SELECT a FROM g");
    uint32_t rows = 0;
    uint16_t granted = 0;
    ASSERT_EQ(odbc_req_open(stmt, 0, &rows, &granted, false), 0) << describe(dbc);
    const size_t closes = log_count(" tag=34 ") + log_count(" tag=48 ");
    (void)odbc_dbc_enter(dbc);
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS) << describe(dbc);
    EXPECT_EQ(dbc->first_child, nullptr);
    EXPECT_GT(log_count(" tag=34 ") + log_count(" tag=48 "), closes);
}

// The driver's last unload with a cursor still open: the client connection
// gives its cursors up before the statements holding them are freed.
TEST_F(RequestServer, TheLastUnloadWithACursorOpen) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE h(a int)");
    odbc_stmt* stmt = prepared(dbc, "SELECT a FROM h");
    uint32_t rows = 0;
    uint16_t granted = 0;
    ASSERT_EQ(odbc_req_open(stmt, 0, &rows, &granted, false), 0) << describe(dbc);
    connections.clear();
    odbc_env_free_all();
    env = nullptr;
}

TEST_F(RequestServer, OptionsAndOneOffStatements) {
    start();
    odbc_dbc* dbc = connected();
    EXPECT_EQ(odbc_req_set_option(dbc, "Blocking", "Off"), 0) << describe(dbc);
    char value[20] = "";
    EXPECT_EQ(odbc_req_get_option(dbc, "Blocking", value, sizeof value), 0) << describe(dbc);
    EXPECT_STREQ(value, "Off");
    EXPECT_EQ(odbc_req_get_option(dbc, "Never_set", value, sizeof value), -200);
    EXPECT_STREQ(value, "");
    EXPECT_LT(odbc_req_run_text(dbc, nullptr, "SELEKT nonsense", SQL_NTS), 0);
    EXPECT_NE(dbc->client_connection, nullptr);
    // A length cuts the text.
    EXPECT_EQ(odbc_req_run_text(dbc, nullptr, "CREATE TABLE cut(a int)garbage", 23), 0) << describe(dbc);
    EXPECT_EQ(odbc_table_exists(dbc, "cut"), 1);
}

}  // namespace
