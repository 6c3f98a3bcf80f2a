// The acknowledgement's two forms (sync_ack.h): the normal form's result,
// authentication value, refusal reasons and acceptance bodies with their
// trailer, and the restart form's single byte. What each failure costs is
// decided here: before the result is known the upload may or may not have
// arrived (6, and the acknowledgement counts as lost); once an acceptance
// was read the upload counts as applied even if its body breaks off (1).
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

namespace {

// A read inside the body or trailer of an accepted upload failed.
int body_broke(SyncContext* c) {
    SyncReportCommError(c);
    SyncReportStreamDetails(c);
    SyncSetFailureCause(c, SYNC_CAUSE_COMMUNICATIONS);
    return SYNC_ACK_FAILED;
}

void set_block_status(SyncContext* c, uint32_t code) {
    // Without a stream or a block there is nowhere to put the code, and it is dropped.
    if (c->stream != nullptr && c->stream->block != nullptr) c->stream->block->status_code = code;
}

// Status records, then the end record.
int read_trailer(SyncStreamInput* in, SyncContext* c) {
    // Only the end record finishes the trailer successfully. It may come at once or after any
    // number of status records, each of which is shown as it is read.
    for (;;) {
        const int tag = SyncAckReadTag(in);
        if (tag == SYNC_TAG_STREAM_FAILED) return body_broke(c);
        if (tag == SYNC_TAG_END) return SYNC_ACK_OK;
        if (tag != SYNC_TAG_STATUS) {
            SyncReportProtocolError(c, SYNC_POSITION_TRAILER_TAG, tag, true);
            return SYNC_ACK_FAILED;
        }
        uint16_t value = 0;
        if (!SyncAckReadBe16(in, &value)) return body_broke(c);
        // Only 0 and 1 are defined. For other values the message's argument is one less than the
        // value read, so a 3 is reported as 2.
        if (value > 1) {
            SyncReportProtocolError(c, SYNC_POSITION_STATUS_VALUE, value - 1, true);
            return SYNC_ACK_FAILED;
        }
        ToolPrintMessage(c->message_callback, value == 0 ? SYNC_MSG_ACK_STATUS_0 : SYNC_MSG_ACK_STATUS_1);
    }
}

// The upload time, the generation numbers and the trailer.
int read_ack_body(SyncStreamInput* in, SyncContext* c) {
    SyncAckState& a = c->ack;
    // The order is fixed: the upload time's tag and stamp, the generations' tag and numbers, then
    // the trailer. A wrong tag ends the reading, since the length of what follows it would be
    // unknown.
    int tag = SyncAckReadTag(in);
    if (tag == SYNC_TAG_STREAM_FAILED) return body_broke(c);
    if (tag != SYNC_TAG_UPLOAD_TIME) {
        SyncReportProtocolError(c, SYNC_POSITION_UPLOAD_TIME, tag, true);
        return SYNC_ACK_FAILED;
    }
    if (!SyncAckReadStamp(in, &a.record.upload_time)) return body_broke(c);
    tag = SyncAckReadTag(in);
    if (tag == SYNC_TAG_STREAM_FAILED) return body_broke(c);
    if (tag != SYNC_TAG_GENERATIONS) {
        SyncReportProtocolError(c, SYNC_POSITION_GENERATIONS, tag, true);
        return SYNC_ACK_FAILED;
    }
    // The array of an earlier acknowledgement goes first, and the pointer is cleared so that the
    // failure returns below leave nothing for SyncAckFree() to free a second time.
    ut_free(a.record.generation_numbers);
    a.record.generation_numbers = nullptr;
    const uint32_t n = a.publication_count;
    // The stream carries no count here; it must hold one number for each of this synchronisation's
    // publications. With none, room for one is still requested, so null can only mean that memory
    // ran out.
    uint32_t* numbers = static_cast<uint32_t*>(ut_try_alloc((size_t)(n != 0 ? n : 1) * sizeof(uint32_t)));
    if (numbers == nullptr) return SYNC_ACK_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        if (!SyncAckReadBe32(in, &numbers[i])) {
            ut_free(numbers);
            return body_broke(c);
        }
    }
    // Stored only once complete, so the record never holds a partly read array. A trailer that
    // breaks afterwards leaves the numbers in place.
    a.record.generation_numbers = numbers;
    return read_trailer(in, c);
}

