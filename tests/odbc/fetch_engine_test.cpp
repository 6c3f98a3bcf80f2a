// The fetch engine on its own, over a client played in the test
// (fetch_client_fake.h): random sequences of orientations, offsets and
// rowset sizes on static and keyset-driven cursors of 0, 1, 25 and 1000
// rows, with and without a row limit, checked against the model of the
// cursor rules (fetch_model.h); the refusals; the requests the engine sends
// (modes, the lock and first-request flags, the lead taken off each move);
// rows gone, changed and failing; bookmarks of both widths bound row-wise
// and column-wise; and counts out of all reason from the client, which must
// never put a status or a bookmark outside the rowset. Then SQLGetData over
// the same client: long values in pieces with what is left, NULL, binary
// and GUID columns as hexadecimal text, the length probe, the bookmark of
// the current row in both widths and in a buffer too short for it, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/fetch_client_fake.h"
#include "tests/odbc/fetch_model.h"
#include "tests/odbc/odbc_fixture.h"
#include "tests/support/test_util.h"

namespace {

using odbc_test::states;

constexpr SQLUSMALLINT kGuard = 0x7777;

class FetchEngine : public odbc_test::OdbcEnv {
protected:
    odbc_dbc* dbc = nullptr;
    odbc_stmt* stmt = nullptr;
    fetch_fake::Server server;
    std::unique_ptr<fetch_fake::Use> use;
    std::vector<SQLUSMALLINT> statuses;  // the rowset's statuses and guards behind them
    SQLULEN fetched = 0;

    void SetUp() override {
        OdbcEnv::SetUp();
        dbc = new_dbc();
        ASSERT_NE(dbc, nullptr);
        stmt = new_stmt(dbc);
        ASSERT_NE(stmt, nullptr);
        odbc_desc* ard = odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT);
        odbc_desc* ird = odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT);
        ASSERT_TRUE(ard != nullptr && ird != nullptr);
        ird->role = ODBC_DESC_IRD;
        stmt->descriptors[ODBC_SLOT_ARD] = stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD] = ard;
        stmt->descriptors[ODBC_SLOT_IRD] = ird;
        use = std::make_unique<fetch_fake::Use>(&server);
        open(ODBC_CURSOR_CODE_STATIC, 25);
    }
    void TearDown() override {
        use.reset();
        odbc_get_data_free(stmt);
        odbc_desc_destroy(stmt->descriptors[ODBC_SLOT_ARD]);
        odbc_desc_destroy(stmt->descriptors[ODBC_SLOT_IRD]);
        odbc_handle_free(stmt);
        EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
        OdbcEnv::TearDown();
    }

    // A cursor of `rows` rows opened: before the first row.
    void open(int cursor_code, int64_t rows, uint64_t most = 0) {
        server = fetch_fake::Server{};
        server.n = rows;
        stmt->cursor_code = cursor_code;
        stmt->state = ODBC_STMT_EXECUTED;
        stmt->result_state = ODBC_RESULT_OPEN;
        stmt->concurrency = SQL_CONCUR_READ_ONLY;
        ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_MAX_ROWS, most), 0);
        odbc_fetch_reset(stmt, cursor_code == ODBC_CURSOR_CODE_FORWARD ? -1 : static_cast<int32_t>(rows));
    }
    SQLRETURN fetch(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowset,
                    int caller = ODBC_FETCH_CALLER_SCROLL) {
        odbc_diag_clear(stmt);
        stmt->return_code = SQL_SUCCESS;
        statuses.assign(rowset + 4, kGuard);
        std::fill(server.placed.begin(), server.placed.end(), 0);
        server.converted.clear();
        server.emptied.clear();
        fetched = 99999;
        return odbc_fetch_rowset_with(fetch_fake::kClient, stmt, orientation, offset, &fetched, statuses.data(),
                                      rowset, caller);
    }
    bool guards_held(SQLULEN rowset) const {
        for (size_t i = rowset; i < statuses.size(); ++i)
            if (statuses[i] != kGuard) return false;
        return true;
    }
};

