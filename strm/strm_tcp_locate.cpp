// Finding servers over TCP/IP (see strm_tcp_locate.h): the TCP/IP port's
// connect (a verified connection to a named server), locate_servers (every
// server that answers a broadcast or is in the directory) and probe_address,
// with the search for one server by name that connect uses. They are built
// from the steps of strm_tcp_broadcast.cpp (UDP location) and
// strm_tcp_verify.cpp (a name confirmed over a new TCP connection), shared
// through strm_tcp_locate_steps.h; the server directory is reached through
// its seam, strm_directory.h. Location packets are built and read by
// strm_locate_packet.h, sockets opened by strm_tcp_open_socket and
// connections made with c_strm_tcp_socket_pconn (strm_tcp.h).
#include "strm/strm_tcp_locate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "strm/strm_directory.h"
#include "strm/strm_locate_packet.h"
#include "strm/strm_socket.h"
#include "strm/strm_tcp_locate_steps.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_serverlist.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_signal.h"
#include "utils/unix/ut_time.h"

using tcp_locate::a_udp_send;
using tcp_locate::broadcast_location;
using tcp_locate::connect_verify;
using tcp_locate::given;
using tcp_locate::is_local_address;
using tcp_locate::is_on;
using tcp_locate::kNameCompare;
using tcp_locate::now_ms;
using tcp_locate::row;
using tcp_locate::send_location;
using tcp_locate::timeout_of;
using tcp_locate::wait_readable;
using tcp_locate::wait_response;

