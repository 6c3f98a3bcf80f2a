// The server side of one synchronisation once the scan has sent the
// upload: the acknowledgement read (with the scan and upload repeated once
// when the server's log offsets differ), the upload-end hook, storing what
// the acknowledgement brought; and beside it the group's table locks, the
// ping, and whether a hovering scan stays open for the next
// synchronisation. The acknowledgement's reading is sync_ack.h's, the scan
// sync_scan_steps.cpp's.
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_steps.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_format.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

// Takes a synchronisation from the sent upload to a stored acknowledgement, and holds the smaller
// steps around it. The acknowledgement's code drives the main path: it sets the status text, goes
// to the upload-end hook, may start one more scan, and finally picks the return value. The steps
// share the SyncContext, whose ack part carries what the server answered and the failure cause
// given to the hook. Return values differ: the upload and the ping give 0 for success, the table
// locks 1, and the rescan question 1 for yes.
#define SYNC_CAUSE_USER_ABORT "UPLD_ERR_USER_ABORT_REQUEST"
#define SYNC_CAUSE_ABORTED_UPLOAD "UPLD_ERR_ABORTED_UPLOAD"

namespace {

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The callback gets the address of a local, so it must copy the value if it needs it after
// returning.
void raise_event(SyncContext* c, int32_t code, int32_t value) {
    if (c->block != nullptr && c->block->event_callback != nullptr) c->block->event_callback(code, &value, sizeof value);
}

void status_text(SyncContext* c, int kind, int32_t id) {
    if (c->status == nullptr) return;
    char text[256];
    ut_msg_format_id(ToolMessages(), id, text, sizeof text);
    (void)SyncReportStatus(c->status, kind, 0, 0, text);
}

bool use_stream(const SyncParms* b) { return b != nullptr && (b->connection_flags & SYNC_CONN_USE_STREAM) != 0; }

bool applying_download_file(const SyncParms* b) { return b != nullptr && given(b->apply_download_file); }

// strncpy writes no terminator when the text fills the space, hence the explicit zero in the last
// byte; longer texts are cut.
void set_status(char* out, const char* text) {
    if (out == nullptr) return;
    strncpy(out, text, SYNC_UPLOAD_STATUS_SIZE - 1);
    out[SYNC_UPLOAD_STATUS_SIZE - 1] = '\0';
}

// The upload_end hook: false when it failed.
bool upload_end_hook(SyncHookManager* hooks, const char* status, const char* cause, const char* auth) {
    if (hooks == nullptr) return true;
    const SyncHookArg args[] = {{0, "upload status", status, 0},
                                {0, "failure cause", cause != nullptr ? cause : "", 0},
                                {0, "authentication value", auth != nullptr ? auth : "", 0}};
    return hooks->call("sp_hook_morvetta_upload_end", SYNC_HOOK_UPLOAD_END, 0, 1, 0, nullptr, args, 3) != 0;
}

// The word for the hook and the caller. Every code other than 0 and SYNC_ACK_RETRY reads as
// failed, a cancel included.
const char* status_for(int code) { return code == SYNC_ACK_RETRY ? "retry" : code == 0 ? "committed" : "failed"; }

// Steps 2 and 3: the cancel check, then the acknowledgement read.
int read_acknowledgement(SyncContext* c) {
    // The last point at which the user can stop before the read. A cancel returns without
    // SYNC_EVENT_UPLOAD_END, so a listener may see the begin event with no end event after it.
    if (c->status != nullptr && SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
        SyncSetFailureCause(c, SYNC_CAUSE_USER_ABORT);
        return SYNC_ACK_CANCELLED;
    }
    SyncStreamInput in = SyncAckConnectionInput(c);
    const int code = c->continue_download ? ReadRestartAcknowledgement(&in, c) : ReadAcknowledgement(&in, c);
    raise_event(c, SYNC_EVENT_UPLOAD_END, code);
    return code;
}

// The header of a ping: the configured site (else the group's), the
// database's charset and precision, the password when one is sent.
UploadHeader ping_header(SyncContext* c, UploadFlagInputs* in) {
    UploadHeader h{};
    in->ping = true;
    in->password = given(c->password);
    in->send_download_ack = c->SendDownloadACK;
    UploadHeaderFlags(*in, &h.flags1, &h.flags2);
    h.mode = UPLOAD_MODE_FULL;
    SyncDatabase* db = c->db;
    // The first name that is given wins: the configured site user, the database's site, then the
    // site name for the first publication of the current set. Failing all three, an empty user is
    // sent.
    const char* user = given(c->ack.site_user) ? c->ack.site_user : db != nullptr && given(db->site) ? db->site : nullptr;
    if (user == nullptr && db != nullptr && c->current_set != nullptr && c->current_set->publication_count > 0)
        user = SiteNameForPublication(db, c->current_set->publications[0]->publication_id);
    h.user = user != nullptr ? user : "";
    h.charset_id = db != nullptr ? (uint32_t)db->charset : 0;
    h.password = in->password ? c->password : nullptr;
    h.script_version = c->script_version;
    h.run_id = UploadRunIdNow();
    h.precision = db != nullptr ? db->timestamp_precision : 0;
    return h;
}

}  // namespace

