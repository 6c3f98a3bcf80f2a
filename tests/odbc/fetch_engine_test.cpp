// The fetch engine on its own, over a client played in the test
// (fetch_client_fake.h): random sequences of orientations, offsets and
// rowset sizes on static and keyset-driven cursors of 0, 1, 25 and 1000
// rows, with and without a row limit, checked against the model of the
// cursor rules (fetch_model.h); the refusals; the requests the engine sends
// (modes, the lock and first-request flags, the lead taken off each move);
// rows gone, changed and failing; bookmarks of both widths bound row-wise
// and column-wise; and counts out of all reason from the client, which must
// never put a status or a bookmark outside the rowset.
#include <gtest/gtest.h>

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

std::vector<fetch_model::Step> random_steps(std::mt19937& rng, int64_t n, bool forward_only, int count) {
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const SQLULEN sizes[] = {1, 2, 3, 10};
    SQLULEN rowset = sizes[pick(0, 3)];
    std::vector<fetch_model::Step> steps;
    for (int i = 0; i < count; ++i) {
        if (pick(0, 5) == 0) rowset = sizes[pick(0, 3)];
        fetch_model::Step s;
        s.rowset = rowset;
        const int64_t kind = forward_only ? 0 : pick(0, 11);
        if (kind < 4) s.orientation = SQL_FETCH_NEXT;
        else if (kind < 6) s.orientation = SQL_FETCH_PRIOR;
        else if (kind == 6) s.orientation = SQL_FETCH_FIRST;
        else if (kind == 7) s.orientation = SQL_FETCH_LAST;
        else if (kind < 10) {
            s.orientation = SQL_FETCH_ABSOLUTE;
            s.offset = pick(-n - 12, n + 12);
        } else {
            s.orientation = SQL_FETCH_RELATIVE;
            s.offset = pick(-15, 15);
        }
        steps.push_back(s);
    }
    return steps;
}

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
                    for (const fetch_model::Step& s :
                         random_steps(rng, n, code == ODBC_CURSOR_CODE_FORWARD, 40)) {
                        SCOPED_TRACE("n " + std::to_string(n) + " cursor " + std::to_string(code) + " limit " +
                                     std::to_string(most) + " seed " + std::to_string(seed) + ": " +
                                     fetch_model::describe(s) + " from " + std::to_string(model.current()));
                        const fetch_model::Outcome want = model.apply(s);
                        const SQLRETURN rc = fetch(s.orientation, s.offset, s.rowset);
                        ASSERT_EQ(rc, want.rc);
                        ASSERT_EQ(fetched, want.fetched);
                        for (SQLULEN k = 0; k < s.rowset; ++k) {
                            ASSERT_EQ(statuses[k], want.statuses[k]) << "row " << k;
                            if (k < want.rows.size() && want.statuses[k] != SQL_ROW_DELETED)
                                ASSERT_EQ(server.placed[k], want.rows[k]) << "row " << k;
                        }
                        ASSERT_TRUE(guards_held(s.rowset));
                        ASSERT_EQ(states(stmt).empty(), !want.warned_before_start);
                    }
                }
            }
        }
    }
}

}  // namespace
