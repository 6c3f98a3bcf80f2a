// The synchronisation driver: the body of one run, between the entry
// (sync_entry.cpp) and the run's steps. The run's start builds its objects
// in order, each synchronisation takes the next due group through scan,
// upload, acknowledgement and download, the end steps of each decide on a
// rescan, a retry or a continuation, and the run's end frees everything and
// prints the final line. A failed step ends its synchronisation, never the
// run: the end steps and the hooks always see the code.
#include <cstring>
#include <new>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/temp_page.h"
#include "vostras/temp_store.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_apply_download.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_driver.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_steps.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_writer.h"


namespace {

// Carries one synchronisation run from its parameters to its result, with all state in one Run
// that the steps pass along. RunSynchronization calls start_run, then loops: it takes an event
// from the scheduler, runs synchronize on its group and gives the code to end_steps, which decides
// whether to loop again. Flags in Run carry requests from one pass to the next, such as restarting
// the event, retrying the download or continuing a multi-part upload. Codes are 0 for success, and
// the exit code builds up in Run until the loop ends. free_run then releases everything, including
// what a half-finished start left behind.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

// The status dispatcher's success of a download applied under the trap.
constexpr int kDownloadApplied = SYNC_DOWNLOAD_APPLIED;

// The run owns what its pointers and flags show as made. free_run relies on them to release a run
// whose start stopped at some point, so a flag must be set no later than the step it covers.
struct Run {
    SyncDriverContext* driver = nullptr;
    SyncParms* block = nullptr;
    SyncContext ctx{};
    SyncStreamConnection conn{};
    SyncDatabase* db = nullptr;
    SyncHookManager hooks{};
    bool hooks_made = false;
    SyncScheduler sched{};
    bool sched_made = false;
    a_cs_parms options{};
    LogScanParms scan{};
    TempStoreIo io{};
    TempStore store{};
    bool store_open = false;
    SyncBlobMgr* blobs = nullptr;
    // At 0 or above, the download comes from this file and synchronize neither uploads nor
    // contacts the server for it.
    int download_fd = -1;

    // True until the first end steps; the given scan range applies to that first synchronisation.
    bool first = true;
    bool more = true;
    // The next pass handles a further part of the same group: no new event is taken, and the begin
    // hook is not called again.
    bool continuation = false;
    // The current event is to be run again instead of being popped; the end event's callback, the
    // end hook or a requested rescan sets it.
    bool restart = false;
    // Set by the end hook and consumed by the next synchronize, which turns it into
    // continue_download.
    bool download_restart = false;
    bool download_retry = false;
    bool stop = false;
    // Set once the group's begin message is printed; without it the end event is not sent.
    bool past_begin = false;
    bool downloaded = false;
    bool previous_send_triggers = false;
    int32_t exit_code = 0;
    // The exit code before the current event's first attempt: an attempt
    // that is tried again (a restart request, a download retry) gives way
    // to the attempt after it, so its failure does not outlive a retry that
    // succeeds; failures of earlier events still do.
    int32_t event_exit_code = 0;
    SyncGroup* group = nullptr;
    const char* user = "";
    // Passed to the upload end hook and the end hook. It starts as "failed", so a run that stops
    // early reports that.
    char upload_status[SYNC_UPLOAD_STATUS_SIZE] = {};
    // Rebuilt for each synchronisation; the context's acknowledgement points into it.
    SyncAckPublication* ack_publications = nullptr;
    SyncStreamInput ack_input{};
    RPInputSyncStream* download = nullptr;
    uint64_t start = SYNC_ALL_ONES;
    uint64_t end = SYNC_ALL_ONES;
    bool explicit_start = false;
};

// These stand in for the temporary store's file callbacks: they report success and do no work, so
// the page read leaves its buffer as it was.
int answer_one_open(ToolMessageCallback, void**) { return 1; }
int answer_one(void*) { return 1; }
int answer_one_page(void*, int32_t, void*) { return 1; }
int answer_one_write(void*, int32_t, const void*) { return 1; }

void set_status(char* text, const char* value) {
    // strncpy leaves no NUL when the value fills the buffer, hence the explicit one after it.
    strncpy(text, value, SYNC_UPLOAD_STATUS_SIZE - 1);
    text[SYNC_UPLOAD_STATUS_SIZE - 1] = '\0';
}

void status_line(Run& r, int32_t id) {
    char text[256];
    ut_msg_format_id(ToolMessages(), id, text, sizeof text);
    (void)SyncReportStatus(r.driver->status, SYNC_STATUS_LINE, 0, 0, text);
}

bool verbose(const Run& r, uint32_t bit) { return (r.ctx.verbose & bit) != 0; }
// Polled between steps; a null pointer means that the run cannot be cancelled.
bool cancelled(const Run& r) { return r.driver->cancel != nullptr && *r.driver->cancel != 0; }

// The scheduler's hovering wait scans every group's log ahead of time.
int hover_scan(void* record, int first) {
    auto* scan = static_cast<LogScanParms*>(record);
    auto* c = static_cast<SyncContext*>(scan->statement_data);
    // No statement callbacks or range are passed here, and the context travels in statement_data.
    // A partial increment counts as success, like a full scan.
    const int status = ScanGroupLog(scan, c, nullptr, nullptr, true, first != 0, first != 0);
    if (status == SYNC_SCAN_OK || status == SYNC_SCAN_INCREMENT) return 0;
    // The coming synchronisation's scan, run ahead: its failure is told as
    // that synchronisation's would be.
    if (ReportScanFailure(c) == SYNC_SCAN_FAILED) ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_FAILED);
    return status;
}

