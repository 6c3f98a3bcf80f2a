// The stream environment of the fuzz programs that read a TCP/IP connection:
// one environment with the TCP/IP link started (no broadcast address, so
// nothing leaves the host), notifiers that never wait, and the connection's
// signals ignored. Each program makes it once and runs every input in it;
// the callback table says whether the stream layer logs.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "strm/strm_env.h"
#include "strm/strm_tcp.h"
#include "utils/ut_alloc.h"

namespace fuzz_tcp {

class Quiet : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    bool wait(uint32_t) override { return false; }
    void wake() override {}
    void event(uint8_t) override {}
    void set_connection(c_strm_sconn*) override {}
};

class EnvQuiet : public c_strm_env_notifier {
public:
    a_sysv_semaphore sem = {0, 0};
    void signal() override {}
    void log(strm_log_context*, const char*) override {}
    c_strm_conn_notifier* create_conn_notifier(void*, void*, uintptr_t) override { return new Quiet(); }
    a_sysv_semaphore* semaphore() override { return &sem; }
};

inline void no_console(void*, const char*) {}

struct World {
    EnvQuiet notifier;
    c_strm_env* env = nullptr;
    c_strm_tcp_port* port = nullptr;
    // The log writers and the is-logging test of the callback table.
    World(uint16_t room, int (*log)(strm_log_context*, const char*), int (*is_logging)(strm_log_context*)) {
        // The connection is signal-driven; the signal has nothing to do here.
        signal(SIGIO, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        const a_strm_callbacks table{ut_alloc, ut_free, ut_realloc, log, log, is_logging, no_console, nullptr};
        if (StrmCreateEnv(&env, &notifier, room, &table, 0, nullptr) != 0) abort();
        if (StrmStartLink(env, STRM_LINK_TCPIP, "MyIP=NONE", nullptr, nullptr) != STRM_LINK_STARTED) abort();
        port = static_cast<c_strm_tcp_port*>(env->mgr.ports.find(STRM_LINK_TCPIP));
    }
};

}  // namespace fuzz_tcp
