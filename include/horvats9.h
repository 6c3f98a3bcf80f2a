/* Public interface of the task and OS support library libhorvats9: fork
 * protection, the single-threaded OS_ thread/mutex/wait interface, SysV
 * semaphores handed out from shared sets, fatal-signal handlers with a
 * cleanup registry, core-file control and the print hooks. The client
 * library, the ODBC driver and the tools library link against it. */
#ifndef HORVATS9_H
#define HORVATS9_H

#include <signal.h>
#include <stdint.h>
#include "zrv_export.h"
/* signal.h declares siginfo_t only for POSIX code; the cleanup callbacks
 * receive one, so strict ISO C (-std=c99, -std=c11) gets it here. */
#if !defined(__siginfo_t_defined) && defined(__GLIBC__)
#include <bits/types/siginfo_t.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fork protection ---------------------------------------------------- */

/* Counts its calls; the first records the calling process as the owner.
 * The result carries no meaning. */
ZRV_EXPORT int UnixForkProtection_Init(void);
/* 1 in a process other than the recorded owner (a forked child), else 0. */
ZRV_EXPORT int UnixForkProtection_IsChild(void);
/* Records the calling process as the owner again. */
ZRV_EXPORT void UnixForkProtection_Reset(void);

/* ---- The OS_ interface (single-threaded: nothing is started or locked) -- */

typedef void (*OS_ThreadFunction)(void* argument);
typedef int (*OS_ThreadWalker)(int thread, void* cookie);
typedef struct OS_Mutex {
    intptr_t word;
} OS_Mutex;

ZRV_EXPORT void OS_Init(void);
ZRV_EXPORT void OS_Fini(void);
/* 0: no thread is started; the caller carries on without one. */
ZRV_EXPORT int OS_Begin_Thread_Attachable(OS_ThreadFunction function, void* argument);
ZRV_EXPORT void OS_End_Thread(void);
ZRV_EXPORT void OS_End_Thread_Wakeup(int thread);
ZRV_EXPORT void OS_Detach_Thread(int thread);
ZRV_EXPORT void OS_ThreadWalk(OS_ThreadWalker walker, void* cookie);
/* 0, the id of the only thread. */
ZRV_EXPORT int OS_Me(void);
ZRV_EXPORT int OS_Attach_Thread(void);
/* The one thread-local slot; pointer-sized. SetTLS returns the value. */
ZRV_EXPORT void* OS_SetTLS(int key, void* value);
ZRV_EXPORT void* OS_GetTLS(void);
/* All return 0 at once. */
ZRV_EXPORT int OS_Wait(void* event, int32_t timeout_ms);
ZRV_EXPORT int OS_WaitEx(void* event, int32_t timeout_ms, int32_t flags);
ZRV_EXPORT int OS_WaitOnThreadTermination(int thread, int32_t timeout_ms);
ZRV_EXPORT void OS_Wakeup(void* event);
ZRV_EXPORT void OS_MutexInit(OS_Mutex* mutex);
ZRV_EXPORT void OS_MutexFini(OS_Mutex* mutex);
ZRV_EXPORT void OS_MutexGive(OS_Mutex* mutex);
/* 0: obtained. */
ZRV_EXPORT int OS_MutexGet(OS_Mutex* mutex);
/* 1: obtained. */
ZRV_EXPORT int OS_MutexTryGet(OS_Mutex* mutex);
/* The root process of a server that embeds the client: recorded once until
 * reset; GetRootPid answers getpid() while none is recorded. */
ZRV_EXPORT void OS_ResetRootPid(void);
ZRV_EXPORT void OS_SetRootPid(int32_t pid);
ZRV_EXPORT int32_t OS_GetRootPid(void);
/* A null or empty name, or one longer than OS_ENGINE_NAME_MAX characters,
 * clears the record. */