// The confirmed offsets of an earlier upload, the recovery, the trailer.
int read_lost_ack(SyncStreamInput* in, SyncContext* c) {
    const SyncAckState& a = c->ack;
    // This synchronisation's publications come first, then the site's others, in the order
    // RecoverAcknowledgedProgress() expects. With 2 and 3 of them, five offsets or 40 bytes are
    // read.
    const size_t n = (size_t)a.publication_count + a.site_count;
    uint64_t* offsets = static_cast<uint64_t*>(ut_try_alloc((n != 0 ? n : 1) * sizeof(uint64_t)));
    if (offsets == nullptr) return SYNC_ACK_NO_MEMORY;
    for (size_t i = 0; i < n; ++i) {
        if (!SyncAckReadBe64(in, &offsets[i])) {
            ut_free(offsets);
            // Not body_broke(): this stays status 6, so ReadAcknowledgement() can mark the
            // acknowledgement as lost again.
            return SYNC_ACK_COMM_FAILURE;
        }
    }
    const int recovered = RecoverAcknowledgedProgress(c, offsets);
    ut_free(offsets);
    // The trailer is read even after a failed recovery, so its status
    // records are shown.
    const int trailer = read_trailer(in, c);
    return recovered == 1 && trailer == SYNC_ACK_OK ? SYNC_ACK_OK : SYNC_ACK_FAILED;
}

int read_acceptance(SyncStreamInput* in, SyncContext* c) {
    const SyncAckState& a = c->ack;
    // The order of these tests matters: a continued download reads just the trailer whatever the
    // other flags say, and a request for a lost acknowledgement is recognised before ping and
    // download-only.
    if (c->continue_download) return read_trailer(in, c);
    if (a.requesting_lost) return read_lost_ack(in, c);
    if (a.ping || c->download_only) return read_trailer(in, c);
    return read_ack_body(in, c);
}

int read_refusal(SyncStreamInput* in, SyncContext* c, bool* download_unavailable) {
    SyncAckState& a = c->ack;
    // Done before the reason is read, so a refused continuation loses its restart state even if
    // the stream fails right after.
    if (c->continue_download && a.discard_restart != nullptr) a.discard_restart(c);
    uint16_t reason = 0;
    if (!SyncAckReadBe16(in, &reason)) return SYNC_ACK_COMM_FAILURE;
    switch (reason) {
    case SYNC_REASON_GENERAL:
        SyncSetFailureCause(c, SYNC_CAUSE_GENERAL_FAILURE);
        return SYNC_ACK_FAILED;
    case SYNC_REASON_OFFSET_MISMATCH:
        // The server's offsets follow the reason in the same stream, and the status, a retry
        // included, is decided there.
        return ReconcileLogOffsets(in, c);
    case SYNC_REASON_BAD_PASSWORD:
        SyncSetFailureCause(c, SYNC_CAUSE_BAD_PASSWORD);
        ToolPrintMessage(c->error_callback, SYNC_MSG_ACK_BAD_PASSWORD);
        set_block_status(c, SYNC_STATUS_BAD_PASSWORD);
        return SYNC_ACK_BAD_PASSWORD;
    case SYNC_REASON_EXPIRED:
        SyncSetFailureCause(c, SYNC_CAUSE_EXPIRED);
        ToolPrintMessage(c->error_callback, SYNC_MSG_ACK_EXPIRED);
        return SYNC_ACK_FAILED;
    case SYNC_REASON_IN_USE:
        SyncSetFailureCause(c, SYNC_CAUSE_IN_USE);
        ToolPrintMessage(c->error_callback, SYNC_MSG_ACK_IN_USE, a.site_user);
        return SYNC_ACK_FAILED;
    case SYNC_REASON_NO_DOWNLOAD:
        SyncSetFailureCause(c, SYNC_CAUSE_NO_DOWNLOAD);
        ToolPrintMessage(c->message_callback, SYNC_MSG_ACK_NO_DOWNLOAD);
        *download_unavailable = true;
        return SYNC_ACK_FAILED;
    case SYNC_REASON_SQLCODE: {
        uint16_t code = 0;
        if (!SyncAckReadBe16(in, &code)) return SYNC_ACK_FAILED;
        // The code travels as 16 unsigned bits and is turned back into a signed number: 65436
        // becomes -100, and the cause reads UPLD_ERR_SQLCODE_-100.
        const int sqlcode = (int16_t)code;
        char cause[SYNC_FAILURE_CAUSE_SIZE];
        snprintf(cause, sizeof cause, SYNC_CAUSE_SQLCODE, sqlcode);
        SyncSetFailureCause(c, cause);
        ToolPrintMessage(c->error_callback, SYNC_MSG_SERVER_SQLCODE, sqlcode);
        // The server's text follows the code.
        if (!in->failed) (void)ReadServerMessage(in, c);
        return SYNC_ACK_FAILED;
    }
    default:
        SyncSetFailureCause(c, SYNC_CAUSE_PROTOCOL_MISMATCH);
        ToolPrintMessage(c->error_callback, SYNC_MSG_STREAM_UNEXPECTED);
        return SYNC_ACK_PROTOCOL;
    }
}

}  // namespace

