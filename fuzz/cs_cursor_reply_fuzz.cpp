// Fuzz target for the replies of cursor requests as a scripted server sends
// them: an open (alone, or with first rows whose prefetched rows follow the
// open reply and are taken in by the next request), a describe of the
// cursor into its description, a put with output variables, the query plan
// into a variable, and the cursor check after an execute over three listed
// cursors. Input: a mode byte, a packet-size byte, then the replies' items
// cut into end-flagged data packets of that payload size (times 8; 0 for
// whole packets).
// Mode bits 0-2: the request (open, open with first rows, describe, put,
// explain, cursor check, close, resume); bit 3: a ping follows; bit 4: the
// connection keeps a description of the statement (two columns), as a
// prepare with a describe leaves it. A listed cursor's open said two
// columns.
// Whatever the replies: the status agrees with the status block, the
// connection holds exactly its holders' references, a cursor out of the
// connection's list keeps nothing, the list holds each cursor at most once,
// no variable is written past its buffer, and once every cursor is given up
// nothing stays charged to the prefetch budget.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_values.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_cursor_reply_fuzz {

namespace {

// A cursor as an open leaves it, listed on the connection.
void open_listed(fuzz_cmdseq::Client& c, a_cmdseq_cursor* cursor, uint32_t handle) {
    cursor->env = &c.env;
    cursor->handle = handle;
    cursor->statement = 5;
    cursor->state_flags = CS_CURSOR_OPEN;
    cursor->result_columns = cursor->columns_in_use = 2;
    cursor->fetch_flags = CS_FETCH_PREFETCH_ON;
    cursor->cache_lead = 1;
    if (!i_cs_AddCursor(c.conn, cursor)) fuzz_cmdseq::fail();
}

size_t listed(const a_cmdseq_conn* conn, const a_cmdseq_cursor* cursor) {
    size_t n = 0;
    for (const a_cmdseq_cursor_node* node = conn->cursors; node != nullptr; node = node->next)
        if (node->cursor == cursor) ++n;
    return n;
}

void check_cursor(const fuzz_cmdseq::Client& c, const a_cmdseq_cursor& cursor) {
    const size_t n = c.connected() ? listed(c.conn, &cursor) : 0;
    if (n > 1) fuzz_cmdseq::fail();
    if (n == 0 && (cursor.row_cache != nullptr || cursor.columns != nullptr || cursor.description != nullptr ||
                   cursor.deferred_error != nullptr))
        fuzz_cmdseq::fail();
    if (n == 0 && c.connected() && c.conn->streaming_cursor == &cursor) fuzz_cmdseq::fail();
}

int run(fuzz_cmdseq::Client& c, int operation, a_cmdseq_cursor* cursors) {
    i_cs_StatusReset(&c.status, c.conn);
    a_cmdseq_cursor* cursor = &cursors[0];
    switch (operation) {
        case 0:
        case 1: {
            cursor->env = &c.env;
            cursor->statement = 5;
            fuzz_cmdseq::Receivers out;
            a_cmdseq_open_req r;
            r.name = "fz";
            r.cursor = cursor;
            const int x = operation == 0 ? i_cs_OpenCursor(c.conn, &c.status, &r)
                                         : i_cs_OpenCursorFetch(c.conn, &c.status, &r, &out.set, 2);
            out.check();
            return x;
        }
        case 2: {
            open_listed(c, cursor, 7);
            a_cmdseq_describe_cursor_req r;
            r.want_result = 1;
            r.want_input = 1;
            const int x = i_cs_DescribeCursor(c.conn, &c.status, cursor, &r);
            if (r.description != nullptr && r.description != cursor->description) fuzz_cmdseq::fail();
            if (c.connected() && r.description != nullptr && r.description == c.conn->spare_description)
                fuzz_cmdseq::fail();
            return x;
        }
        case 3: {
            open_listed(c, cursor, 7);
            fuzz_cmdseq::Receivers in, out;
            a_cmdseq_put_req r;
            r.cursor = cursor;
            r.input = &in.set;
            r.output = &out.set;
            r.rows = 1;
            const int x = i_cs_PutRow(c.conn, &c.status, &r);
            out.check();
            return x;
        }
        case 4: {
            open_listed(c, cursor, 7);
            fuzz_cmdseq::Receivers out;
            a_cmdseq_explain_req r;
            r.cursor = cursor;
            r.output = out.set.first;
            const int x = i_cs_Explain(c.conn, &c.status, &r);
            out.check();
            return x;
        }
        case 5:
            for (uint32_t i = 0; i < 3; ++i) open_listed(c, &cursors[i], 7 + i);
            return i_cs_CheckCursors(c.conn, &c.status);
        case 6: {
            open_listed(c, cursor, 7);
            a_cmdseq_close_req r{"fz", cursor};
            return i_cs_CloseCursor(c.conn, &c.status, &r);
        }
        default: {
            open_listed(c, cursor, 7);
            a_cmdseq_resume_req r;
            r.cursor = cursor;
            return i_cs_Resume(c.conn, &c.status, &r);
        }
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_cursor_reply)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t room = (size_t)data[1] * 8;
    fuzz_cmdseq::Client c;
    c.env.prefetch_budget = 65536;
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + 2, size - 2, room));
    c.make_connection();
    // A server that takes opens with first rows and closes by name.
    c.conn->server_streams_major = 2;
    c.conn->server_protocol_minor = 8;
    if (mode & 0x10) {
        // What a prepare with a describe of the statement leaves.
        a_cmdseq_bind_set* kept = i_cs_GetConnBindSet(c.conn);
        if (kept == nullptr) fuzz_cmdseq::fail();
        for (int i = 0; i < 2; ++i) {
            a_cmdseq_bind_entry* e = i_cs_BindSetNewEntry(kept, 1);
            if (e == nullptr) fuzz_cmdseq::fail();
            e->type = CS_HOST_INT;
            i_cs_BindSetAppend(kept, e);
        }
        c.conn->described_statement = 5;
        c.conn->flags |= CS_CONN_DESCRIPTION_KEPT;
    }
    a_cmdseq_cursor cursors[3] = {};
    int result = run(c, mode & 0x07, cursors);
    fuzz_cmdseq::check_result(result, c.status);
    c.check_count();
    for (const a_cmdseq_cursor& k : cursors) check_cursor(c, k);
    if ((mode & 0x08) && c.connected()) {
        // Takes in whatever rows an open left arriving.
        i_cs_StatusReset(&c.status, c.conn);
        result = i_cs_Ping(c.conn, &c.status);
        fuzz_cmdseq::check_result(result, c.status);
        c.check_count();
        for (const a_cmdseq_cursor& k : cursors) check_cursor(c, k);
    }
    for (a_cmdseq_cursor& k : cursors) {
        if (c.connected()) i_cs_RemoveCursor(c.conn, &k);
        i_cs_ReleaseCursorResources(nullptr, &k);
    }
    if (c.env.prefetch_in_use != 0) fuzz_cmdseq::fail();
    return 0;
}

}  // namespace cs_cursor_reply_fuzz
