// Test equipment for cursor requests against the real stand-in server: a
// fenro9 process on a SQLite database file in the test's folder, client
// connections to it, statements prepared and cursors opened on them, what
// the server's item log said, and SQLite's own reading of the same file to
// compare with. The cursor records live as long as the fixture and every
// connection is ended before they go, so no list ever points at a record
// that is gone.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "tests/cmdseq/bind_vars.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"

namespace csrig {

class ServerCursorTest : public ClientEnvTest {
protected:
    std::unique_ptr<wire::StandInServer> server;
    std::vector<a_cmdseq_conn*> conns;
    std::deque<a_cmdseq_cursor> cursors;
    std::deque<a_cmdseq_statement> statements;

    std::string db_name = "curs.db";
    std::string db_file() const { return clean.dir.file(db_name); }

    // The server on the database, with further arguments; a loop over cases
    // gives each a database of its own.
    void start(const std::vector<std::string>& extra = {}, const std::string& name = "curs.db") {
        db_name = name;
        std::vector<std::string> args{"-n", "curs", "-zr-create", db_file()};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        disconnect_all();
        server.reset();
        ClientEnvTest::TearDown();
    }
    // Ends every connection made, as one case of a loop ends.
    void disconnect_all() {
        for (a_cmdseq_conn* c : conns) (void)i_cs_ClientDisconnect(&client, c);
        conns.clear();
    }
    a_cmdseq_conn* connect(const std::string& more = "") {
        const std::string text = "UID=DBA;PWD=sql;ENG=curs;" + more + links(server->port());
        a_cmdseq_conn* conn = nullptr;
        EXPECT_EQ(i_cs_ClientConnect(&client, text.c_str(), &conn), CS_REQ_OK) << status.code;
        if (conn != nullptr) conns.push_back(conn);
        return conn;
    }
    int immediate(a_cmdseq_conn* conn, const std::string& sql) {
        a_cmdseq_execute_immediate x{sql.c_str(), static_cast<int32_t>(sql.size())};
        i_cs_StatusReset(&status, conn);
        return i_cs_ExecuteImmediate(conn, &status, &x);
    }
    // A table t(id, name, score) of `rows` rows: id k, name "row k", score k * 10.
    void make_table(a_cmdseq_conn* conn, int rows, const std::string& table = "t") {
        ASSERT_EQ(immediate(conn, "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, name VARCHAR(20), score INT)"),
                  CS_REQ_OK)
            << status.code;
        for (int k = 1; k <= rows; ++k)
            ASSERT_EQ(immediate(conn, "INSERT INTO " + table + " VALUES(" + std::to_string(k) + ", 'row " +
                                          std::to_string(k) + "', " + std::to_string(k * 10) + ")"),
                      CS_REQ_OK);
        uint32_t count = 0;
        i_cs_StatusReset(&status, conn);
        ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    }
    // The server on `db` and a connection to it (with `more` in its
    // connection string) with t of `rows` rows; NULL when that fails.
    a_cmdseq_conn* start_with_table(int rows, const std::vector<std::string>& extra = {},
                                    const std::string& db = "curs.db", const std::string& more = "") {
        start(extra, db);
        if (server == nullptr || !server->started()) return nullptr;
        a_cmdseq_conn* conn = connect(more);
        if (conn != nullptr) make_table(conn, rows);
        return ::testing::Test::HasFatalFailure() ? nullptr : conn;
    }
    a_cmdseq_statement* prepare(a_cmdseq_conn* conn, const std::string& sql) {
        statements.emplace_back();
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_Prepare(conn, &status, &statements.back(), &t), CS_REQ_OK) << status.code;
        return &statements.back();
    }
    // Prepared and its result described: the connection keeps the
    // description as its described statement's.
    a_cmdseq_statement* prepare_described(a_cmdseq_conn* conn, const std::string& sql) {
        statements.emplace_back();
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        a_cmdseq_describe d;
        d.want_output = 1;
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_PrepareDescribe(conn, &status, &statements.back(), &t, &d), CS_REQ_OK) << status.code;
        EXPECT_TRUE(conn->flags & CS_CONN_DESCRIPTION_KEPT);
        return &statements.back();
    }
    // A cursor record as its owner declares it on the statement.
    a_cmdseq_cursor* cursor_on(const a_cmdseq_statement* st) {
        cursors.emplace_back();
        a_cmdseq_cursor* c = &cursors.back();
        *c = a_cmdseq_cursor{};
        c->statement = st->handle;
        c->env = &env;
        return c;
    }
    int open(a_cmdseq_conn* conn, a_cmdseq_cursor* c, const char* name, uint16_t options = 0,
             const a_cmdseq_bind_set* input = nullptr, a_cmdseq_open_req* out = nullptr) {
        a_cmdseq_open_req r;
        r.name = name;
        r.options = options;
        r.input = input;
        r.cursor = c;
        i_cs_StatusReset(&status, conn);
        const int result = i_cs_OpenCursor(conn, &status, &r);
        if (out != nullptr) *out = r;
        return result;
    }
    int open_fetch(a_cmdseq_conn* conn, a_cmdseq_cursor* c, const char* name, a_cmdseq_bind_set* output,
                   uint16_t rows, uint16_t options = 0) {
        a_cmdseq_open_req r;
        r.name = name;
        r.options = options;
        r.cursor = c;
        i_cs_StatusReset(&status, conn);
        return i_cs_OpenCursorFetch(conn, &status, &r, output, rows);
    }
    int close(a_cmdseq_conn* conn, a_cmdseq_cursor* c, const char* name) {
        a_cmdseq_close_req r{name, c};
        i_cs_StatusReset(&status, conn);
        return i_cs_CloseCursor(conn, &status, &r);
    }
    // A positioned update of the cursor's current row with `values`.
    int update(a_cmdseq_conn* conn, a_cmdseq_cursor* c, Vars* values) {
        a_cmdseq_update_req r;
        r.cursor = c;
        r.values = &values->set;
        i_cs_StatusReset(&status, conn);
        return i_cs_UpdateRow(conn, &status, &r);
    }
    int ping(a_cmdseq_conn* conn) {
        i_cs_StatusReset(&status, conn);
        return i_cs_Ping(conn, &status);
    }
    static bool listed(const a_cmdseq_conn* conn, const a_cmdseq_cursor* c) {
        for (const a_cmdseq_cursor_node* n = conn->cursors; n != nullptr; n = n->next)
            if (n->cursor == c) return true;
        return false;
    }
    static size_t listed_count(const a_cmdseq_conn* conn) {
        size_t n = 0;
        for (const a_cmdseq_cursor_node* k = conn->cursors; k != nullptr; k = k->next) ++n;
        return n;
    }

    // A number as the item log shows it inside an item's data.
    static std::string hex_le(uint32_t value, int bytes) {
        std::string out;
        char two[3];
        for (int i = 0; i < bytes; ++i) {
            snprintf(two, sizeof two, "%02x", (value >> (8 * i)) & 0xff);
            out += two;
        }
        return out;
    }
    // The item log from line `from` on.
    std::vector<std::string> log_from(size_t from) const {
        std::vector<std::string> lines = server->log_lines();
        if (from >= lines.size()) return {};
        return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
    }
    size_t log_size() const { return server->log_lines().size(); }
    static size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    // The tags of the items the server received, in order.
    static std::vector<int> item_tags(const std::vector<std::string>& lines) {
        std::vector<int> tags;
        for (const std::string& l : lines) {
            const size_t at = l.find(" tag=");
            if (at != std::string::npos && (l.find(" item ") != std::string::npos || l.find(" long ") != std::string::npos))
                tags.push_back(std::stoi(l.substr(at + 5)));
        }
        return tags;
    }

    // What SQLite itself reads from the database's store: each row's columns as text
    // ("NULL" for none).
    std::vector<std::vector<std::string>> sqlite_rows(const std::string& sql) const {
        std::vector<std::vector<std::string>> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(wire::database_store(db_file()).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* t = sqlite3_column_text(stmt, i);
                row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }
};

}  // namespace csrig
