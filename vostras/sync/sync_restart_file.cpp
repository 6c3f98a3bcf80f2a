// The restart file of a buffered download that was cut off
// (sync_download_file.h): kept under a fresh temporary name with the bytes
// that arrived and remembered in the site's extended state (df the file,
// di the restart id), checked and reopened by the next synchronisation that
// continues the download, grown when that one is cut off again, and
// discarded with its saved state when it can no longer be used.
//
// The file is made exclusively (never through a name someone planted), and
// a saved name is opened without following a link: the name comes from the
// database, the file from a shared temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_reader.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_download_file_internal.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/temp_file.h"
#include "vostras/tool_common.h"

using namespace sync_file;

namespace {

const char* site_of(const SyncContext* c) { return c->ack.site_user != nullptr ? c->ack.site_user : ""; }

const char* script_version_of(const SyncContext* c) {
    return c->script_version != nullptr && c->script_version[0] != '\0' ? c->script_version : "default";
}

int short_file(SyncContext* c) {
    ToolPrintMessage(c->error_callback, SYNC_MSG_SCHEMA_SHORT);
    return 1;
}

// Removes the name only when it is our own regular file or a link (whose
// removal touches nothing it points at).
bool remove_own_file(const char* path) {
    struct stat st {};
    if (lstat(path, &st) != 0) return false;
    const bool ours = S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (!ours && !S_ISLNK(st.st_mode)) return false;
    return unlink(path) == 0;
}

void discard_file(SyncContext* c, const char* path) {
    if (path == nullptr || path[0] == '\0') return;
    if (remove_own_file(path) && (verbose_word(c) & SYNC_VERBOSE_WORD_MIN) != 0)
        ToolPrintMessage(c->message_callback, SYNC_MSG_RESTART_FILE_DELETED, path);
}

}  // namespace

int WriteRestartFileHeader(SyncContext* c, int fd) {
    const int64_t start = ut_tell(fd);
    const char* script = script_version_of(c);
    const size_t script_length = strlen(script);
    FileOut out(fd);
    const bool ok = start >= 0 && script_length <= 0xFFFF && out.u32(RESTART_FILE_MAGIC) &&
                    out.u16(RESTART_FILE_VERSION) && out.u32(0) && out.u32(0) && write_publication_list(&out, c) &&
                    out.u32(c->upload_run_id) && out.u16((uint16_t)script_length) && out.put(script, script_length) &&
                    write_table_schema(&out, c) && out.flush();
    if (!ok || out.written > UINT32_MAX) return 1;
    uint8_t length[4];
    ut_writer w(length, sizeof length);
    if (!w.u32le((uint32_t)out.written) ||
        ut_pwrite(fd, length, sizeof length, start + RESTART_FILE_HEADER_LENGTH_AT) != (ssize_t)sizeof length)
        return 1;
    return ut_lseek(fd, 0, SEEK_END) < 0 ? 1 : 0;
}

int KeepPartialDownload(SyncContext* c, RPInputSyncStream* input) {
    if (c->DownloadBufferSize == 0) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_RESTART_NO_BUFFER);
        return 1;
    }
    if (c->SendDownloadACK) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_CONTINUE_ACK);
        return 1;
    }
    if (c->continue_download && c->restart != nullptr && c->restart->fd >= 0) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_RESTART_CUT_AGAIN);
        if (input == nullptr || input->copyTo(c->restart->fd) != 1) return 1;
        c->partial_download_kept = true;
        return 0;
    }
    char name[SYNC_FILE_PATH_CAPACITY] = "";
    // Exclusive and 0600: a name planted in the temporary directory fails
    // the open and the next name is tried.
    const int fd = TempFileCreate(name, sizeof name, nullptr, 0600);
    if (fd < 0) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_FILE_CREATE, static_cast<const char*>(name));
        return 1;
    }
    ToolPrintMessage(c->message_callback, SYNC_MSG_RESTART_FILE_NAME, static_cast<const char*>(name));
    bool ok = WriteRestartFileHeader(c, fd) == 0 && input != nullptr && input->copyTo(fd) == 1;
    if (!ok) ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_FILE_CREATE, static_cast<const char*>(name));
    ok = ok && c->db != nullptr && SaveDownloadState(c->db, site_of(c), name, c->upload_run_id) == 1;
    close(fd);
    if (!ok) {
        // A file nothing names would only fill the directory.
        (void)unlink(name);
        return 1;
    }
    c->partial_download_kept = true;
    return 0;
}