#define OS_ENGINE_NAME_MAX 255
ZRV_EXPORT void OS_SetEngineName(const char* name);
/* 1 when a name is recorded and equals the given one, else 0. */
ZRV_EXPORT int OS_IsEngineName(const char* name);
ZRV_EXPORT int32_t OS_SetRunningAsEngine(int32_t flag);
ZRV_EXPORT void OS_GetTmpCleanerMutex(void);
ZRV_EXPORT void OS_GiveTmpCleanerMutex(void);

/* ---- SysV semaphores ----------------------------------------------------- */

/* One semaphore: its SysV set and its index there. set_id 0: none. */
typedef struct a_sysv_semaphore {
    int32_t set_id;
    int32_t index;
} a_sysv_semaphore;

/* Gives out a free semaphore with the initial value: 1, or 0 when none could
 * be had (the handle is then left alone). */
ZRV_EXPORT int sysv_open_semaphore(a_sysv_semaphore* handle, int initial_value);
/* Returns the semaphore to its set and removes the set after its last user.
 * The handle is left as it is; closing it again does nothing. */
ZRV_EXPORT void sysv_close_semaphore(a_sysv_semaphore* handle);
/* 1 when the library is loaded and no semaphore set is in use, else 0. */
ZRV_EXPORT int sysv_list_is_empty(void);

/* ---- Fatal signals and the cleanup registry ------------------------------ */

/* What a cleanup callback receives: the signal, its registration argument,
 * foreign (another handler had replaced ours), saved (a previous handler is
 * called after the callbacks), cleanup (1: the process is about to abort and
 * resources must go now), the handler's information and context, and the
 * highest registry slot in use. Callbacks run inside a signal handler: they
 * may only use async-signal-safe calls. The result is not used. */
typedef int (*ut_onsig_callback)(int sig, int32_t argument, int foreign, int saved, int cleanup,
                                 siginfo_t* info, void* context, int high_water);
typedef void* ut_onsig_handle;

/* Installs the fatal-signal handlers as QERNA_INSTALL_SIG_HANDLERS chooses
 * ("N": none; "C"/"S": SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV; otherwise
 * also SIGHUP, SIGINT, SIGQUIT, SIGTERM). Only the first installing call
 * acts; with wait set nothing happens before the library is initialised.
 * 1 when this call installed handlers, else 0. */
ZRV_EXPORT int ut_onsig_install_signal_handlers(int wait_for_init);
/* Registers a callback in one of the four slots; null when all are taken. */
ZRV_EXPORT ut_onsig_handle ut_onsig_call_add(ut_onsig_callback callback, int32_t argument);
/* Empties the slot when it still holds that callback. */
ZRV_EXPORT void ut_onsig_call_del(ut_onsig_handle handle, ut_onsig_callback callback);
/* Calls every registered callback in slot order; the result means nothing. */
ZRV_EXPORT int ut_onsig_call_now(int sig, int foreign, int saved, int cleanup, siginfo_t* info,
                                 void* context);
/* 1 once a fatal signal is being cleaned up, else 0. */
ZRV_EXPORT int ut_onsig_will_do_cleanup(void);
/* Switches core files off (soft RLIMIT_CORE 0) unless QERNA_ALWAYS_GEN_CORE
 * is set. */
ZRV_EXPORT void ut_want_no_core(void);

/* ---- Print hooks ---------------------------------------------------------- */

/* Receives every informational or error text; returns the print's result. */
typedef int (*ut_print_hook)(void* cookie, const char* text);

/* A null hook sends the texts to standard output / standard error again. */
ZRV_EXPORT void ut_MsgPrint_Register(ut_print_hook hook, void* cookie);
ZRV_EXPORT void ut_ErrPrint_Register(ut_print_hook hook, void* cookie);
/* Format (texts longer than 4095 bytes are cut) and hand to the hook, or
 * write to standard output / standard error and flush. The result is the
 * hook's or the flush's. */
ZRV_EXPORT int ut_MsgPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZRV_EXPORT int ut_ErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZRV_EXPORT int ut_MsgPrint(const char* text);
ZRV_EXPORT int ut_ErrPrint(const char* text);

#ifdef __cplusplus
}
#endif

#endif
