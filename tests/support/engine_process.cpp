// Stand-in server processes and programs run to their end (see
// engine_process.h).
#include "tests/support/engine_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "outside/engine/engine_server.h"

namespace wire {

namespace {

using clock_type = std::chrono::steady_clock;

// Starts the program with the words; the descriptor `keep` (when >= 0)
// stays open across the exec. The child's standard input is /dev/null; its
// standard output goes to `out` when that is >= 0.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int keep,
            int out = -1, const StandInServer::Options* options = nullptr) {
    // The pointers borrow the strings of program and args, which stay alive until the exec because
    // the child has its own copy of the memory. execv needs the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves the close-on-exec flag off on the new descriptor, so standard input survives
        // the exec while null_fd itself is closed by it.
        if (null_fd >= 0) dup2(null_fd, 0);
        if (out >= 0) dup2(out, 1);
        // Clears close-on-exec in the child alone. The descriptor keeps its number, so the one
        // given after -hn is valid in the new program, while the pipe's read end still closes at
        // the exec.
        if (keep >= 0) fcntl(keep, F_SETFD, 0);
        // Callers start processes while they run one thread, so the
        // environment may change between fork and exec.
        if (options != nullptr) {
            for (const auto& [name, value] : options->environment) {
                // A null value means that the variable is removed, which differs from setting it
                // to an empty text.
                if (value != nullptr) setenv(name.c_str(), value, 1);
                else unsetenv(name.c_str());
            }
        }
        execv(program.c_str(), argv.data());
        // Reached just when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise be written twice.
        _exit(127);
    }
    if (null_fd >= 0) close(null_fd);
    return pid;
}

// Reads the 2-byte start status; kNoStatus on end of file or timeout.
int read_status(int fd, int timeout_ms) {
    // Fixed once, so interrupted calls and a status that arrives in two pieces do not extend the
    // wait.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    unsigned char b[2];
    size_t got = 0;
    while (got < 2) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        pollfd p{fd, POLLIN, 0};
        // A time already used up becomes 0, because poll takes a negative timeout as waiting
        // without end.
        const int r = poll(&p, 1, left < 0 ? 0 : (int)left);
        if (r == 0) return StandInServer::kNoStatus;
        if (r < 0) {
            if (errno == EINTR) continue;
            return StandInServer::kNoStatus;
        }
        const ssize_t n = read(fd, b + got, 2 - got);
        // End of file before the second byte, as when a process writes one byte and ends, counts
        // as no status. It can be seen only if the caller has closed its own write end.
        if (n == 0) return StandInServer::kNoStatus;
        if (n < 0) {
            if (errno == EINTR) continue;
            return StandInServer::kNoStatus;
        }
        got += (size_t)n;
    }
    // The two bytes are taken as a signed number in the machine's byte order, so ff ff reads as
    // -1.
    int16_t status;
    memcpy(&status, b, 2);
    return status;
}

