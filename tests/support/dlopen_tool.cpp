// Loads the libraries named on its command line and unloads them again, so
// tests can watch what a library does at load time in a fresh process.
#include <dlfcn.h>
#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        void* h = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        dlclose(h);
    }
    return 0;
}
