// The driver's set-up pieces: the verbose word, the run's context filled
// from the block, the table of settings that contradict each other, the
// leftover temporary files of earlier runs, and the identifier text.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "utils/ut_message_ids.h"
#include "utils/unix/ut_fatal.h"
#include "vostras/name_list.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"
#include "vostras/sync/sync_driver.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

// Turns the caller's settings block into what a run works from and cleans up around it. The
// context and the stream connection are filled together and stay linked: the context points at the
// block, the status record and the connection, so those must outlive it. The connection holds the
// upload descriptor, while the context holds the parsed parameter list, and one release call gives
// back both. The verbose word is computed separately and passed in. The conflict check reads just
// the block, so it needs no context.
const char kSyncTempPrefix[] = "CVSY";

namespace {

// An empty string counts as not set, the same as null, so the callers below treat "" as an absent
// option.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

uint32_t SyncVerboseWordOf(const SyncParms* b) {
    // The overall verbose flag sets all seven low bits at once, so the individual flags no longer
    // matter.
    if ((b->scan_flags & SYNC_SCAN_VERBOSE) != 0) return 0x7F;
    uint32_t word = 0;
    // bit of the word        block flag that also sets it
    if (b->verbose_flags & SYNC_VERBOSE_MINIMAL) word |= SYNC_VERBOSE_WORD_MIN;
    if (b->verbose_flags & SYNC_VERBOSE_ROW_COUNTS) word |= SYNC_VERBOSE_WORD_ROW_COUNTS;
    if (b->verbose_flags & SYNC_VERBOSE_ROW_VALUES) word |= SYNC_VERBOSE_WORD_ROW_VALUES;
    if (b->verbose_flags & SYNC_VERBOSE_HOOKS) word |= SYNC_VERBOSE_WORD_HOOK;
    if (b->verbose_flags & SYNC_VERBOSE_OPTIONS) word |= SYNC_VERBOSE_WORD_OPTIONS;
    // The upload and download kinds are read from wait_flags, unlike the five above.
    if (b->wait_flags & SYNC_WAIT_VERBOSE_UPLOAD) word |= SYNC_VERBOSE_WORD_UPLOAD;
    if (b->wait_flags & SYNC_WAIT_VERBOSE_DOWNLOAD) word |= SYNC_VERBOSE_WORD_DOWNLOAD;
    return word;
}

// A failing return undoes nothing: with 3 the parsed list is still in the context, so
// ReleaseSyncContext is needed then too. Filling a context again without releasing it first would
// lose its list, because the first step overwrites every field.
int InitSyncContext(SyncParms* b, SyncStatusRecord* status, SyncContext* c, SyncStreamConnection* connection,
                    uint32_t verbose, uint64_t output_log_start) {
    *c = SyncContext{};
    // Must precede the writes to connection below, which add to the state it sets up.
    InitSyncStreamConnection(connection, b, output_log_start);
    c->block = b;
    c->status = status;
    c->stream = connection;
    c->error_callback = b->error_callback;
    c->message_callback = b->message_callback;
    c->warning_callback = b->warning_callback;
    c->verbose = verbose;
    // Points into this same context, so a copied context would still refer to the original's word.
    c->verbose_word = &c->verbose;
    c->verbose_flags = b->verbose_flags;
    c->script_version = "default";
    c->piece_step = 1024;
    c->use_stream = (b->connection_flags & SYNC_CONN_USE_STREAM) != 0;
    c->upload_to_file = (b->scan_flags & SYNC_SCAN_UPLOAD_TO_FILE) != 0;
    c->unit_increment = (b->download_flags & SYNC_DOWNLOAD_UNIT_INCREMENT) != 0;
    c->create_download_file = b->create_download_file;
    c->apply_download_file = b->apply_download_file;
    c->connection_failure_message = given(b->apply_download_file) ? 11291 : 8954;
    c->new_upload = true;
    c->fire_triggers = true;
    connection->allow_remote_ahead = (b->user_flags & SYNC_USER_ALLOW_REMOTE_AHEAD) != 0;
    connection->allow_remote_behind = (b->connection_flags & SYNC_CONN_ALLOW_REMOTE_BEHIND) != 0;

    if (given(b->auth_parameters)) {
        c->auth_list = ParseNameList(b->auth_parameters, c->error_callback);
        // The text is known to be non-empty here, so a null list can be taken as failure.
        if (c->auth_list == nullptr) {
            ToolPrintMessage(c->error_callback, AGENT_MSG_NO_MEMORY);
            return 4;
        }
        uint32_t n = 0;
        for (NameList* a = c->auth_list; a != nullptr; a = a->next) ++n;
        // The count is one byte and stops at 255: a list of 300 names keeps all its nodes but
        // gives 255, where a plain cast would give 44.
        c->auth_count = static_cast<uint8_t>(n > 255 ? 255 : n);
    }
    // Without a file name nothing is opened and the function still returns 0.
    if (c->upload_to_file && b->upload_file != nullptr) {
        const int fd = open(b->upload_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            ToolReportFileError(b->upload_file, TOOL_FILE_OPEN_WRITE, c->error_callback, ToolMessages());
            return 3;
        }
        connection->upload_fd = fd;
    }
    return 0;
}

void ReleaseSyncContext(SyncContext* c) {
    // Reads the connection through the context, so the connection must still exist. Resetting the
    // descriptor to -1 and the list to null keeps a second call from closing or freeing them
    // again.
    if (c->stream != nullptr && c->stream->upload_fd >= 0) {
        close(c->stream->upload_fd);
        c->stream->upload_fd = -1;
    }
    FreeNameList(c->auth_list);
    c->auth_list = nullptr;
}

// Every test runs even after a hit, so one call reports all conflicts. With creating, applying and
// continuing all set, three messages come from those settings: create with apply, "-bc" with
// "-dc", and "-ba" with "-dc".
int CheckSyncOptionConflicts(const SyncParms* b) {
    const ToolMessageCallback error = b->error_callback;
    const bool creating = given(b->create_download_file);
    const bool applying = given(b->apply_download_file);
    const bool continuing = (b->download_flags & SYNC_DOWNLOAD_CONTINUE) != 0;
    uint32_t groups = 0;
    for (const SyncPublicationNode* n = b->publication_list; n != nullptr; n = n->next) ++groups;
    int found = 0;
    auto conflict = [&](bool when, int32_t id) {
        if (!when) return;
        ToolPrintMessage(error, id);
        found = 1;
    };
    auto pair = [&](bool when, const char* one, const char* other) {
        if (!when) return;
        ToolPrintMessage(error, SYNC_MSG_OPTIONS_CONFLICT, one, other);
        found = 1;
    };
    conflict(given(b->download_file_text) && !creating, SYNC_MSG_DLFILE_TEXT_WITHOUT_FILE);
    conflict((b->mode_flags & SYNC_MODE_DOWNLOAD_FILE_VARIANT) != 0 && !creating, SYNC_MSG_DLFILE_VARIANT_WITHOUT_FILE);
    conflict(creating && applying, SYNC_MSG_DLFILE_CREATE_AND_APPLY);
    conflict(applying && b->publication_list != nullptr, SYNC_MSG_DLFILE_APPLY_WITH_PUBLICATIONS);
    conflict(b->unsupported_option != nullptr, SYNC_MSG_UNSUPPORTED_OPTION);
    pair(creating && continuing, "-bc", "-dc");
    pair(applying && continuing, "-ba", "-dc");
    pair((b->wait_flags & SYNC_WAIT_PING) != 0 && continuing, "-pi", "-dc");
    pair((b->mode_flags & SYNC_MODE_UPLOAD_ONLY) != 0 && continuing, "-uo", "-dc");
    // One publication node may be combined with a scan range; the conflict starts at two.
    pair(given(b->scan_range) && groups >= 2, "-hir", "-n ... -n ... ...");
    return found;
}

void RemoveSyncTempFiles() {
    // Where the temporary store makes its files (temp_file.h).
    char dir[4097];
    // A zero result means no directory was obtained, and /tmp is used instead.
    if (ut_tmp_dir_from_env(dir, sizeof dir) == 0) strcpy(dir, "/tmp");
    DIR* d = opendir(dir);
    if (d == nullptr) return;
    // sizeof counts the terminator, so one is taken off, leaving 4 characters to compare.
    const size_t prefix = sizeof kSyncTempPrefix - 1;
    while (const dirent* e = readdir(d)) {
        // "cvsy01" matches, while "CVS" is too short and is skipped.
        if (strlen(e->d_name) < prefix || strncasecmp(e->d_name, kSyncTempPrefix, prefix) != 0) continue;
        // d_name is a bare name, so the directory is put in front; otherwise unlink would look in
        // the current directory. A file that cannot be removed is passed over and the loop goes
        // on.
        std::string path = std::string(dir) + "/" + e->d_name;
        (void)unlink(path.c_str());
    }
    closedir(d);
}

// Reads exactly 16 bytes and writes them in array order, with no byte swapping. Bytes 00 to 0f
// give 00010203-0405-0607-0809-0a0b0c0d0e0f: 36 characters, so the buffer needs 37 with the
// terminator.
void SyncFormatIdentifier(const uint8_t* b, char* text) {
    snprintf(text, SYNC_IDENTIFIER_TEXT_SIZE,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4],
             b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}
