// The few stream-layer facts and calls the logon functions need beyond the
// request layer: where a connection's peer is, which server answered, the
// links' search and the TCP/IP probe. Everything else of this subsystem
// reaches the streams through the request layer; these go to the stream
// layer directly, and only through this file.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cmdseq_env;
struct a_cs_parms;
class a_cmdseq_conn;
class a_cmdseq_conn_attrib;

// The peer address of the connection as text, "127.0.0.1" when its link
// has none: 1, or 0 with an empty buffer when it does not fit.
[[nodiscard]] int db_peer_host(a_cmdseq_conn* conn, char* buffer, size_t size);
// The peer's port, 0 when the link has none.
uint16_t db_peer_port(a_cmdseq_conn* conn);
// The name of the server the connection reached: the one asked for, else
// the one that answered.
const char* db_peer_server_name(a_cmdseq_conn* conn);
// Starts the ports of the links and runs their search: 1, or 0 when a link
// failed to start or the text is bad.
[[nodiscard]] int db_start_links(a_cmdseq_env* env, const char* links, a_cmdseq_conn_attrib* attrib);
// 1 when a server of that name (any for NULL) answers at the host and port
// over the TCP/IP link started before.
[[nodiscard]] int db_probe_tcp(a_cmdseq_env* env, const char* server_name, const char* host, uint16_t port);
