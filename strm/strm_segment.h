// Shared segment records and semaphore polling. The shared-memory transport
// describes every segment it creates or attaches with a 72-byte record that
// the peer process can attach from, and it waits for its peer through SysV
// semaphores without blocking its single thread for long. The segments are
// the shared-memory files of ut_shm.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "horvats9.h"

// The record, as both processes hold it. Its bytes between the processes
// (strm_segment_write/read), in the host's (little-endian) order:
//   0   int32     creator's pid; -1 prepared for attaching; 0 empty
//   4   32 bytes  IPC area holding the file (NUL-padded)
//   36  uint32    key of a keyed file; 0 for a named one
//   40  32 bytes  name of a named file (NUL-padded); empty for a keyed one
// One placement for client and server alike: the area always at 4, the named
// file's name always at 40.
struct a_shm_segment_desc {
    int32_t pid = 0;
    char area[32] = {};
    uint32_t key = 0;
    char name[32] = {};
};
constexpr size_t STRM_SEGMENT_RECORD_SIZE = 72;

void strm_segment_write(const a_shm_segment_desc* record, uint8_t out[STRM_SEGMENT_RECORD_SIZE]);
// 0 (and a cleared record) when a name is not NUL-terminated in its field.
[[nodiscard]] int strm_segment_read(const uint8_t in[STRM_SEGMENT_RECORD_SIZE], a_shm_segment_desc* record);

// The size rounded up to whole pages.
size_t segment_page_round(size_t size);
// A named segment of the page-rounded size in the area; the record gets this
// process's pid, the area and the name. 1, or 0 with the record cleared.
[[nodiscard]] int segment_create(a_shm_segment_desc* record, const char* name, const char* area, size_t size);
// With a name: a named segment in the client's area. Without: a keyed
// segment there (its key stored). 1, or 0 with the record cleared.
[[nodiscard]] int segment_create_or_name(a_shm_segment_desc* record, const char* name, size_t size);
// Removes the segment's file (as ut_shm's remove flag allows) and clears the
// record; an empty record is only cleared.
void segment_release(a_shm_segment_desc* record);
// A record for attaching the named segment `name` of an area.
void segment_prepare(a_shm_segment_desc* record, const char* name, const char* area);
// A record for attaching the segment named after its area.
void segment_prepare_named(a_shm_segment_desc* record, const char* area);
// Maps the whole segment through the attachment list (counted); NULL when it
// cannot. Detach with DetachFromSharedMem.
[[nodiscard]] void* segment_attach(const a_shm_segment_desc* record);

// Takes the semaphore, trying without blocking and sleeping min(10, left)
// milliseconds between tries: 1 when taken, 0 when the time ran out.
int sem_wait_poll(const a_sysv_semaphore* sem, uint32_t ms);
// Waits until one of two semaphores is taken (the one tried first alternates
// between calls): 0 for the first, 1 for the second. A semaphore whose set id
// is not above 0 is never taken; -1 at once when neither can be.
int sem_wait_either(const a_sysv_semaphore* first, const a_sysv_semaphore* second);

// Test seam: the sleep of the two waits (NULL restores ut_sleep_ms).
void strm_set_poll_sleep(void (*sleep_ms)(uint32_t));
