// Run-time binding of outside libraries.
#include "utils/ut_dl.h"

#include <dlfcn.h>

void* ut_dl_open(const char* file) {
    // dlopen takes NULL as a request for the main program, so without this test a missing name
    // would yield a handle.
    if (file == nullptr) return nullptr;
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* ut_dl_sym(void* handle, const char* name) {
    if (handle == nullptr || name == nullptr) return nullptr;
    return dlsym(handle, name);
}

void ut_dl_close(void* handle) {
    if (handle != nullptr) dlclose(handle);
}
