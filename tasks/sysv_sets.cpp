// SysV semaphores handed out from shared sets. Sets are a scarce system-wide
// resource, so each holds as many semaphores as the system allows in one set
// (at most 256 unless ZRV_MAX_NSEMS asks for more) and a semaphore is {set id,
// index}. The list keeps sets with a free semaphore in front and full sets at
// the back, so an open looks at the first set only. A set goes away with its
// last user, at the library's last unload, and in the fatal-signal cleanup,
// which is registered with the signal module (onsig.cpp) at the first load.
//
// The signal cleanup runs on top of whatever the process was doing, possibly
// in the middle of a list change here: it only walks the forward links (each
// change leaves them consistent), bounded by the set count, and calls
// semctl(IPC_RMID); it frees nothing. A set that is briefly outside the list
// (just created, or being moved or removed) is announced in g_in_flight_id.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include "tasks/tasks_internal.h"
#include "utils/ut_base.h"
#include "utils/ut_str.h"

namespace {

struct a_sysv_bitmap {
    uint32_t* words;  // bit i of word i/32 set while index i is given out
    int32_t bits;     // the set size
    int32_t nwords;
};

union a_semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
    struct seminfo* info;
};

// Without ZRV_MAX_NSEMS a set is not made larger than this, however many
// semaphores the system allows per set: a process that needs a few semaphores
// should not take a set of thousands.
constexpr int32_t k_default_set_size_cap = 256;
constexpr int k_permissions = 0777;

void remove_kernel_set(int id) {
    a_semun unused;
    unused.val = 0;
    (void)semctl(id, 0, IPC_RMID, unused);
}

void free_bitmap(a_sysv_bitmap* bitmap) {
    if (bitmap == nullptr) return;
    ut_free(bitmap->words);
    ut_free(bitmap);
}

class c_sysv_semaphore_set : public c_utils_link {
public:
    int32_t set_id = 0;  // 0 before the set exists, and after it was removed
    int32_t users = 0;   // semaphores given out
    a_sysv_bitmap* bitmap = nullptr;  // only with a set size above 1

    ~c_sysv_semaphore_set() override {
        if (set_id > 0) remove_kernel_set(set_id);
        set_id = 0;
        free_bitmap(bitmap);
    }
};

c_utils_link* g_list = nullptr;
int32_t g_set_size = 0;
ut_onsig_handle g_cleanup_handle = nullptr;
volatile size_t g_set_count = 0;
volatile sig_atomic_t g_in_flight_id = 0;
// Entries whose sets the signal cleanup removed; dropped at the next open.
bool g_dead_entries = false;

void barrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// A signal delivered as semget returns would find the new id nowhere, so the
// asynchronous fatal signals wait while a set is made and until its id is
// recorded where the cleanup looks.
class c_async_signals_held {
public:
    c_async_signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~c_async_signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    c_async_signals_held(const c_async_signals_held&) = delete;
    c_async_signals_held& operator=(const c_async_signals_held&) = delete;

private:
    sigset_t before_;
};

c_sysv_semaphore_set* as_set(c_utils_link* link) { return static_cast<c_sysv_semaphore_set*>(link); }

// List changes, each with the set announced while it is outside the list.
void announce(const c_sysv_semaphore_set* set) {
    g_in_flight_id = set->set_id;
    barrier();
}
void settled() {
    barrier();
    g_in_flight_id = 0;
}
void link_front(c_sysv_semaphore_set* set) {
    set->linkAfter(g_list);
    g_set_count = g_set_count + 1;
}
void link_back(c_sysv_semaphore_set* set) {
    set->linkBefore(g_list);
    g_set_count = g_set_count + 1;
}
void unlink_set(c_sysv_semaphore_set* set) {
    set->unlink();
    g_set_count = g_set_count - 1;
}