// Follows the shell's convention: exit code 3 gives 3, an end by SIGKILL (9) gives 128 + 9 = 137.
int decode_wait(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reaps pid within the time: its decoded status, or -2 while it runs.
int reap(pid_t pid, int timeout_ms) {
    // Looks every 5 ms without blocking, and at least once even when the time is 0. A failed
    // waitpid other than an interruption gives -1, so callers can tell it from the -2 of a process
    // still running.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_wait(status);
        if (r < 0 && errno != EINTR) return -1;
        if (clock_type::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string fenro9_path() { return std::string(ZRV_BIN_DIR) + "/fenro9"; }

// Builds the command line with its own switches first, then the caller's words, then -hn. With a
// status pipe it returns after the server has reported or 20 seconds have passed, so started() can
// be asked right away.
StandInServer::StandInServer(const std::vector<std::string>& args, const Options& options) {
    const std::string program = options.program.empty() ? fenro9_path() : options.program;
    const std::string port_file = dir_.file("port");
    std::vector<std::string> words;
    const std::string& z = options.switch_prefix;
    // Port 0 leaves the choice to the server, which tells it through the port file; tests running
    // side by side then need not agree on numbers.
    if (options.free_port) words.insert(words.end(), {z + "port", "0", z + "port-file", port_file});
    if (options.parent_watch) words.insert(words.end(), {z + "parent-pid", std::to_string(getpid())});
    if (options.item_log) {
        log_path_ = dir_.file("items.log");
        words.insert(words.end(), {z + "item-log", log_path_});
    }
    words.insert(words.end(), args.begin(), args.end());
    int fds[2] = {-1, -1};
    if (options.status_pipe) {
        // Without a pipe no process is started at all.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        words.insert(words.end(), {"-hn", std::to_string(fds[1])});
    }
    const int out = options.stdout_path.empty()
                        ? -1
                        : open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawn(program, words, fds[1], out, &options);
    if (out >= 0) close(out);
    if (options.status_pipe) {
        // The parent's copy of the write end has to go before the read: while it is open, a server
        // that dies without reporting causes no end of file, and the wait would last the full 20
        // seconds.
        close(fds[1]);
        start_status_ = read_status(fds[0], 20000);
        close(fds[0]);
    }
    // The port file is read after the start status, so the server must have written it before it
    // reports success.
    if (started() && options.free_port) port_ = (uint16_t)atoi(testing_util::read_file(port_file).c_str());
}

StandInServer::~StandInServer() {
    // A status other than -2 means the process has been reaped. Its pid may belong to another
    // process by now and must not be signalled.
    if (pid_ <= 0 || exit_status_ != -2) return;
    // No one reads the exit status from here on: the server may skip its
    // leak check at exit.
    const sigval unread{.sival_int = kEngineStopUnread};
    // sigqueue can carry a value along with the signal, kill cannot; plain SIGTERM is the
    // fallback.
    if (sigqueue(pid_, SIGTERM, unread) != 0) kill(pid_, SIGTERM);
    exit_status_ = reap(pid_, 5000);
    // After 5 seconds of grace the server is killed and reaped, so no process outlives the object
    // as a zombie.
    if (exit_status_ == -2) {
        kill(pid_, SIGKILL);
        (void)reap(pid_, 5000);
        exit_status_ = -1;
    }
}

// Reads the file anew at each call, so the result grows while the server writes. A last line
// without its newline is returned too.
std::vector<std::string> StandInServer::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testing_util::read_file(log_path_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string log_unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two more characters after the percent sign: "a%20b" becomes "a b", while a percent
        // sign at the very end is kept as it is. stoi throws when the two are not a hex number.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// The bytes of an item line's data (hex).
std::string item_data(const std::string& line) {
    const size_t at = line.find(" data=");
    std::string out;
    if (at == std::string::npos) return out;
    // Takes everything up to the end of the line as hex pairs, so data has to be the last field:
    // data=6162 gives "ab". A single digit left over is dropped.
    for (size_t k = at + 6; k + 1 < line.size(); k += 2) out += static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16));
    return out;
}

bool item_is(const std::string& line, int tag) {
    // The space after the number keeps tag 10 from matching a line with tag 107.
    return line.find(" item tag=" + std::to_string(tag) + " ") != std::string::npos;
}

}  // namespace

// Turns the log into short texts in the order of arrival: "statement ...", "set name=value", "set
// name" for a reset, and "get name". The items of one request must stand on consecutive lines, and
// a group cut off by the end of the log is left out.
std::vector<std::string> StandInServer::requests() const {
    static const std::string kStatement = " statement text=";
    const std::vector<std::string> lines = log_lines();
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (const size_t at = l.find(kStatement); at != std::string::npos) {
            out.push_back("statement " + log_unescaped(l.substr(at + kStatement.size())));
        } else if (item_is(l, 49) && i + 3 < lines.size()) {
            // Set option: the temporary flag, the name, the user, the value
            // (107) or a reset (101).
            std::string request = "set " + item_data(lines[i + 1]);
            // Line i holds the flag, i + 1 the name, i + 2 the user and i + 3 the value. Without a
            // 107 there, no equals sign is added, which keeps a reset apart from setting an empty
            // value.
            if (item_is(lines[i + 3], 107)) {
                request += '=';
                request += item_data(lines[i + 3]);
            }
            out.push_back(request);
        } else if (item_is(l, 50) && i + 1 < lines.size()) {
            out.push_back("get " + item_data(lines[i + 1]));
        }
    }
    return out;
}

