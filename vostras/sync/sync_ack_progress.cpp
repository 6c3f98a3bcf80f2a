// What the acknowledgement changes in the client's records (sync_ack.h):
// the reconciliation of the log offsets the server reported as different,
// the recovery of progress from the confirmed offsets of a lost
// acknowledgement, the progress or log-sent offsets stored after an upload,
// the generation numbers and upload times of an accepted one, the check
// for a lost acknowledgement and the request that fetches it again.
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_upload_format.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"

namespace {

// All ones means "no offset" in the arrays and records here. It is also the largest unsigned
// value, so most code below tests for it before comparing: an unknown offset would otherwise look
// higher than every real one.
constexpr uint64_t kNone = SYNC_ALL_ONES;

// Both switches read as off when there is no stream. That leads the two reconciling functions to
// take the server's offsets as progress instead of setting retry offsets.
bool allow_ahead(const SyncContext* c) { return c->stream != nullptr && c->stream->allow_remote_ahead != 0; }
bool allow_behind(const SyncContext* c) { return c->stream != nullptr && c->stream->allow_remote_behind != 0; }

// The i-th publication of the acknowledgement's order: this
// synchronisation's, then the site's others.
uint32_t publication_at(const SyncAckState& a, uint32_t i) {
    // With two publications in this synchronisation, index 3 is site_publications[1]. The index
    // must stay below publication_count + site_count; nothing here checks it.
    return i < a.publication_count ? a.publications[i].id : a.site_publications[i - a.publication_count];
}

// The site name comes from the acknowledgement when it carries one, otherwise from the database by
// publication id. The result can be null, also when there is no database, so callers test it
// before use.
SyncSubscription* record_at(SyncContext* c, uint32_t i) {
    if (c->db == nullptr) return nullptr;
    const uint32_t id = publication_at(c->ack, i);
    const char* site = c->ack.site_user != nullptr ? c->ack.site_user : SiteNameForPublication(c->db, id);
    return SyncSubscriptionOf(c->db, id, site);
}

// The sides are named from the client's point of view: BEHIND is a local progress below the
// server's offset, AHEAD one above it. BOTH means different publications disagree in different
// directions.
enum Verdict { NONE, BEHIND, AHEAD, BOTH };

// The adjusted offsets of a retry, in memory: false when a record is
// missing.
bool adjust(SyncContext* c, const uint64_t* s, uint32_t n) {
    // The flag is set before the loop, so it stays set even when a record turns out to be missing.
    // The loop also carries on past a missing record, and the other records still get their retry
    // offset.
    c->ack.offsets_adjusted = true;
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] == kNone) continue;
        SyncSubscription* r = record_at(c, i);
        if (r == nullptr) ok = false;
        else r->retry_offset = s[i];
    }
    return ok;
}

// The server's offsets as the progress the retry builds from, in memory
// only.
bool adopt(SyncContext* c, const uint64_t* s, uint32_t n) {
    bool ok = true;
    // When everything is new, this synchronisation's own publications keep their progress and only
    // the site's others take the server's value.
    for (uint32_t i = c->all_new ? c->ack.publication_count : 0; i < n; ++i) {
        if (s[i] == kNone) continue;
        SyncSubscription* r = record_at(c, i);
        if (r == nullptr) ok = false;
        else r->progress = s[i];
    }
    return ok;
}

// The site's other publications are known by id only.
void publication_name(SyncContext* c, uint32_t i, char (&name)[SYNC_NAME_CAPACITY]) {
    const SyncAckState& a = c->ack;
    // A publication without a name is shown by its id in decimal, and a name too long for the
    // buffer is cut by snprintf.
    if (i < a.publication_count && a.publications[i].name != nullptr)
        snprintf(name, sizeof name, "%s", a.publications[i].name);
    else
        snprintf(name, sizeof name, "%u", publication_at(a, i));
}

}  // namespace

