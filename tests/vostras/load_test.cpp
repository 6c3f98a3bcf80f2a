// What loading libvostra9.so does: its first load records the process for
// fork protection (one more UnixForkProtection_Init call, which the task
// library counts), and nothing else is started until VostrasInit. Seen in a
// forked process per case, through dlopen of the real libraries (this
// program does not link them, so every dlopen is a real load).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "horvats9.h"
#include "vostra9.h"

namespace {

const std::string kTasks = std::string(ZRV_LIB_DIR) + "/libhorvats9.so";
const std::string kTools = std::string(ZRV_LIB_DIR) + "/libvostra9.so";

// Runs the body in a child; its exit status is the first check that failed
// (0 when none did).
int in_child(int (*body)()) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int load_and_unload() {
    void* tasks = dlopen(kTasks.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (tasks == nullptr) return 1;
    auto fork_init = reinterpret_cast<decltype(&UnixForkProtection_Init)>(dlsym(tasks, "UnixForkProtection_Init"));
    if (fork_init == nullptr) return 2;
    // The client library's own load work is counted before the tools' load.
    void* client = dlopen((std::string(ZRV_LIB_DIR) + "/libtamso9.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (client == nullptr) return 3;
    for (int round = 0; round < 2; ++round) {
        const int before = fork_init();
        void* tools = dlopen(kTools.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (tools == nullptr) return 4;
        if (fork_init() != before + 2) return 5;
        auto version = reinterpret_cast<decltype(&VostrasVersion)>(dlsym(tools, "VostrasVersion"));
        if (version == nullptr || version() != VOSTRAS_INTERFACE_VERSION) return 6;
        if (dlclose(tools) != 0) return 8;
        void* again = dlopen(kTools.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (again != nullptr) return 9;
    }
    return 0;
}

TEST(VostrasLoad, EachLoadRecordsTheProcessOnce) { EXPECT_EQ(in_child(load_and_unload), 0); }

}  // namespace