// The hook's own result is ignored, because the upload's outcome is already decided when this is
// called.
void upload_end_hook(Run& r, const char* status, const char* cause, const char* auth) {
    const SyncHookArg args[] = {{0, "upload status", status, 0},
                                {0, "failure cause", cause, 0},
                                {0, "authentication value", auth, 0}};
    (void)r.hooks.call("sp_hook_morvetta_upload_end", SYNC_HOOK_UPLOAD_END, 0, 1, 0, nullptr, args, 3);
}

// The passwords the upload sends: the block's, else the options'.
void choose_passwords(Run& r) {
    const char* option = SyncOption(&r.options, SYNC_OPT_PASSWORD);
    r.ctx.password = given(r.block->server_password) ? r.block->server_password : option;
    // The options' new password counts just when the options also give a current one. With a new
    // password but no password in the options, and none in the block, the result is null.
    r.ctx.new_password = given(r.block->new_server_password) ? r.block->new_server_password
                         : given(option)                     ? SyncOption(&r.options, SYNC_OPT_NEW_PASSWORD)
                                                             : nullptr;
}

// A stream from the library's allocation; null when memory is short.
template <typename T, typename... A>
RPInputSyncStream* make(A... args) {
    void* at = ut_try_alloc(sizeof(T));
    return at != nullptr ? ::new (at) T(args...) : nullptr;
}

// Clears the context's pointers as well, which would otherwise dangle. It can be called
// repeatedly; the end steps and free_run both do.
void free_download(Run& r) {
    delete r.download;
    r.download = nullptr;
    r.ctx.download = nullptr;
    r.ctx.ack_input = nullptr;
}

// ---- The run's start ----

int password_checks(Run& r) {
    SyncParms* b = r.block;
    if ((b->user_flags & SYNC_USER_NEW_PASSWORD_GIVEN) == 0) return 0;
    // Null is what counts as missing; an empty new password passes this test.
    if (b->new_server_password == nullptr) {
        ToolPrintMessage(b->error_callback, SYNC_MSG_NEW_PASSWORD_MISSING);
        b->status_code = 2711;
        return 248;
    }
    if ((b->user_flags & SYNC_USER_VERIFY_NEW_PASSWORD) != 0 &&
        (b->verify_password == nullptr || strcasecmp(b->verify_password, b->new_server_password) != 0)) {
        ToolPrintMessage(b->message_callback, SYNC_MSG_NEW_PASSWORD_UNVERIFIED);
        b->status_code = 2713;
        return 248;
    }
    return 0;
}

