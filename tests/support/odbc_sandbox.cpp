// unixODBC in a folder of the test's own, and child processes run against it
// (see odbc_sandbox.h).
#include "tests/support/odbc_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace odbc_sandbox {

// Keeps a private unixODBC setup in a temporary folder and runs programs against it. The
// constructor starts with three empty ini files, and each added driver or data source extends a
// text kept in memory from which its whole file is written again. The variables that lead unixODBC
// to the folder go either into this process or, as a list, to a child. A child gets its input from
// a file and its output is collected through a pipe until that closes or the time is up.
Sandbox::Sandbox() {
    testing_util::write_file(file("odbcinst.ini"), "");
    testing_util::write_file(file("odbc.ini"), "");
    testing_util::write_file(file("user.odbc.ini"), "");
}

// Unloaded again at the last disconnect (DontDLClose = 0), so the front's
// trace is complete once a session ends.
void Sandbox::add_driver(const std::string& name, const std::string& library) {
    drivers_ += "[" + name + "]\nDescription = " + name + "\nDriver = " + library + "\nSetup = " + library +
                "\nThreading = 0\nDontDLClose = 0\n\n";
    testing_util::write_file(file("odbcinst.ini"), drivers_);
}

// The entry goes into the system file odbc.ini, while ODBCINI names the empty user.odbc.ini. Name
// "a", driver "d" and a key k=v give a section [a] with the lines "Driver = d" and "k = v".
void Sandbox::add_dsn(const std::string& name, const std::string& driver, const Environment& keys) {
    sources_ += "[" + name + "]\nDriver = " + driver + "\n";
    for (const auto& [key, value] : keys) sources_ += key + " = " + value + "\n";
    sources_ += "\n";
    testing_util::write_file(file("odbc.ini"), sources_);
}

Environment Sandbox::environment() const {
    return {{"ODBCSYSINI", path()}, {"ODBCINI", file("user.odbc.ini")}, {"HOME", path()}};
}

void Sandbox::apply() const {
    for (const auto& [name, value] : environment()) setenv(name.c_str(), value.c_str(), 1);
}

std::string sanitizer_runtime() {
#ifdef ZRV_SANITIZER_RUNTIME
    return ZRV_SANITIZER_RUNTIME;
#else
    return "";
#endif
}

Environment foreign_program_environment() {
    const std::string runtime = sanitizer_runtime();
    if (runtime.empty()) return {};
    return {{"LD_PRELOAD", runtime}, {"ASAN_OPTIONS", "detect_leaks=0"}};
}

ChildResult run_child(const std::vector<std::string>& argv, const Environment& environment, const std::string& input,
                      const std::string& workdir, int timeout_ms) {
    ChildResult result;
    testing_util::TempDir scratch;
    const std::string input_path = scratch.file("input");
    testing_util::write_file(input_path, input);
    int out[2];
    // Close-on-exec drops both pipe ends at the exec; the copies dup2 makes lack the flag, so
    // descriptors 1 and 2 survive it.
    if (pipe2(out, O_CLOEXEC) != 0) return result;

    // The pointers borrow the strings of argv, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        for (const auto& [name, value] : environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        const int in = open(input_path.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // The directory changes before the exec, so a relative argv[0] with a slash is resolved
        // from workdir. 126 and 127 follow the shell's convention for a command that could not be
        // started.
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held its own write end, the read below could never see end of file.
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which works out the
        // time left afresh.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        result.output.append(buf, size_t(n));
    }
    close(out[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The timeout is tested first, or the SIGKILL sent above would show as 128 + 9 = 137.
    if (timed_out)
        result.status = -1;
    else if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

}  // namespace odbc_sandbox
