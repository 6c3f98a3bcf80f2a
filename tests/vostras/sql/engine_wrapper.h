// A fenro9 first on PATH for tests in which the client starts the engine
// itself (START=fenro9 ...): a shell script that records each start (its
// process id and arguments) and runs the build's fenro9 with the stand-in's
// test switches added: shared memory, a watch on the test process, an item
// log, a lifetime and, when given, a statement-answer file. QNTMP of the
// test's sandbox keeps the shared-memory area private.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

namespace tooltest {

class EngineWrapper {
public:
    explicit EngineWrapper(const std::string& answers_text = "") {
        mkdir(dir_.file("bin").c_str(), 0755);
        std::string extra;
        if (!answers_text.empty()) {
            std::ofstream(dir_.file("answers.txt")) << answers_text;
            extra = " -zr-answers '" + dir_.file("answers.txt") + "'";
        }
        const std::string script = dir_.file("bin/fenro9");
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo \"$$ $*\" >> '" << starts_file() << "'\n"
                              << "exec '" << wire::fenro9_path() << "' \"$@\" -x sharedmemory -zr-parent-pid "
                              << getpid() << " -zr-item-log '" << log_file() << "' -zr-lifetime 120" << extra << " 2>>'" << dir_.file("engine.err") << "'"
                              << "\n";
        chmod(script.c_str(), 0755);
        const char* old = getenv("PATH");
        path_ = std::make_unique<testing_util::ScopedEnv>(
            "PATH", (dir_.file("bin") + ":" + (old != nullptr ? old : "/usr/bin:/bin")).c_str());
    }
    ~EngineWrapper() {
        for (pid_t pid : pids()) {
            if (kill(pid, 0) == 0) kill(pid, SIGTERM);
            waitpid(pid, nullptr, WNOHANG);
        }
    }

    std::string starts_file() const { return dir_.file("starts.txt"); }
    std::string log_file() const { return dir_.file("items.log"); }
    // What the engines wrote to standard error.
    std::string errors() const {
        std::ifstream in(dir_.file("engine.err"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Each start's arguments.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        std::ifstream in(starts_file());
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::ifstream in(starts_file());
        for (std::string line; std::getline(in, line);) out.push_back(static_cast<pid_t>(std::stol(line)));
        return out;
    }
    int count_log(const std::string& text) const {
        std::ifstream in(log_file());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    // Whether the process ends within ten seconds (reaped when it is ours).
    static bool ends(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD && kill(pid, 0) != 0)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    testing_util::TempDir dir_;
    std::unique_ptr<testing_util::ScopedEnv> path_;
};

}  // namespace tooltest
