// The two interfaces through which the stream layer reaches back into the
// connection layer to wait and to wake: the environment notifier (one per
// client environment) and a connection notifier (one per session). The
// connection layer implements both (its notifiers and wait loop); ports
// make a connection notifier for every connection they open.
#pragma once
#include <cstdint>

#include "horvats9.h"
#include "utils/ut_base.h"

class c_strm_conn_notifier;
class c_strm_sconn;

// A connection's debug-log attribute, as the stream layer holds it: a
// counted reference that it passes back unchanged to the log calls.
using strm_log_context = c_utils_refobj;

class c_strm_env_notifier {
public:
    virtual ~c_strm_env_notifier() = default;
    // Wakes the waiting client.
    virtual void signal() = 0;
    // A line for a connection's debug log.
    virtual void log(strm_log_context* attribute, const char* text) = 0;
    // A notifier for a new session (the three values are the caller's); null
    // when memory is exhausted.
    virtual c_strm_conn_notifier* create_conn_notifier(void* first, void* second, uintptr_t third) = 0;
    // The environment's semaphore handle.
    virtual a_sysv_semaphore* semaphore() = 0;
};

class c_strm_conn_notifier {
public:
    virtual ~c_strm_conn_notifier() = default;
    // Deletes the notifier; a null one is ignored.
    static void release(c_strm_conn_notifier* notifier) { delete notifier; }
    // Waits until the session is woken or dropped; true while it lives.
    virtual bool wait(uint32_t timeout_seconds) = 0;
    virtual void wake() = 0;
    virtual void event(uint8_t code) = 0;
    // The semaphore a peer process may post to wake this client.
    virtual const a_sysv_semaphore* wait_semaphore() { return nullptr; }
    virtual void set_connection(c_strm_sconn* session) = 0;
};