int CheckRestartFileHeader(SyncContext* c, const SyncFileSource& in, uint64_t length, uint32_t saved_id,
                           uint64_t* held, uint32_t* restart_id, uint16_t* version_out) {
    const ToolMessageCallback error = c->error_callback;
    uint32_t magic = 0;
    if (!read_u32(in, &magic)) return short_file(c);
    if (magic != RESTART_FILE_MAGIC) {
        ToolPrintMessage(error, SYNC_MSG_RESTART_MAGIC);
        return 1;
    }
    uint16_t version = 0;
    if (!read_u16(in, &version)) return short_file(c);
    if (version < 1 || version > RESTART_FILE_VERSION) {
        ToolPrintMessage(error, SYNC_MSG_RESTART_VERSION, (uint32_t)version);
        return 1;
    }
    uint32_t reserved = 0, header_length = 0;
    if (!read_u32(in, &reserved)) return short_file(c);
    if (version >= 2) {
        if (!read_u32(in, &header_length)) return short_file(c);
        // A header longer than the file would count held bytes below zero.
        if (header_length > length || header_length < RESTART_FILE_HEADER_LENGTH_AT + 4) {
            ToolPrintMessage(error, SYNC_MSG_RESTART_MAGIC);
            return 1;
        }
    }
    uint32_t list_length = 0;
    if (!read_u32(in, &list_length)) return short_file(c);
    char* list = read_text(in, list_length);
    if (list == nullptr) return short_file(c);
    const bool same_list = names_in_list(list, c->ack);
    if (!same_list) ToolPrintMessage(error, SYNC_MSG_RESTART_PUBLICATIONS, static_cast<const char*>(list));
    ut_free(list);
    if (!same_list) return 1;
    uint32_t id = 0;
    if (!read_u32(in, &id)) return short_file(c);
    if (id != saved_id) {
        ToolPrintMessage(error, SYNC_MSG_RESTART_ID, id, saved_id);
        return 1;
    }
    uint16_t script_length = 0;
    if (!read_u16(in, &script_length)) return short_file(c);
    char* script = read_text(in, script_length);
    if (script == nullptr) return short_file(c);
    const char* ours = script_version_of(c);
    const bool same_script = strcmp(script, ours) == 0 && strlen(script) == script_length;
    if (!same_script) ToolPrintMessage(error, SYNC_MSG_RESTART_SCRIPT_VERSION, static_cast<const char*>(script), ours);
    ut_free(script);
    if (!same_script) return 1;
    // The fields read so far lie inside the header the file claims.
    const uint64_t at = length - in.left(in.data);
    if (version >= 2 && at > header_length) {
        ToolPrintMessage(error, SYNC_MSG_RESTART_MAGIC);
        return 1;
    }
    *held = version >= 2 ? length - header_length : 0;
    *restart_id = id;
    if (version_out != nullptr) *version_out = version;
    return 0;
}

int OpenRestartFile(SyncContext* c, uint64_t* held) {
    *held = 0;
    // A record left open from before is not the one the state names now.
    CloseRestartFile(c);
    const char* site = site_of(c);
    char path[SYNC_FILE_PATH_CAPACITY] = "";
    uint32_t saved_id = 0;
    if (c->db == nullptr || GetSavedDownload(c->db, site, path, sizeof path, &saved_id) != 1 || path[0] == '\0') {
        ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_NO_STATE, site);
        DiscardRestartStateOf(c, site);
        return 1;
    }
    ToolPrintMessage(c->warning_callback, SYNC_MSG_RESTART_CONTINUING, site, saved_id, static_cast<const char*>(path));
    int fd = ut_open(path, O_RDWR | O_NOFOLLOW, 0);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_OPEN, static_cast<const char*>(path));
        DiscardRestartStateOf(c, site);
        return 1;
    }
    uint32_t id = 0;
    uint16_t version = 0;
    if (CheckRestartFileHeader(c, SyncFileSourceOf(&fd), (uint64_t)st.st_size, saved_id, held, &id, &version) != 0) {
        close(fd);
        *held = 0;
        DiscardRestartStateOf(c, site);
        return 1;
    }
    const size_t path_length = strlen(path);
    void* at = ut_try_alloc(sizeof(SyncRestartFile) + path_length + 1);
    if (at == nullptr) {
        close(fd);
        *held = 0;
        ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_OPEN, static_cast<const char*>(path));
        return 1;
    }
    char* name = static_cast<char*>(at) + sizeof(SyncRestartFile);
    memcpy(name, path, path_length + 1);
    c->restart = new (at) SyncRestartFile{fd, name, id, version < 2};
    c->restart_owned = true;
    return 0;
}

int RestartFileHeldBytes(SyncContext* c, uint64_t* bytes) {
    *bytes = 0;
    const SyncRestartFile* r = c->restart;
    struct stat st {};
    const off_t at = r != nullptr && r->fd >= 0 ? lseek(r->fd, 0, SEEK_CUR) : (off_t)-1;
    if (at < 0 || fstat(r->fd, &st) != 0 || st.st_size < at) return 0;
    if (!r->holds_nothing) {
        *bytes = (uint64_t)(st.st_size - at);
        return 1;
    }
    // The server resends from the count given: bytes the count leaves out
    // would be read twice.
    return st.st_size == at || ftruncate(r->fd, at) == 0 ? 1 : 0;
}

void CloseRestartFile(SyncContext* c) {
    SyncRestartFile* r = c->restart;
    if (r == nullptr) return;
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    if (c->restart_owned) {
        ut_free(r);
        c->restart = nullptr;
        c->restart_owned = false;
    }
}

void DiscardRestartStateOf(SyncContext* c, const char* site) {
    SyncRestartFile* r = c->restart;
    if (r != nullptr && r->fd >= 0 && r->path != nullptr && r->path[0] != '\0') {
        close(r->fd);
        r->fd = -1;
        discard_file(c, r->path);
    } else if (c->db != nullptr) {
        char path[SYNC_FILE_PATH_CAPACITY] = "";
        if (GetSavedDownload(c->db, site, path, sizeof path, nullptr) == 1) discard_file(c, path);
    }
    CloseRestartFile(c);
    if (c->db != nullptr) (void)ClearSavedDownload(c->db, site);
    c->continue_download = false;
}

void DiscardRestartState(SyncContext* c) { DiscardRestartStateOf(c, site_of(c)); }
