// The shared-memory transport's test equipment; see shm_rig.h.
#include "tests/strm/shm_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "horvats9.h"
#include "strm/strm_buffer.h"
#include "strm/strm_client_name.h"
#include "strm/strm_locate.h"
#include "strm/strm_packet.h"
#include "strm/strm_session.h"
#include "utils/unix/ipc/ut_ipc_area.h"

namespace shmrig {

namespace {

// Runs a shared-memory server in a forked child and drives a real client environment against it
// from the test process. Peer forks the child, which opens the server, reports its semaphore id
// over one pipe and runs the test's script on a PeerCtx, while the test sends it command bytes
// over a second pipe. Client starts the link and moves packets by polling through pump, on which
// send and receive are built. The timed loops measure their deadlines on this monotonic clock, so
// a change of the system time does not disturb them.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True also when the other end has hung up, since poll counts that as an event; the read that
// follows then returns 0 and the caller sees the end. An interrupted poll starts again with the
// whole timeout.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeout_ms);
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

// Hands the transport the environment's semaphore, as the connection layer's
// notifier does, when there is one.
class SemConnNotifier : public tcprig::ConnNotifier {
public:
    using tcprig::ConnNotifier::ConnNotifier;
    const a_sysv_semaphore* wait_semaphore() override {
        // Points into the environment notifier, so the semaphore is usable only while that
        // notifier lives.
        return env_notifier->sem.set_id > 0 ? &env_notifier->sem : nullptr;
    }
};

class SemEnvNotifier : public tcprig::EnvNotifier {
public:
    c_strm_conn_notifier* create_conn_notifier(void*, void*, uintptr_t) override {
        return fail_notifiers ? nullptr : new SemConnNotifier(this);
    }
};

}  // namespace

// The length must cover at least the header and fit in 16 bits. It is stored high byte first: 1460
// is 0x05B4, so p[2] is 0x05 and p[3] is 0xB4. The payload depends on the seed alone, so a test
// can rebuild the packet it expects; with seed 0, x starts at 1 and the first payload byte is
// 0x21.
Bytes data_packet(size_t length, uint32_t seed) {
    Bytes p(length);
    p[0] = STRM_PKT_DATA;
    p[1] = 0;
    p[2] = (uint8_t)(length >> 8);
    p[3] = (uint8_t)length;
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = STRM_PKT_SHORT_HEADER; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = (uint8_t)x;
    }
    return p;
}

// ---- The peer, in the child -----------------------------------------------------------------

bool PeerCtx::accept(uint32_t layouts, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        // Waiting in slices of 50 ms lets the loop look at the deadline even when no request
        // comes.
        if (!wait_readable(server.listen_fd(), 50)) continue;
        a_eshm_request request;
        char why[128];
        if (server.next_request(&request, why, sizeof why) != 1) continue;
        const uint8_t layout = request.version == 3 ? 1 : 0;
        const size_t size = layout == 1 ? eshm::kConnectL1 : eshm::kConnect;
        // With layouts 2 only layout 1 passes, as 1 << 1 is 2. A refusal here keeps the loop
        // going, so the client may try again with another version, while the failures further down
        // end the call.
        if (!(layouts & (1u << layout)) || request.payload.size() != size) {
            c_eshm_server::reply(&request, 8, nullptr, 0);
            continue;
        }
        if (!eshm_read_connect(request.payload.data(), request.payload.size(), &client, why, sizeof why)) {
            c_eshm_server::reply(&request, 7, nullptr, 0);
            return false;
        }
        link = new c_eshm_link;
        a_eshm_connect mine;
        if (!link->open(&server, client, layout, &mine, why, sizeof why)) {
            c_eshm_server::reply(&request, 10, nullptr, 0);
            return false;
        }
        // Sized for the larger layout and zeroed; a layout 0 reply sends just the first kConnect
        // bytes of it.
        uint8_t body[eshm::kConnectL1] = {};
        eshm_write_connect(body, mine);
        if (layout == 1) engine_put_u32le(body + eshm::kConnect, 32);
        c_eshm_server::reply(&request, 0, body, size);
        return true;
    }
    return false;
}

int PeerCtx::command(int timeout_ms) {
    if (!wait_readable(commands, timeout_ms)) return -1;
    uint8_t b = 0;
    return read(commands, &b, 1) == 1 ? b : -1;
}

bool PeerCtx::take(Bytes* packet, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    c_engine_buf buf;
    char why[128];
    for (;;) {
        // The queue is tried before the closed and deadline checks, so a packet already waiting is
        // delivered even after the client closed or with a timeout of 0.
        const e_eshm r = link->take_packet(&buf, why, sizeof why);
        if (r == e_eshm::ok) {
            packet->assign(buf.data(), buf.data() + buf.size());
            return true;
        }
        if (r == e_eshm::damaged || link->closed() || now_ms() >= deadline) return false;
        // The wake-up only shortens the wait: the queue is looked at again after at most 20 ms
        // without one.
        if (wait_readable(server.wake_fd(), 20)) (void)server.take_wake();
    }
}

