// The tools library's low-memory hook.
#include "vostras/tools_memory.h"

#include "utils/ut_alloc.h"

int ToolsOutOfMemoryHook() { return 0; }

void* ToolRealloc(void* block, size_t size) { return ut_try_realloc(block, size); }
