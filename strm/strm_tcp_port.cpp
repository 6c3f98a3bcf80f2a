// The TCP/IP port (see strm_tcp.h): its creation from the link text, its
// start (local addresses, socket dictionary, poll set), opening sockets
// bound to the ClientPort values, and the service pass that runs the read
// loops and pending writes of its connections when the environment polls.
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_socket.h"
#include "strm/strm_tcp.h"
#include "utils/ut_alloc.h"
#include "utils/unix/ut_signal.h"

namespace {

// Set once a TCP/IP port was made in the process.
int g_tcp_port_exists = 0;

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kHostNameMax = 127;

// poll reports errors, hang-ups and invalid descriptors without being asked. They count as ready
// so that the following read or write meets the failure and the socket can be dropped.
bool ready(short revents, short wanted) { return (revents & (wanted | POLLERR | POLLHUP | POLLNVAL)) != 0; }

// The cursor moves past an entry before it is tested, so the next call goes on behind the socket
// just returned. Gives -1 at the end of the set.
int next_ready(a_strm_poll_set* set, size_t* cursor, short wanted) {
    if (set == nullptr) return -1;
    while (*cursor < set->count) {
        const pollfd& e = set->entries[(*cursor)++];
        // Only what was asked for: an entry without write interest is not
        // writable because it reports a hang-up.
        if ((e.events & wanted) && ready(e.revents, wanted)) return e.fd;
    }
    return -1;
}

// The pointer holds only until the set grows, which may move the array, or an entry is removed,
// which may put another socket in its place.
pollfd* entry_of(const a_strm_poll_set* set, int socket) {
    for (size_t i = 0; i < set->count; ++i)
        if (set->entries[i].fd == socket) return &set->entries[i];
    return nullptr;
}

// The last entry fills the gap, so nothing is shifted but the order of entries is not kept.
// Removing the last entry just copies it onto itself.
void remove_entry(a_strm_poll_set* set, pollfd* e) {
    *e = set->entries[set->count - 1];
    --set->count;
}

// Appends a text to a type-7 row; 0 when memory is exhausted.
int add_text(a_cs_link_parm* row, const char* text) {
    const size_t n = strlen(text);
    // Copied before the list is enlarged; if either step fails, the row's count and texts are as
    // they were.
    char* copy = static_cast<char*>(ut_memdup(text, n + 1));
    if (copy == nullptr) return 0;
    void* grown = ut_realloc(row->value.texts, (size_t)(row->count + 1) * sizeof(char*));
    if (grown == nullptr) {
        ut_free(copy);
        return 0;
    }
    row->value.texts = static_cast<char**>(grown);
    row->value.texts[row->count++] = copy;
    return 1;
}

}  // namespace

// ---- Poll set -------------------------------------------------------------------------------

a_strm_poll_set* strm_poll_create() {
    auto* set = static_cast<a_strm_poll_set*>(ut_try_alloc(sizeof(a_strm_poll_set)));
    if (set == nullptr) return nullptr;
    // The block is raw memory, so the members get their initial values here, before the entries
    // and capacity are set.
    new (set) a_strm_poll_set();
    set->entries = static_cast<pollfd*>(ut_try_alloc(STRM_POLL_STEP * sizeof(pollfd)));
    if (set->entries == nullptr) {
        ut_free(set);
        return nullptr;
    }
    set->capacity = STRM_POLL_STEP;
    return set;
}

// Null is accepted because a port that was never started has no poll set when it is destroyed.
void strm_poll_destroy(a_strm_poll_set* set) {
    if (set == nullptr) return;
    ut_free(set->entries);
    ut_free(set);
}

// Keeps one entry per socket: adding write interest to a socket already watched for reading widens
// that entry. Gives 0 for a missing set, a negative socket or exhausted memory.
int strm_poll_add(a_strm_poll_set* set, int socket, short events) {
    if (set == nullptr || socket < 0) return 0;
    if (pollfd* e = entry_of(set, socket)) {
        e->events = (short)(e->events | events);
        return 1;
    }
    if (set->count == set->capacity) {
        void* grown = ut_realloc(set->entries, (set->capacity + STRM_POLL_STEP) * sizeof(pollfd));
        if (grown == nullptr) return 0;
        set->entries = static_cast<pollfd*>(grown);
        set->capacity += STRM_POLL_STEP;
    }
    // With no reported events yet, a socket added in the middle of a scan is not returned until a
    // later poll marks it.
    set->entries[set->count++] = pollfd{socket, events, 0};
    return 1;
}

