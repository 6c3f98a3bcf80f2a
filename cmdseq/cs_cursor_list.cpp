// The connection's cursors (cs_cursor.h): the list of open ones, the one
// whose prefetch reply is still arriving, what a cursor gives up when it
// leaves, the caches the server declared stale, and the position notices
// that travel in front of the next message. The stale-cursor list itself is
// cs_transaction.cpp; giving up every cursor on connection loss is
// cs_cursor_release.cpp.
#include "cmdseq/cs_cursor.h"

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"

namespace {

void clear_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags &= static_cast<uint8_t>(~bits); }

// The rest of the streaming cursor's reply is dropped and it is forgotten.
// A failure of the drop shows at the next read of the session.
void drop_streaming_reply(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    if (conn->streaming_cursor != cursor) return;
    conn->streaming_cursor = nullptr;
    if (conn->session != nullptr) (void)SQLPresReSync(conn->session, 0);
}

// Unlinks the node at *at and gives its cursor up.
void remove_at(a_cmdseq_conn* conn, a_cmdseq_cursor_node** at) {
    a_cmdseq_cursor_node* node = *at;
    *at = node->next;
    a_cmdseq_cursor* cursor = node->cursor;
    ut_free(node);
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_OPEN);
    i_cs_ReleaseCursorResources(conn, cursor);
}

void remove_listed(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    for (a_cmdseq_cursor_node** at = &conn->cursors; *at != nullptr; at = &(*at)->next) {
        if ((*at)->cursor != cursor) continue;
        remove_at(conn, at);
        return;
    }
}

}  // namespace

int i_cs_SetStreamingCursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    if (cursor == nullptr) {
        conn->streaming_cursor = nullptr;
        return 1;
    }
    if (conn->streaming_cursor != nullptr) return 0;
    conn->streaming_cursor = cursor;
    return 1;
}

bool i_cs_AddCursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    auto* node = static_cast<a_cmdseq_cursor_node*>(ut_try_alloc(sizeof(a_cmdseq_cursor_node)));
    if (node == nullptr) return false;
    node->cursor = cursor;
    node->next = conn->cursors;
    conn->cursors = node;
    return true;
}

void i_cs_RemoveCursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    drop_streaming_reply(conn, cursor);
    remove_listed(conn, cursor);
}

void i_cs_CursorRequestFailed(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor, const a_cmdseq_status* status) {
    drop_streaming_reply(conn, cursor);
    if (status != nullptr && status->code == CS_ERR_CURSOR_NOT_OPEN) remove_listed(conn, cursor);
}

void i_cs_CloseCursorsAfterReply(a_cmdseq_conn* conn, int all, a_cmdseq_cursor* current) {
    const uint32_t kept = current != nullptr ? current->handle : 0;
    for (a_cmdseq_cursor_node** at = &conn->cursors; *at != nullptr;) {
        a_cmdseq_cursor* cursor = (*at)->cursor;
        if (cursor->handle == kept || !(all || (cursor->options & CS_CURSOR_OPT_CLOSED_WITH_TRANSACTION))) {
            at = &(*at)->next;
            continue;
        }
        // Its owner may let go of a closed cursor's record: the connection
        // must not keep pointing at it.
        if (conn->streaming_cursor == cursor) conn->streaming_cursor = nullptr;
        remove_at(conn, at);
    }
}

void i_cs_DiscardAllRowCaches(a_cmdseq_conn* conn) {
    for (a_cmdseq_cursor_node* node = conn->cursors; node != nullptr; node = node->next) {
        a_cmdseq_cursor* cursor = node->cursor;
        if (cursor->row_cache == nullptr) continue;
        i_cs_EmptyRowCache(cursor);
        i_cs_RemoveStaleCursor(conn, cursor->handle);
    }
}

