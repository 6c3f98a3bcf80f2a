// What only libvostra9.so carries: its version block, load-time work and the
// binding of the allocator's low-memory hook.
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"
#include "vostras/tools_memory.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libvostra9.so.1", "nothr");

int ut_low_memory_hook() { return ToolsOutOfMemoryHook(); }

__attribute__((constructor)) static void vostra9_loaded() { ut_version_print(version_block); }