namespace {

// Handed to the message formatter as the argument of the cannot-start, no-way-to-look and
// connecting texts.
constexpr const char* kLinkName = "TCPIP";
// Size of the single receive buffer that locate_servers reuses for each answer; recvfrom cuts a
// longer datagram to this length.
constexpr size_t kListingMax = 1024;  // a location answer while listing
// Counts the terminator, so at most 30 characters of address text reach the caller however large
// its buffer is.
constexpr size_t kFoundText = 31;     // the cached-address text handed back
// Used by both the search by name and the listing when the table gives no timeout.
constexpr uint32_t kDefaultRounds = 5;
constexpr int kConnectAttempts = 3;
// Stands in for a check() result when no directory object could be made, so a null object and a
// missing library take the same path.
constexpr int kDirectoryNoLibrary = 8;
// Not reported by connect or locate_servers: a host without directory settings counts as a normal
// setup, not as an error to log.
constexpr int kDirectoryNoSettings = 10;

// The LDAP row's text says "off" in any of the yes/no words.
bool directory_off(const a_cs_link_parm* table) {
    // A row that is absent, has a null text or holds something other than a yes/no word leaves the
    // directory on; that last kind of text is read as a file name by make_directory.
    const a_cs_link_parm& r = row(table, TCP_PARM_LDAP);
    return r.count > 0 && r.value.text != nullptr && i_cs_YesNoWord(r.value.text, strlen(r.value.text)) == 0;
}

// Builds the directory object from the same row that directory_off reads. A yes word only switches
// the directory on, so it is turned into null, the same as no row at all; other text is passed on
// as the settings file. The caller owns the result and must allow for null.
c_strm_directory* make_directory(const a_cs_link_parm* table) {
    const a_cs_link_parm& r = row(table, TCP_PARM_LDAP);
    const char* file = r.count > 0 ? r.value.text : nullptr;
    if (file != nullptr && i_cs_YesNoWord(file, strlen(file)) == 1) file = nullptr;
    return strm_directory_create(file);
}

// The text of a directory result, to the debug log.
void directory_status(a_strm_msg_context* msgs, strm_log_context* log, int code, c_strm_directory* dir) {
    // The directory object and each of its texts may be null, and the log formats take strings, so
    // null becomes an empty string.
    auto text = [](const char* t) { return t != nullptr ? t : ""; };
    switch (code) {
        case 3: ctx_log_message_if(msgs, log, CS_MSG_DIR_NO_ADDRESS); break;
        case 8: ctx_log_message_if(msgs, log, CS_MSG_DIR_UNAVAILABLE, code); break;
        case 6: ctx_log_message_if(msgs, log, CS_MSG_DIR_ENTRY_OUT_OF_DATE); break;
        case 4: ctx_log_message_if(msgs, log, CS_MSG_DIR_NAME_TAKEN); break;
        case 5: ctx_log_message_if(msgs, log, CS_MSG_DIR_REGISTRATION_REFUSED, 5); break;
        case 10: ctx_log_message_if(msgs, log, CS_MSG_DIR_SETTINGS_NOT_FOUND, text(dir ? dir->settings_file() : nullptr)); break;
        case 11: ctx_log_message_if(msgs, log, CS_MSG_DIR_SETTINGS_UNREADABLE, text(dir ? dir->settings_file() : nullptr)); break;
        case 12: ctx_log_message_if(msgs, log, CS_MSG_DIR_SETTINGS_NO_LDAP, text(dir ? dir->settings_file() : nullptr)); break;
        case 9: ctx_log_message_if(msgs, log, CS_MSG_DIR_ENTRY_MISSING, text(dir ? dir->directory_name() : nullptr)); break;
        default:
            ctx_log_message_if(msgs, log, CS_MSG_DIR_ERROR, text(dir ? dir->error_text() : nullptr),
                               text(dir ? dir->last_operation() : nullptr));
            break;
    }
}

// Gives the found address back as text, for the caller to pass in again as the cached address of a
// later connect. A null or empty buffer means the caller does not want it.
void copy_found(char* out, size_t size, const sockaddr_in* address) {
    if (out == nullptr || size == 0) return;
    char text[32];
    strm_tcp_address_text(address, text, sizeof text);
    // The smaller of the two sizes wins: a 20-byte buffer gives room 20 and a 64-byte buffer gives
    // room 31. The last byte of that room is then set to zero, so the text is terminated even when
    // it was cut.
    const size_t room = size < kFoundText ? size : kFoundText;
    (void)ut_str_copy(out, room, text, nullptr, nullptr);
    out[room - 1] = '\0';
}

// ---- Finding one server by name ---------------------------------------------------------------------------

struct a_find {
    // The inputs are borrowed from the running connect and nothing here is freed, so the struct
    // must not outlive that call.
    c_strm_tcp_port* port;
    const char* server_name;
    const a_cs_link_parm* table;
    int mode;
    char* cached;
    size_t cached_size;
    char* message;
    size_t message_size;
    strm_log_context* log;
    // Out.
    sockaddr_in address{};
    // Holds an open, verified connection only when the server was found over TCP; after a UDP find
    // it is still -1 and only the address is set.
    int fd = -1;
    // Set as soon as the UDP phase starts. It tells connect that a successful search still needs a
    // TCP socket opened to the address.
    int by_udp = 0;
};

// Sends one formatted text both to the caller's message buffer, if there is one, and to the log,
// so that the two agree.
void message_to_caller(a_find& f, int32_t id) {
    char text[256];
    (void)strm_format_message_id(text, sizeof text, id, kLinkName);
    if (f.message != nullptr && f.message_size > 0) {
        (void)ut_str_copy(f.message, f.message_size, text, nullptr, nullptr);
        f.message[f.message_size - 1] = '\0';
    }
    ctx_log_text_if(f.port->msgs, f.log, text);
}

// The listed hosts by TCP, then UDP location; 0 found, 3, or 4.
uint8_t find_server(a_find& f) {
    a_strm_msg_context* msgs = f.port->msgs;
    if (f.server_name == nullptr) {
        ctx_log_message_if(msgs, f.log, CS_MSG_NO_SERVER_NAME);
        return STRM_FAILED;
    }
    ctx_log_message_if(msgs, f.log, CS_MSG_LOOKING_FOR_SERVER, f.server_name);
    const a_cs_link_parm& hosts = row(f.table, TCP_PARM_HOST);
    const a_cs_link_parm& ports = row(f.table, TCP_PARM_SERVER_PORT);
    // Not found is the one result that keeps the search going. The loops below and the UDP phase
    // all test for it, so a success or a hard failure from connect_verify stops everything after
    // it.
    uint8_t result = STRM_NOT_FOUND;
    for (int32_t i = 0; i < hosts.count && result == STRM_NOT_FOUND; ++i) {
        ctx_log_message_if(msgs, f.log, CS_MSG_TRYING_HOST, hosts.value.texts[i]);
        sockaddr_in at{};
        // A host that does not resolve is passed over and the result stays not found, so the next
        // host still gets its turn.
        if (!strm_tcp_host_address(hosts.value.texts[i], &at, msgs, f.log)) continue;
        // A host whose text names its own port is tried on that port only. Otherwise each port of
        // the server port row is tried in turn: two hosts without a port and three listed ports
        // make at most six connections.
        if (at.sin_port != 0) {
            result = connect_verify(f.port, f.server_name, &at, &f.fd, f.table, f.log);
            if (result == STRM_DONE) f.address = at;
            continue;
        }
        for (int32_t p = 0; p < ports.count && result == STRM_NOT_FOUND; ++p) {
            // Stored without htons, so the numbers in this row must already be in network byte
            // order. connect runs strm_tcp_prepare_server_port on the table before the search.
            at.sin_port = ports.value.numbers[p];
            result = connect_verify(f.port, f.server_name, &at, &f.fd, f.table, f.log);
            if (result == STRM_DONE) f.address = at;
        }
    }

    // Reached when no listed host answered over TCP, or when there was nothing to try. Mode none
    // forbids UDP, so the search then ends as not found.
    if (result == STRM_NOT_FOUND && f.mode != STRM_TCP_LOCATE_NONE) {
        f.by_udp = 1;
        int fd = -1;
        if (strm_tcp_open_socket(f.port, f.table, STRM_TCP_SOCKET_UDP, nullptr, f.log, &fd) != STRM_DONE)
            return STRM_FAILED;
        // The encoded bytes belong to this object and the send description below only points at
        // them, so it has to live until the last round is over.
        std::unique_ptr<c_strm_broadcast_pkt> request(
            c_strm_broadcast_pkt::create(c_strm_broadcast_pkt::KIND_REQUEST, f.server_name, 0));
        if (request == nullptr || request->encoded() == nullptr) {
            (void)strm_close(fd);
            return STRM_FAILED;
        }
        const a_udp_send u{f.port, fd, request->encoded(), request->encoded_length(), f.table, 0, f.log};
        const uint32_t rounds = given(f.table, TCP_PARM_TIMEOUT) ? timeout_of(f.table, msgs, f.log, true)
                                                                 : kDefaultRounds;
        // UDP may lose a request or its answer, so the request is sent afresh in each round. With
        // the default that is up to five sendings, ending early on the first result other than not
        // found.
        for (uint32_t round = 0; round < rounds; ++round) {
            if (round > 0) ctx_log_message_if(msgs, f.log, CS_MSG_TRYING_AGAIN);
            if (f.mode == STRM_TCP_LOCATE_BROADCAST) {
                if (!broadcast_location(u)) {
                    ctx_log_message_if(msgs, f.log, CS_MSG_BROADCAST_FAILED);
                    result = STRM_FAILED;
                    break;
                }
            } else if (round == 0) {
                // Without broadcasting, the listed hosts are the only targets. If there are none,
                // no request could go out, so the search fails at once with a message instead of
                // waiting through the rounds.
                if (hosts.count == 0) {
                    message_to_caller(f, CS_MSG_NO_WAY_TO_LOOK);
                    result = STRM_FAILED;
                    break;
                }
                ctx_log_message_if(msgs, f.log, CS_MSG_BROADCAST_ENABLED);
            }
            // The listed hosts get the request directly, in broadcast mode as well, since a
            // broadcast may not reach their networks. A host that cannot be resolved or sent to is
            // logged and does not stop the others.
            for (int32_t i = 0; i < hosts.count; ++i) {
                sockaddr_in at{};
                if (!strm_tcp_host_address(hosts.value.texts[i], &at, msgs, f.log) || !send_location(u, at, false))
                    ctx_log_message_if(msgs, f.log, CS_MSG_HOST_REQUEST_FAILED, hosts.value.texts[i]);
            }
            result = wait_response(f.port, fd, &f.address, f.server_name, f.table, f.log, 1);
            // A hard failure leaves the loop just as a find does; only silence leads to another
            // round.
            if (result != STRM_NOT_FOUND) break;
        }
        if (result == STRM_NOT_FOUND) ctx_log_message_if(msgs, f.log, CS_MSG_NOT_FOUND_BY_UDP, f.server_name);
        (void)strm_close(fd);
    }
    if (result == STRM_DONE) {
        char text[32];
        strm_tcp_address_text(&f.address, text, sizeof text);
        ctx_log_message_if(msgs, f.log, CS_MSG_SERVER_FOUND_AT, text);
        // The caller's cached address is overwritten only on success, so a failed search leaves
        // the old text as it was.
        copy_found(f.cached, f.cached_size, &f.address);
    }
    return result;
}

// The merged table of a connect, freed however the connect ends.
struct merged_table {
    // Null until parsing fills it, and null again once connect has freed the table early, so
    // strm_tcp_free_parms has to accept null.
    a_cs_link_parm* table = nullptr;
    ~merged_table() { strm_tcp_free_parms(table); }
};

}  // namespace