TEST_F(FetchEngine, RandomSequencesFollowTheCursorRules) {
    const int sequences = testing_util::loop_count(6, 200);
    for (int64_t n : {0, 1, 25, 1000}) {
        for (int code : {ODBC_CURSOR_CODE_STATIC, ODBC_CURSOR_CODE_KEYSET, ODBC_CURSOR_CODE_FORWARD}) {
            for (uint64_t most : {uint64_t{0}, uint64_t{20}}) {
                for (int seq = 0; seq < sequences; ++seq) {
                    const uint32_t seed = static_cast<uint32_t>(n * 7919 + code * 131 + most * 17 + seq);
                    std::mt19937 rng(seed);
                    open(code, n, most);
                    fetch_model::Model model(n, most);
                    if (code == ODBC_CURSOR_CODE_KEYSET && n > 3) {
                        for (int64_t r : {int64_t{2}, n / 2}) {
                            server.deleted.insert(r);
                            model.deleted.insert(r);
                        }
                        server.changed.insert(3);
                        model.changed.insert(3);
                    }
                    // Rows that fail and rows that come without their
                    // values: a server that stops at a failing row, or one
                    // behind a damaging link that goes on past it (which
                    // only a cursor that moves by number can make up for).
                    if (n > 5) {
                        const std::vector<int64_t> damaged = {1, n / 3, n - 1};
                        for (size_t i = 0; i < damaged.size(); ++i) {
                            const int64_t r = damaged[i] + (code == ODBC_CURSOR_CODE_KEYSET ? 2 : 0);
                            switch ((seq + i) % 3) {
                            case 0: server.failing[r] = -300; break;
                            case 1: server.hollow.insert(r); break;
                            // A row that came without its values has no
                            // error of its own: the reply failed there.
                            default: server.failing[r] = -85; break;
                            }
                            model.failed.insert(r);
                        }
                        server.failing_goes_on = code != ODBC_CURSOR_CODE_FORWARD && seq % 3 == 0;
                    }
                    for (const fetch_model::Step& s :
                         fetch_model::random_steps(rng, n, {1, 2, 3, 10}, 6, code == ODBC_CURSOR_CODE_FORWARD, 40)) {
                        SCOPED_TRACE("n " + std::to_string(n) + " cursor " + std::to_string(code) + " limit " +
                                     std::to_string(most) + " seed " + std::to_string(seed) + ": " +
                                     fetch_model::describe(s) + " from " + std::to_string(model.current()));
                        const fetch_model::Outcome want = model.apply(s);
                        const SQLRETURN rc = fetch(s.orientation, s.offset, s.rowset);
                        ASSERT_EQ(rc, want.rc);
                        ASSERT_EQ(fetched, want.fetched);
                        size_t failed = 0;
                        for (SQLULEN k = 0; k < s.rowset; ++k) {
                            ASSERT_EQ(statuses[k], want.statuses[k]) << "row " << k;
                            const bool valued = want.statuses[k] == SQL_ROW_SUCCESS ||
                                                want.statuses[k] == SQL_ROW_UPDATED;
                            if (k < want.rows.size() && valued) {
                                ASSERT_EQ(server.placed[k], want.rows[k]) << "row " << k;
                            }
                            if (k < want.rows.size() && !valued && want.statuses[k] != SQL_ROW_DELETED) ++failed;
                            // A gone row in a rowset of one is told at it.
                            if (k < want.rows.size() && want.statuses[k] == SQL_ROW_DELETED && s.rowset == 1) ++failed;
                        }
                        ASSERT_TRUE(guards_held(s.rowset));
                        // One record a failed or warned row, and 01S06 when
                        // the rowset was moved to the start.
                        const std::vector<std::string> got = states(stmt);
                        ASSERT_EQ(got.size(), failed + (want.warned_before_start ? 1 : 0));
                        ASSERT_EQ(std::count(got.begin(), got.end(), "01S06"), want.warned_before_start ? 1 : 0);
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

TEST_F(FetchEngine, RefusalsLeaveThePositionAndPresetTheStatuses) {
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 5, 3), SQL_SUCCESS);
    const int32_t at = stmt->rowset_position;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        SQLSMALLINT orientation;
        std::string state;
    } cases[] = {
        {"prepared only", [&] { stmt->state = ODBC_STMT_PREPARED; }, SQL_FETCH_NEXT, "HY010"},
        {"no open cursor", [&] { stmt->result_state = ODBC_RESULT_CLOSED; }, SQL_FETCH_NEXT, "24000"},
        {"dynamic with bookmarks",
         [&] {
             stmt->cursor_code = ODBC_CURSOR_CODE_DYNAMIC;
             ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), 0);
         },
         SQL_FETCH_NEXT, "HYC00"},
        {"forward-only backwards", [&] { stmt->cursor_code = ODBC_CURSOR_CODE_FORWARD; }, SQL_FETCH_PRIOR, "HY106"},
        {"no such orientation", [] {}, 7, "HY106"},
        {"bookmark without a pointer", [] {}, SQL_FETCH_BOOKMARK, "HY111"},
        {"no column set", [&] { server.refuse_columns = true; }, SQL_FETCH_NEXT, "HY001"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.arrange();
        const size_t calls = server.calls.size();
        EXPECT_EQ(fetch(k.orientation, 0, 3), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{k.state});
        EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses.begin(), statuses.begin() + 3),
                  (std::vector<SQLUSMALLINT>{SQL_ROW_NOROW, SQL_ROW_NOROW, SQL_ROW_NOROW}));
        EXPECT_EQ(fetched, 0u);
        EXPECT_EQ(server.calls.size(), calls);
        EXPECT_EQ(stmt->rowset_position, at);
        open(ODBC_CURSOR_CODE_STATIC, 25);
        stmt->rowset_position = at;
        ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF), 0);
    }
}

