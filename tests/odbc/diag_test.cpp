// Diagnostics on the driver's internals: where a posted record goes and the
// return code it leaves (a table of post sequences, then random sequences
// against a small model of the rules), a post that runs out of memory, the
// states of ODBC 2 applications, the prefixes, default texts and the
// 512-byte cut, client errors' texts from a status block, SQLGetDiagField
// per identifier and handle kind at each field's width, SQLGetDiagRec's
// edges and SQLError walking the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_status.h"
#include "resources/resfile_writer.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/odbc_fixture.h"
#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"

using odbc_test::OdbcEnv;
using odbc_test::records;
using odbc_test::states;

namespace {

constexpr char kPrefix[] = "[Palvex][ODBC Driver]";

// Copies at most five characters into a zeroed six-byte buffer, so i_cs_PackState gets a
// terminated string whatever the length of the input.
int32_t pack(const std::string& state) {
    char s[6] = {};
    memcpy(s, state.data(), std::min<size_t>(5, state.size()));
    return i_cs_PackState(s);
}

// Without a second state both halves of the pair are equal, so the state read back does not depend
// on the ODBC version the environment is set to.
odbc_state_pair pair(const std::string& odbc3, const std::string& odbc2 = "") {
    return {pack(odbc3), pack(odbc2.empty() ? odbc3 : odbc2)};
}

// One post of a sequence. ODBC_NO_ROW in row or column stands for none. The model compares rows as
// plain numbers, and the expected orders put a record without a row before one on row 1.
struct Post {
    std::string state;
    int32_t row;
    int32_t column;
};

// Posts each with its index as its text.
SQLRETURN post_all(odbc_handle* h, const std::vector<Post>& posts) {
    // The return code of the last post is the result, and an empty list gives SQL_SUCCESS. The
    // index posted as text is what lets order_of tell records of one state, row and column apart.
    SQLRETURN rc = SQL_SUCCESS;
    for (size_t i = 0; i < posts.size(); ++i)
        rc = odbc_diag_post(h, pair(posts[i].state), nullptr, std::to_string(i).c_str(), SQL_NTS, posts[i].row,
                            posts[i].column);
    return rc;
}

// The records' texts without the prefix: the indexes of the posts in
// record order.
std::vector<int> order_of(odbc_handle* h) {
    std::vector<int> out;
    // The text behind the prefix has to start with a number, because std::stoi throws on anything
    // else. This therefore works only on handles whose records were all posted with an index, as
    // post_all does, and not after a default text or a client error.
    for (const auto& r : records(h)) out.push_back(std::stoi(r.text.substr(strlen(kPrefix))));
    return out;
}

// The rules as written, over states as text.
enum Group { kWarning, kNoData, kStandard, kOther };
// The first two tests have to come before the range test, since 01 and 02 also begin with a digit
// from 0 to 4. HY000 and 42000 are kStandard, because H is the last letter of the range. S1000 and
// IM009 fall outside both ranges and are kOther.
Group group(const std::string& s) {
    if (s[0] == '0' && s[1] == '1') return kWarning;
    if (s[0] == '0' && s[1] == '2') return kNoData;
    const bool standard = (s[0] >= '0' && s[0] <= '4') || (s[0] >= 'A' && s[0] <= 'H');
    return standard ? kStandard : kOther;
}
// True if the new record n belongs behind r, for two records of one row with different states. A
// warning stays ahead of whatever is no warning, and a kOther state stays ahead of a standard one.
// In the remaining combinations the newcomer goes first: 42000 after 02000 is placed before it,
// and so is 23000 after 42000.
bool model_goes_after(const Post& r, const Post& n) {
    return (group(r.state) == kWarning && group(n.state) != kWarning) ||
           (group(r.state) == kOther && group(n.state) == kStandard);
}
// Puts n before the first record that must not precede it, or at the end if there is none. Records
// of lower rows are passed over and the first of a higher row stops the search. Within a row,
// equal states are sorted by column and a tie puts the newer one first. Posting 22003 at columns
// 3, 1 and 2 gives 0, then 1 0, then 1 2 0.
void model_insert(std::vector<std::pair<Post, int>>& model, const Post& n, int index) {
    auto at = std::find_if(model.begin(), model.end(), [&](const auto& e) {
        const Post& r = e.first;
        if (r.row != n.row) return r.row > n.row;
        if (r.state == n.state) return r.column >= n.column;
        return !model_goes_after(r, n);
    });
    model.insert(at, {n, index});
}

}  // namespace

