// Fetches at the edges, against the real stand-in server: the end of the
// rows known from the cache, arrays that get fewer rows than they asked
// for, cached values cut shorter than a new variable wants, row errors in
// the middle of an array, the position notices, an error held back from a
// prefetch, a cursor the server named stale, forward-only cursors, and
// positioned update and delete after fetches of every kind.
#include "tests/cmdseq/cursor_rig.h"
#include "tests/cmdseq/fetch_rig.h"

namespace csrig {
namespace {

// Where a fetch's rows come from: its own reply, a prefetch read with it,
// or the cache a prefetch filled.
struct Way {
    const char* what;
    uint16_t options;
    bool ping_between;
};
constexpr Way kWays[] = {
    {"the fetch's reply", CS_CURSOR_OPT_NO_PREFETCH, false},
    {"a prefetch read with the fetch", 0, false},
    {"the cache", 0, true},
};

class FetchEdgeTest : public FetchServerTest {
protected:
    static Bytes int_bytes(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
    uint32_t cached(const a_cmdseq_cursor* c) const { return c->row_cache != nullptr ? c->row_cache->rows_cached : 0; }
};

TEST_F(FetchEdgeTest, AMovePastTheCachedEndIsAnsweredLocally) {
    a_cmdseq_conn* conn = start_with_table(5, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    LogFollower log(server->log_path());
    RowVars vars(1, 20);
    // Row 1 from the server with rows 2..5 and the end asked ahead; rows 2
    // and 3 from that prefetch.
    for (int row = 1; row <= 3; ++row) {
        ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
        EXPECT_EQ(vars.id(0), row);
    }
    (void)log.fresh();
    // Without variables, 3 rows on: two cached rows and one past the end.
    const FetchOutcome got = fetch(conn, c, nullptr, 3);
    EXPECT_EQ(got, (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0, 0}));
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_AT_END);
    EXPECT_EQ(cached(c), 0u);
    EXPECT_EQ(log.count(" fetch cursor="), 0u);
    // Further moves forward stay local; the server is told where the client is.
    EXPECT_EQ(fetch(conn, c, vars.set(), 2), (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0, 2}));
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(log.position_of(c->handle), 6);
    // Back from past the end goes to the server.
    EXPECT_EQ(fetch(conn, c, vars.set(), -1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 5);
}

TEST_F(FetchEdgeTest, AFetchPastTheEndDropsThePrefetchBehindIt) {
    // The first fetch asks for rows ahead too; it lands past the end, so the
    // prefetch part of the reply is dropped and the connection stays in step.
    a_cmdseq_conn* conn = start_with_table(10, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    LogFollower log(server->log_path());
    (void)log.fresh();
    RowVars vars(1, 20);
    EXPECT_EQ(fetch(conn, c, vars.set(), 20), (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0, 9}));
    EXPECT_EQ(log.count(" prefetch cursor="), 1u);
    EXPECT_EQ(conn->streaming_cursor, nullptr);
    EXPECT_EQ(cached(c), 0u);
    EXPECT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(fetch(conn, c, vars.set(), -1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 10);
}

TEST_F(FetchEdgeTest, AMoveOverSeveralRowsDescribesNoColumn) {
    // Without variables, three rows on: every column described as not
    // wanted; the next fetch with variables describes them again.
    a_cmdseq_conn* conn = start_with_table(10);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    LogFollower log(server->log_path());
    (void)log.fresh();
    EXPECT_EQ(fetch(conn, c, nullptr, 1, 3), (FetchOutcome{CS_REQ_OK, 0, 3, 0}));
    EXPECT_EQ(log.position_of(c->handle), 4);
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 5);
    EXPECT_EQ(vars.name(0), "row 5");
}

TEST_F(FetchEdgeTest, AnArrayThatGetsFewerRowsMarksTheRest) {
    a_cmdseq_conn* conn = start_with_table(10);
    ASSERT_NE(conn, nullptr);
    struct Case {
        const char* name;
        bool indicators;
        FetchOutcome expect;
    };
    const Case cases[] = {
        {"with indicators", true, {CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 3, 0}},
        {"without indicators", false, {CS_REQ_ERROR, CS_ERR_NO_INDICATOR, 3, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        a_cmdseq_cursor* c = open_query(conn);
        RowVars vars(5, 20, k.indicators);
        vars.reset();
        ASSERT_EQ(fetch(conn, c, vars.set(), 8, 5, 0, CS_FETCH_REQ_ABSOLUTE), k.expect);
        for (uint16_t row = 0; row < 3; ++row) EXPECT_EQ(vars.id(row), 8 + row);
        for (uint16_t row = 3; row < 5 && k.indicators; ++row)
            for (uint16_t col = 0; col < 3; ++col) EXPECT_EQ(vars.indicator(col, row), -1);
        ASSERT_EQ(close(conn, c, "c1"), CS_REQ_OK);
    }
    // An array too small for the rows asked is refused before any traffic.
    a_cmdseq_cursor* c = open_query(conn);
    RowVars small(3, 20);
    LogFollower log(server->log_path());
    (void)log.fresh();
    EXPECT_EQ(fetch(conn, c, small.set(), 1, 3, 1), (FetchOutcome{CS_REQ_ERROR, CS_ERR_SQLDA_TOO_SMALL, 0, 0}));
    EXPECT_EQ(log.count(" fetch cursor="), 0u);
}

TEST_F(FetchEdgeTest, ALongerVariableThanTheCachedCutGoesToTheServer) {
    a_cmdseq_conn* conn = start_with_table(6, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    LogFollower log(server->log_path());
    // Names cut to 4 bytes in the cache ("row 2" is 5).
    RowVars short_names(1, 4);
    ASSERT_EQ(fetch(conn, c, short_names.set(), 1), (FetchOutcome{CS_REQ_WARNING, CS_WARN_TRUNCATED, 1, 0}));
    ASSERT_EQ(ping(conn), CS_REQ_OK);  // the prefetched rows into the cache
    ASSERT_GT(cached(c), 0u);
    (void)log.fresh();
    // The same length again is served from the cache, cut.
    EXPECT_EQ(fetch(conn, c, short_names.set(), 1), (FetchOutcome{CS_REQ_WARNING, CS_WARN_TRUNCATED, 1, 0}));
    EXPECT_EQ(short_names.name(0), "row");
    EXPECT_EQ(log.count(" fetch cursor="), 0u);
    // A longer variable cannot take the cut value: the server sends the row.
    RowVars long_names(1, 20);
    EXPECT_EQ(fetch(conn, c, long_names.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(long_names.name(0), "row 3");
    EXPECT_EQ(long_names.id(0), 3);
    EXPECT_EQ(log.count(" fetch cursor="), 1u);
}

TEST_F(FetchEdgeTest, MoreVariablesThanColumnsAreComparedOnlyAsFarAsColumns) {
    // Five variables over three columns, bound anew while rows are cached:
    // the comparison with the cached rows' columns stops at the third.
    a_cmdseq_conn* conn = start_with_table(6, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    auto five = [] {
        return std::make_unique<Vars>(std::vector<Vars::Shape>{{CS_HOST_INT, 0, 4, Bytes(4)},
                                                               {CS_HOST_CHARZ, 0, 20, Bytes(20)},
                                                               {CS_HOST_INT, 0, 4, Bytes(4)},
                                                               {CS_HOST_INT, 0, 4, Bytes(4)},
                                                               {CS_HOST_INT, 0, 4, Bytes(4)}});
    };
    auto first = five();
    ASSERT_EQ(fetch(conn, c, &first->set, 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    ASSERT_GT(cached(c), 0u);
    LogFollower log(server->log_path());
    (void)log.fresh();
    auto second = five();
    EXPECT_EQ(fetch(conn, c, &second->set, 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(second->value(0), int_bytes(2));
    EXPECT_EQ(log.count(" fetch cursor="), 0u);
}

TEST_F(FetchEdgeTest, ARowErrorMidArrayKeepsTheRowsAfterItCached) {
    a_cmdseq_conn* conn = start_with_table(20, {"-zr-fetch-fault", "row=7:-197"}, "curs.db", "PROWS=3;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(5, 20);
    // Rows 1 to 4: the first prefetch makes the cache.
    ASSERT_EQ(fetch(conn, c, vars.set(), 1, 1).result, CS_REQ_OK);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1, 3).result, CS_REQ_OK);
    ASSERT_EQ(vars.id(2), 4);
    vars.reset();
    LogFollower log(server->log_path());
    (void)log.fresh();
    // Rows 5 to 7 came with the prefetch that the last fetch started, row 7
    // as its row error: the cache answers.
    EXPECT_EQ(fetch(conn, c, vars.set(), 1, 5), (FetchOutcome{CS_REQ_ERROR, CS_ERR_ROW_ERROR, 2, 0}));
    EXPECT_EQ(vars.id(0), 5);
    EXPECT_EQ(vars.id(1), 6);
    for (uint16_t row = 2; row < 5; ++row) EXPECT_EQ(vars.indicator(0, row), -1);
    EXPECT_EQ(log.count(" fetch cursor="), 0u);
    // The rows after it: from the cache where the list went on after the
    // row error, else one fetch, the rest arriving with its prefetches.
    for (int row = 8; row <= 14; ++row) {
        ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0})) << row;
        EXPECT_EQ(vars.id(0), row);
    }
    EXPECT_LE(log.count(" fetch cursor="), 1u);
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(log.position_of(c->handle), 14);
}

TEST_F(FetchEdgeTest, ARowCodeMidArrayEndsTheArrayAsItSays) {
    struct Case {
        const char* fault;
        int result;
        int32_t code;
    };
    const Case cases[] = {
        {"row=3:100", CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND},  // the rows end there
        {"row=3:-300", CS_REQ_ERROR, CS_ERR_REQUEST_INCOMPLETE},  // the reply's rows end there
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        server.reset();
        a_cmdseq_conn* conn = start_with_table(8, {"-zr-fetch-fault", k.fault}, std::string(k.fault + 4) + ".db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = open_query(conn);
        RowVars vars(5, 20);
        vars.reset();
        const FetchOutcome got = fetch(conn, c, vars.set(), 1, 5);
        EXPECT_EQ(got.result, k.result);
        EXPECT_EQ(got.code, k.code);
        EXPECT_GE(got.out_rows, 2u);
        EXPECT_EQ(vars.id(0), 1);
        EXPECT_EQ(vars.id(1), 2);
        for (uint16_t row = 3; row < 5; ++row) EXPECT_EQ(vars.indicator(0, row), -1);
        // The connection stays in step: the next request is answered.
        EXPECT_EQ(ping(conn), CS_REQ_OK);
        disconnect_all();
    }
}

TEST_F(FetchEdgeTest, AFailingRowCountsAlikeWhereverItCameFrom) {
    // Row 4 fails: an array fetch over it reports the rows before the failing
    // one, and the next fetch goes on after it, whether the rows came in the
    // fetch's own reply, in a prefetch reply read as part of the fetch, or
    // from the cache a prefetch filled.
    for (const Way& w : kWays) {
        SCOPED_TRACE(w.what);
        server.reset();
        a_cmdseq_conn* conn = start_with_table(8, {"-zr-fetch-fault", "row=4:-300"}, std::string(w.what) + ".db",
                                               "PROWS=10;");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_statement* st = prepare_described(conn, kQuery);
        a_cmdseq_cursor* c = cursor_on(st);
        ASSERT_EQ(open(conn, c, "c1", w.options), CS_REQ_OK);
        RowVars vars(5, 20);
        ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
        if (w.ping_between) {
            ASSERT_EQ(ping(conn), CS_REQ_OK);
        }
        const FetchOutcome got = fetch(conn, c, vars.set(), 1, 5);
        EXPECT_EQ(got.result, CS_REQ_ERROR);
        EXPECT_EQ(got.out_rows, 2u);
        EXPECT_EQ(vars.id(0), 2);
        EXPECT_EQ(vars.id(1), 3);
        EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
        EXPECT_EQ(vars.id(0), 5);
        disconnect_all();
    }
}

TEST_F(FetchEdgeTest, ARowOfAWarningAloneFailsAtItsPlace) {
    // Row 4 is a warning with no values: its values never came, so an array
    // fetch over it delivers the rows before it and fails at it, a fetch of
    // that one row fails, and the next fetch goes on after it; from the
    // fetch's own reply, a prefetch read with the fetch, or the cache a
    // prefetch filled (which gives the row up and asks again).
    for (const Way& w : kWays) {
        for (const uint16_t rows : {uint16_t{5}, uint16_t{1}}) {
            SCOPED_TRACE(std::string(w.what) + ", arrays of " + std::to_string(rows));
            server.reset();
            a_cmdseq_conn* conn = start_with_table(8, {"-zr-fetch-fault", "row=4:200"},
                                                   std::string(w.what) + std::to_string(rows) + ".db", "PROWS=10;");
            ASSERT_NE(conn, nullptr);
            a_cmdseq_statement* st = prepare_described(conn, kQuery);
            a_cmdseq_cursor* c = cursor_on(st);
            ASSERT_EQ(open(conn, c, "c1", w.options), CS_REQ_OK);
            RowVars vars(5, 20);
            ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
            if (w.ping_between) {
                ASSERT_EQ(ping(conn), CS_REQ_OK);
            }
            int32_t next = 2;
            if (rows == 1) {
                for (; next < 4; ++next) {
                    ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
                    EXPECT_EQ(vars.id(0), next);
                }
            }
            vars.reset();
            const FetchOutcome got = fetch(conn, c, vars.set(), 1, rows);
            EXPECT_EQ(got.result, CS_REQ_ERROR);
            EXPECT_EQ(got.code, CS_ERR_COMMUNICATION_ERROR);
            // The array ends before it, wherever the row came from.
            EXPECT_EQ(got.out_rows, rows == 1 ? 0u : 2u);
            if (rows != 1) {
                EXPECT_EQ(vars.id(0), 2);
                EXPECT_EQ(vars.id(1), 3);
                EXPECT_EQ(vars.indicator(0, 2), -1);
            }
            EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
            EXPECT_EQ(vars.id(0), 5);
            disconnect_all();
        }
    }
}

TEST_F(FetchEdgeTest, AFailingRowInAPrefetchIsMetAtItsPlace) {
    // Row 8 fails inside the first prefetch (rows 2 to 11 asked for), which
    // the server ends there. Rows 2 to 7 come from the cache; no further
    // prefetch may start after row 8 while the cache drains, or row 8 and
    // its error would be passed over without a word.
    a_cmdseq_conn* conn = start_with_table(40, {"-zr-fetch-fault", "row=8:-300"}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    for (int row = 2; row <= 7; ++row) {
        ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0})) << row;
        EXPECT_EQ(vars.id(0), row);
    }
    const FetchOutcome failed = fetch(conn, c, vars.set(), 1);
    EXPECT_EQ(failed.result, CS_REQ_ERROR);
    EXPECT_EQ(failed.code, -300);
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 9);
}

TEST_F(FetchEdgeTest, ARowErrorFirstInTheCacheReportsNoRows) {
    // A prefetch brings a row error as the first cached row: the fetch
    // reports it with no rows delivered (never a count below 0).
    a_cmdseq_conn* conn = start_with_table(8, {"-zr-fetch-fault", "row=2:-197"}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(4, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    ASSERT_GT(cached(c), 0u);
    EXPECT_EQ(fetch(conn, c, vars.set(), 1, 4), (FetchOutcome{CS_REQ_ERROR, CS_ERR_ROW_ERROR, 0, 0}));
    EXPECT_EQ(fetch(conn, c, vars.set(), 1, 2), (FetchOutcome{CS_REQ_OK, 0, 2, 0}));
    EXPECT_EQ(vars.id(0), 3);
    EXPECT_EQ(vars.id(1), 4);
}

TEST_F(FetchEdgeTest, RowsTakenFromTheCacheAreToldWithTheNextMessage) {
    a_cmdseq_conn* conn = start_with_table(20, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    LogFollower log(server->log_path());
    (void)log.fresh();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    EXPECT_EQ(c->rows_consumed, 3u);
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    const std::string notice = "position cursor=" + std::to_string(c->handle) + " rows=";
    std::vector<std::string> lines = log.fresh();
    EXPECT_EQ(count_with(lines, notice + "3"), 1u);
    // A fetch item starts the count again: one row taken after it is 1.
    ASSERT_EQ(fetch(conn, c, vars.set(), 2, 1, 0, CS_FETCH_REQ_ABSOLUTE).result, CS_REQ_OK);
    EXPECT_EQ(c->rows_consumed, 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    EXPECT_EQ(vars.id(0), 5);
    const uint16_t since = c->rows_consumed;
    EXPECT_GE(since, 1u);
    EXPECT_LT(since, 3u);
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    lines = log.fresh();
    EXPECT_EQ(count_with(lines, notice + std::to_string(since)), 1u);
    EXPECT_EQ(count_with(lines, " fetch cursor="), static_cast<size_t>(1 + 3 - since));
}

TEST_F(FetchEdgeTest, AnErrorHeldFromAPrefetchIsWhatTheFetchReports) {
    a_cmdseq_conn* conn = start_with_table(10, {"-zr-fetch-fault", "prefetch-error=-300"}, "curs.db", "PROWS=3;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    // Row 1, then rows 2..4 of the prefetch that ended with the error.
    for (int row = 1; row <= 4; ++row) {
        ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK) << row;
        EXPECT_EQ(vars.id(0), row);
    }
    // The server answers the next fetch with -853: the held error shows.
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_ERROR, CS_ERR_REQUEST_INCOMPLETE, 0, 0}));
    EXPECT_EQ(c->deferred_error, nullptr);
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 5);
}

TEST_F(FetchEdgeTest, AStaleCursorIsNotServedFromItsCache) {
    a_cmdseq_conn* conn = start_with_table(10, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    ASSERT_GT(cached(c), 0u);
    ASSERT_TRUE(i_cs_AddStaleCursor(conn, c->handle));
    LogFollower log(server->log_path());
    (void)log.fresh();
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_OK, 0, 1, 0}));
    EXPECT_EQ(vars.id(0), 2);
    EXPECT_EQ(log.count(" fetch cursor="), 1u);
}

TEST_F(FetchEdgeTest, WhatForcesTheServerEvenWithRowsCached) {
    struct Case {
        const char* name;
        int32_t refresh;
        int32_t key_valid;
        uint16_t flags;
    };
    const Case cases[] = {
        {"refresh", 1, 0, 0},
        {"position key 0", 0, 1, 0},
        {"no prefetch by this fetch", 0, 0, CS_FETCH_REQ_NO_PREFETCH},
    };
    a_cmdseq_conn* conn = start_with_table(10, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        a_cmdseq_cursor* c = open_query(conn);
        RowVars vars(1, 20);
        ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
        ASSERT_EQ(ping(conn), CS_REQ_OK);
        ASSERT_GT(cached(c), 0u);
        LogFollower log(server->log_path());
        (void)log.fresh();
        a_cmdseq_fetch_req r;
        r.cursor = c;
        r.output = vars.set();
        r.offset = 1;
        r.rows = 1;
        r.refresh = k.refresh;
        r.key_valid = k.key_valid;
        r.flags = k.flags;
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_Fetch(conn, &status, &r), CS_REQ_OK);
        EXPECT_EQ(vars.id(0), 2);
        const std::vector<std::string> lines = log.fresh();
        EXPECT_EQ(count_with(lines, " fetch cursor="), 1u);
        // None of them asks for rows ahead.
        EXPECT_EQ(count_with(lines, " prefetch cursor="), 0u);
        EXPECT_EQ(c->cache_lead, 1);
        ASSERT_EQ(close(conn, c, "c1"), CS_REQ_OK);
    }
}

TEST_F(FetchEdgeTest, AForwardOnlyCursorMovesOnlyOnward) {
    a_cmdseq_conn* conn = start_with_table(5);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn, kQuery, CS_CURSOR_OPT_FORWARD_ONLY);
    ASSERT_TRUE(c->options & CS_CURSOR_OPT_FORWARD_ONLY);
    RowVars vars(1, 20);
    struct Case {
        int32_t offset;
        uint16_t flags;
        int result;
    };
    const Case cases[] = {
        {1, 0, CS_REQ_OK}, {0, 0, CS_REQ_OK}, {2, 0, CS_REQ_ERROR}, {-1, 0, CS_REQ_ERROR},
        {1, CS_FETCH_REQ_ABSOLUTE, CS_REQ_ERROR}, {0, CS_FETCH_REQ_ABSOLUTE, CS_REQ_ERROR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.offset) + (k.flags ? " absolute" : " relative"));
        for (a_cmdseq_bind_set* output : {vars.set(), static_cast<a_cmdseq_bind_set*>(nullptr)}) {
            LogFollower log(server->log_path());
            (void)log.fresh();
            const FetchOutcome got = fetch(conn, c, output, k.offset, 1, 0, k.flags);
            EXPECT_EQ(got.result, k.result);
            if (k.result == CS_REQ_ERROR) {
                EXPECT_EQ(got.code, CS_ERR_CURSOR_FORWARD_ONLY);
                EXPECT_EQ(log.count(" fetch cursor="), 0u);
            }
        }
    }
}

TEST_F(FetchEdgeTest, PositionedChangesHitTheRowFetchedLast) {
    a_cmdseq_conn* conn = start_with_table(12, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn, "SELECT id, name, score FROM t ORDER BY id");
    ASSERT_TRUE(c->state_flags & CS_CURSOR_OPEN);
    RowVars vars(1, 20);
    auto update_name = [&](const std::string& name) {
        Vars values({{CS_HOST_INT, 0, 4, int_bytes(0), false},
                     {CS_HOST_STRING, 1, 20, wire::bytes_of(name + std::string(20 - name.size(), '\0'))},
                     {CS_HOST_INT, 0, 4, int_bytes(0), false}});
        a_cmdseq_update_req r;
        r.cursor = c;
        r.values = &values.set;
        i_cs_StatusReset(&status, conn);
        return i_cs_UpdateRow(conn, &status, &r);
    };
    auto remove_row = [&]() {
        a_cmdseq_delete_req r;
        r.cursor = c;
        i_cs_StatusReset(&status, conn);
        return i_cs_DeleteRow(conn, &status, &r);
    };
    // Rows 1 from the server, 2 and 3 from the prefetch.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    ASSERT_EQ(vars.id(0), 3);
    ASSERT_EQ(update_name("cached"), CS_REQ_OK) << status.code;
    // Row 4 from the cache the update's message took in.
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    ASSERT_EQ(vars.id(0), 4);
    ASSERT_EQ(remove_row(), CS_REQ_OK) << status.code;
    ASSERT_EQ(fetch(conn, c, vars.set(), 9, 1, 0, CS_FETCH_REQ_ABSOLUTE).result, CS_REQ_OK);
    ASSERT_EQ(vars.id(0), 9);
    ASSERT_EQ(update_name("absolute"), CS_REQ_OK) << status.code;
    ASSERT_EQ(fetch(conn, c, vars.set(), -3).result, CS_REQ_OK);
    ASSERT_EQ(vars.id(0), 6);
    ASSERT_EQ(update_name("relative"), CS_REQ_OK) << status.code;
    ASSERT_EQ(fetch(conn, c, nullptr, -1, 1, 0, CS_FETCH_REQ_ABSOLUTE).result, CS_REQ_OK);
    ASSERT_EQ(remove_row(), CS_REQ_OK) << status.code;
    uint32_t count = 0;
    i_cs_StatusReset(&status, conn);
    ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    EXPECT_EQ(sqlite_rows("SELECT id, name FROM t WHERE name NOT LIKE 'row %' ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"3", "cached"}, {"6", "relative"}, {"9", "absolute"}}));
    EXPECT_EQ(sqlite_rows("SELECT count(*) FROM t WHERE id IN (4, 12)"),
              (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(sqlite_rows("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"10"}}));
}

TEST_F(FetchEdgeTest, APrefetchRowMarkedEndOfRowsEndsTheResult) {
    a_cmdseq_conn* conn = start_with_table(10, {"-zr-fetch-fault", "end-mark=4"}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
    // Rows 2 and 3 are passed over in the prefetch; row 4 says the rows ended.
    EXPECT_EQ(fetch(conn, c, vars.set(), 4), (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0, 1}));
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_AT_END);
}

TEST_F(FetchEdgeTest, ValueTwentyOneStopsPrefetching) {
    a_cmdseq_conn* conn = start_with_table(30, {"-zr-fetch-fault", "no-prefetch"}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(1, 20);
    LogFollower log(server->log_path());
    (void)log.fresh();
    for (int row = 1; row <= 20; ++row) {
        ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
        EXPECT_EQ(vars.id(0), row);
    }
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_NO_PREFETCH);
    EXPECT_EQ(log.count(" prefetch cursor="), 1u);
}

TEST_F(FetchEdgeTest, ACursorTheServerClosesAtTheEndIsDropped) {
    a_cmdseq_conn* conn = start_with_table(3, {"-zr-fetch-fault", "close-at-end"});
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    RowVars vars(5, 20);
    EXPECT_EQ(fetch(conn, c, vars.set(), 1, 5), (FetchOutcome{CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 3, 0}));
    EXPECT_EQ(fetch(conn, c, vars.set(), -1), (FetchOutcome{CS_REQ_ERROR, CS_ERR_CURSOR_NOT_OPEN, 0, 0}));
    EXPECT_FALSE(listed(conn, c));
    EXPECT_FALSE(c->state_flags & CS_CURSOR_OPEN);
    EXPECT_EQ(fetch(conn, c, vars.set(), 1), (FetchOutcome{CS_REQ_ERROR, CS_ERR_CURSOR_NOT_OPEN, 0, 0}));
    EXPECT_EQ(env.prefetch_in_use, 0u);
}

}  // namespace
}  // namespace csrig