TEST_F(FetchEngine, TwentyFiveRowsInRowsetsOfTen) {
    ASSERT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS);
    ASSERT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS);
    EXPECT_EQ(fetched, 5u);
    for (SQLULEN k = 0; k < 10; ++k) EXPECT_EQ(statuses[k], k < 5 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << k;
    EXPECT_EQ(server.placed[4], 25);
    EXPECT_EQ(stmt->state, ODBC_STMT_POSITIONED);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(stmt->state, ODBC_STMT_EXECUTED);
    // Each move was asked from where the client's cursor stood: the first
    // row, then one past the last of the rowset (the lead taken off); after
    // the third it stood past the end, five rows beyond the rowset.
    ASSERT_EQ(server.calls.size(), 4u);
    EXPECT_EQ(server.calls[0].offset, 1);
    EXPECT_EQ(server.calls[0].options, ODBC_FETCH_RELATIVE | ODBC_FETCH_FIRST);
    EXPECT_EQ(server.calls[1].offset, 1);
    EXPECT_EQ(server.calls[2].offset, 1);
    EXPECT_EQ(server.calls[3].offset, 10 - 5);
}

TEST_F(FetchEngine, ARowLimitOfTwentyEndsTheThirdRowsetWithoutARequest) {
    open(ODBC_CURSOR_CODE_STATIC, 100, 20);
    ASSERT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS);
    ASSERT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS);
    const size_t calls = server.calls.size();
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_NO_DATA);
    EXPECT_EQ(server.calls.size(), calls);
    // Back from there the rowset is the last one under the limit, asked for
    // by its row since the client's cursor did not move.
    EXPECT_EQ(fetch(SQL_FETCH_PRIOR, 0, 10), SQL_SUCCESS);
    EXPECT_EQ(server.placed[0], 11);
    EXPECT_EQ(server.calls.back().options, ODBC_FETCH_ABSOLUTE | ODBC_FETCH_FIRST);
    // A rowset reaching past the limit is cut there.
    EXPECT_EQ(fetch(SQL_FETCH_ABSOLUTE, 15, 10), SQL_SUCCESS);
    EXPECT_EQ(fetched, 6u);
    EXPECT_EQ(statuses[6], SQL_ROW_NOROW);
}

TEST_F(FetchEngine, MovesBeforeTheStart) {
    // ABSOLUTE 0: before the first row, nothing retrieved.
    EXPECT_EQ(fetch(SQL_FETCH_ABSOLUTE, 0, 10), SQL_NO_DATA);
    EXPECT_EQ(stmt->rowset_position, 0);
    EXPECT_EQ(server.calls.back().options, ODBC_FETCH_ABSOLUTE | ODBC_FETCH_FIRST);
    EXPECT_EQ(server.calls.back().offset, 0);
    // PRIOR from row 3 with rowsets of 10: the first rowset and 01S06.
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 3, 10), SQL_SUCCESS);
    EXPECT_EQ(fetch(SQL_FETCH_PRIOR, 0, 10), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01S06"});
    EXPECT_EQ(server.placed[0], 1);
    EXPECT_EQ(fetched, 10u);
    EXPECT_EQ(stmt->rowset_position, 1);
    // From row 1 any move back is before the start.
    EXPECT_EQ(fetch(SQL_FETCH_RELATIVE, -1, 10), SQL_NO_DATA);
    EXPECT_TRUE(states(stmt).empty());
}