// Gives 0 or the code of the first step that failed. Nothing is undone here; free_run does that
// for whatever was reached. The order matters: the database needs the context, the hooks need the
// database, and the scheduler needs both.
int start_run(Run& r) {
    SyncParms* b = r.block;
    set_status(r.upload_status, "failed");
    const uint32_t word = SyncVerboseWordOf(b);
    if (int rc = InitSyncContext(b, r.driver->status, &r.ctx, &r.conn, word, r.driver->output_log_start); rc != 0)
        return rc;
    r.ctx.check_lost_ack = true;
    PrepareDownloadStep(&r.ctx);
    InitSyncLogScanParms(&r.scan, b, &r.ctx);
    if (CheckSyncOptionConflicts(b) != 0) return 1;
    if (int rc = password_checks(r); rc != 0) return rc;
    // Comes before this run opens its own temporary store below.
    RemoveSyncTempFiles();

    r.db = NewSyncDatabase();
    if (r.db == nullptr) {
        ToolReportAllocFailure(sizeof(SyncDatabase), b->error_callback);
        return 4;
    }
    r.ctx.db = r.db;
    if (InitSyncDatabase(r.db, b->connect_string, b->error_callback, b->message_callback, b->warning_callback,
                         b->stream_error_callback, b->event_callback, nullptr, &r.ctx.verbose,
                         (b->connection_flags & SYNC_CONN_DROP_BLOCKING) != 0,
                         (b->mode_flags & SYNC_MODE_RELEASE_DEFINITIONS) != 0, b->reserved_4, b->encryption_key) != 1) {
        // A connection string it cannot take leaves no state of its own.
        const int rc = ReportSyncDbState(r.db);
        // A failed setup must not look like a success, so 1 replaces a state that maps to 0.
        return rc != 0 ? rc : 1;
    }
    if (given(b->create_download_file)) r.db->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    r.hooks.init(b, r.db, &r.ctx);
    r.hooks_made = true;
    r.ctx.hooks = &r.hooks;

    if (given(b->apply_download_file)) {
        r.ctx.ack.applying_download_file = true;
        // Opened before the scheduler is built, so a file that cannot be opened ends the run
        // before any event is chosen.
        if (int rc = OpenDownloadFile(&r.download_fd, &r.ctx); rc != 0) return rc;
    }

    int stop = 0;
    // Set before the call, so that a scheduler that failed halfway is freed as well.
    r.sched_made = true;
    if (int rc = InitSyncScheduler(&r.sched, b, r.db, hover_scan, r.driver->sleeper, &r.options, &r.scan, &r.ctx,
                                   &r.hooks, &stop);
        rc != 0 || stop != 0)
        return rc;

    r.io = TempStoreIo{answer_one_open, answer_one, answer_one_page, answer_one_write,
                       answer_one,      answer_one, answer_one,      answer_one,
                       0,               0};
    // Set ahead of the open for the same reason: a failed open is still followed by a close.
    r.store_open = true;
    if (r.store.open(ToolMessages(), b->message_callback, b->error_callback, b->message_callback, TempStoreTrapFatal,
                     &r.io, r.ctx.debug ? 1 : 0, r.ctx.send_triggers ? 0 : 1, 0, r.ctx.store_cache_size,
                     kSyncTempPrefix) != 1)
        return 4;
    r.ctx.store = &r.store;
    r.blobs = SyncBlobMgrLite::create(r.store.pages);
    if (r.blobs == nullptr) {
        ToolPrintMessage(b->error_callback, AGENT_MSG_NO_MEMORY);
        return 4;
    }
    r.ctx.blobs = r.blobs;
    // The tables below are built for this setting, and synchronize compares against it later.
    r.previous_send_triggers = r.ctx.send_triggers;
    return BuildUploadTableSets(&r.ctx, &r.sched, b, &r.scan);
}

// ---- One synchronisation ----

bool build_ack_publications(Run& r) {
    ut_free(r.ack_publications);
    uint32_t n = 0;
    for (const SyncPublicationEntry* e = &r.group->first; e != nullptr; e = e->next) ++n;
    r.ack_publications = static_cast<SyncAckPublication*>(ut_try_alloc(sizeof(SyncAckPublication) * (n ? n : 1)));
    if (r.ack_publications == nullptr) return false;
    uint32_t i = 0;
    for (const SyncPublicationEntry* e = &r.group->first; e != nullptr; e = e->next, ++i) {
        const SyncSubscription* s = SyncSubscriptionOf(r.db, e->publication_id, r.user);
        r.ack_publications[i] = SyncAckPublication{e->publication_id, e->name, s ? s->progress : SYNC_ALL_ONES,
                                                   s ? s->log_sent : SYNC_ALL_ONES};
    }
    r.ctx.ack.publications = r.ack_publications;
    r.ctx.ack.publication_count = n;
    r.ctx.ack.site_user = r.user;
    return true;
}

void echo_options(Run& r) {
    char* text = i_cs_BuildSyncOptions(&r.options);
    if (text == nullptr) return;
    ToolPrintMessage(r.block->message_callback, SYNC_MSG_OPTIONS_IN_FORCE);
    const size_t length = strlen(text);
    char line[8 + SYNC_OPTION_ECHO_WIDTH + 1];
    for (size_t at = 0; at < length; at += SYNC_OPTION_ECHO_WIDTH) {
        // The text is cut by width alone, wherever that falls; a text of two and a half widths
        // gives three lines, the last one shorter.
        const size_t piece = length - at < SYNC_OPTION_ECHO_WIDTH ? length - at : SYNC_OPTION_ECHO_WIDTH;
        memset(line, ' ', 8);
        memcpy(line + 8, text + at, piece);
        line[8 + piece] = '\0';
        ToolSetLastMessageId(SYNC_MSG_OPTIONS_LINE);
        // The piece goes in as an argument, so a percent sign in an option is not taken as
        // formatting.
        ToolPrintf(r.block->message_callback, "%1!s!", static_cast<const char*>(line));
    }
    ut_free(text);
}

