// The client connection object: one per connection, reference counted. It
// holds the session connection of the stream layer, what the server told
// about itself at connect time, the per-connection options, the
// connection's own message catalogue, its debug-log attribute
// (cs_debug_log.h) and the request state every request reads and writes.
// Its environment is cs_env.h; making, counting, dropping and destroying it
// are in cs_conn.cpp, and giving up its cursors on connection loss in
// cs_cursor_release.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cmdseq_cursor;
struct a_cmdseq_bind_set;
class a_cmdseq_conn_attrib;
class c_strm_sconn;
class UTMsgCatalog;

// Bits of a_cmdseq_conn::flags.
constexpr uint8_t CS_CONN_MULTI_ROW_FETCH = 0x01;
constexpr uint8_t CS_CONN_CHARSET_REQUESTED = 0x02;
constexpr uint8_t CS_CONN_CONNECTED = 0x04;
constexpr uint8_t CS_CONN_FIXED_ROWS = 0x08;
constexpr uint8_t CS_CONN_DESCRIPTION_KEPT = 0x10;
constexpr uint8_t CS_CONN_LAZY_CLOSE = 0x20;
constexpr uint8_t CS_CONN_WATCH_111 = 0x40;
constexpr uint8_t CS_CONN_SEEN_111 = 0x80;
// Bits of a_cmdseq_conn::flags2.
constexpr uint8_t CS_CONN2_PREFETCH_NOTE_LOGGED = 0x02;
// Bits of a_cmdseq_conn::request_flags.
constexpr uint32_t CS_REQ_CANCEL_PENDING = 0x02;
constexpr uint32_t CS_REQ_CANCEL_SENDING = 0x04;

constexpr uint16_t CS_PREFETCH_ROWS_DEFAULT = 10;

// A cursor whose prefetched rows must not be used, by its server handle.
struct a_cmdseq_stale_cursor {
    a_cmdseq_stale_cursor* next;
    uint32_t handle;
};
// One open cursor of the connection.
struct a_cmdseq_cursor_node {
    a_cmdseq_cursor_node* next;
    a_cmdseq_cursor* cursor;
};

class a_cmdseq_conn : public c_utils_refobj {
public:
    // Count 1, connected with multi-row fetch allowed, 10 prefetch rows, and
    // a catalogue of its own that shares the environment's resource files
    // (the environment's resources themselves when it cannot be made; none
    // without an environment).
    a_cmdseq_conn(a_cmdseq_env* environment, c_strm_sconn* session_connection);
    a_cmdseq_conn() : a_cmdseq_conn(nullptr, nullptr) {}
    // Releases the attribute and deletes the catalogue when it made it.
    ~a_cmdseq_conn() override;

    void add_ref() { addRef(); }
    // release() (the base's) drops a reference; the last destroys it.

    a_cmdseq_env* env;
    c_strm_sconn* session;
    a_cmdseq_cursor* streaming_cursor = nullptr;  // its prefetch reply still arrives
    a_cmdseq_stale_cursor* stale_cursors = nullptr;
    a_cmdseq_cursor_node* cursors = nullptr;
    uint32_t request_flags = 0;
    int32_t request_active = 0;
    int32_t server_connection_number = 0;
    uint8_t server_streams_major = 0;
    uint16_t server_protocol_minor = 0;
    uint8_t server_version_major = 0;
    uint8_t server_version_minor = 0;
    uint8_t server_version_patch = 0;
    uint16_t server_build = 0;
    uint16_t prefetch_rows = CS_PREFETCH_ROWS_DEFAULT;
    a_cmdseq_conn_attrib* attrib = nullptr;  // counted reference
    uint32_t described_row_size = 0;
    uint32_t described_statement = 0;
    a_cmdseq_bind_set* spare_description = nullptr;
    // The connection's own catalogue, or the environment's message resources
    // when it could not be made.
    UTMsgCatalog* catalog = nullptr;
    uint8_t flags = CS_CONN_MULTI_ROW_FETCH | CS_CONN_CONNECTED;
    uint8_t flags2 = 0;

private:
    bool owns_catalog_ = false;
};

// Makes the connection object of an open session: the session gets the
// cookie, the environment counts the connection. NULL when memory is short.
[[nodiscard]] a_cmdseq_conn* i_cs_NewConnection(c_strm_sconn* session, a_cmdseq_env* env, uintptr_t cookie);
// Ends a connection after a failure or a disconnect: the status block lets
// go of its messages, a connected session is closed, the cursors are given
// up and the connection's own reference is released when it was still
// connected (a holder's reference stays the holder's to release). 0, or 2
// when closing the session failed.
int i_cs_DropConnection(a_cmdseq_conn* conn, a_cmdseq_status* status);
// On connection loss: a connected connection gives up its cursors' protocol
// resources and its lists, is marked not connected and releases its own
// reference (the one it was made with). A connection that is not connected
// any more is left alone, so a reference is never released twice.
void i_cs_ReleaseCursors(a_cmdseq_conn* conn);
// The peer address of a connected connection as text (the kind is not
// examined): 0, or 2 with the buffer untouched when it is not connected.
int i_cs_GetStreamProperty(a_cmdseq_conn* conn, int kind, char* buffer, uint16_t size);
// Clears the session's wake-up flag.
void i_cs_ClearWakeup(c_strm_sconn* session);