void strm_poll_remove(a_strm_poll_set* set, int socket, short events) {
    if (set == nullptr) return;
    pollfd* e = entry_of(set, socket);
    if (e == nullptr) return;
    e->events = (short)(e->events & ~events);
    // An entry without interest must not stay: poll would still report a hang-up on it and return
    // at once each time.
    if (e->events == 0) remove_entry(set, e);
}

// Drops the socket whatever its interest, unlike strm_poll_remove, which withdraws only the given
// events.
void strm_poll_remove_socket(a_strm_poll_set* set, int socket) {
    if (set == nullptr) return;
    if (pollfd* e = entry_of(set, socket)) remove_entry(set, e);
}

short strm_poll_interest(const a_strm_poll_set* set, int socket) {
    if (set == nullptr) return 0;
    const pollfd* e = entry_of(set, socket);
    return e != nullptr ? e->events : 0;
}

// An interrupted poll starts again with the full timeout, so signals can lengthen the wait.
// Callers that must notice a signal use wait_sockets instead.
int strm_poll_wait(a_strm_poll_set* set, int timeout_ms) {
    if (set == nullptr) return 0;
    int r;
    do {
        r = ::poll(set->entries, set->count, timeout_ms);
    } while (r == -1 && errno == EINTR);
    // Reading and writing are scanned separately, each with its own cursor, and both begin anew
    // after a wait.
    set->read_cursor = set->write_cursor = set->first;
    return r;
}

int strm_poll_next_readable(a_strm_poll_set* set) {
    return set != nullptr ? next_ready(set, &set->read_cursor, STRM_POLL_READ) : -1;
}

int strm_poll_next_writable(a_strm_poll_set* set) {
    return set != nullptr ? next_ready(set, &set->write_cursor, STRM_POLL_WRITE) : -1;
}

// ---- Socket dictionary ---------------------------------------------------------------------

uint16_t c_strm_tcp_sock_key::hash() const {
    // A count of zero is taken as one to avoid dividing by zero. With 16 buckets, socket 37 falls
    // in bucket 5.
    const uint16_t buckets = bucket_count != 0 ? bucket_count : 1;
    return (uint16_t)((unsigned)socket % buckets);
}

// Only the socket number decides, not the bucket count a key carries. Both keys must be
// c_strm_tcp_sock_key objects, since the casts are not checked.
int c_strm_tcp_dict::compareKeys(const c_utils_key* stored, const c_utils_key* probe) const {
    return static_cast<const c_strm_tcp_sock_key*>(stored)->socket ==
           static_cast<const c_strm_tcp_sock_key*>(probe)->socket;
}

c_utils_key_value* c_strm_tcp_dict::newEntry() {
    // Allocated without exceptions, so exhausted memory comes back as a null entry.
    void* block = ut_try_alloc(sizeof(c_utils_key_value));
    return block != nullptr ? new (block) c_utils_key_value : nullptr;
}

c_utils_dict_base::bucket_t* c_strm_tcp_dict::newBucket() {
    void* block = ut_try_alloc(sizeof(bucket_t));
    return block != nullptr ? new (block) bucket_t : nullptr;
}

c_strm_tcp_socket_pconn* c_strm_tcp_dict::find_socket(int socket) const {
    if (socket < 0) return nullptr;
    // The probe takes the dictionary's current bucket count, because the key computes its own
    // bucket. The cast of the result requires each stored value to be a pointer to a
    // c_strm_tcp_socket_pconn.
    c_strm_tcp_sock_key probe(socket, bucketCount());
    return reinterpret_cast<c_strm_tcp_socket_pconn*>(find(&probe));
}

// ---- The port ---------------------------------------------------------------------------------

c_strm_tcp_plat::~c_strm_tcp_plat() {
    // Being in the base class, this runs after the body of the port's destructor, so the poll set
    // still exists while the socket dictionary is deleted.
    strm_poll_destroy(poll_set);
    poll_set = nullptr;
}

