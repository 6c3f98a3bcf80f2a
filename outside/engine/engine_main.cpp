// Stand-in for the database engine library: the two entry points the
// launcher calls. real_main reads the command line (engine_options.h), opens
// the item log, the databases (engine_database.h) and the server's sockets
// (engine_server.h), reports its start status through the "-hn" pipe and
// serves until it is told to stop. The
// switch "-zr-exit <n>" skips all of it and returns n at once, so the
// launcher's hand-over can be checked without a server.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_server.h"
#include "outside/engine/engine_sql_memory.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "zrv_export.h"

// The library holds nothing it could give back when memory runs short.
int ut_low_memory_hook() { return 0; }

// LeakSanitizer asks this at exit: a server whose exit status no one reads
// skips the check (its report would go unread too).
ZRV_EXPORT int __lsan_is_turned_off() { return engine_exit_unread() ? 1 : 0; }

namespace {

// The signed 16-bit start status in host byte order; the pipe is closed
// afterwards, which ends the starter's read even when it wants more.
void report_start(a_engine_config* cfg, int status) {
    if (cfg->status_fd < 0) return;
    if (fcntl(cfg->status_fd, F_GETFD) != -1) {
        const int16_t value = (int16_t)status;
        (void)ut_write_all(cfg->status_fd, &value, sizeof value);
        ut_close(cfg->status_fd);
    }
    cfg->status_fd = -1;
}

bool write_port_file(const char* path, uint16_t port) {
    char text[16];
    const int n = ut_snprintf(text, sizeof text, "%u\n", port);
    const int fd = ut_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ut_write_all(fd, text, (size_t)n) == n;
    return ut_close(fd) == 0 && ok;
}

}  // namespace

ZRV_EXPORT int SetRuntime(int kind) { return kind; }

ZRV_EXPORT int real_main(int argc, char** argv, int mode, int version) {
    (void)mode;
    (void)version;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-zr-exit") == 0) return atoi(argv[i + 1]);

    // A starter that stopped listening must not end the engine by a signal;
    // writes to it and to peers fail with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    // SQLite's allocation statistics take a global lock on every allocation
    // and nothing here reads them. Only before SQLite starts (a refusal
    // later changes nothing).
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // SQLite's many small blocks come from classes of kept blocks
    // (engine_sql_memory.h); a refusal leaves it on the process allocator.
    (void)engine_sql_memory_install();
    // Replies of a megabyte come and go by the hundred: their blocks stay
    // with the process instead of being mapped, faulted in and given back
    // each time.
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
    a_engine_config* cfg = new a_engine_config;
    char error[512] = {};
    int status = engine_parse_args(argc, argv, cfg, error, sizeof error);
    if (status == kStartOk && !engine_choice_seed(&cfg->seed)) {
        ut_snprintf(error, sizeof error, "ZRV_STANDIN_SEED is no nonzero integer");
        status = kStartBadCommand;
    }
    if (status == kStartOk && cfg->has_start_status) {
        status = cfg->start_status;
        if (status != kStartOk) ut_snprintf(error, sizeof error, "start status %d as asked", status);
    }
    c_engine_log* log = new c_engine_log;
    c_engine_server* server = nullptr;
    c_engine_state* state = new c_engine_state(cfg);
    if (status == kStartOk && cfg->item_log[0] != '\0' && !log->open(cfg->item_log)) {
        ut_snprintf(error, sizeof error, "cannot open %s: %s", cfg->item_log, strerror(errno));
        status = kStartFailed;
    }
    // The seed, so that a run whose choices were drawn can be repeated.
    if (status == kStartOk && cfg->seed != 0)
        log->line("server", "seed=%lld", static_cast<long long>(cfg->seed));
    if (status == kStartOk) status = state->databases().open(*cfg, log, error, sizeof error);
    if (status == kStartOk && cfg->create_only) {
        // The databases are made (or were there): closed again at once.
        report_start(cfg, status);
        delete state;
        delete log;
        delete cfg;
        return kStartOk;
    }
    if (status == kStartOk && !engine_fixed_public_options(*cfg, state)) {
        ut_snprintf(error, sizeof error, "out of memory");
        status = kStartFailed;
    }
    if (status == kStartOk) {
        server = new c_engine_server(cfg, log, state);
        status = server->open(error, sizeof error);
    }
    if (status == kStartOk && cfg->port_file[0] != '\0' &&
        !write_port_file(cfg->port_file, server->port())) {
        ut_snprintf(error, sizeof error, "cannot write %s: %s", cfg->port_file, strerror(errno));
        status = kStartFailed;
    }
    report_start(cfg, status);
    int result = status;
    if (status == kStartOk) {
        result = server->run();
    } else {
        fprintf(stderr, "engine: %s\n", error);
    }
    delete server;
    delete state;
    delete log;
    delete cfg;
    return result;
}