// ---- The port's operations ------------------------------------------------------------------------------

uint8_t c_strm_tcp_port::connect(const char* server_name, c_strm_pconn** pconn, const char* link_text,
                                 char* cached_address, size_t cached_size, c_strm_conn_notifier** conn_notifier,
                                 char* message, size_t message_size, strm_log_context* log) {
    *pconn = nullptr;
    *conn_notifier = nullptr;
    // Declared before parsing so that each early return below frees whatever table has been built
    // by then.
    merged_table merged;
    const uint8_t parsed = strm_tcp_parse_parms(link_text, msgs, log, &merged.table);
    // The order matters: the link text is parsed, its server port row prepared, and only then are
    // the port's own parameters merged in. The tests short-circuit, so a failed step keeps the
    // later ones from running on an unfinished table.
    if (parsed != 0 || !strm_tcp_prepare_server_port(merged.table) || !strm_tcp_merge_parms(merged.table, parms)) {
        // Only this parse result gives the caller a message; the other failures return without
        // filling the buffer here.
        if (parsed == 3) {
            char text[256];
            (void)strm_format_message_id(text, sizeof text, CS_MSG_LINK_CANNOT_START, kLinkName);
            if (message != nullptr && message_size > 0) {
                (void)ut_str_copy(message, message_size, text, nullptr, nullptr);
                message[message_size - 1] = '\0';
            }
            ctx_log_text_if(msgs, log, text);
        }
        return STRM_FAILED;
    }
    const a_cs_link_parm* table = merged.table;
    const int mode = strm_tcp_location_mode(table);
    // Copied out of the table now because it is tested again after the table has been freed.
    const bool local_only = is_on(table, TCP_PARM_LOCAL_ONLY);
    const bool have_hosts = given(table, TCP_PARM_HOST);
    bool found = false;
    sockaddr_in address{};
    int fd = -1;

    // The cached address first.
    const bool have_cached = cached_address != nullptr && cached_address[0] != '\0';
    // The remembered address is a shortcut and is verified by name like any other, as another
    // server may have taken it over. It is skipped for local-only connects and outside broadcast
    // mode; when it fails, the search goes on with the directory.
    if (have_cached && mode == STRM_TCP_LOCATE_BROADCAST && !local_only) {
        ctx_log_message_if(msgs, log, CS_MSG_TRYING_REMEMBERED_ADDRESS, cached_address);
        if (strm_tcp_host_address(cached_address, &address, msgs, log) &&
            connect_verify(this, server_name, &address, &fd, table, log) == STRM_DONE) {
            found = true;
            ctx_log_message_if(msgs, log, CS_MSG_SERVER_FOUND_AT, cached_address);
        }
    } else if (have_cached && mode == STRM_TCP_LOCATE_NONE) {
        ctx_log_message_if(msgs, log, CS_MSG_REMEMBERED_NOT_USED);
    }

    // Then the directory.
    bool asked_directory = false;
    if (!found && !local_only && !directory_off(table)) {
        // With location off and hosts listed, the caller has said exactly where to look, so the
        // directory is left out.
        if (mode == STRM_TCP_LOCATE_NONE && have_hosts) {
            ctx_log_message_if(msgs, log, CS_MSG_DIR_NOT_USED);
        } else {
            // Set even if the directory turns out to be unavailable. It steers the test further
            // down: with mode none, no hosts and the directory asked, find_server runs with
            // nothing to try and returns not found rather than the no-way-to-look failure.
            asked_directory = true;
            std::unique_ptr<c_strm_directory> dir(make_directory(table));
            int entries_set_up = 0;
            const int checked = dir != nullptr ? dir->check(&entries_set_up) : kDirectoryNoLibrary;
            if (checked == 0) {
                ctx_log_message_if(msgs, log, CS_MSG_DIR_LOOKING);
                if (!entries_set_up) ctx_log_message_if(msgs, log, CS_MSG_DIR_NO_TIME_STAMPS);
                a_cs_server_list list{};
                if (i_cs_ServerListInit(&list)) {
                    // The result is kept and reported only after the entries have been tried, so
                    // entries already put in the list are used even when the lookup ends with an
                    // error.
                    const int looked = dir->lookup(server_name, &list);
                    for (uint32_t i = 0; i < list.count && !found; ++i) {
                        sockaddr_in at{};
                        at.sin_family = AF_INET;
                        at.sin_addr.s_addr = list.entries[i]->address;
                        // The entry's address is copied as it stands, already in network order,
                        // while its port is in host order and needs htons.
                        at.sin_port = htons(list.entries[i]->port);
                        // An entry may be out of date, so each one has to confirm the name over a
                        // connection. The first that does ends the loop and leaves its connection
                        // in fd.
                        if (connect_verify(this, server_name, &at, &fd, table, log) != STRM_DONE) continue;
                        found = true;
                        address = at;
                        char text[32];
                        strm_tcp_address_text(&at, text, sizeof text);
                        ctx_log_message_if(msgs, log, CS_MSG_SERVER_FOUND_AT, text);
                        copy_found(cached_address, cached_size, &at);
                    }
                    if (looked != 0 && looked != kDirectoryNoSettings) directory_status(msgs, log, looked, dir.get());
                    i_cs_ServerListFree(&list);
                }
            } else if (checked == kDirectoryNoLibrary) {
                ctx_log_message_if(msgs, log, CS_MSG_DIR_UNAVAILABLE, checked);
            } else if (checked != kDirectoryNoSettings) {
                directory_status(msgs, log, checked, dir.get());
            }
        }
    }

    if (!found) {
        // Nothing is left to try: the directory was not asked, broadcasting is off and there are
        // no hosts. The caller gets this message instead of a plain not found.
        if (!asked_directory && mode != STRM_TCP_LOCATE_BROADCAST && !have_hosts) {
            a_find f{this, server_name, table, mode, cached_address, cached_size, message, message_size, log};
            message_to_caller(f, CS_MSG_NO_WAY_TO_LOOK);
            return STRM_FAILED;
        }
        a_find f{this, server_name, table, mode, cached_address, cached_size, message, message_size, log};
        const uint8_t r = find_server(f);
        if (r != STRM_DONE) return r;
        address = f.address;
        fd = f.fd;
        // A cached, directory or TCP find has already left a verified connection in fd. A UDP find
        // gives an address only, so the connection is made here.
        if (f.by_udp) {
            uint8_t opened = STRM_FAILED;
            // At most three tries with a 10 ms pause before the second and third, so the pauses
            // add no more than 20 ms.
            for (int attempt = 0; attempt < kConnectAttempts && opened != STRM_DONE; ++attempt) {
                if (attempt > 0) ut_sleep_ms(10);
                opened = strm_tcp_open_socket(this, table, STRM_TCP_SOCKET_TCP, &address, log, &fd);
            }
            if (opened != STRM_DONE) return STRM_FAILED;
        }
    }

    // From here on the port's own table applies.
    strm_tcp_free_parms(merged.table);
    merged.table = nullptr;
    ctx_log_message_if(msgs, log, CS_MSG_CONNECTING_OVER, server_name != nullptr ? server_name : "", kLinkName);

    if (local_only) {
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0 ||
            mine.sin_addr.s_addr != address.sin_addr.s_addr) {
            (void)strm_close(fd);
            return STRM_NOT_FOUND;
        }
    }
    // Ownership of the socket moves here. If creation fails, fd is still ours to close; once it
    // succeeds, deleting conn closes it and fd must not be closed separately.
    c_strm_tcp_socket_pconn* conn = c_strm_tcp_socket_pconn::create(fd, this, &address, log);
    if (conn == nullptr) {
        (void)strm_close(fd);
        return STRM_FAILED;
    }
    if (strm_is_logging(log)) {
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        char dotted[INET_ADDRSTRLEN] = "";
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) == 0)
            (void)inet_ntop(AF_INET, &mine.sin_addr, dotted, sizeof dotted);
        ctx_log_message(msgs, log, CS_MSG_CONNECTED_FROM, dotted, conn->local_port_number);
    }
    if (conn->register_socket() != STRM_DONE) {
        delete conn;  // closes the socket
        return STRM_FAILED;
    }
    // Read from the port's own parameters, not from the link text: a timeout given only in the
    // link text sets the number of search rounds but not this wait.
    conn->wait_timeout = given(parms, TCP_PARM_TIMEOUT) ? parms[TCP_PARM_TIMEOUT].value.number
                                                        : STRM_PCONN_DEFAULT_WAIT_SECONDS;
    c_strm_conn_notifier* made =
        notifier != nullptr ? notifier->create_conn_notifier(log, message, (uintptr_t)message_size) : nullptr;
    // A connection is handed over only together with its notifier. Both outputs were set to null
    // at the start and are filled just before the successful return, so a failing connect leaves
    // both null.
    if (made == nullptr) {
        delete conn;
        return STRM_FAILED;
    }
    *pconn = conn;
    *conn_notifier = made;
    return STRM_DONE;
}

