// What the download file and the restart file share inside the
// synchronisation client: a small buffered writer of host-order fields, the
// readers of fields and length-prefixed texts over a file source, the
// publication list and table-schema blocks both headers carry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/sync/sync_download_file.h"

struct SyncAckState;
struct ut_dt_stamp;

namespace sync_file {

// Fields gathered into a buffer and written in pieces; the first failed
// write fails every later call.
struct FileOut {
    explicit FileOut(int descriptor) : fd(descriptor) {}
    int fd;
    uint8_t buffer[4096];
    size_t used = 0;
    uint64_t written = 0;  // bytes taken so far, flushed or not
    bool failed = false;

    bool put(const void* bytes, size_t count);
    bool u16(uint16_t v);
    bool u32(uint32_t v);
    bool flush();
};

bool read_u16(const SyncFileSource& in, uint16_t* v);
bool read_u32(const SyncFileSource& in, uint32_t* v);
// A text of `length` bytes with a NUL added (ut_free); null when the source
// holds fewer bytes, the length passes SYNC_FILE_LIST_MAX or memory is
// short.
char* read_text(const SyncFileSource& in, uint32_t length);

bool write_publication_list(FileOut* out, const SyncContext* context);
bool write_table_schema(FileOut* out, const SyncContext* context);
// The list names exactly the acknowledgement's publications, in order
// (without regard to case).
bool names_in_list(const char* list, const SyncAckState& ack);

uint32_t verbose_word(const SyncContext* context);

// "YYYY-MM-DD HH:NN:SS.Ssssss", cut to `size` with its NUL.
void stamp_text(const ut_dt_stamp& stamp, char* text, size_t size);

}  // namespace sync_file