// Reads one big-endian offset per publication, in the order of publication_at, compares each with
// the local progress and turns the overall direction into one action. All offsets are read before
// the first comparison, so the stream stands behind the whole list whatever is decided. Returns
// SYNC_ACK_RETRY when a retry can be built, SYNC_ACK_FAILED when the difference is refused or a
// record is missing.
int ReconcileLogOffsets(SyncStreamInput* in, SyncContext* c) {
    SyncAckState& a = c->ack;
    const uint32_t n = a.publication_count + a.site_count;
    // At least one element is requested, so an empty list does not become a zero-byte allocation
    // whose result could be taken for lack of memory.
    uint64_t* s = static_cast<uint64_t*>(ut_try_alloc((size_t)(n != 0 ? n : 1) * sizeof(uint64_t)));
    if (s == nullptr) return SYNC_ACK_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        if (!SyncAckReadBe64(in, &s[i])) {
            ut_free(s);
            return SYNC_ACK_COMM_FAILURE;
        }
    }
    const bool ahead = allow_ahead(c), behind = allow_behind(c);
    Verdict verdict = NONE;
    // With everything new there is no local progress worth comparing, so the verdict stays NONE
    // and the switches alone choose the branch below.
    if (!c->all_new) {
        // BOTH cannot change any more, so the comparison stops there.
        for (uint32_t i = 0; i < n && verdict != BOTH; ++i) {
            uint64_t q = kNone;
            if (i < a.publication_count) {
                q = a.publications[i].progress;
            } else {
                const SyncSubscription* r = record_at(c, i);
                // A missing record has no say in the verdict, but adjust or adopt still turns it
                // into a failure if the server gave an offset for it.
                if (r == nullptr) continue;
                q = r->progress;
            }
            if (q == s[i]) {
                // With both switches off, an offset that already agrees is struck out so that
                // adopt skips it. With a switch on it must stay, because adjust gives matching
                // publications a retry offset as well.
                if (!ahead && !behind) s[i] = kNone;
            } else if (q < s[i]) {
                // Example: local 500 against the server's 800 gives BEHIND; a following
                // publication with local 900 against 700 then makes it BOTH.
                verdict = verdict == NONE ? BEHIND : verdict == AHEAD ? BOTH : verdict;
            } else {
                verdict = verdict == NONE ? AHEAD : verdict == BEHIND ? BOTH : verdict;
            }
        }
    }
    // Only a pure BEHIND is treated as behind; NONE and BOTH go the way of AHEAD. With both
    // switches on, BEHIND is adjusted by the first branch and the rest by the third. With one
    // switch on, the opposite direction is refused, and with none the server's offsets are
    // adopted.
    int result = SYNC_ACK_RETRY;
    if (verdict == BEHIND && behind) {
        ToolPrintMessage(c->warning_callback, SYNC_MSG_REMOTE_BEHIND_ADJUSTED);
        if (!adjust(c, s, n)) result = SYNC_ACK_FAILED;
    } else if (verdict == BEHIND && ahead) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_REMOTE_BEHIND_REFUSED);
        result = SYNC_ACK_FAILED;
    } else if (verdict != BEHIND && ahead) {
        ToolPrintMessage(c->warning_callback, SYNC_MSG_REMOTE_AHEAD_ADJUSTED);
        if (!adjust(c, s, n)) result = SYNC_ACK_FAILED;
    } else if (verdict != BEHIND && behind) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_REMOTE_AHEAD_REFUSED);
        result = SYNC_ACK_FAILED;
    } else {
        ToolPrintMessage(c->warning_callback, SYNC_MSG_SERVER_OFFSETS_ADOPTED);
        if (!adopt(c, s, n)) result = SYNC_ACK_FAILED;
    }
    ut_free(s);
    // The cause is the same for a refused direction and for a missing record.
    if (result == SYNC_ACK_FAILED) SyncSetFailureCause(c, SYNC_CAUSE_LOG_OFFSET_MISMATCH);
    return result;
}

