// Fuzz programs link the runtime directly and so supply its low-memory hook.
#include "utils/ut_alloc.h"

int ut_low_memory_hook() { return 0; }