bool PeerCtx::put(const Bytes& packet, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    char why[128];
    for (;;) {
        const e_eshm r = link->put_packet(packet.data(), packet.size(), why, sizeof why);
        if (r == e_eshm::ok) return true;
        if (r == e_eshm::damaged || link->closed() || now_ms() >= deadline) return false;
        if (wait_readable(server.wake_fd(), 5)) (void)server.take_wake();
    }
}

// Carries on after partial writes. On an error the rest is dropped, and the test notices by its
// own read_report failing.
void PeerCtx::report(const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t w = write(reports, bytes.data() + at, bytes.size() - at);
        if (w <= 0) return;
        at += (size_t)w;
    }
}

Peer::Peer(const std::string& name, Script script) {
    // A command to a child that has ended must not end the test.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    // Output still in the stdio buffers would be copied into the child by the fork and could
    // appear twice.
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // No leak check of the test's own state at the child's end.
        atexit([] { _exit(99); });
        ::close(to_child[1]);
        ::close(from_child[0]);
        // Stays 98 when the server could not be opened. 99 comes from the exit handler above, when
        // something in the script calls exit(). Scripts need other results to be told apart from
        // these.
        int result = 98;
        {
            // The inner block matters: _exit runs no destructors, so the server must go out of
            // scope before it. The link is deleted first, while the server it was opened on still
            // exists.
            PeerCtx ctx;
            ctx.commands = to_child[0];
            ctx.reports = from_child[1];
            char error[256];
            if (ctx.server.open(name.c_str(), false, error, sizeof error)) {
                const uint32_t sem = (uint32_t)ctx.server.sem_id();
                // The id goes out low byte first: 32770, or 0x8002, is sent as 'R', 0x02, 0x80, 0,
                // 0.
                ctx.report({'R', (uint8_t)sem, (uint8_t)(sem >> 8), (uint8_t)(sem >> 16), (uint8_t)(sem >> 24)});
                result = script(ctx);
            } else {
                ctx.report({'F'});
            }
            delete ctx.link;
        }
        _exit(result);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent has closed its copies of the child's ends, so a child that dies shows up as end
    // of file in read_report and not as a full timeout.
    commands_ = to_child[1];
    reports_ = from_child[0];
    Bytes first;
    // Reads the letter alone first, because 'F' is not followed by an id. The second read clears
    // the buffer, so the id starts at index 0.
    ready_ = pid_ > 0 && read_report(1, &first, 5000) && first[0] == 'R' && read_report(4, &first, 5000);
    if (ready_) server_sem_ = (int)(first[0] | first[1] << 8 | first[2] << 16 | (uint32_t)first[3] << 24);
}

Peer::~Peer() {
    // A status of -2 means the child has not been reaped. Once it has, the system may give its pid
    // to another process, which must not be signalled.
    if (pid_ > 0 && status_ == -2) kill_and_reap();
    if (commands_ >= 0) ::close(commands_);
    if (reports_ >= 0) ::close(reports_);
}

void Peer::tell(uint8_t command) { (void)!write(commands_, &command, 1); }

bool Peer::read_report(size_t n, Bytes* out, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    out->clear();
    while (out->size() < n) {
        const int64_t left = deadline - now_ms();
        if (left <= 0 || !wait_readable(reports_, (int)left)) return false;
        uint8_t b[256];
        // Asks for no more than is still missing, so bytes of a later report stay in the pipe: for
        // 300 bytes, at most 256 and then the rest.
        const ssize_t r = read(reports_, b, std::min(sizeof b, n - out->size()));
        if (r <= 0) return false;
        out->insert(out->end(), b, b + r);
    }
    return true;
}

int Peer::wait_exit(int timeout_ms) {
    // A child can be reaped only once, so the first result is kept and given to later calls.
    if (status_ != -2) return status_;
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int ws = 0;
        const pid_t r = waitpid(pid_, &ws, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            if (!WIFEXITED(ws)) remove_server_sem();
            return status_;
        }
        if (now_ms() >= deadline) {
            kill_and_reap();
            status_ = -1;
            return status_;
        }
        usleep(2000);
    }
}

void Peer::kill_now() {
    if (pid_ <= 0 || status_ != -2) return;
    kill_and_reap();
    // Recorded as 137 (128 + 9), the value wait_exit would have worked out, so a later wait_exit
    // returns at once.
    status_ = 128 + SIGKILL;
}

// Blocks until the child is gone, which SIGKILL ensures as it cannot be caught. The callers set
// status_ themselves.
void Peer::kill_and_reap() {
    ::kill(pid_, SIGKILL);
    int ws = 0;
    (void)waitpid(pid_, &ws, 0);
    remove_server_sem();
}

