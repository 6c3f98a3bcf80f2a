// The session manager's life and its service pass (see strm_env.h): it
// builds sessions around the physical connections that ports open or offer,
// announces new sessions once their connection took in what had arrived,
// services every port, runs the timed pass of liveness (strm_liveness.cpp)
// when it is due, and deletes closed sessions in bounded batches.
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "utils/ut_alloc.h"
#include "utils/unix/ut_time.h"

namespace {

// A reap pass that is not forced stops after this many deletions, so one
// poll never spends long on a mass disconnect.
constexpr int kReapBatch = 100;

uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

// Gives a session's spare buffers to the environment list of its size.
int trim_session_list(c_strm_buff_frlist* list) {
    if (list == nullptr || list->parent == nullptr) return 0;
    int moved = 0;
    for (strm_buffer_list* l : {&list->private_list, &list->shared_list}) {
        c_utils_link* at = l->head.next;
        while (at != &l->head) {
            auto* buffer = static_cast<c_strm_buffer*>(at);
            at = at->next;
            if (buffer->held()) continue;
            buffer->unlink();
            --l->count;
            list->parent->release_buffer(buffer);
            moved = 1;
        }
    }
    return moved;
}

}  // namespace

void a_strm_session_mgr::start(c_strm_buffer_pool* buffer_pool, c_strm_sess_ind_accept* session_acceptor,
                               c_strm_env_notifier* notifier, c_strm_env* environment) {
    start_time = time(nullptr);
    pid = getpid();
    pool = buffer_pool;
    acceptor = session_acceptor;
    env_notifier = notifier;
    env = environment;
    flags = 0;
    min_liveness = STRM_NO_LIVENESS;
    deadline = STRM_NO_DEADLINE;
    next_wake = STRM_NO_DEADLINE;
    cursor = nullptr;
    ports.owner = this;
    ports.env_notifier = notifier;
}

void a_strm_session_mgr::retire(c_strm_sconn* session) {
    if (session == nullptr) return;
    if (cursor == session) {
        c_utils_link* next = session->next;
        cursor = next != &active ? static_cast<c_strm_sconn*>(next) : nullptr;
    }
    session->unlink();
    if (active_count > 0) --active_count;
    session->linkBefore(&to_drop);
}

int a_strm_session_mgr::reap(int forced) {
    int deleted = 0;
    c_utils_link* at = to_drop.next;
    while (at != &to_drop) {
        if (!forced && deleted >= kReapBatch) break;
        auto* session = static_cast<c_strm_sconn*>(at);
        at = at->next;
        const bool closing = (session->in_flags & STRM_IN_CLOSING) != 0;
        if (!closing || (session->pconn != nullptr && !session->pconn->is_closed())) continue;
        if (acceptor != nullptr) acceptor->release(session);
        delete session;
        ++deleted;
    }
    return deleted > 0;
}

c_strm_sconn* a_strm_session_mgr::add_session(c_strm_pconn* pconn, c_strm_port* port, const char* name,
                                               c_strm_conn_notifier* notifier, strm_log_context* log) {
    auto* session = new c_strm_sconn(this, pconn, port, pool, name, notifier, log);
    if (acceptor != nullptr && !acceptor->accept(session)) {
        delete session;
        return nullptr;
    }
    session->linkBefore(&active);
    ++active_count;
    session->attach();
    return session;
}

void a_strm_session_mgr::accept_incoming(c_strm_pconn* pconn, c_strm_port* port, strm_log_context* log) {
    c_strm_conn_notifier* notifier =
        env_notifier != nullptr ? env_notifier->create_conn_notifier(nullptr, nullptr, 0) : nullptr;
    if (notifier == nullptr) {
        // Nobody could be told about the session: the connection goes.
        delete pconn;
        return;
    }
    (void)add_session(pconn, port, nullptr, notifier, log);
}

int a_strm_session_mgr::poll() {
    (void)reap(0);

    while (announce.next != &announce) {
        auto* proxy = static_cast<c_strm_sconn_proxy*>(announce.next);
        proxy->unlink();
        c_strm_sconn* session = proxy->session;
        if (session != nullptr) {
            if (session->pconn != nullptr) (void)session->pconn->poll_receive();
            session->post_event(STRM_STATE_CONNECTED);
        }
        delete proxy;
    }

    for (c_utils_link* at = ports.ports.next; at != &ports.ports; at = at->next) {
        auto* port = static_cast<c_strm_port*>(at);
        for (;;) {
            c_strm_pconn* incoming = nullptr;
            if (port->next_indication(&incoming) != STRM_DONE || incoming == nullptr) break;
            accept_incoming(incoming, port, incoming->log);
        }
        port->service();
    }

    int ran = 0;
    const uint64_t now = now_ms();
    if ((deadline != STRM_NO_DEADLINE && deadline <= now) || (flags & STRM_MGR_TIMER_WAKE)) {
        timer_pass(now);
        flags &= ~STRM_MGR_TIMER_WAKE;
        ran = 1;
    }
    next_wake = deadline;
    const int64_t port_next = ports.next_timeout();
    if (port_next != INT64_MAX) {
        const uint64_t t = port_next < 0 ? 0 : (uint64_t)port_next;
        if (t < next_wake) next_wake = t;
    }
    return ran;
}

int a_strm_session_mgr::release_memory() {
    int released = reap(1);
    for (c_utils_link* at = active.next; at != &active; at = at->next) {
        auto* session = static_cast<c_strm_sconn*>(at);
        released |= trim_session_list(session->frlist);
        if (session->pconn != nullptr) released |= session->pconn->release_memory() != 0;
    }
    released |= ports.release_memory();
    return released;
}

void a_strm_session_mgr::teardown() {
    shutting_down = 1;
    ports.shutdown_all();
    while (active.next != &active) {
        auto* session = static_cast<c_strm_sconn*>(active.next);
        session->close(0);
        retire(session);
    }
    cursor = nullptr;
    (void)reap(1);
    // Whatever a reap leaves (a session retired without being closed) goes
    // too: nothing may outlive the ports and the pool.
    while (to_drop.next != &to_drop) {
        auto* session = static_cast<c_strm_sconn*>(to_drop.next);
        session->close(0);
        if (acceptor != nullptr) acceptor->release(session);
        delete session;
    }
    while (announce.next != &announce) delete static_cast<c_strm_sconn_proxy*>(announce.next);
    ut_free(parms.dump_text);
    parms.dump_text = nullptr;
    ports.delete_all();
}