c_strm_tcp_port::c_strm_tcp_port(c_strm_env_notifier* env_notifier, c_strm_env* environment)
    : c_strm_tcp_plat(env_notifier, environment) {
    // Zero is a valid descriptor, so unused slots are marked -1, which shutdown skips.
    for (int& fd : listening) fd = -1;
}

// Also runs on a half-built port when creation fails, so members may still be null here. Listening
// sockets are not closed here; shutdown does that.
c_strm_tcp_port::~c_strm_tcp_port() {
    delete sockets;
    sockets = nullptr;
    strm_tcp_free_parms(parms);
    parms = nullptr;
    i_cs_FreeLinkParm(&local_addresses);
    delete msgs;
    msgs = nullptr;
    incoming.unlink();
}

// Builds the port and checks its options, but looks up no address and opens no socket; start does
// the lookup. Returns 255 when memory is exhausted and 3 for a bad option. Once the port object
// exists, deleting it is the whole cleanup on each failure.
uint8_t strm_tcp_create_port(c_strm_env_notifier* notifier, c_strm_env* env, const char* link_text,
                             strm_log_context* log, uint32_t link_flags, c_strm_port** out) {
    *out = nullptr;
    void* block = ut_try_alloc(sizeof(c_strm_tcp_port));
    if (block == nullptr) return 255;
    auto* port = new (block) c_strm_tcp_port(notifier, env);
    port->link_flags = link_flags;
    port->msgs = static_cast<a_strm_msg_context*>(ut_try_alloc(sizeof(a_strm_msg_context)));
    if (port->msgs == nullptr) {
        delete port;
        return 255;
    }
    new (port->msgs) a_strm_msg_context();
    port->msgs->notifier = notifier;

    // On failure the parser leaves parms null, so deleting the port does not free the table twice.
    const uint8_t parsed = strm_tcp_parse_parms(link_text, port->msgs, log, &port->parms);
    if (parsed != 0) {
        delete port;
        return parsed;
    }
    const a_cs_link_parm& broadcast = port->parms[TCP_PARM_DO_BROADCAST];
    if (broadcast.count > 0 && !strm_tcp_valid_do_broadcast(broadcast.value.text)) {
        if (strm_is_logging(log)) {
            char text[256];
            // Uses the port's table, so the text is made before the port is deleted.
            i_cs_LinkParmMessage((int)CS_LP_BAD_VALUE | (int)TCP_PARM_DO_BROADCAST, text, sizeof text, strm_messages(),
                                 port->parms);
            ctx_log_message(port->msgs, log, CS_MSG_LP_BAD_VALUE, "DoBroadcast");
            ctx_log_text(port->msgs, log, text);
        }
        delete port;
        return 3;
    }
    // Set only after all checks passed, so a failed creation does not count.
    g_tcp_port_exists = 1;
    *out = port;
    return 0;
}

int strm_tcp_port_exists() { return g_tcp_port_exists; }

// The test of sockets refuses to start a port that already has its dictionary. This also matters
// for the next step, since ServerPort is converted in place and a second conversion would undo the
// first.
uint8_t c_strm_tcp_port::start(c_strm_buff_frlist* free_list, strm_log_context* log) {
    if (sockets != nullptr || parms == nullptr) return STRM_FAILED;
    if (!strm_tcp_prepare_server_port(parms)) return STRM_FAILED;
    void* block = ut_try_alloc(sizeof(c_strm_tcp_dict));
    if (block == nullptr) return STRM_FAILED;
    sockets = new (block) c_strm_tcp_dict(STRM_TCP_DICT_BUCKETS);
    if (poll_set == nullptr) poll_set = strm_poll_create();
    if (poll_set == nullptr) return STRM_FAILED;
    list_local_addresses(log);
    default_list = free_list;
    return STRM_DONE;
}