TEST_F(FetchEngine, TheLockFlagGoesOnlyToAServerThatDoesNotLockItself) {
    stmt->concurrency = SQL_CONCUR_LOCK;
    ASSERT_EQ(fetch(SQL_FETCH_NEXT, 0, 4), SQL_SUCCESS);
    EXPECT_EQ(server.calls.back().options, ODBC_FETCH_RELATIVE | ODBC_FETCH_FIRST | ODBC_FETCH_LOCK);
    dbc->flags |= 0x04;
    ASSERT_EQ(fetch(SQL_FETCH_NEXT, 0, 4), SQL_SUCCESS);
    EXPECT_EQ(server.calls.back().options, ODBC_FETCH_RELATIVE | ODBC_FETCH_FIRST);
}

TEST_F(FetchEngine, RowsGoneChangedAndFailingInsideARowset) {
    open(ODBC_CURSOR_CODE_KEYSET, 25);
    server.deleted = {3};
    server.changed = {5};
    server.failing = {{8, -300}};
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 10u);
    const std::vector<SQLUSMALLINT> want = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_SUCCESS,
                                            SQL_ROW_UPDATED, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR,
                                            SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses.begin(), statuses.begin() + 10), want);
    EXPECT_EQ(server.placed[9], 10);
    // The failing row's error is the one diagnostic.
    EXPECT_EQ(odbc_test::records(stmt).size(), 1u);
    // A block that stopped short of its rows (a row gone, a row failing)
    // leaves the client's cursor where the driver cannot tell: the rows
    // still wanted are asked by number. A changed row ends the rows sent
    // with the cursor on it: the next block goes on from there.
    ASSERT_EQ(server.calls.size(), 4u);
    const std::vector<std::pair<int32_t, uint32_t>> moves = {
        {1, ODBC_FETCH_RELATIVE | ODBC_FETCH_FIRST}, {4, ODBC_FETCH_ABSOLUTE}, {1, ODBC_FETCH_RELATIVE},
        {9, ODBC_FETCH_ABSOLUTE}};
    const std::vector<uint32_t> firsts = {0, 3, 5, 8}, counts = {10, 7, 5, 2};
    for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(server.calls[i].offset, moves[i].first) << i;
        EXPECT_EQ(server.calls[i].options, moves[i].second) << i;
        EXPECT_EQ(server.calls[i].first_row, firsts[i]) << i;
        EXPECT_EQ(server.calls[i].count, counts[i]) << i;
    }
    // Only rows that came are converted; the gone and the failing have
    // their words told that nothing is there.
    EXPECT_EQ(server.converted, (std::vector<SQLULEN>{0, 1, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(server.emptied, (std::vector<SQLULEN>{2, 7}));
    // One row fetched: an error stays an error.
    open(ODBC_CURSOR_CODE_KEYSET, 25);
    server.failing = {{1, -300}};
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 1), SQL_ERROR);
    EXPECT_EQ(statuses[0], SQL_ROW_ERROR);
    // SQLExtendedFetch reports it as a warning.
    open(ODBC_CURSOR_CODE_KEYSET, 25);
    server.failing = {{1, -300}};
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 1, ODBC_FETCH_CALLER_EXTENDED), SQL_SUCCESS_WITH_INFO);
    // An error after the rows placed that none of them carries: they stand,
    // the call fails, and no good row is taken for the failing one.
    open(ODBC_CURSOR_CODE_STATIC, 25);
    server.script_left = 1;
    server.script_code = -300;
    server.script_count = 3;
    server.script_no_row = true;
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_ERROR);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses.begin(), statuses.begin() + 4),
              (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_NOROW}));
    EXPECT_EQ(server.converted, (std::vector<SQLULEN>{0, 1, 2}));
    EXPECT_EQ(server.calls.size(), 1u);
}

