// Giving up a connection's cursors when the connection is lost or dropped:
// every listed cursor's cache, layout, description and held error, then the
// lists of open and stale cursors and the spare description go, the
// connection is marked not connected, and its own reference is released.
// That happens once, on the change from connected to not connected: a
// second loss or drop finds nothing left to give up. The cursor records
// themselves belong to their owners; later requests on them find the
// connection not connected.
#include "cmdseq/cs_conn.h"

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_transaction.h"
#include "utils/ut_alloc.h"

void i_cs_ReleaseCursors(a_cmdseq_conn* conn) {
    if (conn == nullptr) return;
    if (conn->flags & CS_CONN_CONNECTED) {
        // The descriptions the cursors hand back go with the spare set below.
        for (a_cmdseq_cursor_node* node = conn->cursors; node != nullptr;) {
            a_cmdseq_cursor_node* next = node->next;
            i_cs_ReleaseCursorResources(conn, node->cursor);
            ut_free(node);
            node = next;
        }
        conn->cursors = nullptr;
        conn->streaming_cursor = nullptr;
        i_cs_FreeStaleCursorList(conn);
        i_cs_FreeConnBindSet(conn);
        conn->flags &= static_cast<uint8_t>(~(CS_CONN_CONNECTED | CS_CONN_DESCRIPTION_KEPT));
        conn->release();
    }
}