// Empties the list first, so it can be built again. MyIP values are taken as given, without a
// lookup and without adding the loopback address; a single none leaves the list empty. Without
// MyIP, the addresses of the host's own name are listed, then loopback.
void c_strm_tcp_port::list_local_addresses(strm_log_context* log) {
    i_cs_FreeLinkParm(&local_addresses);
    const a_cs_link_parm& me = parms[TCP_PARM_MY_IP];
    auto take = [&](const char* text) {
        // Only an address that was really stored is logged; one that memory did not suffice for is
        // left out and the rest go on.
        if (add_text(&local_addresses, text)) ctx_log_message_if(msgs, log, CS_MSG_LOCAL_ADDRESS, text);
    };
    if (me.count > 0) {
        if (me.count == 1 && strcasecmp(me.value.texts[0], "none") == 0) return;
        for (int32_t i = 0; i < me.count; ++i) take(me.value.texts[i]);
        return;
    }
    char host[kHostNameMax + 1] = {};
    if (gethostname(host, kHostNameMax) != 0) {
        ctx_log_message_if(msgs, log, CS_MSG_NO_LOCAL_HOST_NAME);
    } else {
        // gethostname need not terminate a name it had to cut, so the last byte of the buffer is
        // set here.
        host[kHostNameMax] = '\0';
        // The result lies in storage the library reuses, so each address is turned into text of
        // our own before any other lookup.
        const hostent* found = gethostbyname(host);
        if (found == nullptr) {
            ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED, "gethostbyname()");
            ctx_log_message_if(msgs, log, CS_MSG_HOST_LOOKUP_FAILED, host);
        } else if (found->h_addrtype != AF_INET || found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
            ctx_log_message_if(msgs, log, CS_MSG_HOST_NO_ADDRESSES, host);
        } else {
            for (char** a = found->h_addr_list; *a != nullptr; ++a) {
                in_addr address;
                // The addresses come as raw bytes in network order; copying them avoids relying on
                // their alignment. AF_INET was checked above, so there are four.
                memcpy(&address, *a, sizeof address);
                char text[INET_ADDRSTRLEN];
                if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) take(text);
            }
        }
    }
    // Added even when the name or its lookup failed, so that the port still knows one local
    // address.
    take(kLoopback);
}

// Closes the listening sockets only; connections in the dictionary are left alone. Calling it
// again does nothing, since the count is then zero.
void c_strm_tcp_port::shutdown() {
    for (size_t i = 0; i < listening_count && i < STRM_TCP_LISTEN_MAX; ++i) {
        if (listening[i] < 0) continue;
        // Taken out of the poll set before the close: the system may hand the same number to the
        // next socket, which would inherit a stale entry.
        strm_poll_remove_socket(poll_set, listening[i]);
        (void)strm_close(listening[i]);
        listening[i] = -1;
    }
    listening_count = 0;
    listening_allowed = 0;
}

void c_strm_tcp_port::address_text(const uint8_t* record, char* buffer, size_t size) {
    strm_peer_address_text(record, buffer, size);
}

uint8_t c_strm_tcp_port::next_indication(c_strm_pconn** pconn) {
    // The list is a ring through its own head, so a head that points to itself means that nothing
    // is waiting.
    if (incoming.next == &incoming) {
        *pconn = nullptr;
        return STRM_NOTHING;
    }
    auto* first = static_cast<c_strm_pconn*>(incoming.next);
    // Unlinked before it is handed over, so the same connection is not reported twice.
    first->unlink();
    *pconn = first;
    return STRM_DONE;
}

