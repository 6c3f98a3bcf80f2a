// The tools library's low-memory hook.
#include "vostras/tools_memory.h"

int ToolsOutOfMemoryHook() { return 0; }
