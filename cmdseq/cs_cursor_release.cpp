// Giving up a connection's cursors when the connection is lost or dropped:
// the lists of open and stale cursors and the spare description go, the
// connection is marked not connected, and its own reference is released.
// That happens once, on the change from connected to not connected: a
// second loss or drop finds nothing left to give up. The cursor records
// themselves belong to their owners; later requests on them find the
// connection not connected.
#include "cmdseq/cs_conn.h"

#include "cmdseq/cs_bindset.h"
#include "utils/ut_alloc.h"

void i_cs_ReleaseCursors(a_cmdseq_conn* conn) {
    if (conn == nullptr) return;
    if (conn->flags & CS_CONN_CONNECTED) {
        for (a_cmdseq_cursor_node* node = conn->cursors; node != nullptr;) {
            a_cmdseq_cursor_node* next = node->next;
            ut_free(node);
            node = next;
        }
        conn->cursors = nullptr;
        conn->streaming_cursor = nullptr;
        for (a_cmdseq_stale_cursor* node = conn->stale_cursors; node != nullptr;) {
            a_cmdseq_stale_cursor* next = node->next;
            ut_free(node);
            node = next;
        }
        conn->stale_cursors = nullptr;
        i_cs_FreeConnBindSet(conn);
        conn->flags &= static_cast<uint8_t>(~(CS_CONN_CONNECTED | CS_CONN_DESCRIPTION_KEPT));
        conn->release();
    }
}