void c_strm_tcp_port::service() {
    if (poll_set == nullptr || sockets == nullptr) return;
    // A client's usual set: one connection with only read interest and
    // nothing buffered. A poll of it would only say what its read says
    // (bytes, the end, an error, or EAGAIN), so the read asks the socket
    // itself first (into its read-ahead, taking no receive buffer unless
    // bytes came); only a read that may have left bytes behind polls on.
    if (poll_set->count == 1 && poll_set->entries[0].events == STRM_POLL_READ) {
        const int fd = poll_set->entries[0].fd;
        c_strm_tcp_socket_pconn* conn = sockets->find_socket(fd);
        // The shortcut applies only when no received bytes are held anywhere: none counted in
        // in_count, and a stage whose start has reached its end.
        if (conn != nullptr && conn->stage != nullptr && conn->in_count == 0 && conn->stage_at == conn->stage_end &&
            conn->encrypted == 0 && conn->failed == 0 && !conn->is_closed()) {
            const uint8_t r = conn->read_loop();
            // These three results leave the connection in the set. Any other ends the watch on it,
            // using only the descriptor, not the connection.
            if (r != STRM_DONE && r != STRM_NO_OWNER && r != STRM_NOTHING) {
                strm_poll_remove_socket(poll_set, fd);
                return;
            }
            if (conn->drained) return;
        }
    }
    // The number of rounds is limited so that a peer that keeps sending cannot hold the caller
    // here. Each poll has a timeout of zero and does not block.
    for (int round = 0; round < STRM_TCP_SERVICE_ROUNDS; ++round) {
        if (strm_poll_wait(poll_set, 0) <= 0) return;
        // Another round only when a socket may still have something: one
        // read to its end needs no poll to say that it is empty.
        bool more = false;
        for (int fd = strm_poll_next_readable(poll_set); fd >= 0; fd = strm_poll_next_readable(poll_set)) {
            c_strm_tcp_socket_pconn* conn = sockets->find_socket(fd);
            // A ready socket with no connection gets a failing result and is dropped below;
            // otherwise it would be reported again in each round.
            const uint8_t r = conn != nullptr ? conn->read_loop() : (uint8_t)STRM_NO_CONNECTION;
            if (r == STRM_DONE || r == STRM_NO_OWNER || r == STRM_NOTHING) {
                if (conn == nullptr || !conn->drained) more = true;
                continue;
            }
            strm_poll_remove_socket(poll_set, fd);
        }
        for (int fd = strm_poll_next_writable(poll_set); fd >= 0; fd = strm_poll_next_writable(poll_set)) {
            // A writable socket asks for another round, whatever its write results in.
            more = true;
            c_strm_tcp_socket_pconn* conn = sockets->find_socket(fd);
            const uint8_t r = conn != nullptr ? conn->on_writable() : (uint8_t)STRM_NO_CONNECTION;
            // Only the write interest is withdrawn, so a socket also watched for reading stays in
            // the set.
            if (r != STRM_DONE) strm_poll_remove(poll_set, fd, STRM_POLL_WRITE);
        }
        if (!more) return;
    }
    // Still busy after the last round: come back soon.
    if (strm_poll_wait(poll_set, 0) > 0 && notifier != nullptr) notifier->signal();
}

int c_strm_tcp_port::wait_sockets(int timeout_ms) {
    // -2 means there is nothing to wait for, and differs from poll's own -1, which includes an
    // interruption by a signal.
    if (poll_set == nullptr || poll_set->count == 0) return -2;
    // One call: a signal's interruption is for the caller to judge.
    const int r = ::poll(poll_set->entries, poll_set->count, timeout_ms);
    poll_set->read_cursor = poll_set->write_cursor = poll_set->first;
    return r;
}

void c_strm_tcp_port::apply_signals(int fd) const {
    if (signal_driven)
        (void)ut_fd_set_async(fd);
    else
        (void)ut_fd_clear_async(fd);
}

// The mode is stored even before the port is started. Sockets already in the poll set are switched
// at once, but only those with a connection in the dictionary.
void c_strm_tcp_port::set_signal_driven(uint8_t on) {
    if (signal_driven == on) return;
    signal_driven = on;
    if (poll_set == nullptr || sockets == nullptr) return;
    for (size_t i = 0; i < poll_set->count; ++i) {
        const int fd = poll_set->entries[i].fd;
        if (fd >= 0 && sockets->find_socket(fd) != nullptr) apply_signals(fd);
    }
}

namespace {

// Gives null without an environment or a TCP/IP port. The cast relies on the port found under
// STRM_LINK_TCPIP being a c_strm_tcp_port.
c_strm_tcp_port* tcp_port_of(c_strm_env* env) {
    if (env == nullptr) return nullptr;
    c_strm_port* port = env->mgr.ports.find(STRM_LINK_TCPIP);
    return port != nullptr ? static_cast<c_strm_tcp_port*>(port) : nullptr;
}

}  // namespace

int StrmWaitSockets(c_strm_env* env, int timeout_ms) {
    c_strm_tcp_port* port = tcp_port_of(env);
    return port != nullptr ? port->wait_sockets(timeout_ms) : -2;
}