void rebuild_tables(Run& r) {
    // The scan is closed before the tables it worked on are reset.
    CloseSyncScan(&r.ctx, 0);
    ResetUploadTables(&r.ctx);
    (void)BuildUploadTableSets(&r.ctx, &r.sched, r.block, &r.scan);
}

int choose_download_stream(Run& r) {
    const uint32_t read_size = r.ctx.DownloadReadSize;
    SyncStreamReadBytesFn read = r.conn.table != nullptr ? r.conn.table->entries.ReadBytes : nullptr;
    void* connection = r.conn.connection;
    const uint32_t limit = r.block->download_stream_parm;
    // A continued download comes first, then buffering when a buffer size is set, else direct
    // reading. All three begin with a bit vector size of 0, and without a connection table the
    // read function is null.
    if (r.ctx.continue_download) {
        const int fd = r.ctx.restart != nullptr ? r.ctx.restart->fd : -1;
        r.download = make<RestartedSyncStream>(read, connection, fd, r.ctx.DownloadBufferSize, 0, read_size, limit);
    } else if (r.ctx.DownloadBufferSize != 0) {
        r.download = make<BufferedSyncStream>(read, connection, r.ctx.DownloadBufferSize, 0, read_size, limit);
    } else {
        r.download = make<DirectReadSyncStream>(read, connection, 0);
    }
    if (r.download == nullptr) {
        ToolPrintMessage(r.block->error_callback, AGENT_MSG_NO_MEMORY);
        return 4;
    }
    r.ctx.download = r.download;
    return 0;
}

int run_download(Run& r) {
    SyncParms* b = r.block;
    int code = r.download->open(SyncReportStatus, r.driver->status, b->message_callback, b->error_callback, &r.hooks);
    if (code == 6) {
        // The download's first bytes never came (a buffered stream's
        // prefetch has said so itself).
        if (r.ctx.DownloadBufferSize == 0 && !r.ctx.continue_download) SyncReportCommError(&r.ctx);
        SyncReportStreamDetails(&r.ctx);
    }
    if (code != 0) return code;
    // Records that the source was opened, even if applying it fails, so the end steps know that a
    // download file has been used.
    r.downloaded = true;
    // Every download's inserts update a row that is there already.
    r.db->bits = static_cast<uint8_t>((r.db->bits & ~SYNC_DB_BIT_CONNECTION_FLAG) | SYNC_DB_BIT_ON_EXISTING_UPDATE |
                                      ((b->connection_flags & 0x02) != 0 ? SYNC_DB_BIT_CONNECTION_FLAG : 0));
    // The batch size has 16 bits, so 70000 rows become 65535; 0 leaves the database's own value.
    if (b->download_batch_rows != 0)
        r.db->batch_size = static_cast<uint16_t>(b->download_batch_rows > 0xFFFF ? 0xFFFF : b->download_batch_rows);
    (void)SetConnectionSyncStatus(r.db, 1);
    code = RunApplyDownload(&r.ctx);
    if (code == 4) {
        // An error recorded earlier is the more telling one and is kept.
        if (r.db->first_error == 0) r.db->first_error = -86;
        ToolPrintMessage(b->error_callback, AGENT_MSG_NO_MEMORY);
    } else if (code == kDownloadApplied) {
        // Later steps take any nonzero code as a failure, so this success code must become 0.
        code = 0;
    }
    (void)RestoreConnectionStatus(r.db);
    return code;
}

// Whether a failed download is tried again: ConflictRetries below 0 without
// limit, 0 never, n allows n retries.
bool retry_download(Run& r, int code) {
    if (code == 0) {
        // A success ends the series, so the next failure starts with the full number of retries.
        r.db->conflict_countdown = 0;
        return false;
    }
    const bool retryable = (r.db->bits & SYNC_DB_BIT_RETRYABLE) != 0;
    // Read and cleared together, so the mark cannot leak into the judgement of a later failure.
    r.db->bits &= static_cast<uint8_t>(~SYNC_DB_BIT_RETRYABLE);
    if (!retryable || r.db->lock_mode != TOOL_LOCK_NO) return false;
    const int32_t retries = r.db->conflict_retries;
    if (retries < 0) return true;
    if (retries == 0) return false;
    // Zero means that no series is running. With 3 retries the first failure sets 3, the second
    // leaves 2 and the third leaves 1, each tried again; the fourth finds 1, resets to 0 and gives
    // up.
    if (r.db->conflict_countdown == 0) {
        r.db->conflict_countdown = static_cast<uint32_t>(retries);
        return true;
    }
    if (r.db->conflict_countdown >= 2) {
        --r.db->conflict_countdown;
        return true;
    }
    r.db->conflict_countdown = 0;
    return false;
}