// Every row of a result read in rowsets once, at its place: whatever one
// row carries (an error, with the server's cursor stopping there or going
// on to the end of the block; no values; a warning alone; gone; changed),
// wherever it stands (first, middle or last of a rowset, first of the
// next), through rowsets
// of 1 and of 10 and every kind of cursor. A row that failed or came
// without its values is SQL_ROW_ERROR with one record at it, its words in
// the bound buffers said to hold nothing; the call warns (a rowset of one
// fails). A gone row is SQL_ROW_DELETED, its words saying nothing is
// there; a rowset of one, which has no status to say it, warns with the
// row's record.
TEST_F(FetchEngine, EveryRowOnceAtItsPlaceWhateverOneRowCarries) {
    enum class Shape { fails, fails_server_goes_on, hollow, gone, changed };
    const struct {
        Shape shape;
        const char* name;
        SQLUSMALLINT status;
    } shapes[] = {
        {Shape::fails, "fails", SQL_ROW_ERROR},
        {Shape::fails_server_goes_on, "fails, the server going on", SQL_ROW_ERROR},
        {Shape::hollow, "comes without its values", SQL_ROW_ERROR},
        {Shape::gone, "is gone", SQL_ROW_DELETED},
        {Shape::changed, "changed", SQL_ROW_UPDATED},
    };
    constexpr int64_t kRows = 25;
    for (const auto& shape : shapes) {
        for (int code : {ODBC_CURSOR_CODE_STATIC, ODBC_CURSOR_CODE_KEYSET, ODBC_CURSOR_CODE_DYNAMIC,
                         ODBC_CURSOR_CODE_FORWARD}) {
            // A forward-only cursor cannot be moved back to rows a server
            // went past: the client keeps those in step (its own tests).
            if (code == ODBC_CURSOR_CODE_FORWARD && shape.shape == Shape::fails_server_goes_on) continue;
            for (SQLULEN rowset : {SQLULEN{1}, SQLULEN{10}}) {
                for (int64_t damaged : {int64_t{1}, int64_t{5}, int64_t{10}, int64_t{11}, kRows}) {
                    SCOPED_TRACE(std::string("a row that ") + shape.name + ", cursor " + std::to_string(code) +
                                 ", rowsets of " + std::to_string(rowset) + ", row " + std::to_string(damaged));
                    open(code, kRows);
                    switch (shape.shape) {
                    case Shape::fails: server.failing[damaged] = -300; break;
                    case Shape::fails_server_goes_on:
                        server.failing[damaged] = -300;
                        server.failing_goes_on = true;
                        break;
                    case Shape::hollow: server.hollow.insert(damaged); break;
                    case Shape::gone: server.deleted.insert(damaged); break;
                    case Shape::changed: server.changed.insert(damaged); break;
                    }
                    int64_t next = 1;  // the row the next rowset row must be
                    for (int call = 0; call < 30; ++call) {
                        const SQLRETURN rc = fetch(SQL_FETCH_NEXT, 0, rowset);
                        if (rc == SQL_NO_DATA) break;
                        const bool in_rowset = damaged >= next && damaged < next + static_cast<int64_t>(rowset);
                        const bool failing = shape.status == SQL_ROW_ERROR && in_rowset;
                        const bool warning = shape.status == SQL_ROW_DELETED && in_rowset && rowset == 1;
                        ASSERT_EQ(rc, failing && rowset == 1   ? SQL_ERROR
                                      : failing || warning ? SQL_SUCCESS_WITH_INFO
                                                           : SQL_SUCCESS);
                        ASSERT_EQ(states(stmt).size(), failing || warning ? 1u : 0u);
                        ASSERT_EQ(fetched, std::min<SQLULEN>(rowset, static_cast<SQLULEN>(kRows - next + 1)));
                        for (SQLULEN k = 0; k < fetched; ++k, ++next) {
                            if (next == damaged) {
                                ASSERT_EQ(statuses[k], shape.status) << "row " << next;
                                if (shape.status != SQL_ROW_UPDATED) {
                                    ASSERT_EQ(server.emptied, std::vector<SQLULEN>{k});
                                    continue;
                                }
                            } else {
                                ASSERT_EQ(statuses[k], SQL_ROW_SUCCESS) << "row " << next;
                            }
                            ASSERT_EQ(server.placed[k], next) << "rowset row " << k;
                        }
                        for (SQLULEN k = fetched; k < rowset; ++k) ASSERT_EQ(statuses[k], SQL_ROW_NOROW);
                        ASSERT_TRUE(guards_held(rowset));
                    }
                    EXPECT_EQ(next, kRows + 1);
                }
            }
        }
    }
}