void StrmSetSocketSignals(c_strm_env* env, int on) {
    c_strm_tcp_port* port = tcp_port_of(env);
    // Any nonzero value becomes 1, because set_signal_driven compares the old and new modes for
    // equality.
    if (port != nullptr) port->set_signal_driven(on != 0 ? 1 : 0);
}

// ---- Opening sockets ----------------------------------------------------------------------------

uint8_t strm_tcp_open_socket(c_strm_tcp_port* port, const a_cs_link_parm* table, int kind, const sockaddr_in* server,
                             strm_log_context* log, int* out) {
    *out = -1;
    const bool tcp = kind == STRM_TCP_SOCKET_TCP;
    // A UDP socket is opened without connecting, so only TCP needs a server address.
    if (tcp && server == nullptr) return STRM_FAILED;
    a_strm_msg_context* msgs = port != nullptr ? port->msgs : nullptr;
    // Each attempt gets a new socket, since one whose connect failed cannot be relied on for
    // another try. The close-on-exec flag is set at creation, leaving no moment in which a started
    // program could inherit the descriptor.
    auto make = [&]() {
        return ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    };
    const a_cs_link_parm* client = table != nullptr ? &table[TCP_PARM_CLIENT_PORT] : nullptr;
    const int32_t ports = client != nullptr && client->count > 0 ? client->count : 0;

    if (ports == 0) {
        // Without ClientPort the system picks the local port, so another try could not change a
        // refusal. The loop repeats only when a signal interrupted the connect.
        for (;;) {
            const int fd = make();
            if (fd < 0) {
                ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "socket()", errno);
                return STRM_FAILED;
            }
            if (!tcp) {
                *out = fd;
                return STRM_DONE;
            }
            if (strm_connect(fd, reinterpret_cast<const sockaddr*>(server), sizeof *server) == 0) {
                *out = fd;
                return STRM_DONE;
            }
            // Saved first, because the logging and the close below may change errno.
            const int error = errno;
            if (log != nullptr) ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "connect()", error);
            (void)strm_close(fd);
            if (error != EINTR) return STRM_NOT_FOUND;
        }
    }

    int attempts = 0;
    bool bound_any = false;
    int bind_error = 0;
    // The cursor is the port's, shared by all its sockets.
    size_t own_cursor = 0;
    // With ports 5000, 5001, 5002 and the cursor at 1, the tries go 5001, 5002, 5000. The next
    // socket starts after the last port tried, so successive connections spread over the list.
    size_t& cursor = port != nullptr ? port->client_port_cursor : own_cursor;
    while (attempts < ports) {
        const int fd = make();
        if (fd < 0) {
            ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "socket()", errno);
            return STRM_FAILED;
        }
        // The cursor may come from a table with a longer list, so it is brought into range before
        // it is used as an index.
        if (cursor >= (size_t)ports) cursor = 0;
        const uint16_t local = client->value.numbers[cursor];
        cursor = (cursor + 1) % (size_t)ports;
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_ANY);
        // ClientPort stays in host order in the table and is converted at each use, unlike
        // ServerPort.
        me.sin_port = htons(local);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&me), sizeof me) != 0) {
            // Often the port is just in use, so the next one is tried. The error is kept, and only
            // the last one is logged if no port could be bound.
            bind_error = errno;
            (void)strm_close(fd);
            ++attempts;
            continue;
        }
        bound_any = true;
        if (!tcp) {
            *out = fd;
            return STRM_DONE;
        }
        if (strm_connect(fd, reinterpret_cast<const sockaddr*>(server), sizeof *server) == 0) {
            *out = fd;
            return STRM_DONE;
        }
        const int error = errno;
        ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "connect()", error);
        (void)strm_close(fd);
        // An interrupted connect does not use up an attempt, though the cursor has already moved
        // on; with a single port the same one is tried again.
        if (error != EINTR) ++attempts;
    }
    // Once a local port was bound, the failure lies in reaching the server: with two ports, one in
    // use and one refused by the server, the result is STRM_NOT_FOUND. STRM_FAILED is left for the
    // case in which no port could be bound.
    if (bound_any) return STRM_NOT_FOUND;
    ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "bind()", bind_error);
    return STRM_FAILED;
}
