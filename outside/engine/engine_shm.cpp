// The stand-in server's shared-memory link (see engine_shm.h).
#include "outside/engine/engine_shm.h"

#include <cstring>

#include "outside/engine/engine_log.h"
#include "outside/engine/engine_packet.h"
#include "outside/engine/engine_session.h"
#include "utils/ut_str.h"

namespace {
constexpr uint64_t kAliveCheckMs = 200;
}

// One client's link, with the session it feeds and the output still on its way. A node sits in
// conns_ once its rendezvous has been answered, and owns both pointers.
class c_engine_shm::c_conn : public c_utils_link {
public:
    c_eshm_link* link = nullptr;
    c_engine_session* session = nullptr;
    // Holds bytes the session already counts as sent, so they must stay here until put_packet()
    // takes them.
    c_engine_buf out;  // session output not yet cut into queued packets
    // The session may still be null, when the link failed to open. Deleting the link marks the
    // queue closed and wakes the client.
    ~c_conn() override {
        delete session;
        delete link;
    }
};

c_engine_shm::c_engine_shm(const a_engine_config* cfg, c_engine_log* log, c_engine_state* state, uint32_t* next_id)
    : cfg_(cfg), log_(log), state_(state), next_id_(next_id) {}

c_engine_shm::~c_engine_shm() {
    // The waker goes first, so no handler call can run while links are deleted. The links go
    // before server_ does, because their destructors use its area name and give their slots back.
    // The loop relies on a node leaving the list when it is deleted.
    server_.stop_waker();
    while (conns_.isLinked()) delete static_cast<c_conn*>(conns_.next);
}

int c_engine_shm::open(eshm_post_handler handler, void* context, char* error, size_t error_size) {
    // Set before open(), which starts the waker thread that reads it.
    server_.set_post_handler(handler, context);
    if (!server_.open(cfg_->server_name, true, error, error_size)) return kStartFailed;
    log_->text("server", "shmem name=", server_.area());
    return kStartOk;
}

size_t c_engine_shm::count() const {
    size_t n = 0;
    for (const c_utils_link* l = conns_.next; l != &conns_; l = l->next) ++n;
    return n;
}

// The earliest of three things: a session's own timer, a retry of waiting output, and the next
// check for dead clients. With the last check at 1000 and no timers, the answer is 1200; with
// output waiting at now = 1100 it is 1105.
uint64_t c_engine_shm::next_due(uint64_t now) const {
    uint64_t due = UINT64_MAX;
    for (const c_utils_link* l = conns_.next; l != &conns_; l = l->next) {
        const c_conn* c = static_cast<const c_conn*>(l);
        const uint64_t t = c->session->next_due();
        if (t < due) due = t;
        // Output waiting for room in the ring is tried again soon; the
        // client's post usually comes first.
        if (!c->out.empty() && now + 5 < due) due = now + 5;
    }
    // Without links there is nobody to check, so an idle server needs no wake-up from here.
    if (conns_.isLinked() && last_alive_check_ + kAliveCheckMs < due) due = last_alive_check_ + kAliveCheckMs;
    return due;
}

void c_engine_shm::accept_requests() {
    for (;;) {
        a_eshm_request request;
        char why[96] = "";
        // Below zero, next_request() has already answered or dropped the request and closed its
        // socket. Above zero, the socket is open and each path below must reply, which closes it.
        const int r = server_.next_request(&request, why, sizeof why);
        if (r == 0) return;
        if (r < 0) {
            log_->line("shmem", "refused %s", why);
            continue;
        }
        // Version 3 selects layout 1 and version 1 selects layout 0. Any other version becomes 2,
        // which the test below refuses. Bit n of shm_layouts enables layout n.
        const uint8_t layout = request.version == 3 ? 1 : request.version == 1 ? 0 : 2;
        const size_t size = layout == 1 ? eshm::kConnectL1 : eshm::kConnect;
        const bool served = layout < 2 && (cfg_->shm_layouts & (1u << layout)) != 0;
        if (!served || request.payload.size() != size || request.reply_length != size) {
            log_->line("shmem", "refused layout=%u version=%u", layout, request.version);
            c_eshm_server::reply(&request, 8, nullptr, 0);
            continue;
        }
        a_eshm_connect client;
        if (!eshm_read_connect(request.payload.data(), request.payload.size(), &client, why, sizeof why) ||
            (uint32_t)client.pid != request.pid) {
            // An empty text means the message itself was read well and the process id comparison
            // failed.
            if (why[0] == '\0') ut_snprintf(why, sizeof why, "process id differs from the request's");
            log_->line("shmem", "refused %s", why);
            c_eshm_server::reply(&request, 7, nullptr, 0);
            continue;
        }
        auto* c = new c_conn;
        c->link = new c_eshm_link;
        a_eshm_connect mine;
        // open() may fail halfway; deleting c then releases whatever the link had acquired.
        if (!c->link->open(&server_, client, layout, &mine, why, sizeof why)) {
            log_->line("shmem", "refused %s", why);
            c_eshm_server::reply(&request, 10, nullptr, 0);
            delete c;
            continue;
        }
        // Sized for the longer message, so one buffer serves both layouts; layout 0 sends just the
        // first kConnect bytes.
        uint8_t body[eshm::kConnectL1] = {};
        eshm_write_connect(body, mine);
        if (layout == 1) engine_put_u32le(body + eshm::kConnect, 32);
        c_eshm_server::reply(&request, 0, body, size);
        c->session = new c_engine_session(cfg_, log_, state_, (*next_id_)++, 0);
        log_->line(c->session->who(), "shmem layout=%u", layout);
        // Added at the tail. service() accepts before it walks the list, so a new link is pumped
        // in the same pass.
        c->linkBefore(&conns_);
        ++accepted_;
    }
}

