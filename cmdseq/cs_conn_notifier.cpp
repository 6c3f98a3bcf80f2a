// The connection notifier: one per session, made by a transport through the
// environment notifier (cs_notifier.cpp). Its wait runs passes of the wait
// loop, servicing the stream environment, calling the application's wait
// hook and checking the session after each, until the session is woken by
// one of its events or dropped.
#include "cmdseq/cs_notifier.h"

#include "cmdseq/cs_env.h"
#include "strm/strm_env.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"

bool i_cs_WaitOnSession(c_cmdseq_env_notifier* notifier, c_strm_sconn* session, uint8_t poll) {
    if (notifier == nullptr || session == nullptr) return false;
    a_cmdseq_env* env = notifier->env;
    void* cookie = reinterpret_cast<void*>(StrmGetSessionCookie(session));
    int alive = 1;
    do {
        i_cs_WaitTick(notifier);
        if (env != nullptr && env->streams != nullptr) (void)StrmPollEnv(env->streams);
        // Read on every pass: the application may change its hook from
        // inside it.
        if (env != nullptr && env->wait_hook != nullptr) env->wait_hook(cookie);
        if (poll) StrmPollSession(session);
        alive = StrmCheckSession(session);
    } while (StrmGetWakeup(session) == 0 && alive != 0);
    StrmSetWakeup(session, 0);
    return alive != 0;
}

void i_cs_WakeSession(void*, c_strm_sconn* session) {
    if (session != nullptr) StrmSetWakeup(session, 1);
}

bool c_cmdseq_conn_notifier::wait(uint32_t) { return i_cs_WaitOnSession(env_notifier, session, poll); }

void c_cmdseq_conn_notifier::wake() { i_cs_WakeSession(nullptr, session); }

void c_cmdseq_conn_notifier::event(uint8_t code) {
    switch (code) {
    case STRM_EVENT_CONNECTED:
    case STRM_EVENT_DROPPED: {
        a_cmdseq_env* env = env_notifier != nullptr ? env_notifier->env : nullptr;
        if (env != nullptr && env->conn_event_hook != nullptr && session != nullptr)
            env->conn_event_hook(reinterpret_cast<void*>(StrmGetSessionCookie(session)), StrmGetSessionName(session));
        wake();
        break;
    }
    case STRM_EVENT_FAILED:
    case STRM_EVENT_REFUSED:
    case STRM_EVENT_5:
    case STRM_EVENT_SERVER_TEXT:
    case STRM_EVENT_DATA:
    case STRM_EVENT_ROOM:
        wake();
        break;
    default:
        break;
    }
}

const a_sysv_semaphore* c_cmdseq_conn_notifier::wait_semaphore() {
    if (env_notifier == nullptr) return nullptr;
    a_sysv_semaphore* sem = env_notifier->semaphore();
    if (sem->set_id <= 0) return nullptr;
    if (poll == 0) ++env_notifier->peers;
    poll = 1;
    return sem;
}

c_cmdseq_conn_notifier::~c_cmdseq_conn_notifier() {
    // The sockets are told at the next pass: the stream environment may be
    // going away around this release.
    if (poll != 0 && env_notifier != nullptr && env_notifier->peers > 0) --env_notifier->peers;
}