// A positive decimal ZRV_MAX_NSEMS, else 0. Values beyond 32 bits are kept
// as the largest 32-bit count, which no system accepts as a set size.
int32_t requested_set_size() {
    char text[64];
    if (ut_getenv_copy("ZRV_MAX_NSEMS", text, sizeof text) == nullptr || text[0] == '\0') return 0;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (end == text) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (*end != '\0' || value <= 0) return 0;
    if (errno == ERANGE || value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t system_set_size() {
    struct seminfo info;
    memset(&info, 0, sizeof info);
    a_semun arg;
    arg.info = &info;
    if (semctl(0, 0, SEM_INFO, arg) < 0 || info.semmsl <= 0) return 1;
    return info.semmsl < k_default_set_size_cap ? info.semmsl : k_default_set_size_cap;
}

// Gives out the lowest free index of the set (first fit); -1 when full.
int32_t take_index(c_sysv_semaphore_set* set) {
    a_sysv_bitmap* bitmap = set->bitmap;
    if (bitmap == nullptr) return set->users == 0 ? 0 : -1;
    for (int32_t w = 0; w < bitmap->nwords; ++w) {
        uint32_t free_bits = ~bitmap->words[w];
        if (free_bits == 0) continue;
        int32_t index = w * 32 + __builtin_ctz(free_bits);
        if (index >= bitmap->bits) return -1;
        bitmap->words[w] |= 1u << (index % 32);
        return index;
    }
    return -1;
}

// Takes the index back when the set has it out; false when it has not (an
// index given twice to close, or one the set never gave out).
bool give_back_index(c_sysv_semaphore_set* set, int32_t index) {
    a_sysv_bitmap* bitmap = set->bitmap;
    if (bitmap == nullptr) return index == 0 && set->users > 0;
    if (index < 0 || index >= bitmap->bits) return false;
    uint32_t bit = 1u << (index % 32);
    if ((bitmap->words[index / 32] & bit) == 0) return false;
    bitmap->words[index / 32] &= ~bit;
    return true;
}

void drop_dead_entries() {
    if (!g_dead_entries) return;
    g_dead_entries = false;
    c_utils_link* at = g_list->next;
    while (at != g_list) {
        c_utils_link* next = at->next;
        if (as_set(at)->set_id == 0) {
            unlink_set(as_set(at));
            delete as_set(at);
        }
        at = next;
    }
}

// A new SysV set of g_set_size semaphores, not yet in the list; null when
// the system or the memory for its bitmap refuses.
c_sysv_semaphore_set* make_set() {
    if (g_set_size == 0) g_set_size = sysv_init_set_size();
    if (g_set_size == 0) return nullptr;  // the system is full for now
    c_sysv_semaphore_set* set = new c_sysv_semaphore_set;
    for (int attempt = 0; attempt < 2 && set->set_id <= 0; ++attempt) {
        int id;
        {
            c_async_signals_held held;
            id = semget(IPC_PRIVATE, g_set_size, IPC_CREAT | k_permissions);
            g_in_flight_id = id;
            barrier();
        }
        // Id 0 stands for "no semaphore" in a handle, so such a set is given
        // back and another one asked for.
        if (id < 1) {
            if (id == 0) remove_kernel_set(id);
            settled();
            continue;
        }
        set->set_id = id;
    }
    if (set->set_id <= 0) {
        delete set;
        return nullptr;
    }
    if (g_set_size > 1) {
        auto* bitmap = static_cast<a_sysv_bitmap*>(ut_try_alloc(sizeof(a_sysv_bitmap)));
        int32_t nwords = (g_set_size + 31) / 32;
        uint32_t* words = static_cast<uint32_t*>(ut_calloc(static_cast<size_t>(nwords), sizeof(uint32_t)));
        if (bitmap == nullptr || words == nullptr) {
            ut_free(bitmap);
            ut_free(words);
            delete set;  // removes the SysV set
            settled();
            return nullptr;
        }
        bitmap->words = words;
        bitmap->bits = g_set_size;
        bitmap->nwords = nwords;
        set->bitmap = bitmap;
    }
    return set;
}

}  // namespace

// The set size, or 0 when the system cannot tell right now. A probe set that
// was made proves the size, whatever its id: 0 is a valid SysV id (the first
// set of an IPC namespace, and again when the ids wrap), only a handle cannot
// carry it. A refused size (ZRV_MAX_NSEMS above the per-set limit) means one
// per set. A system that is full for the moment (all sets or all semaphores
// taken, no kernel memory) says nothing about the size; fixing it at 1 then
// would make this process take a whole set for each semaphore for its life,
// so the size stays open and the next open probes again.
int32_t sysv_init_set_size() {
    int32_t size = requested_set_size();
    if (size <= 0) size = system_set_size();
    c_async_signals_held held;
    int id = semget(IPC_PRIVATE, size, IPC_CREAT | k_permissions);
    if (id >= 0) {
        remove_kernel_set(id);
        return size;
    }
    if (errno == ENOSPC || errno == ENOMEM) return 0;
    return 1;
}

void sysv_list_init() {
    if (g_list != nullptr) return;
    g_list = new c_utils_link;
    g_set_count = 0;
    g_dead_entries = false;
    g_cleanup_handle = ut_onsig_call_add(sysv_on_signal_cleanup, 0);
}

int sysv_open_semaphore(a_sysv_semaphore* handle, int initial_value) {
    if (handle == nullptr || g_list == nullptr) return 0;
    drop_dead_entries();
    c_sysv_semaphore_set* set = nullptr;
    bool is_new = false;
    if (g_list->next != g_list) {
        c_sysv_semaphore_set* first = as_set(g_list->next);
        if (first->set_id != 0 && first->users < g_set_size) set = first;
    }
    if (set == nullptr) {
        set = make_set();
        if (set == nullptr) return 0;
        is_new = true;
    }
    int32_t index = take_index(set);
    if (index < 0) {  // cannot happen while users < size; keep the list sound anyway
        if (is_new) {
            delete set;
            settled();
        }
        return 0;
    }
    set->users++;
    bool full = set->users >= g_set_size;
    if (is_new) {
        if (full) link_back(set);
        else link_front(set);
        settled();
    } else if (full) {
        announce(set);
        unlink_set(set);
        link_back(set);
        settled();
    }
    a_sysv_semaphore taken = {set->set_id, index};
    a_semun arg;
    arg.val = initial_value;
    if (semctl(taken.set_id, taken.index, SETVAL, arg) == -1) {
        sysv_close_semaphore(&taken);
        return 0;
    }
    *handle = taken;
    return 1;
}

void sysv_close_semaphore(a_sysv_semaphore* handle) {
    if (handle == nullptr || handle->set_id <= 0 || g_list == nullptr) return;
    for (c_utils_link* at = g_list->next; at != g_list; at = at->next) {
        c_sysv_semaphore_set* set = as_set(at);
        if (set->set_id != handle->set_id) continue;
        // Only an index that is out counts: closing twice must not take a
        // second user away and remove a set that others still use.
        if (!give_back_index(set, handle->index)) return;
        set->users--;
        announce(set);
        unlink_set(set);
        if (set->users > 0) link_front(set);
        else delete set;
        settled();
        return;
    }
}

int sysv_list_is_empty(void) {
    if (g_list == nullptr) return 0;
    for (c_utils_link* at = g_list->next; at != g_list; at = at->next)
        if (as_set(at)->set_id > 0) return 0;
    return 1;
}

void sysv_remove_all_sets() {
    if (g_list == nullptr) return;
    ut_onsig_call_del(g_cleanup_handle, sysv_on_signal_cleanup);
    g_cleanup_handle = nullptr;
    c_utils_link* list = g_list;
    // Announced one by one while each is removed.
    while (list->next != list) {
        c_sysv_semaphore_set* set = as_set(list->next);
        announce(set);
        unlink_set(set);
        delete set;
        settled();
    }
    g_list = nullptr;
    barrier();
    delete list;
    g_set_count = 0;
}

void sysv_forget_all_sets() {
    if (g_list == nullptr) return;
    ut_onsig_call_del(g_cleanup_handle, sysv_on_signal_cleanup);
    g_cleanup_handle = nullptr;
    c_utils_link* list = g_list;
    g_list = nullptr;
    barrier();
    while (list->next != list) {
        c_sysv_semaphore_set* set = as_set(list->next);
        set->unlink();
        set->set_id = 0;  // not ours to remove
        delete set;
    }
    delete list;
    g_set_count = 0;
}

int sysv_on_signal_cleanup(int, int32_t, int, int, int cleanup, siginfo_t*, void*, int) {
    if (!cleanup) return 0;
    c_utils_link* list = g_list;
    if (list == nullptr) return 0;
    int in_flight = g_in_flight_id;
    if (in_flight > 0) remove_kernel_set(in_flight);
    size_t steps = g_set_count + 4;
    for (c_utils_link* at = list->next; at != list && at != nullptr && steps > 0; at = at->next, --steps) {
        c_sysv_semaphore_set* set = as_set(at);
        int id = set->set_id;
        if (id > 0) {
            remove_kernel_set(id);
            set->set_id = 0;
            g_dead_entries = true;
        }
    }
    return 0;
}

int sysv_compare_and_set(int32_t* word, int32_t* expected, int32_t value) {
    if (*word == *expected) {
        *word = value;
        return 1;
    }
    *expected = *word;
    return 0;
}
