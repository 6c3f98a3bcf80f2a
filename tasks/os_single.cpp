// The OS_ interface in its single-threaded form: the product's thread, mutex,
// wait and thread-local calls are empty or answer constants, so code written
// for the threaded form runs unchanged in the one thread of the process. The
// root process id and engine name serve a server that embeds the client (the
// temporary IPC area names its files after them).
#include <cstring>
#include <unistd.h>
#include "tasks/tasks_internal.h"

namespace {

int32_t g_root_pid = -1;
char g_engine_name[OS_ENGINE_NAME_MAX + 1];
size_t g_engine_name_length = 0;
int32_t g_running_as_engine = 0;
void* g_tls_slot = nullptr;

}  // namespace

void OS_Init(void) {}
void OS_Fini(void) {}
int OS_Begin_Thread_Attachable(OS_ThreadFunction, void*) { return 0; }
void OS_End_Thread(void) {}
void OS_End_Thread_Wakeup(int) {}
void OS_Detach_Thread(int) {}
void OS_ThreadWalk(OS_ThreadWalker, void*) {}
int OS_Me(void) { return 0; }
int OS_Attach_Thread(void) { return OS_Me(); }

void* OS_SetTLS(int, void* value) {
    g_tls_slot = value;
    return value;
}

void* OS_GetTLS(void) { return g_tls_slot; }

int OS_Wait(void*, int32_t) { return 0; }
int OS_WaitEx(void*, int32_t, int32_t) { return 0; }
int OS_WaitOnThreadTermination(int, int32_t) { return 0; }
void OS_Wakeup(void*) {}
void OS_MutexInit(OS_Mutex*) {}
void OS_MutexFini(OS_Mutex*) {}
void OS_MutexGive(OS_Mutex*) {}
int OS_MutexGet(OS_Mutex*) { return 0; }
int OS_MutexTryGet(OS_Mutex*) { return 1; }

void OS_ResetRootPid(void) { g_root_pid = -1; }

void OS_SetRootPid(int32_t pid) {
    if (g_root_pid == -1) g_root_pid = pid;
}

int32_t OS_GetRootPid(void) { return g_root_pid != -1 ? g_root_pid : static_cast<int32_t>(getpid()); }

void OS_SetEngineName(const char* name) {
    g_engine_name_length = 0;
    g_engine_name[0] = '\0';
    if (name == nullptr) return;
    // A name that does not fit is not recorded: a cut name would match other
    // engines that share its beginning.
    size_t length = strnlen(name, OS_ENGINE_NAME_MAX + 1);
    if (length == 0 || length > OS_ENGINE_NAME_MAX) return;
    memcpy(g_engine_name, name, length);
    g_engine_name[length] = '\0';
    g_engine_name_length = length;
}

int OS_IsEngineName(const char* name) {
    if (g_engine_name_length == 0 || name == nullptr) return 0;
    return strcmp(g_engine_name, name) == 0 ? 1 : 0;
}

int32_t OS_SetRunningAsEngine(int32_t flag) {
    g_running_as_engine = flag;
    return flag;
}

void OS_GetTmpCleanerMutex(void) {}
void OS_GiveTmpCleanerMutex(void) {}
