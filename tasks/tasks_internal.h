// What the files of the task library call of each other. Everything the rest
// of the system may call is in include/horvats9.h; these names stay inside
// libhorvats9.
#pragma once
#include <csignal>
#include <cstdint>
#include "horvats9.h"

// Load-time work: (1, 0xFFFF) from the library's constructor, (0, 0xFFFF)
// from its destructor; any other pair does nothing. The first load records
// the owning process, starts the signal module and creates the semaphore-set
// list; the last unload tears them down (the sets only in the owning process).
void horvats_load_unload(int construct, int priority);

// Signal module.
void ut_onsig_init();
void ut_onsig_fini();
void ut_onsig_restore_handlers();
void ut_onsig_sig_handler(int sig, siginfo_t* info, void* context);

// Semaphore sets.
int32_t sysv_init_set_size();
void sysv_list_init();
void sysv_remove_all_sets();
void sysv_forget_all_sets();
int sysv_on_signal_cleanup(int sig, int32_t argument, int foreign, int saved, int cleanup,
                           siginfo_t* info, void* context, int high_water);
int sysv_compare_and_set(int32_t* word, int32_t* expected, int32_t value);