// Steps 3 to 20; the code for the end steps.
int synchronize(Run& r) {
    // Every return from here goes to end_steps, which closes files, streams and the connection, so
    // early returns clean up nothing themselves.
    SyncParms* b = r.block;
    SyncContext& c = r.ctx;
    if (r.download_restart) c.continue_download = true;
    // Consumed here, so one request from the end hook leads to one continued download.
    r.download_restart = false;
    if (SetFireTriggers(r.db, c.fire_triggers ? 1 : 0) != 1) return 1;

    c.current_group = r.group;
    if (c.current_group != nullptr)
        c.current_set = static_cast<UploadTableSet*>(c.current_group->table_set);
    // The first publication's name stands for the whole group; null becomes an empty text, since
    // r.user is copied and printed below.
    const char* user = SiteNameForPublication(r.db, r.group->first.publication_id);
    r.user = user != nullptr ? user : "";
    // The scan steps compute the offsets themselves (after the check for a
    // lost acknowledgement) unless a scan_range is given, which holds for the
    // first synchronisation only.
    r.explicit_start = c.scan == nullptr && given(b->scan_range);
    // Reset on each pass, so that the end of a range given for the first synchronisation does not
    // limit the ones after it.
    r.end = SYNC_ALL_ONES;
    if (r.explicit_start)
        SyncGroupScanRange(&c, r.first ? b->scan_range : nullptr, given(r.user) ? r.user : nullptr, &r.start, &r.end);

    if (!build_ack_publications(r)) {
        ToolPrintMessage(b->error_callback, AGENT_MSG_NO_MEMORY);
        return 4;
    }
    const char* group_text = SyncGroupText(r.group);
    ToolPrintMessage(b->message_callback, SYNC_MSG_GROUP_BEGINS, group_text, r.user);
    r.past_begin = true;
    if (b->event_callback != nullptr) {
        // The name takes the first 128 bytes and the group text the other 256. The array is zeroed
        // and each copy stops one byte short, so both end in a NUL.
        char data[384] = {};
        strncpy(data, r.user, 127);
        strncpy(data + 128, group_text != nullptr ? group_text : "", 255);
        b->event_callback(SYNC_EVENT_GROUP_BEGIN, data, sizeof data);
    }

    if (c.continue_download) {
        uint64_t held = 0;
        if (OpenRestartFile(&c, &held) != 0) return 1;
    } else if (!r.continuation) {
        // A fresh synchronisation drops this user's old restart state; a further part of a
        // multi-part upload leaves it alone.
        DiscardRestartStateOf(&c, r.user);
    }

    if (verbose(r, SYNC_VERBOSE_WORD_OPTIONS)) echo_options(r);
    // Repeated for each synchronisation, like the option lookup below.
    choose_passwords(r);
    c.TableOrder = SyncOption(&r.options, SYNC_OPT_TABLE_ORDER);
    r.store.suppression = c.send_triggers ? 0 : 1;

    // With a hovering scheduler the log was scanned ahead under the previous trigger setting, so
    // those tables no longer fit once it changed. On the first pass there is no earlier setting to
    // differ from.
    if (r.sched.hovering != 0 && !r.first && c.send_triggers != r.previous_send_triggers) {
        rebuild_tables(r);
        if (verbose(r, SYNC_VERBOSE_WORD_MIN)) ToolPrintMessage(b->message_callback, SYNC_MSG_SCAN_REBUILT);
    }
    r.previous_send_triggers = c.send_triggers;

    r.driver->status->prefix = r.user;
    // Reset for each pass. The end hook is enabled further down, once the begin hook has succeeded
    // or was skipped for a continuation.
    r.hooks.enable_mask = SYNC_HOOK_INITIAL_MASK;
    SyncMarkCurrentGroupSynced(&r.sched);
    if (c.download_only) ToolPrintMessage(b->warning_callback, SYNC_MSG_DOWNLOAD_ONLY);

    if (!r.continuation) {
        if (!r.hooks.call("sp_hook_morvetta_begin", SYNC_HOOK_BEGIN, 0, 1, 0, nullptr, nullptr, 0)) return 1;
    }
    r.hooks.enable_mask |= SYNC_HOOK_END;
    // Taken after the begin hook and before the scan reads the group's changes.
    if (LockGroupTables(&c, r.db) != 1) return 1;

    const bool hover = r.sched.hovering != 0;
    // An existing scan goes on from where it ended, an explicit range gives its own start, and
    // null lets the scan work out the offset.
    const uint64_t* start = c.scan != nullptr ? &c.scan_end : r.explicit_start ? &r.start : nullptr;
    if (const int scanned = RunLogScanPass(&r.scan, &c, start, r.end, hover, !r.continuation, 0); scanned != 0) {
        // A cancel keeps its own code, because RunSynchronization tests for it when deciding
        // whether a cancelled run counts as a success.
        if (scanned == SYNC_SCAN_CANCELLED) {
            upload_end_hook(r, r.upload_status, "UPLD_ERR_USER_ABORT_REQUEST", "");
            return scanned;
        }
        upload_end_hook(r, r.upload_status, "UPLD_ERR_ABORTED_UPLOAD", "");
        ToolPrintMessage(b->error_callback, SYNC_MSG_UPLOAD_FAILED);
        return 1;
    }
    // More increments of this unit are still to be scanned, so nothing is sent yet. The 0 together
    // with increment_pending makes end_steps mark a continuation.
    if (c.unit_increment && c.increment_pending) {
        set_status(r.upload_status, "unknown");
        upload_end_hook(r, "unknown", "", "");
        return 0;
    }

    int code = 0;
    if (r.download_fd >= 0) {
        // Reading the header also moves the descriptor to the download bytes, where the file
        // stream has to begin.
        if (ReadDownloadFileHeader(r.download_fd, &c) != 0) return 1;
        r.download = make<FileBasedSyncStream>(r.download_fd, 0);
        if (r.download == nullptr) {
            ToolPrintMessage(b->error_callback, AGENT_MSG_NO_MEMORY);
            return 4;
        }
        c.download = r.download;
    } else {
        // Kept in Run because the context stores its address beyond this function.
        r.ack_input = SyncStreamConnectionInput(&c);
        c.ack_input = &r.ack_input;
        code = UploadAndAcknowledge(&c, &r.hooks, &r.scan, b, &r.sched, r.end, hover, r.upload_status);
        if (code != 0) return code;
        // Without a stream r.download stays null, and the check below ends the synchronisation
        // after the upload.
        if (c.use_stream && (code = choose_download_stream(r)) != 0) return code;
    }
    if (c.increment_pending || c.upload_only || r.download == nullptr) return code;

    code = run_download(r);
    // Must follow directly, since it reads and clears the retryable mark that applying the
    // download left.
    r.download_retry = retry_download(r, code);
    // The acknowledgement carries the result, so a failed download is reported as well; a download
    // file has no server to tell.
    if (c.SendDownloadACK && r.download_fd < 0) SendDownloadAck(&c, code);
    ToolPrintMessage(b->message_callback, SYNC_MSG_GROUP_DONE, group_text, r.user);
    // The conditions are in this order so that the schema upgrade runs just for a normal server
    // download. Its failure replaces a 0 but not an earlier error.
    if (!c.download_only && !given(b->create_download_file) && r.download_fd < 0 && r.hooks.schemaUpgrade() != 0 &&
        code == 0)
        code = 1;
    return code;
}

