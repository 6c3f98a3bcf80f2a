// What only libcardel9_n.so carries: its version block, the constructor and
// destructor that run the driver's load and unload (odbc_driver.h), and the
// binding of the allocator's low-memory hook.
#include "odbc/odbc_driver.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libcardel9_n.so.1", "nothr");

int ut_low_memory_hook() { return odbc_reclaim_memory(); }

__attribute__((constructor)) static void cardel9_n_loaded() {
    odbc_module_load();
    ut_version_print(version_block);
}

__attribute__((destructor)) static void cardel9_n_unloaded() { odbc_module_unload(); }
