// Fuzz target for the ODBC fetch engine: a cursor of up to 1200 rows
// (static, keyset-driven with rows gone and changed, forward-only, or
// dynamic), a row limit or none, then fetches of every orientation, offset,
// rowset size and entry point, each answered by a client played in the
// program (fetch_client_fake.h) or, where the input says so, by any code
// and row count at all. Whatever the client says, no status lands outside
// the rowset, the rows fetched never pass it, and every status is one of
// the six a fetch writes; while every answer was the honest one, each
// fetch gives what the cursor rules give (fetch_model.h), every row with
// values the result's row at its place, whatever rows fail (the server
// stopping at them or going past), come without their values or come as a
// status alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cmdseq/cs_error_codes.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_live.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/fetch_client_fake.h"
#include "tests/odbc/fetch_model.h"

namespace odbc_fetch_fuzz {

namespace {

constexpr SQLUSMALLINT kGuard = 0x7777;
constexpr int32_t kCodes[] = {0, 100, 101, 104, -197, -300, 5, 121, -308, -85};

struct Judge {
    fuzz_script::Script* in;
    bool lied = false;
};

bool lie(void* context, int32_t* code, int32_t* count) {
    auto* judge = static_cast<Judge*>(context);
    const uint8_t b = judge->in->byte();
    if (b < 0xC0) return false;
    judge->lied = true;
    *code = kCodes[b % (sizeof kCodes / sizeof kCodes[0])];
    *count = static_cast<int16_t>(judge->in->u16());
    return true;
}

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

ZRV_FUZZ_ENTRY(odbc_fetch)(const uint8_t* data, size_t size) {
    fuzz_script::Script in(data, size);
    auto* env = static_cast<odbc_env*>(odbc_handle_new(nullptr, ODBC_HANDLE_ENV));
    if (env == nullptr) return 0;
    env->state = ODBC_ENV_ALLOCATED;
    auto* dbc = static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC));
    auto* stmt = dbc != nullptr ? static_cast<odbc_stmt*>(odbc_handle_new(dbc, ODBC_HANDLE_STMT)) : nullptr;
    odbc_desc* ard = dbc != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    odbc_desc* ird = dbc != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    if (stmt == nullptr || ard == nullptr || ird == nullptr) abort();
    ird->role = ODBC_DESC_IRD;
    stmt->descriptors[ODBC_SLOT_ARD] = stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD] = ard;
    stmt->descriptors[ODBC_SLOT_IRD] = ird;

    fetch_fake::Server server;
    server.n = in.u16() % 1201;
    const int codes[] = {ODBC_CURSOR_CODE_STATIC, ODBC_CURSOR_CODE_KEYSET, ODBC_CURSOR_CODE_FORWARD,
                         ODBC_CURSOR_CODE_DYNAMIC};
    stmt->cursor_code = codes[in.byte() % 4];
    const uint8_t limit = in.byte();
    const uint64_t most = limit < 128 ? 0 : limit % 64 + 1;
    stmt->state = ODBC_STMT_EXECUTED;
    stmt->result_state = ODBC_RESULT_OPEN;
    const uint8_t concurrency = in.byte();
    stmt->concurrency = static_cast<uint16_t>(concurrency % 4 + 1);
    dbc->flags = in.byte();
    (void)odbc_attr_set(stmt, SQL_ATTR_MAX_ROWS, most);
    odbc_fetch_reset(stmt, stmt->cursor_code == ODBC_CURSOR_CODE_FORWARD ? -1 : static_cast<int32_t>(server.n));
    fetch_model::Model model(server.n, most);
    if (stmt->cursor_code == ODBC_CURSOR_CODE_KEYSET && server.n > 4) {
        server.deleted = {2, server.n / 2};
        server.changed = {3};
        model.deleted = server.deleted;
        model.changed = server.changed;
    }
    // Up to three rows that fail (the server's cursor stopping there, or
    // going on to the end of the block, which only a cursor that moves by
    // number can make up for), come without their values, or come as a
    // status alone (the client fails such a row as a damaged reply).
    for (int k = (concurrency >> 2) & 3; k > 0; --k) {
        const int64_t row = static_cast<int64_t>(in.u16() % (server.n + 1)) + 1;
        const uint8_t shape = in.byte() % 4;
        if (row > server.n || model.failed.count(row) || server.deleted.count(row))
            continue;
        switch (shape) {
        case 0:
        case 1:
            server.failing[row] = -300;
            if (shape == 1 && stmt->cursor_code != ODBC_CURSOR_CODE_FORWARD) server.failing_goes_on = true;
            model.failed.insert(row);
            break;
        case 2:
            server.hollow.insert(row);
            model.failed.insert(row);
            break;
        default:
            server.failing[row] = CS_ERR_COMMUNICATION_ERROR;
            model.failed.insert(row);
            break;
        }
    }
    Judge judge{&in};
    server.lie = lie;
    server.lie_context = &judge;
    fetch_fake::Use use(&server);

    const SQLSMALLINT orientations[] = {SQL_FETCH_NEXT,     SQL_FETCH_PRIOR,    SQL_FETCH_FIRST, SQL_FETCH_LAST,
                                        SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE, SQL_FETCH_BOOKMARK, 7};
    std::vector<SQLUSMALLINT> statuses;
    while (!in.empty()) {
        fetch_model::Step step;
        step.orientation = orientations[in.byte() % 8];
        step.offset = static_cast<int16_t>(in.u16());
        step.rowset = in.byte() % 12 + 1;
        const int caller = in.byte() % 7 == 0 ? ODBC_FETCH_CALLER_EXTENDED : ODBC_FETCH_CALLER_SCROLL;
        step.extended = caller == ODBC_FETCH_CALLER_EXTENDED;
        statuses.assign(step.rowset + 4, kGuard);
        SQLULEN fetched = 99999;
        std::fill(server.placed.begin(), server.placed.end(), 0);
        odbc_diag_clear(stmt);
        stmt->return_code = SQL_SUCCESS;
        const bool honest_before = !judge.lied;
        const SQLRETURN rc = odbc_fetch_rowset_with(fetch_fake::kClient, stmt, step.orientation, step.offset,
                                                    &fetched, statuses.data(), step.rowset, caller);
        for (size_t i = step.rowset; i < statuses.size(); ++i) check(statuses[i] == kGuard);
        check(fetched <= step.rowset && fetched == stmt->rows_fetched);
        for (SQLULEN i = 0; i < step.rowset; ++i) {
            const SQLUSMALLINT s = statuses[i];
            check(s == SQL_ROW_SUCCESS || s == SQL_ROW_DELETED || s == SQL_ROW_UPDATED || s == SQL_ROW_NOROW ||
                  s == SQL_ROW_ERROR || s == SQL_ROW_SUCCESS_WITH_INFO);
            if (i >= fetched) check(s == SQL_ROW_NOROW);
        }
        check(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA || rc == SQL_ERROR);
        // The model speaks for the cursor rules while the client told the truth
        // and the fetch was one the rules cover.
        // (A bookmark fetch of SQLFetchScroll is refused here: no bookmark
        // pointer is set. Refused fetches move nothing.)
        const bool refused = step.orientation == 7 ||
                             (step.orientation == SQL_FETCH_BOOKMARK && caller != ODBC_FETCH_CALLER_EXTENDED) ||
                             (stmt->cursor_code == ODBC_CURSOR_CODE_FORWARD && step.orientation != SQL_FETCH_NEXT);
        if (refused) {
            check(rc == SQL_ERROR && fetched == 0);
        } else if (honest_before && !judge.lied) {
            const int64_t from = model.current();
            const fetch_model::Outcome want = model.apply(step);
            if (getenv("ZRV_FETCH_TRACE") != nullptr)
                fprintf(stderr, "n %lld code %d most %llu flags %u: %s from %lld (S %d lead %u/%u) -> rc %d want %d fetched %llu want %llu\n",
                        (long long)server.n, stmt->cursor_code, (unsigned long long)most, dbc->flags,
                        fetch_model::describe(step).c_str(), (long long)from, stmt->rowset_position, stmt->cursor_lead,
                        stmt->lead_flag, rc, want.rc, (unsigned long long)fetched, (unsigned long long)want.fetched);
            check(rc == want.rc);
            check(fetched == want.fetched);
            for (SQLULEN i = 0; i < step.rowset; ++i) {
                check(statuses[i] == want.statuses[i]);
                // A row with values is the result's row at its place.
                if (i < want.rows.size() && (want.statuses[i] == SQL_ROW_SUCCESS || want.statuses[i] == SQL_ROW_UPDATED))
                    check(server.placed[i] == want.rows[i]);
            }
        }
    }
    odbc_get_data_free(stmt);
    odbc_desc_destroy(ard);
    odbc_desc_destroy(ird);
    odbc_handle_free(stmt);
    odbc_handle_free(dbc);
    odbc_handle_free(env);
    if (odbc_live_count() != 0) abort();
    return 0;
}

}  // namespace odbc_fetch_fuzz