// ---- End steps; false ends the loop ----

bool end_steps(Run& r, int code) {
    SyncParms* b = r.block;
    SyncContext& c = r.ctx;
    // Whether this synchronisation continued a download, for its end hook
    // (discarding the finished restart state clears the context's flag).
    const bool continued = c.continue_download;
    ForgetConnectHookOutput(&r.conn);
    c.new_upload = true;
    r.first = false;
    r.more = !cancelled(r);

    if (r.db->lock_mode == TOOL_LOCK_NO && StopRecordingCommits(r.db) != 1) code = 1;
    // A file that was read is closed at once; one whose stream was not opened keeps its descriptor
    // for a later pass or for free_run.
    if (r.download_fd >= 0 && r.downloaded) {
        close(r.download_fd);
        r.download_fd = -1;
    }
    int32_t bytes = 0;
    // Must be read before the stream is freed. The hook takes 32 bits, so 3 GiB received is passed
    // as 2147483647; without a continued download it is 0.
    if (c.continue_download && r.download != nullptr) {
        const uint64_t received = r.download->bytesReceived();
        bytes = received > INT32_MAX ? INT32_MAX : static_cast<int32_t>(received);
    }
    // Goes before the restart file is closed, because the restarted stream reads from that
    // descriptor.
    free_download(r);
    if (c.continue_download) {
        CloseRestartFile(&c);
        // Kept after a failure, so that the download can be continued again.
        if (code == 0) DiscardRestartState(&c);
    }
    const bool increment = code == 0 && c.increment_pending;
    // The next part of a multi-part upload goes on from this one's header.
    if (!(c.unit_increment && increment)) ForgetLogScanRetry(&c);
    // Between the parts of one unit upload the connection stays open; otherwise the side still
    // open is ended and the connection closed. A failure here turns a success into 1 but leaves an
    // earlier code.
    if (c.use_stream && !(c.unit_increment && increment)) {
        int ended = 1;
        if (r.conn.write_open)
            ended = SyncStreamEndWrite(&c);
        else if (r.conn.read_open)
            ended = SyncStreamEndRead(&c);
        if (ended != 1 && code == 0) code = 1;
        CloseSyncConnection(&c);
    }

    r.continuation = increment;
    // The end event, the end hook and the exit code come once per synchronisation, after its last
    // part.
    if (!r.continuation) {
        if (r.past_begin) {
            // The second element is the callback's answer: setting it to a nonzero value asks for
            // the event to be run again.
            int32_t data[2] = {code, 0};
            if (b->event_callback != nullptr) b->event_callback(SYNC_EVENT_END, data, sizeof data);
            if (data[1] != 0) r.restart = true;
        }
        int restart = 0;
        int download_only = 0;
        if (!r.hooks.endHook(code, r.upload_status, continued ? 1 : 0, bytes, &restart, &download_only) &&
            code == 0)
            code = 1;
        if (restart) r.restart = true;
        if (download_only) r.download_restart = true;
        int32_t result = code;
        // If the exit code hook itself fails, the result is the failed code, or 1 where the
        // synchronisation had succeeded.
        if (!r.hooks.processExitCode(code, r.event_exit_code, &result, 0, 0)) result = code != 0 ? code : 1;
        r.exit_code = result;
    }
    // Continuing has to be asked for anew; download_restart brings it back at the next
    // synchronize.
    c.continue_download = false;
    r.past_begin = false;
    r.downloaded = false;

    // A rescan that was carried out is forgotten one pass later, so that a new request can be
    // considered.
    if (c.rescan_state == SYNC_RESCAN_DONE) c.rescan_state = SYNC_RESCAN_NONE;
    if (ShouldRescanLog(&c, &r.sched, code, r.restart) == 1) {
        if (c.rescan_state == SYNC_RESCAN_REQUESTED) {
            ToolPrintMessage(b->message_callback, SYNC_MSG_RESCAN_REQUESTED);
            r.restart = true;
            c.rescan_state = SYNC_RESCAN_DONE;
        }
        rebuild_tables(r);
        // The offsets belonged to the old scan and are cleared along with its tables.
        ClearSyncTableOffsets(r.db);
        if (r.sched.hovering != 0 && verbose(r, SYNC_VERBOSE_WORD_MIN))
            ToolPrintMessage(b->message_callback, SYNC_MSG_SCAN_REBUILT);
    }

    if (r.sched.queue == nullptr) return false;
    // The event is over when it failed or when no increment is left; otherwise the loop goes on
    // with the same group.
    if (code != 0 || !c.increment_pending) {
        r.continuation = false;
        status_line(r, AGENT_MSG_LOOP_ENDED);
        ToolPrintMessage(b->message_callback, SYNC_MSG_LOOKING_FOR_NEXT);
        if (r.restart || r.download_retry) {
            // The same event is kept for another attempt. event_exit_code is not updated, so the
            // failure of this attempt does not count if the next one succeeds.
            SyncRestartCurrentEvent(&r.sched);
        } else {
            r.event_exit_code = r.exit_code;
            int abort = 0;
            // Moving on removes the finished event; an empty queue afterwards ends the run.
            if (PopSyncEvent(&r.sched, &abort) != 0 || abort != 0) return false;
            if (r.sched.queue == nullptr) return false;
        }
        r.restart = false;
        r.download_retry = false;
        r.driver->status->prefix = nullptr;
        if ((r.db->bits & SYNC_DB_BIT_RELEASE_DEFINITIONS) != 0) (void)ReleaseRunDefinitions(&r.ctx, r.db);
        CloseMainConnection(r.db);
    } else if (c.unit_increment) {
        // Undoes the default set at the top, so the next part joins the upload already begun.
        c.new_upload = false;
    }
    return r.more;
}