// Takes the server's confirmed offsets in the order of publication_at and settles each against two
// local values: progress (p) and log-sent (l). Depending on the case it corrects the database,
// changes only memory or marks the offsets for a retry. Returns 0 at the first publication it
// cannot settle; writes already made for earlier ones are not undone here.
int RecoverAcknowledgedProgress(SyncContext* c, const uint64_t* s) {
    SyncAckState& a = c->ack;
    const uint32_t n = a.publication_count + a.site_count;
    const bool ahead = allow_ahead(c), behind = allow_behind(c);
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] == kNone) {
            // The server holds no record of the publication, so nothing
            // sent since the progress reached it: left as it is, log-sent
            // would stay ahead and every later check would ask again for
            // an acknowledgement the server can never give.
            SyncSubscription* r = record_at(c, i);
            // Both values must be known before they are compared, since an all-ones log-sent would
            // pass as being ahead.
            if (r != nullptr && r->progress != kNone && r->log_sent != kNone && r->log_sent > r->progress &&
                !SetSubscriptionLogSent(c->db, publication_at(a, i), r->progress))
                return 0;
            continue;
        }
        SyncSubscription* r = record_at(c, i);
        const uint64_t p = r != nullptr ? r->progress : kNone;
        const uint64_t l = r != nullptr ? r->log_sent : kNone;
        const uint32_t id = publication_at(a, i);
        // Without both local values there is nothing to reconcile. That is tolerated for this
        // synchronisation's own publications but ends the recovery for one of the site's others.
        if (p == kNone || l == kNone) {
            if (i < a.publication_count) continue;
            return 0;
        }
        if (s[i] == l && s[i] == p) continue;
        // Example: progress 100, log-sent 250 and server 250 move the progress to 250. Had the
        // server answered 100, or 0, the next branch would set log-sent back to 100 instead.
        if (s[i] == l && s[i] > p) {
            // The server has everything that was sent.
            if (!SetSubscriptionProgress(c->db, id, s[i])) return 0;
            // The record in memory follows only after the database write has succeeded. It cannot
            // be null here, because a missing record has no known progress and was handled above.
            r->progress = s[i];
        } else if ((s[i] == p && s[i] < l) || s[i] == 0) {
            // The last upload never arrived.
            if (!SetSubscriptionLogSent(c->db, id, s[i] == 0 ? p : s[i])) return 0;
        } else if ((ahead && s[i] < p) || (behind && s[i] > p)) {
            // Nothing is stored yet; the flag makes the second loop hand out retry offsets once
            // all publications have been looked at.
            a.offsets_adjusted = true;
        } else if (!ahead && !behind) {
            // With both switches off the server's offset is taken in memory only, as adopt does.
            r->progress = s[i];
        } else {
            // Reached when one switch is on but the difference lies in the other direction.
            // Example: only ahead allowed, progress 100, log-sent 250, server 300.
            char name[SYNC_NAME_CAPACITY];
            publication_name(c, i, name);
            ToolPrintMessage(c->error_callback, SYNC_MSG_RECOVERY_MISMATCH, static_cast<const char*>(name),
                             (unsigned long long)s[i], (unsigned long long)p, (unsigned long long)l);
            return 0;
        }
    }
    // One adjusted publication changes the retry for all: each known server offset becomes a retry
    // offset, also where it agreed with the progress.
    if (a.offsets_adjusted && (ahead || behind)) {
        for (uint32_t i = 0; i < n; ++i) {
            if (s[i] == kNone) continue;
            if (SyncSubscription* r = record_at(c, i)) r->retry_offset = s[i];
        }
    }
    return 1;
}

// An accepted upload moves the progress to the end of the upload. Otherwise the log-sent offsets
// are stored, and a log-sent above the progress is what IsAcknowledgementLost later looks for.
int StoreUploadProgress(SyncContext* c, int status, bool accepted) {
    const SyncAckState& a = c->ack;
    if (c->db == nullptr) return status;
    if (accepted) {
        bool failed = false, first_stored = false;
        // Every publication is tried, whatever failed before it.
        for (uint32_t i = 0; i < a.publication_count; ++i) {
            const bool ok = SetSubscriptionProgress(c->db, a.publications[i].id, c->upload_end_offset) == 1;
            if (i == 0) first_stored = ok;
            failed = failed || !ok;
        }
        if (failed) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_ACK_PROGRESS_FAILED);
            // An earlier failure keeps its own code; only a success is turned into a failure.
            if (status == SYNC_ACK_OK) status = SYNC_ACK_FAILED;
        }
        // MinProgress is asked after the writes above, and only when the first publication's
        // progress was stored. The result of the release is dropped, so it cannot change the
        // status.
        if (first_stored && a.scan != nullptr)
            (void)LogScanReleaseLogs(a.scan, SYNC_LOG_RELEASE_CONTROL, MinProgress(c->db));
        return status;
    }
    // After a communication failure no log-sent offset is stored here.
    if (status == SYNC_ACK_COMM_FAILURE) return status;
    bool failed = false;
    // The call stands before "|| failed" so that short-circuiting never skips a later
    // publication's write.
    for (uint32_t i = 0; i < a.publication_count; ++i)
        failed = SetSubscriptionLogSent(c->db, a.publications[i].id, a.publications[i].log_sent) != 1 || failed;
    if (failed) ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_LOG_SENT_FAILED);
    return status;
}

