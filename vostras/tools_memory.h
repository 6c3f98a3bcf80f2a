// The tools library's low-memory hook: it releases nothing, so nothing is
// retried.
#pragma once

int ToolsOutOfMemoryHook();
