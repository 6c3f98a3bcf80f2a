// Run-time binding of outside libraries; every binding of the system goes
// through these calls.
#pragma once

void* ut_dl_open(const char* file);  // RTLD_NOW, local; NULL when not loadable
void* ut_dl_sym(void* handle, const char* name);
void ut_dl_close(void* handle);      // NULL ignored

// A function entry bound by name, in the entry's own pointer type: true when
// the library has the name; otherwise the entry is NULL.
template <typename F>
[[nodiscard]] bool ut_dl_bind(void* handle, const char* name, F* entry) {
    void* symbol = ut_dl_sym(handle, name);
    *entry = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}