// Also serves a start that stopped early. Users go before what they use: the stream before its
// descriptor, the blob manager before the store whose pages it was made from, and the hooks and
// scheduler before the database.
void free_run(Run& r) {
    free_download(r);
    if (r.download_fd >= 0) close(r.download_fd);
    CloseSyncScan(&r.ctx, 0);
    ReleaseUploadSorter(&r.ctx);
    ResetUploadTables(&r.ctx);
    ReleaseSyncResolveObject(&r.ctx);
    ut_free(r.ctx.piece_data);
    r.ctx.piece_data = nullptr;
    CloseRestartFile(&r.ctx);
    SyncAckFree(&r.ctx.ack);
    ut_free(r.ack_publications);
    ReleaseSyncStreamConnection(&r.conn);
    ReleaseSyncContext(&r.ctx);
    i_cs_FreeParms(&r.options);
    delete r.blobs;
    if (r.store_open) r.store.close();
    if (r.hooks_made) r.hooks.destroy();
    if (r.sched_made) FreeSyncScheduler(&r.sched);
    if (r.db != nullptr) DestroySyncDatabase(r.db, 1);
}

// Through the dispatcher, which keeps a cancelled run silent.
void final_line(Run& r, int code) {
    SyncStatusRecord* status = r.driver->status;
    // Three outcomes share the closing report. The progress steps after the text show one of one
    // done, so that a display reaches its end even after a failure.
    const int32_t id = code == 0 ? SYNC_MSG_COMPLETED : code == 5 ? SYNC_MSG_UPLOAD_CANCELLED : SYNC_MSG_FAILED;
    char text[256];
    ut_msg_format_id(ToolMessages(), id, text, sizeof text);
    (void)SyncReportStatus(status, SYNC_STATUS_TEXT, 0, 0, text);
    (void)SyncReportStatus(status, SYNC_STATUS_PROGRESS_START, 0, 1, nullptr);
    (void)SyncReportStatus(status, SYNC_STATUS_PROGRESS, 1, 0, nullptr);
}

}  // namespace