// Stores upload time and generation number for each publication and stops at the first failure,
// unlike StoreUploadProgress. Without commit the writes stay in the caller's transaction: the
// download step uses that to let its own commit or rollback decide over them.
int StoreAcknowledgement(SyncContext* c, const SyncAckRecord* record, bool commit, bool set_upload_time) {
    const SyncAckState& a = c->ack;
    SyncDatabase* db = c->db;
    const bool verbose = c->verbose_word != nullptr && (*c->verbose_word & SYNC_VERBOSE_WORD_UPLOAD) != 0 &&
                         (db->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) == 0;
    ut_dt_record when{};
    if (set_upload_time) {
        ut_dt_stamp_to_record(&record->upload_time, &when);
        if (verbose) {
            char text[40];
            const size_t n = ut_dt_format(&when, text, sizeof text - 1, "YYYY-MM-DD HH:NN:SS.Ssssss", nullptr);
            // The formatter's returned length is not used as an index unchecked: a result of 40 or
            // more ends the text at its last byte.
            text[n < sizeof text ? n : sizeof text - 1] = '\0';
            ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_TIME, static_cast<const char*>(text));
        }
    }
    for (uint32_t i = 0; i < a.publication_count; ++i) {
        const SyncAckPublication& p = a.publications[i];
        // The generation array runs parallel to the publications; without one, 0 is stored for
        // each.
        const uint32_t generation = record->generation_numbers != nullptr ? record->generation_numbers[i] : 0;
        const char* name = p.name != nullptr ? p.name : "";
        if (verbose) ToolPrintMessage(c->message_callback, SYNC_MSG_GENERATION_NUMBER, name, generation);
        if (!SetSubscriptionUploadTime(db, p.id, set_upload_time ? &when : nullptr, generation)) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_TIME_NOT_STORED, name, generation);
            return 0;
        }
    }
    if (!commit) return 1;
    if (!ToolSqlCommit(&db->ca)) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_STATE_NOT_SAVED);
        ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, c->error_callback);
        return 0;
    }
    ToolPrintMessage(c->warning_callback, SYNC_MSG_STATE_SAVED);
    // Runs only after a commit that held. Its counterpart SyncDbRestoreDownloadTimes belongs to
    // the download's rollback.
    SyncDbKeepDownloadTimes(db);
    return 1;
}

// An acknowledgement counts as lost when some log-sent offset lies above its progress; equal
// offsets mean nothing is open. A given scan range turns the check off.
int IsAcknowledgementLost(SyncContext* c, const char* scan_range) {
    const SyncAckState& a = c->ack;
    if (scan_range != nullptr || c->db == nullptr) return 0;
    for (uint32_t i = 0; i < a.publication_count; ++i) {
        const SyncSubscription* r = record_at(c, i);
        if (r != nullptr && r->log_sent > r->progress) return 1;
    }
    if (a.publication_count == 0 || c->db->subscriptions == nullptr) return 0;
    const char* site = SiteNameForPublication(c->db, a.publications[0].id);
    if (site == nullptr) return 0;
    // The second pass covers all records with the first publication's site name, so an open upload
    // of a publication outside this synchronisation is found too.
    for (uint32_t k = 0; k < c->db->subscriptions->count; ++k) {
        const SyncSubscription& s = c->db->subscriptions->records[k];
        if (s.site_name == nullptr || strcmp(s.site_name, site) != 0) continue;
        if (s.log_sent > s.progress) return 1;
    }
    return 0;
}

// Sends an upload that consists only of header and publication lists, then reads the reply as an
// acknowledgement. Each step runs only if the one before it succeeded.
int RequestLostAcknowledgement(SyncContext* c, const SyncLostAckRequest& request) {
    SyncAckState& a = c->ack;
    bool ok = ConnectSyncServer(c->db, c) == 1;
    if (ok) {
        // The header is copied so that the caller's own keeps its mode.
        UploadHeader header = *request.header;
        header.mode = UPLOAD_MODE_LOST_ACK;
        ok = WriteUploadHeaderSection(c, header) == 1 &&
             WriteUploadPublicationLists(c, header.user, request.publications, request.publication_count,
                                         request.offsets, request.site_list, request.site, request.site_count) == 1 &&
             SyncStreamEndWrite(c) == 1;
    }
    if (ok) {
        // The flag covers just the one call to ReadAcknowledgement and is cleared whether that
        // succeeds or not.
        a.requesting_lost = true;
        SyncStreamInput in = SyncAckConnectionInput(c);
        ok = ReadAcknowledgement(&in, c) == SYNC_ACK_OK;
        a.requesting_lost = false;
        if (ok) c->ack_lost = false;
        // The call comes before "&& ok" so that the read side is ended even when the
        // acknowledgement could not be read.
        ok = SyncStreamEndRead(c) == 1 && ok;
    }
    // Closed on every path, a failed connect included.
    CloseSyncConnection(c);
    if (ok) return 1;
    ToolPrintMessage(c->error_callback, SYNC_MSG_LOST_ACK_FAILED);
    return 0;
}

void ForgetLogScanRetry(SyncContext* c) {
    c->scan_retry = false;
    c->ack.offsets_adjusted = false;
    SyncSubscriptionList* list = c->db != nullptr ? c->db->subscriptions : nullptr;
    // All subscriptions are reset, not just those of this acknowledgement, since adjust may have
    // given retry offsets to the site's other publications too.
    for (uint32_t i = 0; list != nullptr && i < list->count; ++i) list->records[i].retry_offset = kNone;
}
