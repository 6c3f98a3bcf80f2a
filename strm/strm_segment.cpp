// Shared segment records and the semaphore polling waits; see strm_segment.h.
#include "strm/strm_segment.h"

#include <unistd.h>

#include <cstring>

#include "strm/strm_client_name.h"
#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"
#include "utils/unix/ut_time.h"

namespace {

constexpr size_t kAreaOffset = 4;
constexpr size_t kKeyOffset = 36;
constexpr size_t kNameOffset = 40;
constexpr size_t kNameField = 32;

void (*g_sleep)(uint32_t) = ut_sleep_ms;
int g_either_toggle = 0;

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void set_field(char* field, const char* text) {
    memset(field, 0, kNameField);
    if (text != nullptr) ut_str_copy(field, kNameField, text, nullptr, nullptr);
}

void clear(a_shm_segment_desc* r) { *r = a_shm_segment_desc(); }

bool usable(const a_sysv_semaphore* s) { return s != nullptr && s->set_id > 0; }

}  // namespace

void strm_segment_write(const a_shm_segment_desc* r, uint8_t out[STRM_SEGMENT_RECORD_SIZE]) {
    memset(out, 0, STRM_SEGMENT_RECORD_SIZE);
    put_u32(out, (uint32_t)r->pid);
    memcpy(out + kAreaOffset, r->area, strnlen(r->area, kNameField - 1));
    put_u32(out + kKeyOffset, r->key);
    memcpy(out + kNameOffset, r->name, strnlen(r->name, kNameField - 1));
}

int strm_segment_read(const uint8_t in[STRM_SEGMENT_RECORD_SIZE], a_shm_segment_desc* r) {
    clear(r);
    if (memchr(in + kAreaOffset, 0, kNameField) == nullptr || memchr(in + kNameOffset, 0, kNameField) == nullptr)
        return 0;
    r->pid = (int32_t)get_u32(in);
    memcpy(r->area, in + kAreaOffset, kNameField);
    r->key = get_u32(in + kKeyOffset);
    memcpy(r->name, in + kNameOffset, kNameField);
    return 1;
}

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
    if (name == nullptr || strlen(name) >= kNameField || !ut_shm_create_named(area, segment_page_round(size), name)) {
        clear(r);
        return 0;
    }
    return 1;
}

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
    if (r->pid != 0) {
        if (r->key != 0) ut_shm_remove_keyed(r->area, r->key);
        else if (r->name[0] != '\0') ut_shm_remove_named(r->area, r->name);
    }
    clear(r);
}

void segment_prepare(a_shm_segment_desc* r, const char* name, const char* area) {
    clear(r);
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
    if (size == 0 || size > SIZE_MAX) return nullptr;
    return AttachToSharedMem(r->pid, r->area, r->key, r->key != 0 ? nullptr : r->name, 0, (size_t)size, 1);
}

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
    g_either_toggle ^= 1;
    for (unsigned round = 0;; ++round) {
        for (int i = 0; i < 2; ++i) {
            int which = first_try ^ i;
            const a_sysv_semaphore* s = which == 0 ? first : second;
            if (usable(s) && ut_sem_try_wait(s)) return which;
        }
        g_sleep(round < 10 ? 1 : 10);
    }
}

void strm_set_poll_sleep(void (*sleep_ms)(uint32_t)) { g_sleep = sleep_ms != nullptr ? sleep_ms : ut_sleep_ms; }