// Reports through driver->result and sets driver->done as the last act on each path, so whoever
// waits for it finds the result stored and the run's resources released.
void RunSynchronization(SyncDriverContext* driver) {
    Run* run = new (std::nothrow) Run;
    if (run == nullptr) {
        ToolReportAllocFailure(sizeof(Run), driver->block->error_callback);
        driver->result = 4;
        driver->done = 1;
        return;
    }
    Run& r = *run;
    r.driver = driver;
    r.block = driver->block;

    int code = start_run(r);
    bool started = code == 0;
    // A ping run contacts the server and skips the loop, and the ping's code is the run's code.
    if (started && (r.block->wait_flags & SYNC_WAIT_PING) != 0) {
        choose_passwords(r);
        code = PingServer(&r.ctx);
        started = false;
    }
    if (started) {
        // The exit code of the synchronisations, unless the loop is left
        // before any end steps could give one.
        bool own_code = false;
        while (!cancelled(r)) {
            r.block->status_code = SYNC_STATUS_STARTED;
            // Errors are recorded per synchronisation; one left from the last pass would keep a
            // new one from being noted.
            r.db->first_error = 0;
            r.stop = false;
            if (!r.continuation) {
                int stop = 0;
                int exit_code = 0;
                code = NextSyncEvent(&r.sched, &r.group, r.first ? 1 : 0, &stop, &exit_code);
                // An event dropped on the way (its subscription lost) failed
                // as a synchronisation would have.
                if (exit_code != 0) r.event_exit_code = r.exit_code = exit_code;
                if (code != 0 || stop != 0 || r.group == nullptr) {
                    // A stop ends the run as it stands; a failure (an event
                    // dropped for a lost subscription, a wait whose scan
                    // failed) goes through the end steps with its code.
                    if (stop != 0) break;
                    // No group without a code still means that nothing could be synchronised, so
                    // it counts as a failure.
                    if (code == 0) code = 1;
                    // With the database in a bad state the end steps are skipped and this code
                    // becomes the run's result instead of the collected exit code.
                    if (r.db->state != SYNC_DB_OK) {
                        own_code = true;
                        break;
                    }
                    (void)end_steps(r, code);
                    break;
                }
            }
            code = synchronize(r);
            if (!end_steps(r, code)) break;
        }
        if (!own_code) code = r.exit_code;
    }

    if (r.ctx.stream != nullptr && r.conn.upload_fd >= 0) {
        close(r.conn.upload_fd);
        r.conn.upload_fd = -1;
    }
    CloseSyncScan(&r.ctx, 0);
    // A cancel is a success, unless it stopped an upload: that has a
    // result of its own.
    if (cancelled(r) && code != SYNC_SCAN_CANCELLED) code = 0;
    if (r.hooks_made) {
        // The hooks get a last chance to change the code and are told whether the run was
        // cancelled; if the call fails, the result stays as passed in.
        int32_t result = code;
        (void)r.hooks.processExitCode(code, code, &result, 0, cancelled(r) ? 1 : 0);
        code = result;
    }
    // Just the low 16 bits are replaced: a result of 0x00030000 with code 4 becomes 0x00030004.
    driver->result = (driver->result & ~0xFFFF) | (code & 0xFFFF);
    free_run(r);
    // Works from the driver's status record, which r still leads to, so it must come before the
    // delete.
    final_line(r, code);
    delete run;
    driver->done = 1;
}