// Returns 0 on success, passes the cancel, bad password and communication codes through unchanged,
// and gives 1 for other failures. out_status may be null. When a second pass is made the hook runs
// again, with the status of that pass.
int UploadAndAcknowledge(SyncContext* c, SyncHookManager* hooks, LogScanParms* scan, SyncParms* block,
                         SyncScheduler* scheduler, uint64_t end, bool hover, char* out_status) {
    ToolPrintMessage(c->message_callback,
                     c->download_only || c->continue_download ? SYNC_MSG_DOWNLOAD_WITHOUT_UPLOAD : SYNC_MSG_UPLOADING);
    status_text(c, SYNC_STATUS_TEXT, SYNC_MSG_SENDING_UPLOAD);
    status_text(c, SYNC_STATUS_LINE, SYNC_MSG_WAITING_ACK);
    raise_event(c, SYNC_EVENT_UPLOAD_BEGIN, 0);

    int code = read_acknowledgement(c);
    set_status(out_status, status_for(code));
    // A failing hook turns any code but a cancel into 1. That includes a retry, which then gets no
    // second scan.
    if (code != SYNC_ACK_CANCELLED && !upload_end_hook(hooks, status_for(code), c->ack.failure_cause, c->ack.auth_value))
        code = 1;

    if (code == SYNC_ACK_RETRY && c->scan_range_absent) {
        // The server holds other offsets than the upload started from: the
        // log once more from them, and a second upload within this
        // synchronisation.
        ToolPrintMessage(c->warning_callback, SYNC_MSG_OFFSETS_DIFFER);
        c->scan_retry = true;
        if (use_stream(block)) {
            (void)SyncStreamEndRead(c);
            CloseSyncConnection(c);
        }
        // The old scan is closed and its tables reset before the sets are built again, so that the
        // new pass does not add to rows from the first. Each later step runs only if the one
        // before succeeded.
        CloseSyncScan(c, 0);
        ResetUploadTables(c);
        int rescanned = BuildUploadTableSets(c, scheduler, block, scan) == 0 ? 0 : 1;
        if (rescanned == 0 && c->db != nullptr && StopRecordingCommits(c->db) != 1) rescanned = 1;
        if (rescanned == 0) rescanned = RunLogScanPass(scan, c, nullptr, end, hover, true, 1);
        // No second acknowledgement is read in this case. The status is unknown and the hook's
        // result alone decides the return value.
        if (c->unit_increment && c->increment_pending) {
            set_status(out_status, "unknown");
            code = upload_end_hook(hooks, "unknown", "", "") ? 0 : 1;
            return code;
        }
        if (rescanned != 0) {
            SyncSetFailureCause(c, SYNC_CAUSE_ABORTED_UPLOAD);
            code = 1;
        } else {
            code = read_acknowledgement(c);
        }
        // A second retry answer counts as failed and ends in the default branch below, so the log
        // is scanned again at most once per call.
        const char* second = code == 0 ? "committed" : "failed";
        set_status(out_status, second);
        if (code != SYNC_ACK_CANCELLED && !upload_end_hook(hooks, second, c->ack.failure_cause, c->ack.auth_value))
            code = 1;
    }

    switch (code) {
        case SYNC_ACK_CANCELLED:
        case SYNC_ACK_BAD_PASSWORD:
            return code;
        case SYNC_ACK_COMM_FAILURE:
            // The stream's own account of it too: a server that went quiet
            // or away is told apart from one that answered wrongly.
            SyncReportCommError(c);
            SyncReportStreamDetails(c);
            return code;
        case 0:
            break;
        default:
            ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_FAILED);
            return 1;
    }
    // These runs leave the acknowledgement's record unstored and are done once the code is 0.
    if (c->download_only || c->continue_download || applying_download_file(block)) return 0;
    return StoreAcknowledgement(c, &c->ack.record, true, true) == 1 ? 0 : 1;
}

