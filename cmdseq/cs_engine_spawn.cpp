// Spawning an engine and reading its start status (cs_engine.h). The client
// forks twice so that the engine is never its child (the middle process is
// reaped at once and the engine belongs to init), and the engine reports
// through a pipe whose write end it gets as "-hn <fd>": first the middle
// process's grandchild writes its process id, then the engine writes its
// signed 16-bit start status. The client keeps no copy of the write end, so
// every way the engine can die ends its reads; a time limit covers an
// engine that lives on without reporting.
//
// The program is run by a path found before the fork, never through the C
// library's own PATH search: that one takes relative and empty entries
// against the working directory of the moment, which may be any folder the
// program moved to, with a planted engine in it.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"
#include "utils/unix/ut_userdir.h"

namespace {

constexpr int kStatusNoReport = 1;

uint32_t g_start_limit_ms = CS_ENGINE_START_LIMIT_MS;

struct a_start_row {
    int status;
    int32_t code;
    int parm;  // 0 none, 1 CS_MSG_START_LINKS, 2 an empty text
};
constexpr a_start_row kStartRows[] = {
    {0, 0, 0},
    {-1, CS_ERR_SERVER_START_FAILED, 0},
    {2, CS_ERR_DATABASE_START_FAILED, 1},
    {3, CS_ERR_DATABASE_NOT_FOUND, 0},
    {4, CS_ERR_OUT_OF_MEMORY, 0},
    {6, CS_ERR_COMMUNICATION_ERROR, 0},
    {7, CS_ERR_DATABASE_NAME_REQUIRED, 0},
    {8, CS_ERR_PROTOCOL_MISMATCH, 0},
    {12, CS_ERR_START_STATUS_12, 0},
    {13, CS_ERR_START_STATUS_13, 2},
    {14, CS_ERR_BAD_DATABASE_FILE, 0},
    {15, CS_ERR_START_STATUS_15, 2},
    {16, CS_ERR_START_STATUS_16, 0},
    {17, CS_ERR_START_STATUS_17, 0},
    {18, CS_ERR_START_STATUS_18, 0},
    {255, CS_ERR_BAD_SERVER_COMMAND_LINE, 0},
};

uint64_t now_ms() {
    uint64_t t = 0;
    ut_clock_ms(&t);
    return t;
}

// Reads exactly n bytes before the deadline, repeating on EINTR: the bytes
// read (fewer at end of file), or -1 when the time ran out first.
ssize_t read_until(int fd, void* buffer, size_t n, uint64_t deadline) {
    size_t got = 0;
    while (got < n) {
        const uint64_t now = now_ms();
        if (now >= deadline) return -1;
        const uint64_t left = deadline - now;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (r < 0 && errno != EINTR) return static_cast<ssize_t>(got);
        if (r <= 0) continue;
        const ssize_t k = read(fd, static_cast<char*>(buffer) + got, n - got);
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return static_cast<ssize_t>(got);
        }
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(got);
}

// A descriptor moved to 3 or above (keeping close-on-exec), so that the
// engine's standard descriptors can be replaced without closing it.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Every descriptor from `from` to `to` is closed at the exec.
void cloexec_range(unsigned from, unsigned to) {
    if (from > to) return;
    if (close_range(from, to, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit limit{};
    unsigned top = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top)
        top = static_cast<unsigned>(limit.rlim_cur);
    if (to > top) to = top;
    for (unsigned fd = from; fd <= to; ++fd) (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// The engine process, between the fork and the exec: only calls that are
// safe after a fork of a process that may have threads.
[[noreturn]] void become_engine(const char* program, char* const* argv, int status_fd, int null_fd) {
    (void)setsid();
    const int32_t pid = static_cast<int32_t>(getpid());
    if (write(status_fd, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(1);
    // The client's handlers, ignored signals and blocked signals stay
    // behind (timers are not inherited by a fork).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) (void)sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    if (null_fd >= 0) {
        (void)dup2(null_fd, 0);
        (void)dup2(null_fd, 1);
        (void)dup2(null_fd, 2);
    }
    // Of all the client's descriptors only the pipe's write end goes on.
    cloexec_range(3, static_cast<unsigned>(status_fd) - 1);
    cloexec_range(static_cast<unsigned>(status_fd) + 1, ~0U);
    (void)fcntl(status_fd, F_SETFD, 0);
    execv(program, argv);
    _exit(1);
}


// The file the first word names: a word with a "/" as it stands, a bare name
// in the PATH entries as the product-file search takes them (a relative one
// below the working directory of the library's load, skipped when that is
// unknown), the first that may be run, into `found`. NULL when there is
// none.
const char* program_path(const char* word, char* found) {
    if (strchr(word, '/') != nullptr) return word;
    char base[UT_PATH_SIZE] = "";
    (void)ut_load_work_dir(base, sizeof base);
    return ut_find_in_path_dirs(word, "PATH", found, base, X_OK) != 0 ? found : nullptr;
}

// Row -80 and the start status of an engine that did not report.
int not_started(a_cmdseq_env* env, a_cmdseq_status* status) {
    i_cs_SetStatusCode(status, CS_ERR_SERVER_START_FAILED);
    i_cs_MapStartStatus(env, kStatusNoReport, status);
    return CS_REQ_ERROR;
}

}  // namespace

void i_cs_SetEngineStartLimit(uint32_t ms) { g_start_limit_ms = ms != 0 ? ms : CS_ENGINE_START_LIMIT_MS; }
uint32_t i_cs_EngineStartLimit() { return g_start_limit_ms; }

void i_cs_MapStartStatus(a_cmdseq_env* env, int start_status, a_cmdseq_status* status) {
    UTMsgCatalog* messages = env != nullptr ? env->messages : nullptr;
    char text[UT_MSG_TEXT_SIZE] = "";
    for (const a_start_row& row : kStartRows) {
        if (row.status != start_status) continue;
        if (row.code == 0) return;
        i_cs_SetStatusCode(status, row.code);
        if (row.parm == 1) {
            if (messages != nullptr) ut_msg_format_id(messages, CS_MSG_START_LINKS, text, sizeof text);
            i_cs_StatusAddParm(status, text);
        } else if (row.parm == 2) {
            i_cs_StatusAddParm(status, "");
        }
        return;
    }
    i_cs_SetStatusCode(status, CS_ERR_DATABASE_START_FAILED);
    if (messages != nullptr) ut_msg_format_id(messages, CS_MSG_START_STATUS, text, sizeof text, start_status);
    i_cs_StatusAddParm(status, text);
}

int i_cs_SpawnEngine(const a_cs_engine_line* line, a_cmdseq_env* env, const char* server_name,
                     a_cmdseq_status* status, a_cmdseq_conn_attrib* attrib, int32_t* pid) {
    if (pid != nullptr) *pid = 0;
    if (line == nullptr || line->count == 0 || line->too_many || line->count > CS_ENGINE_WORDS_MAX) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_SERVER_COMMAND_LINE);
        return CS_REQ_ERROR;
    }
    if (i_cs_DebugOn(attrib) && env != nullptr && env->messages != nullptr) {
        char* text = i_cs_EngineLineText(line);
        char message[UT_MSG_TEXT_SIZE] = "";
        ut_msg_format_id(env->messages, CS_MSG_ENGINE_LINE, message, sizeof message,
                         server_name != nullptr ? server_name : "", text != nullptr ? text : "");
        i_cs_LogMessageNl(attrib, message, sizeof message);
        ut_free(text);
    }

    // Not found is what a failed exec would have reported.
    char found[UT_PATH_SIZE];
    const char* program = program_path(line->words[0], found);
    if (program == nullptr) return not_started(env, status);

    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return not_started(env, status);
    fds[0] = above_standard(fds[0]);
    fds[1] = above_standard(fds[1]);
    const int null_fd = above_standard(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        if (null_fd >= 0) close(null_fd);
        return not_started(env, status);
    }

    // Everything the child needs is made before the fork.
    char fd_text[16];
    ut_snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    const size_t argc = static_cast<size_t>(line->count) + 2;
    auto* argv = static_cast<char**>(ut_try_alloc(sizeof(char*) * (argc + 1)));
    if (argv == nullptr) {
        close(fds[0]);
        close(fds[1]);
        if (null_fd >= 0) close(null_fd);
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        return CS_REQ_NO_MEMORY;
    }
    for (int i = 0; i < line->count; ++i) argv[i] = line->words[i];
    argv[argc - 2] = const_cast<char*>("-hn");
    argv[argc - 1] = fd_text;
    argv[argc] = nullptr;

    const pid_t middle = fork();
    if (middle == 0) {
        const pid_t engine = fork();
        if (engine == 0) become_engine(program, argv, fds[1], null_fd);
        if (engine < 0) {
            const int32_t failed = -1;
            (void)!write(fds[1], &failed, sizeof failed);
        }
        _exit(0);
    }
    // Only the engine keeps the write end: its end of file is the engine's.
    close(fds[1]);
    if (null_fd >= 0) close(null_fd);
    ut_free(argv);
    if (middle < 0) {
        close(fds[0]);
        return not_started(env, status);
    }

    const uint64_t deadline = now_ms() + g_start_limit_ms;
    int32_t engine = -1;
    if (read_until(fds[0], &engine, sizeof engine, deadline) != static_cast<ssize_t>(sizeof engine)) engine = -1;
    for (;;) {
        int wait_status = 0;
        if (waitpid(middle, &wait_status, 0) >= 0 || errno != EINTR) break;
    }
    if (engine <= 0) {
        close(fds[0]);
        return not_started(env, status);
    }
    if (pid != nullptr) *pid = engine;

    int16_t start_status = 0;
    const ssize_t got = read_until(fds[0], &start_status, sizeof start_status, deadline);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof start_status)) {
        i_cs_MapStartStatus(env, start_status, status);
        if (start_status == 0) return CS_REQ_OK;
    } else {
        // An engine that did not answer in time is not left running
        // (its session, so a script's children go with it).
        if (got < 0) {
            kill(-static_cast<pid_t>(engine), SIGKILL);
            kill(static_cast<pid_t>(engine), SIGKILL);
        }
        (void)not_started(env, status);
    }
    if (pid != nullptr) *pid = -engine;
    return CS_REQ_ERROR;
}