TEST_F(OdbcEnv, RecordOrderAndReturnCode) {
    const int32_t none = ODBC_NO_ROW;
    // The order column lists post indexes in the order the records are read back. {1, 0} means
    // that the second post became record 1.
    const struct {
        const char* what;
        std::vector<Post> posts;
        std::vector<int> order;
        SQLRETURN rc;
    } cases[] = {
        {"a warning", {{"01004", none, none}}, {0}, SQL_SUCCESS_WITH_INFO},
        {"a warning after an error goes first", {{"HY000", none, none}, {"01004", none, none}}, {1, 0}, SQL_ERROR},
        {"the later of two errors of a group goes first", {{"42000", none, none}, {"23000", none, none}}, {1, 0},
         SQL_ERROR},
        {"HY after S1 goes after it", {{"S1000", none, none}, {"HY000", none, none}}, {0, 1}, SQL_ERROR},
        {"IM after S1 goes before it", {{"S1000", none, none}, {"IM009", none, none}}, {1, 0}, SQL_ERROR},
        {"rows in order whatever the states",
         {{"HY000", 2, none}, {"01004", 1, none}, {"HY000", 1, none}},
         {1, 2, 0},
         SQL_ERROR},
        {"one state in one row by column", {{"22003", 1, 3}, {"22003", 1, 1}, {"22003", 1, 2}}, {1, 2, 0}, SQL_ERROR},
        {"no data after a warning", {{"01004", none, none}, {"02000", none, none}}, {0, 1}, SQL_SUCCESS_WITH_INFO},
        {"standard after the warnings and the others",
         {{"01004", none, none}, {"S1000", none, none}, {"42000", none, none}},
         {0, 1, 2},
         SQL_ERROR},
        {"no data before the first that is no warning",
         {{"01004", none, none}, {"42000", none, none}, {"02000", none, none}},
         {0, 2, 1},
         SQL_ERROR},
        {"a standard state before a no-data one", {{"02000", none, none}, {"42000", none, none}}, {1, 0}, SQL_ERROR},
        {"an error never becomes a warning again", {{"HY000", none, none}, {"01S02", none, none}, {"02000", 1, none}},
         {1, 0, 2}, SQL_ERROR},
        {"a zero state posts nothing", {{"00000", none, none}}, {}, SQL_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Entering the handle starts a new call: the records and the return code of the case
        // before must be gone, or the count and the indexes below would include them.
        ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
        EXPECT_EQ(post_all(env, c.posts), c.rc);
        EXPECT_EQ(env->return_code, c.rc);
        EXPECT_EQ(order_of(env), c.order);
        EXPECT_EQ(env->diag.count, static_cast<int32_t>(c.order.size()));
    }
    // A no-data state keeps the SQL_NO_DATA its caller set.
    ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
    // Set after the enter, which leaves a return code of its own, and before the post. Starting
    // from SQL_SUCCESS, the same state would give SQL_SUCCESS_WITH_INFO, as the random sequences
    // below expect.
    env->return_code = SQL_NO_DATA;
    EXPECT_EQ(odbc_diag_post_state(env, pair("02000")), SQL_NO_DATA);
    EXPECT_EQ(odbc_diag_post_state(nullptr, ODBC_HY000), SQL_ERROR);
}

TEST_F(OdbcEnv, RandomPostSequencesFollowTheRules) {
    // The pool has states of all four groups, several of them more than once. With so few rows and
    // columns, sequences of up to 14 posts often meet in one row or repeat a state, which is where
    // the ordering rules differ.
    const char* pool[] = {"01004", "01S02", "02000", "HY000", "HY001", "42000", "22003", "S1000", "IM009", "08S01"};
    const int32_t rows[] = {ODBC_NO_ROW, 1, 2, 3};
    const int32_t columns[] = {ODBC_NO_ROW, 1, 2};
    // A fixed seed makes a failure repeatable: the sequence and post numbers in the message lead
    // back to the same draws.
    std::mt19937 random(2024);
    const int sequences = testing_util::loop_count(300, 30000);
    for (int s = 0; s < sequences; ++s) {
        ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
        std::vector<std::pair<Post, int>> model;
        bool error = false;
        const int length = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < length; ++i) {
            // The braces matter here: the elements of a braced list are evaluated from left to
            // right, so state, row and column take their random numbers in a fixed order. Function
            // arguments in parentheses would not promise that.
            const Post p{pool[random() % std::size(pool)], rows[random() % std::size(rows)],
                         columns[random() % std::size(columns)]};
            const SQLRETURN rc = odbc_diag_post(env, pair(p.state), nullptr, std::to_string(i).c_str(), SQL_NTS, p.row,
                                                p.column);
            model_insert(model, p, i);
            // Once set, the flag stays set for the rest of the sequence, since later warnings do
            // not lower the return code. Both 01 and 02 states alone give SQL_SUCCESS_WITH_INFO,
            // because the call started from SQL_SUCCESS and nobody set SQL_NO_DATA.
            error = error || (group(p.state) != kWarning && group(p.state) != kNoData);
            ASSERT_EQ(rc, error ? SQL_ERROR : SQL_SUCCESS_WITH_INFO) << "sequence " << s << " post " << i;
        }
        std::vector<int> expected;
        for (const auto& e : model) expected.push_back(e.second);
        ASSERT_EQ(order_of(env), expected) << "sequence " << s;
    }
}