// Input comes first, then timers, then output, so answers and liveness packets made in this pass
// leave in it too. Each false return sets *why, which service() logs.
bool c_engine_shm::pump(c_conn* c, uint64_t now, const char** why) {
    static char reason[128];
    c_eshm_link* link = c->link;
    c_engine_session* s = c->session;
    if (link->closed()) {
        *why = "peer";
        return false;
    }
    c_engine_buf packet;
    for (;;) {
        const e_eshm r = link->take_packet(&packet, reason, sizeof reason);
        if (r == e_eshm::none) break;
        if (r == e_eshm::damaged) {
            log_->line(s->who(), "error %s", reason);
            *why = "error";
            return false;
        }
        // Packets are taken off the ring even when the session has stopped reading, and are then
        // dropped, so the client's ring entries and records still become free.
        if (s->reading()) s->receive(packet.data(), packet.size(), now);
    }
    s->tick(now);
    for (;;) {
        size_t n = 0;
        const uint8_t* bytes = s->output(now, &n);
        if (n == 0) break;
        if (!c->out.append(bytes, n)) {
            *why = "error";
            return false;
        }
        // Reported after the copy into c->out has succeeded.
        s->sent(n);
    }
    // Whole packets go out; a session that ends inside one (a forced close
    // after n bytes) leaves the rest unsent.
    while (!c->out.empty()) {
        a_engine_packet p;
        const e_cut cut = engine_cut_packet(c->out.data(), c->out.size(), &p, reason, sizeof reason);
        if (cut == e_cut::need_more) break;
        if (cut == e_cut::malformed) {
            // Raw bytes of a reply script that do not frame: sent as they are.
            p.bytes = c->out.data();
            // The largest packet put_packet() accepts; a longer piece would be refused as damaged
            // and end the link. What remains goes out on later turns of the loop.
            const size_t most = c_eshm_link::kHeapSlotSize - eshm::kRecordHeader;
            p.length = c->out.size() < most ? c->out.size() : most;
        }
        const e_eshm r = link->put_packet(p.bytes, p.length, reason, sizeof reason);
        // The bytes stay in c->out, and next_due() asks for another try within 5 ms.
        if (r == e_eshm::full) break;
        if (r == e_eshm::damaged) {
            log_->line(s->who(), "error %s", reason);
            *why = "error";
            return false;
        }
        c->out.consume(p.length);
    }
    if (s->finished(now) && c->out.empty()) {
        *why = "server";
        return false;
    }
    return true;
}

void c_engine_shm::service(uint64_t now, bool rendezvous) {
    (void)server_.take_posted();
    // An accept on an empty socket is not free (the kernel makes a socket
    // to find nothing): only when the loop saw a request come.
    if (rendezvous) accept_requests();
    const bool check_alive = now >= last_alive_check_ + kAliveCheckMs;
    if (check_alive) last_alive_check_ = now;
    for (c_utils_link* l = conns_.next; l != &conns_;) {
        c_conn* c = static_cast<c_conn*>(l);
        // Step on before the body runs, because it may delete c.
        l = l->next;
        (void)server_.take_signal(c->link->slot());
        const char* why = nullptr;
        // Each link is pumped in every pass, whether or not its signal word was set. Pumping
        // before the process check lets packets from a client that has just exited still reach the
        // session.
        bool keep = pump(c, now, &why);
        if (keep && check_alive && !c->link->client_alive()) {
            keep = false;
            why = "peer";
        }
        if (!keep) {
            // Logged once the link is gone, so a reader of the log sees its
            // files gone too.
            char who[16];
            // who() points into the session, which goes with c, so the name is copied first.
            ut_snprintf(who, sizeof who, "%s", c->session->who());
            delete c;
            log_->line(who, "closed by=%s", why);
        }
    }
}
