// The process's shared-memory client name and its own IPC area; see
// strm_client_name.h.
#include "strm/strm_client_name.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "horvats9.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ut_sys.h"

namespace {

constexpr int kTries = 100;

char g_name[UT_IPC_NAME_MAX + 1];
int g_lock_fd = -1;
// Compared with getpid() to tell the process that made the name from a forked child.
pid_t g_owner = 0;

// A forked child inherits the parent's name but not its lock: it forgets
// both without touching the parent's area.
void forget_inherited() {
    if (g_name[0] == '\0' || g_owner == getpid()) return;
    if (g_lock_fd >= 0) ut_close(g_lock_fd);
    g_lock_fd = -1;
    g_name[0] = '\0';
    g_owner = 0;
}

// Held from the search for a free name until the area is locked, so that another holder of this
// mutex does not find an area created but not yet locked.
struct cleaner_lock {
    cleaner_lock() { OS_GetTmpCleanerMutex(); }
    ~cleaner_lock() { OS_GiveTmpCleanerMutex(); }
};

}  // namespace

const char* StrmMakeClientName() {
    forget_inherited();
    if (g_name[0] != '\0') return g_name;
    cleaner_lock guard;
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Seconds sit above 7 bits of hundredths, cut to 31 bits: 1000.25 s gives 128000 + 25, printed
    // as 0001f419.
    uint32_t n = (uint32_t)((((uint64_t)now.tv_sec << 7) | (uint64_t)(now.tv_usec / 10000)) & 0x7FFFFFFF);
    char name[UT_IPC_NAME_MAX + 1];
    for (int tries = 0; tries < kTries; ++tries, ++n) {
        int len = snprintf(name, sizeof name, "%s%ld_%08x", STRM_CLIENT_NAME_PREFIX, (long)getpid(), n);
        // Another try would not help, since the number always prints as eight digits and the
        // length stays the same.
        if (len < 0 || (size_t)len >= sizeof name) return nullptr;
        if (ut_ipc_area_exists(name)) continue;
        int fd = -1;
        if (!ut_ipc_create_area(name) || !ut_ipc_lock_area(name, &fd)) continue;
        // The name is recorded once the area is both created and locked; until then callers see
        // none.
        memcpy(g_name, name, (size_t)len + 1);
        g_lock_fd = fd;
        g_owner = getpid();
        return g_name;
    }
    return nullptr;
}

const char* StrmClientName() {
    forget_inherited();
    return g_name[0] != '\0' ? g_name : nullptr;
}

int StrmIsClientName(const char* name) {
    const char* mine = StrmClientName();
    return mine != nullptr && name != nullptr && strcmp(mine, name) == 0;
}

void StrmFreeClientName() {
    forget_inherited();
    if (g_name[0] == '\0') return;
    cleaner_lock guard;
    // The area is removed while its lock is still held, and the lock is given up afterwards.
    ut_ipc_remove_area(g_name);
    if (g_lock_fd >= 0) ut_close(g_lock_fd);
    g_lock_fd = -1;
    ut_ipc_forget_released_locks();
    g_name[0] = '\0';
    g_owner = 0;
}