// Adds the servers it finds to the caller's list. It returns 1 only when broadcasting ran for its
// whole time; 0 covers a missing list, a mode without broadcast and a failed step, and the list
// may hold directory entries even then.
int c_strm_tcp_port::locate_servers(a_cs_server_list* list, strm_log_context* log, uint32_t flags) {
    if (list == nullptr || parms == nullptr) return 0;
    const a_cs_link_parm* table = parms;

    if (!directory_off(table)) {
        std::unique_ptr<c_strm_directory> dir(make_directory(table));
        int entries_set_up = 0;
        const int checked = dir != nullptr ? dir->check(&entries_set_up) : kDirectoryNoLibrary;
        // Unlike connect, this goes on to enumerate after any check result but a missing library,
        // and then reports what enumerate returned.
        if (checked != kDirectoryNoLibrary && dir != nullptr) {
            if (checked == 0 && !entries_set_up) ctx_log_message_if(msgs, log, CS_MSG_DIR_NO_TIME_STAMPS);
            const int listed = dir->enumerate(list);
            if (listed != 0 && listed != kDirectoryNoSettings) directory_status(msgs, log, listed, dir.get());
        }
    }

    // Without broadcast mode the listing ends with the directory's entries, and the host-text pass
    // at the end is not run for them.
    if (strm_tcp_location_mode(table) != STRM_TCP_LOCATE_BROADCAST) return 0;
    int fd = -1;
    if (strm_tcp_open_socket(this, table, STRM_TCP_SOCKET_UDP, nullptr, log, &fd) != STRM_DONE) return 0;
    int result = 0;
    c_strm_broadcast_pkt request(c_strm_broadcast_pkt::KIND_TDS_REQUEST, 0);
    request.set_tds_value(1);
    // The buffer may be null; the block below is then skipped, while the free, the close and the
    // host texts still follow.
    uint8_t* datagram = static_cast<uint8_t*>(ut_try_alloc(kListingMax));
    if (datagram != nullptr && request.encoded() != nullptr) {
        const a_udp_send u{this, fd, request.encoded(), request.encoded_length(), table, 0, log};
        const uint32_t rounds = given(table, TCP_PARM_TIMEOUT) ? timeout_of(table, msgs, log, true) : kDefaultRounds;
        const uint64_t started = now_ms();
        bool ended = false;
        c_strm_broadcast_pkt answer(c_strm_broadcast_pkt::KIND_TDS_RESPONSE, 0);
        // The loop is bounded by elapsed time, tested after each round, and not by the round
        // number, which serves only for the log.
        for (uint32_t round = 0; !ended; ++round) {
            if (round > 0) ctx_log_message_if(msgs, log, CS_MSG_TRYING_AGAIN);
            if (!broadcast_location(u)) break;
            // The deadline is fixed once per round, so a steady stream of answers cannot stretch
            // the round beyond about a second.
            const uint64_t round_end = now_ms() + 1000;
            while (wait_readable(fd, round_end) > 0) {
                sockaddr_in from{};
                socklen_t from_length = sizeof from;
                const ssize_t n =
                    strm_recvfrom(fd, datagram, kListingMax, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
                if (n < 0) {
                    ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "recvfrom()", errno);
                    // A receive error ends the whole listing, not just this round, and leaves the
                    // result at 0; servers already added stay in the list.
                    ended = true;
                    break;
                }
                // Requests of other clients and answers of the other form
                // are not servers.
                if (answer.parse(datagram, (size_t)n, 0) != strm_pkt_parse::valid || !answer.is_response() ||
                    answer.server_name() == nullptr)
                    continue;
                // An answer without a port is listed under the default port, so it compares equal
                // to a later answer that names that port.
                const uint16_t port = answer.port() != 0 ? answer.port() : STRM_TCP_DEFAULT_PORT;
                // The sender's address is used unless the answer carries an address of its own.
                // Both are in network order, as inet_addr returns that form.
                uint32_t address = from.sin_addr.s_addr;
                if (answer.has_item(c_strm_broadcast_pkt::ITEM_ADDRESS) && answer.address_text() != nullptr)
                    address = inet_addr(answer.address_text());
                // A server answers again in each round, and the directory may have listed it
                // already, so it is added only if the same name, port and address are not there
                // yet.
                if (i_cs_ServerListFind(list, STRM_LINK_TCPIP, port, answer.server_name(), nullptr, address) == nullptr)
                    (void)i_cs_ServerListAdd(list, STRM_LINK_TCPIP, port, answer.server_name(), nullptr, address);
            }
            if (ended) break;
            // With five rounds the limit is 5000 ms. After the third round about 3000 ms have
            // passed and another round starts; once the limit is exceeded the listing counts as
            // complete.
            if (now_ms() - started > (uint64_t)rounds * 1000) {
                result = 1;
                break;
            }
        }
        if (result == 1) {
            // A server seen on loopback and on an interface address of this
            // host is listed once, under the interface address.
            for (bool removed = true; removed;) {
                // Removing an entry shifts the indexes, so the scan starts over after each removal
                // and ends with a pass that removes nothing.
                removed = false;
                for (uint32_t i = 0; i < list->count && !removed; ++i) {
                    const a_cs_server_entry* e = list->entries[i];
                    if (e->link != STRM_LINK_TCPIP || e->address != htonl(INADDR_LOOPBACK)) continue;
                    for (uint32_t j = 0; j < list->count; ++j) {
                        const a_cs_server_entry* o = list->entries[j];
                        if (j == i || o->link != STRM_LINK_TCPIP || o->port != e->port ||
                            strcmp(o->name, e->name) != 0 || o->address == htonl(INADDR_LOOPBACK) ||
                            !is_local_address(this, o->address))
                            continue;
                        // The remove call takes no index: it acts on the list's current position,
                        // which has to be set first.
                        list->current = i;
                        (void)i_cs_ServerListRemove(list);
                        removed = true;
                        break;
                    }
                }
            }
        }
    }
    ut_free(datagram);
    (void)strm_close(fd);

    // Every TCP/IP entry gets a host text: its resolved name, or its dotted
    // address when asked for, when it does not resolve, or when a neighbour
    // has the same server name.
    for (bool again = true; again;) {
        again = false;
        for (uint32_t i = 0; i < list->count; ++i) {
            a_cs_server_entry* e = list->entries[i];
            // Entries that already have a text are passed over, so a restart after a removal does
            // not resolve them again.
            if (e->link != STRM_LINK_TCPIP || e->address_text != nullptr) continue;
            in_addr a{e->address};
            char dotted[INET_ADDRSTRLEN] = "";
            (void)inet_ntop(AF_INET, &a, dotted, sizeof dotted);
            const char* text = dotted;
            // The lowest flag bit asks for dotted addresses and also saves the name lookup, which
            // can be slow.
            if (!(flags & 1)) {
                // Only the entries directly before and after are compared. Two servers of one name
                // then show their dotted addresses, which differ even when the host names do not.
                const bool same_before = i > 0 && strncmp(list->entries[i - 1]->name, e->name, kNameCompare) == 0;
                const bool same_after =
                    i + 1 < list->count && strncmp(list->entries[i + 1]->name, e->name, kNameCompare) == 0;
                const hostent* h = gethostbyaddr(&a, sizeof a, AF_INET);
                if (h != nullptr && h->h_name != nullptr && !same_before && !same_after) text = h->h_name;
            }
            // The text has to be copied: dotted lives on the stack, and the name from
            // gethostbyaddr sits in storage that the next lookup may overwrite.
            e->address_text = static_cast<char*>(ut_memdup(text, strlen(text) + 1));
            // An entry that cannot get its text is dropped, so that after this pass no TCP/IP
            // entry in the list has a null one. The indexes have shifted, hence the restart.
            if (e->address_text == nullptr) {
                list->current = i;
                (void)i_cs_ServerListRemove(list);
                again = true;
                break;
            }
        }
    }
    return result;
}

// Tells whether the named server answers at this address, as 1 or 0. It uses the port's own
// parameters, logs nothing, and gives no reason for a 0.
int c_strm_tcp_port::probe_address(const char* server_name, const char* address, uint16_t port_number) {
    if (parms == nullptr) return 0;
    sockaddr_in at{};
    if (!strm_tcp_host_address(address, &at, nullptr, nullptr)) return 0;
    // Replaces any port that came with the address text, so the port_number argument decides,
    // converted here from host order.
    at.sin_port = htons(port_number);
    int fd = -1;
    // The connection only served to confirm the name, so it is closed at once on success and no
    // connection object is made.
    if (connect_verify(this, server_name, &at, &fd, parms, nullptr) != STRM_DONE) return 0;
    (void)strm_close(fd);
    return 1;
}