void i_cs_EmptyRowCache(a_cmdseq_cursor* cursor) {
    if (cursor->row_cache != nullptr) {
        i_cs_RowCacheReleaseAll(cursor);
        clear_fetch(cursor, CS_FETCH_PREFETCH_ON);
    }
    clear_fetch(cursor, CS_FETCH_AT_END | CS_FETCH_END_PENDING);
}

int i_cs_ClearPrefetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor) {
    // Rows a prefetch reply still brings would follow a gap.
    const int r = conn != nullptr ? i_cs_EndCursorResponse(cursor, conn, status) : CS_REQ_OK;
    i_cs_EmptyRowCache(cursor);
    return r;
}

int i_cs_EndCursorResponse(a_cmdseq_cursor* cursor, a_cmdseq_conn* conn, a_cmdseq_status* status) {
    i_cs_RemoveStaleCursor(conn, cursor->handle);
    if (conn->streaming_cursor != cursor) return CS_REQ_OK;
    conn->streaming_cursor = nullptr;
    clear_fetch(cursor, CS_FETCH_PREFETCH_ON);
    const int r = SQLPresReSync(conn->session, 0);
    return r == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, r, status);
}

void i_cs_ReleaseCursorResources(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    i_cs_RowCacheDiscard(cursor);
    ut_free(cursor->columns);
    cursor->columns = nullptr;
    cursor->column_entries = 0;
    if (cursor->description != nullptr) {
        i_cs_BindSetClear(cursor->description);
        // A connection no longer connected has given its spare up for good.
        if (conn != nullptr && (conn->flags & CS_CONN_CONNECTED) && conn->spare_description == nullptr) {
            conn->spare_description = cursor->description;
            conn->flags &= static_cast<uint8_t>(~CS_CONN_DESCRIPTION_KEPT);
        } else {
            ut_free(cursor->description);
        }
        cursor->description = nullptr;
    }
    i_cs_FreeCursorStatus(cursor);
}

void i_cs_FreeCursorStatus(a_cmdseq_cursor* cursor) {
    if (cursor->deferred_error == nullptr) return;
    i_cs_StatusFreeParms(cursor->deferred_error);
    ut_free(cursor->deferred_error);
    cursor->deferred_error = nullptr;
}

int i_cs_FlushCursorNotices(a_cmdseq_conn* conn, a_cmdseq_status* status, int all) {
    a_cmdseq_status local;
    if (status == nullptr) {
        i_cs_StatusInit(conn->env, &local, nullptr);
        status = &local;
    }
    int result = CS_REQ_OK;
    for (a_cmdseq_cursor_node* node = conn->cursors; node != nullptr; node = node->next) {
        a_cmdseq_cursor* cursor = node->cursor;
        if (!(cursor->fetch_flags & CS_FETCH_NOTICE_PENDING) && !(all && cursor->rows_consumed > 0)) continue;
        const int pres = i_cs_PutHandleItem(conn->session, CS_TAG_POSITION_NOTICE, cursor->handle, cursor->rows_consumed);
        if (pres != SQLPRES_OK) {
            // Rows the server will not hear were read are not served either.
            if (conn->streaming_cursor == cursor) {
                i_cs_RowCacheReleaseAll(cursor);
                conn->streaming_cursor = nullptr;
            }
            result = i_cs_HandleSQLPresError(conn, pres, status);
            break;
        }
        // The count itself stays until a fetch item restarts it.
        clear_fetch(cursor, CS_FETCH_NOTICE_PENDING);
    }
    if (status == &local) i_cs_StatusFreeParms(&local);
    return result;
}

void i_cs_NoteDescribed(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* set) {
    cursor->described_stamp = set->change;
    set->flags &= static_cast<uint8_t>(~CS_BIND_CHANGED);
}

int i_cs_NeedsDescribe(const a_cmdseq_cursor* cursor, const a_cmdseq_bind_set* set) {
    return set->change > cursor->described_stamp || (set->flags & CS_BIND_CHANGED) ? 1 : 0;
}

void i_cs_ClearDescribedStamp(a_cmdseq_cursor* cursor) { cursor->described_stamp = 0; }
