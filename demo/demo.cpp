// The main job: loads every deliverable the way its users do and lets each
// print its version line.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <library folder> <program folder>\n", argv[0]);
        return 2;
    }
    std::string lib = argv[1], bin = argv[2];
    setenv("QERNA_VERSION_INFO", "", 1);

    const char* libraries[] = {"libhorvats9.so", "libtamso9.so", "libcardel9_n.so",
                               "libcardel9.so", "libvostra9.so"};
    int failed = 0;
    for (const char* name : libraries) {
        printf("%-16s ", name);
        fflush(stdout);
        void* h = dlopen((lib + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            printf("cannot load: %s\n", dlerror());
            ++failed;
            continue;
        }
        dlclose(h);
    }

    printf("%-16s ", "fenro9");
    fflush(stdout);
    setenv("ZRV_PRINT_VERSION_ON_SHUTDOWN", "1", 1);
    pid_t pid = fork();
    if (pid == 0) {
        std::string prog = bin + "/fenro9";
        execl(prog.c_str(), prog.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("fenro9 failed (status %d)\n", status);
        ++failed;
    }
    return failed == 0 ? 0 : 1;
}
