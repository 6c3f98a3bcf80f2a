// The process's shared-memory client name, "__QuolixCli__<pid>_<n>". It is
// also the name of the client's own IPC area, which holds the keyed segments
// of its buffer heaps (strm_buffer.h) and which the process owns (its lock
// held) while the name lives, so that peers and cleaners see it in use.
#pragma once

inline constexpr char STRM_CLIENT_NAME_PREFIX[] = "__QuolixCli__";

// Makes the name once per process (a forked child makes its own): the area
// is created and locked under the first free n, trying at most 100 names.
// The name, or NULL when none could be made (a later call tries again).
const char* StrmMakeClientName();
// The name made, or NULL.
const char* StrmClientName();
// 1 when the text is this process's client name.
int StrmIsClientName(const char* name);
// Removes the client's area, gives up its lock and forgets the name. The
// stream environment calls it when it ends (StrmFini).
void StrmFreeClientName();