// A forward-only cursor cannot go back: when its server went on past a
// failing row over rows no one took, the rowset stops at that row and the
// call fails, and so does every later fetch until the cursor is opened
// again, instead of handing over the rows after the gap as the next ones.
TEST_F(FetchEngine, AForwardOnlyCursorWhoseServerWentPastAFailingRowFails) {
    open(ODBC_CURSOR_CODE_FORWARD, 25);
    server.failing = {{3, -300}};
    server.failing_goes_on = true;
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_ERROR);
    EXPECT_EQ(fetched, 3u);
    const std::vector<SQLUSMALLINT> want = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_NOROW,
                                            SQL_ROW_NOROW,   SQL_ROW_NOROW,   SQL_ROW_NOROW, SQL_ROW_NOROW,
                                            SQL_ROW_NOROW,   SQL_ROW_NOROW};
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses.begin(), statuses.begin() + 10), want);
    EXPECT_EQ(states(stmt), (std::vector<std::string>{"08S01", "HY000"}));
    EXPECT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    EXPECT_EQ(server.calls.size(), 1u);
    // A server that stopped at the failing row: the rows after it follow.
    open(ODBC_CURSOR_CODE_FORWARD, 25);
    server.failing = {{3, -300}};
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 10u);
    EXPECT_EQ(server.placed[9], 10);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT, 0, 10), SQL_SUCCESS);
    EXPECT_EQ(server.placed[0], 11);
}

TEST_F(FetchEngine, CountsOutOfReasonStayInsideTheRowset) {
    struct Case {
        const char* what;
        int32_t code;
        int32_t count;
        SQLULEN fetched;
    } cases[] = {
        {"more rows than asked", 0, 1000, 4},
        {"a whole block said as 0", 0, 0, 4},
        {"a negative count", 0, -7, 4},
        {"gone after more rows than the block", -197, 1000, 4},
        {"gone with a negative count", -197, -3, 4},
        {"end with more rows than asked", 100, 77, 4},
        {"an error with more rows than asked", -300, 99, 4},
        {"an error with none", -300, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open(ODBC_CURSOR_CODE_STATIC, 25);
        server.script_left = 1;
        server.script_code = k.code;
        server.script_count = k.count;
        (void)fetch(SQL_FETCH_NEXT, 0, 4);
        EXPECT_EQ(fetched, k.fetched);
        EXPECT_TRUE(guards_held(4));
        EXPECT_LE(stmt->rows_fetched, 4u);
    }
}

TEST_F(FetchEngine, WarningsArePostedUnlessTheDataSourceSuppressesThem) {
    struct Case {
        const char* what;
        int32_t code;
        bool suppress;
        size_t records;
    } cases[] = {
        {"a warning", 121, false, 1},
        {"a warning suppressed", 121, true, 0},
        {"truncation: the conversion's own", 101, false, 0},
        {"a changed row: its status", 104, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open(ODBC_CURSOR_CODE_STATIC, 25);
        dbc->driver_options = k.suppress ? 0x2000 : 0;
        server.script_left = 1;
        server.script_code = k.code;
        server.script_count = 4;
        const SQLRETURN rc = fetch(SQL_FETCH_NEXT, 0, 4);
        EXPECT_EQ(odbc_test::records(stmt).size(), k.records);
        EXPECT_EQ(rc, k.records != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        EXPECT_EQ(fetched, 4u);
    }
    dbc->driver_options = 0;
}

TEST_F(FetchEngine, BookmarksOfBothWidthsRowAndColumnWise) {
    ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), 0);
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    ard->bookmark = odbc_desc_rec_new(stmt);
    ASSERT_NE(ard->bookmark, nullptr);
    odbc_desc_record* mark = ard->bookmark;
    mark->flags = ODBC_REC_BOUND;
    struct Case {
        const char* what;
        SQLSMALLINT type;
        SQLLEN buffer;
        SQLINTEGER bind_type;  // 0 column-wise
        size_t width;          // bytes written
        size_t stride;
    } cases[] = {
        {"4 bytes column-wise", SQL_C_ULONG, 4, 0, 4, 4},
        {"8 bytes column-wise", SQL_C_UBIGINT, 8, 0, 8, 8},
        {"4 bytes row-wise", SQL_C_ULONG, 4, 24, 4, 24},
        {"8 bytes row-wise", SQL_C_UBIGINT, 8, 24, 8, 24},
        {"a variable-length bookmark of 2 bytes", SQL_C_BINARY, 2, 0, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open(ODBC_CURSOR_CODE_STATIC, 25);
        std::vector<uint8_t> area(200, 0xEE);
        std::vector<SQLLEN> lengths(40, -77);
        SQLLEN offset = 8;
        mark->concise_type = k.type;
        mark->octet_length = k.buffer;
        mark->data = area.data();
        mark->indicator = lengths.data();
        ard->bind_type = k.bind_type;
        ard->bind_offset = &offset;
        ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 7, 3), SQL_SUCCESS);
        for (size_t row = 0; row < 3; ++row) {
            const uint8_t* at = area.data() + offset + row * k.stride;
            uint64_t value = 0;
            memcpy(&value, at, k.width);
            EXPECT_EQ(value, (7 + row) & (k.width == 2 ? 0xFFFF : ~0ull)) << row;
            // Nothing past the bookmark's own bytes.
            if (k.stride > k.width) {
                EXPECT_EQ(at[k.width], 0xEE);
            }
        }
        EXPECT_EQ(area[offset + 2 * k.stride + k.width], 0xEE);
        const size_t length_stride = k.bind_type != 0 ? static_cast<size_t>(k.bind_type) / sizeof(SQLLEN) : 1;
        EXPECT_EQ(lengths[offset / sizeof(SQLLEN) + length_stride], k.type == SQL_C_UBIGINT ? 8 : 4);
    }
    ard->bind_offset = nullptr;
}

}  // namespace