// Returns 1 when the tables are locked or there is nothing to lock, and 0 at the first table that
// fails. Locks taken up to then are not released here. Publications without a subscription for the
// site are passed over.
int LockGroupTables(SyncContext* c, SyncDatabase* db) {
    if (db == nullptr || db->lock_mode == TOOL_LOCK_NO) return 1;
    const SyncGroup* group = c->current_group;
    const char* site = given(db->site) ? db->site : nullptr;
    for (const SyncPublicationEntry* e = group != nullptr ? &group->first : nullptr; e != nullptr; e = e->next) {
        const SyncSubscription* s = SyncSubscriptionOf(db, e->publication_id, site);
        if (s == nullptr) continue;
        for (uint32_t i = 0; i < s->table_count; ++i) {
            if (LockSyncTable(db, &s->tables[i]->table) != 1) return 0;
        }
    }
    return 1;
}

int PingServer(SyncContext* c) {
    // Set before ping_header is called, which may take the user from this set's first publication.
    c->current_set = c->table_sets;
    UploadFlagInputs in{};
    const UploadHeader h = ping_header(c, &in);
    bool ok = ConnectSyncServer(c->db, c) == 1;
    ok = ok && WriteUploadHeaderSection(c, h) == 1 && SyncStreamEndWrite(c) == 1;
    if (ok) {
        // On only while the ping's answer is read, and cleared on success and failure alike, so
        // that a later acknowledgement is not read as a ping's.
        c->ack.ping = true;
        SyncStreamInput input = SyncAckConnectionInput(c);
        ok = ReadAcknowledgement(&input, c) == 0;
        c->ack.ping = false;
    }
    if (c->stream != nullptr && c->stream->connection != nullptr) {
        (void)SyncStreamEndRead(c);
        CloseSyncConnection(c);
    }
    if (ok) ToolPrintMessage(c->message_callback, SYNC_MSG_PING_ANSWERED);
    else ToolPrintMessage(c->error_callback, SYNC_MSG_PING_FAILED);
    return ok ? 0 : 1;
}

// Answers 1 when a new scan is needed and 0 when the open one can go on. Only a hovering scheduler
// with a queue, and a last result of 0 or SYNC_SCAN_INCREMENT, can reach the storage test; a
// pending increment after a result of 0 is settled first.
int ShouldRescanLog(SyncContext* c, SyncScheduler* scheduler, int last_result, bool restart) {
    if (last_result == 0 && c->increment_pending && !c->keep_no_scan) {
        ClearUploadTables(c, true);
        return 0;
    }
    const bool hovering = scheduler != nullptr && scheduler->hovering != 0;
    if (scheduler == nullptr || scheduler->queue == nullptr || !hovering) return 1;
    if (last_result != 0 && last_result != SYNC_SCAN_INCREMENT) return 1;
    if (c->keep_no_scan) return 1;
    if (SyncCurrentEventIsLast(scheduler) && !SyncCurrentEventIsScheduled(scheduler) && !restart) return 1;
    // Only the group just uploaded: the open scan has stored the other
    // groups' rows for their own events and will not read them again.
    ClearUploadTables(c, false);
    const uint64_t sum = SyncUploadStorage(c);
    char text[24];
    FormatUInt64(sum, text);
    if (c->verbose_word != nullptr && (*c->verbose_word & SYNC_VERBOSE_MIN) != 0)
        ToolPrintMessage(c->message_callback, SYNC_MSG_DISCARDED_STORAGE, static_cast<const char*>(text));
    // Reaching the threshold is enough: with a threshold of 1000, a sum of 1000 rescans without
    // asking, while 999 leaves the choice to the hook, or means no rescan if there are no hooks.
    if (sum >= c->HoverRescanThreshold) return 1;
    if (c->hooks == nullptr) return 0;
    const SyncHookArg args[] = {{0, "discarded storage", text, 0}};
    HookCall* call = nullptr;
    const int ran = c->hooks->call("sp_hook_morvetta_log_rescan", SYNC_HOOK_LOG_RESCAN, 0, 1, 0, &call, args, 1);
    const char* answer = ran && call != nullptr ? call->getValue("rescan") : nullptr;
    // Only TRUE, in any letter case, asks for a rescan; no answer means no. The text is compared
    // before the call it came from is destroyed.
    const int rescan = answer != nullptr && ut_stricmp(answer, "TRUE") == 0 ? 1 : 0;
    if (call != nullptr) call->destroy(1);
    return rescan;
}
