// Rows as the stand-in keeps and sends them, through the request layer
// against a real server: thousands of rows with texts of every length (some
// larger than the server's blocks of kept text) fetched in arrays through a
// forward-only cursor, which lets the rows behind the client go, and through
// a scrollable one, which keeps them all and is read again from the start
// after its end; and the conversions between what a column holds and the
// type the client asks for, with NULLs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_client.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"

namespace {

constexpr int kRows = 3000;
constexpr uint16_t kArray = 100;
// Longer than one of the server's blocks of kept text (64 KiB).
constexpr size_t kHuge = 70000;
constexpr uint32_t kTextRoom = kHuge + 16;

// The text of row i: its number and a tail of a length that varies, some
// rows far longer than a block, some empty, some NULL.
bool is_null(int i) { return i % 97 == 5; }
std::string text_of(int i) {
    if (i % 500 == 250) return std::string(kHuge, static_cast<char>('a' + i % 26));
    if (i % 7 == 0) return "";
    return std::to_string(i) + std::string(static_cast<size_t>(i * 37 % 300), static_cast<char>('a' + i % 26));
}

// One row of output variables in an array of `rows`: an INT and a text of
// its bytes.
struct Output {
    a_cmdseq_bind_set set{};
    std::vector<int32_t> ids, indicators;
    std::vector<uint32_t> lengths;
    std::vector<char> texts;
    explicit Output(uint16_t rows)
        : ids(rows), indicators(2 * rows), lengths(2 * rows), texts(static_cast<size_t>(rows) * kTextRoom) {
        i_cs_BindSetInit(&set);
        EXPECT_EQ(i_cs_BindSetAlloc(&set, 2, rows), CS_BIND_OK);
        a_cmdseq_bind_entry* id = set.first;
        a_cmdseq_bind_entry* text = id->next;
        id->type = CS_HOST_INT;
        id->length = 4;
        text->type = CS_HOST_VARBINARY;
        text->length = kTextRoom;
        for (uint16_t r = 0; r < rows; ++r) {
            id->row(r)->data = &ids[r];
            id->row(r)->indicator = &indicators[r];
            id->row(r)->length = &lengths[r];
            text->row(r)->data = &texts[static_cast<size_t>(r) * kTextRoom];
            text->row(r)->indicator = &indicators[rows + r];
            text->row(r)->length = &lengths[rows + r];
        }
    }
    ~Output() { i_cs_BindSetClear(&set); }
    // Checks array row r against result row `row` (from 1).
    void expect_row(uint16_t r, int row, uint16_t rows) const {
        const int i = row - 1;
        EXPECT_EQ(ids[r], i) << "row " << row;
        if (is_null(i)) {
            EXPECT_LT(indicators[rows + r], 0) << "row " << row;
            return;
        }
        EXPECT_GE(indicators[rows + r], 0) << "row " << row;
        const std::string want = text_of(i);
        ASSERT_EQ(lengths[rows + r], want.size()) << "row " << row;
        EXPECT_EQ(0, memcmp(&texts[static_cast<size_t>(r) * kTextRoom], want.data(), want.size())) << "row " << row;
    }
};

class FetchValues : public csrig::ClientEnvTest {
protected:
    std::unique_ptr<wire::StandInServer> server;
    a_cmdseq_conn* conn = nullptr;

    void SetUp() override {
        csrig::ClientEnvTest::SetUp();
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "vals", "-zr-create", clean.dir.file("vals.db")});
        ASSERT_TRUE(server->started());
        conn = dba_connection(server->port(), "vals");
        ASSERT_NE(conn, nullptr);
        uint32_t rows = 0;
        ASSERT_EQ(i_cs_ClientExecute(&client, conn, "CREATE TABLE r(id INT, t LONG VARCHAR, n INT, d DOUBLE, s VARCHAR(20))",
                                     &rows),
                  CS_REQ_OK);
        // Rows written one by one, each with its own text, in one
        // transaction.
        for (int i = 0; i < kRows; ++i) {
            const std::string t = is_null(i) ? "NULL" : "'" + text_of(i) + "'";
            const std::string sql = "INSERT INTO r VALUES(" + std::to_string(i) + ", " + t + ", " +
                                    (i % 3 == 0 ? "NULL" : std::to_string(i * 1000)) + ", " +
                                    std::to_string(i) + ".5, '" + std::to_string(i * 2) + "')";
            ASSERT_EQ(i_cs_ClientExecute(&client, conn, sql.c_str(), &rows), CS_REQ_OK) << sql.substr(0, 80);
        }
        i_cs_StatusReset(&status, conn);
        ASSERT_EQ(i_cs_Commit(conn, &status, nullptr), CS_REQ_OK);
    }
    void TearDown() override {
        if (conn != nullptr) {
            EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_OK);
        }
        server.reset();
        csrig::ClientEnvTest::TearDown();
    }

    // A cursor open on the statement with the options.
    struct Cursor {
        a_cmdseq_conn* conn = nullptr;
        a_cmdseq_statement statement{};
        a_cmdseq_cursor cursor{};
        bool ok = false;
        ~Cursor() {
            // Still open when a check stopped the test: out of the
            // connection's list before it goes.
            if (ok) i_cs_RemoveCursor(conn, &cursor);
            i_cs_ReleaseCursorResources(nullptr, &cursor);
        }
    };
    void open(Cursor* c, const char* sql, uint16_t options) {
        a_cmdseq_statement_text text{sql, static_cast<int32_t>(strlen(sql)), 0, 0};
        ASSERT_EQ(i_cs_Prepare(conn, &status, &c->statement, &text), CS_REQ_OK);
        c->cursor.statement = c->statement.handle;
        c->cursor.env = &env;
        a_cmdseq_open_req r;
        r.name = "vals";
        r.options = options;
        r.cursor = &c->cursor;
        ASSERT_EQ(i_cs_OpenCursor(conn, &status, &r), CS_REQ_OK);
        c->conn = conn;
        c->ok = true;
    }
    void close(Cursor* c) {
        a_cmdseq_close_req r{"vals", &c->cursor};
        EXPECT_EQ(i_cs_CloseCursor(conn, &status, &r), CS_REQ_OK);
        c->ok = false;
    }
    int fetch(Cursor* c, a_cmdseq_bind_set* out, int32_t offset, uint16_t rows, uint16_t flags, uint16_t* got) {
        a_cmdseq_fetch_req f;
        f.cursor = &c->cursor;
        f.output = out;
        f.offset = offset;
        f.rows = rows;
        f.flags = static_cast<uint16_t>(flags | CS_FETCH_REQ_OUTPUT);
        i_cs_StatusReset(&status, conn);
        const int r = i_cs_Fetch(conn, &status, &f);
        *got = f.out_rows;
        return r;
    }
    // Every row in arrays, checked; the rows read.
    int read_all(Cursor* c, Output* out) {
        int row = 0;
        for (;;) {
            uint16_t got = 0;
            const int r = fetch(c, &out->set, 1, kArray, 0, &got);
            for (uint16_t k = 0; k < got; ++k) out->expect_row(k, ++row, kArray);
            if (r == CS_REQ_WARNING && status.code == CS_WARN_ROW_NOT_FOUND) return row;
            if (r != CS_REQ_OK) {
                ADD_FAILURE() << "fetch failed: " << status.code;
                return row;
            }
        }
    }
};