// A record on a statement that stands on a rowset takes the row the
// client's cursor is on.
TEST_F(OdbcEnv, AStatementOnARowsetPostsForItsCurrentRow) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    // The position is written straight into the statement, so no query or server is needed. A lead
    // of 4 makes the current row 5, counted from 1.
    stmt->state = ODBC_STMT_POSITIONED;
    stmt->cursor_lead = 4;
    odbc_diag_post_state(stmt, ODBC_01004);
    // This post names row 1 itself, and the given row wins over the cursor's. It therefore becomes
    // record 1, ahead of the warning posted before it for row 5: rows are compared before groups.
    odbc_diag_post_at(stmt, ODBC_22003, 1, 0);
    SQLLEN row = 0;
    EXPECT_EQ(odbc_get_diag_field(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(odbc_get_diag_field(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, 5);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// Every allocation of a post failing in turn, for a record that goes first,
// in the middle and last: a missing node drops the earlier records and keeps
// the new one, a missing text leaves the state's default text; the call
// stays SQL_ERROR and the handle usable.
TEST_F(OdbcEnv, EveryFailedAllocationOfAPost) {
    // The two records already there are on rows 1 and 2. Row 0 goes before both, row 3 behind
    // both, and row 1 lands between them, since HY001 goes after the warning 01004 of the same
    // row.
    for (int32_t row : {0, 1, 3}) {
        // Declared outside the loop because its final value is checked too. The loop ends at the
        // first number the post does not reach.
        int at = 1;
        for (;; ++at) {
            SCOPED_TRACE("row " + std::to_string(row) + ", allocation " + std::to_string(at));
            ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
            post_all(env, {{"01004", 1, ODBC_NO_ROW}, {"42000", 2, ODBC_NO_ROW}});
            SQLRETURN rc;
            bool reached;
            {
                // The inner block limits the failure to the one post. Reading the records below
                // allocates as well and must not be hit, and reached() has to be asked while the
                // object still exists.
                cmdseq_test::FailAt fail(at);
                rc = odbc_diag_post(env, ODBC_HY001, nullptr, "2", SQL_NTS, row, ODBC_NO_ROW);
                reached = fail.reached();
            }
            EXPECT_EQ(rc, SQL_ERROR);
            const auto got = records(env);
            ASSERT_EQ(static_cast<int32_t>(got.size()), env->diag.count);
            if (!reached) {
                // With no allocation failing, the new record joins the two earlier ones.
                EXPECT_EQ(got.size(), 3u);
                break;
            }
            const auto last = std::find_if(got.begin(), got.end(), [](const auto& r) { return r.state == "HY001"; });
            ASSERT_NE(last, got.end());
            EXPECT_TRUE(last->text == std::string(kPrefix) + "2" ||
                        last->text == std::string(kPrefix) + "Memory allocation error")
                << last->text;
            // One record means the node could not be allocated and the earlier ones were dropped.
            // Three means that only the text was missing. Which of the two allocations comes first
            // is left open.
            EXPECT_TRUE(got.size() == 1 || got.size() == 3) << got.size();
            // The handle takes posts as before.
            EXPECT_EQ(odbc_diag_post_state(env, ODBC_01004), SQL_ERROR);
        }
        // A post makes two allocations, the node and the text, so number 3 is the first not
        // reached. A change that adds an allocation to a post has to raise this number.
        EXPECT_EQ(at, 3);
    }
}

TEST_F(OdbcEnv, ODBC2ApplicationsReadODBC2States) {
    odbc_dbc* dbc = new_dbc();
    for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2, SQL_OV_ODBC3_80}) {
        SCOPED_TRACE(version);
        // The attribute is an integer, so its value travels in the pointer argument itself and not
        // behind it. The connection already exists at this point, so it has to follow a version
        // changed later.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0), SQL_SUCCESS);
        // Clears the two records of the previous version, so that each pass reads only its own.
        // HY001 is posted first but read second, because the later of two standard states goes
        // first.
        ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
        odbc_diag_post_state(dbc, ODBC_HY001);
        odbc_diag_post_state(dbc, ODBC_42S02);
        const std::vector<std::string> expected =
            version == SQL_OV_ODBC2 ? std::vector<std::string>{"S0002", "S1001"} : std::vector<std::string>{"42S02", "HY001"};
        EXPECT_EQ(states(dbc), expected);
        SQLCHAR state[8] = {};
        EXPECT_EQ(odbc_get_diag_field(SQL_HANDLE_DBC, dbc, 2, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), expected[1]);
    }
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// Every listed state has its own default text in the shipped English file.
TEST_F(OdbcEnv, PrefixesAndDefaultTexts) {
    std::vector<std::string> texts;
    // The table ends at a row whose message_id is 0. The ODBC 3 state is posted in both halves of
    // the pair, so the text is looked up by the same state whatever the version.
    for (const odbc_default_text* row = odbc_default_texts; row->message_id != 0; ++row) {
        ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
        odbc_diag_post_state(env, {row->odbc3, row->odbc3});
        const auto got = records(env);
        ASSERT_EQ(got.size(), 1u);
        // A text longer than the prefix shows that a default was found. A state without one leaves
        // the prefix alone, as S1000 does below.
        ASSERT_GT(got[0].text.size(), strlen(kPrefix)) << got[0].state;
        EXPECT_EQ(got[0].text.rfind(kPrefix, 0), 0u);
        texts.push_back(got[0].text);
    }
    EXPECT_EQ(texts.size(), ODBC_DEFAULT_TEXTS);
    std::vector<std::string> unique = texts;
    std::sort(unique.begin(), unique.end());
    // std::unique only removes neighbours, hence the sort before it. A row added to the table with
    // a text of its own raises this number as well as ODBC_DEFAULT_TEXTS.
    EXPECT_EQ(std::unique(unique.begin(), unique.end()) - unique.begin(), 83);  // 22001 and 01004 share theirs
    ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
    odbc_diag_post_state(env, ODBC_HY010);
    EXPECT_EQ(records(env)[0].text, std::string(kPrefix) + "Function sequence error");

    ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
    odbc_diag_post_text(env, ODBC_HY000, "in my own words", SQL_NTS);
    odbc_diag_post_state(env, pair("S1000"));  // no default text
    odbc_diag_post_text(env, ODBC_01004, "cut here", 3);
    // The records read back in the reverse order of the posts: S1000 goes before the standard
    // HY000, and the warning before both. The explicit length 3 takes only "cut" from its text.
    const auto got = records(env);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, std::string(kPrefix) + "cut");
    EXPECT_EQ(got[1].text, kPrefix);
    EXPECT_EQ(got[2].text, std::string(kPrefix) + "in my own words");

    // A client error on a connection carries the server's prefix and code;
    // the analytic server has its own.
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    for (const bool analytic : {false, true}) {
        dbc->flags = analytic ? ODBC_DBC_ANALYTIC_SERVER : 0;
        // The statement has no error of its own here. Both handles report what stands in the
        // connection's status block, so that is the only one filled.
        for (odbc_handle* h : {static_cast<odbc_handle*>(dbc), static_cast<odbc_handle*>(stmt)}) {
            ASSERT_EQ(odbc_handle_enter(h), SQL_SUCCESS);
            dbc->status.code = -141;
            memcpy(dbc->status.state_odbc3, "42S02", 6);
            memcpy(dbc->status.state_odbc2, "S0002", 6);
            // The length 20 is the 19 characters and their NUL.
            dbc->status.message_text = static_cast<char*>(ut_memdup("Table 'x' not found", 20));
            EXPECT_EQ(odbc_diag_post_client(h), SQL_ERROR);
            // The block is reset before the records are read, so the record must hold its own copy
            // of the text. The reset also leaves the connection without a client error for the
            // check after the loops.
            i_cs_StatusReset(&dbc->status, nullptr);
            const auto client = records(h);
            ASSERT_EQ(client.size(), 1u);
            EXPECT_EQ(client[0].state, "42S02");
            EXPECT_EQ(client[0].native, -141);
            EXPECT_EQ(client[0].text, std::string(kPrefix) + (analytic ? "[Quenmar Zenda]" : "[Quenmar Teralwyn]") +
                                          "Table 'x' not found");
        }
    }
    // A connection without a client error posts nothing; an environment
    // has no status block.
    ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
    EXPECT_EQ(odbc_diag_post_client(dbc), SQL_SUCCESS);
    EXPECT_EQ(dbc->diag.count, 0);
    EXPECT_EQ(odbc_diag_post_client(env), SQL_ERROR);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, MessageTextsAreCutToTheBufferAndAt512Bytes) {
    odbc_diag_post_text(env, ODBC_HY000, std::string(1000, 'x').c_str(), SQL_NTS);
    SQLCHAR text[ODBC_MESSAGE_MAX + 10];
    SQLSMALLINT length = 0;
    SQLCHAR state[6];
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 1, state, nullptr, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 511);
    // The limit counts the prefix: 21 bytes of prefix and 490 of the 1000 x's make 511, and the
    // NUL fills the 512th. The read above is still a plain SQL_SUCCESS, because the cut happened
    // to the stored record and the buffer holds all of that.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), kPrefix + std::string(511 - strlen(kPrefix), 'x'));

    // Ten bytes take nine characters and the NUL. The length reported stays 511, so a caller can
    // tell how large a buffer it needs.
    std::vector<SQLCHAR> small(10, '#');
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 1, state, nullptr, small.data(), 10, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 511);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small.data())), "[Palvex][");
    // A buffer length of 0 is not written to, not even its NUL.
    SQLCHAR untouched = '#';
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 1, state, nullptr, &untouched, 0, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(untouched, '#');
    // A null buffer with length 0 is a way to ask for the length alone.
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, nullptr, 0, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 511);
}

