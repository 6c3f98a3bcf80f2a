// Finding servers over TCP/IP: the three operations of the TCP/IP port that
// search (connect to a server by name, list the servers that answer, probe
// one address). They build on the transport of strm_tcp.h: sockets opened
// with strm_tcp_open_socket, connections made with
// c_strm_tcp11_pconn::create and register_socket, the merged link
// parameters, and the location packets of strm_locate_packet.h.
//
// Until the search is written the port finds nothing: connect answers "not
// found" so that another link may be tried, and listing and probing answer
// that no search ran.
#include "strm/strm_tcp.h"

uint8_t c_strm_tcp_port::connect(const char*, c_strm_pconn** pconn, const char*, char*, size_t,
                                 c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                                 strm_log_context*) {
    *pconn = nullptr;
    *conn_notifier = nullptr;
    if (message != nullptr && message_size > 0) message[0] = '\0';
    return STRM_NOT_FOUND;
}

int c_strm_tcp_port::locate_servers(a_cs_server_list*, strm_log_context*, uint32_t) { return 0; }

int c_strm_tcp_port::probe_address(const char*, const char*, uint16_t) { return 0; }