std::vector<std::string> StandInServer::statement_texts() const {
    std::vector<std::string> out;
    // The prefix "statement " is 10 characters long; cutting it off leaves the unescaped text.
    for (const std::string& r : requests())
        if (r.compare(0, 10, "statement ") == 0) out.push_back(r.substr(10));
    return out;
}

// Searches the raw log, so the text must be given as it is escaped there. It looks once before
// checking the time, so a timeout of 0 is a plain test.
bool StandInServer::wait_for_log(const std::string& text, int timeout_ms) const {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (testing_util::read_file(log_path_).find(text) != std::string::npos) return true;
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// May be called again: once the process has been reaped the kept status is returned and no signal
// is sent. A process that has to be killed after the timeout yields -1, not 137.
int StandInServer::stop(int sig, int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (exit_status_ != -2) return exit_status_;
    kill(pid_, sig);
    exit_status_ = reap(pid_, timeout_ms);
    if (exit_status_ == -2) {
        kill(pid_, SIGKILL);
        (void)reap(pid_, 5000);
        exit_status_ = -1;
    }
    return exit_status_;
}

// Sends no signal. While the process still runs the result is -2, and a later call waits again.
int StandInServer::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (exit_status_ == -2) exit_status_ = reap(pid_, timeout_ms);
    return exit_status_;
}

std::string database_store(const std::string& database_file) { return database_file + ".store"; }

bool make_database(const std::string& database_file, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-zr-create-only", database_file};
    args.insert(args.end(), extra.begin(), extra.end());
    const FinishedRun run = run_fenro9(args);
    // Both have to be 0: the server must have reported a good start and then ended cleanly, so a
    // missing status counts as a failure.
    return run.exit_status == 0 && run.start_status == 0;
}

FinishedRun run_fenro9(const std::vector<std::string>& args, bool status_pipe, int timeout_ms) {
    return run_program(fenro9_path(), args, status_pipe, timeout_ms);
}

// The timeout applies to the start status and again to the exit, so a call can take about twice
// that time. A process still running then is killed and reported as -1.
FinishedRun run_program(const std::string& program, const std::vector<std::string>& args, bool status_pipe,
                        int timeout_ms) {
    FinishedRun run;
    std::vector<std::string> words = args;
    int fds[2] = {-1, -1};
    if (status_pipe) {
        if (pipe2(fds, O_CLOEXEC) != 0) return run;
        words.insert(words.end(), {"-hn", std::to_string(fds[1])});
    }
    const pid_t pid = spawn(program, words, fds[1]);
    if (status_pipe) {
        close(fds[1]);
        run.start_status = read_status(fds[0], timeout_ms);
        close(fds[0]);
    }
    run.exit_status = reap(pid, timeout_ms);
    if (run.exit_status == -2) {
        kill(pid, SIGKILL);
        (void)reap(pid, 5000);
        run.exit_status = -1;
    }
    return run;
}

// The kernel picks a TCP port on the loopback address, and the same number is then tried for UDP
// on all addresses. Both sockets are closed before the return, so the port is not reserved for the
// caller. After 50 failed attempts the result is 0.
uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
            const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in b{};
            b.sin_family = AF_INET;
            b.sin_port = htons(port);
            b.sin_addr.s_addr = htonl(INADDR_ANY);
            // If the number is taken for UDP, port goes back to 0 and the loop tries another. The
            // TCP socket stays bound during this check, so the number cannot be lost meanwhile.
            if (bind(u, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) port = 0;
            close(u);
        }
        close(t);
        if (port != 0) return port;
    }
    return 0;
}

}  // namespace wire