// A client error's text from the status block: the server's own text, the
// error table's message (by code, or by state without a code) filled with
// the parameters, message 8250 for a code whose message has no text.
TEST_F(OdbcEnv, ClientErrorTexts) {
    const struct {
        const char* what;
        int32_t code;
        const char* state;
        std::vector<std::string> parms;
        std::string server;
        std::string text;
    } cases[] = {
        {"the server's text", -141, "42W33", {"ignored"}, "Table 'x' not found", "Table 'x' not found"},
        {"a code", -308, "00000", {}, "", "Connection was terminated"},
        {"a state only", 0, "08W79", {}, "", "Database server not found"},
        {"parameters", -95, "08W49", {"near 'x'", "extra"}, "", "Parse error: near 'x'"},
        {"a missing parameter", -95, "08W49", {}, "", "Parse error: ???"},
        {"a code the table lacks", -4242, "00000", {}, "", ""},
        {"a long server text", -141, "00000", {}, std::string(300, 's'), std::string(254, 's')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a_cmdseq_status status;
        i_cs_StatusInit(odbc_client_env(), &status, nullptr);
        status.code = c.code;
        memcpy(status.state, c.state, 6);
        for (const auto& p : c.parms) i_cs_StatusAddParm(&status, p.c_str());
        // An empty server text leaves message_text as the init set it, which is what sends the
        // lookup to the error table.
        if (!c.server.empty()) status.message_text = static_cast<char*>(ut_memdup(c.server.c_str(), c.server.size() + 1));
        char text[ODBC_CLIENT_TEXT_SIZE];
        odbc_status_message_text(&status, nullptr, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text);
        i_cs_StatusFreeParms(&status);
    }

    // A catalogue without the code's message: 8250 with the code.
    using namespace resfile_writer;
    const Messages messages = {{5000, "92"}, {8643, "charset=utf8;language=us_english"},
                               {8250, "Error %1!d! has no message text"}};
    // The file has to be written before the open below looks for it in the fixture's directory.
    testing_util::write_file(settings.dir.file("weslgen9.res"), build_messages(Format::native3, messages).bytes);
    UTMsgResources catalogue(nullptr);
    ASSERT_EQ(ut_msg_open(&catalogue, "en", 0, 1), UT_MSG_LOADED);
    a_cmdseq_status status;
    i_cs_StatusInit(nullptr, &status, nullptr);
    // The cases above find a message for -308 in the shipped table. The 8250 text here therefore
    // shows that the catalogue passed in is the one searched.
    status.code = -308;
    char text[ODBC_CLIENT_TEXT_SIZE];
    odbc_status_message_text(&status, &catalogue, text, sizeof text);
    EXPECT_STREQ(text, "Error -308 has no message text");
    // With no catalogue passed, the one in the status block is used. A size of 8 leaves room for
    // the seven characters "Error -" and the NUL.
    status.messages = &catalogue;
    odbc_status_message_text(&status, nullptr, text, 8);
    EXPECT_STREQ(text, "Error -");
    // The status block still points at the catalogue, so it is closed only after the last lookup.
    ut_msg_close(&catalogue);
}

namespace {

// A field read into a 16-byte block of 0xAA, so that the bytes written
// show against the ones left alone.
struct Field {
    SQLRETURN rc;
    // Aligned to 8 so that the driver may store a SQLLEN directly into the block.
    alignas(8) unsigned char bytes[16];
    SQLSMALLINT length;
    std::string text() const { return reinterpret_cast<const char*>(bytes); }
    // How many bytes from the start were written, judged by the guard bytes
    // after them.
    size_t untouched_from() const {
        // Walks back from the end over bytes that still hold 0xAA. A SQLRETURN of -1 changes the
        // first two bytes, so 2 comes back, and an untouched block gives 0. A value whose last
        // byte is itself 0xAA would be counted too short, so the tests use small numbers, which
        // end in 0x00 or 0xFF.
        size_t n = sizeof bytes;
        while (n > 0 && bytes[n - 1] == 0xAA) --n;
        return n;
    }
    template <typename T>
    T as() const {
        T v;
        memcpy(&v, bytes, sizeof v);
        return v;
    }
};

Field field(odbc_handle* h, SQLSMALLINT record, SQLSMALLINT id, SQLSMALLINT buffer_length = 16) {
    Field f{};
    memset(f.bytes, 0xAA, sizeof f.bytes);
    // A length no call would report, so a missing write shows. The handle's own type is passed
    // below, and the mismatches are tested apart from this helper.
    f.length = -99;
    f.rc = odbc_get_diag_field(static_cast<SQLSMALLINT>(h->type), h, record, id, f.bytes, buffer_length, &f.length);
    return f;
}

}  // namespace

// Every identifier on every handle kind: header fields of statements only
// where ODBC says so, numbers at their widths in the 64-bit headers (two
// bytes for the return code, eight for row counts and the row number).
TEST_F(OdbcEnv, DiagFieldsPerIdentifierAndHandleKind) {
    odbc_dbc* dbc = new_dbc();
    // The server name field is expected to return this DSN keyword for the connection and for the
    // statement and descriptor on it.
    ASSERT_EQ(odbc_strbuf_set(dbc, &dbc->keywords[ODBC_KW_DSN].value, "payroll", SQL_NTS), 0);
    odbc_stmt* stmt = new_stmt(dbc);
    // Negative on purpose: the sign has to fill all eight bytes, so a write of only four would
    // fail both the width and the value.
    stmt->row_count = -7;
    SQLHDESC desc_handle = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc_handle), SQL_SUCCESS);
    auto* desc = static_cast<odbc_handle*>(desc_handle);
    odbc_handle* handles[] = {env, dbc, stmt, desc};
    for (odbc_handle* h : handles) {
        ASSERT_EQ(odbc_handle_enter(h), SQL_SUCCESS);
        // Rows 3 and 4 fix the order, making 42S02 record 1 and IM009 record 2. The error also
        // gives the return code that the header field is checked for.
        odbc_diag_post(h, pair("42S02", "S0002"), nullptr, "t", SQL_NTS, 3, 2);
        odbc_diag_post(h, ODBC_IM009, nullptr, nullptr, 0, 4, ODBC_NO_ROW);
    }
    for (odbc_handle* h : handles) {
        SCOPED_TRACE(h->name);
        const bool is_stmt = h == stmt;
        const std::string conn_name = h == env ? "" : dbc->name;
        const std::string server = h == env ? "" : "payroll";

        Field f = field(h, 0, SQL_DIAG_RETURNCODE);
        EXPECT_EQ(f.rc, SQL_SUCCESS);
        EXPECT_EQ(f.untouched_from(), sizeof(SQLRETURN));
        EXPECT_EQ(f.as<SQLRETURN>(), SQL_ERROR);
        f = field(h, 0, SQL_DIAG_NUMBER);
        EXPECT_EQ(f.untouched_from(), sizeof(SQLINTEGER));
        EXPECT_EQ(f.as<SQLINTEGER>(), 2);
        for (SQLSMALLINT id : {SQL_DIAG_ROW_COUNT, SQL_DIAG_CURSOR_ROW_COUNT}) {
            f = field(h, 0, id);
            EXPECT_EQ(f.rc, is_stmt ? SQL_SUCCESS : SQL_ERROR) << id;
            // On other handles the call fails without writing a single byte.
            EXPECT_EQ(f.untouched_from(), is_stmt ? sizeof(SQLLEN) : 0u) << id;
            if (is_stmt) {
                EXPECT_EQ(f.as<SQLLEN>(), -7) << id;
            }
        }
        f = field(h, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE);
        EXPECT_EQ(f.rc, is_stmt ? SQL_SUCCESS : SQL_ERROR);
        EXPECT_EQ(f.untouched_from(), is_stmt ? sizeof(SQLINTEGER) : 0u);
        f = field(h, 0, SQL_DIAG_DYNAMIC_FUNCTION);
        EXPECT_EQ(f.rc, is_stmt ? SQL_SUCCESS : SQL_ERROR);
        if (is_stmt) {
            EXPECT_EQ(f.text(), "");
            EXPECT_EQ(f.length, 0);
            EXPECT_EQ(field(h, 0, SQL_DIAG_DYNAMIC_FUNCTION, -1).rc, SQL_ERROR);
        }

        f = field(h, 1, SQL_DIAG_NATIVE);
        EXPECT_EQ(f.untouched_from(), sizeof(SQLINTEGER));
        EXPECT_EQ(f.as<SQLINTEGER>(), 0);
        f = field(h, 1, SQL_DIAG_ROW_NUMBER);
        EXPECT_EQ(f.untouched_from(), sizeof(SQLLEN));
        EXPECT_EQ(f.as<SQLLEN>(), 3);
        f = field(h, 1, SQL_DIAG_COLUMN_NUMBER);
        EXPECT_EQ(f.untouched_from(), sizeof(SQLINTEGER));
        EXPECT_EQ(f.as<SQLINTEGER>(), 2);

        // The two records differ in origin: 42S02 has a class from ISO 9075 with a subclass from
        // ODBC, while IM009 belongs to ODBC in both. The environment has neither a connection nor
        // a server, so its two names are empty strings and still succeed, with length 0.
        const struct {
            SQLSMALLINT record, id;
            std::string text;
        } texts[] = {
            {1, SQL_DIAG_SQLSTATE, "42S02"},
            {1, SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
            {1, SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"},
            {2, SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0"},
            {2, SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"},
            {1, SQL_DIAG_CONNECTION_NAME, conn_name},
            {1, SQL_DIAG_SERVER_NAME, server},
            {1, SQL_DIAG_MESSAGE_TEXT, std::string(kPrefix) + "t"},
        };
        for (const auto& t : texts) {
            SCOPED_TRACE(t.id);
            SQLCHAR text[64];
            SQLSMALLINT length = -1;
            EXPECT_EQ(odbc_get_diag_field(static_cast<SQLSMALLINT>(h->type), h, t.record, t.id, text, sizeof text,
                                          &length),
                      SQL_SUCCESS);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), t.text);
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.text.size()));
            // A negative buffer length is an error for each of these string fields, even though
            // the record exists.
            EXPECT_EQ(odbc_get_diag_field(static_cast<SQLSMALLINT>(h->type), h, t.record, t.id, text, -1, &length),
                      SQL_ERROR);
        }
        // Cut to the buffer, the full length reported.
        f = field(h, 1, SQL_DIAG_MESSAGE_TEXT, 4);
        EXPECT_EQ(f.rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(f.text(), "[Pa");
        // The 21 bytes of the prefix and the one letter of the text, although only three
        // characters fitted before the NUL.
        EXPECT_EQ(f.length, static_cast<SQLSMALLINT>(strlen(kPrefix) + 1));

        // Records that are not there, identifiers that name nothing, the
        // wrong handle type.
        EXPECT_EQ(field(h, 0, SQL_DIAG_SQLSTATE).rc, SQL_ERROR);
        EXPECT_EQ(field(h, 3, SQL_DIAG_NATIVE).rc, SQL_NO_DATA);
        EXPECT_EQ(field(h, 1, 999).rc, SQL_ERROR);
        const SQLSMALLINT other = h == env ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
        EXPECT_EQ(odbc_get_diag_field(other, h, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(odbc_get_diag_field(7, h, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    }
    // The statement and the descriptor belong to the connection and go before it.
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, DiagRecEdges) {
    odbc_diag_post_state(env, ODBC_HY009);
    SQLCHAR state[6] = {'#', '#', '#', '#', '#', '#'};
    SQLINTEGER native = 5;
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 0, state, &native, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 1, state, &native, nullptr, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 2, state, &native, nullptr, 0, nullptr), SQL_NO_DATA);
    // None of the three failed reads may touch the state: a write of even an empty record's state
    // would have put a NUL into the sixth byte.
    EXPECT_EQ(state[5], '#');
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_DBC, env, 1, state, &native, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    SQLCHAR text[64];
    EXPECT_EQ(odbc_get_diag_rec(SQL_HANDLE_ENV, env, 1, state, &native, text, sizeof text, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY009");
    EXPECT_EQ(native, 0);
    // Reading changes nothing.
    EXPECT_EQ(env->diag.count, 1);
    EXPECT_EQ(env->return_code, SQL_ERROR);
}

// SQLError takes the most specific handle, returns its records in order and
// then SQL_NO_DATA, and starts again after the next call on the handle.
TEST_F(OdbcEnv, SQLErrorWalksTheRecords) {
    odbc_dbc* dbc = new_dbc();
    // The rows force the order HY000, 42000, 01004. Without them the warning would come first and
    // 42000 before HY000.
    post_all(dbc, {{"HY000", 1, ODBC_NO_ROW}, {"42000", 2, ODBC_NO_ROW}, {"01004", 3, ODBC_NO_ROW}});
    odbc_diag_post_state(env, ODBC_HY010);
    // Gives the next state, or "no data" at the end, so that each step of the walk is a single
    // comparison. The statement handle is always null here.
    auto next = [](SQLHENV e, SQLHDBC d) {
        SQLCHAR state[6] = {};
        const SQLRETURN rc = odbc_error(e, d, nullptr, state, nullptr, nullptr, 0, nullptr);
        return rc == SQL_NO_DATA ? std::string("no data") : std::string(reinterpret_cast<char*>(state));
    };
    EXPECT_EQ(next(env, dbc), "HY000");
    // The position belongs to the connection, so leaving out the environment in one call does not
    // disturb the walk.
    EXPECT_EQ(next(nullptr, dbc), "42000");
    EXPECT_EQ(next(env, dbc), "01004");
    EXPECT_EQ(next(env, dbc), "no data");
    // The end is stable, and it does not fall through to the environment, whose HY010 is still
    // unread until it is asked for alone.
    EXPECT_EQ(next(env, dbc), "no data");
    EXPECT_EQ(next(env, nullptr), "HY010");
    EXPECT_EQ(next(env, nullptr), "no data");
    EXPECT_EQ(odbc_error(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    // A connection in the environment's place is refused by its type, even though the pointer is a
    // live handle.
    EXPECT_EQ(odbc_error(dbc, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    // The walk had reached its end. The enter drops the old records along with the position, so
    // the next read starts at the new first record.
    ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
    odbc_diag_post_state(dbc, ODBC_08003);
    EXPECT_EQ(next(nullptr, dbc), "08003");
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}
