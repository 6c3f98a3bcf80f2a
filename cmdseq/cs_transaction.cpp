// Commit, rollback and the stale-cursor list (cs_transaction.h).
#include "cmdseq/cs_transaction.h"

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"

namespace {

// Runs a whole request made of a single tag: start, send, sync, then read the reply's tail. The
// count is zeroed first, so a caller adding it to a running total adds nothing when the request
// fails early.
int one_item(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t tag, int keep_rows, uint32_t* count) {
    if (count != nullptr) *count = 0;
    int r = i_cs_StartRequest(conn, status, keep_rows);
    // A request that did not start is returned as is; once started, a failed send has to go
    // through i_cs_FinishRequest.
    if (r != CS_REQ_OK) return r;
    // Rows cached ahead of a rollback are not served after it.
    if (!keep_rows) i_cs_DiscardAllRowCaches(conn);
    int pres = SQLPresPutTag(conn->session, tag, 0);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, pres, status));
    // Slots left null have no receiver; a null count leaves slot 1 that way too.
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_ROW_COUNT] = count;
    return i_cs_ReadReplyTail(conn, status, slots, nullptr);
}

}  // namespace

int i_cs_Commit(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* count) {
    // Keep-rows 1: cursors' cached rows outlive a commit.
    return one_item(conn, status, CS_TAG_COMMIT, 1, count);
}

int i_cs_CommitMode2(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    return one_item(conn, status, CS_TAG_COMMIT2, 1, nullptr);
}

int i_cs_Rollback(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* count) {
    // Keep-rows 0: a prefetch reply still arriving is discarded.
    return one_item(conn, status, CS_TAG_ROLLBACK, 0, count);
}

// True means the handle is on the list, whether added now or already there; duplicates are never
// stored.
bool i_cs_AddStaleCursor(a_cmdseq_conn* conn, uint32_t handle) {
    for (const a_cmdseq_stale_cursor* node = conn->stale_cursors; node != nullptr; node = node->next)
        if (node->handle == handle) return true;
    auto* node = static_cast<a_cmdseq_stale_cursor*>(ut_try_alloc(sizeof(a_cmdseq_stale_cursor)));
    if (node == nullptr) return false;
    node->handle = handle;
    node->next = conn->stale_cursors;
    conn->stale_cursors = node;
    return true;
}

void i_cs_RemoveStaleCursor(a_cmdseq_conn* conn, uint32_t handle) {
    // Holding the address of the link lets the first node be unlinked like any other. Stopping at
    // the first match is enough because i_cs_AddStaleCursor keeps handles unique.
    for (a_cmdseq_stale_cursor** at = &conn->stale_cursors; *at != nullptr; at = &(*at)->next) {
        if ((*at)->handle != handle) continue;
        a_cmdseq_stale_cursor* node = *at;
        *at = node->next;
        ut_free(node);
        return;
    }
}

void i_cs_FreeStaleCursorList(a_cmdseq_conn* conn) {
    for (a_cmdseq_stale_cursor* node = conn->stale_cursors; node != nullptr;) {
        a_cmdseq_stale_cursor* next = node->next;
        ut_free(node);
        node = next;
    }
    // Leaves a valid empty list, so adding handles or freeing again still works.
    conn->stale_cursors = nullptr;
}
