// Logon endpoint resolution: given connection parameters, and perhaps a host
// and a port, at which host and TCP/IP port a database server answers and
// with which connection string a logon dialog should connect. A local
// server over shared memory is asked first, then the TCP/IP link with its
// host and port options (probed), then a full search over the links; a local
// engine is started when nothing answers and the parameters allow it. The
// JNI logon functions (esql_jni.cpp) are its caller; the pieces that only
// read and write texts (the reduced connection string, the link list, the
// TCP/IP option scan) live in esql_endpoint_text.cpp, the search itself in
// esql_endpoint.cpp, and the few stream-layer calls it needs behind
// esql_streams.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_keywords.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
class a_cmdseq_conn;
class a_cmdseq_conn_attrib;
class a_cs_list_element;

// What the resolution hands back: at most 255 bytes of connection string.
constexpr size_t DB_JNI_CONNECTION_SIZE = 256;
// Any host name DNS allows (253 bytes) with its NUL; a longer host is
// refused, never cut.
constexpr size_t DB_JNI_HOST_SIZE = 256;
constexpr uint16_t DB_JNI_DEFAULT_PORT = 2638;
constexpr int32_t DB_JNI_NO_PORT = -1;

struct a_db_endpoint {
    // In.
    const char* parameters = nullptr;
    const char* host = nullptr;        // NULL or empty: from the links
    int32_t port = DB_JNI_NO_PORT;     // DB_JNI_NO_PORT (or 0): from the links
    // Out. The host and port are meaningful only when the resolution
    // succeeded; started in every case.
    char connection[DB_JNI_CONNECTION_SIZE] = "";
    char host_out[DB_JNI_HOST_SIZE] = "";
    int32_t port_out = 0;
    int32_t started = 0;
};

// 1 when a server was found (host_out, port_out and connection set); 0
// otherwise, with the reason in the status block when there is one. The
// status block is the caller's, initialised for the environment.
[[nodiscard]] int db_jni_resolve_endpoint(a_cmdseq_status* status, a_cmdseq_env* env, a_db_endpoint* endpoint);

// ---- Looking at servers (esql_endpoint.cpp) ----

// A connection opened only to look at a server: it holds a reference of its
// own, and close() ends the connection (the disconnect request while it is
// connected) and gives the reference back, on every path.
struct a_db_found {
    a_cmdseq_conn* conn = nullptr;
    a_cmdseq_status* status = nullptr;
    a_db_found() = default;
    ~a_db_found() { close(); }
    a_db_found(const a_db_found&) = delete;
    a_db_found& operator=(const a_db_found&) = delete;
    void hold(a_cmdseq_conn* conn, a_cmdseq_status* status);
    void close();
};
// Opens a connection to the server of that name (any for NULL) over the
// links (NULL: the default ones) with the charset left to the server: 1
// with it in *found, or 0 (a hard failure leaves its row in the status
// block).
[[nodiscard]] int db_jni_find_server(a_cmdseq_status* status, a_cmdseq_env* env, a_cmdseq_conn_attrib* attrib,
                                     const char* name, const char* links, a_db_found* found);
// Where the found connection's peer is: its address text ("127.0.0.1" for a
// link without addresses) and port, then the connection is closed. 0 when
// the address does not fit.
[[nodiscard]] int db_jni_take_peer(a_db_found* found, char* host, size_t host_size, int32_t* port);
// A debug-log line by message id, when the attribute logs.
void db_jni_log(a_cmdseq_conn_attrib* attrib, a_cmdseq_env* env, int32_t id, const char* argument = nullptr);

// ---- Texts (esql_endpoint_text.cpp) ----

// The reduced connection string: UID, PWD, DBN, DBF, ENG (with_server only),
// CON, ASTOP, ENP, DBKEY and LANG, in that order, each that has a value,
// written by the connection-string quoting rule and joined by ";". 1, or 0
// with an empty buffer when it would take more than size - 1 bytes.
int db_jni_logon_string(const a_cs_parms* parms, char* buffer, size_t size, int with_server);

// The CommLinks elements sorted into what the resolution needs: the first
// TCP/IP element ("TCPIP", "TCP") and the first shared-memory element
// ("SharedMemory", "ShMem"), any case.
struct a_db_links {
    c_utils_link head;
    a_cs_list_element* tcpip = nullptr;
    a_cs_list_element* shmem = nullptr;
    int unsupported = 0;  // a link of another kind was named
    int added = 0;        // elements were added to the text given
    a_db_links() = default;
    ~a_db_links();
    a_db_links(const a_db_links&) = delete;
    a_db_links& operator=(const a_db_links&) = delete;
};
// Results of db_jni_classify_links beyond the link-list parser's own (1 out
// of memory, 5 an open block).
constexpr int DB_LINKS_OK = 0;
constexpr int DB_LINKS_UNSUPPORTED = CS_PARSE_BAD_VALUE;
// Parses and sorts the CommLinks value (NULL: none given, a single
// "SharedMemory"). "ALL" ends the sorting and adds the kinds still
// missing; a value that names only links of other kinds gives
// DB_LINKS_UNSUPPORTED.
[[nodiscard]] int db_jni_classify_links(const char* comm_links, a_db_links* links);
// Appends an element: the new element, NULL when memory is short.
[[nodiscard]] a_cs_list_element* db_jni_add_link(a_db_links* links, const char* name, const char* options);
// The elements written back as one CommLinks text (heap, NULL for none).
[[nodiscard]] char* db_jni_links_text(const a_db_links* links);

// What the options of the TCP/IP element say about the server's address.
// Options are matched by their whole names, any case: Host or IP (the first
// host of a list), ServerPort or Port (the first number of a list or
// range). A host written "name:port" also gives that port.
struct a_db_tcp_address {
    char host[DB_JNI_HOST_SIZE] = "";
    int host_given = 0;
    int host_too_long = 0;  // a host was given that no buffer here holds
    int32_t port = DB_JNI_NO_PORT;
};
void db_jni_scan_tcp_options(const char* options, a_db_tcp_address* out);