namespace {

// SQLGetData over the played client: the current row's values by column.
class GetDataCore : public FetchEngine {
protected:
    void SetUp() override {
        FetchEngine::SetUp();
        odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
        const SQLSMALLINT types[] = {SQL_LONGVARCHAR, SQL_VARBINARY, SQL_GUID, SQL_INTEGER, SQL_VARCHAR};
        for (int c = 1; c <= 5; ++c) {
            odbc_desc_record* r = odbc_desc_get_record(ird, c);
            ASSERT_NE(r, nullptr);
            r->concise_type = r->type = types[c - 1];
            r->flags |= ODBC_REC_RESULT_COLUMN;
        }
        ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 4, 1), SQL_SUCCESS);
    }
    SQLRETURN get(SQLUSMALLINT column, SQLSMALLINT type, void* target, SQLLEN length, SQLLEN* indicator) {
        odbc_diag_clear(stmt);
        stmt->return_code = SQL_SUCCESS;
        return odbc_get_data_with(fetch_fake::kClient, stmt, column, type, target, length, indicator);
    }
};

TEST_F(GetDataCore, ALongValueInPiecesWithWhatIsLeft) {
    server.values[1] = std::string(10000, 'x');
    for (size_t i = 0; i < 10000; ++i) server.values[1][i] = static_cast<char>('a' + i % 26);
    std::string got;
    char buffer[4001];
    SQLLEN left = 0;
    const SQLLEN lefts[] = {10000, 6000, 2000};
    const SQLRETURN rcs[] = {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS};
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(get(1, SQL_C_CHAR, buffer, sizeof buffer, &left), rcs[call]);
        EXPECT_EQ(left, lefts[call]);
        got += buffer;
    }
    EXPECT_EQ(got, server.values[1]);
    EXPECT_EQ(get(1, SQL_C_CHAR, buffer, sizeof buffer, &left), SQL_NO_DATA);
    EXPECT_EQ(server.get_data_offsets, (std::vector<uint32_t>{0, 4000, 8000}));
    // Another column and back: the first starts afresh.
    server.values[5] = "five";
    EXPECT_EQ(get(5, SQL_C_CHAR, buffer, sizeof buffer, &left), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "five");
    EXPECT_EQ(get(1, SQL_C_CHAR, buffer, sizeof buffer, &left), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(left, 10000);
}

