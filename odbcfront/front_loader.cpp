// Loading the driver behind the front and binding its entry points. Nothing
// here may end the process: a driver that cannot be loaded is reported to
// the system log and leaves every forwarder answering SQL_ERROR, because the
// process that loaded the front (a driver manager listing drivers, a Python
// interpreter) has more to do than use this driver.
#include "odbcfront/front_loader.h"

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

FrontProc front_entry_points[kFrontEntryCount];

namespace {

int front_load_count;
void* front_driver;

// The loader searches the run path of the object that calls dlopen. The
// sanitizers' dlopen wrapper would be that caller and the front's own folder
// would not be searched, so those builds call the C library's dlopen itself.
// (Looked up at each call, once per load: a function-local static would
// need the C++ runtime's guard.)
void* front_dlopen(const char* path, int mode) {
#if defined(__SANITIZE_ADDRESS__)
    using Dlopen = void* (*)(const char*, int);
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* found = libc != nullptr ? dlvsym(libc, "dlopen", "GLIBC_2.34") : nullptr;
    if (libc != nullptr) dlclose(libc);
    const Dlopen real = found != nullptr ? reinterpret_cast<Dlopen>(found) : &dlopen;
    return real(path, mode);
#else
    return dlopen(path, mode);
#endif
}

void clear_entry_points() {
    for (auto& e : front_entry_points) e = nullptr;
}

// Opens the driver and binds its names; the reason when it cannot.
const char* bind_driver(const char* wanted) {
    char path[kFrontPathMax];
    const size_t length = strnlen(wanted, sizeof path);
    // An empty name would give the main program, whose names may be the
    // driver manager's own.
    if (length == 0) return "no file name";
    if (length >= sizeof path) return "the file name is too long";
    memcpy(path, wanted, length + 1);
    front_driver = front_dlopen(path, RTLD_NOW);
    if (front_driver == nullptr) {
        const char* why = dlerror();
        return why != nullptr ? why : "not loadable";
    }
    for (int i = 0; i < kFrontEntryCount; ++i)
        front_entry_points[i] = reinterpret_cast<FrontProc>(dlsym(front_driver, kFrontExports[i].name));
    // A driver whose names lead back into the front would have every call
    // forward to itself until the stack runs out.
    Dl_info front, entry;
    if (dladdr(reinterpret_cast<void*>(&front_load_driver), &front) != 0) {
        for (FrontProc e : front_entry_points) {
            if (e != nullptr && dladdr(reinterpret_cast<void*>(e), &entry) != 0 &&
                entry.dli_fbase == front.dli_fbase) {
                clear_entry_points();
                dlclose(front_driver);
                front_driver = nullptr;
                return "it leads back to the driver front itself";
            }
        }
    }
    return nullptr;
}

}  // namespace

bool front_process_is_threaded(FrontThreadSelf thread_self) {
    return thread_self != nullptr && thread_self() != 0;
}

void front_load_driver() {
    const auto thread_self = reinterpret_cast<FrontThreadSelf>(dlsym(RTLD_DEFAULT, "pthread_self"));
    if (front_driver == nullptr) {
        const char* named = getenv("ZRV_ODBCTRACE_DRIVER");
        const char* wanted = named != nullptr                        ? named
                             : front_process_is_threaded(thread_self) ? "libcardel9_r.so"
                                                                      : "libcardel9_n.so";
        if (const char* why = bind_driver(wanted))
            syslog(LOG_ERR, "SQLTeralwyn odbc: could not load driver %s: %s", wanted, why);
    }
    front_trace_open(int(getpid()), int(getppid()), thread_self);
}

void front_unload_driver() {
    front_trace_close();
    if (front_driver != nullptr) {
        dlclose(front_driver);
        front_driver = nullptr;
        clear_entry_points();
    }
}

void front_library_loaded() {
    if (++front_load_count == 1) front_load_driver();
}

void front_library_unloaded() {
    if (--front_load_count == 0) front_unload_driver();
}
