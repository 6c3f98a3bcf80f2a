// What only libvostra9.so carries: its version block, the load-time guard
// and the binding of the allocator's low-memory hook. Loading records the
// loading process for fork protection and nothing more; real start-up is
// VostrasInit (tools_start.cpp), and the last unload ends a start the
// program left.
#include "horvats9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"
#include "vostras/tools_memory.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libvostra9.so.1", "nothr");

int ut_low_memory_hook() { return ToolsOutOfMemoryHook(); }

static int32_t g_load_count = 0;

__attribute__((constructor)) static void vostra9_loaded() {
    if (g_load_count++ == 0) UnixForkProtection_Init();
    ut_version_print(version_block);
}

__attribute__((destructor)) static void vostra9_unloaded() {
    if (g_load_count-- != 1) return;
    // A forked child's unload frees only its own copies of the state and
    // the buffer; the answer itself changes nothing here.
    (void)UnixForkProtection_IsChild();
    ToolsEndLeftStart();
    ToolFreeMessageBuffer();
}