TEST_F(GetDataCore, NullBinaryAsTextGuidAndTheLengthProbe) {
    char buffer[64];
    SQLLEN length = 0;
    // NULL: the indicator, and the column is done.
    EXPECT_EQ(get(5, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    EXPECT_EQ(get(5, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
    // Ten bytes as hexadecimal text through 9 bytes: 4 bytes a call.
    server.values[2] = std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99", 10);
    const char* pieces[] = {"00112233", "44556677", "8899"};
    const SQLLEN lefts[] = {20, 12, 4};
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(get(2, SQL_C_CHAR, buffer, 9, &length), call < 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        EXPECT_STREQ(buffer, pieces[call]);
        EXPECT_EQ(length, lefts[call]);
    }
    EXPECT_EQ(get(2, SQL_C_CHAR, buffer, 9, &length), SQL_NO_DATA);
    // A GUID as 32 upper-case digits without dashes.
    server.values[3] = std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x10\x32\x54\x76\x98\xba\xdc\xfe", 16);
    EXPECT_EQ(get(3, SQL_C_CHAR, buffer, 40, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "0123456789ABCDEF1032547698BADCFE");
    EXPECT_EQ(length, 32);
    // The length probe: no room, the whole length, and the value still all there.
    server.values[5] = "probed";
    char none[1] = {'#'};
    EXPECT_EQ(get(5, SQL_C_CHAR, none, 0, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(none[0], '#');
    EXPECT_EQ(get(5, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "probed");
    // An integer column by its default type, straight into the buffer.
    server.values[4] = std::string("\x2a\x00\x00\x00", 4);
    int32_t number = 0;
    EXPECT_EQ(get(4, SQL_C_DEFAULT, &number, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(length, 4);
}

TEST_F(GetDataCore, TheBookmarkOfTheCurrentRow) {
    ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), 0);
    SQLLEN length = 0;
    uint32_t narrow = 0;
    EXPECT_EQ(get(0, SQL_C_ULONG, &narrow, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow, 4u);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(get(0, SQL_C_ULONG, &narrow, 0, &length), SQL_NO_DATA);
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 9, 1), SQL_SUCCESS);
    uint64_t wide = ~0ull;
    EXPECT_EQ(get(0, SQL_C_UBIGINT, &wide, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(wide, 9u);
    EXPECT_EQ(length, 8);
    // A variable-length bookmark into 2 bytes gets 2, with its full length.
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 0x0305, 1), SQL_NO_DATA);
    server.n = 2000;
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 0x0305, 1), SQL_SUCCESS);
    uint8_t two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(get(0, SQL_C_BINARY, two, 2, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01004"});
    EXPECT_EQ(two[0], 0x05);
    EXPECT_EQ(two[1], 0x03);
    EXPECT_EQ(two[2], 0xEE);
    EXPECT_EQ(length, 4);
}

TEST_F(GetDataCore, Refusals) {
    char buffer[16];
    SQLLEN length = 0;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        SQLUSMALLINT column;
        SQLSMALLINT type;
        void* target;
        SQLLEN buffer_length;
        std::string state;
    } cases[] = {
        {"before an execute", [&] { stmt->state = ODBC_STMT_PREPARED; }, 1, SQL_C_CHAR, buffer, 16, "HY010"},
        {"no current row", [&] { stmt->state = ODBC_STMT_EXECUTED; }, 1, SQL_C_CHAR, buffer, 16, "24000"},
        {"forward-only with a rowset",
         [&] {
             stmt->cursor_code = ODBC_CURSOR_CODE_FORWARD;
             stmt->descriptors[ODBC_SLOT_ARD]->array_size = 5;
         },
         1, SQL_C_CHAR, buffer, 16, "HY109"},
        {"column 0 as text", [&] { (void)odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE); }, 0, SQL_C_CHAR,
         buffer, 16, "HY003"},
        {"column 0 without bookmarks", [] {}, 0, SQL_C_ULONG, buffer, 4, "07009"},
        {"past the last column", [] {}, 6, SQL_C_CHAR, buffer, 16, "07009"},
        {"negative length", [] {}, 1, SQL_C_CHAR, buffer, -1, "HY090"},
        {"wide characters", [] {}, 1, SQL_C_WCHAR, buffer, 16, "HY090"},
        {"no buffer", [] {}, 1, SQL_C_CHAR, nullptr, 16, "HY009"},
        {"the ARD's type without an ARD record", [] {}, 1, SQL_ARD_TYPE, buffer, 16, "07009"},
        {"the row is gone", [&] { server.get_data_code = -197; }, 1, SQL_C_CHAR, buffer, 16, "HY109"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.arrange();
        EXPECT_EQ(get(k.column, k.type, k.target, k.buffer_length, &length), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{k.state});
        if (k.type == SQL_C_WCHAR) {
            const std::string text = odbc_test::records(stmt).at(0).text;
            EXPECT_NE(text.find("Invalid string or buffer length: application type -8 is not supported"),
                      std::string::npos)
                << text;
        }
        stmt->state = ODBC_STMT_POSITIONED;
        stmt->cursor_code = ODBC_CURSOR_CODE_STATIC;
        stmt->descriptors[ODBC_SLOT_ARD]->array_size = 1;
        server.get_data_code = 0;
        (void)odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF);
    }
}

}  // namespace
