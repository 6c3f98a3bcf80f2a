// Loads the driver front named on the command line in a fresh process, calls
// SQLAllocEnv and SQLFreeEnv through it, prints their return codes and the
// driver builds loaded beside it, and unloads it, so a test can watch which
// driver the front picks in a process set up its own way (a preloaded
// library, another folder).
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace {
int print_driver(dl_phdr_info* info, size_t, void*) {
    const char* slash = strrchr(info->dlpi_name, '/');
    const char* base = slash != nullptr ? slash + 1 : info->dlpi_name;
    if (strncmp(base, "libcardel9_", 11) == 0) printf("driver %s\n", base);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <libcardel9.so>\n", argv[0]);
        return 2;
    }
    void* front = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (front == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto alloc_env = reinterpret_cast<short (*)(void**)>(dlsym(front, "SQLAllocEnv"));
    auto free_env = reinterpret_cast<short (*)(void*)>(dlsym(front, "SQLFreeEnv"));
    if (alloc_env == nullptr || free_env == nullptr) return 1;
    void* env = nullptr;
    const int allocated = alloc_env(&env);
    const int freed = free_env(env);
    printf("SQLAllocEnv %d SQLFreeEnv %d\n", allocated, freed);
    dl_iterate_phdr(print_driver, nullptr);
    dlclose(front);
    return 0;
}
