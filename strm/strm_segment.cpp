// Shared segment records and the semaphore polling waits; see strm_segment.h.
#include "strm/strm_segment.h"

#include <unistd.h>

#include <cstring>

#include "strm/strm_client_name.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"
#include "utils/unix/ut_time.h"

namespace {

constexpr size_t kNameField = 32;
// With four-byte pid and key fields the sum is 4 + 32 + 4 + 32 = 72 bytes, so a changed field
// width stops the build instead of shifting the record's layout.
static_assert(4 + kNameField + 4 + kNameField == STRM_SEGMENT_RECORD_SIZE, "the fields fill the record");

void (*g_sleep)(uint32_t) = ut_sleep_ms;
int g_either_toggle = 0;

// A name field: the text (at most one byte short of the field, so a NUL
// always follows) and NUL padding.
bool put_name(ut_writer* w, const char* text) {
    // A 40-character text is cut to 31 bytes plus one zero; a 5-character one gets 27 zeros.
    const size_t n = strnlen(text, kNameField - 1);
    return w->bytes(text, n) && w->zeros(kNameField - n);
}

void set_field(char* field, const char* text) {
    // Zeroing the whole field first leaves no stale bytes behind a shorter text, and a null text
    // leaves the field empty.
    memset(field, 0, kNameField);
    if (text != nullptr) ut_str_copy(field, kNameField, text, nullptr, nullptr);
}

void clear(a_shm_segment_desc* r) { *r = a_shm_segment_desc(); }

bool usable(const a_sysv_semaphore* s) { return s != nullptr && s->set_id > 0; }

}  // namespace

void strm_segment_write(const a_shm_segment_desc* r, uint8_t out[STRM_SEGMENT_RECORD_SIZE]) {
    ut_writer w(out, STRM_SEGMENT_RECORD_SIZE);
    (void)(w.i32le(r->pid) && put_name(&w, r->area) && w.u32le(r->key) && put_name(&w, r->name));
}

int strm_segment_read(const uint8_t in[STRM_SEGMENT_RECORD_SIZE], a_shm_segment_desc* r) {
    clear(r);
    ut_reader record(in, STRM_SEGMENT_RECORD_SIZE);
    int32_t pid = 0;
    uint32_t key = 0;
    const uint8_t* area = nullptr;
    const uint8_t* name = nullptr;
    if (!record.i32le(&pid) || !record.bytes(kNameField, &area) || !record.u32le(&key) ||
        !record.bytes(kNameField, &name))
        return 0;
    // A field without a NUL would let later string calls run past it. The caller's record is
    // filled only after this check, so a rejected input leaves it cleared.
    if (memchr(area, 0, kNameField) == nullptr || memchr(name, 0, kNameField) == nullptr) return 0;
    r->pid = pid;
    memcpy(r->area, area, kNameField);
    r->key = key;
    memcpy(r->name, name, kNameField);
    return 1;
}

// With 4096-byte pages, 1 gives 4096 and 4097 gives 8192; zero still yields one page.
size_t segment_page_round(size_t size) {
    size_t page = (size_t)getpagesize();
    if (size == 0) return page;
    return (size + page - 1) / page * page;
}

int segment_create(a_shm_segment_desc* r, const char* name, const char* area, size_t size) {
    clear(r);
    r->pid = (int32_t)getpid();
    set_field(r->area, area);
    set_field(r->name, name);
    // An overlong name is refused because the record would hold only a shortened copy, and release
    // and attach look the segment up by that copy.
    if (name == nullptr || strlen(name) >= kNameField || !ut_shm_create_named(area, segment_page_round(size), name)) {
        clear(r);
        return 0;
    }
    return 1;
}

// A nonempty name makes a named segment; otherwise the segment is keyed and the name field stays
// empty. Key 0 means failure, which lets a nonzero key mark keyed records elsewhere.
int segment_create_or_name(a_shm_segment_desc* r, const char* name, size_t size) {
    const char* client = StrmMakeClientName();
    if (client == nullptr) {
        clear(r);
        return 0;
    }
    if (name != nullptr && name[0] != '\0') return segment_create(r, name, client, size);
    clear(r);
    uint32_t key = ut_shm_create_keyed(client, segment_page_round(size));
    if (key == 0) return 0;
    r->pid = (int32_t)getpid();
    set_field(r->area, client);
    r->key = key;
    return 1;
}

void segment_release(a_shm_segment_desc* r) {
    // A pid of 0 marks an empty record, so releasing twice is harmless: the first call clears it.
    if (r->pid != 0) {
        if (r->key != 0) ut_shm_remove_keyed(r->area, r->key);
        else if (r->name[0] != '\0') ut_shm_remove_named(r->area, r->name);
    }
    clear(r);
}

void segment_prepare(a_shm_segment_desc* r, const char* name, const char* area) {
    clear(r);
    // Nothing is created here; the nonzero pid only keeps segment_attach from treating the record
    // as empty.
    r->pid = -1;
    set_field(r->area, area);
    set_field(r->name, name);
}

void segment_prepare_named(a_shm_segment_desc* r, const char* area) { segment_prepare(r, area, area); }

void* segment_attach(const a_shm_segment_desc* r) {
    if (r->pid == 0) return nullptr;
    uint64_t size = 0;
    if (r->key != 0) {
        if (!ut_shm_size_keyed(r->area, r->key, &size)) return nullptr;
    } else if (r->name[0] == '\0' || !ut_shm_size_named(r->area, r->name, &size)) {
        return nullptr;
    }
    // Where size_t is narrower than 64 bits, this keeps the cast below from truncating the size.
    if (size == 0 || size > SIZE_MAX) return nullptr;
    return AttachToSharedMem(r->pid, r->area, r->key, r->key != 0 ? nullptr : r->name, 0, (size_t)size, 1);
}

// With ms = 25 it sleeps 10, 10 and 5, trying before each sleep and once more at the end; ms = 0
// tries once. An unusable semaphore just runs out the time.
int sem_wait_poll(const a_sysv_semaphore* sem, uint32_t ms) {
    uint32_t left = ms;
    for (;;) {
        if (usable(sem) && ut_sem_try_wait(sem)) return 1;
        if (left == 0) return 0;
        uint32_t step = left < 10 ? left : 10;
        g_sleep(step);
        left -= step;
    }
}

int sem_wait_either(const a_sysv_semaphore* first, const a_sysv_semaphore* second) {
    if (!usable(first) && !usable(second)) return -1;
    int first_try = g_either_toggle;
    // Alternating the starting side between calls keeps one busy semaphore from always winning
    // over the other.
    g_either_toggle ^= 1;
    for (unsigned round = 0;; ++round) {
        for (int i = 0; i < 2; ++i) {
            // A first_try of 1 gives 1, then 0; the result tells the caller which semaphore was
            // taken.
            int which = first_try ^ i;
            const a_sysv_semaphore* s = which == 0 ? first : second;
            if (usable(s) && ut_sem_try_wait(s)) return which;
        }
        // Ten short sleeps keep a quick answer fast, then longer ones cut the polling cost; this
        // wait has no timeout.
        g_sleep(round < 10 ? 1 : 10);
    }
}

void strm_set_poll_sleep(void (*sleep_ms)(uint32_t)) { g_sleep = sleep_ms != nullptr ? sleep_ms : ut_sleep_ms; }