int ReadAcknowledgement(SyncStreamInput* in, SyncContext* c) {
    SyncAckState& a = c->ack;
    a.failure_cause[0] = '\0';
    a.auth_value[0] = '\0';
    a.offsets_adjusted = false;
    // Which of the run's kinds acknowledge an upload of rows.
    const bool uploading = !c->download_only && !a.ping && !c->continue_download;
    // A lost acknowledgement is excluded because read_lost_ack() has already dealt with the
    // progress through RecoverAcknowledgedProgress().
    const bool normal = uploading && !a.requesting_lost;
    int status = SYNC_ACK_OK;
    bool accepted = false;
    bool download_unavailable = false;
    bool auth_read = false;
    int32_t auth = 0;
    uint32_t result = 0, value = 0;
    // Both fields are needed before anything is decided; if either is cut off, the outcome of the
    // upload is unknown and the status is 6.
    if (!SyncAckReadBe32(in, &result) || !SyncAckReadBe32(in, &value)) {
        SyncSetFailureCause(c, SYNC_CAUSE_COMMUNICATIONS);
        status = SYNC_ACK_COMM_FAILURE;
    } else {
        auth_read = true;
        auth = (int32_t)value;
        snprintf(a.auth_value, sizeof a.auth_value, "%d", auth);
        // Zero is a refusal, and any other result is an acceptance.
        if (result == 0) {
            status = read_refusal(in, c, &download_unavailable);
        } else {
            accepted = true;
            status = read_acceptance(in, c);
        }
    }
    if (auth_read) ToolPrintMessage(c->message_callback, SYNC_MSG_AUTH_VALUE, auth);
    // Acceptance is passed on separately from the status, so an upload whose body broke off with
    // status 1 still counts as accepted. The step's answer replaces the status, so the test for a
    // lost acknowledgement has to come after it.
    if (normal) status = StoreUploadProgress(c, status, (accepted && uploading) || download_unavailable);
    if (uploading && status == SYNC_ACK_COMM_FAILURE) c->ack_lost = true;
    return status;
}

int ReadRestartAcknowledgement(SyncStreamInput* in, SyncContext* c) {
    SyncAckState& a = c->ack;
    a.failure_cause[0] = '\0';
    a.auth_value[0] = '\0';
    uint8_t byte = 0;
    if (!SyncAckRead(in, &byte, 1)) return SYNC_ACK_COMM_FAILURE;
    if (byte == 0) return SYNC_ACK_OK;
    // The high bit is tested before the general refusal: 0x80 to 0xFF drop the restart state and
    // carry on, while 1 to 0x7F end the attempt.
    if (byte & 0x80) {
        // The server cannot resume: the download that follows is whole.
        ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_NOT_POSSIBLE);
        if (a.discard_restart != nullptr) a.discard_restart(c);
        return SYNC_ACK_OK;
    }
    ToolPrintMessage(c->error_callback, SYNC_MSG_RESTART_REFUSED);
    return SYNC_ACK_FAILED;
}

// Each pointer is cleared after its memory is freed, so calling this again does not free the same
// block twice.
void SyncAckFree(SyncAckState* state) {
    ut_free(state->record.generation_numbers);
    state->record.generation_numbers = nullptr;
    // A download file's texts (sync_download_file.h).
    ut_free(const_cast<char*>(state->record.file_publications));
    ut_free(const_cast<char*>(state->record.file_user_data));
    state->record.file_publications = nullptr;
    state->record.file_user_data = nullptr;
}
