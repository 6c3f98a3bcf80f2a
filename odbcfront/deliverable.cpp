// What only libcardel9.so carries: its version block and its load-time work,
// which loads the driver behind it (front_loader.h) and unloads it again.
#include "odbcfront/front_loader.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libcardel9.so.1", "nothr");

// The front keeps nothing it could give back.
int ut_low_memory_hook() { return 0; }

__attribute__((constructor)) static void cardel9_loaded() {
    ut_version_print(version_block);
    front_library_loaded();
}

__attribute__((destructor)) static void cardel9_unloaded() { front_library_unloaded(); }