TEST_F(FetchValues, AForwardOnlyCursorSendsEveryRowWhole) {
    Cursor c;
    open(&c, "SELECT id, t FROM r ORDER BY id", CS_CURSOR_OPT_FORWARD_ONLY | 0x0002);
    ASSERT_TRUE(c.ok);
    Output out(kArray);
    EXPECT_EQ(read_all(&c, &out), kRows);
    close(&c);
}

TEST_F(FetchValues, AScrollableCursorKeepsEveryRowAndReadsThemAgain) {
    Cursor c;
    open(&c, "SELECT id, t FROM r ORDER BY id", 0);
    ASSERT_TRUE(c.ok);
    Output out(kArray);
    EXPECT_EQ(read_all(&c, &out), kRows);
    // Back to rows read long ago, single and in arrays (into the same
    // variables: the cursor keeps the ones it was given).
    for (int row : {1, 251, 1751, kRows}) {
        uint16_t got = 0;
        ASSERT_EQ(fetch(&c, &out.set, row, 1, CS_FETCH_REQ_ABSOLUTE, &got), CS_REQ_OK) << row;
        ASSERT_EQ(got, 1u);
        out.expect_row(0, row, kArray);
    }
    uint16_t got = 0;
    ASSERT_EQ(fetch(&c, &out.set, 1201, kArray, CS_FETCH_REQ_ABSOLUTE, &got), CS_REQ_OK);
    ASSERT_EQ(got, kArray);
    for (uint16_t k = 0; k < got; ++k) out.expect_row(k, 1201 + k, kArray);
    close(&c);
}

// What a column holds, sent as the type asked for: integers as text bytes
// and as doubles, text of digits as an integer, doubles as text bytes and
// as integers, and NULL as NULL whatever is asked.
TEST_F(FetchValues, ValuesConvertToTheTypeAskedFor) {
    Cursor c;
    open(&c, "SELECT n, s, d, n, d FROM r WHERE id IN (3, 4) ORDER BY id", 0);
    ASSERT_TRUE(c.ok);
    a_cmdseq_bind_set set{};
    i_cs_BindSetInit(&set);
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 5, 1), CS_BIND_OK);
    char n_text[32] = {}, d_text[32] = {};
    int32_t s_int = 0, d_int = 0;
    double n_double = 0;
    int32_t indicators[5] = {};
    uint32_t lengths[5] = {};
    struct {
        int16_t type;
        uint32_t length;
        void* data;
    } vars[5] = {{CS_HOST_VARBINARY, sizeof n_text - 1, n_text},
                 {CS_HOST_INT, 4, &s_int},
                 {CS_HOST_VARBINARY, sizeof d_text - 1, d_text},
                 {CS_HOST_DOUBLE, 8, &n_double},
                 {CS_HOST_INT, 4, &d_int}};
    int k = 0;
    for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++k) {
        e->type = vars[k].type;
        e->length = vars[k].length;
        e->row(0)->data = vars[k].data;
        e->row(0)->indicator = &indicators[k];
        e->row(0)->length = &lengths[k];
    }
    uint16_t got = 0;
    // Row id 3: n is NULL.
    ASSERT_EQ(fetch(&c, &set, 1, 1, 0, &got), CS_REQ_OK) << status.code;
    EXPECT_LT(indicators[0], 0);
    EXPECT_LT(indicators[3], 0);
    EXPECT_EQ(s_int, 6);
    EXPECT_EQ(std::string(d_text, lengths[2]), "3.5");
    EXPECT_EQ(d_int, 3);
    // Row id 4.
    ASSERT_EQ(fetch(&c, &set, 1, 1, 0, &got), CS_REQ_OK) << status.code;
    EXPECT_GE(indicators[0], 0);
    EXPECT_EQ(std::string(n_text, lengths[0]), "4000");
    EXPECT_EQ(s_int, 8);
    EXPECT_EQ(std::string(d_text, lengths[2]), "4.5");
    EXPECT_EQ(n_double, 4000.0);
    EXPECT_EQ(d_int, 4);
    i_cs_BindSetClear(&set);
    close(&c);
}

}  // namespace
