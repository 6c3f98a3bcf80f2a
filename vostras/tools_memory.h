// The tools library's low-memory hook: it releases nothing, so nothing is
// retried. And the resize that lets a tool give up cleanly where
// ut_realloc would end the process.
#pragma once
#include <cstddef>

int ToolsOutOfMemoryHook();

// A block of the guarded allocation resized (a null block allocates, size 0
// frees); null when memory runs out, the old block then untouched.
void* ToolRealloc(void* block, size_t size);
