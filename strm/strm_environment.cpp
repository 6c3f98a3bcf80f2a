// The stream environment object and the calls that make, poll and end it
// (see strm_env.h): the layer's start count, the environment with its pool,
// acceptor and session manager, the session parameters, memory release after
// an allocation failure, and the time until the next timer.
#include <cstring>

#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "utils/ut_alloc.h"
#include "utils/ut_crypto.h"
#include "utils/unix/ut_time.h"

namespace {

// Calls of StrmInit not yet matched by StrmFini. The transports start on the step from 0 to 1 and
// stop on the step back to 0, so nested users share one start.
int g_init_count = 0;
// The registry that the default channel maker acquires the kinds from.
void registry_release(int kind) { ut_crypto_release(kind); }
strm_crypto_release_fn g_crypto_release = registry_release;

// Runs parallel to tls_sessions by index: the session in slot 1, for example, is given back under
// kind 3. A change of order here must be made there too.
constexpr int kTlsKinds[3] = {2, 3, 4};

}  // namespace

// Null restores the registry's own release, so the pointer is never left null.
void strm_set_crypto_release(strm_crypto_release_fn release) {
    g_crypto_release = release != nullptr ? release : registry_release;
}

// ---- Start and stop ---------------------------------------------------------------------

void StrmInit() {
    if (g_init_count++ == 0) strm_transports_start();
}

void StrmFini() {
    // A surplus stop is ignored. A count of -1 would make the next StrmInit see a value other than
    // 0 and leave the transports stopped.
    if (g_init_count <= 0) return;
    if (--g_init_count == 0) strm_transports_stop();
}

// ---- The acceptor ---------------------------------------------------------------------------

int c_strm_ind_accept::accept(c_strm_sconn* session) {
    // Answers 0 without touching the session while the environment is not accepting.
    if (!accepting) return 0;
    return SQLPresAttachState(session);
}

void c_strm_ind_accept::release(c_strm_sconn* session) { SQLPresFreeState(session); }

// ---- The environment -------------------------------------------------------------------------

void c_strm_env::pool_events_t::buffers_exhausted(c_strm_buff_frlist*) {
    StrmConsoleMessage(CS_MSG_NO_COMM_BUFFERS);
}

c_strm_env::c_strm_env(c_strm_env_notifier* env_notifier, uint16_t comm_buffer_size, uint32_t flags,
                       UTMsgCatalog* message_object)
    : pool(comm_buffer_size, &pool_events),
      acceptor(this),
      notifier(env_notifier),
      link_flags(flags),
      messages(message_object) {
    mgr.start(&pool, &acceptor, notifier, this);
    // The first catalogue installed stays in force; a later environment does not displace it.
    if (strm_messages() == nullptr) strm_set_messages(messages);
}

c_strm_env::~c_strm_env() {
    // The sessions are torn down first, while the pool, the acceptor and the TLS sessions still
    // exist.
    mgr.teardown();
    // Withdraws the catalogue only if it is this environment's own, so that one installed by
    // another environment survives.
    if (messages != nullptr && strm_messages() == messages) strm_set_messages(nullptr);
    for (int i = 0; i < 3; ++i) {
        if (tls_sessions[i] == nullptr) continue;
        tls_sessions[i]->release();
        tls_sessions[i] = nullptr;
        if (g_crypto_release != nullptr) g_crypto_release(kTlsKinds[i]);
    }
}

int StrmCreateEnv(c_strm_env** out, c_strm_env_notifier* notifier, uint16_t comm_buffer_size,
                  const a_strm_callbacks* table, uint32_t link_flags, UTMsgCatalog* messages) {
    // The callbacks are set before anything is built, so a refusal here leaves nothing to undo.
    if (StrmSetCallbacks(table) != 0) return 1;
    auto* env = new c_strm_env(notifier, comm_buffer_size, link_flags, messages);
    if (env->pool.default_list == nullptr) {
        // Without the list of its own buffer size no session could start.
        delete env;
        return 6;
    }
    if (out != nullptr) *out = env;
    return 0;
}

int StrmDestroyEnv(c_strm_env* env, int with_notifier) {
    if (env == nullptr) return 0;
    // Read before the delete, since the environment's memory is gone afterwards. The notifier
    // itself goes last, as the teardown still runs with it in place.
    c_strm_env_notifier* notifier = env->notifier;
    delete env;
    if (with_notifier && notifier != nullptr) delete notifier;
    return 0;
}

int StrmPollEnv(c_strm_env* env) {
    if (env == nullptr) return 0;
    return env->mgr.poll() ? 5 : 0;
}

void StrmSetSessionParms(c_strm_env* env, const a_strm_session_parms* parms) {
    if (env == nullptr) return;
    a_strm_session_parms& mine = env->mgr.parms;
    // The old text is freed only after the new one is duplicated, so the call also works when
    // parms points at the manager's own parameters. Null parms restore the defaults.
    char* old_text = mine.dump_text;
    mine = parms != nullptr ? *parms : a_strm_session_parms{};
    mine.dump_text = parms != nullptr ? StrmStrdup(parms->dump_text) : nullptr;
    ut_free(old_text);
    env->mgr.flags |= STRM_MGR_PARMS_SET;
}

int StrmReleaseMemory(c_strm_env* env) {
    if (env == nullptr) return 0;
    int released = env->mgr.release_memory();
    // Both sources are always asked; a non-zero result means that at least one reported a release.
    released |= env->pool.trim();
    return released;
}

int StrmGetWaitTime(c_strm_env* env, uint64_t* milliseconds) {
    if (env == nullptr) return 0;
    // The earlier of the manager's deadline and the ports' next timeout wins. With a deadline of
    // 1500, a port timeout of 1200 and a clock at 1000, the answer is 200.
    uint64_t due = env->mgr.deadline;
    const int64_t port_next = env->mgr.ports.next_timeout();
    if (port_next != INT64_MAX) {
        // A negative port time counts as 0, which is already past, so the wait comes out as 0.
        const uint64_t t = port_next < 0 ? 0 : (uint64_t)port_next;
        if (t < due) due = t;
    }
    // Returns 0 when no timer is pending, and milliseconds is then left unwritten.
    if (due == STRM_NO_DEADLINE) return 0;
    uint64_t now = 0;
    ut_clock_ms(&now);
    if (milliseconds != nullptr) *milliseconds = due > now ? due - now : 0;
    return 1;
}