// A server ended by a signal could not remove its semaphore set, which
// would outlive the test in the system.
void Peer::remove_server_sem() {
    if (server_sem_ > 0) (void)semctl(server_sem_, 0, IPC_RMID);
    // Forgotten after removal, so that a second call cannot remove a set that has since been given
    // the same id.
    server_sem_ = -1;
}

// ---- The client ------------------------------------------------------------------------------

Client::Client(uint16_t comm_size, bool with_semaphore, const char* root_path)
    : root(root_path != nullptr ? root_path : own_root.path()), qntmp("QNTMP", root.c_str()) {
    // QNTMP was already set by the member initializers; anything remembered about an earlier root
    // is dropped before the environment starts.
    ut_tmp_forget_for_tests();
    log = new tcprig::LogCtx();
    env_notifier = new SemEnvNotifier();
    if (with_semaphore) (void)sysv_open_semaphore(&env_notifier->sem, 0);
    const a_strm_callbacks table = tcprig::test_callbacks();
    // On failure env and port stay null, and a link that does not start leaves port null, so tests
    // check these before connecting.
    if (StrmCreateEnv(&env, env_notifier, comm_size, &table, 0, nullptr) != 0) return;
    env_notifier->env = env;
    strm_shm_install();
    if (StrmStartLink(env, STRM_LINK_SHARED_MEMORY, nullptr, nullptr, log) == STRM_LINK_STARTED)
        port = static_cast<c_strm_shm_port*>(env->mgr.ports.find(STRM_LINK_SHARED_MEMORY));
}

Client::~Client() {
    // Copied out because destroying the environment takes the notifier with it; the set is closed
    // only after its users are gone.
    a_sysv_semaphore sem = env_notifier->sem;
    if (env != nullptr) (void)StrmDestroyEnv(env, 1);
    else delete env_notifier;
    if (sem.set_id > 0) sysv_close_semaphore(&sem);
    log->release();
    strm_set_shm_port_factory(nullptr);
    StrmFreeClientName();
    ut_tmp_forget_for_tests();
}

c_strm_sconn* Client::connect(const char* name, std::string* message) {
    char text[256] = "";
    c_strm_sconn* s = strm_connect_session(&env->mgr, name, "shmem", nullptr, 0, text, sizeof text, log);
    if (message != nullptr) *message = text;
    if (s != nullptr) (void)StrmPollEnv(env);  // the announcement
    return s;
}

c_strm_shm_conn* Client::conn_of(c_strm_sconn* session) {
    return session != nullptr ? dynamic_cast<c_strm_shm_conn*>(session->pconn) : nullptr;
}

bool Client::pump(c_strm_sconn* session, const std::function<bool()>& done, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        (void)StrmPollEnv(env);
        if (session != nullptr) StrmPollSession(session);
        // Checked after each polling round and before the deadline, so done() runs at least once
        // even with a timeout of 0. The callbacks of send and receive do work of their own in it.
        if (done()) return true;
        if (now_ms() >= deadline) return false;
        usleep(200);
    }
}

bool Client::send(c_strm_sconn* session, const Bytes& packet, int timeout_ms) {
    c_strm_buffer* b = session->get_buffer();
    if (b == nullptr || packet.size() > strm_packet_room(b)) {
        if (b != nullptr) session->release(b);
        return false;
    }
    memcpy(strm_packet(b), packet.data(), packet.size());
    strm_set_block_length(b, (uint16_t)packet.size());
    int r = session->put(b, 1);
    if (r == STRM_PUT_NO_ROOM) {
        (void)pump(session, [&] {
            // The same buffer is offered again each round. If time runs out, r still holds the
            // no-room code, and the buffer is released below.
            r = session->put(b, 1);
            return r != STRM_PUT_NO_ROOM;
        }, timeout_ms);
    }
    // An accepted buffer belongs to the session; any other result leaves it with this method,
    // which must give it back.
    if (r != 0) session->release(b);
    return r == 0;
}

bool Client::receive(c_strm_sconn* session, size_t n, std::vector<Bytes>* out, int timeout_ms) {
    return pump(session, [&] {
        // Takes everything queued, so out may end with more than n packets. Packets already in out
        // count too: with two there and n of 3, one more is enough.
        for (const Bytes& p : tcprig::take_queued(session)) out->push_back(p);
        return out->size() >= n;
    }, timeout_ms);
}

void Client::end(c_strm_sconn* session) {
    if (session == nullptr) return;
    session->close(0);
    // Retiring hands the session to the manager, whose reap deletes it, so the caller's pointer is
    // dead afterwards.
    env->mgr.retire(session);
    (void)env->mgr.reap(1);
}

}  // namespace shmrig
